// The picture and PDF readers of FileFacts: each works on a descriptor that
// read() opened and checked, and reads at most a bounded part of the file.

#include "Design/FileFacts.h"
#include "FileOps/Documents/PictureTags.h"
#include "Support/PdfPages.h"
#include "platform/AtomicFile.h"
#include "platform/PathCalls.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <cmath>
#include <unistd.h>

namespace kestrove::FileFacts {

namespace {

// Pictures keep their metadata near the start; a larger file is read only
// this far, so a huge file costs no more memory than this.
constexpr int64_t pictureReadLimit = 64 * 1024 * 1024;

std::optional<QString> text(PictureTags::Picture& picture, const char* key) {
    const std::optional<PictureTags::ExifValue> found = picture.exif(key);
    if (!found) return std::nullopt;
    const QString value = found->text.trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<double> coordinate(PictureTags::Picture& picture, const char* key, const char* refKey) {
    const std::optional<PictureTags::ExifValue> found = picture.exif(key);
    const std::optional<PictureTags::ExifValue> ref = picture.exif(refKey);
    if (!found || !ref || found->count < 3 || found->numbers.size() < 3) return std::nullopt;
    double degrees = 0;
    double scale = 1;
    for (qsizetype i = 0; i < 3; ++i) {
        const float part = float(found->numbers[i]);
        if (!std::isfinite(part)) return std::nullopt;
        degrees += double(part) / scale;
        scale *= 60;
    }
    const QString r = ref->text;
    if (r == u"S" || r == u"W") degrees = -degrees;
    return degrees;
}

} // namespace

void readPicture(int fd, int64_t size, Raw& raw) {
    const QByteArray data = AtomicFile::readHead(fd, std::min(size, pictureReadLimit));
    if (data.isEmpty()) return;
    if (std::unique_ptr<PictureTags::Picture> image = PictureTags::openMemory(data)) {
        const QSize size = image->pixelSize();
        if (size.width() > 0 && size.height() > 0) {
            raw.pixelWidth = size.width();
            raw.pixelHeight = size.height();
        }
        raw.cameraMake = text(*image, "Exif.Image.Make");
        if (raw.cameraMake) raw.cameraModel = text(*image, "Exif.Image.Model");
        if (const auto artist = text(*image, "Exif.Image.Artist")) raw.authors = {*artist};
        const auto lat = coordinate(*image, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
        const auto lon = coordinate(*image, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
        if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180) raw.location = Location{*lat, *lon};
    }
    if (!raw.pixelWidth) {
        // Formats the metadata library doesn't size: the picture's header through Qt (no decoding).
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
