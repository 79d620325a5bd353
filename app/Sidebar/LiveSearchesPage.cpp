#include "Sidebar/LiveSearchesPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/FittingLabel.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Sidebar/LiveSidebar.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

namespace kestrove {

namespace {

QString quoted(const QString& text) {
    return u'“' + text + u'”';
}

// The path is encoded and made into a URL so that it is split by the same rule as other file
// names. A path without a last component is shown whole, so the row still names a place.
QString lastComponent(const QString& path) {
    const QString name = FileUrl::lastComponent(FileUrl::fromPath(FileName::encode(path), true));
    return DisplayName::visible(name.isEmpty() ? path : name);
}

// A rounded rectangle of the panel colour behind its children, or a framed
// one when `framed`.
class Rounded : public QWidget {
public:
    explicit Rounded(bool framed, QWidget* parent = nullptr) : QWidget(parent), m_framed(framed) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The outline is drawn centred on the path with a pen 1 wide, so the half-pixel inset
        // keeps the stroke inside the widget and on whole pixels: a widget of 100 by 40 gets a
        // path from 0.5, 0.5 to 99.5, 39.5.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        if (m_framed) {
            QColor line = Theme::secondaryText();
            line.setAlphaF(0.2);
            painter.setPen(QPen(line, 1));
            painter.drawPath(path);
        } else {
            painter.fillPath(path, Theme::panel());
        }
    }

private:
    bool m_framed;
};

// The label has no parent yet; the layout the caller adds it to gives it one.
QLabel* label(const QString& text, double points, QFont::Weight weight, bool secondary) {
    auto* l = new QLabel(text);
    l->setFont(Theme::systemFont(points, weight));
    if (secondary) useSecondaryText(l);
    // Searches and names are typed by the user, so text such as "<b>" must appear as written and
    // not be taken for rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QWidget* chip(const QString& phrase) {
    auto* c = new QLabel(phrase);
    c->setTextFormat(Qt::PlainText);
    c->setFont(Theme::systemFont(11, QFont::Medium));
    c->setContentsMargins(7, 2, 7, 2);
    // HexArgb keeps the alpha of the soft accent in the style sheet. The colour is fixed when the
    // chip is made; a later chip picks up a changed theme.
    c->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 8px;").arg(Theme::accentSoft().name(QColor::HexArgb)));
    return c;
}

// takeAt() hands each item over to the caller, so it is deleted here. Widgets go through
// deleteLater() because a rebuild can start inside a signal of one of them, such as Return in the
// rename field. A nested layout is its own item: it is emptied first and then freed by the same
// delete.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

} // namespace

// --- Model ---

LiveSearchesModel::LiveSearchesModel(std::optional<QUrl> chosen, QObject* parent)
    : QObject(parent), folder(std::move(chosen)) {
    LiveSearches& store = LiveSearches::shared();
    items = store.list.items;
    store.startCounting();
    // With this model as the context object both connections end when it is destroyed, so the
    // shared store can't call into a page that has closed.
    connect(&store, &LiveSearches::listChanged, this, [this] {
        items = LiveSearches::shared().list.items;
        Q_EMIT itemsChanged();
    });
    connect(&store, &LiveSearches::countChanged, this, [this] {
        ++tick;
        Q_EMIT countsChanged();
    });
}

LiveSearchesModel::~LiveSearchesModel() = default;

// Parsed again on each call with the present date, so words relative to today are read against the
// day of the call.
QStringList LiveSearchesModel::understood() const {
    return SearchQuery::parse(text, Date::now(), SearchCalendar::current()).summary();
}

// Judges the parsed query rather than the raw text, so words that yield nothing to search for
// can't be added. The button's state and add() both rely on it.
bool LiveSearchesModel::canAdd() const {
    return !SearchQuery::parse(text, Date::now(), SearchCalendar::current()).isEmpty();
}

// Compares the text without regard to case, and the folder; name and id don't count. A suggestion
// that was added and then renamed is therefore still shown as added, while the same words limited
// to another folder are a different search.
bool LiveSearchesModel::isAdded(const LiveSearch& search) const {
    const QString wanted = search.text.toLower();
    for (const LiveSearch& listed : items)
        if (listed.text.toLower() == wanted && listed.folder == search.folder) return true;
    return false;
}

