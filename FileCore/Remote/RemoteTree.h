#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

namespace kestrove {

// A local file or folder that a tree transfer could not create or put in place.
class LocalFileError : public Error {
public:
    enum class Action : uint8_t { createFolder, save, read };
    LocalFileError(int error, QByteArray path, Action action)
        : code(error), path(std::move(path)), action(action) {}
    int code;        // errno
    QByteArray path; // the local path, bytes
    Action action;
    QString description() const override;
};

// Whole-tree work over any client, one item at a time on the calling thread.
// Between items the context's pause gate is obeyed and cancellation checked.
// The first failure ends the operation; nothing already done is undone.
// Local files are written under a temporary name beside their target and put
// in place only when complete; an existing local folder is never replaced.
namespace RemoteTree {

// Everything below the folder, depth first, each folder before its contents,
// siblings in ascending path order. The folder itself is not included.
QList<RemoteItem> walk(RemoteFileSystem& client, const QString& folder, const TransferContext& context);

// Downloads the item to exactly `target` (a file URL) and returns it. A
// folder's progress is summed over its tree as (done, total).
QUrl downloadAs(RemoteFileSystem& client, const RemoteItem& item, const QUrl& target,
                const RemoteProgress& progress, const TransferContext& context);
// Downloads the item into the local folder under its own name; returns its URL.
QUrl downloadInto(RemoteFileSystem& client, const RemoteItem& item, const QUrl& folder,
                  const RemoteProgress& progress, const TransferContext& context);

// Uploads a local file, or a folder with everything inside it (hidden files
// too), into the server folder under the local item's own name. A missing
// local item throws RemoteError notFound with its path.
void upload(RemoteFileSystem& client, const QUrl& local, const QString& serverFolder,
            const RemoteProgress& progress, const TransferContext& context);

// makeFolder, taking RemoteError exists as success.
void makeFolderIfNeeded(RemoteFileSystem& client, const QString& path, const TransferContext& context);

// "Name copy.ext", then "Name copy 2.ext", … : the first one not in `taken`.
QString copyName(const QString& name, const QSet<QString>& taken);

} // namespace RemoteTree
} // namespace kestrove
