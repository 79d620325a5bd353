/*
 * Keeps the user's choice of header buttons in the settings and supplies the model that edits it.
 * Reading goes through items(), which turns the stored ids into valid, distinct items, and writing
 * goes through setItems or reset, which store first and then emit changed, so a listener that
 * calls items() gets the new state. HeaderCustomiserModel takes a copy of the layout when it is
 * built, changes its rows and writes the shown ones back after each edit. The page host is a
 * process-wide pointer that must be set before the page can be shown.
 */
#include "Design/HeaderLayout.h"

#include "Design/HeaderCustomiser.h"

#include "Support/Preferences.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QSet>
#include <algorithm>

namespace kestrove {

namespace {

struct ItemInfo {
    const char* id;
    const char* title;
    const char* symbol;
    const char* command;
};

const ItemInfo& info(HeaderItem item) {
    // Indexed by the enum's value, so the entries must stand in the order of HeaderItem. A new
    // item needs a place in the enum, in this table and in allHeaderItems. The titles are just
    // marked for translation here and are translated at each call of headerItemTitle.
    static const ItemInfo table[] = {
        {"viewSwitch", QT_TRANSLATE_NOOP("Kestrove", "View switch"), "rectangle.split.3x1", ""},
        {"folderButtons", QT_TRANSLATE_NOOP("Kestrove", "Folder buttons (Notes, Project)"), "note.text", ""},
        {"new", QT_TRANSLATE_NOOP("Kestrove", "New"), "plus", ""},
        {"inspector", QT_TRANSLATE_NOOP("Kestrove", "Inspector"), "sidebar.right", ""},
        {"terminal", QT_TRANSLATE_NOOP("Kestrove", "Terminal drawer"), "terminal", "toggleDrawer:"},
        {"quickLook", QT_TRANSLATE_NOOP("Kestrove", "Quick Look"), "eye", "quickLook:"},
        {"getInfo", QT_TRANSLATE_NOOP("Kestrove", "Get Info"), "info.circle", "getInfo:"},
        {"newFolder", QT_TRANSLATE_NOOP("Kestrove", "New Folder"), "folder.badge.plus", "newFolder:"},
        {"duplicate", QT_TRANSLATE_NOOP("Kestrove", "Duplicate"), "plus.square.on.square", "duplicate:"},
        {"trash", QT_TRANSLATE_NOOP("Kestrove", "Move to Trash"), "trash", "moveToTrash:"},
    };
    return table[size_t(item)];
}

// Returned by reference so that setPageHost can assign it; the host is not owned.
HeaderLayout::PageHost*& pageHost() {
    static HeaderLayout::PageHost* host = nullptr;
    return host;
}

} // namespace

QString toString(HeaderItem item) {
    return QString::fromLatin1(info(item).id);
}

std::optional<HeaderItem> headerItemFromString(QStringView id) {
    for (HeaderItem item : allHeaderItems)
        if (id == QLatin1String(info(item).id)) return item;
    return std::nullopt;
}

QString headerItemTitle(HeaderItem item) {
    return L(info(item).title);
}

QString headerItemSymbol(HeaderItem item) {
    return QString::fromLatin1(info(item).symbol);
}

QString headerItemCommand(HeaderItem item) {
    return QString::fromLatin1(info(item).command);
}

namespace HeaderLayout {

QList<HeaderItem> standardLayout() {
    return {HeaderItem::viewSwitch, HeaderItem::folderButtons, HeaderItem::newItem, HeaderItem::inspector};
}

QList<HeaderItem> items() {
    const QJsonValue value = UserDefaults::standard().value(settingsKey);
    if (!value.isArray()) return standardLayout();
    const QJsonArray array = value.toArray();
    // One entry that is not a string discards the whole list. An empty array passes, so a user who
    // hid every button gets no buttons and not the standard ones.
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isString(); }))
        return standardLayout();
    QList<HeaderItem> result;
    for (const QJsonValue& v : array) {
        const auto item = headerItemFromString(v.toString());
        // A stored ["new", "bogus", "new", "trash"] gives New and Move to Trash. The first of two
        // repeats decides the position.
        if (item && !result.contains(*item)) result.append(*item);
    }
    return result;
}

void setItems(const QList<HeaderItem>& items) {
    QJsonArray ids;
    for (HeaderItem item : items)
        ids.append(toString(item));
    UserDefaults::standard().setValue(settingsKey, ids);
    Q_EMIT notifier().changed();
}

