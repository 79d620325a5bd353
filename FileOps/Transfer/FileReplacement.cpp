#include "FileOps/Transfer/FileReplacement.h"

#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove::FileReplacement {

namespace {

bool sameFile(const struct ::stat& a, const struct ::stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file that was read, with the contents it had: the same file, of the
// same size, last written at the same nanosecond. A program that saves in
// place (the same file truncated and written again) changes these.
bool sameContents(const struct ::stat& now, const struct ::stat& read) {
    return sameFile(now, read) && now.st_size == read.st_size && sameTime(now.st_mtim, read.st_mtim);
}

// The file that was read, not changed in any way since: its contents as
// above, and its status change time, which every write, change of mode,
// owner or dates moves on (even one that sets the old dates back). Our own
// rename, link or swap of the file moves it on too, so after one of those
// only `sameContents` can be asked.
bool sameVersion(const struct ::stat& now, const struct ::stat& read) {
    return sameContents(now, read) && sameTime(now.st_ctim, read.st_ctim);
}

bool writeAll(int fd, const char* data, qsizetype size) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool copyAll(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0) return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(to, buffer, n)) return false;
    }
}

[[noreturn]] void fail(int error) {
    throw OperationError::fromErrno(error ? error : EIO);
}

// Writes the new file beside the target with `fill` and makes it the
// target's in all but contents.
Prepared prepareWith(const Target& target, const Options& options, const std::function<bool(int)>& fill) {
    if (target.folder < 0 || target.fd < 0 || target.name.isEmpty()) fail(EBADF);
    // The temporary name is noted in the scratch journal before it is made,
    // so that the launch after a crash removes it.
    const QByteArray folder = LocalFolder::pathOf(target.folder);
    if (folder.isEmpty()) fail(errno ? errno : ENOENT);
    auto journaled = std::make_shared<ScratchJournal::Scratch>(folder, options.prefix);
    const QByteArray scratch = FileUrl::lastPathComponent(journaled->path());
    const int out = ::openat(target.folder, scratch.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) fail(errno);
    const auto abandon = [&](int error) {
        ::close(out);
        FileCalls::unlinkAt(target.folder, scratch.constData());
        fail(error);
    };
    if (!fill(out)) abandon(errno);
    // Owner first: changing it may clear the set-id bits the mode then restores.
    if (::fchown(out, target.status.st_uid, target.status.st_gid) != 0) abandon(errno);
    if (::fchmod(out, target.status.st_mode & 07777) != 0) abandon(errno);
    const int copied = ExtendedAttributes::copy(target.fd, out,
                                                {QByteArrayLiteral("user."), QByteArrayLiteral("system.posix_acl")});
    // A file system without extended attributes has none to keep.
    if (copied != 0 && copied != ENOTSUP) abandon(copied);
    if (options.dates || options.keepDates) {
        struct timespec times[2] = {target.status.st_atim, target.status.st_mtim};
        if (options.dates) {
            const double seconds = options.dates->unixSeconds();
            times[1].tv_sec = time_t(std::floor(seconds));
            times[1].tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
            times[0] = times[1];
        }
        if (::futimens(out, times) != 0) abandon(errno);
    }
    if (::fsync(out) != 0) abandon(errno);
    Prepared prepared;
    if (::fstat(out, &prepared.status) != 0) abandon(errno);
    if (::close(out) != 0) {
        const int error = errno;
        FileCalls::unlinkAt(target.folder, scratch.constData());
        fail(error);
    }
    prepared.name = scratch;
    prepared.scratch = std::move(journaled);
    return prepared;
}

// Swaps the prepared file in while the name holds the target as it was read.
Replaced swapIn(const Target& target, const Options& options, const Prepared& prepared) {
    const QByteArray& scratch = prepared.name;
    Replaced replaced;
    replaced.status = prepared.status;
    const auto drop = [&](int error) {
        FileCalls::unlinkAt(target.folder, scratch.constData());
        fail(error);
    };
    // The name must still hold the file that was read, unchanged.
    struct ::stat now {};
    if (FileCalls::statAt(target.folder, target.name.constData(), &now) != 0) drop(errno);
    if (!sameVersion(now, target.status)) {
        FileCalls::unlinkAt(target.folder, scratch.constData());
        throw changedError(target.name);
    }
    if (options.beforeExchange) options.beforeExchange();
    if (FileCalls::renameExchange(target.folder, scratch.constData(), target.folder, target.name.constData()) != 0)
        drop(errno);
    // What the swap took away must be the file that was read, as it was
    // read; anything else (written there since the check, in place or as a
    // new file) goes back at once.
    struct ::stat taken {};
    const bool checked = FileCalls::statAt(target.folder, scratch.constData(), &taken) == 0;
    if (!checked || !sameContents(taken, target.status)) {
        if (FileCalls::renameExchange(target.folder, scratch.constData(), target.folder,
                                      target.name.constData()) == 0)
            FileCalls::unlinkAt(target.folder, scratch.constData());
        else if (prepared.scratch)
            // The other program's file stays beside the name, never removed.
            prepared.scratch->release();
        throw changedError(target.name);
    }
    FileCalls::syncData(target.folder);
    replaced.oldName = scratch;
    replaced.scratch = prepared.scratch;
    return replaced;
}

