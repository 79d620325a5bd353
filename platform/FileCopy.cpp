#include "platform/FileCopy.h"

#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <chrono>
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

// Between chunks a pause or a stop is heeded.
constexpr int64_t kChunk = 32 * 1024 * 1024;
constexpr size_t kBufferSize = 1024 * 1024;

// The length asked of one in-kernel copy call. It starts at one chunk and
// doubles while calls come back quickly, so a fast volume copies a big file
// in a few calls, and halves again when a call keeps the copy from hearing
// a stop for long; progress and a stop are heeded between calls.
class CallLength {
public:
    size_t next(int64_t remaining) {
        m_started = std::chrono::steady_clock::now();
        return size_t(std::max<int64_t>(1, std::min(remaining, m_length)));
    }
    void done(ssize_t copied) {
        const auto took = std::chrono::steady_clock::now() - m_started;
        if (copied < m_length) return; // the end, or a short call: no measure of the pace
        if (took < kQuick) m_length = std::min(m_length * 2, kLongest);
        else if (took > kSlow) m_length = std::max(m_length / 2, kChunk);
    }

private:
    static constexpr auto kQuick = std::chrono::milliseconds(150);
    static constexpr auto kSlow = std::chrono::milliseconds(400);
    // Below the kernel's limit of one call (2 GiB less a page).
    static constexpr int64_t kLongest = int64_t(1) << 30;
    int64_t m_length = kChunk;
    std::chrono::steady_clock::time_point m_started;
};

const QList<QByteArray>& attributePrefixes() {
    return ExtendedAttributes::copiedPrefixes();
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

// Copies `length` bytes at `offset` of one file to the same offset of the
// other, in chunks, telling `done` after each; 0 or errno.
int copyRange(int from, int to, const char* targetName, int64_t offset, int64_t length,
              const std::function<bool(int64_t)>& done) {
    bool inKernel = true;
    std::unique_ptr<char[]> buffer;
    CallLength callLength;
    while (length > 0) {
        if (const int fault = FileCalls::injectedFault(FileCalls::Call::copyData, targetName)) return fault;
        ssize_t n;
        if (inKernel) {
            loff_t in = offset;
            loff_t out = offset;
            n = ::copy_file_range(from, &in, to, &out, callLength.next(length), 0);
            callLength.done(n);
            if (n < 0 && errno != EINTR && fallBack(errno)) {
                inKernel = false;
                continue;
            }
        } else {
            if (!buffer) buffer.reset(new char[kBufferSize]);
            n = ::pread(from, buffer.get(), size_t(std::min<int64_t>(length, int64_t(kBufferSize))), offset);
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::pwrite(to, buffer.get() + written, size_t(n - written), offset + written);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : EIO;
                written += w;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0; // the file shrank
        offset += n;
        length -= n;
        if (!done(offset)) return ECANCELED;
    }
    return 0;
}

// Copies only the parts of a sparse file that hold data, so the copy keeps
// its holes. -1 when the file system can't tell data from holes (the caller
// copies it densely), else 0 or errno.
int copySparse(int from, int to, const char* targetName, int64_t size, const Progress& progress) {
    int64_t position = 0;
    while (position < size) {
        off_t data = ::lseek(from, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break; // nothing but a hole up to the end
            if (position == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return -1;
            return errno;
        }
        if (data >= size) break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) return errno;
        hole = std::min<off_t>(hole, size);
        if (const int error = copyRange(from, to, targetName, data, hole - data,
                                        [&](int64_t at) { return !progress || progress(at); }))
            return error;
        position = hole;
    }
    if (::ftruncate(to, size) < 0) return errno;
    return progress && !progress(size) ? ECANCELED : 0;
}

// Copies a regular file's data; 0 or errno.
int copyData(int from, int to, const char* targetName, const struct ::stat& st, const Progress& progress) {
    const int64_t size = st.st_size;
    int64_t copied = 0;
    auto report = [&]() { return !progress || progress(copied); };

    if (size > 0 && ::ioctl(to, FICLONE, from) == 0) {
        copied = size;
        return report() ? 0 : ECANCELED;
    }
    // Fewer blocks than the size needs: the file has holes.
    if (size > 0 && int64_t(st.st_blocks) * 512 < size) {
        const int result = copySparse(from, to, targetName, size, progress);
        if (result >= 0) return result;
    }

    enum class Method { copyFileRange, sendFile, readWrite } method = Method::copyFileRange;
    std::unique_ptr<char[]> buffer;
    CallLength callLength;
    for (;;) {
        if (const int fault = FileCalls::injectedFault(FileCalls::Call::copyData, targetName)) return fault;
        ssize_t n = 0;
        // What is left of the size the file had when opened (a chunk once
        // that is reached, to find the end of a file that grew).
        const int64_t left = size > copied ? size - copied : kChunk;
        const size_t want = size_t(kChunk);
        if (method == Method::copyFileRange) {
            n = ::copy_file_range(from, nullptr, to, nullptr, callLength.next(left), 0);
            callLength.done(n);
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

// Copies the attributes a copy keeps (user, access lists, trusted where
// allowed); the errno of what could not be kept, else 0. A source whose file
// system has no attributes has none to lose.
int keepAttributes(int from, int to, const char* targetName) {
    if (const int fault = FileCalls::injectedFault(FileCalls::Call::copyAttributes, targetName)) return fault;
    const int error = ExtendedAttributes::copy(from, to, attributePrefixes());
    if (error != ENOTSUP && error != EOPNOTSUPP) return error;
    const auto names = ExtendedAttributes::list(from);
    if (!names) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : error;
    for (const QByteArray& name : *names) {
        for (const QByteArray& prefix : attributePrefixes()) {
            if (name.startsWith(prefix)) return error;
        }
    }
    return 0;
}

int copyRegular(int sourceDir, const char* sourceName, const struct ::stat& seen, int targetDir,
                const char* targetName, const Progress& progress, SourceFacts* facts) {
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
    int error = copyData(from.get(), to.get(), targetName, st, progress);
    if (!error) {
        copyOwner(to.get(), st);
        if (::fchmod(to.get(), st.st_mode & 07777) < 0) error = errno;
    }
    if (!error) {
        const int lost = keepAttributes(from.get(), to.get(), targetName);
        if (facts) facts->attributeError = lost;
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
    return copyItem(sourceDir, sourceName, st, targetDir, targetName, progress, facts);
}

int copyItem(int sourceDir, const char* sourceName, const struct ::stat& st, int targetDir,
             const char* targetName, const Progress& progress, SourceFacts* facts) {
    fill(facts, st);
    if (const int fault = FileCalls::injectedFault(FileCalls::Call::openSource, sourceName)) return fault;
    if (S_ISREG(st.st_mode))
        return copyRegular(sourceDir, sourceName, st, targetDir, targetName, progress, facts);
    if (S_ISLNK(st.st_mode)) return copyLink(sourceDir, sourceName, st, targetDir, targetName);
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return copySpecial(st, targetDir, targetName);
}

int copyFolderMetadata(int sourceFd, int targetFd) {
    struct ::stat st {};
    if (::fstat(sourceFd, &st) < 0) return 0;
    copyOwner(targetFd, st);
    (void)::fchmod(targetFd, st.st_mode & 07777);
    const int lost = keepAttributes(sourceFd, targetFd, "");
    copyTimes(targetFd, st);
    return lost;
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
