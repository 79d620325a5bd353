#include "platform/FileCopy.h"

#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::FileCopy {

namespace {

using FileCalls::Descriptor;

constexpr int64_t kChunk = 32 * 1024 * 1024;
constexpr size_t kBufferSize = 1024 * 1024;

const QList<QByteArray>& attributePrefixes() {
    static const QList<QByteArray> prefixes{QByteArrayLiteral("user."),
                                            QByteArrayLiteral("system.posix_acl_access"),
                                            QByteArrayLiteral("system.posix_acl_default")};
    return prefixes;
}

int openAt(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void fill(SourceFacts* facts, const struct ::stat& st) {
    if (!facts) return;
    facts->device = st.st_dev;
    facts->inode = st.st_ino;
    facts->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts->size = st.st_size;
    facts->mode = st.st_mode;
}

void copyOwner(int fd, const struct ::stat& st) {
    if (::geteuid() == 0) {
        (void)::fchown(fd, st.st_uid, st.st_gid);
    } else if (st.st_gid != ::getegid()) {
        (void)::fchown(fd, uid_t(-1), st.st_gid); // allowed for the user's own groups
    }
}

void copyTimes(int fd, const struct ::stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(fd, times);
}

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Reads until `length` bytes or the end; -1 on failure.
ssize_t readFully(int fd, char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

bool fallBack(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

// Copies a regular file's data; 0 or errno.
int copyData(int from, int to, const char* targetName, int64_t size, const Progress& progress) {
    int64_t copied = 0;
    auto report = [&]() { return !progress || progress(copied); };

    if (size > 0 && ::ioctl(to, FICLONE, from) == 0) {
        copied = size;
        return report() ? 0 : ECANCELED;
    }

    enum class Method { copyFileRange, sendFile, readWrite } method = Method::copyFileRange;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (const int fault = FileCalls::injectedFault(FileCalls::Call::copyData, targetName)) return fault;
        ssize_t n = 0;
        const size_t want = size_t(kChunk);
        if (method == Method::copyFileRange) {
            n = ::copy_file_range(from, nullptr, to, nullptr, want, 0);
            if (n < 0 && errno != EINTR && fallBack(errno) && copied == 0) {
                method = Method::sendFile;
                continue;
            }
        } else if (method == Method::sendFile) {
            n = ::sendfile(to, from, nullptr, want);
            if (n < 0 && errno != EINTR && fallBack(errno) && copied == 0) {
                method = Method::readWrite;
                continue;
            }
        } else {
            if (!buffer) buffer.reset(new char[kBufferSize]);
            n = ::read(from, buffer.get(), kBufferSize);
            if (n > 0 && !writeAll(to, buffer.get(), size_t(n))) return errno;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) {
            // Some pseudo file systems report a size but give nothing through
            // the in-kernel calls; read them the plain way.
            if (copied == 0 && size > 0 && method != Method::readWrite) {
                method = Method::readWrite;
                continue;
            }
            return 0;
        }
        copied += n;
        if (!report()) return ECANCELED;
        // Done at the size the file had when it was opened; the call that
        // would only confirm the end is saved.
        if (copied >= size && size > 0) return 0;
    }
}

int copyRegular(int sourceDir, const char* sourceName, const struct ::stat& seen, int targetDir,
                const char* targetName, const Progress& progress) {
    // O_NONBLOCK keeps the open from hanging on a FIFO swapped in for the
    // file; reads of regular files don't heed it.
    Descriptor from(openAt(sourceDir, sourceName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!from.isOpen()) return errno == ELOOP ? ENOENT : errno;
    struct ::stat st {};
    if (::fstat(from.get(), &st) < 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) return ENOENT;

    Descriptor to(openAt(targetDir, targetName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!to.isOpen()) return errno;
    if (st.st_size >= kChunk) ::posix_fadvise(from.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    int error = copyData(from.get(), to.get(), targetName, st.st_size, progress);
    if (!error) {
        copyOwner(to.get(), st);
        if (::fchmod(to.get(), st.st_mode & 07777) < 0) error = errno;
    }
    if (!error) {
        ExtendedAttributes::copy(from.get(), to.get(), attributePrefixes());
        copyTimes(to.get(), st);
        if (::close(to.release()) < 0 && errno != EINTR) error = errno;
    }
    if (error) {
        to.reset();
        FileCalls::unlinkAt(targetDir, targetName);
    }
    return error;
}

int copyLink(int sourceDir, const char* sourceName, const struct ::stat& st, int targetDir,
             const char* targetName) {
    QByteArray target(qsizetype(st.st_size > 0 ? st.st_size + 1 : 4096), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(sourceDir, sourceName, target.data(), size_t(target.size()));
        if (n < 0) return errno == EINVAL ? ENOENT : errno; // EINVAL: no longer a link
        if (n < target.size()) {
            target.truncate(n);
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.constData(), targetDir, targetName) < 0) return errno;
    if (::geteuid() == 0) (void)::fchownat(targetDir, targetName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(targetDir, targetName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int copySpecial(const struct ::stat& st, int targetDir, const char* targetName) {
    if (::mknodat(targetDir, targetName, (st.st_mode & S_IFMT) | 0600, st.st_rdev) < 0) return errno;
    if (::geteuid() == 0) (void)::fchownat(targetDir, targetName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    (void)::fchmodat(targetDir, targetName, st.st_mode & 07777, 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(targetDir, targetName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

} // namespace

int examine(int dir, const char* name, SourceFacts* facts) {
    struct ::stat st {};
    if (FileCalls::statAt(dir, name, &st) < 0) return errno;
    fill(facts, st);
    return 0;
}

int copyItem(int sourceDir, const char* sourceName, int targetDir, const char* targetName,
             const Progress& progress, SourceFacts* facts) {
    struct ::stat st {};
    if (FileCalls::statAt(sourceDir, sourceName, &st) < 0) return errno;
    fill(facts, st);
    if (const int fault = FileCalls::injectedFault(FileCalls::Call::openSource, sourceName)) return fault;
    if (S_ISREG(st.st_mode)) return copyRegular(sourceDir, sourceName, st, targetDir, targetName, progress);
    if (S_ISLNK(st.st_mode)) return copyLink(sourceDir, sourceName, st, targetDir, targetName);
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return copySpecial(st, targetDir, targetName);
}

void copyFolderMetadata(int sourceFd, int targetFd) {
    struct ::stat st {};
    if (::fstat(sourceFd, &st) < 0) return;
    copyOwner(targetFd, st);
    (void)::fchmod(targetFd, st.st_mode & 07777);
    ExtendedAttributes::copy(sourceFd, targetFd, attributePrefixes());
    copyTimes(targetFd, st);
}

CompareResult compare(int sourceDir, const char* sourceName, int copyDir, const char* copyName) {
    struct ::stat a {};
    struct ::stat b {};
    if (FileCalls::statAt(sourceDir, sourceName, &a) < 0) return {Comparison::sourceUnreadable, errno};
    if (FileCalls::statAt(copyDir, copyName, &b) < 0) return {Comparison::copyUnreadable, errno};
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || a.st_size != b.st_size)
        return {Comparison::different, 0};

    if (S_ISLNK(a.st_mode)) {
        char ta[PATH_MAX + 1];
        char tb[PATH_MAX + 1];
        const ssize_t na = ::readlinkat(sourceDir, sourceName, ta, sizeof ta);
        if (na < 0) return {Comparison::sourceUnreadable, errno};
        const ssize_t nb = ::readlinkat(copyDir, copyName, tb, sizeof tb);
        if (nb < 0) return {Comparison::copyUnreadable, errno};
        const bool same = na == nb && std::memcmp(ta, tb, size_t(na)) == 0;
        return {same ? Comparison::same : Comparison::different, 0};
    }
    if (!S_ISREG(a.st_mode)) return {Comparison::same, 0}; // nothing to read in a FIFO or device

    Descriptor from(openAt(sourceDir, sourceName, O_RDONLY | O_NOFOLLOW | O_NOCTTY));
    if (!from.isOpen()) return {Comparison::sourceUnreadable, errno};
    if (const int fault = FileCalls::injectedFault(FileCalls::Call::readBack, copyName))
        return {Comparison::copyUnreadable, fault};
    Descriptor copy(openAt(copyDir, copyName, O_RDONLY | O_NOFOLLOW | O_NOCTTY));
    if (!copy.isOpen()) return {Comparison::copyUnreadable, errno};
    // Read the disk rather than the cache: write the copy out, then drop its pages.
    (void)::fdatasync(copy.get());
    ::posix_fadvise(copy.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(from.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(copy.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<char[]> ba(new char[kBufferSize]);
    std::unique_ptr<char[]> bb(new char[kBufferSize]);
    for (;;) {
        const ssize_t na = readFully(from.get(), ba.get(), kBufferSize);
        if (na < 0) return {Comparison::sourceUnreadable, errno};
        const ssize_t nb = readFully(copy.get(), bb.get(), kBufferSize);
        if (nb < 0) return {Comparison::copyUnreadable, errno};
        if (na != nb || std::memcmp(ba.get(), bb.get(), size_t(na)) != 0) return {Comparison::different, 0};
        if (na == 0) return {Comparison::same, 0};
    }
}

} // namespace kestrove::FileCopy