void note(const Options& options, Options::Step step) {
    if (options.afterStep) options.afterStep(step);
}

// A failed link that says only that no hard link can be made here: the
// Trash on another device or across a mount, a file system without hard
// links, a file with too many of them.
bool noLinkHere(int error) {
    return error == EXDEV || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
           error == EMLINK;
}

// A swap the file system doesn't offer.
bool noExchangeHere(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Takes back a second name given in the Trash, with its ".trashinfo".
void unlinkFromTrash(const QUrl& inTrash) {
    FileCalls::unlinkAt(AT_FDCWD, FileUrl::path(inTrash).constData());
    TrashCan::forgetTrashed(inTrash);
}

void recordReplacement(const QUrl& url, const Target& target, const Prepared& prepared, const QUrl& inTrash,
                       OperationRecord& record) {
    record.add(OperationRecord::Step::trashed(url, inTrash));
    record.add(OperationRecord::Step::created(url));
    record.noteIdentity(url, {uint64_t(prepared.status.st_dev), uint64_t(prepared.status.st_ino)});
    record.noteIdentity(inTrash, {uint64_t(target.status.st_dev), uint64_t(target.status.st_ino)});
}

// With the old file linked into the Trash at `inTrash`: swaps the prepared
// file onto the name and lets the old one's name beside go. False (the
// Trash's link taken back, the prepared file kept) when the file system
// can't swap.
bool swapWithLinkedOld(const QUrl& url, const Target& target, const Prepared& prepared, const QUrl& inTrash,
                       OperationRecord& record, const Options& options) {
    const auto dropPrepared = [&] { FileCalls::unlinkAt(target.folder, prepared.name.constData()); };
    // The link must be the file that was read, as it was read: a newer one
    // saved in between (in place or as a new file) keeps the name, and the
    // Trash loses the link again.
    struct ::stat linked {};
    if (FileCalls::statAt(AT_FDCWD, FileUrl::path(inTrash).constData(), &linked) != 0 ||
        !sameContents(linked, target.status)) {
        unlinkFromTrash(inTrash);
        dropPrepared();
        throw changedError(target.name);
    }
    if (options.beforeExchange) options.beforeExchange();
    if (FileCalls::renameExchange(target.folder, prepared.name.constData(), target.folder,
                                  target.name.constData()) != 0) {
        const int error = errno;
        unlinkFromTrash(inTrash);
        if (noExchangeHere(error)) return false;
        dropPrepared();
        throw OperationError::fromErrno(error, url);
    }
    note(options, Options::Step::exchanged);
    // What the swap took away must be the file that was read, as it was
    // read. A newer file saved over the name since the check goes back to
    // it; the old version, which that save took off the name, stays in the
    // Trash. A save in place changed the very file the Trash links to: the
    // link is the other program's version, and goes again.
    struct ::stat taken {};
    if (FileCalls::statAt(target.folder, prepared.name.constData(), &taken) != 0 ||
        !sameContents(taken, target.status)) {
        const bool savedInPlace = sameFile(taken, target.status);
        if (FileCalls::renameExchange(target.folder, prepared.name.constData(), target.folder,
                                      target.name.constData()) == 0) {
            dropPrepared();
            if (savedInPlace) unlinkFromTrash(inTrash);
        } else if (prepared.scratch) {
            // The other program's file stays beside the name, never removed.
            prepared.scratch->release();
        }
        throw changedError(target.name);
    }
    // The old file's name beside goes; it lives on in the Trash. Should this
    // fail, the replacement still happened: a hidden second name is left.
    FileCalls::unlinkAt(target.folder, prepared.name.constData());
    FileCalls::syncData(target.folder);
    note(options, Options::Step::named);
    recordReplacement(url, target, prepared, inTrash, record);
    return true;
}

// Sends the target to the Trash and puts the prepared file in its place.
void trashAndTakeName(const QUrl& url, const Target& target, const Prepared& prepared, OperationRecord& record,
                      const TrashCan& trash, const Options& options) {
    note(options, Options::Step::prepared);
    const auto dropPrepared = [&] { FileCalls::unlinkAt(target.folder, prepared.name.constData()); };
    // The Trash item comes back to the name (when nothing took it meanwhile).
    const auto putBack = [&](const QUrl& inTrash) {
        QByteArray trashedName;
        FileCalls::Descriptor trashFolder(FileCalls::openParent(FileUrl::path(inTrash), &trashedName));
        if (trashFolder.isOpen() && FileCalls::renameNoReplace(trashFolder.get(), trashedName.constData(),
                                                               target.folder, target.name.constData()) == 0)
            TrashCan::forgetTrashed(inTrash);
    };
    if (!stillHolds(target)) {
        const int error = errno;
        dropPrepared();
        if (error == EBUSY) throw changedError(target.name);
        throw OperationError::fromErrno(error, url);
    }
    // First a second name in the Trash, so that the name never stands empty.
    if (trash.canLink()) {
        std::optional<QUrl> linked;
        try {
            linked = trash.link(url);
        } catch (const OperationError& error) {
            if (!noLinkHere(error.errorNumber())) {
                dropPrepared();
                throw;
            }
        } catch (...) {
            dropPrepared();
            throw;
        }
        if (linked) {
            note(options, Options::Step::linkedInTrash);
            if (swapWithLinkedOld(url, target, prepared, *linked, record, options)) return;
        }
        if (!stillHolds(target)) {
            const int error = errno;
            dropPrepared();
            if (error == EBUSY) throw changedError(target.name);
            throw OperationError::fromErrno(error, url);
        }
    }
    // No hard link here: the old file moves to the Trash, then the new one
    // takes the free name. Should a crash come between the two, the next
    // launch puts the new file (complete and on disk by now) under the name.
    if (prepared.scratch)
        prepared.scratch->settleAt(
            FileUrl::joinPath(FileUrl::parentPath(prepared.scratch->path()), target.name));
    QUrl inTrash;
    try {
        inTrash = trash(url);
    } catch (...) {
        dropPrepared();
        throw;
    }
    // What went to the Trash must be the file that was read, as it was read:
    // a newer one written in between comes straight back and nothing is
    // replaced.
    struct ::stat trashed {};
    if (FileCalls::statAt(AT_FDCWD, FileUrl::path(inTrash).constData(), &trashed) != 0 ||
        !sameContents(trashed, target.status)) {
        putBack(inTrash);
        dropPrepared();
        throw changedError(target.name);
    }
    note(options, Options::Step::oldMovedToTrash);
    if (FileCalls::renameNoReplace(target.folder, prepared.name.constData(), target.folder,
                                   target.name.constData()) != 0) {
        const int error = errno;
        // The original comes back from the Trash; the new file goes.
        putBack(inTrash);
        dropPrepared();
        throw OperationError::fromErrno(error, url);
    }
    FileCalls::syncData(target.folder);
    note(options, Options::Step::named);
    recordReplacement(url, target, prepared, inTrash, record);
}

} // namespace

