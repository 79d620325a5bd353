#include "FileOps/ExclusiveRename.h"

#include "platform/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove {

namespace {

bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Renames after checking the destination; used where the file system has no
// exclusive rename and no hard links. An item that appears between the two
// calls is replaced: there is no better way on such a file system.
int checkedRename(int fromDir, const char* from, int toDir, const char* to) {
    struct ::stat st {};
    if (FileCalls::statAt(toDir, to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return FileCalls::renamePlain(fromDir, from, toDir, to);
}

} // namespace

int renameExclusiveAt(int fromDirFd, const QByteArray& fromName, int toDirFd, const QByteArray& toName) {
    const char* from = fromName.constData();
    const char* to = toName.constData();
    if (FileCalls::renameNoReplace(fromDirFd, from, toDirFd, to) == 0) return 0;
    const int error = errno;
    if (!unsupported(error)) return -1;

    struct ::stat st {};
    if (FileCalls::statAt(fromDirFd, from, &st) < 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        // EINVAL also means "a folder into itself": the plain rename says so too.
        return checkedRename(fromDirFd, from, toDirFd, to);
    }
    // A file: a hard link claims the new name atomically, then the old name goes.
    if (FileCalls::linkAt(fromDirFd, from, toDirFd, to) == 0) {
        if (FileCalls::unlinkAt(fromDirFd, from) == 0) return 0;
        const int unlinkError = errno;
        FileCalls::unlinkAt(toDirFd, to);
        errno = unlinkError;
        return -1;
    }
    const int linkError = errno;
    if (linkError == EPERM || linkError == EOPNOTSUPP || linkError == EMLINK || linkError == ENOSYS)
        return checkedRename(fromDirFd, from, toDirFd, to);
    errno = linkError;
    return -1;
}

int renameExclusive(const QByteArray& from, const QByteArray& to) {
    return renameExclusiveAt(AT_FDCWD, from, AT_FDCWD, to);
}

} // namespace kestrove