// None stands for the whole computer. The limit counts only when the page was also opened with a
// folder.
std::optional<QString> LiveSearchesModel::folderPath() const {
    if (!inFolder || !folder) return std::nullopt;
    return FileName::decode(FileUrl::path(*folder));
}

void LiveSearchesModel::add() {
    // Return in the field calls this directly, past the disabled Add button, so the check is
    // repeated here.
    if (!canAdd()) return;
    LiveSearch search;
    search.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    search.name = LiveSearch::defaultName(text);
    search.text = text;
    search.folder = folderPath();
    LiveSearches& store = LiveSearches::shared();
    // The model's own items are left alone; they are replaced when the store reports its change.
    store.list.add(search);
    store.save();
    // The search has its own copy of the text by now. The signal makes the view empty its field
    // and hide the phrases.
    text.clear();
    Q_EMIT textChanged();
}

// Adds the suggestion as it stands, with no look for duplicates; the view offers the button only
// where isAdded() says no.
void LiveSearchesModel::addSuggestion(const LiveSearch& search) {
    LiveSearches& store = LiveSearches::shared();
    store.list.add(search);
    store.save();
}

void LiveSearchesModel::setText(const QString& typed) {
    // An unchanged text stops here, which spares another parse and a rebuild of the chips.
    if (typed == text) return;
    text = typed;
    Q_EMIT textChanged();
}

// No signal is needed: the combo box already shows the choice, and the value is next read when
// add() asks for folderPath().
void LiveSearchesModel::setInFolder(bool limited) {
    inFolder = limited;
}

void LiveSearchesModel::show(const LiveSearch& search) {
    // Read before the page (and this model with it) goes.
    FolderViewController* target = pane ? pane.data() : nullptr;
    ToolWindow::close(toolID);
    // The fallback is asked for only when there is no pane any more, and after the tool window has
    // closed.
    LiveSidebar::run(target ? target : ToolWindow::target(), search);
}

void LiveSearchesModel::rename(const QString& id, const QString& name) {
    LiveSearches& store = LiveSearches::shared();
    store.list.rename(id, name);
    store.save();
}

void LiveSearchesModel::countAgain(const QString& id) {
    LiveSearches::shared().recount(id);
}

void LiveSearchesModel::remove(const QString& id) {
    LiveSearches::shared().remove(id);
}

// --- View ---

