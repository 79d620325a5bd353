#pragma once

#include "Operations/OperationCenter.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

class FolderViewController;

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
