/*
 * Shows the Library's search result as a heading, a sort button, a grid of cards with a button for
 * more, or a panel that explains an empty result; two smaller widgets show the progress of a first
 * scan and the notes under the list. The list draws from a State, a snapshot taken from the search
 * and its centre at each change. Presses go the other way, through the functions in m_calls to the
 * search, and their effect comes back as the next State. The widgets therefore change no search
 * settings themselves, and each part must be built before the first State is applied.
 */
#include "Library/LibraryFileList.h"

#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Library/LibraryCard.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryLook.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"
#include "Start/StartCards.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <cmath>

namespace kestrove {

namespace LibraryListTexts {

// Digits are grouped the way the user's locale does it, so 1234 reads 1,234 in English.
QString number(qsizetype count) {
    return QLocale().toString(qlonglong(count));
}

QString heading(qsizetype count, int64_t bytes) {
    const QString files = LN("%n file", "%n files", count);
    return files + QStringLiteral(" \u00B7 ") + Format::byteCount(bytes);
}

QString sortTitle(LibrarySort sort) {
    switch (sort) {
    case LibrarySort::newest:
        return L("Newest first");
    case LibrarySort::oldest:
        return L("Oldest first");
    case LibrarySort::largest:
        return L("Largest first");
    case LibrarySort::name:
        return L("By name");
    }
    // Reached only by a value outside the four cases; the title is then empty.
    return {};
}

QString showMore(qsizetype left) {
    return L("Show more (%1 left)", number(left));
}

QString lookingInside() {
    return L("Looking inside files\u2026");
}

QString lookingAtPictures(qsizetype seen) {
    return L("Looking at pictures\u2026 %1", number(seen));
}

QString readingDetail(qsizetype listed) {
    // Before the first count arrives the line says what is read instead of showing a zero.
    if (listed < 1) return L("Names, sizes and dates only");
    return LN("%n file so far", "%n files so far", listed);
}

// Shows folders by their last component. Trailing slashes go first, so /Users/sam/Music/ gives
// Music and not an empty name. The root / keeps its one character, and a name without a slash is
// used whole.
QString unreadableNote(const QStringList& folders) {
    QStringList names;
    for (const QString& folder : folders) {
        QString trimmed = folder;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        const qsizetype slash = trimmed.lastIndexOf(u'/');
        names.append(slash >= 0 && trimmed.size() > 1 ? trimmed.mid(slash + 1) : trimmed);
    }
    return L(
        "The system didn't let Kestrove look in %1. Allow Kestrove to read them, then choose Look Again.",
        names.join(QStringLiteral(", ")));
}

QString truncatedNote() {
    // The figure is part of the translated text, not read from LibraryCenter::scanLimit, whose
    // default is the same 200,000; a new default needs a new text.
    return L("There are more files than the Library lists at once. The list stops at 200,000.");
}

QString privacyNote() {
    return L(
        "Looking changes nothing. Kestrove lists names, sizes and dates; a file kept in the cloud is never "
        "downloaded to look at it, projects under version control are left out, and nothing leaves this "
        "computer.");
}

} // namespace LibraryListTexts

namespace {

QLabel* textLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Texts may hold folder names, and plain text keeps Qt from reading characters such as < in
    // them as markup.
    label->setTextFormat(Qt::PlainText);
    if (secondary) useSecondaryText(label);
    return label;
}

QPixmap symbolPixmap(const QString& symbol, const QColor& color, int size, qreal scale) {
    return HeaderPalette::tinted(Symbols::icon(symbol), color, size, scale);
}

// The rounded panel behind the empty state.
class EmptyPanel : public QWidget {
public:
    explicit EmptyPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::panel());
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

// A busy bar followed by a text in the secondary colour.
QWidget* workingRow(QProgressBar** bar, QLabel** text, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    *bar = busyBar(box);
    (*bar)->setFixedSize(40, 8);
    (*bar)->show();
    *text = textLabel(QString(), Theme::systemFont(12), true, box);
    row->addWidget(*bar, 0, Qt::AlignVCenter);
    row->addWidget(*text, 0, Qt::AlignVCenter);
    return box;
}

} // namespace

// --- Sort button ---

