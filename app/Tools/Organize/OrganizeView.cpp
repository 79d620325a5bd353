/*
 * Shows a plan for tidying one folder and passes the user's choices on through callbacks, without
 * touching a file itself. A new state is stored and a redraw is queued for after the current
 * event. The redraw updates the header and footer in place, and rebuilds the body as either a
 * full-page message or the scrolling plan. The static functions at the top derive wording and
 * enabled states from the state alone, and the widget code draws what they return. Which folders
 * are open, and which show all their files, is kept apart from that state, so it outlives each
 * rebuild. The confirm step runs through a separate sheet that may outlast the page, so its
 * callbacks hold a weak pointer.
 */
#include "Tools/Organize/OrganizeView.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/Organize/OrganizeConfirmSheet.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

namespace kestrove {

using namespace OrganizePlanText;

namespace {

QLabel* text(const QString& shown, double size, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(shown);
    label->setTextFormat(Qt::PlainText); // it may quote a folder's name
    label->setFont(Theme::systemFont(size, weight));
    return label;
}

// Builds on text(), so it keeps the plain-text format and only the colour differs.
QLabel* secondary(const QString& shown, double size, QFont::Weight weight = QFont::Normal) {
    QLabel* label = text(shown, size, weight);
    useSecondaryText(label);
    return label;
}

// The pixmap is made for the screen's pixel ratio, while the label is fixed at the logical size,
// so the mark stays sharp on a high-density screen without taking more room.
QLabel* symbol(const QString& name, const QColor& color, int size) {
    auto* mark = new QLabel;
    mark->setPixmap(HeaderPalette::tinted(Symbols::icon(name), color, size, mark->devicePixelRatioF()));
    mark->setFixedSize(size, size);
    return mark;
}

QWidget* hairline() {
    auto* line = new ColorView;
    line->setColor(Theme::DynamicColor(Theme::Role::hairline));
    line->setFixedHeight(1);
    return line;
}

QProgressBar* spinner() {
    auto* bar = new QProgressBar;
    // An empty range of 0 to 0 puts a QProgressBar in its busy state, which moves without a
    // percentage. No code has to feed it a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 8);
    return bar;
}

// A panel-coloured rounded card.
class ControlCard : public QWidget {
public:
    ControlCard() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }

protected:
    // Fills only the rounded shape, so the corners keep whatever is behind the card. The colour is
    // asked for on each paint and not stored. Child widgets draw themselves on top afterwards.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, Theme::panel());
    }
};

// A small title in capitals over a detail line.
QWidget* sectionTitle(const QString& title, const QString& detail) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("organizeSectionTitle"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel* head = secondary(title.toUpper(), 10.5, QFont::DemiBold);
    // Letter spacing is not a parameter of secondary(), so the font is read back, changed and set
    // again. Changing the copy alone would have no effect on the label.
    QFont font = head->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    head->setFont(font);
    column->addWidget(head);
    QLabel* below = text(detail, 11);
    below->setWordWrap(true);
    // Starts from the label's own palette and replaces one role, so the other colours stay as they
    // were.
    QPalette palette = below->palette();
    palette.setColor(QPalette::WindowText, Theme::tertiaryText());
    below->setPalette(palette);
    column->addWidget(below);
    return block;
}

} // namespace

// ---------------------------------------------------------------- the rules

OrganizeView::Headline OrganizeView::headline(const State& state) {
    // A missing plan is tested first because the tests below dereference it. The loading flag
    // plays no part here: while a folder is scanned again with the old plan still in the state,
    // the old plan's headline stays up.
    if (!state.plan)
        return {QStringLiteral("LOOKING"),
                QStringLiteral("Looking through \u201C%1\u201D\u2026").arg(state.folderName),
                L("Nothing is changed. Kestrove only reads what is there.")};
    // Uses isEmpty(), while planSection() and buildPlan() look at the list of folders. The two
    // answer different questions, so this headline does not by itself decide whether folders are
    // listed below it.
    if (state.plan->isEmpty())
        return {QStringLiteral("ALREADY TIDY"), L("Nothing here needs moving"),
                L("Every loose file here is already in place, in use, or just changed.")};
    return {QStringLiteral("THE PLAN"),
            QStringLiteral("%1 into %2")
                .arg(counted(state.plan->fileCount(), QStringLiteral("file")),
                     counted(state.plan->folderCount(), QStringLiteral("folder"))),
            sizeText(state.plan->bytes()) +
                QStringLiteral(" in all. Nothing is deleted, and nothing moves until you choose Organize.")};
}

