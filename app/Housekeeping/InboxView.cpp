/*
 * Draws the inbox page from the model and passes clicks and keys back to it; it holds no sorting
 * state of its own. Actions call the model, the model emits changed(), and refresh() then rewrites
 * the header, the fields, the picture and the move buttons. Showing the page triggers a load. The
 * stack holds the empty page first and the download page second, and refresh() picks between them
 * by index. An event filter on the download page and its preview handles narrow widths and clicks
 * on the picture.
 */
#include "Housekeeping/InboxView.h"

#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/LocaleDates.h"
#include "FileCore/Search/SearchQuery.h"
#include "Housekeeping/InboxModel.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "platform/FileUrl.h"

#include <QEvent>
#include <QResizeEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// A point size of 0 keeps the widget's default size, and an invalid colour keeps the palette's
// own.
QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    if (points > 0) font.setPointSizeF(points);
    font.setWeight(weight);
    l->setFont(font);
    if (colour.isValid()) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, colour);
        l->setPalette(palette);
    }
    return l;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Works while the focus is in the owner or one of its children, so a second pane with the same
// keys doesn't clash with this one. The owner also owns the shortcut.
QShortcut* key(QWidget* owner, const QKeySequence& sequence, std::function<void()> run) {
    auto* shortcut = new QShortcut(sequence, owner);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, owner, [run = std::move(run)] { run(); });
    return shortcut;
}

} // namespace

// The index counts from 0, so 1 is added: index 0 in a queue of 12 with 3 done reads "1 of 12 new
// · 3 done this time". The total shrinks with each finished download, since the model removes it
// from the queue.
QString InboxView::subtitle(const InboxModel& model) {
    if (model.queue().isEmpty()) return QStringLiteral("All caught up.");
    return QStringLiteral("%1 of %2 new \u00b7 %3 done this time")
        .arg(model.index() + 1)
        .arg(model.queue().size())
        .arg(model.done());
}

QString InboxView::facts(const InboxModel& model) {
    const std::optional<FileItem> item = model.current();
    if (!item) return {};
    QStringList parts;
    parts.append(item->size == 0 ? QStringLiteral("Zero bytes") : Format::byteCount(item->size));
    // Falls back to the modification date when the file has no date of arrival.
    const QDateTime when = item->added.value_or(item->modified).toDateTime().toLocalTime();
    const QLocale locale;
    parts.append(LocaleDates::day(when.date(), "dMMMy", locale) + QLatin1Char(' ') +
                 locale.toString(when.time(), QLocale::ShortFormat));
    // The lookup is a replaceable function that may be unset; without it, or without a known
    // source, that part is left out.
    if (DownloadSourceServices::sourceOf)
        if (const std::optional<DownloadSource> source = DownloadSourceServices::sourceOf(item->path()))
            parts.append(L("from %1", source->name));
    return parts.join(QStringLiteral(" \u00b7 "));
}

