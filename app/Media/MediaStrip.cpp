/*
 * Draws a small picture of a sound or film on a worker and shows it in a strip, with playback for
 * sounds. A sound goes through decode, keep, levels and bars; a film has its length read, then up
 * to six frames made and tiled. The strip's constructor starts this work and returns at once, and
 * the finished image is posted back to the strip. The strip and its worker share only an atomic
 * cancel flag, which the destructor sets. The player is separate from the picture and is opened on
 * the first press of the button.
 */
#include "Media/MediaStrip.h"

#include "Design/FileFacts.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace kestrove {

namespace Waveform {

// The chunk length is rounded down, so samples can be left over: 10 samples in 4 bars give chunks
// of 2, and the last two samples are not looked at. With 3 samples in 5 bars the chunk is 1, and
// bars 4 and 5 both clamp their start to the last sample.
QList<int> levels(const QList<qint16>& kept, int bars) {
    if (kept.isEmpty() || bars < 1) return {};
    const qsizetype count = kept.size();
    const qsizetype chunk = std::max<qsizetype>(1, count / bars);
    QList<int> result;
    result.reserve(bars);
    for (qsizetype i = 0; i < bars; ++i) {
        const qsizetype start = std::min(chunk * i, count - 1);
        const qsizetype end = std::min(chunk * (i + 1), count);
        int level = 0;
        for (qsizetype k = start; k < end; ++k)
            level = std::max(level, std::abs(int(kept[k])));
        result.append(level);
    }
    return result;
}

// Heights are relative to the loudest bar, so a quiet recording fills the picture as a loud one
// does. At a height of 44 with a peak of 200, a level of 50 gives a bar 11 high, starting at 16.5.
std::optional<QImage> bars(const QList<int>& levels, const QSize& size, const QColor& colour) {
    if (size.width() / barPitch < 1 || size.height() < 1 || levels.isEmpty()) return std::nullopt;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // At least 1, so that pure silence doesn't divide by zero; its bars then get the minimum
    // height.
    const int peak = std::max(1, *std::max_element(levels.begin(), levels.end()));
    const double height = size.height();
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const double h = std::max(1.0, height * levels[i] / peak);
        painter.drawRoundedRect(QRectF(barPitch * double(i), (height - h) * 0.5, 2, h), 1, 1);
    }
    return image;
}

// An odd last byte is ignored by the halving. The two bytes are joined by hand, low byte first, so
// the result doesn't depend on the machine's byte order: 0x34 0x12 becomes 0x1234. From 130
// samples, numbers 0, 64 and 128 are kept.
QList<qint16> keep(const QByteArray& pcm) {
    QList<qint16> kept;
    const qsizetype samples = pcm.size() / 2;
    kept.reserve(samples / sampleStep + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.constData());
    for (qsizetype i = 0; i < samples; i += sampleStep)
        kept.append(qint16(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8));
    return kept;
}

namespace {

// The first sound of the file, mixed down to one channel of signed 16-bit
// little-endian samples, up to the bytes that give `keptLimit` kept samples.
QByteArray decode(const QByteArray& path, const std::atomic<bool>* cancel) {
    const QByteArray program = ChildProcess::findProgram("ffmpeg");
    if (program.isEmpty()) return {};
    // An argument list, no shell; "file:" keeps a name from being read as another protocol.
    const QList<QByteArray> arguments = {"-nostdin", "-v",      "error",     "-i", "file:" + path,
                                         "-map",     "0:a:0",   "-ac",       "1",  "-f",
                                         "s16le",    "-acodec", "pcm_s16le", "-"};
    const QList<QByteArray> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    ChildProcess child;
    child.setReadsForDisplay(true);
    if (!child.start(program, arguments, environment)) return {};
    QElapsedTimer timer;
    timer.start();
    bool stopped = false;
    // Two bytes per sample, with one kept sample beyond the limit: 400001 * 64 * 2 = 51200128
    // bytes.
    const qsizetype limit = qsizetype(keptLimit + 1) * sampleStep * 2;
    const ChildProcess::Result result = child.communicate(
        {},
        [&] {
            // Runs on the ticks while ffmpeg works. The flag keeps terminate to a single call and
            // tells the code below to discard the output: a sound cut off by the 30 seconds or by
            // a cancel gives no picture, unlike one cut at the byte limit.
            if (!stopped && (timer.elapsed() > 30000 || (cancel && cancel->load()))) {
                stopped = true;
                child.terminate();
            }
        },
        100, 64 * 1024, limit);
    if (stopped) return {};
    // Cut short at the limit on purpose: what came is the beginning of the sound.
    if (result.exitStatus != 0 && !result.outputOverLimit) return {};
    return result.output;
}

} // namespace

