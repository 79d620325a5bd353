/*
 * Turns pictures and videos into new files beside their source, and passes PDF work to an engine
 * registered from outside. The picture and video paths have one shape: check the source, write the
 * result to the scratch file of an Output, check what was written, and only then publish it under
 * a real name. Errors leave as exceptions, so a throw before publish() drops the Output and its
 * scratch file with it. The shrinking exports also compare sizes before publishing, so a result
 * that is no smaller gets no name. The PDF engine pointer is the one piece of state callers can
 * change; it must be set before shrinkPdf() or makePdf() is used.
 */
#include "Media/MediaConverter.h"

#include "FileCore/ContentTypes.h"
#include "FileCore/Remote/TransferContext.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Naming.h"
#include "Media/MediaConverterPictures.h"
#include "Media/MediaOutput.h"
#include "Support/Preferences.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <fcntl.h>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::MediaConverter {

QString toString(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg:
        return QStringLiteral("jpeg");
    case ImageFormat::png:
        return QStringLiteral("png");
    case ImageFormat::heic:
        return QStringLiteral("heic");
    case ImageFormat::tiff:
        return QStringLiteral("tiff");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new format isn't handled.
    return {};
}

// Compares against toString(), so the two directions can't drift apart. The match is exact and
// case-sensitive: "jpeg" is found, while "JPEG" and the extension "jpg" give none.
std::optional<ImageFormat> imageFormatFromString(const QString& raw) {
    for (ImageFormat format : allImageFormats())
        if (toString(format) == raw) return format;
    return std::nullopt;
}

// imageFormatFromString() searches this list, so a format added to the enum but not here could be
// written as text yet not read back.
const QList<ImageFormat>& allImageFormats() {
    static const QList<ImageFormat> all{ImageFormat::jpeg, ImageFormat::png, ImageFormat::heic,
                                        ImageFormat::tiff};
    return all;
}

// Differs from toString() for JPEG alone: "jpg" here, "jpeg" there. The two aren't
// interchangeable.
QString ext(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg:
        return QStringLiteral("jpg");
    case ImageFormat::png:
        return QStringLiteral("png");
    case ImageFormat::heic:
        return QStringLiteral("heic");
    case ImageFormat::tiff:
        return QStringLiteral("tiff");
    }
    return {};
}

QString ConvertError::description() const {
    const QString start = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
    switch (code) {
    case Code::unreadable:
        return L("%1 couldn't be read as a picture, PDF or video.", start);
    case Code::failed:
        return L("%1 couldn't be converted.", start);
    case Code::notSmaller:
        return L("%1 is already as small as it gets at that quality, so nothing was saved.", start);
    }
    return start;
}

namespace {

bool exists(const QUrl& url) {
    return FileStatus::read(FileUrl::path(url), false).has_value();
}

QString nameOf(const QUrl& url) {
    return FileUrl::lastComponent(url);
}

// Output names are built on this, so the source's extension doesn't end up in the middle of the
// new name.
QString baseName(const QUrl& url) {
    return Naming::split(nameOf(url), false).base;
}


// The picture re-encoded as convertImage says, under a scratch name in the
// source's folder, read back; not yet named.
Output encodedImage(const QUrl& source, ImageFormat format, double quality, std::optional<int> maxPixels,
                    const QString& suffix) {
    const QString name = nameOf(source);
    const std::optional<QByteArray> data = Pictures::readFile(source);
    if (!data) throw ConvertError::unreadable(name);
    const std::optional<Pictures::Properties> properties = Pictures::properties(*data);
    if (!properties) throw ConvertError::unreadable(name);
    // Starting from the longer stored side means that maxPixels can only lower the limit. For a
    // 4000×3000 picture, 1600 gives 1600, while 6000 leaves it at 4000.
    int limit = std::max(properties->size.width(), properties->size.height());
    if (maxPixels && *maxPixels < limit) limit = *maxPixels;
    limit = std::max(limit, 1);
    const QImage image = Pictures::decode(*data, limit);
    if (image.isNull()) throw ConvertError::unreadable(name);

    // "Beach.png" with the suffix "smaller" and JPEG as the format becomes "Beach (smaller).jpg";
    // with no suffix it becomes "Beach.jpg".
    QString outputName = baseName(source);
    if (!suffix.isEmpty()) outputName += QStringLiteral(" (") + suffix + u')';
    outputName += u'.' + ext(format);

    // Encoding happens wholly in memory, before the Output exists, so a failure up to here has not
    // touched the folder.
    const std::optional<QByteArray> encoded =
        Pictures::encode(image, format, quality, Pictures::exifToCarry(*data));
    if (!encoded) throw ConvertError::failed(name);
    Output output(FileUrl::parent(source), outputName);
    if (!Pictures::writeNewFile(output.scratch(), *encoded)) throw ConvertError::failed(name);
    // Checks the bytes as they come back from the disk, not the ones still in memory, so a bad
    // write is caught before the file can get its name.
    const std::optional<QByteArray> again = Pictures::readFile(output.scratch());
    if (!again || !Pictures::readsBack(*again)) throw ConvertError::failed(name);
    return output;
}

} // namespace