InboxView::InboxView(InboxModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("inboxPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(22, 4, 22, 12);
    m_header = new ToolHeader(QStringLiteral("Downloads Inbox"), QString(), this);
    headerRow->addWidget(m_header, 1);
    auto* again = new QToolButton(this);
    again->setObjectName(QStringLiteral("inboxLookAgain"));
    again->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    again->setToolTip(QStringLiteral("Look again"));
    again->setAutoRaise(true);
    connect(again, &QToolButton::clicked, this, [this] {
        if (m_model) m_model->load();
    });
    headerRow->addWidget(again, 0, Qt::AlignBottom);
    column->addLayout(headerRow);

    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    // Finished: nothing left to sort.
    auto* empty = new QWidget(m_body);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* tray = new QLabel(empty);
    tray->setPixmap(Symbols::icon(QStringLiteral("tray")).pixmap(42, 42));
    tray->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(tray);
    QLabel* none = label(QStringLiteral("No new downloads to sort."), 15, QFont::Medium, {}, empty);
    none->setObjectName(QStringLiteral("inboxEmpty"));
    none->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(none);
    QLabel* hint = label(QStringLiteral("Files you keep are marked as seen and won't come back here."), 0,
                         QFont::Normal, Theme::secondaryText(), empty);
    hint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);
    // Added first, which gives it index 0; refresh() relies on that order.
    m_body->addWidget(empty);

    // One download.
    auto* page = new QWidget(m_body);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(22, 0, 22, 0);
    top->setSpacing(22);
    m_preview = new QLabel(page);
    m_preview->setObjectName(QStringLiteral("inboxPreview"));
    m_preview->setMinimumSize(260, 260);
    m_preview->setMaximumSize(380, 380);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setContentsMargins(18, 18, 18, 18);
    m_preview->setStyleSheet(QStringLiteral("QLabel#inboxPreview { background: %1; border-radius: 14px; }")
                                 .arg(Theme::chip().name(QColor::HexArgb)));
    // A label has no clicked signal, so its mouse events are caught in eventFilter().
    m_preview->installEventFilter(this);
    top->addWidget(m_preview, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setSpacing(10);
    m_name = label(QString(), 17, QFont::DemiBold, {}, page);
    m_name->setObjectName(QStringLiteral("inboxName"));
    m_name->setWordWrap(true);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->addWidget(m_name);
    m_facts = label(QString(), 12.5, QFont::Normal, Theme::secondaryText(), page);
    m_facts->setObjectName(QStringLiteral("inboxFacts"));
    details->addWidget(m_facts);
    QFrame* line = divider(page);
    details->addSpacing(4);
    details->addWidget(line);
    details->addSpacing(4);
    details->addWidget(label(QStringLiteral("Name"), 11, QFont::DemiBold, Theme::secondaryText(), page));
    auto* nameRow = new QHBoxLayout;
    m_field = new QLineEdit(page);
    m_field->setObjectName(QStringLiteral("inboxNameField"));
    m_field->setPlaceholderText(QStringLiteral("Name"));
    // textEdited fires for the user's typing only, not for setText(), so a suggestion written by
    // refresh() isn't taken for typing.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_model) return;
        // What the user types wins over a suggestion that arrives late.
        m_model->setRenaming(true);
        // This emits changed() and so runs refresh() while the user types. The field already
        // equals the suggestion by then, so its text and cursor are left alone.
        m_model->setSuggestion(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_model) m_model->rename();
    });
    nameRow->addWidget(m_field, 1);
    auto* renameButton = new QPushButton(QStringLiteral("Rename"), page);
    renameButton->setObjectName(QStringLiteral("inboxRename"));
    connect(renameButton, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->rename();
    });
    nameRow->addWidget(renameButton);
    details->addLayout(nameRow);
    details->addSpacing(6);
    details->addWidget(label(QStringLiteral("Move to"), 11, QFont::DemiBold, Theme::secondaryText(), page));
    // Stays empty here; rebuildDestinations() fills it on a refresh that has a download to show.
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(8);
    details->addLayout(m_grid);
    details->addStretch(1);
    top->addLayout(details, 1);
    pageColumn->addLayout(top, 1);
    pageColumn->addSpacing(14);
    pageColumn->addWidget(divider(page));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 14, 14, 14);
    bar->setSpacing(10);
    m_back = new QToolButton(page);
    m_back->setObjectName(QStringLiteral("inboxBack"));
    m_back->setIcon(Symbols::icon(QStringLiteral("chevron.left")));
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_model) m_model->stepBack();
    });
    bar->addWidget(m_back);
    auto* skipButton = new QPushButton(Symbols::icon(QStringLiteral("chevron.right")), QStringLiteral("Skip"), page);
    skipButton->setObjectName(QStringLiteral("inboxSkip"));
    connect(skipButton, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->skip();
    });
    bar->addWidget(skipButton);
    QLabel* keys =
        label(QStringLiteral("Ctrl+1\u20139 move \u00b7 Ctrl+K keep \u00b7 Ctrl+\u232b trash \u00b7 "
                             "Return renames"),
              11, QFont::Normal, Theme::tertiaryText(), page);
    keys->setObjectName(QStringLiteral("inboxKeys"));
    // In a narrow pane the hint wraps rather than losing its end; it takes
    // the free room, as the flexible space before the buttons.
    keys->setWordWrap(true);
    bar->addWidget(keys, 1);
    m_keys = keys;
    m_footer = bar;
    auto* keepButton = new QPushButton(Symbols::icon(QStringLiteral("checkmark")), QStringLiteral("Keep Here"), page);
    keepButton->setObjectName(QStringLiteral("inboxKeep"));
    connect(keepButton, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->keep();
    });
    bar->addWidget(keepButton);
    auto* trashButton = new QPushButton(Symbols::icon(QStringLiteral("trash")), QStringLiteral("Move to Trash"), page);
    trashButton->setObjectName(QStringLiteral("inboxTrash"));
    connect(trashButton, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->trash();
    });
    bar->addWidget(trashButton);
    pageColumn->addLayout(bar);
    // Index 1 of the stack, the page that refresh() shows for a download.
    m_body->addWidget(page);
    m_page = page;
    // The narrow layout follows the width of this page, which eventFilter() reads from its resize
    // events.
    page->installEventFilter(this);

    // The keys work only while a download shows.
    const auto onDownload = [this](std::function<void(InboxModel&)> run) {
        // The check runs at each key press, not when the shortcut is made, as the queue may have
        // run empty in between.
        return [this, run = std::move(run)] {
            if (m_model && m_model->current()) run(*m_model);
        };
    };
    key(this, QKeySequence(Qt::CTRL | Qt::Key_Left), onDownload([](InboxModel& m) { m.stepBack(); }));
    key(this, QKeySequence(Qt::CTRL | Qt::Key_Right), onDownload([](InboxModel& m) { m.skip(); }));
    key(this, QKeySequence(Qt::CTRL | Qt::Key_K), onDownload([](InboxModel& m) { m.keep(); }));
    key(this, QKeySequence(Qt::CTRL | Qt::Key_Backspace), onDownload([](InboxModel& m) { m.trash(); }));
    // The digit keys have consecutive codes, so Key_0 + 3 is Key_3. Ctrl+3 takes offered[2], the
    // button numbered 3; a digit beyond the list does nothing.
    for (int n = 1; n <= 9; ++n)
        key(this, QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), onDownload([n](InboxModel& m) {
                const QList<QUrl> offered = m.destinations();
                if (n <= offered.size()) m.moveTo(offered[n - 1]);
            }));

    if (m_model) connect(m_model, &InboxModel::changed, this, &InboxView::refresh);
    // Fills the page from what the model holds already; the folder is listed only once the page is
    // shown.
    refresh();
}