std::optional<QImage> image(const QUrl& url, const QSize& size, const QColor& colour,
                            const std::atomic<bool>* cancel) {
    // Checked before decoding, so a picture with no room for a bar starts no ffmpeg. A width of
    // 200 gives 66 bars.
    const int count = size.width() / barPitch;
    if (count < 1) return std::nullopt;
    const QList<qint16> kept = keep(decode(FileUrl::path(url), cancel));
    if (kept.isEmpty()) return std::nullopt;
    return bars(levels(kept, count), size, colour);
}

QList<double> frameTimes(double duration) {
    // Written as a negation so that NaN is turned away as well. A film of 60 seconds gives 5, 15,
    // 25, 35, 45 and 55: the middles of six equal parts, away from the very first and last frames.
    if (!(duration > 0)) return {};
    QList<double> times;
    for (int k = 0; k < 6; ++k)
        times.append(duration * (k + 0.5) / 6);
    return times;
}

std::optional<QImage> tile(const QList<QImage>& frames, const QSize& size) {
    if (frames.isEmpty() || size.isEmpty()) return std::nullopt;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The slots follow the number of frames that were made, so missing ones leave no hole. Six
    // frames in a width of 300 get slots of 50 and are stretched to 49 by the full height,
    // whatever their own proportions.
    const double slot = double(size.width()) / frames.size();
    for (qsizetype i = 0; i < frames.size(); ++i)
        painter.drawImage(QRectF(slot * i, 0, slot - 1, size.height()), frames[i]);
    return image;
}

std::optional<QImage> frames(const QUrl& url, const QSize& size, const std::atomic<bool>* cancel) {
    const QByteArray path = FileUrl::path(url);
    FileFacts::Raw raw;
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    if (!FileFacts::readMedia(path, raw, cancelled) || !raw.durationSeconds) return std::nullopt;
    // The frame size asked for follows the strip: 300 by 54 gives the larger of 100 and 108.
    const int pixels = std::max(size.width() / 3, size.height() * 2);
    QList<QImage> made;
    for (const double seconds : frameTimes(*raw.durationSeconds)) {
        // A cancel between frames drops the frames already made. A frame that fails is merely
        // skipped, and tile answers none if the list stays empty.
        if (cancelled()) return std::nullopt;
        if (const auto frame = Thumbnails::makeVideoFrameAt(path, pixels, seconds, 15000, cancel))
            made.append(*frame);
    }
    return tile(made, size);
}

} // namespace Waveform

// Goes by the name alone and doesn't open the file. Where several types match, only the first is
// considered, and its ancestors count too, so a type derived from an audio or video type is
// recognised.
std::optional<MediaStrip::Kind> MediaStrip::kindOf(const QUrl& url) {
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(FileUrl::lastComponent(url));
    if (types.isEmpty()) return std::nullopt;
    const QMimeType& type = types.first();
    const auto is = [&](const QString& prefix) {
        if (type.name().startsWith(prefix)) return true;
        for (const QString& parent : type.allAncestors())
            if (parent.startsWith(prefix)) return true;
        return false;
    };
    if (is(QStringLiteral("audio/"))) return Kind::sound;
    if (is(QStringLiteral("video/"))) return Kind::film;
    return std::nullopt;
}

MediaStrip* MediaStrip::make(const QUrl& url, int width, QWidget* parent) {
    const std::optional<Kind> kind = kindOf(url);
    if (!kind) return nullptr;
    return new MediaStrip(url, *kind, width, parent);
}

