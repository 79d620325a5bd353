#include "Media/MediaConverter.h"

#include "FileOps/CancelFlag.h"

namespace kestrove::MediaConverter {

QString toString(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg: return QStringLiteral("jpeg");
    case ImageFormat::png: return QStringLiteral("png");
    case ImageFormat::heic: return QStringLiteral("heic");
    case ImageFormat::tiff: return QStringLiteral("tiff");
    }
    return {};
}

std::optional<ImageFormat> imageFormatFromString(const QString& raw) {
    for (ImageFormat format : allImageFormats())
        if (toString(format) == raw) return format;
    return std::nullopt;
}

const QList<ImageFormat>& allImageFormats() {
    static const QList<ImageFormat> all{ImageFormat::jpeg, ImageFormat::png, ImageFormat::heic, ImageFormat::tiff};
    return all;
}

QString ext(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg: return QStringLiteral("jpg");
    case ImageFormat::png: return QStringLiteral("png");
    case ImageFormat::heic: return QStringLiteral("heic");
    case ImageFormat::tiff: return QStringLiteral("tiff");
    }
    return {};
}

QString toString(VideoFormat format) {
    return format == VideoFormat::mp4 ? QStringLiteral("mp4") : QStringLiteral("hevc");
}

std::optional<VideoFormat> videoFormatFromString(const QString& raw) {
    for (VideoFormat format : allVideoFormats())
        if (toString(format) == raw) return format;
    return std::nullopt;
}

const QList<VideoFormat>& allVideoFormats() {
    static const QList<VideoFormat> all{VideoFormat::mp4, VideoFormat::hevc};
    return all;
}

QString ConvertError::description() const {
    const QString start = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
    switch (code) {
    case Code::unreadable: return start + QStringLiteral(" couldn't be read as a picture, PDF or video.");
    case Code::failed: return start + QStringLiteral(" couldn't be converted.");
    case Code::notSmaller:
        return start + QStringLiteral(" is already as small as it gets at that quality, so nothing was saved.");
    }
    return start;
}

QUrl freeUrl(const QUrl& folder, const QString&) { return folder; }
QString kindOf(const QUrl&) { return QStringLiteral("other"); }
QUrl convertImage(const QUrl& source, ImageFormat, double, std::optional<int>, const QString&) { return source; }
QUrl shrinkImage(const QUrl& source, int, double) { return source; }
QUrl keepIfSmaller(const QUrl& output, const QUrl&) { return output; }
QUrl shrinkPdf(const QUrl& source) { return source; }
QUrl makePdf(const QList<QUrl>& pictures, const QString&) { return pictures.value(0); }
QUrl convertVideo(const QUrl& source, VideoFormat, bool, const std::shared_ptr<CancelFlag>&) { return source; }

} // namespace kestrove::MediaConverter