// "Photo.jpg" when taken leads to "Photo 2.jpg", and "Photo 2.jpg" when taken to "Photo 3.jpg". A
// trailing 1 is not continued: "Photo 1.jpg" leads to "Photo 1 2.jpg". The answer holds only for
// the moment of the check, as nothing is created to reserve the name.
QUrl freeUrl(const QUrl& folder, const QString& name) {
    const QUrl first = FileUrl::appending(folder, name);
    if (!exists(first)) return first;
    const Naming::Parts parts = Naming::split(name, false);
    QString stem = parts.base;
    int64_t start = 2;
    const qsizetype space = parts.base.lastIndexOf(u' ');
    if (space >= 0) {
        const std::optional<int64_t> n = Naming::parseInteger(QStringView(parts.base).mid(space + 1));
        // The largest int64_t is turned away because n + 1 below would overflow; such a number
        // stays part of the stem and counting starts at 2.
        if (n && *n >= 2 && *n < std::numeric_limits<int64_t>::max()) {
            stem = parts.base.left(space);
            start = *n + 1;
        }
    }
    for (int64_t k = start;; ++k) {
        QString candidate = stem + u' ' + QString::number(k);
        if (!parts.ext.isEmpty()) candidate += u'.' + parts.ext;
        const QUrl url = FileUrl::appending(folder, candidate);
        if (!exists(url)) return url;
    }
}

// Looks at the whole lineage of the first matching type, so a format that is registered as a
// descendant of a PDF, image or video type gets that kind too. PDF is tested first and therefore
// wins over the two prefixes.
QString kindOf(const QUrl& url) {
    const QString name = nameOf(url);
    static const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(name);
    if (types.isEmpty()) return QStringLiteral("other");
    const QStringList lineage = ContentTypes::lineage(types.first());
    if (lineage.contains(QLatin1String("application/pdf"))) return QStringLiteral("pdf");
    if (ContentTypes::anyStartsWith(lineage, QLatin1String("image/"))) return QStringLiteral("image");
    if (ContentTypes::anyStartsWith(lineage, QLatin1String("video/"))) return QStringLiteral("video");
    return QStringLiteral("other");
}

QUrl convertImage(const QUrl& source, ImageFormat format, double quality, std::optional<int> maxPixels,
                  const QString& suffix) {
    return encodedImage(source, format, quality, maxPixels, suffix).publish(nameOf(source));
}

// Picks the output format first, then encodes and compares. The extension is lowercased, so
// "Logo.PNG" is treated as a PNG.
QUrl shrinkImage(const QUrl& source, int maxPixels, double quality) {
    const QString extension = Naming::split(nameOf(source), false).ext.toLower();
    ImageFormat format = ImageFormat::jpeg;
    if (extension == QLatin1String("heic")) {
        format = ImageFormat::heic;
    } else if (extension == QLatin1String("png")) {
        format = ImageFormat::png;
        // Needs the contents, since the extension can't tell whether there is an alpha channel. If
        // they can't be read the format stays PNG, and encodedImage() then meets the same source
        // and reports the error.
        if (const std::optional<QByteArray> data = Pictures::readFile(source))
            if (const std::optional<Pictures::Properties> properties = Pictures::properties(*data))
                format = properties->hasAlpha ? ImageFormat::png : ImageFormat::jpeg;
    }
    Output output = encodedImage(source, format, quality, maxPixels, QStringLiteral("smaller"));
    // Compared while the result still has its scratch name: the throw discards it, and the folder
    // never shows a larger "smaller" copy.
    if (!isSmaller(output.scratch(), source)) throw ConvertError::notSmaller(nameOf(source));
    return output.publish(nameOf(source));
}

namespace {

// Returns a reference to the pointer itself, so setPdfMaker() can assign through it. There is no
// lock around it, which is why the engine has to be in place before workers start.
PdfMaker*& pdfMakerInUse() {
    static PdfMaker* inUse = nullptr;
    return inUse;
}

} // namespace

// The maker isn't owned or deleted here, so it must outlive its last use. Passing null takes the
// engine away again.
void setPdfMaker(PdfMaker* maker) {
    pdfMakerInUse() = maker;
}

QUrl shrinkPdf(const QUrl& source) {
    PdfMaker* const maker = pdfMakerInUse();
    if (!maker) throw ConvertError::failed(nameOf(source));
    return maker->shrinkPdf(source);
}