QString OrganizeView::organizeTitle(const std::optional<OrganizePlan>& plan) {
    // The fallback is the bare verb, without a count or an ellipsis. updateFooter() pairs this
    // title with organizeEnabled(), which is also false for a missing or empty plan.
    if (!plan || plan->isEmpty()) return L("Organize");
    return QStringLiteral("Organize %1\u2026").arg(counted(plan->fileCount(), QStringLiteral("File")));
}

// The single gate for organizing: updateFooter() uses it for the button and confirm() asks it
// again before opening the sheet. A true result guarantees that state.plan holds a value, which
// confirm() relies on when it dereferences it.
bool OrganizeView::organizeEnabled(const State& state) {
    return state.plan && !state.plan->isEmpty() && !state.organizing && !state.loading && !state.refusal;
}

QString OrganizeView::subfolderExplanation(const State& state) {
    if (state.includeSubfolders)
        return L(
            "Files in the folders here move too. App and project folders are never opened, and no folder "
            "of yours is removed.");
    // Before the first scan the number of folders isn't known.
    if (!state.hasScan)
        return L("Off: only files lying loose in \u201C%1\u201D move. The folders there stay as they are.",
                 state.folderName);
    // The count picks between the singular and plural sentence, and the folder's name is put in
    // afterwards through %1. With a count of 1 the first form is used, with 4 the second. Both
    // forms must keep the %1 placeholder for the name.
    const int count = state.scanFolderCount;
    return LN("Off: only files lying loose in \u201C%1\u201D move. %n folder there stay as they are.",
              "Off: only files lying loose in \u201C%1\u201D move. %n folders there stay as they are.", count)
        .arg(state.folderName);
}

QString OrganizeView::statusSymbolName(const std::optional<State::Outcome>& outcome) {
    if (!outcome) return QStringLiteral("arrow.uturn.backward.circle");
    return outcome->isError ? QStringLiteral("exclamationmark.triangle.fill")
                            : QStringLiteral("checkmark.circle.fill");
}

// An empty result means the plan is shown. refresh() calls this both to choose the body page and
// to decide whether a name being typed may hold back the rebuild.
std::optional<OrganizeView::Message> OrganizeView::placeholder(const State& state) {
    // A refusal is tested before an unreadable folder, so when both are set the reader sees the
    // specific reason for the refusal.
    if (state.refusal)
        return Message{QStringLiteral("hand.raised"), L("This folder can't be organized"), *state.refusal};
    if (state.unreadable)
        return Message{QStringLiteral("lock"),
                       QStringLiteral("Kestrove can't see inside \u201C%1\u201D").arg(state.folderName),
                       L("Check that you may open it, then choose Look Again.")};
    return std::nullopt;
}

// ---------------------------------------------------------------- the page

