#pragma once

// What the column view keeps of each column, for the files that make up
// its controller.
#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "FileCore/FileItem.h"

#include <QPointer>
#include <QUrl>

namespace kestrove {

class ColumnDivider;
class ColumnTable;

struct ColumnViewController::Column {
    QUrl folder;
    double width = ColumnLayout::defaultWidth;
    QPointer<ColumnTable> table;
    QPointer<ColumnDivider> divider;
    quint64 generation = 0; // the newest listing asked for
    bool listing = false;   // that listing has not arrived yet
};

namespace ColumnViewRules {

// Whether an item opens a column of its own: folders only; packages and
// links open none.
inline bool isFolder(const FileItem& item) {
    return item.kind == FileItem::Kind::folder;
}

} // namespace ColumnViewRules

} // namespace kestrove
