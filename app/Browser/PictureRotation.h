#pragma once

#include "platform/TemporaryNames.h"
#include <QByteArray>
#include <QList>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

// Turning pictures a quarter turn without losing anything: a JPEG or WebP
// keeps its compressed data and only its EXIF orientation changes (exiv2); a
// PNG or BMP is turned pixel by pixel and saved again in its own lossless
// format. Every other kind is refused. The new picture is written to a
// scratch file beside the old one (".kestrove-rotate-" and a UUID), given
// the old one's mode, owner and extended attributes, put on disk and renamed
// over it; the old picture is never touched before the new one is complete.
// Reads and writes the disk: call it on a worker, never on the main thread.
namespace PictureRotation {

inline constexpr const char* scratchPrefix = TemporaryNames::rotatePrefix;
// Larger pictures are not read into memory for turning.
inline constexpr int64_t sizeLimit = 512LL * 1024 * 1024;

// The EXIF orientation (1 to 8) after a quarter turn; any other value
// becomes 1.
int turned(int orientation, bool clockwise);

// What a file looked like right after it was turned: an undo turns back only
// a file that still looks the same.
struct Stamp {
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
};
std::optional<Stamp> stamp(const QUrl& url);

// The orientation tag of a JPEG or WebP (1 when it has none); none for a
// file that can't be read or holds another kind of picture.
std::optional<int> orientation(const QUrl& url);
// Rewrites a JPEG's or WebP's orientation tag to `value` (1 to 8) without
// re-encoding; false when the file can't be rewritten so.
bool setOrientation(const QUrl& url, int value);

// Turns the picture; the stamp of the new file when it was turned, none when
// it was left as it was.
std::optional<Stamp> rotate(const QUrl& url, bool clockwise);

} // namespace PictureRotation
} // namespace kestrove
