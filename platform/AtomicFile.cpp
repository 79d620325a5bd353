/*
 * Replaces files by way of a temporary sibling and a rename, and reads them back with checks on
 * kind and size. Both writers share one routine and differ only in whether it syncs. The
 * path-based and folder-based readers open the file here and then go through the same loop as a
 * descriptor the caller opened. Failures on the write side are told through errno, so cleanup
 * saves and restores it; the bounded readers put it in their result instead.
 */
#include "platform/AtomicFile.h"

#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::AtomicFile {

namespace {

int retryClose(int fd) {
    // close() is not retried on EINTR on Linux: the descriptor is gone either way.
    return ::close(fd);
}

bool syncFolderOf(const QByteArray& path) {
    const QByteArray folder = FileUrl::parentPath(path);
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems can't sync folders
    // Closing may overwrite errno, and the caller is to see why the sync failed.
    const int saved = errno;
    retryClose(fd);
    errno = saved;
    return ok;
}

// Leaves `fd` open, since it may be the caller's; openAndRead() closes its own. Data is handed
// over only at the end, so a result that isn't ok holds none, even when part was read.
ReadResult readOpened(int fd, int64_t limit) {
    ReadResult result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = ReadStatus::notRegular;
        return result;
    }
    // A file of exactly `limit` bytes is still taken.
    if (st.st_size > limit) {
        result.status = ReadStatus::tooLarge;
        return result;
    }
    QByteArray out;
    out.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            result.error = errno;
            return result;
        }
        if (n == 0) break;
        // The file may grow while it is read: the limit holds all the same.
        if (out.size() + n > limit) {
            result.status = ReadStatus::tooLarge;
            return result;
        }
        out.append(buf, n);
    }
    result.status = ReadStatus::ok;
    result.data = std::move(out);
    return result;
}

ReadResult openAndRead(int folderFd, const QByteArray& name, int64_t limit) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the fstat in
    // readOpened() can refuse it. A link at the last component fails with ELOOP, a socket with
    // ENXIO.
    const int fd =
        ::openat(folderFd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ReadResult result;
        result.error = errno;
        if (errno == ENOENT || errno == ENOTDIR)
            result.status = ReadStatus::missing;
        else if (errno == ELOOP || errno == ENXIO)
            result.status = ReadStatus::notRegular;
        return result;
    }
    ReadResult result = readOpened(fd, limit);
    retryClose(fd);
    return result;
}

} // namespace

namespace {

bool writeFile(const QByteArray& path, const QByteArray& data, int mode, bool synced) {
    MountStall::at(path);
    SupportPaths::makeFolders(FileUrl::parentPath(path));
    // In the same folder as `path`, as rename() can't cross file systems. mkostemp() fills in the
    // X's in place.
    QByteArray temp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    auto fail = [&](bool closeFirst) {
        const int saved = errno;
        if (closeFirst) retryClose(fd);
        ::unlink(temp.constData());
        errno = saved;
        return false;
    };
    // mkostemp() creates the file as 0600; fchmod() sets the exact mode, which the umask doesn't
    // reduce.
    if (::fchmod(fd, mode_t(mode)) != 0) return fail(true);
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // A write may take only part: of 10 bytes with 4 taken, the next round starts at byte 4
        // with 6 left.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(true);
        }
        p += n;
        left -= n;
    }
    // Before the rename, or a power cut could leave the new name on content that never reached the
    // disk.
    if (synced && ::fsync(fd) != 0) return fail(true);
    // Some file systems report a failed write only at close. The descriptor is gone even then, so
    // fail() must not close it again.
    if (retryClose(fd) != 0) return fail(false);
    if (::rename(temp.constData(), path.constData()) != 0) return fail(false);
    return !synced || syncFolderOf(path);
}

} // namespace

bool write(const QByteArray& path, const QByteArray& data, int mode) {
    return writeFile(path, data, mode, true);
}

bool writeUnsynced(const QByteArray& path, const QByteArray& data, int mode) {
    return writeFile(path, data, mode, false);
}

ReadResult readRegular(const QByteArray& path, int64_t limit) {
    MountStall::at(path);
    return openAndRead(AT_FDCWD, path, limit);
}

ReadResult readRegularAt(int folderFd, const QByteArray& name, int64_t limit) {
    return openAndRead(folderFd, name, limit);
}

ReadResult readOpenFile(int fd, int64_t limit) {
    return readOpened(fd, limit);
}

// Folds every failure into none; a caller that must tell a missing file from an unreadable one
// needs readRegular().
std::optional<QByteArray> read(const QByteArray& path, int64_t limit) {
    ReadResult result = readRegular(path, limit);
    if (!result.ok()) return std::nullopt;
    return std::move(result.data);
}

QByteArray setAside(const QByteArray& path) {
    struct stat st {};
    // lstat() sees a link itself, so a dangling one is set aside too.
    if (::lstat(path.constData(), &st) != 0) return {};
    const QByteArray stem =
        path + ".corrupt-" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
    for (int n = 0; n < 1000; ++n) {
        const QByteArray candidate = n == 0 ? stem : stem + '-' + QByteArray::number(n);
        // Never replaces an earlier set-aside copy.
        if (FileCalls::renameNoReplace(AT_FDCWD, path.constData(), AT_FDCWD, candidate.constData()) == 0)
            return candidate;
        // Only a taken name is worth another try: the stem, then stem-1 up to stem-999.
        if (errno != EEXIST) return {};
    }
    return {};
}

QByteArray readHead(int fd, int64_t limit) {
    QByteArray data;
    // The whole limit is allocated up front, and a negative one counts as 0. With a limit of 4096
    // and a file of 100 bytes, the first read gives 100, the second 0, and the buffer is cut to
    // 100.
    data.resize(qsizetype(std::max<int64_t>(limit, 0)));
    int64_t done = 0;
    while (done < limit) {
        const ssize_t n =
            ::pread(fd, data.data() + done, size_t(std::min<int64_t>(limit - done, 1 << 20)), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    data.resize(qsizetype(done));
    return data;
}

} // namespace kestrove::AtomicFile
