/*
 * Reads an entry's status through statx, and the list of names a folder wants hidden. Both ways of
 * reading a status end in the same conversion from the raw record, which can also be called
 * directly with a record obtained elsewhere. For hidden names, the folder is opened if only its
 * path is known, a regular file is read relative to it with a size limit, and the contents go to
 * the parser.
 */
#include "platform/FileStatus.h"

#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrove {

namespace {
constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
inline Date toDate(const statx_timestamp& t) {
    return Date::fromUnix(int64_t(t.tv_sec), int64_t(t.tv_nsec));
}
} // namespace

bool FileStatus::isDirectory() const {
    return S_ISDIR(mode);
}
bool FileStatus::isRegular() const {
    return S_ISREG(mode);
}
bool FileStatus::isSymlink() const {
    return S_ISLNK(mode);
}
bool FileStatus::isImmutable() const {
    return attributes & STATX_ATTR_IMMUTABLE;
}

FileStatus FileStatus::fromStatx(const struct ::statx& sx) {
    FileStatus s;
    s.mode = sx.stx_mode;
    s.inode = sx.stx_ino;
    s.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    s.links = sx.stx_nlink;
    s.uid = sx.stx_uid;
    s.gid = sx.stx_gid;
    s.size = int64_t(sx.stx_size);
    s.blocks = int64_t(sx.stx_blocks);
    // The mask says which attribute bits the file system supports; the others carry no meaning and
    // are dropped.
    s.attributes = sx.stx_attributes & sx.stx_attributes_mask;
    s.modified = toDate(sx.stx_mtime);
    s.changed = toDate(sx.stx_ctime);
    s.accessed = toDate(sx.stx_atime);
    s.hasBirth = sx.stx_mask & STATX_BTIME;
    // Needs s.modified, so it has to come after that is filled.
    s.birth = s.hasBirth ? toDate(sx.stx_btime) : s.modified;
    return s;
}

std::optional<FileStatus> FileStatus::read(int dirfd, const char* name, bool follow) {
    struct statx sx {};
    // AT_NO_AUTOMOUNT keeps a mere status call from mounting an automount point named by the last
    // component.
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT;
    if (::statx(dirfd, name, flags, kMask, &sx) != 0) return std::nullopt;
    return fromStatx(sx);
}

std::optional<FileStatus> FileStatus::read(const QByteArray& path, bool follow) {
    MountStall::at(path);
    return read(AT_FDCWD, path.constData(), follow);
}

namespace HiddenFile {

QSet<QByteArray> parse(const QByteArray& content) {
    QSet<QByteArray> names;
    for (const QByteArray& line : content.split('\n')) {
        QByteArray name = line;
        if (name.endsWith('\r')) name.chop(1);
        // An entry's name can't contain a slash, so such a line could match nothing in the folder.
        if (!name.isEmpty() && !name.contains('/')) names.insert(name);
    }
    return names;
}

QSet<QByteArray> namesIn(int dirfd) {
    // A .hidden file is a short list; anything large, or a FIFO, device or
    // link in its place, is not one.
    const AtomicFile::ReadResult read = AtomicFile::readRegularAt(dirfd, ".hidden", 1 << 20);
    if (!read.ok()) return {};
    return parse(read.data);
}

QSet<QByteArray> namesIn(const QByteArray& folderPath) {
    const int fd = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    QSet<QByteArray> names = namesIn(fd);
    ::close(fd);
    return names;
}

} // namespace HiddenFile
} // namespace kestrove
