/*
 * Turns an OrganizePlan into the widgets of the organize lists. Three layers build on each other:
 * OrganizePlanText makes the wording, OrganizeTicks works out tick states and what a click should
 * change, and OrganizePlanList assembles cards, sections and rows from both. The widgets are a
 * picture of one plan and one State; a click changes neither but calls one of the Actions
 * closures. Those closures copy the actions, ids and paths they need, so they don't refer back to
 * the plan or State they were built from.
 */
#include "Tools/Organize/OrganizePlanList.h"

#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace kestrove {

// ---------------------------------------------------------------- texts

namespace OrganizePlanText {

// The noun is a key, not text to display, and it is case-sensitive: "File" and "file" lead to
// different strings. A new noun needs its own branch, because the assertion disappears in release
// builds and an unknown noun would then be counted as files.
QString counted(int64_t count, const QString& noun) {
    // Each noun's whole text, so a translator has its plural forms.
    if (noun == u"folder") return LN("%n folder", "%n folders", count);
    if (noun == u"more folder") return LN("%n more folder", "%n more folders", count);
    if (noun == u"File") return LN("%n File", "%n Files", count);
    Q_ASSERT(noun == u"file");
    return LN("%n file", "%n files", count);
}

QString sizeText(int64_t bytes) {
    return Format::byteCount(bytes);
}

// Empty parts are dropped, so leading, trailing and doubled slashes don't matter: "/Work//2024/"
// gives "Work" and "2024".
QStringList components(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString crumbs(const QString& path) {
    return components(path).join(QStringLiteral(" \u203A "));
}

// A path without any parts, such as an empty one or a lone slash, comes back unchanged, which
// keeps last() from being called on an empty list.
QString leaf(const QString& path) {
    const QStringList parts = components(path);
    return parts.isEmpty() ? path : parts.last();
}

// The text for the part of the path above the leaf. "Work/Invoices/2024" gives "Work › Invoices
// ›", ending in a mark because the editable leaf name follows it in the row. A path of a single
// part gives an empty string, and folderSection() then adds no label.
QString parentCrumbs(const QString& path) {
    QStringList parts = components(path);
    if (parts.size() < 2) return {};
    parts.removeLast();
    return parts.join(QStringLiteral(" \u203A ")) + QStringLiteral(" \u203A");
}

// Like Tick's switches this has no default, so a reason added to the enum can be reported by the
// compiler; at run time it would give an empty text.
QString reasonText(OrganizeSkipReason reason) {
    switch (reason) {
    case OrganizeSkipReason::stillDownloading:
        return L("Still downloading");
    case OrganizeSkipReason::recentlyChanged:
        return L("Changed in the last 10 minutes");
    case OrganizeSkipReason::openElsewhere:
        return L("Open in another app");
    case OrganizeSkipReason::cloudPlaceholder:
        return L("Only in the cloud");
    case OrganizeSkipReason::link:
        return L("A link to somewhere else");
    case OrganizeSkipReason::protected_:
        return L("Protected by the system");
    case OrganizeSkipReason::projectFolder:
        return L("A project folder, kept whole");
    }
    return {};
}

// The new name takes precedence over the origin, as there is room for one line. For a ticked
// "report.pdf" headed to "Documents/report 2.pdf" the line says it becomes "report 2.pdf". An
// unticked file isn't going anywhere, so the new name is left out and its origin is shown, for
// instance "From Old › Scans"; a file with an empty origin folder gets no second line.
QString secondLine(const OrganizeMove& move) {
    const QString destination = leaf(move.to);
    if (move.included && destination != move.item.name())
        return QStringLiteral("Becomes \u201C%1\u201D: that name is taken there").arg(destination);
    if (!move.item.folder.isEmpty()) return QStringLiteral("From ") + crumbs(move.item.folder);
    return {};
}

} // namespace OrganizePlanText

// ---------------------------------------------------------------- ticks

namespace OrganizeTicks {

Tick::State fileState(const OrganizeMove& move) {
    return move.included ? Tick::State::on : Tick::State::off;
}

// Zero is tested first, because a folder that has just staying files has 0 ticked of 0 moves and
// would otherwise pass the equality below and show as ticked. With three moves, three ticked is on
// and one or two is mixed.
Tick::State folderState(const PlannedFolder& folder) {
    const qsizetype ticked = folder.included().size();
    if (ticked == 0) return Tick::State::off;
    return ticked == folder.moves.size() ? Tick::State::on : Tick::State::mixed;
}

// Counts ticked and unticked moves alike. Files already in place and skipped files aren't part of
// it, so it is the right total to hold against plan.fileCount().
int allMoveCount(const OrganizePlan& plan) {
    int count = 0;
    for (const PlannedFolder& folder : plan.folders)
        count += int(folder.moves.size());
    return count;
}

// Compares the ticked count with the total over the whole plan: 5 of 5 is on, 3 of 5 is mixed and
// 0 of 5 is off.
Tick::State allState(const OrganizePlan& plan) {
    const int ticked = plan.fileCount();
    if (ticked == allMoveCount(plan)) return Tick::State::on;
    return ticked > 0 ? Tick::State::mixed : Tick::State::off;
}

namespace {
// Takes the moves whatever their tick, so a toggle names files that are already in the wanted
// state too. Whoever applies the change must accept such repeats.
QStringList pathsOf(const QList<OrganizeMove>& moves) {
    QStringList paths;
    paths.reserve(moves.size());
    for (const OrganizeMove& move : moves)
        paths.append(move.item.path);
    return paths;
}
} // namespace

// The second value is the untick flag, so the file's present state is also the change to make: a
// ticked file is to be unticked and an unticked one ticked.
Change fileToggle(const OrganizeMove& move) {
    return {{move.item.path}, move.included};
}

// Unticks just when the whole folder is ticked. With 2 of 3 ticked the flag is false and a click
// ticks all three; the next click, from 3 of 3, unticks them. A partly ticked folder therefore
// fills up before it empties.
Change folderToggle(const PlannedFolder& folder) {
    return {pathsOf(folder.moves), folder.included().size() == folder.moves.size()};
}

// Follows the same rule as folderToggle() across the plan: any unticked move makes the click tick
// everything, and it takes a fully ticked plan to untick.
Change allToggle(const OrganizePlan& plan) {
    Change change;
    for (const PlannedFolder& folder : plan.folders)
        change.paths += pathsOf(folder.moves);
    change.untick = plan.fileCount() >= allMoveCount(plan);
    return change;
}

} // namespace OrganizeTicks

// ---------------------------------------------------------------- lists

namespace OrganizePlanList {

namespace {

using namespace OrganizePlanText;

// A panel-coloured rounded card with a hairline edge.
class ListCard : public QWidget {
public:
    explicit ListCard(QWidget* parent = nullptr) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // The cast relies on the layout set in the constructor, so the card must keep that QVBoxLayout
    // for its whole life.
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on the path it draws, so the half-pixel inset puts the edge on
        // whole pixels and inside the widget.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Theme::hairline(), 1));
        p.setBrush(Theme::panel());
        p.drawRoundedRect(area, 8, 8);
    }
};

// The open-and-close arrow of a folder's header row.
class Chevron : public QAbstractButton {
public:
    // The open state is fixed at construction; a click changes State elsewhere and a new chevron
    // is built. The accessible name tells what a click will do, hence "Hide files" while open.
    Chevron(bool open, QWidget* parent) : QAbstractButton(parent), m_open(open) {
        setObjectName(QStringLiteral("organizeChevron"));
        setFixedSize(14, 14);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::ClickFocus);
        setAccessibleName(open ? L("Hide files") : L("Show files"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moving the origin to the centre lets one shape serve both states. The polyline points
        // right; turned by 90 degrees, which is clockwise in Qt, its tip goes from (2, 0) to (0,
        // 2) and points down.
        p.translate(width() / 2.0, height() / 2.0);
        if (m_open) p.rotate(90);
        p.setPen(QPen(Theme::secondaryText(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(-1.5, -3.5), QPointF(2, 0), QPointF(-1.5, 3.5)}));
    }

private:
    bool m_open;
};

QWidget* separator(int indent = 0) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(indent, 0, 0, 0);
    auto* line = new ColorView;
    line->setColor(Theme::DynamicColor(Theme::Role::hairline));
    line->setFixedHeight(1);
    row->addWidget(line);
    holder->setFixedHeight(1);
    return holder;
}

QLabel* label(const QString& text, double size, bool secondary, QFont::Weight weight = QFont::Normal) {
    auto* shown = new QLabel(text);
    shown->setFont(Theme::systemFont(size, weight));
    if (secondary) useSecondaryText(shown);
    return shown;
}

// Eliding in the middle keeps the start of a name and its extension readable. The small minimum
// width together with the expanding policy lets long names shrink before the columns beside them
// do.
ElidedLabel* elided(const QString& text, double size, std::optional<QColor> color) {
    auto* shown = new ElidedLabel(Qt::ElideMiddle);
    shown->setFont(Theme::systemFont(size));
    shown->setText(text);
    shown->setColor(color);
    shown->setMinimumWidth(40);
    shown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return shown;
}

// The fixed width and right alignment make the sizes of successive file rows line up as a column,
// whatever their length.
QLabel* sizeColumn(int64_t bytes) {
    auto* size = label(sizeText(bytes), 12, false);
    size->setObjectName(QStringLiteral("organizeSize"));
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size->setFixedWidth(70);
    return size;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size) {
    auto* mark = new QLabel;
    mark->setPixmap(HeaderPalette::tinted(Symbols::icon(symbol), color, size, mark->devicePixelRatioF()));
    mark->setFixedSize(size, size);
    return mark;
}

void tickWith(const Actions& actions, const OrganizeTicks::Change& change) {
    if (actions.tick) actions.tick(change);
}

// A row for a file that is already in its folder. It has no Tick, size or reveal button because
// there is nothing to move, but it uses fileRow()'s margins so the two kinds line up on the left.
QWidget* stayingRow(const OrganizeItem& item) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("organizeStayingRow"));
    row->setProperty("path", item.path);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(32, 4, 10, 4);
    line->setSpacing(8);
    auto* mark = symbolLabel(QStringLiteral("checkmark"), Theme::color(Theme::Category::code), 10);
    // Replaces the 10 px width set by symbolLabel(), so it must come after that call. The wider
    // box with a centred mark takes up about the room of the 16 px tick in the rows above.
    mark->setFixedWidth(15);
    mark->setAlignment(Qt::AlignCenter);
    line->addWidget(mark);
    line->addWidget(new FileIcon(item.path));
    line->addWidget(elided(DisplayName::visible(item.name()), 12, Theme::secondaryText()), 1);
    line->addSpacing(6);
    line->addWidget(label(L("Already here"), 10, true));
    return row;
}

} // namespace