// Coming back to the page lists the folder again, which also returns to the first download and
// resets the done count.
void InboxView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_model) m_model->load();
}

// Drops the picture first of all when the pane is narrow, and the key hint when the footer has no
// room for it in about two lines.
void InboxView::fitToWidth(int width) {
    // The details keep at least this much beside the picture.
    constexpr int detailsRoom = 260;
    // With the preview's minimum of 260 this makes 260 + 260 + 48 = 568, so a page 567 wide shows
    // no picture.
    const int pictureRoom = m_preview->minimumWidth() + detailsRoom + 48;
    m_preview->setVisible(width >= pictureRoom);
    int others = m_footer->contentsMargins().left() + m_footer->contentsMargins().right();
    for (int i = 0; i < m_footer->count(); ++i) {
        QWidget* item = m_footer->itemAt(i)->widget();
        // The hint itself is left out of the sum. The result therefore doesn't depend on whether
        // it is visible now, and it can't flicker on and off at one width.
        if (item && item != m_keys) others += item->sizeHint().width() + m_footer->spacing();
    }
    const int oneLine = m_keys->fontMetrics().horizontalAdvance(m_keys->text());
    // Two lines of the free width must hold the text plus an eighth, as words don't break evenly.
    // A hint 400 wide needs 450, so it shows from 225 free on.
    m_keys->setVisible((width - others) * 2 >= oneLine + oneLine / 8);
}

