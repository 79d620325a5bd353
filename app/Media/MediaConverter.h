#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrove {

class CancelFlag;

// The conversion core of the picture, PDF and video tools: stateless
// operations that write a new file beside their source, first under a
// hidden scratch name (noted in the scratch journal, so that the next launch
// removes one a crash left), then, once it is complete and reads back, under
// a name that is free at that moment; they never overwrite anything, leave
// nothing under a real name when they fail or are stopped, and return the
// URL of what they wrote. Each runs to its end on the calling thread and may take long
// (decoding, encoding, running ffmpeg): callers run them on workers.
namespace MediaConverter {

// The picture formats, in this order.
enum class ImageFormat : uint8_t { jpeg, png, heic, tiff };
// "jpeg", "png", "heic", "tiff"; any other text gives none.
QString toString(ImageFormat format);
std::optional<ImageFormat> imageFormatFromString(const QString& raw);
const QList<ImageFormat>& allImageFormats();
// The extension written: "jpg", "png", "heic", "tiff".
QString ext(ImageFormat format);

enum class VideoFormat : uint8_t { mp4, hevc };

// The one error of the converter; its description names the file.
class ConvertError : public Error {
public:
    enum class Code : uint8_t { unreadable, failed, notSmaller };

    ConvertError(Code code, QString name) : code(code), name(std::move(name)) {}
    static ConvertError unreadable(const QString& name) { return {Code::unreadable, name}; }
    static ConvertError failed(const QString& name) { return {Code::failed, name}; }
    static ConvertError notSmaller(const QString& name) { return {Code::notSmaller, name}; }

    // “name” couldn't be read as a picture, PDF or video. / … couldn't be
    // converted. / … is already as small as it gets at that quality, so
    // nothing was saved.
    QString description() const override;
    bool operator==(const ConvertError& o) const { return code == o.code && name == o.name; }

    Code code;
    QString name; // a last path component
};

// The URL in `folder` for `name` when nothing exists there, else the first
// free "stem N.ext" (a trailing " N" of 2 or more is continued).
QUrl freeUrl(const QUrl& folder, const QString& name);

// The coarse kind of a file by its name's extension: "image", "pdf", "video"
// or "other". The contents are not read.
QString kindOf(const QUrl& url);
inline QString kind(const QUrl& url) {
    return kindOf(url);
}

// Re-encodes a picture: turned upright, at most `maxPixels` on its longer
// side (never enlarged), written as "name (suffix).ext" beside the source.
// The Exif and GPS data of the source are carried over (without orientation).
QUrl convertImage(const QUrl& source, ImageFormat format, double quality,
                  std::optional<int> maxPixels = std::nullopt, const QString& suffix = QString());
// "name (smaller).ext": HEIC stays HEIC, a PNG with transparency stays PNG,
// everything else becomes JPEG; kept only when smaller than the source.
QUrl shrinkImage(const QUrl& source, int maxPixels, double quality);
// "name (smaller).pdf", rewritten at the default reduction; kept only when smaller.
QUrl shrinkPdf(const QUrl& source);
// One page per picture, in list order (pictures that don't load are left
// out), written as "name.pdf" in the first picture's folder.
QUrl makePdf(const QList<QUrl>& pictures, const QString& name);

// What shrinkPdf and makePdf hand their work to: the PDF engine, which the
// shell sets once at start. Without one both throw ConvertError::failed.
class PdfMaker {
public:
    virtual ~PdfMaker() = default;
    virtual QUrl shrinkPdf(const QUrl& source) = 0;
    virtual QUrl makePdf(const QList<QUrl>& pictures, const QString& name) = 0;
};
void setPdfMaker(PdfMaker* maker);
// Exports a video with ffmpeg as MP4 (H.264, ".mp4") or HEVC (".mov"); with
// `shrink` at most 1920×1080 and named "name (smaller)", kept only when
// smaller. The file is named only when ffmpeg succeeded and ffprobe finds
// a film with a duration in it; ffmpeg is killed with this program. A set
// `cancel` flag stops the export (the output is removed and CancelledError
// thrown).
QUrl convertVideo(const QUrl& source, VideoFormat format, bool shrink,
                  const std::shared_ptr<CancelFlag>& cancel = nullptr);

} // namespace MediaConverter
} // namespace kestrove
