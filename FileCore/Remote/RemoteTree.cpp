#include "FileCore/Remote/RemoteTree.h"

#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/ScratchNotes.h"
#include "platform/TemporaryNames.h"

#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace kestrove {

QString LocalFileError::description() const {
    // The path is raw bytes, so the name is decoded before it is made fit for display. Name and
    // reason then go into one arg() call, which fills both places in a single pass: a name that
    // itself contains "%2" is left as it is.
    const QString name = FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path)));
    const QString reason = QString::fromLocal8Bit(::strerror(code));
    switch (action) {
    case Action::createFolder:
        return QStringLiteral("The folder \u201C%1\u201D couldn't be created: %2.").arg(name, reason);
    case Action::save:
        return QStringLiteral("\u201C%1\u201D couldn't be saved: %2.").arg(name, reason);
    case Action::read:
        break;
    }
    return QStringLiteral("\u201C%1\u201D couldn't be read: %2.").arg(name, reason);
}

QString UnreadableFoldersError::description() const {
    const QString name = FileName::displayText(FileName::decode(FileUrl::lastPathComponent(firstPath)));
    const QString reason = QString::fromLocal8Bit(::strerror(firstError));
    if (count <= 1)
        return QStringLiteral("The folder \u201C%1\u201D couldn't be read (%2), so it wasn't uploaded.")
            .arg(name, reason);
    // The count fills %1 first; the two-string arg() then fills the lowest markers left, %2 with
    // the name and %3 with the reason.
    return QStringLiteral(
               "%1 folders couldn't be read, so they weren't uploaded; the first is \u201C%2\u201D (%3).")
        .arg(count)
        .arg(name, reason);
}

QString LinkedFoldersError::description() const {
    const QString name = FileName::displayText(firstName);
    if (upload) {
        if (count <= 1)
            return QStringLiteral("\u201C%1\u201D is a link to a folder, so it wasn't uploaded: links to "
                                  "folders aren't followed.")
                .arg(name);
        // The name goes in last, so a "%1" inside it isn't taken for a marker.
        return QStringLiteral("%1 links to folders weren't uploaded (links to folders aren't followed); the "
                              "first is \u201C%2\u201D.")
            .arg(count)
            .arg(name);
    }
    if (count <= 1)
        return QStringLiteral("\u201C%1\u201D is a link to a folder on the server, so it wasn't downloaded: "
                              "links to folders aren't followed.")
            .arg(name);
    return QStringLiteral("%1 links to folders on the server weren't downloaded (links to folders aren't "
                          "followed); the first is \u201C%2\u201D.")
        .arg(count)
        .arg(name);
}

namespace {

QString specialKindName(RemoteItem::Special kind) {
    switch (kind) {
    case RemoteItem::Special::fifo:
        return QStringLiteral("a named pipe");
    case RemoteItem::Special::socket:
        return QStringLiteral("a socket");
    case RemoteItem::Special::characterDevice:
    case RemoteItem::Special::blockDevice:
        return QStringLiteral("a device");
    case RemoteItem::Special::none:
        break;
    }
    return QStringLiteral("neither a file nor a folder");
}

} // namespace

QString SpecialItemsError::description() const {
    const QString name = FileName::displayText(firstName);
    QString text;
    if (count <= 1)
        text = QStringLiteral("\u201C%1\u201D is %2 on the server, so it wasn't downloaded: it holds no data "
                              "to copy.")
                   .arg(name, specialKindName(firstKind));
    else
        text = QStringLiteral("%1 items on the server are named pipes, sockets or devices, so they weren't "
                              "downloaded (they hold no data to copy); the first is \u201C%2\u201D (%3).")
                   .arg(count)
                   .arg(name, specialKindName(firstKind));
    // One download can leave out both kinds, but only one error can be thrown, so the sentence
    // about links is borrowed from LinkedFoldersError and added here.
    if (linkedFolders > 0)
        text += u' ' + LinkedFoldersError(linkedFolders, firstLink, false).description();
    return text;
}

