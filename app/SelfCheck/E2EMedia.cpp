/*
 * Makes small media and document fixtures and reads a few facts back from them. Pictures are
 * painted in memory, encoded into a byte array and handed to AtomicFile in one write; a date taken
 * is added afterwards by opening the file just written, so the write has to come first. Films and
 * sound-track counts come from ffmpeg and ffprobe, run as child processes with a time limit. The
 * functions share no state and report failure through their return values.
 */
#include "SelfCheck/E2EMedia.h"

#include "FileOps/Documents/PictureTags.h"

#include "platform/AtomicFile.h"

#include <QtCore/QBuffer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>

using namespace kestrove;

namespace E2E::Media {

namespace {

QImage solidPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgbF(0.5f, 0.4f, 0.5f));
    return image;
}

QByteArray encodedPicture(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty array is the failure signal, in place of whatever an encoder that failed halfway
    // left in the buffer.
    if (!image.save(&buffer, format, 90)) return {};
    return bytes;
}

bool addDateTaken(const QByteArray& path, const QString& taken) {
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openFile(path);
    return image && image->setExifText("Exif.Photo.DateTimeOriginal", taken) && image->save();
}

} // namespace

std::optional<QString> dateTaken(const QByteArray& path) {
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openFile(path);
    if (!image) return std::nullopt;
    const std::optional<PictureTags::ExifValue> value = image->exif("Exif.Photo.DateTimeOriginal");
    if (!value) return std::nullopt;
    QString text = value->text;
    // EXIF text ends in a NUL that may be counted as part of the value. trimmed() doesn't remove
    // NULs, so they go first; otherwise the text would compare unequal to the date that was
    // written.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text.trimmed();
}

bool jpeg(const QByteArray& path, int width, int height, const std::optional<QString>& taken) {
    const QByteArray bytes = encodedPicture(solidPicture(width, height), "JPEG");
    if (bytes.isEmpty() || !AtomicFile::write(path, bytes, 0644)) return false;
    // When tagging fails the result is false, but the untagged JPEG stays on disk.
    return !taken || addDateTaken(path, *taken);
}

bool photo(const QByteArray& path, int size, int stripes, const std::optional<QString>& taken) {
    QImage image(size, size, QImage::Format_RGB32);
    const double s = size;
    image.fill(stripes <= 0 ? QColor(48, 176, 199) : QColor(255, 149, 0));
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 204, 0));
        painter.drawEllipse(QRectF(0.6 * s, 0.15 * s, 0.25 * s, 0.25 * s));
        painter.fillRect(QRectF(0, 0.7 * s, s, 0.3 * s), QColor::fromRgbF(0.9f, 0.8f, 0.6f));
        // Stripe and gap are equally wide: with size 400 and 4 stripes they start at 0, 100, 200
        // and 300 and are 50 wide. They are drawn last at full height, so they cross sun and sand
        // too. With 0 stripes the loop never runs and nothing is divided by zero.
        for (int i = 0; i < stripes; ++i)
            painter.fillRect(QRectF(i * s / stripes, 0, s / (2.0 * stripes), s), Qt::white);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85) || !AtomicFile::write(path, bytes, 0644)) return false;
    return !taken || addDateTaken(path, *taken);
}

bool png(const QByteArray& path, int width, int height) {
    const QByteArray bytes = encodedPicture(solidPicture(width, height), "PNG");
    return !bytes.isEmpty() && AtomicFile::write(path, bytes, 0644);
}

bool textPicture(const QByteArray& path, const QString& text) {
    QImage image(1400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(64);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect().adjusted(30, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    const QByteArray bytes = encodedPicture(image, "PNG");
    return !bytes.isEmpty() && AtomicFile::write(path, bytes, 0644);
}

bool hasFilmMaker() { return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(); }

bool film(const QByteArray& path, double seconds) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) return false;
    const QString length = QString::number(seconds);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to ffmpeg as a list, without a shell, so a path with spaces needs no
    // quoting. With -n an existing file is not overwritten.
    process.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=160x120:rate=10:duration=") + length, QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:duration=") + length, QStringLiteral("-shortest"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-n"),
                           QString::fromUtf8(path)});
    // Also false when the process could not start. After a kill, the second wait lets the child
    // end before the QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

int audioStreams(const QByteArray& path) {
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffprobe.isEmpty()) return -1;
    QProcess process;
    process.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("a"), QStringLiteral("-show_entries"), QStringLiteral("stream=index"),
                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), QString::fromUtf8(path)});
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return 0;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return 0;
    int streams = 0;
    // ffprobe prints one stream index per line. Two tracks give "1\n2\n", which splits into "1",
    // "2" and an empty piece that must not count.
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) ++streams;
    return streams;
}

// A PDF written by hand: one empty page and an information dictionary with
// the creation date, its cross-reference table counted exactly.
bool pdf(const QByteArray& path, const QDateTime& created) {
    const QByteArray date = "D:" + created.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    // The position in this list is the object number, starting at 1. The references inside the
    // objects, and Root and Info in the trailer, depend on this order.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>",
        "<< /Producer (Kestrove self-check) /CreationDate (" + date + ") /ModDate (" + date + ") >>",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the object's first byte: 9 for the first
        // one, right after the header line.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A cross-reference entry must be exactly 20 bytes, hence the padding and the space before the
    // newline: offset 9 becomes "0000000009 00000 n \n". Entry 0, the head of the free list, makes
    // the table one longer than the object list.
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info 4 0 R >>\n";
    out += "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return AtomicFile::write(path, out, 0644);
}

} // namespace E2E::Media
