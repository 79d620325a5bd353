/*
 * Makes a smaller or converted file from one picture or video and hands back the URL of the
 * result. Resizing only works out a target side and leaves the writing to convertImage. The GIF
 * and sound paths share one order: probe the source, refuse what lacks the needed stream, run
 * ffmpeg into an Output's scratch name, check what was written, then publish. The GIF path runs
 * ffmpeg twice, with numbered PNG frames in a temporary folder joining the two runs.
 */
#include "Media/QuickConversions.h"

#include "FileOps/Naming.h"
#include "Media/MediaOutput.h"
#include "Media/PictureFiles.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

namespace kestrove::MediaConverter {

namespace {

QString nameOf(const QUrl& url) {
    return FileUrl::lastComponent(url);
}

QString baseOf(const QUrl& url) {
    return Naming::split(nameOf(url), false).base;
}

// The number of frames in a written GIF, or none.
std::optional<int> frameCount(const QUrl& gif) {
    // -count_frames makes ffprobe decode the stream and count, and csv=p=0 leaves a bare number
    // for toInt. Output that is no number gives none, which makeGif treats as a mismatch.
    const std::optional<ChildProcess::Result> result =
        runProgram("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", fileArgument(gif)});
    if (!result || result->exitStatus != 0) return std::nullopt;
    bool ok = false;
    const int count = result->output.trimmed().toInt(&ok);
    return ok ? std::optional<int>(count) : std::nullopt;
}

QByteArray number(double value) {
    return QByteArray::number(value, 'g', 10);
}

} // namespace

QString ResizeTarget::label() const {
    // Rounded for display only: a factor of 0.333 reads "33%", while longestSide still multiplies
    // by 0.333.
    if (m_case == Case::scale) return QString::number(std::lround(m_factor * 100)) + QLatin1Char('%');
    return QString::number(m_pixels) + QStringLiteral(" px");
}

int ResizeTarget::longestSide(int longest) const {
    // A side of 3 at factor 0.1 rounds to 0 and is raised to 1. A factor above 1 does enlarge;
    // only the pixel limit below is capped at the original.
    if (m_case == Case::scale) return int(std::max<long>(1, std::lround(longest * m_factor)));
    return std::min(m_pixels, longest);
}

QString QuickError::description() const {
    switch (code) {
    case Code::noSound:
        return QStringLiteral("\u201C") + name + QStringLiteral("\u201D has no sound to save.");
    case Code::noPicture:
        return QStringLiteral("\u201C") + name + QStringLiteral("\u201D has no picture to make a GIF from.");
    case Code::stopped:
        return QStringLiteral("Stopped before it was finished.");
    }
    return {};
}

ImageFormat sameFormat(const QUrl& url) {
    // Lower-cased first, so "PNG" matches too. A GIF or WebP falls through to JPEG, which is then
    // what resizeImage writes when no format is given.
    const QString extension = Naming::split(nameOf(url), false).ext.toLower();
    if (extension == u"png") return ImageFormat::png;
    if (extension == u"heic" || extension == u"heif") return ImageFormat::heic;
    if (extension == u"tif" || extension == u"tiff") return ImageFormat::tiff;
    return ImageFormat::jpeg;
}

std::optional<QSize> pixelSize(const QUrl& url) {
    return PictureFiles::size(FileUrl::path(url));
}

QUrl resizeImage(const QUrl& source, const ResizeTarget& target, std::optional<ImageFormat> format,
                 double quality) {
    const std::optional<QSize> size = pixelSize(source);
    if (!size) throw ConvertError::unreadable(nameOf(source));
    // Only the longer side counts, so a picture stored on its side gives the same answer: 4000 by
    // 3000 at factor 0.5 asks for 2000.
    const int wanted = target.longestSide(std::max(size->width(), size->height()));
    return convertImage(source, format.value_or(sameFormat(source)), quality, wanted, target.label());
}

