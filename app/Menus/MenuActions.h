#pragma once

#include "FileCore/FolderContents.h"
#include "Operations/OperationCenter.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace kestrove {

class FolderViewController;

// What the context menu's own-target items do. Each action takes the pane
// it was built for and does nothing once that pane is gone.

// A "Sort By" choice.
namespace SortAction {
// The order after choosing `key`: the same key turns the direction round;
// another key starts ascending for name and kind, descending otherwise.
// Folders-first is kept.
FileSortOrder next(const FileSortOrder& current, SortKey key);
// Applies it to the pane and remembers it for the pane's folder.
void sort(FolderViewController* pane, SortKey key);
// The fixed entry titles: "Name", "Date Modified", … (not looked up).
QString title(SortKey key);
} // namespace SortAction

// "Show Package Contents": the pane goes into the package like a folder.
namespace PackageAction {
void show(FolderViewController* pane, const QUrl& package);
}

// "Add to Shelf": the URLs go on the shelf and its panel comes forward.
namespace ShelfAction {
void add(const QList<QUrl>& urls);
}

// Compress and Expand. The archive work runs on a worker through the
// engine below; until one is installed the commands stay disabled.
namespace ArchiveAction {
// Installed once by the application (it outlives every run); called on workers.
class Engine {
public:
    virtual ~Engine() = default;
    // Makes one zip archive of the items beside the first; returns its record, throws on failure.
    virtual OperationRecordPtr compress(const QList<QUrl>& items) = 0;
    // Expands the archive beside itself; returns its record, throws on failure.
    virtual OperationRecordPtr expand(const QUrl& archive) = 0;
};
// Installs an engine (none: the commands are disabled); returns the previous one.
Engine* setEngine(Engine* engine);

bool isAvailable(bool compress);
// Compresses (true) or expands (false) the pane's selection; nothing for a
// server pane, an empty selection or a missing engine. Returns at once:
// the record or one warning follows on the main thread. `done` (tests)
// runs after that.
void run(bool compress, FolderViewController* pane, std::function<void()> done = {});
} // namespace ArchiveAction

} // namespace kestrove
