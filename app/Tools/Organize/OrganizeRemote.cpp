/*
 * Lists a server folder into an organise scan and carries out planned moves on it through a
 * blocking client. The paths a listing collects in `seen` come back to the run as `existing`, so
 * folders known from the scan are not made again. `foldersToMake` works out from these and from
 * the folders made so far what each move still needs. Failures of single files are gathered as
 * sentences while the loop goes on; a cancelled context ends it. Where clients come from is
 * decided by `connections()`, which falls back to the saved servers.
 */
#include "Tools/Organize/OrganizeRemote.h"

#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/TransferContext.h"
#include "Support/Preferences.h"

namespace kestrove::OrganizeRemote {

namespace {

// The saved server of a location and a client built from its record.
std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation> savedServer(const QUrl& folder) {
    // A URL that doesn't parse, a server no longer saved and a server without a client all end in
    // the same exception, so callers have one case to handle and get a non-null client otherwise.
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(folder);
    if (!location) throw RemoteError::configuration(L("The server can't be reached."));
    const std::optional<RemoteServer> server = RemoteServerStore::shared().server(location->server());
    if (!server) throw RemoteError::configuration(L("The server can't be reached."));
    std::shared_ptr<RemoteFileSystem> client = RemoteServerStore::shared().fileSystem(*server);
    if (!client) throw RemoteError::configuration(L("The server can't be reached."));
    return {std::move(client), *location};
}

// The saved servers, reached without the shell's connections.
struct SavedServers final : Connections {
    std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation> fileSystemFor(const QUrl& folder) override {
        return savedServer(folder);
    }
    void reload(const QUrl&) override {}
    // A folder below the root is titled by its own name, the root by its server's name, or
    // "Server" when that is empty or the server isn't saved.
    std::optional<QString> crumbTitle(const QUrl& folder) override {
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(folder);
        if (!location) return std::nullopt;
        if (!location->isRoot()) return location->name();
        const std::optional<RemoteServer> server = RemoteServerStore::shared().server(location->server());
        return server && !server->name.isEmpty() ? server->name : QStringLiteral("Server");
    }
};

// Not owned: whoever installs a connection keeps it alive until it is replaced.
Connections* installed = nullptr;

// The user's sentence for a failed server call.
QString reasonOf(const std::exception_ptr& error) {
    // Rethrowing inside a `try` lets the catch clauses pick the sentence by type, tried from top
    // to bottom.
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        // Not one of ours nor a standard one: nothing more to say about it.
        return L("The server didn't answer as expected.");
    }
}

// A listing entry has one size and one date, so each fills two fields. An entry without a date
// gets the distant past. `folder` is empty for files directly in the root.
OrganizeItem itemOf(const RemoteItem& entry, const QString& folder) {
    OrganizeItem item;
    item.path = entry.path;
    item.folder = folder;
    item.bytes = item.length = entry.size;
    item.created = item.modified = entry.modified.value_or(Date::distantPast());
    return item;
}

} // namespace

Connections* setConnections(Connections* connections) {
    return std::exchange(installed, connections);
}

Connections& connections() {
    static SavedServers saved;
    return installed ? *installed : saved;
}

// With `a.txt` and `b/` in the root, and `c.txt` and `d/` inside `b`, a listing with subfolders
// gives the items `a.txt` (folder "") and `c.txt` (folder "b"), a folder count of 1 and three seen
// paths; `d` appears nowhere.
Listing list(RemoteFileSystem& client, const QString& root, bool includeSubfolders) {
    Listing listing;
    listing.scan.root = root;
    TransferContext context;
    QList<RemoteItem> entries;
    try {
        entries = client.list(root, context);
    } catch (...) {
        // `listed` is still false here, which is how the caller tells an unreadable folder from an
        // empty one.
        return listing;
    }
    listing.listed = true;
    QList<RemoteItem> folders;
    for (const RemoteItem& entry : entries) {
        listing.seen.insert(entry.path);
        if (entry.isFolder) {
            ++listing.scan.folderCount;
            folders.append(entry);
        } else {
            listing.scan.items.append(itemOf(entry, {}));
        }
    }
    if (!includeSubfolders) return listing;
    // One level down only: what the subfolders hold in folders is left alone.
    for (const RemoteItem& folder : folders) {
        QList<RemoteItem> inside;
        try {
            inside = client.list(folder.path, context);
        } catch (...) {
            continue;
        }
        for (const RemoteItem& entry : inside) {
            if (entry.isFolder) continue;
            listing.seen.insert(entry.path);
            listing.scan.items.append(itemOf(entry, folder.name()));
        }
    }
    return listing;
}