namespace {
QFont sortFont() {
    return Theme::systemFont(12, QFont::Medium);
}
// sizeHint() and paintEvent() both lay the button out from these values and must add them up in
// the same order, or the title and the chevron no longer fit the capsule.
constexpr double sortSymbol = 10, sortChevron = 9, sortGap = 6, sortInsetX = 11, sortInsetY = 6;
} // namespace

LibrarySortButton::LibrarySortButton(QWidget* parent) : QAbstractButton(parent), m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("LibrarySortButton"));
    setAccessibleName(L("Sort by"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu->setObjectName(QStringLiteral("LibrarySortMenu"));
    fillMenu();
    // The menu opens 2 points below the button's lower left corner. popup() returns at once, so
    // the choice arrives later through the action's signal.
    connect(this, &QAbstractButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height() + 2))); });
}

// Takes over the order chosen in the model. setChecked() does not send triggered, so onPick is not
// called and the update cannot run in a circle.
void LibrarySortButton::setSort(LibrarySort sort) {
    if (m_sort == sort) return;
    m_sort = sort;
    const QList<QAction*> actions = m_menu->actions();
    // Works by position: fillMenu() adds one action for each entry of allCases, in that order, and
    // nothing else may be put into this menu without changing this loop.
    for (qsizetype i = 0; i < actions.size(); ++i)
        actions[i]->setChecked(LibrarySorts::allCases[i] == sort);
    // The titles differ in width, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

void LibrarySortButton::fillMenu() {
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    for (const LibrarySort sort : LibrarySorts::allCases) {
        QAction* action = m_menu->addAction(LibraryListTexts::sortTitle(sort));
        action->setCheckable(true);
        action->setChecked(sort == m_sort);
        group->addAction(action);
        // A pick is only reported. The button's own title changes when the model's answer comes
        // back through setSort().
        connect(action, &QAction::triggered, this, [this, sort] {
            if (onPick) onPick(sort);
        });
    }
}

QSize LibrarySortButton::sizeHint() const {
    const QFontMetricsF metrics(sortFont());
    // The fixed parts add up to 22 + 10 + 6 + 6 + 9 = 53, so a title 80 wide gives a button 133
    // wide. Rounding up keeps a fraction of a point from cutting the text.
    const double width = 2 * sortInsetX + sortSymbol + sortGap +
                         metrics.horizontalAdvance(LibraryListTexts::sortTitle(m_sort)) + sortGap +
                         sortChevron;
    return {int(std::ceil(width)), int(std::ceil(2 * sortInsetY + metrics.height()))};
}

bool LibrarySortButton::hitButton(const QPoint& pos) const {
    // A press in the corners outside the rounded shape does not count as a click.
    return LibraryBlocks::capsule(QRectF(rect())).contains(QPointF(pos));
}

void LibrarySortButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a point in on each side, which leaves room for the smoothed edge inside the widget.
    const QRectF rect = QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::chip());
    painter.drawPath(LibraryBlocks::capsule(rect));
    const qreal scale = devicePixelRatioF();
    // x moves along the row as the parts are drawn. With a title 80 wide the arrows start at 11.5,
    // the title at 27.5 and the chevron at 113.5.
    double x = rect.left() + sortInsetX;
    const double midY = rect.center().y();
    const QPixmap arrows =
        symbolPixmap(QStringLiteral("arrow.up.arrow.down"), Theme::secondaryText(), int(sortSymbol), scale);
    // A symbol that gives no picture is left out, but its space stays, so the title does not move.
    if (!arrows.isNull())
        painter.drawPixmap(QRectF(x, midY - sortSymbol / 2, sortSymbol, sortSymbol), arrows,
                           QRectF(arrows.rect()));
    x += sortSymbol + sortGap;
    const QString title = LibraryListTexts::sortTitle(m_sort);
    const double titleWidth = QFontMetricsF(sortFont()).horizontalAdvance(title);
    painter.setFont(sortFont());
    painter.setPen(palette().color(QPalette::WindowText));
    // One point more than measured, so rounding does not clip the last letter.
    painter.drawText(QRectF(x, rect.top(), titleWidth + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    x += titleWidth + sortGap;
    const QPixmap chevron =
        symbolPixmap(QStringLiteral("chevron.down"), Theme::secondaryText(), int(sortChevron), scale);
    if (!chevron.isNull())
        painter.drawPixmap(QRectF(x, midY - sortChevron / 2, sortChevron, sortChevron), chevron,
                           QRectF(chevron.rect()));
    // The ring is drawn just inside the capsule, since painting outside the widget would be cut
    // off.
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(LibraryBlocks::capsule(rect.adjusted(1, 1, -1, -1)));
    }
}

