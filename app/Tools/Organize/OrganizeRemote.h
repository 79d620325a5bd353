#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/TransferContext.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Organize/OrganizePlan.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrove {

class OrganizeCenter;

// Organising a folder on a server: the scan lists the folder (and, when asked,
// each of its folders, one level down) through the server's client, and a run
// makes the missing folders and moves each ticked file, one call after
// another. A server run has no undo: no record, no journal.
namespace OrganizeRemote {

// What the server branch uses of the remote layer. The shell installs it
// once (it outlives the organise runs); until then the saved servers are
// reached directly and no pane is relisted.
class Connections {
public:
    virtual ~Connections() = default;
    // The client and location of a server folder URL; throws when the
    // server cannot be had.
    virtual std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation>
    fileSystemFor(const QUrl& folder) = 0;
    // Relists the panes that show this server folder.
    virtual void reload(const QUrl& folder) = 0;
    // The folder's title for headings; none to use its name.
    virtual std::optional<QString> crumbTitle(const QUrl& folder) = 0;
};
// Installs the connections (none: the saved servers); returns the previous ones.
Connections* setConnections(Connections* connections);
Connections& connections();

// The result of listing a server folder.
struct Listing {
    bool listed = false; // the folder itself could be listed
    OrganizeScan scan;
    QSet<QString> seen; // server paths listed
};
// Lists `root` and, with `includeSubfolders`, each folder listed there (a
// folder that cannot be listed counts as empty). Files become items; folders
// are counted. Synchronous: run it on a worker.
Listing list(RemoteFileSystem& client, const QString& root, bool includeSubfolders);

// The result of carrying out moves on a server.
struct Run {
    int moved = 0;
    bool stopped = false;    // the run was stopped before its last move
    QSet<QString> receiving; // folders that received a file
    QList<OperationRecord::Failure> failures;
};
// The folders to make before a file can go to `destination`, outermost
// first: its parent and the parents above it up to the root "/", `root`, a
// folder made earlier in the run or one the scan saw.
QStringList foldersToMake(const QString& destination, const QString& root, const QSet<QString>& made,
                          const QSet<QString>& existing);
// What a run tells while it works, and how it is stopped.
struct RunWatch {
    // Before each move: how many are done, of how many, and the file's name.
    std::function<void(int done, int total, const QString& name)> progress;
    // The context of the run's calls; cancelling it stops the run (the call
    // under way is given up, the files not reached stay).
    std::shared_ptr<TransferContext> context;
};
// Makes the missing folders and moves each file, one call at a time; a
// failed folder fails its file and the run goes on. `failureUrl` names a
// failed file by its server path. Synchronous: run it on a worker.
Run carryOut(RemoteFileSystem& client, const QList<OrganizeMove>& moves, const QString& root,
             const QSet<QString>& existing, const std::function<QUrl(const QString& path)>& failureUrl,
             const RunWatch& watch = {});

// The outcome line of a server run.
QString outcomeText(int moved, int folders, const QString& folderName);
QString nothingMovedText();

// The two server operations of the organise centre.
void rescan(OrganizeCenter& center, std::function<void()> done);
void organize(OrganizeCenter& center, const OrganizePlan& plan, std::function<void()> completion);

// Installs the server branch in the organise centre.
void install();

} // namespace OrganizeRemote
} // namespace kestrove
