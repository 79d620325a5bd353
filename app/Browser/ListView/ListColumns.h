#pragma once

#include "Browser/ListView/ListOutlineModel.h"
#include "FileCore/FolderContents.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <optional>

class QHeaderView;
class QMenu;

namespace kestrove {

// The list's seven columns: titles, first widths, which show at first, the
// sort key each header sorts by, and the column layout kept across launches.
namespace ListColumns {

using Column = ListOutlineModel::Column;

struct Info {
    QString identifier; // "name", "modified" … "location"
    QString title;
    int width = 0;
    int minimumWidth = 0;
    bool shownAtFirst = true;
    SortKey sortKey = SortKey::name;
    bool firstClickAscending = false;
};

const Info& info(Column column);
std::optional<Column> fromIdentifier(const QString& identifier);

// What a column shows for an item, as text.
QString text(const FileItem& item, Column column);
// "~/…" for a path in the home folder.
QString abbreviatedFolder(const QUrl& folder);

// The key under which rows, open folders and groups are found: the
// standardised path of a URL without a trailing "/" (lossless text).
QString pathKey(const QUrl& url);

// The order a click on a header asks for: the column's key; the other
// direction when the column already shows the order, else its first-click
// direction; folders-first unchanged.
FileSortOrder orderForClick(Column clicked, std::optional<Column> indicated, const FileSortOrder& current);
// The column that shows an order: the first with its key ("name" for name).
Column columnFor(SortKey key);

// The setting that holds the column layout (widths, order, hidden columns).
inline const QString settingKey = QStringLiteral("KestroveListColumns");
// First-launch widths, hidden columns and sizes.
void applyFirstLaunch(QHeaderView* header);
// The stored layout, when there is one that fits the seven columns. The
// columns get the widths they wanted when it was saved, not the narrower
// ones a narrow pane had fitted them to.
bool restore(QHeaderView* header);
void save(const QHeaderView* header, const QHash<int, double>& wanted = {});

// The header's menu: one checkable item per column other than "name".
QMenu* makeMenu(QHeaderView* header, QWidget* parent);
// Check marks from the header's hidden flags (empty when the header is gone).
void updateMenu(QMenu* menu, QHeaderView* header);

} // namespace ListColumns
} // namespace kestrove
