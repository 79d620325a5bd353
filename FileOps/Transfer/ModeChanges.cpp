#include "FileOps/Transfer/ModeChanges.h"

#include "platform/DirectoryScan.h"
#include "platform/FileUrl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::ModeChanges {

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// chmod of an item opened as a path descriptor: the kernel resolves the
// descriptor's /proc link to that very item, never to a link's target.
int setModeThrough(int fd, uint16_t mode) {
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::chmod(proc.constData(), mode) == 0 ? 0 : errno;
}

struct Walk {
    uid_t owner;
    const ModeFor& modeFor;
    InsideResult result;
    std::vector<char> buffer = std::vector<char>(64 * 1024);

    void fail(const QByteArray& path, int error) {
        result.failures.append({FileUrl::fromPath(path), errorText(error)});
    }

    // Everything inside the open folder `dirfd` (whose path is `path`).
    void folder(int dirfd, const QByteArray& path) {
        // Names first: changing a folder's mode while its listing is read
        // could end the listing early.
        QList<QByteArray> names;
        {
            DirectoryScan scan(dirfd, buffer.data(), long(buffer.size()));
            DirectoryScan::Entry entry;
            while (scan.next(entry))
                names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
            if (scan.error()) fail(path, scan.error());
        }
        for (const QByteArray& name : names)
            item(dirfd, path, name);
    }

    void item(int dirfd, const QByteArray& folderPath, const QByteArray& name) {
        const QByteArray path = FileUrl::joinPath(folderPath, name);
        const int fd = ::openat(dirfd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return; // gone meanwhile
        struct ::stat st {};
        if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != owner) {
            ::close(fd);
            return;
        }
        const uint16_t mode = modeFor(st.st_mode, S_ISDIR(st.st_mode));
        if ((st.st_mode & 07777) != mode) {
            if (const int error = setModeThrough(fd, mode)) {
                fail(path, error);
            } else {
                ++result.changed;
            }
        } else {
            ++result.changed;
        }
        if (S_ISDIR(st.st_mode)) {
            // Opened again for reading, without following a link, and
            // checked to be the folder just changed.
            const int listing = DirectoryScan::openChild(dirfd, name.constData());
            struct ::stat again {};
            if (listing < 0) {
                fail(path, errno);
            } else if (::fstat(listing, &again) == 0 && again.st_ino == st.st_ino &&
                       again.st_dev == st.st_dev) {
                folder(listing, path);
            }
            if (listing >= 0) DirectoryScan::close(listing);
        }
        ::close(fd);
    }
};

} // namespace

int setMode(const QByteArray& path, uint16_t mode) {
    const int fd = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct ::stat st {};
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (!error && S_ISLNK(st.st_mode)) error = ELOOP;
    if (!error) error = setModeThrough(fd, mode);
    ::close(fd);
    return error;
}

InsideResult applyInside(const QList<QUrl>& folders, uid_t owner, const ModeFor& modeFor) {
    Walk walk{owner, modeFor, {}};
    for (const QUrl& url : folders) {
        const QByteArray path = FileUrl::path(url);
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue; // not a folder: nothing inside
        walk.folder(fd, path);
        ::close(fd);
    }
    return walk.result;
}

} // namespace kestrove::ModeChanges
