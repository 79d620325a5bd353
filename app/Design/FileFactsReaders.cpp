// The picture and PDF readers of FileFacts: each works on a descriptor that
// read() opened and checked, and reads at most a bounded part of the file.

#include "platform/AtomicFile.h"
#include "Design/FileFacts.h"
#include "Support/IgnoredError.h"
#include "Support/PdfPages.h"
#include "platform/PathCalls.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <cmath>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace kestrove::FileFacts {

namespace {

// Pictures keep their metadata near the start; a larger file is read only
// this far, so a huge file costs no more memory than this.
constexpr int64_t pictureReadLimit = 64 * 1024 * 1024;

std::optional<QString> text(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return std::nullopt;
    const QString value = QString::fromStdString(it->toString()).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<double> coordinate(const Exiv2::ExifData& exif, const char* key, const char* refKey) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    const auto ref = exif.findKey(Exiv2::ExifKey(refKey));
    if (it == exif.end() || ref == exif.end() || it->count() < 3) return std::nullopt;
    double degrees = 0;
    double scale = 1;
    for (long i = 0; i < 3; ++i) {
        const float part = it->toFloat(i);
        if (!std::isfinite(part)) return std::nullopt;
        degrees += double(part) / scale;
        scale *= 60;
    }
    const std::string r = ref->toString();
    if (r == "S" || r == "W") degrees = -degrees;
    return degrees;
}

} // namespace

void readPicture(int fd, int64_t size, Raw& raw) {
    const QByteArray data = AtomicFile::readHead(fd, std::min(size, pictureReadLimit));
    if (data.isEmpty()) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        if (image.get()) {
            image->readMetadata();
            if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
                raw.pixelWidth = image->pixelWidth();
                raw.pixelHeight = image->pixelHeight();
            }
            const Exiv2::ExifData& exif = image->exifData();
            raw.cameraMake = text(exif, "Exif.Image.Make");
            if (raw.cameraMake) raw.cameraModel = text(exif, "Exif.Image.Model");
            if (const auto artist = text(exif, "Exif.Image.Artist")) raw.authors = {*artist};
            const auto lat = coordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
            const auto lon = coordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
            if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180)
                raw.location = Location{*lat, *lon};
        }
    } catch (const std::exception&) {
        // Unreadable metadata leaves the facts it would have given out.
        noteIgnoredError("A picture's metadata couldn't be read", true);
    }
#pragma GCC diagnostic pop
    if (!raw.pixelWidth) {
        // Formats exiv2 doesn't size: the picture's header through Qt (no decoding).
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize dimensions = reader.size();
        if (dimensions.isValid() && !dimensions.isEmpty()) {
            raw.pixelWidth = dimensions.width();
            raw.pixelHeight = dimensions.height();
        }
    }
}

void readPdf(int fd, Raw& raw) {
    // The PDF library is not safe to use from several threads at once.
    static QMutex pdfLock;
    QMutexLocker lock(&pdfLock);
    const int copy = PathCalls::duplicate(fd);
    if (copy < 0) return;
    QFile file;
    if (!file.open(copy, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        PathCalls::closeDescriptor(copy);
        return;
    }
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) return;
    PdfPages::Status status;
    const std::unique_ptr<PdfPages::Document> document = reader->openDevice(&file, &status);
    if (!document) return;
    raw.pages = document->pageCount();
    const QString author = document->author();
    if (!author.isEmpty()) raw.authors = {author};
}

} // namespace kestrove::FileFacts