void reset() {
    UserDefaults::standard().remove(settingsKey);
    Q_EMIT notifier().changed();
}

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

void setPageHost(PageHost* host) {
    pageHost() = host;
}

bool canShowCustomiser() {
    return pageHost() != nullptr;
}

bool showCustomiser(QWidget* pane) {
    PageHost* host = pageHost();
    if (!host) return false;
    // Each showing starts from the stored layout; the page owns its model.
    host->show(QStringLiteral("customise-header"), L("Customise Header"), pane,
               new HeaderCustomiser(new HeaderCustomiserModel));
    return true;
}

} // namespace HeaderLayout

// HeaderCustomiserModel

HeaderCustomiserModel::HeaderCustomiserModel(QObject* parent)
    : QObject(parent), m_rows(rowsFor(HeaderLayout::items())) {}

// Expects no repeats in shown, which items() ensures. For [trash, newItem] the rows are those two,
// ticked, then the other eight, unticked, in the order of allHeaderItems.
QList<HeaderCustomiserModel::Row> HeaderCustomiserModel::rowsFor(const QList<HeaderItem>& shown) {
    QList<Row> rows;
    for (HeaderItem item : shown)
        rows.append({item, true});
    for (HeaderItem item : allHeaderItems)
        if (!shown.contains(item)) rows.append({item, false});
    return rows;
}

// Emits rowsChanged without saving. The editing methods call save() afterwards, so a listener to
// this signal still finds the old layout in the settings.
void HeaderCustomiserModel::setRows(QList<Row> rows) {
    m_rows = std::move(rows);
    Q_EMIT rowsChanged();
}

qsizetype HeaderCustomiserModel::indexOf(const QString& id) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (toString(m_rows[i].item) == id) return i;
    return -1;
}

// Hidden rows are left out, so their positions are not stored: a model built later lists them
// after the shown ones.
void HeaderCustomiserModel::save() {
    QList<HeaderItem> shown;
    for (const Row& row : m_rows)
        if (row.shown) shown.append(row.item);
    HeaderLayout::setItems(shown);
}

void HeaderCustomiserModel::toggle(const QString& id, bool on) {
    const qsizetype i = indexOf(id);
    if (i < 0) return;
    QList<Row> rows = m_rows;
    rows[i].shown = on;
    setRows(std::move(rows));
    save();
}

void HeaderCustomiserModel::nudge(const QString& id, int offset) {
    const qsizetype i = indexOf(id);
    if (i < 0) return;
    const qsizetype j = i + offset;
    if (j < 0 || j >= m_rows.size()) return;
    QList<Row> rows = m_rows;
    // The neighbour may be a hidden row. Swapping with it changes the page but leaves the stored
    // order of the shown items as it was.
    rows.swapItemsAt(i, j);
    setRows(std::move(rows));
    save();
}

void HeaderCustomiserModel::move(const QList<int>& offsets, int target) {
    // Drops offsets outside the rows and repeats, so that bad input cannot move a row twice.
    QList<int> sorted;
    for (int offset : offsets)
        if (offset >= 0 && offset < m_rows.size() && !sorted.contains(offset)) sorted.append(offset);
    if (sorted.isEmpty()) return;
    std::sort(sorted.begin(), sorted.end());
    target = std::clamp(target, 0, int(m_rows.size()));
    QList<Row> moving, rest;
    int before = 0; // moved rows that stood above the target
    for (int i = 0; i < m_rows.size(); ++i) {
        if (sorted.contains(i)) {
            moving.append(m_rows[i]);
            if (i < target) ++before;
        } else {
            rest.append(m_rows[i]);
        }
    }
    QList<Row> rows = rest;
    // The target counts rows before the move, so it shrinks by the moved rows that stood above it.
    // With A B C D, offsets 0 and 2 and target 4, rest is B D, two rows stood above, and inserting
    // at 2 gives B D A C.
    const int at = target - before;
    for (qsizetype k = 0; k < moving.size(); ++k)
        rows.insert(at + k, moving[k]);
    setRows(std::move(rows));
    save();
}

void HeaderCustomiserModel::resetToStandard() {
    // The stored choice has to go first, so that items() falls back to the standard layout. There
    // is no save() here, as it would write the standard ids back under the key just removed.
    HeaderLayout::reset();
    setRows(rowsFor(HeaderLayout::items()));
}

} // namespace kestrove
