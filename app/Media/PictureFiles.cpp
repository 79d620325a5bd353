#include "Media/PictureFiles.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QList>
#include <QImageReader>
#include <cstring>
#include <fcntl.h>
#include <libheif/heif.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::PictureFiles {

namespace {

constexpr int allocationLimitMb = 1024;

// The regular file at the path, when it is no larger than the cap.
RegularFile openRegular(const QByteArray& path) {
    RegularFile file = RegularFile::open(path);
    if (file.isOpen() && file.size() > sizeCap) return {};
    return file;
}

bool isHeif(const QByteArray& head) {
    // An ISO media file whose brand is one of HEIF's.
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    static const QList<QByteArray> brands = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
    return brands.contains(head.mid(8, 4));
}

struct Heif {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context{heif_context_alloc(), heif_context_free};
    heif_image_handle* handle = nullptr;
    ~Heif() {
        if (handle) heif_image_handle_release(handle);
    }
    bool open(const QByteArray& data) {
        if (!context) return false;
        if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr)
                .code != heif_error_Ok)
            return false;
        return heif_context_get_primary_image_handle(context.get(), &handle).code == heif_error_Ok;
    }
};

QImage fitted(QImage image, int side) {
    if (image.width() <= side && image.height() <= side) return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

struct Opened {
    QFile file;
    int64_t size = 0;
    bool heif = false;
};

bool openFile(const QByteArray& path, Opened& opened) {
    RegularFile file = openRegular(path);
    if (!file.isOpen()) return false;
    opened.size = file.size();
    // The QFile closes the descriptor from here on.
    if (!opened.file.open(file.fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
    file.release();
    opened.heif = isHeif(opened.file.peek(12));
    return true;
}

} // namespace

std::optional<QSize> size(const QByteArray& path) {
    Opened opened;
    if (!openFile(path, opened)) return std::nullopt;
    if (opened.heif) {
        Heif heif;
        if (!heif.open(opened.file.readAll())) return std::nullopt;
        const QSize stored(heif_image_handle_get_ispe_width(heif.handle), heif_image_handle_get_ispe_height(heif.handle));
        return stored.isValid() && !stored.isEmpty() ? std::optional<QSize>(stored) : std::nullopt;
    }
    QImageReader reader(&opened.file);
    if (!reader.canRead()) return std::nullopt;
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
    return stored;
}

std::optional<QImage> thumbnail(const QByteArray& path, int side, int64_t* pixels) {
    if (pixels) *pixels = 0;
    side = std::max(side, 1);
    Opened opened;
    if (!openFile(path, opened)) return std::nullopt;
    if (opened.heif) {
        Heif heif;
        if (!heif.open(opened.file.readAll())) return std::nullopt;
        if (pixels)
            *pixels = int64_t(std::max(heif_image_handle_get_ispe_width(heif.handle), 0)) *
                      std::max(heif_image_handle_get_ispe_height(heif.handle), 0);
        heif_image* decoded = nullptr;
        // The decoder applies the picture's rotation and mirroring.
        if (heif_decode_image(heif.handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
                .code != heif_error_Ok)
            return std::nullopt;
        std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif_image_release);
        const int width = heif_image_get_width(decoded, heif_channel_interleaved);
        const int height = heif_image_get_height(decoded, heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        if (!plane || width <= 0 || height <= 0) return std::nullopt;
        QImage copy(width, height, QImage::Format_RGBA8888);
        if (copy.isNull()) return std::nullopt;
        for (int y = 0; y < height; ++y)
            std::memcpy(copy.scanLine(y), plane + size_t(y) * size_t(stride), size_t(width) * 4);
        return fitted(std::move(copy), side);
    }
    QImageReader reader(&opened.file);
    reader.setAllocationLimit(allocationLimitMb);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (pixels && stored.isValid()) *pixels = int64_t(stored.width()) * stored.height();
    if (stored.isValid() && (stored.width() > side || stored.height() > side))
        reader.setScaledSize(stored.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return fitted(std::move(image), side);
}

} // namespace kestrove::PictureFiles