namespace RemoteTree {

namespace {

void makeFoldersOrThrow(const QByteArray& path) {
    if (const int error = LocalFolder::makeFolders(path))
        throw LocalFileError(error, path, LocalFileError::Action::createFolder);
}

// Downloads into a temporary file beside `localPath` and renames it into place
// once the client is done, so the target never holds a partial file. A folder
// at the target is never replaced (the rename fails). Without `replace`,
// nothing at the target is replaced either: the result is EEXIST then.
int downloadFile(RemoteFileSystem& client, const QString& serverPath, const QByteArray& localPath,
                 const RemoteProgress& progress, const TransferContext& context, bool replace = true) {
    // Noted in the scratch journal before it is made, so that the launch
    // after a crash removes it.
    const ScratchNotes::Name noted(FileUrl::parentPath(localPath), TemporaryNames::downloadPrefix, ".part");
    const QByteArray& temp = noted.path();
    try {
        client.download(serverPath, FileUrl::fromPath(temp), progress, context);
    } catch (...) {
        // Runs for cancellation as well as for failures: whatever part was written goes, and the
        // client's own exception reaches the caller unchanged.
        LocalFolder::removeFile(temp);
        throw;
    }
    int error = 0;
    if (replace)
        error = LocalFolder::rename(temp, localPath);
    else if (FileCalls::renameNoReplace(AT_FDCWD, temp.constData(), AT_FDCWD, localPath.constData()) != 0)
        error = errno;
    if (error) {
        LocalFolder::removeFile(temp);
        // Only a caller that asked not to replace gets EEXIST back as a result, so that it can ask
        // about the item and try again. Every other failure to put the file in place is thrown.
        // The temporary file is already gone, so another try downloads the whole file again.
        if (!replace && error == EEXIST) return error;
        throw LocalFileError(error, localPath, LocalFileError::Action::save);
    }
    return 0;
}

QString unusableName(const QString& name) {
    return QStringLiteral("the name \u201C%1\u201D can't be used for a local file").arg(name);
}

// One item found below an uploaded folder. The path starts with the path of the folder being
// enumerated, which upload() relies on when it cuts that part off to get the server path.
struct LocalEntry {
    QByteArray path;
    bool isFolder = false;
    // Counts towards the progress total. It stays 0 for folders, for links that lead to nothing
    // and for items whose status can't be read.
    int64_t size = 0;
};

// Keeps the first folder that failed and its errno, and only counts the later ones; that is all
// UnreadableFoldersError needs.
struct Unreadable {
    int count = 0;
    QByteArray firstPath;
    int firstError = 0;
    void note(const QByteArray& path, int error) {
        if (count++ == 0) {
            firstPath = path;
            firstError = error;
        }
    }
};

// Links to folders passed over.
struct Linked {
    int count = 0;
    QByteArray firstPath;
    void note(const QByteArray& path) {
        if (count++ == 0) firstPath = path;
    }
};

// Everything below `folder` (hidden entries too). Links to folders are left
// out and noted in `linked`; folders that cannot be read (or read to their
// end) are noted in `unreadable`.
void enumerate(const QByteArray& folder, QList<LocalEntry>& out, Unreadable& unreadable, Linked& linked) {
    // The link is followed because the uploaded folder may itself be given as a link. Subfolders
    // reach this call only after they were found to be real folders.
    DirectoryReader reader(folder, /*followLink=*/true);
    if (!reader.isOpen()) {
        unreadable.note(folder, reader.error());
        return;
    }
    DirectoryReader::Entry entry;
    // Filled while reading and entered only after the loop, so the listing of one folder is
    // finished, and its errors noted, before the next begins.
    QList<QByteArray> subfolders;
    while (reader.next(entry)) {
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        LocalEntry item;
        item.path = FileUrl::joinPath(folder, name);
        // Read through the open folder and without following links, so that a link shows up as a
        // link and not as what it points to.
        const auto st = FileStatus::read(reader.fd(), name.constData(), false);
        if (st && st->isDirectory()) {
            item.isFolder = true;
            subfolders.append(item.path);
        } else if (st && st->isSymlink()) {
            // A second look, this time through the link: a folder behind it is left out, while a
            // regular file is kept with the size of the target, since that is what the transfer is
            // measured by.
            const auto target = FileStatus::read(item.path, true);
            if (target && target->isDirectory()) {
                linked.note(item.path);
                continue;
            }
            if (target && target->isRegular()) item.size = target->size;
        } else if (st) {
            item.size = st->size;
        }
        out.append(std::move(item));
    }
    // next() returning false can mean the end or a failure, so the error is looked at afterwards.
    // Entries read before a failure stay in `out` and are still uploaded.
    if (reader.error()) unreadable.note(folder, reader.error());
    for (const QByteArray& sub : subfolders)
        enumerate(sub, out, unreadable, linked);
}

} // namespace

QList<RemoteItem> walk(RemoteFileSystem& client, const QString& folder, const TransferContext& context) {
    // Normalized once, so that the parent of each listed path can be compared with it below.
    const QString base = RemotePath::normalize(folder);
    QList<RemoteItem> items = client.list(base, context);
    // Only direct children with usable names: a listing that held the folder
    // itself (or a "." or ".." entry) would otherwise be walked forever.
    items.removeIf([&](const RemoteItem& item) {
        return !RemotePath::isUsableName(item.name()) ||
               !RemotePath::equal(RemotePath::parent(item.path), base);
    });
    // Sorted here because the order of a server's listing isn't relied on. Appending each folder's
    // own walk straight after the folder then gives the depth-first order that downloadAs() needs.
    std::stable_sort(items.begin(), items.end(), [](const RemoteItem& a, const RemoteItem& b) {
        return RemotePath::less(a.path, b.path);
    });
    QList<RemoteItem> result;
    result.reserve(items.size());
    for (const RemoteItem& item : items) {
        context.checkCancelled();
        result.append(item);
        // The link itself is already in the result, so the caller can report it; only its contents
        // are not listed.
        if (item.isFolder && !item.isLink) result.append(walk(client, item.path, context));
    }
    return result;
}

namespace {

// Asks about conflicts, remembering an answer given for all of them.
class ConflictAsker {
public:
    // Keeps a reference, so the handler must outlive the asker. An empty handler is accepted here
    // and matters only once a conflict comes up.
    explicit ConflictAsker(const ConflictHandler& handler) : m_handler(handler) {}
    // replace, keepBoth or skip; `stop` and a missing handler throw.
    ConflictChoice ask(const Conflict& conflict, const QByteArray& localPath) {
        ConflictChoice choice;
        if (m_remembers) {
            choice = m_remembered;
        } else {
            if (!m_handler) throw LocalFileError(EEXIST, localPath, LocalFileError::Action::save);
            const ConflictAnswer answer = m_handler(conflict);
            // Without applyToAll the answer is stored but not used again, and the next conflict
            // asks anew. With it, the handler isn't called again by this asker, for files or for
            // folders.
            m_remembers = answer.applyToAll;
            m_remembered = answer.choice;
            choice = answer.choice;
        }
        // Checked for remembered and fresh answers alike, so callers have only replace, keepBoth
        // and skip to deal with.
        if (choice == ConflictChoice::stop) throw CancelledError();
        // Two folders merge without a question, so a merge asked for here replaces.
        return choice == ConflictChoice::merge ? ConflictChoice::replace : choice;
    }

private:
    const ConflictHandler& m_handler;
    bool m_remembers = false;
    ConflictChoice m_remembered = ConflictChoice::skip;
};

// The first of "Name copy.ext", "Name copy 2.ext", … beside `path` that
// nothing holds.
QByteArray freeNameBeside(const QByteArray& path) {
    const QByteArray folder = FileUrl::parentPath(path);
    const QString name = FileName::decode(FileUrl::lastPathComponent(path));
    // Starts empty and takes in each name found on disk, which makes copyName() move on: if "a
    // copy.txt" exists, the next candidate is "a copy 2.txt".
    QSet<QString> taken;
    for (;;) {
        const QString candidate = copyName(name, taken);
        const QByteArray candidatePath = FileUrl::joinPath(folder, FileName::encode(candidate));
        // Links aren't followed, so a link that leads to nothing still counts as holding its name.
        // The name is free only at this moment; a file download that finds it taken later asks
        // again.
        if (!FileStatus::read(candidatePath, false)) return candidatePath;
        taken.insert(candidate);
    }
}

} // namespace

// Works through the list from walk() in order, keeping two records by server path: where each
// folder went locally, and which folders were passed over. Each entry looks up its parent in them,
// so a decision made for a folder reaches everything inside it. A failure ends the loop and leaves
// what is already in place.
QUrl downloadAs(RemoteFileSystem& client, const RemoteItem& item, const QUrl& target,
                const RemoteProgress& progress, const TransferContext& context,
                const ConflictHandler& conflicts) {
    const QByteArray targetPath = FileUrl::path(target);
    if (!item.isFolder) {
        // A single file goes straight to the target with the default `replace`, so an existing
        // file there is replaced and `conflicts` isn't asked.
        downloadFile(client, item.path, targetPath, progress, context);
        return target;
    }
    // Made before the listing, so an empty server folder still gives a local one.
    makeFoldersOrThrow(targetPath);
    const QList<RemoteItem> entries = walk(client, item.path, context);
    int64_t total = 0;
    for (const RemoteItem& entry : entries)
        if (!entry.isFolder) total += entry.size;
    int64_t done = 0;
    // Used to cut the item's own path off each entry. For the item "/srv/docs" the depth is 2, so
    // "/srv/docs/a/b.txt" leaves "a" and "b.txt": relative is "a/b.txt" and its parent "a". A
    // direct child has the parent "", the key the target is stored under.
    const qsizetype baseDepth = RemotePath::components(item.path).size();
    // Server folders (relative to the item, "" for the item) and where they
    // went locally; folders passed over at a conflict, with their contents.
    QHash<QString, QByteArray> localFolders{{QString(), targetPath}};
    QSet<QString> skipped;
    QStringList linkedFolders; // left out, never entered
    QList<RemoteItem> specials; // pipes, sockets and devices, left out
    ConflictAsker asker(conflicts);

    for (const RemoteItem& entry : entries) {
        context.checkpoint();
        // The entry's place below the target, each component checked, so
        // that no server name can lead outside the target.
        const QStringList parts = RemotePath::components(entry.path).mid(baseDepth);
        if (parts.isEmpty()) throw RemoteError::invalidResponse(unusableName(entry.name()));
        for (const QString& part : parts)
            if (!RemotePath::isUsableName(part)) throw RemoteError::invalidResponse(unusableName(part));
        const QString relative = parts.join(u'/');
        const QString parentRelative = parts.mid(0, parts.size() - 1).join(u'/');
        // A folder below a skipped one is marked as skipped too, which carries the decision down
        // to any depth. Files count as done with their listed size, since the total includes them.
        if (skipped.contains(parentRelative)) {
            if (entry.isFolder) {
                skipped.insert(relative);
            } else {
                done += entry.size;
                if (progress) progress(done, total);
            }
            continue;
        }
        const auto parent = localFolders.constFind(parentRelative);
        // A walk lists every folder before what it holds.
        if (parent == localFolders.cend()) throw RemoteError::invalidResponse(unusableName(entry.name()));
        QByteArray local = FileUrl::joinPath(*parent, FileName::encode(parts.last()));

        if (entry.isFolder && entry.isLink) {
            linkedFolders.append(entry.path);
            skipped.insert(relative);
            continue;
        }
        if (entry.special != RemoteItem::Special::none) {
            specials.append(entry);
            continue;
        }
        if (entry.isFolder) {
            // Links aren't followed: a local link to a folder is a conflict here, so the download
            // doesn't write through it unasked. A real folder raises no question and is merged
            // into.
            const auto existing = FileStatus::read(local, false);
            if (existing && !existing->isDirectory()) {
                switch (asker.ask({entry.path, FileUrl::fromPath(local), true, false}, local)) {
                case ConflictChoice::keepBoth:
                    local = freeNameBeside(local);
                    break;
                case ConflictChoice::skip:
                    skipped.insert(relative);
                    // Continues with the next entry of the outer loop, while the breaks in the
                    // other cases only leave the switch and go on to make the folder.
                    continue;
                default:
                    // What is in the way has to go before a folder can take its name. It is a
                    // file, a link or the like, since a real folder doesn't get here.
                    if (const int error = LocalFolder::removeFile(local))
                        throw LocalFileError(error, local, LocalFileError::Action::createFolder);
                    break;
                }
            }
            if (const int error = LocalFolder::makeRealFolder(local))
                throw LocalFileError(error, local, LocalFileError::Action::createFolder);
            // Stored under the server's path even when the local name differs. If "docs" became
            // "docs copy", the later entry "docs/a.txt" finds it by its parent "docs" and goes to
            // "docs copy/a.txt".
            localFolders.insert(relative, local);
            continue;
        }

        // Fixed for all tries of this file. With 300 bytes done before it and a total of 1000, a
        // report of 50 bytes is passed on as (350, 1000); a repeated download starts from 300
        // again.
        const int64_t before = done;
        RemoteProgress perFile;
        if (progress)
            perFile = [&progress, before, total](int64_t bytes, int64_t) { progress(before + bytes, total); };
        // Stays false until the user agrees to replace, so that an item appearing between the
        // check and the rename isn't overwritten: downloadFile() returns EEXIST and the loop goes
        // round to ask. After keepBoth it is still false, so the new name is protected in the same
        // way.
        bool replace = false;
        for (;;) {
            if (!replace) {
                if (const auto existing = FileStatus::read(local, false)) {
                    const Conflict conflict{entry.path, FileUrl::fromPath(local), false,
                                            existing->isDirectory()};
                    const ConflictChoice choice = asker.ask(conflict, local);
                    if (choice == ConflictChoice::skip) break; // counted as done

                    if (choice == ConflictChoice::keepBoth)
                        local = freeNameBeside(local);
                    else
                        replace = true;
                }
            }
            // Something that appeared at the name meanwhile is asked about too.
            if (downloadFile(client, entry.path, local, perFile, context, replace) == 0) break;
        }
        // Adds the listed size, the one the total was summed from, whatever number of bytes the
        // client last reported.
        done += entry.size;
        if (progress) progress(done, total);
    }
    // Thrown only after the loop, when all that could be downloaded is in place. Special items go
    // first because their error can carry the links as well.
    if (!specials.isEmpty())
        throw SpecialItemsError(int(specials.size()), specials.first().name(), specials.first().special,
                                int(linkedFolders.size()),
                                linkedFolders.isEmpty() ? QString() : RemotePath::name(linkedFolders.first()));
    if (!linkedFolders.isEmpty())
        throw LinkedFoldersError(int(linkedFolders.size()), RemotePath::name(linkedFolders.first()), false);
    return target;
}

// Runs in fixed steps: look at the local item, make the target folder, list the local tree, make
// its folders, then send the files. What was left out is reported last, so any failure before that
// is the one the caller sees.
void upload(RemoteFileSystem& client, const QUrl& local, const QString& serverFolder,
            const RemoteProgress& progress, const TransferContext& context) {
    const QByteArray localPath = FileUrl::path(local);
    const QString target =
        RemotePath::join(serverFolder, FileName::decode(FileUrl::lastPathComponent(localPath)));
    // Follows a link given as the item itself, so a link to a folder uploads that folder's
    // contents; only links found further inside are passed over.
    const auto status = FileStatus::read(localPath, /*follow=*/true);
    if (!status) throw RemoteError::notFound(FileName::decode(localPath));
    if (!status->isDirectory()) {
        client.upload(local, target, progress, context);
        return;
    }

    // The folders first, each before what it holds; then the files, which a
    // client may send several at a time. The folder counts as made by this
    // upload only when it wasn't there before: some WebDAV servers answer
    // "created" for a folder that already exists.
    bool wasThere = true;
    // Has to come before the folder is made, as afterwards the target would be found either way.
    // Only notFound means it is missing; any other error ends the upload before anything is made.
    try {
        client.stat(target, context);
    } catch (const RemoteError& error) {
        if (error.code != RemoteError::Code::notFound) throw;
        wasThere = false;
    }
    // The call stands on the left of the && so that it runs in both cases; wasThere only decides
    // whether the folder counts as new.
    const bool madeTarget = makeFolderIfNeeded(client, target, context) && !wasThere;
    QList<LocalEntry> entries;
    const QByteArray base = FileUrl::standardizedPath(localPath);
    Unreadable unreadable;
    Linked linked;
    enumerate(base, entries, unreadable, linked);
    int64_t total = 0;
    for (const LocalEntry& entry : entries)
        total += entry.size;
    // A folder's path is the beginning of the paths inside it, so it sorts before them: "a", then
    // "a-b", then "a/x". The folders can therefore be made in list order, each one after its
    // parent.
    std::sort(entries.begin(), entries.end(),
              [](const LocalEntry& a, const LocalEntry& b) { return a.path < b.path; });
    const auto serverPathOf = [&](const LocalEntry& entry) {
        // Replaces the local base with the target: with the base "/home/u/docs" (12 bytes),
        // "/home/u/docs/a/b" leaves "/a/b". Nothing is cut for the base "/", which is itself the
        // leading slash of every entry.
        return RemotePath::normalize(
            RemotePath::join(target, FileName::decode(entry.path.mid(base == "/" ? 0 : base.size()))));
    };
    // Each server folder this upload made, with the outermost one made that
    // holds it (only what is inside a target made new).
    QHash<QString, QString> newFolders;
    if (madeTarget) newFolders.insert(RemotePath::normalize(target), RemotePath::normalize(target));
    QStringList folders;
    for (const LocalEntry& entry : entries)
        if (entry.isFolder) folders.append(serverPathOf(entry));
    if (madeTarget) {
        // Nothing else is in a folder just made: its folders are made in one go.
        client.makeNewFolders(folders, context);
        for (const QString& folder : folders)
            newFolders.insert(folder, RemotePath::normalize(target));
    } else {
        // The target may already hold some of these folders, so each is made on its own and one
        // that exists is accepted. They aren't put into newFolders, so their files go out with an
        // empty value there.
        for (const QString& folder : folders) {
            context.checkpoint();
            makeFolderIfNeeded(client, folder, context);
        }
    }
    QList<FileUpload> files;
    for (const LocalEntry& entry : entries) {
        if (entry.isFolder) continue;
        const QString serverPath = serverPathOf(entry);
        // The parent's entry in newFolders tells the client which newly made folder holds the
        // file; the lookup gives an empty string when there is none.
        files.append({FileUrl::fromPath(entry.path), serverPath, entry.size,
                      newFolders.value(RemotePath::parent(serverPath))});
    }
    // The files of one folder together.
    std::stable_sort(files.begin(), files.end(), [](const FileUpload& a, const FileUpload& b) {
        return RemotePath::parent(a.path) < RemotePath::parent(b.path);
    });

    // Progress over the whole tree: the bytes of each file so far (a client
    // may send a few files at once, reporting from its threads).
    std::mutex lock;
    int64_t done = 0;
    // The highest count reported so far for each file, by its index in `files`. It lets `done` be
    // kept up by differences instead of summing all files at each report.
    QList<int64_t> sent(files.size(), 0);
    FilesProgress report;
    if (progress)
        report = [&](qsizetype index, int64_t bytes, int64_t) {
            std::lock_guard guard(lock);
            int64_t& so = sent[index];
            // Keeps each file's count from going back or past its size, so the sum never falls or
            // exceeds the total. For a file of 100 bytes, reports of 40, 30 and 120 count as 40,
            // 40 and 100 and add 40, 0 and 60.
            const int64_t now = std::clamp<int64_t>(bytes, so, files[index].size);
            done += now - so;
            so = now;
            // Called with the lock held, so the caller gets one report at a time and `done` in
            // rising order, even when several threads send.
            progress(done, total);
        };
    client.uploadFiles(files, report, context);
    if (unreadable.count > 0)
        throw UnreadableFoldersError(unreadable.count, unreadable.firstPath, unreadable.firstError);
    if (linked.count > 0)
        throw LinkedFoldersError(linked.count, FileName::decode(FileUrl::lastPathComponent(linked.firstPath)),
                                 true);
}

bool makeFolderIfNeeded(RemoteFileSystem& client, const QString& path, const TransferContext& context) {
    try {
        client.makeFolder(path, context);
        return true;
    } catch (const RemoteError& error) {
        // Any other error, such as a refused permission, goes on to the caller; only an existing
        // folder is taken as success.
        if (error.code != RemoteError::Code::exists) throw;
    }
    return false;
}

QString copyName(const QString& name, const QSet<QString>& taken) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at the start or the end doesn't begin an extension: ".profile" becomes ".profile copy"
    // and "notes." becomes "notes. copy". Only the last dot counts, so "a.tar.gz" becomes "a.tar
    // copy.gz".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    // Ends because `taken` is finite and each n gives a different name. The number is left out for
    // the first copy, so the second is "copy 2".
    for (int n = 1;; ++n) {
        QString candidate =
            base + (n == 1 ? QStringLiteral(" copy") : QStringLiteral(" copy ") + QString::number(n));
        candidate += extension;
        if (!taken.contains(candidate)) return candidate;
    }
}

} // namespace RemoteTree
} // namespace kestrove