OrganizeView::OrganizeView(Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("OrganizeView"));
    setAutoFillBackground(true);
    Appearance::keepCanvas(this);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Header: the buttons go under the tile and title where the title would
    // have less than 312 points beside them (the folder's name cut short).
    auto* header = new WrappingRow(360);
    // The 360 given to the row above is the tile's 36, the gap of 12 and the 312 kept for the
    // title. A change to the tile's size or the spacing changes that sum.
    header->setContentsMargins(24, 30, 24, 14);
    header->setSpacing(12);
    auto* lead = new QHBoxLayout;
    lead->setSpacing(12);
    auto* tile = new QLabel;
    tile->setPixmap(Theme::tile(QStringLiteral("folder.fill.badge.gearshape"), Theme::accent(), 36)
                        .pixmap(QSize(36, 36), devicePixelRatioF()));
    tile->setFixedSize(36, 36);
    lead->addWidget(tile);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new ElidedLabel(Qt::ElideRight);
    m_title->setFont(Theme::systemFont(20, QFont::Bold));
    // Ignoring the width hint lets the layout shrink the label below the length of its text.
    // Otherwise a long folder name would widen the whole page instead of being cut short. The path
    // below follows the same rule.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setObjectName(QStringLiteral("organizeTitle"));
    titles->addWidget(m_title);
    m_path = new ElidedLabel(Qt::ElideMiddle);
    m_path->setObjectName(QStringLiteral("organizePath"));
    m_path->setFont(Theme::systemFont(11));
    m_path->setColor(Theme::secondaryText());
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_path);
    lead->addLayout(titles, 1);
    header->addLayout(lead, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    m_loadingBar = spinner();
    m_loadingBar->setObjectName(QStringLiteral("organizeLoading"));
    controls->addWidget(m_loadingBar);
    m_lookAgain = new QPushButton(L("Look Again"));
    m_lookAgain->setObjectName(QStringLiteral("organizeLookAgain"));
    // The timer lets the click finish before the rescan starts. Passing this as the context drops
    // the call if the page is destroyed in between. As with the other buttons, an action that was
    // not set is skipped.
    connect(m_lookAgain, &QPushButton::clicked, this, [this] {
        // The scan runs in the centre; the page does not wait for it.
        QTimer::singleShot(0, this, [this] {
            if (m_actions.rescan) m_actions.rescan();
        });
    });
    controls->addWidget(m_lookAgain);
    m_choose = new QPushButton(L("Choose Folder\u2026"));
    m_choose->setObjectName(QStringLiteral("organizeChooseFolder"));
    connect(m_choose, &QPushButton::clicked, this, [this] {
        if (m_actions.chooseFolder) m_actions.chooseFolder();
    });
    controls->addWidget(m_choose);
    header->addLayout(controls);
    page->addLayout(header);
    page->addWidget(hairline());

    // Body: the full-page message or the plan.
    m_body = new QStackedWidget;
    m_message = new QWidget;
    m_body->addWidget(m_message);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("organizePlanScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeping the vertical bar on at all times keeps the width for the plan constant, so opening
    // or closing a folder does not shift the tiles sideways.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_body->addWidget(m_scroll);
    page->addWidget(m_body, 1);
    page->addWidget(hairline());

    // Footer.
    auto* footerBar = new ControlCard;
    footerBar->setObjectName(QStringLiteral("organizeFooter"));
    auto* footer = new QHBoxLayout(footerBar);
    footer->setContentsMargins(24, 12, 24, 12);
    footer->setSpacing(10);
    m_statusSymbol = new QLabel;
    m_statusSymbol->setObjectName(QStringLiteral("organizeStatusSymbol"));
    m_statusSymbol->setFixedSize(14, 14);
    footer->addWidget(m_statusSymbol);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("organizeStatus"));
    m_status->setTextFormat(Qt::PlainText); // the outcome names the folder
    m_status->setWordWrap(true);
    footer->addWidget(m_status, 1);
    m_undo = new QPushButton(L("Undo"));
    m_undo->setObjectName(QStringLiteral("organizeUndo"));
    connect(m_undo, &QPushButton::clicked, this, [this] {
        if (m_actions.undoLast) m_actions.undoLast();
    });
    footer->addWidget(m_undo);
    footer->addSpacing(8);
    // The bar and its label share one holder, so updateFooter() can show or hide both with one
    // call.
    m_moving = new QWidget;
    m_moving->setObjectName(QStringLiteral("organizeMoving"));
    auto* moving = new QHBoxLayout(m_moving);
    moving->setContentsMargins(0, 0, 0, 0);
    moving->setSpacing(6);
    moving->addWidget(spinner());
    moving->addWidget(secondary(L("Moving\u2026"), 11));
    footer->addWidget(m_moving);
    m_organize = new ModalButton;
    m_organize->setObjectName(QStringLiteral("organizeButton"));
    m_organize->setRole(ModalButton::Role::primary);
    // The button opens the confirm sheet. The organize action itself runs only from that sheet's
    // callback.
    connect(m_organize, &QPushButton::clicked, this, &OrganizeView::confirm);
    footer->addWidget(m_organize);
    page->addWidget(footerBar);

    // Ends the wait that refresh() begins while a folder name is being typed. Qt emits this signal
    // after the widgets have had their focus events, so the field has handled losing focus by
    // then. If another name field in the plan has the focus next, refresh() simply holds again.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (m_heldForEditing) scheduleRefresh();
    });
    // The returned token is kept because the destructor needs it to remove the observer, whose
    // callback captures this page.
    m_observer = NotificationCenter::shared().addObserver(
        expandFirstNotification, [this](const Notification&) { expandFirst(); }, this);

    // Must come last, since it uses the widgets and layouts created above. It draws the default
    // state, so the page is complete before the first setState(): there is no plan, and no looking
    // row because loading is false.
    refresh();
}