LiveSearchesView::LiveSearchesView(LiveSearchesModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("LiveSearchesView"));
    // The view takes ownership, so the model lives as long as the slots below that use it.
    model->setParent(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageColumn(820);
    outer->addWidget(page);
    QVBoxLayout* column = page->content();
    column->setSpacing(22);
    column->setContentsMargins(24, 12, 24, 12);

    column->addWidget(new ToolHeader(
        QStringLiteral("Live Searches"),
        QStringLiteral(
            "Searches in plain words that stay up to date. They sit in the sidebar under Searches with a "
            "count of what they find; click one to see the files.")));

    // The new search.
    auto* block = new QWidget;
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(8);
    auto* bar = new Rounded(false);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 9, 12, 9);
    barLayout->setSpacing(8);
    auto* glass = new QLabel;
    glass->setPixmap(Symbols::icon(QStringLiteral("magnifyingglass")).pixmap(16, 16));
    barLayout->addWidget(glass);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("NewLiveSearch"));
    m_field->setFrame(false);
    m_field->setFont(Theme::systemFont(14));
    m_field->setPlaceholderText(L("Try “invoice this year” or “screenshots this week”"));
    barLayout->addWidget(m_field, 1);
    // The choice of place exists only when the page was opened with a folder. The order of the
    // entries matters: index 0 is the whole computer and index 1 the folder, which is what the
    // slot tests.
    if (model->folder) {
        m_where = new QComboBox;
        m_where->setToolTip(L("Where to look"));
        m_where->addItem(L("This Computer"));
        m_where->addItem(L("In %1", quoted(DisplayName::visible(FileUrl::lastComponent(*model->folder)))));
        // Set before connecting, so showing the model's choice doesn't write it back.
        m_where->setCurrentIndex(model->inFolder ? 1 : 0);
        connect(m_where, &QComboBox::currentIndexChanged, this,
                [this](int index) { m_model->setInFolder(index == 1); });
        barLayout->addWidget(m_where);
    }
    m_add = new QPushButton(L("Add"));
    m_add->setDefault(true);
    barLayout->addWidget(m_add);
    blockLayout->addWidget(bar);
    m_understood = new QWidget;
    auto* understoodLayout = new QHBoxLayout(m_understood);
    understoodLayout->setContentsMargins(4, 0, 0, 0);
    understoodLayout->setSpacing(6);
    m_looksFor = label(QString(), 11.5, QFont::Normal, true);
    understoodLayout->addWidget(m_looksFor);
    m_chips = new QWidget;
    auto* chipsLayout = new QHBoxLayout(m_chips);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    chipsLayout->setSpacing(6);
    understoodLayout->addWidget(m_chips);
    understoodLayout->addStretch(1);
    blockLayout->addWidget(m_understood);
    column->addWidget(block);

    // textEdited reports typing only, so the setText() below, which fills the field from the
    // model, doesn't come back here.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& typed) { m_model->setText(typed); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_model->add(); });
    connect(m_add, &QPushButton::clicked, this, [this] { m_model->add(); });
    connect(model, &LiveSearchesModel::textChanged, this, [this] {
        // While typing, the field already holds the model's text, and setting it again would move
        // the cursor to the end. The two differ after add() has cleared the text.
        if (m_field->text() != m_model->text) m_field->setText(m_model->text);
        updateUnderstood();
    });

    // The saved searches.
    auto* yours = new QWidget;
    auto* yoursLayout = new QVBoxLayout(yours);
    yoursLayout->setContentsMargins(0, 0, 0, 0);
    yoursLayout->setSpacing(10);
    yoursLayout->addWidget(new PageSectionTitle(QStringLiteral("Your searches")));
    m_list = new QVBoxLayout;
    m_list->setContentsMargins(0, 0, 0, 0);
    yoursLayout->addLayout(m_list);
    column->addWidget(yours);

    // The suggestions.
    auto* suggestions = new QWidget;
    m_suggestionArea = suggestions;
    // The number of columns depends on the width of this area, and its resize events go to the
    // area itself, so the view has to watch them.
    suggestions->installEventFilter(this);
    auto* suggestionsLayout = new QVBoxLayout(suggestions);
    suggestionsLayout->setContentsMargins(0, 0, 0, 0);
    suggestionsLayout->setSpacing(10);
    suggestionsLayout->addWidget(new PageSectionTitle(QStringLiteral("Suggestions")));
    m_suggestions = new QVBoxLayout;
    m_suggestions->setContentsMargins(0, 0, 0, 0);
    suggestionsLayout->addLayout(m_suggestions);
    column->addWidget(suggestions);
    column->addStretch(1);

    connect(model, &LiveSearchesModel::itemsChanged, this, [this] {
        // A search that has gone from the store can't be renamed any more. Otherwise the rename
        // stays open and the rebuilt row gets its field again.
        if (m_renaming && !LiveSearches::shared().search(*m_renaming)) m_renaming.reset();
        rebuildList();
        rebuildSuggestions();
    });
    connect(model, &LiveSearchesModel::countsChanged, this, [this] { updateCounts(); });
    // The signals report later changes only, so the first fill is made by hand.
    updateUnderstood();
    rebuildList();
    rebuildSuggestions();
}

// Only the id is noted; rebuildList() then puts an edit field in that row in place of its name.
// One id is held, so starting a second rename ends the first.
void LiveSearchesView::beginRename(const QString& id) {
    m_renaming = id;
    rebuildList();
}

void LiveSearchesView::updateUnderstood() {
    const bool typed = !m_model->text.isEmpty();
    const bool can = m_model->canAdd();
    m_add->setEnabled(can);
    m_understood->setVisible(typed);
    // With nothing typed the whole line is hidden, so the old chips may stay until the next text
    // replaces them.
    if (!typed) return;
    m_looksFor->setText(can ? L("Looks for:") : L("Not sure what to look for yet."));
    clear(m_chips->layout());
    for (const QString& phrase : m_model->understood())
        m_chips->layout()->addWidget(chip(phrase));
}