QUrl makeGif(const QUrl& video, int maxPixels, double framesPerSecond, double maxSeconds,
             const std::function<void(double)>& progress, const std::function<bool()>& isCancelled) {
    const QString name = nameOf(video);
    const std::optional<Probe> found = probe(video);
    if (!found) throw ConvertError::unreadable(name);
    if (!found->hasVideo) throw QuickError::noPicture(name);
    // NaN would pass the "<= 0" test, and a non-finite length must not reach the conversion to int
    // below.
    if (!std::isfinite(found->duration) || found->duration <= 0) throw ConvertError::unreadable(name);
    const double fps = framesPerSecond > 0 ? framesPerSecond : 10;
    // A 12.5 s video limited to 5 s at 10 fps gives 50 frames; a 0.05 s one gives 0, raised to 1.
    // The count also divides the progress, so it must not be zero.
    const int count = std::max(1, int(std::floor(std::min(maxSeconds, found->duration) * fps)));

    // The frames, upright and fitting the square, go to a scratch folder
    // first; the stop request is looked at while they come.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kestrove-gif-XXXXXX"));
    if (!scratch.isValid()) throw ConvertError::failed(name);
    const QByteArray frames = QFile::encodeName(scratch.path());
    const QByteArray side = QByteArray::number(std::max(maxPixels, 1));
    bool stopped = false;
    // Starts below any real count so that a first report of 0 still goes out.
    int reported = -1;
    const auto framesWritten = [&] {
        return int(QDir(scratch.path()).entryList({QStringLiteral("f*.png")}, QDir::Files).size());
    };
    const auto watch = [&](ChildProcess& child) {
        // Once stopped, later calls neither terminate the child again nor report progress.
        if (stopped) return;
        if (isCancelled && isCancelled()) {
            stopped = true;
            child.terminate();
            return;
        }
        // The newest file may still be written.
        const int done = std::min(std::max(framesWritten() - 1, 0), count);
        // Reports only when the count changes: 21 files of an expected 50 count as 20 and report
        // 0.4.
        if (progress && done != reported) {
            reported = done;
            progress(double(done) / count);
        }
    };
    if (isCancelled && isCancelled()) throw QuickError::stopped();
    // The box is the smaller of the frame and the limit, so nothing is enlarged: 1920 by 1080 with
    // a limit of 480 becomes 480 by 270. The inner quotes keep the commas of min() from ending the
    // filter. Numbering from 0 and the f%05d pattern must match the second run's input.
    const std::optional<ChildProcess::Result> extracted = runProgram(
        "ffmpeg",
        {"-nostdin", "-v", "error", "-t", number(maxSeconds), "-i", fileArgument(video), "-map", "0:V:0", "-an",
         "-sn", "-dn", "-vf",
         "fps=" + number(fps) + ",scale=w='min(iw," + side + ")':h='min(ih," + side +
             ")':force_original_aspect_ratio=decrease",
         "-frames:v", QByteArray::number(count), "-start_number", "0", frames + "/f%05d.png"},
        watch);
    // Tested before the result, since a terminated run could otherwise be reported as an
    // unreadable video.
    if (stopped) throw QuickError::stopped();
    if (!extracted) throw ConvertError::unreadable(name);
    // The files on disk decide, not the exit status: a video that breaks off after 30 of 50 frames
    // goes on with 30.
    const int made = std::min(framesWritten(), count);
    // Covers the extraction only; the GIF is still to be encoded after 1.0 is heard.
    if (progress) progress(1.0);
    if (made == 0) throw ConvertError::failed(name);
    if (isCancelled && isCancelled()) throw QuickError::stopped();

    // Written under a scratch name and named only once it is whole.
    Output output(FileUrl::parent(video), baseOf(video) + QStringLiteral(".gif"));
    // The frames are split in two because palettegen has to see them all before paletteuse can
    // draw with the palette. The same fps as in the extraction keeps the original speed.
    const std::optional<ChildProcess::Result> written =
        runProgram("ffmpeg",
                   {"-nostdin", "-v", "error", "-n", "-framerate", number(fps), "-start_number", "0", "-i",
                    frames + "/f%05d.png", "-frames:v", QByteArray::number(made), "-vf",
                    "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0", "-f", "gif",
                    fileArgument(output.scratch())},
                   [&](ChildProcess& child) {
                       if (!stopped && isCancelled && isCancelled()) {
                           stopped = true;
                           child.terminate();
                       }
                   });
    if (stopped) throw QuickError::stopped();
    // An exit status of 0 is not enough: the GIF must hold exactly the frames fed in, and a count
    // of none also compares unequal.
    if (!written || written->exitStatus != 0 || frameCount(output.scratch()) != made)
        throw ConvertError::failed(name);
    return output.publish(name);
}

QUrl extractAudio(const QUrl& source) {
    const QString name = nameOf(source);
    const std::optional<Probe> found = probe(source);
    if (!found) throw ConvertError::unreadable(name);
    if (!found->hasAudio) throw QuickError::noSound(name);
    // Written under a scratch name and named only once it plays.
    Output output(FileUrl::parent(source), baseOf(source) + QStringLiteral(".m4a"));
    // -vn leaves out cover art as well as video, and "ipod" is ffmpeg's name for its M4A writer.
    const std::optional<ChildProcess::Result> written = runProgram(
        "ffmpeg", {"-nostdin", "-v", "error", "-n", "-i", fileArgument(source), "-map", "0:a:0", "-vn", "-sn",
                   "-dn", "-c:a", "aac", "-b:a", "192k", "-f", "ipod", fileArgument(output.scratch())});
    if (!written || written->exitStatus != 0) throw ConvertError::failed(name);
    const std::optional<Probe> check = probe(output.scratch());
    if (!check || !check->hasAudio || !check->plays()) throw ConvertError::failed(name);
    return output.publish(name);
}

} // namespace kestrove::MediaConverter
