#pragma once

#include <QByteArray>
#include <QString>

namespace kestrove {

// Taking a volume away safely through UDisks2: its file system is unmounted
// (with the desktop's authorisation prompt where the system asks for one),
// an unlocked encrypted volume is locked again, and the drive is ejected when
// its medium is removable, else powered off when it can be.
namespace VolumeEject {

enum class Outcome : uint8_t {
    ejected,
    busy,        // files on it are still open
    failed,      // refused for another reason (see `message`)
    unavailable, // UDisks2 can't be reached or doesn't know the volume
};

struct Result {
    Outcome outcome = Outcome::failed;
    QString message; // the system's words, for a refusal other than busy
};

// Whether volumes can be ejected here at all (UDisks2 answers on the system
// bus). Slow: never on the main thread.
bool available();

// Ejects the volume mounted at `mountPoint`. Slow (waits for the system):
// never call it on the main thread.
Result eject(const QByteArray& mountPoint);

// How a UDisks2 error name reads: busy for "…Error.DeviceBusy", else failed.
Outcome outcomeForError(const QString& errorName);

} // namespace VolumeEject
} // namespace kestrove