// One sample file decides for the folder: the first move, or the first staying file when there are
// no moves. The tick of the sample isn't considered, so unticking files doesn't change the icon or
// colour.
OrganizeLook look(const PlannedFolder& folder, OrganizeStyle style) {
    std::optional<OrganizeItem> sample;
    if (!folder.moves.isEmpty())
        sample = folder.moves.first().item;
    else if (!folder.staying.isEmpty())
        sample = folder.staying.first();
    // A plan by date mixes kinds within a folder, so it gets the calendar for each folder. The
    // check for a missing sample must stay ahead of the switch, which reads through it.
    if (style == OrganizeStyle::byDate || !sample) return {QStringLiteral("calendar"), Theme::accent()};
    using C = Theme::Category;
    switch (sample->kind()) {
    case OrganizeKind::pictures:
        return {QStringLiteral("photo"), Theme::color(C::image)};
    case OrganizeKind::documents:
        return {QStringLiteral("doc.text.fill"), Theme::color(C::document)};
    case OrganizeKind::videos:
        return {QStringLiteral("film"), Theme::color(C::video)};
    case OrganizeKind::music:
        return {QStringLiteral("music.note"), Theme::color(C::audio)};
    case OrganizeKind::archives:
        return {QStringLiteral("doc.zipper"), Theme::color(C::archive)};
    case OrganizeKind::installers:
        return {QStringLiteral("shippingbox.fill"), Theme::color(C::app)};
    case OrganizeKind::code:
        return {QStringLiteral("chevron.left.forwardslash.chevron.right"), Theme::color(C::code)};
    // Breaks out to the plain document below, which also serves a kind the switch doesn't list.
    case OrganizeKind::other:
        break;
    }
    return {QStringLiteral("doc.fill"), Theme::color(C::other)};
}

