/*
 * Shows what rules did as a list of rows with an Undo button each, inside a panel that present()
 * creates, places and shows. The view keeps its own list of entries and builds its rows once, in
 * the constructor. Undo hands the row's record to a callback, which defaults to the shared
 * OperationCenter. Done calls the close callback, with which present() hides the panel, schedules
 * its deletion and tells its caller.
 */
#include "Rules/RulesLogView.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Theme.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// A one-line label that shortens its text in the middle when it is too long.
class MiddleElidedLabel : public QLabel {
public:
    // The horizontal policy is Ignored so that a long name neither widens the row nor asks for a
    // new width whenever the shortened text is set. Plain text keeps markup in a file name from
    // being interpreted.
    explicit MiddleElidedLabel(const QString& text, QWidget* parent = nullptr) : QLabel(parent), m_full(text) {
        setTextFormat(Qt::PlainText);
        setToolTip(DisplayName::tip(text));
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QLabel::setText(text);
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Shortens from m_full, not from the text on display, so that a label made wider again
        // gets its missing characters back.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

// Looks up the appearance at the moment of the call; makeRow() puts the result into the label's
// palette.
QColor failureRed() {
    return Appearance::shared().isDark() ? QColor(0xFF453A) : QColor(0xFF3B30);
}

} // namespace

RulesLogView::RulesLogView(QList<RulesRunner::LogEntry> entries, std::function<void()> close,
                           std::function<void(const OperationRecordPtr&)> undo, QWidget* parent)
    : QWidget(parent), m_entries(std::move(entries)), m_undo(std::move(undo)) {
    setObjectName(QStringLiteral("RulesLogView"));
    setFixedWidth(width);
    // present() passes no undo handler, so its rows use this one.
    if (!m_undo) m_undo = [](const OperationRecordPtr& record) { OperationCenter::shared().undo(record); };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new ModalHeader(QStringLiteral("list.bullet.rectangle"), Theme::Role::accent,
                                      L("What Rules Did"),
                                      L("Every file a rule changed, newest first. Undo puts one back.")));
    // Either m_empty or m_list is created, and the other isn't set here.
    if (m_entries.isEmpty()) {
        m_empty = new QLabel(L("Nothing yet. Rules act on files as they arrive in their folders."));
        m_empty->setObjectName(QStringLiteral("RulesLogEmpty"));
        m_empty->setFont(Theme::systemFont(12.5));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        m_empty->setMinimumHeight(80);
        useSecondaryText(m_empty);
        column->addWidget(m_empty);
    } else {
        m_list = new QScrollArea;
        m_list->setObjectName(QStringLiteral("RulesLogList"));
        m_list->setFixedHeight(260);
        m_list->setWidgetResizable(true);
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto* holderBox = new QVBoxLayout(holder);
        holderBox->setContentsMargins(0, 0, 0, 0);
        auto* card = new ModalCard;
        // Entries keep the order they were passed in; nothing is sorted here, so the caller must
        // supply them newest first to match the header text. The last row gets no separator: with
        // three entries, rows 0 and 1 have one.
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            QWidget* row = makeRow(m_entries[i], i < m_entries.size() - 1);
            m_rows.append(row);
            card->content()->addWidget(row);
        }
        holderBox->addWidget(card);
        // Keeps the card at the top when its rows don't fill the 260 pixels.
        holderBox->addStretch(1);
        m_list->setWidget(holder);
        m_list->viewport()->setAutoFillBackground(false);
        column->addWidget(m_list);
    }
    outer->addWidget(body);

    auto* footer = new ModalFooter(this);
    footer->content()->addStretch(1);
    m_done = new ModalButton;
    m_done->setText(L("Done"));
    m_done->setRole(ModalButton::Role::primary);
    m_done->setKeyEquivalent(ModalButton::KeyEquivalent::returnKey);
    m_done->setDefault(true);
    footer->content()->addWidget(m_done);
    outer->addWidget(footer);
    // An empty callback is allowed; Done then does nothing.
    connect(m_done, &QPushButton::clicked, this, [close = std::move(close)] {
        if (close) close();
    });
}

// Only the first failure is quoted: the title "Move" with failures "Disk full" and "No access"
// gives "Move — Disk full". Without failures the title stands alone.
QString RulesLogView::secondLine(const OperationRecord& record) {
    const QList<OperationRecord::Failure> failures = record.failures();
    QString line = record.title();
    if (!failures.isEmpty()) line += QStringLiteral(" — ") + failures.first().reason;
    return line;
}