QUrl makePdf(const QList<QUrl>& pictures, const QString& name) {
    PdfMaker* const maker = pdfMakerInUse();
    if (!maker) throw ConvertError::failed(name);
    return maker->makePdf(pictures, name);
}

// Runs ffmpeg on the first video stream and all audio streams; the "?" in "0:a?" lets a film
// without sound through. The calling thread waits until ffmpeg has ended, and the cancel flag is
// looked at before the start and while it runs.
QUrl convertVideo(const QUrl& source, VideoFormat format, bool shrink,
                  const std::shared_ptr<CancelFlag>& cancel) {
    const QString name = nameOf(source);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const std::optional<FileStatus> st = FileStatus::read(FileUrl::path(source), true);
    // A missing ffmpeg gives the same error as a source that is missing or isn't a regular file.
    if (ffmpeg.isEmpty() || !st || !st->isRegular()) throw ConvertError::unreadable(name);

    // Asked before the Output is made, so an export cancelled while it waited for a worker creates
    // nothing.
    if (cancel && cancel->isOn()) throw CancelledError();

    QString outputName = baseName(source);
    if (shrink) outputName += QStringLiteral(" (smaller)");
    outputName += format == VideoFormat::mp4 ? QStringLiteral(".mp4") : QStringLiteral(".mov");
    // Written under a scratch name in the folder and named only once ffmpeg
    // finished and the result plays.
    Output output(FileUrl::parent(source), outputName);

    // "file:" keeps a name with a colon from reading as a protocol; "-n"
    // never overwrites a file that took the name meanwhile.
    QList<QByteArray> arguments{
        "-nostdin", "-hide_banner", "-loglevel", "error", "-n", "-i", "file:" + FileUrl::path(source),
        "-map",     "0:v:0",        "-map",      "0:a?"};
    // Fits the film into a box that is never larger than the source. 3840×1600 gets a 1920×1080
    // box and, with its proportions kept, ends at 1920×800. Both sides must be even because
    // yuv420p stores colour at half the width and height.
    if (shrink)
        arguments << "-vf"
                  << "scale=w='min(1920,iw)':h='min(1080,ih)':force_original_aspect_ratio=decrease:"
                     "force_divisible_by=2";
    // A lower CRF means better quality and a larger file, hence 17 and 20 for a plain export
    // against 23 and 26 when shrinking. The two encoders' scales differ, so the numbers can't be
    // swapped between them. "-f" names the container outright, so it doesn't depend on how the
    // scratch file is called.
    if (format == VideoFormat::mp4)
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "medium"
                  << "-crf" << (shrink ? "23" : "17") << "-pix_fmt"
                  << "yuv420p"
                  << "-c:a"
                  << "aac"
                  << "-b:a"
                  << "192k"
                  << "-movflags"
                  << "+faststart"
                  << "-f"
                  << "mp4";
    else
        arguments << "-c:v"
                  << "libx265"
                  << "-preset"
                  << "medium"
                  << "-crf" << (shrink ? "26" : "20") << "-pix_fmt"
                  << "yuv420p"
                  << "-tag:v"
                  << "hvc1"
                  << "-c:a"
                  << "aac"
                  << "-b:a"
                  << "192k"
                  << "-f"
                  << "mov";
    // Must come last: ffmpeg applies output options to the file that follows them.
    arguments << fileArgument(output.scratch());

    ChildProcess process;
    // Killed with this program: no ffmpeg goes on writing for nobody.
    process.setEndsWithParent(true);
    if (!process.start(QFile::encodeName(ffmpeg), arguments, {"PATH=/usr/bin:/bin", "LC_ALL=C"}))
        throw ConvertError::unreadable(name);
    // Makes sure that terminate() is called once, and later tells a cancelled export from a failed
    // one. A terminated ffmpeg may well exit with an error, so this is tested before the exit
    // status.
    bool stopped = false;
    const ChildProcess::Result result = process.communicate({}, [&] {
        if (!stopped && cancel && cancel->isOn()) {
            stopped = true;
            process.terminate();
        }
    });
    // The scratch file goes with `output`.
    if (stopped) throw CancelledError();
    if (result.exitStatus != 0) throw ConvertError::failed(name);
    // An ffmpeg that stopped early may still say it succeeded: what it wrote
    // must play.
    const std::optional<Probe> written = probe(output.scratch());
    if (!written || !written->hasVideo || !written->plays()) throw ConvertError::failed(name);
    // A plain export may end up larger than its source and is still kept; only shrinking promises
    // a smaller file.
    if (shrink && !isSmaller(output.scratch(), source)) throw ConvertError::notSmaller(name);
    return output.publish(name);
}

} // namespace kestrove::MediaConverter
