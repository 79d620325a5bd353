#include "Browser/GalleryView/PictureRotation.h"

#include "FileOps/Documents/PictureTags.h"
#include "FileOps/Transfer/FileReplacement.h"
#include "Support/Thumbnails.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QTransform>
#include <QUuid>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::PictureRotation {

namespace {

// The picture as read: the file opened for replacing, and its bytes.
struct Original {
    FileReplacement::Opened file;
    QByteArray data;
};

bool readOriginal(const QUrl& url, Original& original) {
    if (!url.isLocalFile()) return false;
    original.file = FileReplacement::Opened::open(FileUrl::path(url));
    if (!original.file.isOpen()) return false;
    const AtomicFile::ReadResult read = original.file.read(sizeLimit);
    if (!read.ok() || read.data.isEmpty()) return false;
    original.data = read.data;
    return true;
}

Stamp stampOf(const struct ::stat& status) {
    return {int64_t(status.st_size), int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

// Puts `data` in the original's place, keeping its mode, owner and extended
// attributes, while the name still holds the file that was read, unchanged.
std::optional<Stamp> replace(Original& original, const QByteArray& data, QString* failure = nullptr) {
    const FileReplacement::Target& target = original.file.target();
    FileReplacement::Options options;
    options.prefix = scratchPrefix;
    // A turned picture is a new version: it takes the time of the turn.
    options.keepDates = false;
    try {
        const FileReplacement::Replaced replaced = FileReplacement::replace(target, data, options);
        if (!FileReplacement::discardOld(target, replaced))
            qWarning("The picture's earlier version couldn't be removed: %s", std::strerror(errno));
        return stampOf(replaced.status);
    } catch (const Error& error) {
        qWarning("The turned picture couldn't take the original's place: %s",
                 qPrintable(error.description()));
        if (failure) *failure = error.description();
        return std::nullopt;
    }
}

// A TIFF whose first page's orientation tag turns the whole picture: a
// picture of one page (the tag of the first turns only that one), and a TIFF
// by name and content, not a camera's raw file built the same way.
bool isPlainTiff(const QUrl& url, const QByteArray& data, PictureTags::Picture& image) {
    static const QMimeDatabase types;
    if (types.mimeTypeForFileNameAndData(FileUrl::lastComponent(url), data).name() != u"image/tiff")
        return false;
    return !image.exif("Exif.Thumbnail.ImageWidth") && !image.exif("Exif.Thumbnail.StripOffsets") &&
           !image.exif("Exif.Thumbnail.TileOffsets");
}

// A picture whose orientation lives in a tag the metadata library can
// rewrite in place.
std::unique_ptr<PictureTags::Picture> taggedImage(const QUrl& url, const QByteArray& data) {
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openMemory(data);
    if (!image) return nullptr;
    const QByteArray type = image->mimeType();
    if (type == "image/jpeg" || type == "image/webp") return image;
    if (type == "image/tiff" && isPlainTiff(url, data, *image)) return image;
    return nullptr;
}

int tagValue(PictureTags::Picture& image) {
    const std::optional<PictureTags::ExifValue> tag = image.exif("Exif.Image.Orientation");
    if (!tag || tag->count < 1 || tag->kind != PictureTags::ExifValue::Kind::integer) return 1;
    return int(tag->first);
}

std::optional<QByteArray> retagged(PictureTags::Picture& image, int value) {
    if (!image.setExifShort("Exif.Image.Orientation", uint16_t(value))) return std::nullopt;
    if (image.xmp("Xmp.tiff.Orientation") &&
        !image.setXmpText("Xmp.tiff.Orientation", QString::number(value)))
        return std::nullopt;
    return image.written();
}

// A lossless format Qt writes: turned pixel by pixel (its own orientation,
// if any, applied first) and saved in the same format with its text chunks.
std::optional<QByteArray> turnedLossless(const QByteArray& data, bool clockwise) {
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    const QByteArray format = reader.format();
    if (format != "png" && format != "bmp") return std::nullopt;
    if (reader.imageCount() > 1 || !Thumbnails::pictureSizeAcceptable(reader.size())) return std::nullopt;
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    const QImage rotated = image.transformed(QTransform().rotate(clockwise ? 90 : -90));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, format);
    if (format == "png") writer.setCompression(9);
    if (!writer.write(rotated)) return std::nullopt;
    return out.data();
}

} // namespace

int turned(int orientation, bool clockwise) {
    // Index: the current value 1…8; the clockwise quarter turn of each.
    static constexpr std::array<int, 9> right = {1, 6, 7, 8, 5, 2, 3, 4, 1};
    static constexpr std::array<int, 9> left = {1, 8, 5, 6, 7, 4, 1, 2, 3};
    if (orientation < 1 || orientation > 8) return 1;
    return clockwise ? right[size_t(orientation)] : left[size_t(orientation)];
}

std::optional<Stamp> stamp(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    struct ::stat status {};
    if (FileCalls::statAt(AT_FDCWD, FileUrl::path(url).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return stampOf(status);
}

std::optional<int> orientation(const QUrl& url) {
    Original original;
    if (!readOriginal(url, original)) return std::nullopt;
    auto image = taggedImage(url, original.data);
    if (!image) return std::nullopt;
    return tagValue(*image);
}

bool setOrientation(const QUrl& url, int value) {
    if (value < 1 || value > 8) return false;
    Original original;
    if (!readOriginal(url, original)) return false;
    auto image = taggedImage(url, original.data);
    if (!image) return false;
    const std::optional<QByteArray> data = retagged(*image, value);
    return data && replace(original, *data);
}

std::optional<Stamp> rotate(const QUrl& url, bool clockwise, QString* failure, Interlude* interlude) {
    Original original;
    if (!readOriginal(url, original)) return std::nullopt;
    std::optional<QByteArray> data;
    if (auto image = taggedImage(url, original.data))
        data = retagged(*image, turned(tagValue(*image), clockwise));
    else
        data = turnedLossless(original.data, clockwise);
    if (!data) return std::nullopt;
    if (interlude) interlude->afterReading(url);
    return replace(original, *data, failure);
}

} // namespace kestrove::PictureRotation