// Gives the length of the short list unless the folder has been expanded in full or is no longer
// than that anyway. A folder exactly shortListLength long is shown whole, and folderSection() then
// adds no "Show all" button.
int shownMoveCount(const PlannedFolder& folder, bool showingAll) {
    const int all = int(folder.moves.size());
    return showingAll || all <= shortListLength ? all : shortListLength;
}

// Builds the card afresh: first the row for the whole plan, then one section for each folder in
// plan order. It returns the card without a parent, so the caller has to place it in a layout or
// delete it.
QWidget* folderList(const OrganizePlan& plan, const State& state, const Actions& actions) {
    auto* card = new ListCard;
    card->setObjectName(QStringLiteral("organizeFolderList"));

    auto* all = new QWidget;
    all->setObjectName(QStringLiteral("organizeAllFilesRow"));
    auto* line = new QHBoxLayout(all);
    line->setContentsMargins(10, 7, 10, 7);
    line->setSpacing(8);
    // The change is worked out while building and stored in the closure, so a click does what the
    // drawn box promises, even if the plan has since been replaced.
    line->addWidget(
        new Tick(OrganizeTicks::allState(plan), L("All files"),
                 [actions, change = OrganizeTicks::allToggle(plan)] { tickWith(actions, change); }));
    auto* count =
        label(QStringLiteral("%1 of %2 ticked").arg(plan.fileCount()).arg(OrganizeTicks::allMoveCount(plan)),
              11, true);
    count->setObjectName(QStringLiteral("organizeTickedCount"));
    line->addWidget(count);
    line->addStretch(1);
    auto* bytes = label(sizeText(plan.bytes()), 11, true);
    bytes->setObjectName(QStringLiteral("organizeSize"));
    line->addWidget(bytes);
    card->column()->addWidget(all);
    card->column()->addWidget(separator());

    for (qsizetype i = 0; i < plan.folders.size(); ++i) {
        card->column()->addWidget(folderSection(plan.folders[i], plan.style, state, actions));
        // A line between sections but none after the last, where the card's own edge closes the
        // list.
        if (i + 1 < plan.folders.size()) card->column()->addWidget(separator());
    }
    return card;
}

