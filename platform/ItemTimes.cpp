#include "platform/ItemTimes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove::ItemTimes {

std::optional<Times> read(const QByteArray& path) {
    struct ::stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    return Times{st.st_atim, st.st_mtim};
}

int set(const QByteArray& path, const Times& times) {
    const struct timespec both[2] = {times.accessed, times.modified};
    return ::utimensat(AT_FDCWD, path.constData(), both, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

} // namespace kestrove::ItemTimes
