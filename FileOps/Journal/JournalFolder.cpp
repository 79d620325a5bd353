/*
 * Keeps record files in a folder, each locked with flock while its writer needs it, so that
 * records left by a dead process can be told from those in use. A record is written to a temporary
 * file, locked first and then renamed into place; the open descriptor carries the lock and is kept
 * per id until the record ends. Reading and clean-up try the same lock without waiting and pass
 * over what is held. The system drops a lock when its descriptors close, as they do when a process
 * ends.
 */
#include "FileOps/Journal/JournalFolder.h"

#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QList>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::JournalFolder {

std::optional<QByteArray> Location::directory() const {
    std::lock_guard guard(m_lock);
    return m_directory;
}

void Location::setDirectory(const std::optional<QByteArray>& folder) {
    std::lock_guard guard(m_lock);
    m_directory = folder;
}

QByteArray Location::path() const {
    if (std::optional<QByteArray> folder = directory()) return *folder;
    return FileUrl::joinPath(FileUrl::joinPath(SupportPaths::supportFolder(), "Journal"), m_name);
}

bool Journal::write(const QUuid& id, const QByteArray& data, bool synced) {
    const QByteArray folder = path();
    // The result isn't looked at: without the folder the temporary file can't be made, and the
    // write answers false.
    SupportPaths::makeFolders(folder);
    return m_locks.write(id, folder, fileName(id), std::vector<Piece>{Piece(QByteArrayView(data))}, synced);
}

// The path is worked out anew, so the folder must still be the one the record was written to.
void Journal::end(const QUuid& id) {
    m_locks.end(id, path(), fileName(id));
}

// Upper case matters: isTemporaryName accepts only digits and A to F in the UUID part.
QByteArray Journal::fileName(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json";
}

bool HeldLocks::write(const QUuid& id, const QByteArray& folder, const QByteArray& name,
                      const QByteArray& data) {
    return write(id, folder, name, std::vector<QByteArrayView>{QByteArrayView(data)});
}

bool HeldLocks::write(const QUuid& id, const QByteArray& folder, const QByteArray& name,
                      const std::vector<QByteArrayView>& pieces, bool synced) {
    return write(id, folder, name, std::vector<Piece>(pieces.begin(), pieces.end()), synced);
}

bool HeldLocks::write(const QUuid& id, const QByteArray& folder, const QByteArray& name,
                      const std::vector<Piece>& pieces, bool synced) {
    const int fd = writeLocked(folder, name, pieces, synced);
    if (fd < 0) return false;
    std::lock_guard guard(m_lock);
    // When a record is rewritten under the same name, the new file is already locked and in place
    // here. The old descriptor belongs to a file that has lost its name, so the id has no unlocked
    // moment.
    const auto it = m_fds.find(id);
    if (it == m_fds.end()) {
        m_fds.insert(id, fd);
    } else {
        ::close(*it);
        *it = fd;
    }
    return true;
}

// Unlocked first, the file could be picked up by readUnheld as left over while it still has its
// name.
void HeldLocks::end(const QUuid& id, const QByteArray& folder, const QByteArray& name) {
    ::unlink(FileUrl::joinPath(folder, name).constData());
    // The lock goes only once the file is gone.
    std::lock_guard guard(m_lock);
    if (const auto it = m_fds.constFind(id); it != m_fds.cend()) {
        ::close(*it);
        m_fds.erase(it);
    }
}

