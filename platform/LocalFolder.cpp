#include "platform/LocalFolder.h"

#include "platform/FileUrl.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::LocalFolder {

int makeFolders(const QByteArray& path, int mode) {
    if (path.isEmpty()) return ENOENT;
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const QByteArray parent = FileUrl::parentPath(path);
    if (parent != path) {
        if (const int error = makeFolders(parent, mode)) return error;
    }
    if (::mkdir(path.constData(), mode_t(mode)) == 0) return 0;
    const int error = errno;
    if (error == EEXIST && ::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
}

int makeRealFolder(const QByteArray& path, int mode) {
    if (::mkdir(path.constData(), mode_t(mode)) == 0) return 0;
    const int error = errno;
    if (error != EEXIST) return error;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return 0;
    return S_ISLNK(st.st_mode) ? EEXIST : ENOTDIR;
}

int rename(const QByteArray& from, const QByteArray& to) {
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int removeFile(const QByteArray& path) {
    return ::unlink(path.constData()) == 0 ? 0 : errno;
}

} // namespace kestrove::LocalFolder