// --- File list ---

LibraryFileList::State LibraryFileList::State::of(const LibrarySearch& search) {
    State state;
    const LibraryListing& listing = search.listing();
    state.count = listing.count();
    state.bytes = listing.bytes;
    state.everything = listing.everything;
    state.shown = search.shown();
    state.limit = search.limit();
    state.tab = search.tab();
    state.sort = search.sort();
    state.lookingInside = search.lookingInside();
    const SearchQuery query = search.effectiveQuery();
    state.queryHasWords = !query.words.isEmpty();
    state.queryIsEmpty = query.isEmpty();
    const LibraryCenter& center = search.center();
    state.seeing = center.seeing();
    state.seenCount = center.seenCount();
    // A missing index counts as an empty catalogue, and the test for it must stand before the
    // access.
    state.catalogueEmpty = !center.index() || center.index()->files().isEmpty();
    state.coverage = center.coverage();
    return state;
}

// When the pointer moves from card A to card B, B's enter may come before A's leave. The late
// leave then finds B stored and is ignored; without the comparison it would wipe out B.
void LibraryFileList::track(std::optional<QString>& hovered, const QString& path, bool inside) {
    if (inside)
        hovered = path;
    else if (hovered == path)
        hovered.reset();
}

// For a caller that supplies its own functions and passes states in by hand. The default State
// gives the widgets a consistent first look.
LibraryFileList::LibraryFileList(LibraryActions actions, Calls calls, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_calls(std::move(calls)) {
    build();
    setState(State());
}

LibraryFileList::LibraryFileList(LibrarySearch* search, LibraryActions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    build();
    bindTo(search);
}

// search must exist when this is called, since its signals are connected directly. Afterwards the
// guarded pointer turns the calls into no-ops once the search is gone.
void LibraryFileList::bindTo(LibrarySearch* search) {
    QPointer<LibrarySearch> model(search);
    m_calls.setLimit = [model](qsizetype limit) {
        if (model) model->setLimit(limit);
    };
    m_calls.setSort = [model](LibrarySort sort) {
        if (model) model->setSort(sort);
    };
    m_calls.setTab = [model](LibraryTab tab) {
        if (model) model->setTab(tab);
    };
    m_calls.clearSearch = [model] {
        if (model) LibraryBlocks::clearSearch(*model);
    };
    m_calls.hover = [model](const QString& path, bool inside) {
        if (model) track(model->hovered, path, inside);
    };
    // Takes a whole new State for either signal. The centre is listened to as well because the
    // picture count, the empty catalogue and the folder names come from it. Passing this as
    // context ends the connections with the list.
    const auto refresh = [this, model] {
        if (model) setState(State::of(*model));
    };
    connect(search, &LibrarySearch::changed, this, refresh);
    connect(&search->center(), &LibraryCenter::changed, this, refresh);
    // The signals report later changes only, so the present state is fetched once here.
    refresh();
}

// Makes all the parts once; later only their texts, their visibility and the cards change. It must
// run before setState(), which uses these pointers without testing them.
void LibraryFileList::build() {
    setObjectName(QStringLiteral("LibraryFileList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Heading.
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    m_title = textLabel(QString(), Theme::systemFont(15, QFont::DemiBold), false, this);
    m_title->setObjectName(QStringLiteral("LibraryFileListTitle"));
    m_workingBox = workingRow(&m_workingBar, &m_workingText, this);
    m_workingText->setObjectName(QStringLiteral("LibraryFileListWorking"));
    m_sortButton = new LibrarySortButton(this);
    // m_calls is looked at when a pick is made, not now, so build() may run before bindTo() has
    // filled it. The other buttons and the cards do the same.
    m_sortButton->onPick = [this](LibrarySort sort) {
        if (m_calls.setSort) m_calls.setSort(sort);
    };
    heading->addWidget(m_title, 0, Qt::AlignVCenter);
    heading->addWidget(m_workingBox, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    heading->addWidget(m_sortButton, 0, Qt::AlignVCenter);
    column->addLayout(heading);

    // Grid.
    m_grid = new QWidget(this);
    m_grid->setObjectName(QStringLiteral("LibraryFileGrid"));
    m_gridLayout = new AdaptiveGridLayout(170, 240, 14, m_grid);
    column->addWidget(m_grid);

    // Show more.
    m_moreRow = new QWidget(this);
    auto* more = new QHBoxLayout(m_moreRow);
    more->setContentsMargins(0, 0, 0, 0);
    m_showMore = LibraryBlocks::pill(QStringLiteral("chevron.down"), QString(), [this] {
        // Counts from the limit of the latest State, so each press adds morePerPress to what is in
        // force then.
        if (m_calls.setLimit) m_calls.setLimit(m_state.limit + morePerPress);
    });
    m_showMore->setParent(m_moreRow);
    m_showMore->setObjectName(QStringLiteral("LibraryShowMore"));
    more->addStretch(1);
    more->addWidget(m_showMore);
    more->addStretch(1);
    column->addWidget(m_moreRow);

    // Empty state.
    m_empty = new EmptyPanel(this);
    m_empty->setObjectName(QStringLiteral("LibraryEmptyState"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(16, 44, 16, 44);
    empty->setSpacing(8);
    m_emptySymbol = new QLabel(m_empty);
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    m_emptyTitle = textLabel(QString(), Theme::systemFont(15, QFont::DemiBold), false, m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("LibraryEmptyTitle"));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    m_emptyDetail = textLabel(QString(), Theme::systemFont(12), true, m_empty);
    m_emptyDetail->setObjectName(QStringLiteral("LibraryEmptyDetail"));
    m_emptyDetail->setAlignment(Qt::AlignCenter);
    m_emptyDetail->setWordWrap(true);
    // The button keeps 4 more points above it.
    m_emptyButtonBox = new QWidget(m_empty);
    auto* buttonRow = new QHBoxLayout(m_emptyButtonBox);
    buttonRow->setContentsMargins(0, 4, 0, 0);
    // One button serves both offers. updateEmpty() sets the action together with the title, and
    // the press reads it here, so the two must be changed together.
    m_emptyButton = LibraryBlocks::pill(QString(), QString(), [this] {
        switch (m_emptyAction) {
        case EmptyAction::clear:
            if (m_calls.clearSearch) m_calls.clearSearch();
            break;
        case EmptyAction::showAll:
            if (m_calls.setTab) m_calls.setTab(LibraryTab::everything);
            break;
        case EmptyAction::none:
            break;
        }
    });
    m_emptyButton->setParent(m_emptyButtonBox);
    m_emptyButton->setObjectName(QStringLiteral("LibraryEmptyButton"));
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_emptyButton);
    buttonRow->addStretch(1);
    empty->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    empty->addWidget(m_emptyTitle);
    empty->addWidget(m_emptyDetail);
    empty->addWidget(m_emptyButtonBox);
    column->addWidget(m_empty);
}

void LibraryFileList::setState(const State& state) {
    // Compared before m_state is overwritten. The first call fills the grid in any case, as there
    // is no earlier state to compare with.
    const bool cardsChanged = !m_stateSet || state.shown != m_state.shown;
    m_state = state;
    m_stateSet = true;
    const bool empty = state.count == 0;

    // Without files the heading names the tab instead of saying that there are none; the panel
    // below explains that.
    m_title->setText(empty ? LibraryLook::name(state.tab)
                           : LibraryListTexts::heading(state.count, state.bytes));
    QString working;
    // Looking inside files takes precedence over the picture reading, and the latter is mentioned
    // only for a query with words. An empty text hides the row.
    if (state.lookingInside)
        working = LibraryListTexts::lookingInside();
    else if (state.seeing && state.queryHasWords)
        working = LibraryListTexts::lookingAtPictures(state.seenCount);
    m_workingText->setText(working);
    m_workingBox->setVisible(!working.isEmpty());
    m_sortButton->setSort(state.sort);

    // The centre signals often while it reads, and a change of count or progress alone leaves the
    // cards in place.
    if (cardsChanged) updateCards();
    m_grid->setVisible(!empty);
    // With 250 matches and 60 cards 190 are left and the button shows; once all are shown the row
    // goes.
    const qsizetype left = state.count - state.shown.size();
    m_moreRow->setVisible(!empty && left > 0);
    if (left > 0) m_showMore->setTitle(LibraryListTexts::showMore(left));
    m_empty->setVisible(empty);
    if (empty) updateEmpty();
}

void LibraryFileList::updateCards() {
    // Cards of files that are still shown, unchanged, are kept with their
    // thumbnails; the rest go and new ones are made.
    QHash<QString, LibraryCard*> old;
    // Filed by path, so a card can be found again wherever its file now stands in the order.
    for (LibraryCard* card : std::as_const(m_cards))
        old.insert(card->file().path, card);
    // Deleting a layout item does not delete its widget, so the cards live on. The layout is
    // emptied completely because kept cards may need a new place.
    while (QLayoutItem* item = m_gridLayout->takeAt(0))
        delete item;

    QList<LibraryCard*> cards;
    cards.reserve(m_state.shown.size());
    for (const LibraryFile& file : std::as_const(m_state.shown)) {
        // Taking a card out of old marks it as kept. With cards A, B and C and the files B and D,
        // B is reused, D is made, and A and C stay in old to be removed.
        LibraryCard* card = old.take(file.path);
        // The same path with another size, date or other detail needs a new card, since a card
        // works out its texts and thumbnail for the file it was given.
        if (card && !(card->file() == file)) {
            old.insert(file.path, card); // goes below
            card = nullptr;
        }
        if (!card) {
            card = new LibraryCard(
                file, m_actions,
                [this, path = file.path](bool inside) {
                    if (m_calls.hover) m_calls.hover(path, inside);
                },
                m_grid);
            // A child added to a parent that is already on screen stays hidden until it is shown.
            card->show();
        }
        m_gridLayout->addWidget(card);
        cards.append(card);
    }
    // A card may be the sender of the click that changed the list: it goes later.
    for (LibraryCard* card : std::as_const(old)) {
        // Hidden at once, so it does not cover the new cards while it waits for deletion.
        card->hide();
        card->deleteLater();
    }
    m_cards = cards;
    m_gridLayout->invalidate();
    m_grid->updateGeometry();
}

// Chooses between three cases, from the widest to the narrowest: nothing is catalogued, nothing
// matches in any tab, or the matches are in other tabs. setState() calls it only when the current
// tab has no files.
void LibraryFileList::updateEmpty() {
    const qreal scale = devicePixelRatioF();
    const QString symbol =
        m_state.catalogueEmpty ? QStringLiteral("tray") : QStringLiteral("magnifyingglass");
    m_emptySymbol->setPixmap(symbolPixmap(symbol, Theme::secondaryText(), 30, scale));
    m_emptySymbol->setAccessibleName(symbol);
    QString detail;
    // Reset first, so an offer from an earlier empty state does not survive into a case that has
    // none.
    m_emptyAction = EmptyAction::none;
    if (m_state.catalogueEmpty) {
        m_emptyTitle->setText(L("No files found in your folders"));
        detail = L("Kestrove looked in %1.", m_state.coverage);
    } else if (m_state.everything < 1) {
        m_emptyTitle->setText(L("Nothing matches"));
        detail = L("Try fewer words, or take a filter out.");
        // With an empty query there is nothing to clear, so the advice stands without a button.
        if (!m_state.queryIsEmpty) {
            m_emptyAction = EmptyAction::clear;
            m_emptyButton->setSymbol(QStringLiteral("xmark"));
            m_emptyButton->setTitle(L("Clear the search"));
        }
    } else {
        // For example, a tab with no match while 12 exist in all offers to show all 12 and
        // switches to the tab for everything.
        m_emptyTitle->setText(L("Nothing in %1 matches", LibraryLook::name(m_state.tab)));
        m_emptyAction = EmptyAction::showAll;
        m_emptyButton->setSymbol(QStringLiteral("square.stack.3d.up"));
        m_emptyButton->setTitle(L("Show all %1 matches", LibraryListTexts::number(m_state.everything)));
    }
    m_emptyDetail->setText(detail);
    m_emptyDetail->setVisible(!detail.isEmpty());
    m_emptyButtonBox->setVisible(m_emptyAction != EmptyAction::none);
}

// Visibility is asked relative to the parents, so the answer is right even while the list itself
// is not on screen. Both steps are needed: the box keeps its own setting while the panel around it
// is hidden.
bool LibraryFileList::emptyButtonShown() const {
    return m_empty->isVisibleTo(this) && m_emptyButtonBox->isVisibleTo(m_empty);
}

// --- First reading ---

LibraryReading::LibraryReading(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LibraryReading"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 60, 0, 60);
    column->setSpacing(10);
    // The bar shows no share of the work, because the number of files is unknown until the walk
    // ends; the line of detail counts them instead.
    QProgressBar* bar = busyBar(this);
    bar->setFixedWidth(120);
    bar->show();
    m_title = textLabel(L("Looking through your folders\u2026"), Theme::systemFont(15, QFont::DemiBold),
                        false, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_detail = textLabel(LibraryListTexts::readingDetail(0), Theme::systemFont(12), true, this);
    m_detail->setAlignment(Qt::AlignCenter);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addWidget(m_detail);
}

// Builds the widgets through the other constructor, then follows the centre's count. The first
// refresh is needed because a scan may already be under way.
LibraryReading::LibraryReading(LibraryCenter* center, QWidget* parent) : LibraryReading(parent) {
    QPointer<LibraryCenter> source(center);
    const auto refresh = [this, source] {
        if (source) setListed(source->listed());
    };
    connect(center, &LibraryCenter::changed, this, refresh);
    refresh();
}

void LibraryReading::setListed(qsizetype listed) {
    m_detail->setText(LibraryListTexts::readingDetail(listed));
}

// --- Notes ---

LibraryNotes::LibraryNotes(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("LibraryNotes"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    // Fills in the privacy note, which needs no centre.
    setNotes({}, false);
}

LibraryNotes::LibraryNotes(LibraryCenter* center, QWidget* parent) : LibraryNotes(parent) {
    QPointer<LibraryCenter> source(center);
    const auto refresh = [this, source] {
        if (source) setNotes(source->unreadable(), source->truncated());
    };
    connect(center, &LibraryCenter::changed, this, refresh);
    refresh();
}

QWidget* LibraryNotes::note(const QString& symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("LibraryNote"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = textLabel(text, Theme::systemFont(12), true, row);
    label->setObjectName(QStringLiteral("LibraryNoteText"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The row is as tall as the wrapped text at its width: the policy keeps
    // the height-for-width that wrapping asks for.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this the layout would take the label's height for one width and could cut off
    // wrapped lines in a narrow window.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setWordWrap(true);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(14);
    // The symbol sits on the first line of text.
    icon->setFixedHeight(int(std::ceil(QFontMetricsF(label->font()).height())));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolPixmap(symbol, Theme::secondaryText(), 11, row->devicePixelRatioF()));
    icon->setAccessibleName(symbol);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

void LibraryNotes::setNotes(const QStringList& unreadable, bool truncated) {
    // The centre's signal also comes for counts and picture readings; equal notes are left alone
    // instead of being rebuilt each time. m_filled lets the first call through, whose empty values
    // equal the initial ones.
    if (m_filled && unreadable == m_unreadable && truncated == m_truncated) return;
    m_filled = true;
    m_unreadable = unreadable;
    m_truncated = truncated;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The item does not own its widget, so the row is removed separately: hidden now and
            // deleted when control is back in the event loop.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The order is fixed: what could not be read, then the cut-off list, then the privacy note,
    // which is there each time.
    if (!unreadable.isEmpty())
        m_layout->addWidget(
            note(QStringLiteral("lock.shield"), LibraryListTexts::unreadableNote(unreadable), this));
    if (truncated)
        m_layout->addWidget(note(QStringLiteral("info.circle"), LibraryListTexts::truncatedNote(), this));
    m_layout->addWidget(note(QStringLiteral("hand.raised"), LibraryListTexts::privacyNote(), this));
}

// Reads the rows from the layout and not from the children, because replaced rows remain children
// until their deletion and would be listed as well.
QStringList LibraryNotes::texts() const {
    QStringList texts;
    for (int i = 0; i < m_layout->count(); ++i)
        if (QWidget* row = m_layout->itemAt(i)->widget())
            if (auto* label = row->findChild<QLabel*>(QStringLiteral("LibraryNoteText")))
                texts.append(label->text());
    return texts;
}

} // namespace kestrove
