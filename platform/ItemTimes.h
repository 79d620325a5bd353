#pragma once

#include <QByteArray>
#include <ctime>
#include <optional>

namespace kestrove {

// An item's access and modification times to the nanosecond, read and set
// without following a final symbolic link.
namespace ItemTimes {

struct Times {
    timespec accessed{};
    timespec modified{};
};

// None when the item can't be looked at (errno set).
std::optional<Times> read(const QByteArray& path);
// 0 or the errno of the failure.
int set(const QByteArray& path, const Times& times);
// Sets both times to `seconds` before now; 0 or the errno of the failure.
int setToAgo(const QByteArray& path, double seconds);

} // namespace ItemTimes
} // namespace kestrove