void LiveSearchesView::rebuildList() {
    clear(m_list);
    // These entries point at labels of the rows just given up for deletion, so they must go before
    // updateCounts() runs again.
    m_counts.clear();
    if (m_model->items.isEmpty()) {
        auto* box = new Rounded(true);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(14, 14, 14, 14);
        QLabel* none =
            label(L("None yet. Type one above, or add a suggestion below."), 12.5, QFont::Normal, true);
        none->setObjectName(QStringLiteral("NoLiveSearches"));
        boxLayout->addWidget(none);
        m_list->addWidget(box);
        return;
    }
    auto* card = new Rounded(false);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    bool first = true;
    for (const LiveSearch& search : std::as_const(m_model->items)) {
        if (!first) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            // The line starts where the texts do: left margin 12, tile 28 and spacing 12 make 52.
            line->setContentsMargins(52, 0, 0, 0);
            rows->addWidget(line);
        }
        first = false;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("LiveSearchRow"));
        row->setProperty("searchID", search.id);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 9, 12, 9);
        h->setSpacing(12);
        auto* tile = new QLabel;
        tile->setFixedSize(28, 28);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(Symbols::icon(QStringLiteral("sparkle.magnifyingglass")).pixmap(16, 16));
        tile->setStyleSheet(QStringLiteral("background: rgba(245, 158, 11, 36); border-radius: 8px;"));
        h->addWidget(tile);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        if (m_renaming == search.id) {
            auto* name = new QLineEdit(search.name);
            name->setObjectName(QStringLiteral("LiveSearchRename"));
            name->setPlaceholderText(L("Name"));
            // Copied, because the search belongs to the model's list, which is replaced while the
            // slot's work is going on.
            const QString id = search.id;
            connect(name, &QLineEdit::returnPressed, this, [this, id, name] {
                // The order matters. The text is read before a rebuild gives up the field, and the
                // rename is ended before the model is called, so the rebuild that follows shows a
                // plain name. The last rebuild closes the field even if no change was signalled.
                const QString typed = name->text();
                m_renaming.reset();
                m_model->rename(id, typed); // rebuilds the list
                rebuildList();
            });
            texts->addWidget(name);
            name->setFocus();
        } else {
            texts->addWidget(label(search.name, 13, QFont::Medium, false));
        }
        const QString line = search.folder
                                 ? L("%1 · in %2", quoted(search.text), lastComponent(*search.folder))
                                 : L("%1 · this computer", quoted(search.text));
        texts->addWidget(label(line, 11.5, QFont::Normal, true));
        h->addLayout(texts, 1);
        QLabel* count = label(QString(), 12, QFont::DemiBold, true);
        count->setObjectName(QStringLiteral("LiveSearchCount"));
        m_counts.append({search.id, count});
        h->addWidget(count);
        auto* show = new QPushButton(L("Show"));
        // The search is captured by value, as the loop's reference doesn't outlast the model's
        // present list.
        connect(show, &QPushButton::clicked, this, [this, search] { m_model->show(search); });
        h->addWidget(show);
        auto* more = new QToolButton;
        more->setIcon(Symbols::icon(QStringLiteral("ellipsis.circle")));
        more->setToolTip(L("Rename or delete"));
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        // setMenu() takes no ownership, so the button is made the parent and the menu goes with
        // its row.
        auto* menu = new QMenu(more);
        const QString id = search.id;
        menu->addAction(L("Rename"), this, [this, id] { beginRename(id); });
        menu->addAction(L("Count Again"), this, [this, id] { m_model->countAgain(id); });
        menu->addSeparator();
        menu->addAction(L("Delete"), this, [this, id] { m_model->remove(id); });
        more->setMenu(menu);
        h->addWidget(more);
        rows->addWidget(row);
    }
    m_list->addWidget(card);
    // The new count labels are still blank; this fills them from counts the store already has.
    updateCounts();
}