QWidget* folderSection(const PlannedFolder& folder, OrganizeStyle style, const State& state,
                       const Actions& actions) {
    // Whether a folder is open is kept in State under its id rather than in a widget, so it
    // survives a rebuild of the list.
    const bool open = state.expanded.contains(folder.id);
    const QList<OrganizeMove> included = folder.included();
    // Adds up the ticked files, so the size agrees with the count beside it and both shrink when a
    // file is unticked. The sum is 64-bit because byte totals easily pass the range of an int.
    int64_t includedBytes = 0;
    for (const OrganizeMove& move : included)
        includedBytes += move.item.bytes;

    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("organizeFolderSection"));
    section->setProperty("folderId", folder.id);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("organizeFolderHeader"));
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(8);
    line->addWidget(
        new Tick(OrganizeTicks::folderState(folder), DisplayName::visible(folder.path),
                 [actions, change = OrganizeTicks::folderToggle(folder)] { tickWith(actions, change); }));
    auto* chevron = new Chevron(open, header);
    // Captures the id by value; a reference to the folder could dangle by the time of the click.
    QObject::connect(chevron, &QAbstractButton::clicked, chevron, [actions, id = folder.id] {
        if (actions.toggleExpanded) actions.toggleExpanded(id);
    });
    line->addWidget(chevron);
    line->addWidget(symbolLabel(QStringLiteral("folder.fill"), look(folder, style).color, 14));
    const QString above = parentCrumbs(folder.path);
    if (!above.isEmpty()) {
        auto* crumbsLabel = new ElidedLabel(Qt::ElideRight);
        crumbsLabel->setObjectName(QStringLiteral("organizeFolderCrumbs"));
        crumbsLabel->setFont(Theme::systemFont(12));
        crumbsLabel->setColor(Theme::secondaryText());
        crumbsLabel->setText(DisplayName::visible(above));
        // Gives way first when the row is short of room.
        crumbsLabel->setMinimumWidth(1);
        crumbsLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        line->addWidget(crumbsLabel);
    }
    // The field holds the last part of the path alone, and the parents stand in the label before
    // it. A rename therefore reports the folder's id with a single name, not a whole path.
    line->addWidget(new FolderNameField(leaf(folder.path), [actions, id = folder.id](const QString& name) {
        if (actions.rename) actions.rename(id, name);
    }));
    line->addWidget(folder.exists ? new Pill(L("Already there"), Theme::secondaryText())
                                  : new Pill(L("New"), Theme::accent()));
    line->addStretch(1);
    line->addSpacing(6);
    auto* count = label(counted(included.size(), QStringLiteral("file")), 11, true);
    count->setObjectName(QStringLiteral("organizeFolderCount"));
    line->addWidget(count);
    line->addWidget(sizeColumn(includedBytes));
    column->addWidget(header);

    // File rows are created for open folders alone, so a closed folder of thousands of files costs
    // no more than its header.
    if (open) {
        auto* files = new QWidget;
        files->setObjectName(QStringLiteral("organizeFileList"));
        auto* list = new QVBoxLayout(files);
        list->setContentsMargins(0, 0, 0, 6);
        list->setSpacing(0);
        const int shown = shownMoveCount(folder, state.showingAll.contains(folder.id));
        for (int i = 0; i < shown; ++i)
            list->addWidget(fileRow(folder.moves[i], actions));
        // Offers the rest when the list was cut short. The number is the total of moves, including
        // those already shown: a cut list of a folder with 40 moves reads "Show all 40".
        if (shown < folder.moves.size()) {
            auto* more = new QPushButton(QStringLiteral("Show all %1").arg(folder.moves.size()));
            more->setObjectName(QStringLiteral("organizeShowAll"));
            more->setFlat(true);
            more->setCursor(Qt::PointingHandCursor);
            more->setFont(Theme::systemFont(11));
            more->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; }")
                                    .arg(Theme::accent().name()));
            QObject::connect(more, &QPushButton::clicked, more, [actions, id = folder.id] {
                if (actions.showAll) actions.showAll(id);
            });
            auto* holder = new QWidget;
            auto* indent = new QHBoxLayout(holder);
            indent->setContentsMargins(62, 5, 10, 5);
            indent->addWidget(more);
            indent->addStretch(1);
            list->addWidget(holder);
        }
        // Files already in place come after the moves and are listed in full; the short list limit
        // applies to the moves alone.
        for (const OrganizeItem& item : folder.staying)
            list->addWidget(stayingRow(item));
        column->addWidget(files);
    }
    return section;
}