// The sheet is deleted through the event loop, not on the spot, so a sheet that is still handling
// an event can finish first. m_sheet is a QPointer and reads as null if the sheet is already gone.
OrganizeView::~OrganizeView() {
    NotificationCenter::shared().removeObserver(m_observer);
    if (m_sheet) m_sheet->deleteLater();
}

ModalPanel* OrganizeView::sheet() const {
    return m_sheet.data();
}

QWidget* OrganizeView::body() const {
    return m_body->currentWidget();
}

// Replaces the whole state but leaves m_list alone, so a folder stays open across plans as long as
// its id stays the same. state() returns the new values at once, while the widgets follow later.
void OrganizeView::setState(State state) {
    m_state = std::move(state);
    scheduleRefresh();
}

void OrganizeView::scheduleRefresh() {
    // A click that changes the plan arrives while its own row is still handling
    // the click: the lists are rebuilt after the event, never under it.
    if (m_refreshPending) return;
    // Several changes within one event lead to one redraw. The flag is tested again when the timer
    // fires, because a direct refresh() clears it and has then already done the work.
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshPending) refresh();
    });
}

void OrganizeView::refresh() {
    // Cleared before any work, so that a change arriving during the rebuild can queue another
    // redraw.
    m_refreshPending = false;
    // A folder name being typed is not swept away by a redraw: the lists
    // wait until the field lets go (which hands its text to the centre).
    if (auto* field = qobject_cast<FolderNameField*>(QApplication::focusWidget());
        field && m_scroll->isAncestorOf(field) && !placeholder(m_state)) {
        // Header and footer hold no text field, so they can follow the new state right away. The
        // lists are caught up by the focusChanged handler. A placeholder is not held back: the
        // condition above lets it replace the plan even while a name is being typed.
        m_heldForEditing = true;
        updateHeader();
        updateFooter();
        return;
    }
    m_heldForEditing = false;
    updateHeader();
    if (const std::optional<Message> message = placeholder(m_state)) {
        QWidget* fresh = buildPlaceholder(*message);
        // The new message goes in before the old one is taken out, so the stack is never without a
        // message page. The old one is deleted later because its own Choose button may be what led
        // here.
        m_body->insertWidget(0, fresh);
        m_body->removeWidget(m_message);
        m_message->deleteLater();
        m_message = fresh;
        m_body->setCurrentWidget(m_message);
    } else {
        // Read before the content is taken out, since the bar's range depends on the widget inside
        // and its position would be lost.
        const int scrolled = m_scroll->verticalScrollBar()->value();
        // QScrollArea::setWidget() deletes the previous widget immediately. Taking it out first
        // and using deleteLater() keeps it alive until control is back in the event loop, which
        // matters when refresh() is called from one of its own rows.
        if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
        m_scroll->setWidget(buildPlan());
        m_body->setCurrentWidget(m_scroll);
        QPointer<QScrollBar> bar = m_scroll->verticalScrollBar();
        // The bar's range grows only once the new content has been laid out, so setting the value
        // now could cut it down to the old range. Done later, a value past the end of a shorter
        // plan is limited to its bottom. The QPointer covers a bar destroyed in the meantime.
        QTimer::singleShot(0, this, [bar, scrolled] {
            if (bar) bar->setValue(scrolled);
        });
    }
    updateFooter();
}