// The row is created without a parent and gets one when the constructor adds it to the card. An
// entry without a record still gets a row, with an empty second line and an Undo button that does
// nothing.
QWidget* RulesLogView::makeRow(const RulesRunner::LogEntry& entry, bool separator) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("RulesLogRow"));
    auto* rowBox = new QVBoxLayout(row);
    rowBox->setContentsMargins(0, 0, 0, 0);
    rowBox->setSpacing(0);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(14, 8, 14, 8);
    line->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* first = new MiddleElidedLabel(entry.rule + QStringLiteral(": ") + DisplayName::visible(entry.file));
    first->setObjectName(QStringLiteral("RulesLogFirstLine"));
    first->setFont(Theme::systemFont(12.5));
    texts->addWidget(first);
    auto* second = new QLabel(entry.record ? DisplayName::visible(secondLine(*entry.record)) : QString());
    second->setTextFormat(Qt::PlainText);
    second->setObjectName(QStringLiteral("RulesLogSecondLine"));
    second->setFont(Theme::systemFont(11));
    // As with the first line, a long reason must not widen the row; here the text isn't shortened.
    second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const bool failed = entry.record && !entry.record->failures().isEmpty();
    second->setProperty("failed", failed);
    if (failed) {
        QPalette palette = second->palette();
        palette.setColor(QPalette::WindowText, failureRed());
        second->setPalette(palette);
    } else {
        useSecondaryText(second);
    }
    texts->addWidget(second);
    line->addLayout(texts, 1);

    // Shows the time of day only, without the date.
    auto* time = new QLabel(QLocale().toString(entry.date.time(), QLocale::ShortFormat));
    time->setObjectName(QStringLiteral("RulesLogTime"));
    // Digits of equal width: the fixed font of the desktop at the same size.
    QFont timeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    timeFont.setPointSizeF(11);
    time->setFont(timeFont);
    useSecondaryText(time);
    line->addWidget(time);

    auto* undo = new ModalButton;
    undo->setObjectName(QStringLiteral("RulesLogUndo"));
    undo->setText(L("Undo"));
    undo->setRole(ModalButton::Role::secondary);
    QFont small = undo->font();
    small.setPointSizeF(11);
    undo->setFont(small);
    line->addWidget(undo);
    // The click handler keeps its own copy, so it doesn't depend on the `entry` reference after
    // this method returns.
    const OperationRecordPtr record = entry.record;
    connect(undo, &QPushButton::clicked, this, [this, record] {
        if (record && m_undo) m_undo(record);
    });
    rowBox->addLayout(line);

    if (separator) {
        auto* bar = new QHBoxLayout;
        // The left inset equals the row's text margin, so the line starts below the text and runs
        // to the right edge.
        bar->setContentsMargins(14, 0, 0, 0);
        auto* hairline = new ColorView;
        hairline->setObjectName(QStringLiteral("RulesLogSeparator"));
        hairline->setColor(Theme::Role::hairline);
        hairline->setFixedHeight(1);
        bar->addWidget(hairline);
        rowBox->addLayout(bar);
    }
    return row;
}

ModalPanel* RulesLogView::present(QWidget* page, const QList<RulesRunner::LogEntry>& entries,
                                  std::function<void()> closed) {
    QWidget* owner = page ? page->window() : nullptr;
    auto* panel = new ModalPanel(owner);
    panel->setObjectName(QStringLiteral("RulesLogPanel"));
    // The callback is stored inside the panel's own child, so it holds the panel weakly and checks
    // it before use.
    QPointer<ModalPanel> weak(panel);
    auto* sheet = new RulesLogView(entries, [weak, closed = std::move(closed)] {
        if (!weak || weak->property("kestroveClosed").toBool()) return;
        // Set before hiding, so that a further call before the panel is deleted returns early and
        // `closed` runs only once.
        weak->setProperty("kestroveClosed", true);
        // Hidden and deleted rather than closed: closing a panel asks its cancel action.
        weak->hide();
        // Deletion has to wait for the event loop: this runs inside the click of the Done button,
        // which belongs to the panel.
        weak->deleteLater();
        if (closed) closed();
    });
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(sheet);
    panel->initialFirstResponder = sheet->doneButton();
    // The size must be settled first, since both positions below are computed from the panel's
    // rectangle.
    panel->adjustSize();
    if (owner && owner->isVisible()) {
        // Modality has to be set before show() to take effect. Without a visible owner it isn't
        // set here, and the panel goes to the middle of the primary screen.
        panel->setWindowModality(Qt::WindowModal);
        // With the owner's centre at (800, 500), a 600 by 400 panel has its own centre at (299,
        // 199) and moves to (501, 301).
        panel->move(owner->geometry().center() - panel->rect().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    // The panel deletes itself after Done, so a caller that keeps this pointer should hold it
    // weakly.
    return panel;
}

} // namespace kestrove