// An empty text from the store means there is no count yet and shows as an ellipsis. A text of
// "12" is shown as it is, with "12 found now" as its help.
void LiveSearchesView::updateCounts() {
    for (const auto& [id, count] : std::as_const(m_counts)) {
        const QString text = LiveSearches::shared().countText(id);
        count->setText(text.isEmpty() ? QStringLiteral("…") : text);
        count->setToolTip(text.isEmpty() ? L("Counting…") : L("%1 found now", text));
    }
}

// Runs on each change of the list, since adding or deleting a search switches a card between its
// Add button and the word "Added".
void LiveSearchesView::rebuildSuggestions() {
    clear(m_suggestions);
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    m_suggestionGrid = grid;
    m_suggestionCards.clear();
    // Zero never equals a computed column count, which is at least 1, so placeSuggestions() can't
    // return early and leave the new cards unplaced.
    m_suggestionColumns = 0;
    for (const LiveSearch& suggestion : LiveSearch::suggestions()) {
        auto* card = new Rounded(false);
        card->setObjectName(QStringLiteral("SuggestionCard"));
        card->setMinimumWidth(220);
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(12, 12, 12, 12);
        h->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // Each on one line, shortened at its end where the card is narrow;
        // the whole of it is its help.
        for (const auto& [text, points, weight, secondary] :
             {std::tuple{suggestion.name, 13.0, QFont::Medium, false},
              std::tuple{quoted(suggestion.text), 11.5, QFont::Normal, true}}) {
            auto* line = new FittingLabel(Qt::ElideRight, false);
            line->setFont(Theme::systemFont(points, weight));
            if (secondary) useSecondaryText(line);
            line->setWholeText(text);
            line->setToolTip(DisplayName::tip(text));
            texts->addWidget(line);
        }
        h->addLayout(texts, 1);
        h->addSpacing(6);
        if (m_model->isAdded(suggestion)) {
            QLabel* added = label(L("Added"), 11.5, QFont::Medium, true);
            added->setObjectName(QStringLiteral("SuggestionAdded"));
            h->addWidget(added);
        } else {
            auto* add = new QPushButton(L("Add"));
            add->setObjectName(QStringLiteral("SuggestionAdd"));
            connect(add, &QPushButton::clicked, this,
                    [this, suggestion] { m_model->addSuggestion(suggestion); });
            h->addWidget(add);
        }
        m_suggestionCards.append(card);
    }
    m_suggestions->addLayout(grid);
    placeSuggestions();
}

// As many columns as cards of at least 220 fit across, 10 apart.
void LiveSearchesView::placeSuggestions() {
    // The area is watched from before the first grid is made, so a resize may find nothing to
    // place.
    if (!m_suggestionGrid || !m_suggestionArea) return;
    constexpr int narrowest = 220;
    constexpr int apart = 10;
    // A row of n cards has only n - 1 gaps, so one gap is added to the width before dividing. A
    // width of 680 gives 690 / 230 = 3 columns, 679 gives 2, and anything below 220 still gets 1.
    const int columns = std::max(1, (m_suggestionArea->width() + apart) / (narrowest + apart));
    // Within the same column count the stretch factors widen the cards, so nothing has to move.
    if (columns == m_suggestionColumns) return;
    m_suggestionColumns = columns;
    for (QWidget* card : m_suggestionCards)
        m_suggestionGrid->removeWidget(card);
    // A grid layout doesn't drop columns once it has had them. Going from 3 columns to 2, the
    // empty third would keep its stretch and take a share of the width.
    for (int column = 0; column < m_suggestionGrid->columnCount(); ++column)
        m_suggestionGrid->setColumnStretch(column, 0);
    // Filled row by row: with 3 columns, the card at index 4 lands in row 1, column 1.
    for (qsizetype i = 0; i < m_suggestionCards.size(); ++i)
        m_suggestionGrid->addWidget(m_suggestionCards[i], int(i / columns), int(i % columns));
    for (int column = 0; column < columns; ++column)
        m_suggestionGrid->setColumnStretch(column, 1);
}

bool LiveSearchesView::eventFilter(QObject* watched, QEvent* event) {
    // The area already has its new width when this event arrives. The event is passed on, so the
    // area still handles its own resize.
    if (watched == m_suggestionArea && event->type() == QEvent::Resize) placeSuggestions();
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrove
