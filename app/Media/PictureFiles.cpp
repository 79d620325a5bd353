/*
 * Answers how large a picture is, or gives a small upright copy of it, from a path. Both functions
 * open the file through one helper that turns away oversized files and checks the first bytes for
 * HEIF. HEIF data is read whole into memory and handed to the codec, while other formats stream
 * from the open file through Qt's image reader. Failures on either path come back as an empty
 * optional.
 */
#include "Media/PictureFiles.h"

#include "Support/HeifPictures.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QList>
#include <QImageReader>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::PictureFiles {

namespace {

// At four bytes a pixel, 1024 MB is about 16384 × 16384 pixels.
constexpr int allocationLimitMb = 1024;

// The regular file at the path, when it is no larger than the cap.
RegularFile openRegular(const QByteArray& path) {
    RegularFile file = RegularFile::open(path);
    // A file over the cap yields a closed RegularFile, which callers cannot tell from a failed
    // open. Exactly 512 MiB still passes.
    if (file.isOpen() && file.size() > sizeCap) return {};
    return file;
}

bool isHeif(const QByteArray& head) {
    // An ISO media file whose brand is one of HEIF's.
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    static const QList<QByteArray> brands = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
    // Only the major brand, bytes 8 to 11, is compared; compatible brands listed after it are not
    // read.
    return brands.contains(head.mid(8, 4));
}

// Shrinks but never enlarges: with side 200, 4000 × 3000 becomes 200 × 150, and 120 × 80 is
// returned as it is.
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
    // The handover comes only after the QFile has accepted the descriptor. Until then `file` still
    // owns it, so the early return above leaves it with an owner.
    file.release();
    // Peeking leaves the read position at the start, which the later `readAll` and the image
    // reader depend on.
    opened.heif = isHeif(opened.file.peek(12));
    return true;
}

} // namespace

std::optional<QSize> size(const QByteArray& path) {
    Opened opened;
    if (!openFile(path, opened)) return std::nullopt;
    if (opened.heif) {
        HeifPictures::Codec* codec = HeifPictures::codec();
        if (!codec) return std::nullopt;
        const std::optional<HeifPictures::Facts> facts = codec->facts(opened.file.readAll());
        if (!facts) return std::nullopt;
        const QSize stored = facts->storedSize;
        return stored.isValid() && !stored.isEmpty() ? std::optional<QSize>(stored) : std::nullopt;
    }
    QImageReader reader(&opened.file);
    if (!reader.canRead()) return std::nullopt;
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
    return stored;
}

std::optional<QImage> thumbnail(const QByteArray& path, int side, int64_t* pixels) {
    // Set first, so that each early return leaves a defined value behind.
    if (pixels) *pixels = 0;
    side = std::max(side, 1);
    Opened opened;
    if (!openFile(path, opened)) return std::nullopt;
    if (opened.heif) {
        HeifPictures::Codec* codec = HeifPictures::codec();
        if (!codec) return std::nullopt;
        const QByteArray data = opened.file.readAll();
        const std::optional<HeifPictures::Facts> facts = codec->facts(data);
        if (!facts) return std::nullopt;
        // One factor is widened before multiplying: 50000 × 50000 is 2.5 billion, too much for a
        // 32-bit int. Negative sides count as 0.
        if (pixels)
            *pixels = int64_t(std::max(facts->storedSize.width(), 0)) * std::max(facts->storedSize.height(), 0);
        QImage copy = codec->decode(data, true);
        if (copy.isNull()) return std::nullopt;
        return fitted(std::move(copy), side);
    }
    QImageReader reader(&opened.file);
    // Qt keeps this limit as a static setting, so it holds for other image readers in the process
    // too.
    reader.setAllocationLimit(allocationLimitMb);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (pixels && stored.isValid()) *pixels = int64_t(stored.width()) * stored.height();
    // The stored size ignores orientation, but the bound is a square, so a quarter turn changes
    // nothing. With side 100, 10000 × 10 scales to 100 × 0, which `expandedTo` raises to 100 × 1.
    if (stored.isValid() && (stored.width() > side || stored.height() > side))
        reader.setScaledSize(stored.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Does the shrinking itself when the reader stated no size beforehand or did not scale to the
    // one asked for.
    return fitted(std::move(image), side);
}

} // namespace kestrove::PictureFiles
