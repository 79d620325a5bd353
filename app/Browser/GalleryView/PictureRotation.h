#pragma once

#include "platform/TemporaryNames.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

// Turning pictures a quarter turn without losing anything: a JPEG, WebP or
// TIFF (of one page) keeps its picture data and only its EXIF orientation
// changes (exiv2); a PNG or BMP is turned pixel by pixel and saved again in
// its own lossless format. Every other kind is refused. The new picture is
// written to a scratch file beside the old one (".kestrove-rotate-" and a
// UUID, noted in the scratch journal first), given the old one's mode, owner
// and extended attributes, put on disk and swapped with it; the old picture
// is never touched before the new one is complete, and a picture another
// program saved since it was read is left as that program saved it.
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

// The orientation tag of a JPEG, WebP or TIFF (1 when it has none); none for a
// file that can't be read or holds another kind of picture.
std::optional<int> orientation(const QUrl& url);
// Rewrites a JPEG's, WebP's or TIFF's orientation tag to `value` (1 to 8) without
// re-encoding; false when the file can't be rewritten so.
bool setOrientation(const QUrl& url, int value);

// What runs between reading a picture and putting its turned version in its
// place (a test saves there as another program would).
class Interlude {
public:
    virtual ~Interlude() = default;
    virtual void afterReading(const QUrl& url) = 0;
};

// Turns the picture; the stamp of the new file when it was turned, none when
// it was left as it was. `failure` then gets the sentence for the user when
// the picture could have been turned but wasn't (another program changed it
// meanwhile, the new file couldn't be written), and stays empty for a kind
// that can't be turned.
std::optional<Stamp> rotate(const QUrl& url, bool clockwise, QString* failure = nullptr,
                            Interlude* interlude = nullptr);

} // namespace PictureRotation
} // namespace kestrove
