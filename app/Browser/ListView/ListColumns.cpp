/*
 * Keeps one table of column descriptions and answers from it: the text of a cell, the sort order a
 * header click asks for, and how a QHeaderView is laid out, stored and restored. A column's
 * position in the table is also its enum value and its logical header section, so the code
 * converts freely between the three. Stored widths and menu actions name their column by
 * identifier instead. The header itself holds the live layout; save takes a snapshot of it,
 * restore puts one back and corrects it, and the menu reads and flips its hidden flags.
 */
#include "Browser/ListView/ListColumns.h"

#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QHeaderView>
#include <QJsonObject>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <array>

namespace kestrove::ListColumns {

namespace {

// The entries must stand in the order of the Column enum, because info() indexes by the enum value
// and fromIdentifier() casts a position back to it.
const std::array<Info, ListOutlineModel::numberOfColumns>& table() {
    static const std::array<Info, ListOutlineModel::numberOfColumns> columns = {{
        {QStringLiteral("name"), QStringLiteral("Name"), 340, 200, true, SortKey::name, true},
        {QStringLiteral("modified"), QStringLiteral("Date Modified"), 130, 50, true, SortKey::modified,
         false},
        {QStringLiteral("created"), QStringLiteral("Date Created"), 130, 50, false, SortKey::created, false},
        {QStringLiteral("added"), QStringLiteral("Date Added"), 130, 50, false, SortKey::added, false},
        {QStringLiteral("size"), QStringLiteral("Size"), 120, 50, true, SortKey::size, false},
        {QStringLiteral("kind"), QStringLiteral("Kind"), 150, 50, true, SortKey::kind, false},
        {QStringLiteral("location"), QStringLiteral("Where"), 130, 50, false, SortKey::name, false},
    }};
    return columns;
}

// The stored layout: the header's own state, tagged with the column count.
constexpr int stateVersion = 7;

} // namespace

// The column must be a real one: numberOfColumns would index past the last entry, and operator[]
// does not check.
const Info& info(Column column) {
    return table()[size_t(column)];
}

std::optional<Column> fromIdentifier(const QString& identifier) {
    for (size_t i = 0; i < table().size(); ++i)
        if (table()[i].identifier == identifier) return Column(i);
    return std::nullopt;
}

QString abbreviatedFolder(const QUrl& folder) {
    if (!folder.isLocalFile() && folder.scheme() != QLatin1String("file")) return folder.toDisplayString();
    const QByteArray path = FileUrl::path(folder);
    const QByteArray home = FileUrl::standardizedPath(SupportPaths::home());
    // The "/" after home keeps a sibling with the same beginning from matching. With home
    // "/home/u", "/home/u/Docs" loses its first 7 bytes and becomes "~/Docs", while "/home/u2"
    // stays whole. A home of "/" is left out, or every absolute path would be shortened.
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        return DisplayName::visible(FileName::decode("~" + path.mid(home.size())));
    return DisplayName::visible(FileName::decode(path));
}

QString text(const FileItem& item, Column column) {
    switch (column) {
    case Column::name:
        return DisplayName::visible(Format::displayName(item));
    case Column::modified:
        return Theme::shortDate(item.modified);
    case Column::created:
        return Theme::shortDate(item.created);
    case Column::added:
        return Theme::shortDate(item.added);
    case Column::size:
        return Format::sizeColumn(item);
    case Column::kind:
        return Format::kindText(item);
    case Column::location:
        // An item of the Trash shows where it came from.
        if (const std::optional<QByteArray> origin = TrashPlace::originOf(item.path()))
            return abbreviatedFolder(FileUrl::fromPath(FileUrl::parentPath(*origin), true));
        return abbreviatedFolder(item.parent);
    // A count, not a column, so it shows the empty text.
    case Column::numberOfColumns:
        break;
    }
    return {};
}

QString pathKey(const QUrl& url) {
    if (url.scheme() != QLatin1String("file")) return url.adjusted(QUrl::StripTrailingSlash).path();
    return FileName::decode(FileUrl::standardizedPath(FileUrl::path(url)));
}

// Name and location both carry SortKey::name; the scan runs from the front, so that key finds
// name.
Column columnFor(SortKey key) {
    for (size_t i = 0; i < table().size(); ++i)
        if (table()[i].sortKey == key) return Column(i);
    return Column::name;
}

FileSortOrder orderForClick(Column clicked, std::optional<Column> indicated, const FileSortOrder& current) {
    FileSortOrder order = current;
    order.key = info(clicked).sortKey;
    // The key alone cannot decide, since two columns share one. With names ascending and the mark
    // on Name, a click on Where keeps the key but takes Where's first direction, descending; a
    // second click, with the mark now on Where, turns it to ascending.
    if (indicated && *indicated == clicked && current.key == order.key)
        order.ascending = !current.ascending;
    else
        order.ascending = info(clicked).firstClickAscending;
    return order;
}

void applyFirstLaunch(QHeaderView* header) {
    for (size_t i = 0; i < table().size(); ++i) {
        const Info& column = table()[i];
        // The header remembers the size of a hidden section, so a column that starts hidden opens
        // at this width when it is first shown.
        header->resizeSection(int(i), column.width);
        header->setSectionHidden(int(i), !column.shownAtFirst);
    }
    // moveSection takes visual positions, not logical ones: wherever section 0 stands, it goes to
    // the far left.
    header->moveSection(header->visualIndex(0), 0);
}

bool restore(QHeaderView* header) {
    const QJsonValue stored = UserDefaults::standard().value(settingKey);
    if (!stored.isObject()) return false;
    const QJsonObject object = stored.toObject();
    // A missing or non-numeric "columns" reads as 0, so it is refused just like a layout with
    // another number.
    if (object.value(QStringLiteral("columns")).toInt() != stateVersion) return false;
    const QByteArray state =
        QByteArray::fromBase64(object.value(QStringLiteral("state")).toString().toLatin1());
    // restoreState replaces widths, order and hidden flags together, so the corrections below have
    // to come after it.
    if (state.isEmpty() || !header->restoreState(state)) return false;
    // The name column stays first and shown; widths never below the minimums.
    header->setSectionHidden(0, false);
    if (header->visualIndex(0) != 0) header->moveSection(header->visualIndex(0), 0);
    // A column shows at the width it wanted; a hidden one the list shows
    // later (Where in a search, Date Added in the Trash) that never wanted
    // one at its first-launch width, not squeezed to its least.
    const QJsonObject wanted = object.value(QStringLiteral("wanted")).toObject();
    // Starts at 1 because the name column has no wanted width; save leaves it out as well.
    for (size_t i = 1; i < table().size(); ++i) {
        const QJsonValue width = wanted.value(table()[i].identifier);
        // The range is tested before rounding, which keeps the conversion to int within bounds.
        // For Size, with a minimum of 50, a wanted 212.6 gives 213 and a wanted 30.4 gives 50.
        if (width.isDouble() && width.toDouble() >= 1 && width.toDouble() <= 10000)
            header->resizeSection(int(i), std::max(table()[i].minimumWidth, int(std::lround(width.toDouble()))));
        else if (header->isSectionHidden(int(i)))
            header->resizeSection(int(i), table()[i].width);
    }
    // Catches what the loop above did not set: the name column, and shown columns without a usable
    // wanted width. A name column restored at 120 is widened to 200. Hidden sections report size 0
    // and are skipped.
    for (size_t i = 0; i < table().size(); ++i)
        if (!header->isSectionHidden(int(i)) && header->sectionSize(int(i)) < table()[i].minimumWidth)
            header->resizeSection(int(i), table()[i].minimumWidth);
    return true;
}

// The keys of wanted are logical columns, and those outside 1 to 6 are dropped. With none left the
// "wanted" entry is omitted, and restore then keeps the shown columns at the widths in the
// header's own state.
void save(const QHeaderView* header, const QHash<int, double>& wanted) {
    QJsonObject object;
    object.insert(QStringLiteral("columns"), stateVersion);
    object.insert(QStringLiteral("state"), QString::fromLatin1(header->saveState().toBase64()));
    QJsonObject widths;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        if (it.key() > 0 && it.key() < int(table().size())) widths.insert(table()[size_t(it.key())].identifier, it.value());
    if (!widths.isEmpty()) object.insert(QStringLiteral("wanted"), widths);
    UserDefaults::standard().setValue(settingKey, object);
}

QMenu* makeMenu(QHeaderView* header, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("ListColumnsMenu"));
    // The menu belongs to its parent and can outlive the header, so both lambdas hold a guarded
    // pointer that turns null when the header is destroyed.
    QPointer<QHeaderView> weak(header);
    for (size_t i = 1; i < table().size(); ++i) {
        QAction* action = menu->addAction(table()[i].title);
        action->setCheckable(true);
        action->setData(table()[i].identifier);
        QObject::connect(action, &QAction::triggered, menu, [weak, i] {
            if (!weak) return;
            // Flips the header's own flag rather than copying the action's check mark, so the
            // header decides even if the mark was stale.
            weak->setSectionHidden(int(i), !weak->isSectionHidden(int(i)));
        });
    }
    // Columns can be shown or hidden without this menu, so the marks are read afresh each time it
    // opens.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, weak] { updateMenu(menu, weak); });
    return menu;
}

void updateMenu(QMenu* menu, QHeaderView* header) {
    if (!header) return;
    for (QAction* action : menu->actions()) {
        // Actions whose data is not a column identifier keep their state, so the menu may hold
        // other items too.
        if (action->data().typeId() != QMetaType::QString) continue;
        const std::optional<Column> column = fromIdentifier(action->data().toString());
        if (!column) continue;
        action->setChecked(!header->isSectionHidden(int(*column)));
    }
}

} // namespace kestrove::ListColumns
