#pragma once

#include "FileCore/Remote/TransferContext.h"
#include "platform/Date.h"
#include "platform/Error.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// The most bytes of one server answer that is read into memory to be parsed
// (an HTTP reply, sftp's listing output). Files stream to disk unlimited.
inline constexpr int64_t remoteReplyLimit = int64_t(64) << 20;

// Progress of one file: (bytes done, bytes total), the total 0 when unknown.
// May be called from any thread; an empty function means "no reports".
using RemoteProgress = std::function<void(int64_t done, int64_t total)>;

// Server paths: absolute, slash-separated. The canonical form has one leading
// "/", no empty or "." components and no trailing "/"; the root is "/". ".."
// is never resolved. Equality, ordering and prefix tests compare text by
// Unicode canonical equivalence.
namespace RemotePath {

QString normalize(const QString& path);
// Last component of the normalised path; "/" for the root.
QString name(const QString& path);
// The normalised path up to its last "/"; "/" for the root and top-level items.
QString parent(const QString& path);
// Non-empty components of the normalised path; empty for the root.
QStringList components(const QString& path);
// `base` normalised, "/", the name unchanged, all normalised.
QString join(const QString& base, const QString& name);
// True when `folder` is the root, equals `path`, or `path` lies below it.
bool isInside(const QString& path, const QString& folder);

// Canonical-equivalence comparisons (NFC, then code point order).
bool equal(const QString& a, const QString& b);
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b) {
    return compare(a, b) < 0;
}

// Whether a name from a server listing can stand as one path component (and
// as one local file name): not empty, ".", "..", and holding no "/" or NUL.
// Clients drop listing entries whose name fails this.
bool isUsableName(const QString& name);

// Every client calls this first in `deleteItem`: the server's root (also the
// root prefix an S3 server record names) is never deleted. Throws RemoteError.
void refuseRootDeletion(const QString& path);

} // namespace RemotePath

// One file of RemoteFileSystem::uploadFiles.
struct FileUpload {
    QUrl local;   // the local file
    QString path; // the server path it goes to
    int64_t size = 0;
    // The outermost server folder that this same upload made and that holds
    // the file (its own folder or one above); empty when the file's folder
    // was there before. Nothing but this upload's files is inside it.
    QString newFolder;
};

// Progress of uploadFiles: the file's index, (bytes done, bytes total). May be
// called from any thread, for several files at once.
using FilesProgress = std::function<void(qsizetype index, int64_t done, int64_t total)>;

// The three abilities of a client.
struct RemoteCapabilities {
    bool serverSideCopy = false;  // copy(from, to) works
    bool shareLinks = false;      // the client can make share links
    bool reportsProgress = false; // transfers call their progress callback

    bool operator==(const RemoteCapabilities&) const = default;
};

// One listed server item.
class RemoteItem {
public:
    QString path = QStringLiteral("/"); // canonical server path
    bool isFolder = false;
    int64_t size = 0;
    std::optional<Date> modified;
    std::optional<QString> etag;
    // A link on the server, from a client that can tell (SFTP); `isFolder`
    // and `size` are then its target's.
    bool isLink = false;
    // What an item that is neither a file nor a folder is (SFTP): shown with
    // its kind, never downloaded as a file.
    enum class Special : uint8_t { none = 0, fifo, socket, characterDevice, blockDevice };
    Special special = Special::none;

    RemoteItem() = default;
    // Stores RemotePath::normalize(path).
    RemoteItem(const QString& path, bool isFolder, int64_t size, std::optional<Date> modified = std::nullopt,
               std::optional<QString> etag = std::nullopt);
    // The item named by a location URL ("kestrove-remote:"): its path, a folder
    // when the URL ends in "/" or names the root, size 0, no date, no tag.
    static std::optional<RemoteItem> fromUrl(const QUrl& url);

    // Last component of the path; "/" for the root.
    QString name() const { return RemotePath::name(path); }

    bool operator==(const RemoteItem& other) const;
};

size_t qHash(const RemoteItem& item, size_t seed = 0) noexcept;

// The one error type of the remote layer, each case with its user sentence.
class RemoteError : public Error {
public:
    enum class Code : uint8_t {
        http = 0,
        notFound = 1,
        exists = 2,
        unsupported = 3,
        invalidResponse = 4,
        process = 5,
        configuration = 6,
        unauthorized = 7,
        forbidden = 8, // signed in, but not allowed to do this
    };

    Code code = Code::unauthorized;
    int status = 0; // http only
    // http: the message (may be empty); notFound/exists: the path;
    // unsupported: what (the start of a sentence); invalidResponse: the
    // detail; process/configuration: the text shown unchanged; forbidden:
    // what was refused, as the end of a sentence ("delete “/a”"), or empty.
    QString text;

    RemoteError(Code code, int status, QString text);

    static RemoteError http(int status, const QString& message);
    static RemoteError notFound(const QString& path);
    static RemoteError exists(const QString& path);
    static RemoteError unsupported(const QString& what);
    static RemoteError invalidResponse(const QString& detail);
    // invalidResponse: an answer longer than the bytes that are read into memory.
    static RemoteError replyTooLarge(int64_t limit);
    static RemoteError process(const QString& text);
    static RemoteError configuration(const QString& text);
    static RemoteError unauthorized();
    static RemoteError forbidden(const QString& what = {});

    QString description() const override;

    bool operator==(const RemoteError& other) const;
};

// The interface every server client offers. Operations are synchronous and run
// on the caller's (worker) thread; one client object serves overlapping calls
// from several threads at once. Each call takes the caller's TransferContext,
// which carries cancellation and the transfer's pause gate. Failures are
// thrown: RemoteError for recognised conditions, CancelledError when the
// context was cancelled, other kestrove::Error types (network, local files)
// unchanged.
class RemoteFileSystem {
public:
    using Progress = RemoteProgress;

    virtual ~RemoteFileSystem() = default;

    // A constant of the client.
    virtual RemoteCapabilities capabilities() const = 0;
    // The items directly inside the folder (never the folder itself, nothing
    // deeper), each with path = folder joined with its name; any order.
    virtual QList<RemoteItem> list(const QString& path, const TransferContext& context) = 0;
    // The item at the path; a missing one throws RemoteError notFound.
    virtual RemoteItem stat(const QString& path, const TransferContext& context) = 0;
    // Leaves the server file's bytes in the local file URL (its folder exists).
    virtual void download(const QString& path, const QUrl& localFile, const Progress& progress,
                          const TransferContext& context) = 0;
    // Creates or replaces the server file with the local file's bytes.
    virtual void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                        const TransferContext& context) = 0;
    // Uploads each file as upload() does, one after the other or a few at
    // once. The first failure ends the call once the files under way have
    // ended, and is thrown; files already in place stay. Each file's last
    // report, (size, size), comes once it is in its place.
    virtual void uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                             const TransferContext& context);
    // Creates folders inside a folder this same upload just made, each one's
    // parent before it (or already there); the first failure is thrown.
    virtual void makeNewFolders(const QStringList& paths, const TransferContext& context);
    // Creates one folder (an existing one may be reported as RemoteError exists).
    virtual void makeFolder(const QString& path, const TransferContext& context) = 0;
    // Moves or renames within the server.
    virtual void move(const QString& from, const QString& to, const TransferContext& context) = 0;
    // Removes the item, a folder with everything inside it.
    virtual void deleteItem(const RemoteItem& item, const TransferContext& context) = 0;
    // Copies on the server; RemoteError unsupported without serverSideCopy.
    virtual void copy(const QString& from, const QString& to, const TransferContext& context) = 0;
};

} // namespace kestrove
