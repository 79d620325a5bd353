#pragma once

#include <QImage>
#include <QUrl>
#include <functional>
#include <memory>

namespace kestrove {

// Playing sound and films (Qt Multimedia), in the `multimedia` module,
// loaded the first time something is played. Main thread.
namespace MediaPlayback {

// One file being played: sound through the default output, pictures (when
// asked for) handed over one by one. Destroying it stops the playing.
class Playback {
public:
    virtual ~Playback() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    virtual qint64 position() const = 0;
    virtual bool isPlaying() const = 0;
};

class Player {
public:
    virtual ~Player() = default;
    // A playback of `url`, stopped. `onFrame`, when given, receives each new
    // picture of the film on the main thread; without it only sound plays.
    // None when the system can decode nothing (no media backend plugins).
    virtual std::unique_ptr<Playback> open(const QUrl& url, std::function<void(const QImage&)> onFrame) = 0;
    // Plays a short WAV sound at `volume` (0-1) without waiting; each
    // sound is opened once and kept.
    virtual void playSound(const QUrl& wave, double volume) = 0;
};

// The player, or nullptr when the module or Qt Multimedia is missing.
Player* player();

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_media_playback_1";

} // namespace MediaPlayback

} // namespace kestrove
