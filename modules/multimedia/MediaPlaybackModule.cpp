// The `multimedia` module: Qt Multimedia behind app/Support/MediaPlayback.h,
// loaded the first time a sound or film is played.

#include "Support/MediaPlayback.h"

#include <QAudioOutput>
#include <QHash>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QVideoFrame>
#include <QVideoSink>

namespace kestrove::MediaPlayback {

namespace {

class QtPlayback final : public Playback {
public:
    QtPlayback(const QUrl& url, std::function<void(const QImage&)> onFrame) : m_onFrame(std::move(onFrame)) {
        m_player.setAudioOutput(&m_audio);
        if (m_onFrame) {
            m_sink = std::make_unique<QVideoSink>();
            m_player.setVideoSink(m_sink.get());
            QObject::connect(m_sink.get(), &QVideoSink::videoFrameChanged, m_sink.get(),
                             [this](const QVideoFrame& frame) {
                                 const QImage image = frame.toImage();
                                 if (!image.isNull() && m_onFrame) m_onFrame(image);
                             });
        }
        m_player.setSource(url);
    }
    ~QtPlayback() override {
        m_onFrame = nullptr;
        m_player.stop();
    }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    void setPosition(qint64 milliseconds) override { m_player.setPosition(milliseconds); }
    qint64 position() const override { return m_player.position(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }

private:
    std::function<void(const QImage&)> m_onFrame;
    // Declared before the player, so that the player goes first.
    QAudioOutput m_audio;
    std::unique_ptr<QVideoSink> m_sink;
    QMediaPlayer m_player;
};

class QtPlayer final : public Player {
public:
    std::unique_ptr<Playback> open(const QUrl& url, std::function<void(const QImage&)> onFrame) override {
        // Without a decoder of any format (GStreamer's base plugins missing)
        // the media backend can't make a player, and Qt's player crashes
        // while it tries: none then.
        static const bool decodes = !QMediaFormat().supportedFileFormats(QMediaFormat::Decode).isEmpty();
        if (!decodes) return nullptr;
        return std::make_unique<QtPlayback>(url, std::move(onFrame));
    }

    void playSound(const QUrl& wave, double volume) override {
        QSoundEffect*& effect = m_effects[wave];
        if (!effect) {
            effect = new QSoundEffect; // kept until quit
            effect->setSource(wave);
        }
        effect->setVolume(float(volume));
        effect->play(); // without an audio device nothing is heard, which is fine
    }

private:
    QHash<QUrl, QSoundEffect*> m_effects;
};

} // namespace

} // namespace kestrove::MediaPlayback

extern "C" __attribute__((visibility("default"))) void* kestrove_media_playback_1() {
    static kestrove::MediaPlayback::QtPlayer player;
    return static_cast<kestrove::MediaPlayback::Player*>(&player);
}
