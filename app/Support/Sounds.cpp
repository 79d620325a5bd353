#include "Support/Sounds.h"

#include "Support/MediaPlayback.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QHash>
#include <QUrl>
#include <QtEndian>
#include <cmath>

namespace kestrove::Sounds {

namespace {

constexpr int sampleRate = 44100;

void appendLE32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void appendLE16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray wave(Sound) {
    // A short bright ping: two partials with a fast exponential decay.
    const int samples = sampleRate * 12 / 100;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / sampleRate;
        const double envelope = std::exp(-t * 38.0) * std::min(1.0, t * 2000.0);
        const double value = 0.55 * std::sin(2 * M_PI * 2093.0 * t) + 0.25 * std::sin(2 * M_PI * 4186.0 * t);
        appendLE16(pcm, quint16(qint16(std::lround(value * envelope * 32767 * 0.6))));
    }
    QByteArray out("RIFF");
    appendLE32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ");
    appendLE32(out, 16);
    appendLE16(out, 1); // PCM
    appendLE16(out, 1); // mono
    appendLE32(out, sampleRate);
    appendLE32(out, sampleRate * 2);
    appendLE16(out, 2);
    appendLE16(out, 16);
    out.append("data");
    appendLE32(out, quint32(pcm.size()));
    return out + pcm;
}

void play(Sound sound) {
    // Without the media module nothing is heard, as without an audio device.
    const auto playAt = [](const QUrl& url) {
        if (MediaPlayback::Player* player = MediaPlayback::player()) player->playSound(url, 0.5);
    };
    static QHash<int, QUrl> written;
    if (const QUrl url = written.value(int(sound)); !url.isEmpty()) return playAt(url);
    // The sound's file is written once, in the cache folder on its volume's
    // pool, and played when it is there.
    const QByteArray path = FileUrl::joinPath(SupportPaths::cacheFolder(), "Sounds/tink.wav");
    WorkPools::run(
        WorkPools::forPath(path), QCoreApplication::instance(),
        [path, sound] {
            const QByteArray data = wave(sound);
            const bool there = AtomicFile::read(path) == data || AtomicFile::write(path, data, 0644);
            return there ? FileUrl::fromPath(path) : QUrl();
        },
        [sound, playAt](const QUrl& url) {
            if (url.isEmpty()) return;
            written.insert(int(sound), url);
            playAt(url);
        });
}

} // namespace kestrove::Sounds