OperationError changedError(const QByteArray& name) {
    return OperationError::system(QStringLiteral("\u201C") + FileName::displayText(FileName::decode(name)) +
                                      QStringLiteral("\u201D was changed by another program meanwhile, so it "
                                                     "was left as that program saved it."),
                                  EBUSY);
}

Opened Opened::open(const QByteArray& path) {
    Opened opened;
    opened.m_folder = FileCalls::Descriptor(FileCalls::openParent(path, &opened.m_target.name));
    if (!opened.m_folder.isOpen()) {
        opened.m_error = errno;
        return opened;
    }
    FileCalls::Descriptor file(::openat(opened.m_folder.get(), opened.m_target.name.constData(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        opened.m_error = errno;
        return opened;
    }
    if (::fstat(file.get(), &opened.m_target.status) != 0) {
        opened.m_error = errno;
        return opened;
    }
    if (!S_ISREG(opened.m_target.status.st_mode)) {
        opened.m_error = EINVAL;
        return opened;
    }
    opened.m_file = std::move(file);
    opened.m_target.folder = opened.m_folder.get();
    opened.m_target.fd = opened.m_file.get();
    return opened;
}

AtomicFile::ReadResult Opened::read(int64_t limit) const {
    if (!isOpen()) return {};
    if (m_target.status.st_size > limit) return {AtomicFile::ReadStatus::tooLarge, {}, 0};
    if (::lseek(m_file.get(), 0, SEEK_SET) < 0) return {AtomicFile::ReadStatus::failed, {}, errno};
    return AtomicFile::readOpenFile(m_file.get(), limit);
}

void replaceTrashingOld(const QUrl& url, const Target& target, const QByteArray& data, OperationRecord& record,
                        const TrashCan& trash, const Options& options) {
    const Prepared prepared =
        prepareWith(target, options, [&](int out) { return writeAll(out, data.constData(), data.size()); });
    trashAndTakeName(url, target, prepared, record, trash, options);
}

void replaceTrashingOldFromFile(const QUrl& url, const Target& target, int source, OperationRecord& record,
                                const TrashCan& trash, const Options& options) {
    trashAndTakeName(url, target, prepareFromFile(target, source, options), record, trash, options);
}

Replaced replace(const Target& target, const QByteArray& data, const Options& options) {
    return swapIn(target, options,
                  prepareWith(target, options, [&](int out) { return writeAll(out, data.constData(), data.size()); }));
}

Prepared prepareFromFile(const Target& target, int source, const Options& options) {
    return prepareWith(target, options, [&](int out) { return copyAll(source, out); });
}

bool stillHolds(const Target& target) {
    struct ::stat now {};
    if (FileCalls::statAt(target.folder, target.name.constData(), &now) != 0) return false;
    if (sameVersion(now, target.status)) return true;
    errno = EBUSY;
    return false;
}

bool discardOld(const Target& target, const Replaced& replaced) {
    if (FileCalls::unlinkAt(target.folder, replaced.oldName.constData()) != 0) return false;
    FileCalls::syncData(target.folder);
    return true;
}

} // namespace kestrove::FileReplacement