void OrganizeView::updateHeader() {
    m_title->setText(QStringLiteral("Organize \u201C%1\u201D").arg(m_state.folderName));
    m_path->setText(m_state.displayPath);
    m_loadingBar->setVisible(m_state.loading);
    // A new scan is blocked during a scan or a move. Choosing another folder is blocked only
    // during a move, so the user can leave a folder whose scan takes long.
    m_lookAgain->setEnabled(!m_state.loading && !m_state.organizing);
    m_choose->setEnabled(!m_state.organizing);
}

void OrganizeView::updateFooter() {
    const auto& outcome = m_state.outcome;
    QColor tint = Theme::secondaryText();
    if (outcome) tint = outcome->isError ? QColor(0xFF, 0x95, 0x00) : Theme::color(Theme::Category::code);
    m_statusSymbol->setPixmap(
        HeaderPalette::tinted(Symbols::icon(statusSymbolName(outcome)), tint, 14, devicePixelRatioF()));
    if (outcome) {
        m_status->setText(outcome->text);
        m_status->setFont(Theme::systemFont(12));
        // An empty palette undoes the secondary colour set by the other branch, so the outcome
        // appears in the normal text colour. The label is reused, so each branch must set both
        // font and palette.
        m_status->setPalette(QPalette());
    } else {
        m_status->setText(
            L("Nothing is deleted. Ctrl+Z puts every file back and sends the folders it made to the "
              "Trash."));
        m_status->setFont(Theme::systemFont(11));
        useSecondaryText(m_status);
    }
    // Needs an outcome as well as something to undo. Once the outcome is cleared the button goes,
    // and the hint about Ctrl+Z stands in its place.
    m_undo->setVisible(outcome && m_state.canUndoLast);
    m_moving->setVisible(m_state.organizing);
    m_organize->setText(organizeTitle(m_state.plan));
    m_organize->setEnabled(organizeEnabled(m_state));
}