// Each returned File keeps its descriptor and so the lock, which keeps other readers off the
// record. Files held by this process are skipped too, because flock ties a lock to the open file,
// not to the process.
std::vector<File> readUnheld(const QByteArray& folder, int64_t limit) {
    DirectoryReader reader(folder);
    if (!reader.isOpen()) return {};
    QList<QByteArray> names;
    DirectoryReader::Entry e;
    while (reader.next(e))
        names.append(QByteArray(e.name.data(), qsizetype(e.name.size())));

    std::vector<File> files;
    for (const QByteArray& name : names) {
        if (!name.endsWith(".json") || name.startsWith('.')) continue;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a
        // named pipe; the fstat below then admits only regular files.
        FileCalls::Descriptor fd(::openat(reader.fd(), name.constData(),
                                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!fd.isOpen()) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Held by a run that is still going.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const AtomicFile::ReadResult data = AtomicFile::readOpenFile(fd.get(), limit);
        if (!data.ok()) continue;
        files.push_back({name, data.data, std::move(fd), st.st_dev, st.st_ino});
    }
    return files;
}

int writeLocked(const QByteArray& folder, const QByteArray& name, const QByteArray& data) {
    return writeLocked(folder, name, std::vector<QByteArrayView>{QByteArrayView(data)});
}

int writeLocked(const QByteArray& folder, const QByteArray& name, const std::vector<QByteArrayView>& pieces,
                bool synced) {
    return writeLocked(folder, name, std::vector<Piece>(pieces.begin(), pieces.end()), synced);
}

namespace {

bool writeAll(int fd, const char* data, int64_t size) {
    for (int64_t done = 0; done < size;) {
        // A write may take only part of the data, so the loop goes on from `done`.
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Copies `length` bytes at `offset` of `from` to the end of `to`: within the
// system where it can, else through a small buffer.
bool copyRange(int from, int64_t offset, int64_t length, int to) {
    off_t at = off_t(offset);
    int64_t left = length;
    while (left > 0) {
        // The call advances `at` itself, while the null offset makes `to` use its own file
        // position. If the system refuses after 60,000 of 100,000 bytes, the loop below goes on
        // from there with 40,000 left.
        const ssize_t n = ::copy_file_range(from, &at, to, nullptr, size_t(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return errno = EIO, false; // the file is shorter than it was
        // These errors mean that this kind of copy isn't available here, so the buffer takes over;
        // others end the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    char buffer[65536];
    while (left > 0) {
        const ssize_t n = ::pread(from, buffer, size_t(std::min<int64_t>(left, sizeof buffer)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errno = n == 0 ? EIO : errno, false;
        if (!writeAll(to, buffer, n)) return false;
        at += n;
        left -= n;
    }
    return true;
}

} // namespace

int writeLocked(const QByteArray& folder, const QByteArray& name, const std::vector<Piece>& pieces,
                bool synced) {
    const QByteArray path = FileUrl::joinPath(folder, name);
    QByteArray temp = path + ".tmp-XXXXXX";
    // Lying in the same folder, the temporary file can replace an earlier record in one step.
    // O_CLOEXEC keeps the descriptor from programs started later, which could otherwise hold the
    // lock after this process ends.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // The clean-up may change errno, so the cause is saved first. An earlier record under the
    // final name stays as it was.
    auto fail = [&] {
        const int saved = errno;
        ::unlink(temp.constData());
        ::close(fd);
        errno = saved;
        return -1;
    };
    // rename keeps the inode, so a lock taken now means the record appears under its final name
    // already locked.
    if (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail();
    for (const Piece& piece : pieces) {
        const bool written = piece.fd >= 0 ? copyRange(piece.fd, piece.offset, piece.length, fd)
                                           : writeAll(fd, piece.text.data(), piece.text.size());
        if (!written) return fail();
    }
    // The contents are synced before the rename, or a power cut could leave the final name on an
    // incomplete file.
    if ((synced && ::fsync(fd) != 0) || ::rename(temp.constData(), path.constData()) != 0) return fail();
    if (!synced) return fd;
    // Syncing the folder makes the rename itself last. The record is already in place, so a
    // failure here doesn't change the result.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return fd;
}

namespace {

// The digits of a UUID as the journals write it (upper case).
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

bool isTemporaryName(const QByteArray& name) {
    // "<UUID>" ".json.tmp-" "XXXXXX", as mkostemp fills it in.
    static constexpr qsizetype uuidLength = 36;
    static constexpr char middle[] = ".json.tmp-";
    static constexpr qsizetype middleLength = sizeof(middle) - 1;
    // The length must be 36 + 10 + 6 = 52. The whole shape is checked because removeAbandoned
    // deletes by it.
    if (name.size() != uuidLength + middleLength + 6) return false;
    for (qsizetype i = 0; i < uuidLength; ++i) {
        const char c = name.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !isHexDigit(c)) return false;
    }
    if (name.mid(uuidLength, middleLength) != middle) return false;
    for (qsizetype i = uuidLength + middleLength; i < name.size(); ++i)
        if (!isLetterOrDigit(name.at(i))) return false;
    return true;
}

int removeAbandoned(const QByteArray& folder) {
    DirectoryReader reader(folder);
    if (!reader.isOpen()) return 0;
    QList<QByteArray> names;
    DirectoryReader::Entry e;
    while (reader.next(e)) {
        const QByteArray name(e.name.data(), qsizetype(e.name.size()));
        if (isTemporaryName(name)) names.append(name);
    }
    int removed = 0;
    for (const QByteArray& name : names) {
        FileCalls::Descriptor fd(::openat(reader.fd(), name.constData(),
                                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A writer holds its temporary file locked from the moment it makes it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeIfSame(reader.fd(), name, st.st_dev, st.st_ino);
        ++removed;
    }
    return removed;
}

void removeIfSame(int folderFd, const QByteArray& name, dev_t device, ino_t inode) {
    struct stat st {};
    // The name may mean another file by now, and that one is left alone. While the caller's
    // descriptor is open, the inode number can't pass to a new file.
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (st.st_dev != device || st.st_ino != inode) return;
    ::unlinkat(folderFd, name.constData(), 0);
}

} // namespace kestrove::JournalFolder
