#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>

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

// Folders below an uploaded folder that could not be read. Everything else
// was uploaded; these were not.
class UnreadableFoldersError : public Error {
public:
    UnreadableFoldersError(int count, QByteArray firstPath, int firstError)
        : count(count), firstPath(std::move(firstPath)), firstError(firstError) {}
    int count;
    QByteArray firstPath; // local path, bytes
    int firstError;       // errno of that folder
    QString description() const override;
};

// Links to folders that a folder transfer left out, never entering them: on
// the server for a download (see RemoteTree::walk), on this computer for an
// upload. Everything else was transferred; these were not.
class LinkedFoldersError : public Error {
public:
    LinkedFoldersError(int count, QString firstName, bool upload)
        : count(count), firstName(std::move(firstName)), upload(upload) {}
    int count;
    QString firstName; // the first link's name
    bool upload;
    QString description() const override;
};

// Items on the server that are neither files nor folders (named pipes,
// sockets, devices), which a folder download left out: they hold no bytes
// to copy. Everything else was downloaded. `linkedFolders` counts links to
// folders left out of the same download, named in the same sentence.
class SpecialItemsError : public Error {
public:
    SpecialItemsError(int count, QString firstName, RemoteItem::Special firstKind, int linkedFolders,
                      QString firstLink)
        : count(count), firstName(std::move(firstName)), firstKind(firstKind), linkedFolders(linkedFolders),
          firstLink(std::move(firstLink)) {}
    int count;
    QString firstName;
    RemoteItem::Special firstKind;
    int linkedFolders;
    QString firstLink;
    QString description() const override;
};

// Whole-tree work over any client, one item at a time on the calling thread.
// Between items the context's pause gate is obeyed and cancellation checked.
// The first failure ends the operation; nothing already done is undone.
// Local files are written under a temporary name beside their target and put
// in place only when complete; an existing local folder is never replaced.
namespace RemoteTree {

// A folder download that meets a local item where an item of the tree goes
// asks what to do, with the answers of local transfers. A folder meeting a
// folder merges into it without a question.
enum class ConflictChoice : uint8_t { replace = 0, keepBoth = 1, skip = 2, merge = 3, stop = 4 };

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::skip;
    bool applyToAll = false; // the same choice for every later conflict of the download
    bool operator==(const ConflictAnswer&) const = default;
};

struct Conflict {
    QString source; // the server path being downloaded
    QUrl existing;  // the local item in its place
    bool sourceIsFolder = false;
    bool existingIsFolder = false; // a real folder (a link to one is not)
};

// Called on the downloading thread. Without one, a conflict stops the
// download with a LocalFileError (EEXIST) naming the local item. `merge`
// for anything but two folders means `replace`; `stop` ends the download
// with CancelledError.
using ConflictHandler = std::function<ConflictAnswer(const Conflict&)>;

// Everything below the folder, depth first, each folder before its contents,
// siblings in ascending path order. The folder itself is not included. A
// link to a folder is listed but never entered: it could lead round in a
// circle or out of the folder (to "/", say).
QList<RemoteItem> walk(RemoteFileSystem& client, const QString& folder, const TransferContext& context);

// Downloads the item to exactly `target` (a file URL) and returns it. A
// folder's progress is summed over its tree as (done, total); a folder
// downloaded into an existing one asks `conflicts` about every item of the
// tree that is already there (skipped files count as done). Links to
// folders inside the tree are left out: once everything else is in place
// they are thrown as LinkedFoldersError.
QUrl downloadAs(RemoteFileSystem& client, const RemoteItem& item, const QUrl& target,
                const RemoteProgress& progress, const TransferContext& context,
                const ConflictHandler& conflicts = {});

// Uploads a local file, or a folder with everything inside it (hidden files
// too), into the server folder under the local item's own name. A missing
// local item throws RemoteError notFound with its path. Folders inside that
// cannot be read are passed over and reported at the end with
// UnreadableFoldersError, once everything else has been uploaded; links to
// folders inside are not entered, and reported so with LinkedFoldersError.
void upload(RemoteFileSystem& client, const QUrl& local, const QString& serverFolder,
            const RemoteProgress& progress, const TransferContext& context);

// makeFolder, taking RemoteError exists as success; true when it made the folder.
bool makeFolderIfNeeded(RemoteFileSystem& client, const QString& path, const TransferContext& context);

// "Name copy.ext", then "Name copy 2.ext", … : the first one not in `taken`.
QString copyName(const QString& name, const QSet<QString>& taken);

} // namespace RemoteTree
} // namespace kestrove
