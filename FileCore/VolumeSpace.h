#pragma once

#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

// Free space of the volume that holds a URL.
//
// Linux keeps no purgeable storage, so the important-usage figure is not
// reported; the plain available capacity is statvfs's f_bavail × f_frsize,
// the space an ordinary user's files may still take (blocks reserved for
// the administrator are left out).
namespace VolumeSpace {

struct Values {
    std::optional<int64_t> availableForImportantUsage;
    std::optional<int64_t> available;
    std::optional<int64_t> capacity; // f_blocks × f_frsize
};

// The figures of the volume holding `url` (the nearest existing folder for a
// path that doesn't exist); none when they can't be read.
std::optional<Values> read(const QUrl& url);
// Free bytes: the important-usage figure when it is positive, else the plain
// available capacity when present, else the important-usage figure as read.
std::optional<int64_t> free(const Values& values);
std::optional<int64_t> freeAt(const QUrl& url);

} // namespace VolumeSpace
} // namespace kestrove
