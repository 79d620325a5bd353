#pragma once

#include "Media/MediaConverter.h"
#include "platform/Error.h"

#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The conversions only the Quick Actions offer: a picture resized to a
// percentage or a longest side, an animated GIF from the start of a video,
// and a video's sound saved as M4A. Like the rest of the converter they
// write beside the source under a free name, never overwrite, and throw
// sentences that name the file (ConvertError, QuickError). Each runs to its
// end on the calling thread; the GIF maker reports progress and can be
// stopped between frames. Video and sound go through the ffmpeg and ffprobe
// programs.
namespace MediaConverter {

// How big a resized picture is: a factor of its longest side, or a longest side in pixels.
class ResizeTarget {
public:
    enum class Case : uint8_t { scale, maxPixels };

    static ResizeTarget scale(double factor) { return ResizeTarget(Case::scale, factor, 0); }
    static ResizeTarget maxPixels(int pixels) { return ResizeTarget(Case::maxPixels, 0, pixels); }

    Case kind() const { return m_case; }
    double factor() const { return m_factor; }
    int pixels() const { return m_pixels; }

    // "75%" or "1600 px"; also the suffix of the output's name.
    QString label() const;
    // The longest side of the result for a picture whose longest side is
    // `longest`: scaled and rounded (at least 1), or the limit (never enlarging).
    int longestSide(int longest) const;

    bool operator==(const ResizeTarget&) const = default;

private:
    ResizeTarget(Case c, double factor, int pixels) : m_case(c), m_factor(factor), m_pixels(pixels) {}
    Case m_case;
    double m_factor;
    int m_pixels;
};

// The errors of the quick conversions besides ConvertError.
class QuickError : public Error {
public:
    enum class Code : uint8_t { noSound, noPicture, stopped };

    QuickError(Code code, QString name) : code(code), name(std::move(name)) {}
    static QuickError noSound(const QString& name) { return {Code::noSound, name}; }
    static QuickError noPicture(const QString& name) { return {Code::noPicture, name}; }
    static QuickError stopped() { return {Code::stopped, {}}; }

    QString description() const override;
    bool operator==(const QuickError& o) const { return code == o.code && name == o.name; }

    Code code;
    QString name; // a last path component; empty for `stopped`
};

// The picture format a file's extension names; JPEG for anything unknown.
ImageFormat sameFormat(const QUrl& url);
// A picture's stored width and height in pixels, or none.
std::optional<QSize> pixelSize(const QUrl& url);
// "name (label).ext" beside the source, in the given format or the source's own.
QUrl resizeImage(const QUrl& source, const ResizeTarget& target, std::optional<ImageFormat> format,
                 double quality);
// "name.gif": up to `maxSeconds` of the video at `framesPerSecond`, each
// frame fitting a `maxPixels` square, looping for ever. `progress` hears the
// fraction done; `isCancelled` answering true stops it (the partial GIF is
// removed and QuickError::stopped thrown). Both are called on this thread.
QUrl makeGif(const QUrl& video, int maxPixels, double framesPerSecond, double maxSeconds,
             const std::function<void(double)>& progress, const std::function<bool()>& isCancelled);
// "name.m4a": the first sound track as AAC.
QUrl extractAudio(const QUrl& source);

} // namespace MediaConverter
} // namespace kestrove