MediaStrip::MediaStrip(const QUrl& url, Kind kind, int width, QWidget* parent)
    : MediaStrip(url, kind, width, PictureMaker(), parent) {}

// The button exists only for a sound; m_play stays null for a film, and the methods that use it
// check for that.
MediaStrip::MediaStrip(const QUrl& url, Kind kind, int width, PictureMaker makePicture, QWidget* parent)
    : QWidget(parent), m_url(url), m_kind(kind), m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(QStringLiteral("mediaStrip"));
    const bool sound = kind == Kind::sound;
    const int height = sound ? 44 : 54;
    setFixedSize(width, height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QSize pictureSize(width, height);
    if (sound) {
        m_play = new QToolButton(this);
        m_play->setObjectName(QStringLiteral("mediaStripPlay"));
        m_play->setAutoRaise(true);
        m_play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
        m_play->setIconSize(QSize(20, 20));
        m_play->setAccessibleName(L("Play"));
        m_play->setToolTip(L("Play"));
        connect(m_play, &QToolButton::clicked, this, [this] { togglePlay(); });
        row->addWidget(m_play, 0, Qt::AlignVCenter);
        // Leaves 30 of the width to the button and the gap, so 300 becomes 270. A strip narrower
        // than 30 gets width 0 rather than a negative one.
        pictureSize = QSize(std::max(0, width - 30), height);
    }
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("mediaStripPicture"));
    m_picture->setScaledContents(true);
    m_picture->setFixedHeight(height);
    row->addWidget(m_picture, 1);

    const QColor colour = Theme::withAlpha(Theme::accent(), 0.8);
    // The worker gets its own copies of everything it needs, because the strip may be destroyed
    // while it runs. The shared pointer keeps the cancel flag alive until the worker has finished
    // with it.
    const PictureMaker maker = std::move(makePicture);
    const auto cancel = m_cancel;
    const QUrl file = url;
    const ContextPost post(this);
    QPointer<MediaStrip> self(this);
    WorkPools::forUrl(url)->start([maker, file, pictureSize, colour, sound, cancel, post, self] {
        std::optional<QImage> made;
        if (maker)
            made = maker(file, pictureSize, cancel.get());
        else if (sound)
            made = Waveform::image(file, pictureSize, colour, cancel.get());
        else
            made = Waveform::frames(file, pictureSize, cancel.get());
        if (cancel->load()) return;
        // The QPointer is looked into only here, after the post, and is null if the strip has gone
        // meanwhile. The pixmap is also made here, since QPixmap belongs to the GUI thread. The
        // signal is sent for a failed picture too, with false.
        post([self, made] {
            if (!self) return;
            if (made) self->m_picture->setPixmap(QPixmap::fromImage(*made));
            Q_EMIT self->pictureReady(bool(made));
        });
    });
}

// Doesn't wait for the worker, which notices the flag at its next check and then posts nothing.
MediaStrip::~MediaStrip() {
    m_cancel->store(true);
    stop();
}

bool MediaStrip::isPlaying() const {
    return m_player && m_player->isPlaying();
}

void MediaStrip::togglePlay() {
    if (!m_play) return;
    if (!m_player) {
        // Made on the first press: a strip that is only looked at opens no decoder.
        MediaPlayback::Player* player = MediaPlayback::player();
        if (!player) {
            // Nothing can play here: the button says so by going grey.
            m_play->setEnabled(false);
            return;
        }
        m_player = player->open(m_url, {});
        if (!m_player) {
            m_play->setEnabled(false);
            return;
        }
    }
    if (isPlaying())
        m_player->pause();
    else
        m_player->play();
    // Asks the player for its state after the call, so a sound that didn't start keeps the Play
    // icon.
    m_play->setIcon(style()->standardIcon(isPlaying() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void MediaStrip::stop() {
    if (m_player) m_player->stop();
}

void MediaStrip::hideEvent(QHideEvent* event) {
    // Leaving the window (another file selected, the inspector closed) ends the sound.
    stop();
    // The player is kept, so showing the strip again and pressing Play uses the one already open.
    if (m_play) m_play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    QWidget::hideEvent(event);
}

} // namespace kestrove
