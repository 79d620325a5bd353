/*
 * Reads and sets times by path, so that a symbolic link's own times are meant; setToAgo works out
 * one moment and passes it to set for both.
 */
#include "platform/ItemTimes.h"

#include <cerrno>
#include <cmath>
#include <ctime>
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

int setToAgo(const QByteArray& path, double seconds) {
    timespec now{};
    std::timespec_get(&now, TIME_UTC);
    const double then = double(now.tv_sec) + double(now.tv_nsec) / 1e9 - seconds;
    // Rounding down keeps the nanoseconds from going negative before 1970: -1.25 becomes -2
    // seconds and 750000000 nanoseconds.
    const double whole = std::floor(then);
    const timespec at{time_t(whole), long((then - whole) * 1e9)};
    return set(path, {at, at});
}

} // namespace kestrove::ItemTimes