// Only watches: the events go on to the base class and are not swallowed, so the page and the
// label still handle them.
bool InboxView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page && event->type() == QEvent::Resize)
        fitToWidth(static_cast<QResizeEvent*>(event)->size().width());
    if (watched == m_preview && event->type() == QEvent::MouseButtonRelease && m_model)
        if (const std::optional<FileItem> item = m_model->current()) ToolQuickLook::show({item->url()});
    return QWidget::eventFilter(watched, event);
}

// Redraws everything from the model at each changed(), whatever the change was, so it must be
// cheap enough to run for each typed letter.
void InboxView::refresh() {
    if (!m_model) return;
    m_header->subtitleLabel()->setText(subtitle(*m_model));
    const std::optional<FileItem> item = m_model->current();
    m_body->setCurrentIndex(item ? 1 : 0);
    // The download page keeps its old contents behind the empty one; they are rewritten before it
    // shows again.
    if (!item) return;
    m_name->setText(item->name);
    m_facts->setText(facts(*m_model));
    // Setting an equal text would still move the cursor, which would disturb someone typing in the
    // middle of a name.
    if (m_field->text() != m_model->suggestion()) {
        m_field->setText(m_model->suggestion());
        // A long name shows from its start, as the label above it does.
        m_field->setCursorPosition(0);
    }
    const QImage& thumb = m_model->thumb();
    // The preview's largest size less its margins of 18 on each side, which leaves 344.
    const QSize room(380 - 36, 380 - 36);
    if (!thumb.isNull())
        m_preview->setPixmap(QPixmap::fromImage(thumb.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        m_preview->setPixmap(Format::icon(*item).pixmap(128, 128));
    m_back->setEnabled(m_model->index() > 0);
    rebuildDestinations();
}

// Needs a model, which refresh() has checked. The buttons are made anew each time, so their
// numbers and targets match the model's present list.
void InboxView::rebuildDestinations() {
    const QList<QUrl> offered = m_model->destinations();
    // "Other…" is kept apart from the numbered buttons, so it is added here to be cleared away
    // with them. On the first run there is none yet.
    if (m_other) m_destinations.append(m_other);
    for (QPushButton* button : std::as_const(m_destinations)) {
        m_grid->removeWidget(button);
        // Out of the layout it would still be painted until it is deleted, so it is hidden first.
        button->hide();
        // Deletion has to wait: a click on one of these buttons moves the download, which emits
        // changed() and leads back here while that button is still handling its click.
        button->deleteLater();
    }
    m_destinations.clear();
    // Half the page's width is taken for the grid, and a column needs 158: a button's 150 and the
    // spacing of 8. A page 1000 wide gives 500 / 158 = 3 columns. At least one is kept, as the
    // cells below divide by it. Resizing alone doesn't lay the grid out again; the next refresh
    // does.
    const int columns = std::max(1, (m_grid->parentWidget() ? m_grid->parentWidget()->width() / 2 : 300) / 158);
    int n = 0;
    for (const QUrl& folder : offered) {
        ++n;
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("inboxDestination%1").arg(n));
        button->setText(QStringLiteral("%1   %2").arg(QLocale().toString(n), FileUrl::lastComponent(folder)));
        button->setIcon(Symbols::icon(QStringLiteral("folder")));
        button->setMinimumWidth(150);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        // The folder is captured by value, so the button keeps its target even when a load
        // replaces the list.
        connect(button, &QPushButton::clicked, this, [this, folder] {
            if (m_model) m_model->moveTo(folder);
        });
        // Cells count from 0 and n from 1: with 3 columns, button 4 goes to row 1, column 0.
        m_grid->addWidget(button, (n - 1) / columns, (n - 1) % columns);
        m_destinations.append(button);
    }
    m_other = new QPushButton(Symbols::icon(QStringLiteral("folder")), QStringLiteral("Other\u2026"), this);
    m_other->setObjectName(QStringLiteral("inboxOther"));
    m_other->setMinimumWidth(150);
    connect(m_other, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->chooseFolder();
    });
    // After the loop n is the number of targets and so the first free cell: 5 targets in 3 columns
    // put it at row 1, column 2, and none at all puts it at the top left.
    m_grid->addWidget(m_other, n / columns, n % columns);
}

} // namespace kestrove