QWidget* OrganizeView::buildPlaceholder(const Message& message) {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("organizeMessage"));
    auto* column = new QVBoxLayout(holder);
    column->setSpacing(10);
    // This stretch and the equal one at the end keep the message vertically centred.
    column->addStretch(1);
    QLabel* mark = symbol(message.symbol, Theme::secondaryText(), 34);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    QLabel* title = text(message.title, 13, QFont::DemiBold);
    title->setObjectName(QStringLiteral("organizeMessageTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* detail = secondary(message.detail, 12);
    detail->setObjectName(QStringLiteral("organizeMessageDetail"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    detail->setFixedWidth(380);
    column->addWidget(detail, 0, Qt::AlignHCenter);
    auto* choose = new QPushButton(L("Choose a Folder\u2026"));
    choose->setObjectName(QStringLiteral("organizeMessageChoose"));
    connect(choose, &QPushButton::clicked, this, [this] {
        if (m_actions.chooseFolder) m_actions.chooseFolder();
    });
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return holder;
}

// Builds the whole plan page from m_state and m_list and keeps no pointers into it, so refresh()
// can throw it away and build it again. The order runs from headline to controls, folders and
// finally skipped files.
QWidget* OrganizeView::buildPlan() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("organizePlan"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(18);

    const Headline head = headline(m_state);
    auto* headBlock = new QWidget;
    headBlock->setObjectName(QStringLiteral("organizeHeadline"));
    auto* headColumn = new QVBoxLayout(headBlock);
    headColumn->setContentsMargins(0, 0, 0, 0);
    headColumn->setSpacing(4);
    QLabel* eyebrow = secondary(head.eyebrow, 10.5, QFont::DemiBold);
    eyebrow->setObjectName(QStringLiteral("organizeEyebrow"));
    QFont eyebrowFont = eyebrow->font();
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    eyebrow->setFont(eyebrowFont);
    headColumn->addWidget(eyebrow);
    QLabel* headTitle = text(head.title, 26, QFont::Bold);
    headTitle->setObjectName(QStringLiteral("organizeHeadlineTitle"));
    headTitle->setWordWrap(true);
    headColumn->addWidget(headTitle);
    QLabel* headDetail = secondary(head.detail, 12);
    headDetail->setObjectName(QStringLiteral("organizeHeadlineDetail"));
    headDetail->setWordWrap(true);
    headColumn->addWidget(headDetail);
    column->addWidget(headBlock);

    column->addWidget(buildControls());
    // planSection() returns null when there is neither a plan nor a scan in progress. The controls
    // then stand alone under the headline.
    if (QWidget* section = planSection()) column->addWidget(section);
    if (m_state.plan && !m_state.plan->folders.isEmpty()) {
        // Opening a folder and showing all its files change only m_list, so they are handled here
        // and followed by a redraw. Tick, rename and reveal concern the plan or the files, so the
        // page's actions are handed on for them.
        column->addWidget(OrganizePlanList::folderList(*m_state.plan, m_list,
                                                       {[this](const QString& id) { toggleExpanded(id); },
                                                        [this](const QString& id) {
                                                            m_list.showingAll.insert(id);
                                                            scheduleRefresh();
                                                        },
                                                        m_actions.tick, m_actions.rename, m_actions.reveal}));
        if (m_state.truncated) {
            auto* note = new QWidget;
            note->setObjectName(QStringLiteral("organizeTruncated"));
            auto* line = new QHBoxLayout(note);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            line->addWidget(symbol(QStringLiteral("exclamationmark.circle"), Theme::secondaryText(), 11));
            QLabel* words =
                secondary(QStringLiteral("Only the first %1 files are planned. Organize these, then look "
                                         "again for the rest.")
                              .arg(OrganizeScanner::maxItems),
                          11);
            words->setWordWrap(true);
            line->addWidget(words, 1);
            column->addWidget(note);
        }
    }
    // Tested apart from the folder list, so skipped files are listed even when the plan has no
    // folders.
    if (m_state.plan && !m_state.plan->skipped.isEmpty()) {
        column->addWidget(
            sectionTitle(L("Left where they are"),
                         L("These stay put this time, so nothing in use or still arriving gets moved.")));
        column->addWidget(OrganizePlanList::skippedCard(*m_state.plan));
    }
    // Takes up the spare height, so a short plan stays at the top of the page.
    column->addStretch(1);
    return content;
}

QWidget* OrganizeView::buildControls() {
    auto* card = new ControlCard;
    card->setObjectName(QStringLiteral("organizeControls"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    // The style picker: one segment per style, always enabled.
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("organizeStylePicker"));
    picker->setAccessibleName(L("Sort"));
    picker->setMaximumWidth(380);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    // The names are indexed by the numeric value of the style, so their order must match the enum.
    // The same number serves as button id below, and the click handler uses it as an index into
    // allOrganizeStyles, whose order must match too.
    const QStringList names = {L("By kind"), L("By date"), L("Kind, then date")};
    for (OrganizeStyle style : allOrganizeStyles) {
        auto* segment = new QPushButton(names[int(style)]);
        segment->setObjectName(QStringLiteral("organizeStyle_") + toString(style));
        segment->setCheckable(true);
        segment->setChecked(style == m_state.style);
        group->addButton(segment, int(style));
        segments->addWidget(segment, 1);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        const OrganizeStyle style = allOrganizeStyles[size_t(id)];
        // idClicked also arrives for a click on the segment that is already checked. The
        // comparison keeps that from asking for the same style again.
        if (style != m_state.style && m_actions.setStyle) m_actions.setStyle(style);
    });
    column->addWidget(picker);

    // The subfolder box.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("organizeIncludeSubfolders"));
    // Set before the toggled handler is connected, so building the card does not count as a choice
    // by the user.
    box->setChecked(m_state.includeSubfolders);
    box->setEnabled(!m_state.loading && !m_state.organizing);
    box->setAccessibleName(L("Also sort files inside folders"));
    connect(box, &QCheckBox::toggled, this, [this](bool on) {
        // Passes on a change only when it differs from the state. The box is not the source of
        // truth: the next rebuild sets it from m_state again.
        if (on != m_state.includeSubfolders && m_actions.setIncludeSubfolders)
            m_actions.setIncludeSubfolders(on);
    });
    row->addWidget(box, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(text(L("Also sort files inside folders"), 12, QFont::Medium));
    QLabel* explanation = secondary(subfolderExplanation(m_state), 11);
    explanation->setObjectName(QStringLiteral("organizeSubfolderExplanation"));
    explanation->setWordWrap(true);
    words->addWidget(explanation);
    row->addLayout(words, 1);
    column->addLayout(row);
    return card;
}

QWidget* OrganizeView::planSection() {
    // Without a plan the looking row appears only while a scan runs. When a rescan keeps the old
    // plan in the state, that plan stays visible and the header's bar alone shows the activity.
    if (!m_state.plan) {
        if (!m_state.loading) return nullptr;
        auto* looking = new QWidget;
        looking->setObjectName(QStringLiteral("organizeLookingRow"));
        auto* line = new QHBoxLayout(looking);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(spinner());
        line->addWidget(secondary(L("Looking\u2026"), 12));
        line->addStretch(1);
        return looking;
    }
    if (m_state.plan->folders.isEmpty()) {
        auto* tidy = new QWidget;
        tidy->setObjectName(QStringLiteral("organizeNothingToDo"));
        auto* column = new QVBoxLayout(tidy);
        column->setContentsMargins(0, 28, 0, 28);
        column->setSpacing(6);
        column->addWidget(symbol(QStringLiteral("checkmark.circle"), Theme::color(Theme::Category::code), 26),
                          0, Qt::AlignHCenter);
        column->addWidget(text(L("Nothing to organize"), 13, QFont::DemiBold), 0, Qt::AlignHCenter);
        // An empty folder list has two readings: with no skipped files there was nothing loose to
        // move, otherwise the loose files were left out for now. The second case gets the hint to
        // look again.
        QLabel* detail = secondary(m_state.plan->skipped.isEmpty()
                                       ? L("There are no loose files in this folder.")
                                       : L("The only loose files here are in use, still downloading or just "
                                           "changed. Look again in a few minutes."),
                                   12);
        detail->setObjectName(QStringLiteral("organizeNothingToDoDetail"));
        detail->setAlignment(Qt::AlignCenter);
        detail->setWordWrap(true);
        column->addWidget(detail);
        return tidy;
    }
    // The title and the tiles; the folder list and the note follow in buildPlan.
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(sectionTitle(
        L("New folders"), L("Untick anything that should stay where it is. Click a folder's name to rename "
                            "it.")));
    column->addWidget(tiles());
    return block;
}

// The tiles of the planned folders, in a grid of columns at least 150 wide.
QWidget* OrganizeView::tiles() {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("organizeTiles"));
    auto* rows = new QVBoxLayout(grid);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    const QList<PlannedFolder>& folders = m_state.plan->folders;
    // The 48 is the plan's left and right margin of 24 each. The lower bound of 150 leaves room
    // for one column on a very narrow page.
    const int available = std::max(150, width() - 48 - 20);
    // Each column needs 150 plus a gap of 8, and the added 8 makes up for the last column having
    // no gap after it. A page 700 wide gives 632 available, and 640 / 158 makes 4 columns, which
    // take 4 * 150 + 3 * 8 = 624. The number is worked out when the grid is built, from the page's
    // width at that moment.
    const int columns = std::max(1, (available + 8) / (150 + 8));
    QHBoxLayout* row = nullptr;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (i % columns == 0) {
            row = new QHBoxLayout;
            row->setSpacing(8);
            rows->addLayout(row);
        }
        const PlannedFolder& folder = folders[i];
        const bool open = m_list.expanded.contains(folder.id);
        // Counts the files still included, not all files in the folder. At 0 the tile stays in the
        // grid, turns grey and reads "Nothing ticked", so the folder can still be opened and
        // ticked again.
        const int ticked = int(folder.included().size());
        const OrganizeLook look = OrganizePlanList::look(folder, m_state.plan->style);
        auto* tile = new QPushButton;
        tile->setObjectName(QStringLiteral("organizeTile"));
        // The id, and the grey property on the image below, make the tile's folder and state
        // readable from the widget itself.
        tile->setProperty("folderId", folder.id);
        tile->setCheckable(true);
        // Checked means open here. A click flips the button at once, and the rebuild that follows
        // sets it again from m_list.expanded.
        tile->setChecked(open);
        tile->setFlat(true);
        tile->setToolTip(DisplayName::tip(DisplayName::visible(crumbs(folder.path))));
        tile->setAccessibleName(DisplayName::visible(crumbs(folder.path)));
        tile->setMinimumWidth(150);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tile->setStyleSheet(
            QStringLiteral("QPushButton#organizeTile { background: %1; border: 1px solid %2;"
                           " border-radius: 8px; }")
                .arg(open ? Theme::accentSoft().name(QColor::HexArgb) : Theme::chip().name(QColor::HexArgb),
                     open ? Theme::withAlpha(Theme::accent(), 0.5).name(QColor::HexArgb)
                          : Theme::hairline().name(QColor::HexArgb)));
        auto* line = new QHBoxLayout(tile);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(8);
        auto* image = new QLabel;
        image->setObjectName(QStringLiteral("organizeTileImage"));
        image->setProperty("grey", ticked == 0);
        image->setPixmap(Theme::tile(look.symbol, ticked > 0 ? look.color : Theme::tertiaryText(), 28)
                             .pixmap(QSize(28, 28), devicePixelRatioF()));
        image->setFixedSize(28, 28);
        // The image and labels lie on top of the button. Letting mouse events through means the
        // whole tile reacts as one button.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(image);
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        QLabel* name = text(DisplayName::visible(leaf(folder.path)), 12, QFont::Medium);
        name->setObjectName(QStringLiteral("organizeTileName"));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        words->addWidget(name);
        QLabel* count =
            secondary(ticked > 0 ? counted(ticked, QStringLiteral("file")) : L("Nothing ticked"), 10.5);
        count->setObjectName(QStringLiteral("organizeTileCount"));
        count->setAttribute(Qt::WA_TransparentForMouseEvents);
        words->addWidget(count);
        line->addLayout(words, 1);
        // QPushButton takes its size hint from its own text and icon, not from a layout placed
        // inside it, so the height is set by hand: 28 for the image plus the margins of 8 above
        // and below, 44 in all.
        tile->setMinimumHeight(28 + 16);
        // The id is captured by value because folder refers into the current plan, which the next
        // setState() replaces.
        connect(tile, &QPushButton::clicked, this, [this, id = folder.id] { toggleExpanded(id); });
        row->addWidget(tile, 1);
    }
    // Keep the last row's tiles as wide as the full rows' ones.
    if (row && folders.size() % columns) row->addStretch(int(columns - folders.size() % columns));
    return grid;
}

void OrganizeView::toggleExpanded(const QString& id) {
    // QSet::remove() reports whether the id was there, so one call both closes an open folder and
    // tells that a closed one has to be opened.
    if (!m_list.expanded.remove(id)) m_list.expanded.insert(id);
    scheduleRefresh();
}

void OrganizeView::expandFirst() {
    // Cleared even without a plan, in which case every folder ends up closed. With a single
    // planned folder the loop stops after that one.
    m_list.expanded.clear();
    if (m_state.plan)
        for (qsizetype i = 0; i < std::min<qsizetype>(2, m_state.plan->folders.size()); ++i)
            m_list.expanded.insert(m_state.plan->folders[i].id);
    scheduleRefresh();
}

void OrganizeView::confirm() {
    // The gate is asked again because the state may have changed since the button was last drawn.
    // m_confirming keeps a second sheet from opening over the first.
    if (!organizeEnabled(m_state) || m_confirming) return;
    m_confirming = true;
    // The sheet's callbacks can run after the page is gone, so they go through this pointer and do
    // nothing once it is null.
    QPointer<OrganizeView> weak(this);
    m_sheet = OrganizeConfirmSheet::present(
        this, *m_state.plan, m_state.folderName,
        [weak] {
            if (weak) weak->m_confirming = false;
        },
        [weak] {
            if (!weak) return;
            // Reset before the action runs, so the page no longer counts as confirming if the
            // action leads straight back into it. The action gets no plan as an argument: the
            // receiver works from its own.
            weak->m_confirming = false;
            if (weak->m_actions.organize) weak->m_actions.organize();
        });
    // Closed any other way (its window went): no longer confirming.
    connect(m_sheet, &QObject::destroyed, this, [this] { m_confirming = false; });
}

} // namespace kestrove