// One move: tick, icon, name with an optional second line, date, size and reveal button. The path
// property identifies the row by its source file.
QWidget* fileRow(const OrganizeMove& move, const Actions& actions) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("organizeFileRow"));
    row->setProperty("path", move.item.path);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(32, 4, 10, 4);
    line->setSpacing(8);
    line->addWidget(
        new Tick(OrganizeTicks::fileState(move), DisplayName::visible(move.item.name()),
                 [actions, change = OrganizeTicks::fileToggle(move)] { tickWith(actions, change); }));
    line->addWidget(new FileIcon(move.item.path));

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name =
        elided(DisplayName::visible(move.item.name()), 12,
               move.included ? std::optional<QColor>() : std::optional<QColor>(Theme::secondaryText()));
    name->setObjectName(QStringLiteral("organizeFileName"));
    names->addWidget(name);
    const QString second = secondLine(move);
    if (!second.isEmpty()) {
        auto* below = elided(DisplayName::visible(second), 10, Theme::secondaryText());
        below->setObjectName(QStringLiteral("organizeFileSecondLine"));
        names->addWidget(below);
    }
    // The names have the row's only stretch, so they take the spare width and the date, size and
    // button stay at the right edge.
    line->addLayout(names, 1);
    line->addSpacing(6);
    auto* date = label(Theme::shortDate(move.item.created), 10.5, true);
    date->setObjectName(QStringLiteral("organizeFileDate"));
    line->addWidget(date);
    line->addWidget(sizeColumn(move.item.bytes));

    auto* reveal = new HoverButton;
    reveal->setObjectName(QStringLiteral("organizeReveal"));
    reveal->setSymbol(QStringLiteral("arrow.right.circle"), 13);
    reveal->setToolTip(L("Show in Kestrove"));
    reveal->setAccessibleName(L("Show in Kestrove"));
    // The file's URL is taken when the row is built and points to where the file is now, not to
    // its planned destination.
    QObject::connect(reveal, &QAbstractButton::clicked, reveal, [actions, url = move.item.url()] {
        if (actions.reveal) actions.reveal(url);
    });
    line->addWidget(reveal);
    return row;
}

// Lists the files the plan leaves alone, each with its reason in a pill. The rows carry no tick or
// other control, which is why no Actions are passed in.
QWidget* skippedCard(const OrganizePlan& plan) {
    auto* card = new ListCard;
    card->setObjectName(QStringLiteral("organizeSkippedList"));
    for (qsizetype i = 0; i < plan.skipped.size(); ++i) {
        const OrganizeSkip& skip = plan.skipped[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("organizeSkippedRow"));
        row->setProperty("path", skip.item.path);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 6, 10, 6);
        line->setSpacing(8);
        line->addWidget(new FileIcon(skip.item.path));
        line->addWidget(elided(skip.item.name(), 12, std::nullopt), 1);
        line->addSpacing(6);
        line->addWidget(new Pill(reasonText(skip.reason), Theme::secondaryText()));
        card->column()->addWidget(row);
        if (i + 1 < plan.skipped.size()) card->column()->addWidget(separator());
    }
    return card;
}

} // namespace OrganizePlanList
} // namespace kestrove
