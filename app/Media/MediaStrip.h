#pragma once

#include "Support/MediaPlayback.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace kestrove {

// The pictures of the media strip, made from a file: the levels of a sound as
// bars, and a row of still frames of a film. Each may take a while (the
// decoder is ffmpeg, a child process with a time limit): call them on a
// worker. No shared state; several may run at once.
namespace Waveform {

// Only every `sampleStep`th sample is kept, and reading stops once more than
// `keptLimit` have been kept: long recordings are summarised from their start.
inline constexpr int sampleStep = 64;
inline constexpr int keptLimit = 400000;
inline constexpr int barPitch = 3; // a bar 2 points wide every 3 points

// The level of each bar: the samples split into `bars` chunks of the same
// length (at least 1); a chunk's level is its largest magnitude, and chunks
// past the end repeat the last sample's level. Empty for no samples or bars.
QList<int> levels(const QList<qint16>& kept, int bars);
// The bars centred on the picture's middle line, each at least 1 point high;
// none when the picture is narrower than one pitch.
std::optional<QImage> bars(const QList<int>& levels, const QSize& size, const QColor& colour);
// Every `sampleStep`th sample of signed 16-bit little-endian mono data.
QList<qint16> keep(const QByteArray& pcm);
// The sound of the file as bars of `size`; none when it can't be decoded.
std::optional<QImage> image(const QUrl& url, const QSize& size, const QColor& colour,
                            const std::atomic<bool>* cancel = nullptr);

// When the six frames are taken: at 1/12, 3/12 … 11/12 of the length; none
// for a length of zero or less.
QList<double> frameTimes(double duration);
// The frames side by side in equal slots with a 1-point gap after each.
std::optional<QImage> tile(const QList<QImage>& frames, const QSize& size);
// Six frames of the film across its length; none when none can be made.
std::optional<QImage> frames(const QUrl& url, const QSize& size, const std::atomic<bool>* cancel = nullptr);

} // namespace Waveform

// The strip the inspector shows for one selected sound or film: for a sound a
// Play button and its levels as bars, for a film six frames across its
// length. The picture is made on a worker and appears when ready; the sound
// stops when the strip leaves its window.
class MediaStrip : public QWidget {
    Q_OBJECT
public:
    enum class Kind { sound, film };
    // The kind the file's name gives (its extension's type); none for
    // anything that is neither a sound nor a film.
    static std::optional<Kind> kindOf(const QUrl& url);
    // A strip for the file at the given width, or none.
    static MediaStrip* make(const QUrl& url, int width, QWidget* parent = nullptr);

    // Makes the picture on a worker (the file, the picture's size, the cancel
    // flag); none when it can't.
    using PictureMaker = std::function<std::optional<QImage>(const QUrl&, const QSize&, const std::atomic<bool>*)>;

    // The picture of a sound is its levels, of a film its frames, unless `makePicture` is given.
    MediaStrip(const QUrl& url, Kind kind, int width, QWidget* parent = nullptr);
    MediaStrip(const QUrl& url, Kind kind, int width, PictureMaker makePicture, QWidget* parent = nullptr);
    ~MediaStrip() override;

    Kind kind() const { return m_kind; }
    QLabel* picture() const { return m_picture; }
    QToolButton* playButton() const { return m_play; }
    bool isPlaying() const;
    // Starts or pauses the sound (the Play button's action).
    void togglePlay();


Q_SIGNALS:
    // The background picture is done (shown, or none could be made).
    void pictureReady(bool shown);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void stop();

    QUrl m_url;
    Kind m_kind;
    QLabel* m_picture = nullptr;
    QToolButton* m_play = nullptr;
    std::unique_ptr<MediaPlayback::Playback> m_player;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

} // namespace kestrove