QStringList foldersToMake(const QString& destination, const QString& root, const QSet<QString>& made,
                          const QSet<QString>& existing) {
    QStringList missing;
    // Walks up from the destination and stops at the first folder known to be there. For
    // `/a/b/c/x.txt` with root `/a` and nothing made yet, it prepends `/a/b/c`, then `/a/b`, and
    // stops at `/a`, giving parents before children.
    for (QString folder = RemotePath::parent(destination);
         folder != QStringLiteral("/") && folder != root && !made.contains(folder) &&
         !existing.contains(folder);
         folder = RemotePath::parent(folder))
        missing.prepend(folder);
    return missing;
}

Run carryOut(RemoteFileSystem& client, const QList<OrganizeMove>& moves, const QString& root,
             const QSet<QString>& existing, const std::function<QUrl(const QString& path)>& failureUrl,
             const RunWatch& watch) {
    Run run;
    QSet<QString> made;
    // Without a context from the caller the run uses its own, so the checks below need no null
    // case.
    const std::shared_ptr<TransferContext> own =
        watch.context ? watch.context : std::make_shared<TransferContext>();
    TransferContext& context = *own;
    int done = 0;
    for (const OrganizeMove& move : moves) {
        // Told before the count goes up: with three moves the calls report 0, 1 and 2 done of 3.
        if (watch.progress) watch.progress(done, int(moves.size()), RemotePath::name(move.item.path));
        if (context.isCancelled()) {
            run.stopped = true;
            break;
        }
        ++done;
        const auto fail = [&](const std::exception_ptr& error) {
            // A call given up on a stop is no failure: the file stays.
            if (context.isCancelled()) return;
            run.failures.append({failureUrl(move.item.path), reasonOf(error)});
        };
        bool ready = true;
        for (const QString& folder : foldersToMake(move.to, root, made, existing)) {
            try {
                client.makeFolder(folder, context);
                made.insert(folder);
            } catch (const RemoteError& error) {
                // A folder the scan didn't see may be there already, for instance one made since.
                // That is as good as making it, and noting it in `made` spares later files the
                // call.
                if (error.code == RemoteError::Code::exists) {
                    made.insert(folder);
                    continue;
                }
                fail(std::current_exception());
                ready = false;
            } catch (...) {
                fail(std::current_exception());
                ready = false;
            }
            if (!ready) break;
        }
        // The failed folder is not in `made`, so the next file that needs it tries again, while
        // the parents made before it are kept.
        if (!ready) continue;
        try {
            client.move(move.item.path, move.to, context);
            ++run.moved;
            // A set, so two files moved into the same folder count as one receiving folder.
            run.receiving.insert(RemotePath::parent(move.to));
        } catch (...) {
            fail(std::current_exception());
        }
    }
    // A stop during the last call leaves that file where it was too.
    if (context.isCancelled()) run.stopped = true;
    return run;
}

QString outcomeText(int moved, int folders, const QString& folderName) {
    return L("Organized %1 files into %2 folders in \u201C%3\u201D. A server has no undo, so this can't be "
             "reversed here.",
             QString::number(moved), QString::number(folders), folderName);
}

QString nothingMovedText() {
    return L("Nothing was moved on the server.");
}

} // namespace kestrove::OrganizeRemote
