#pragma once

#include "platform/FuseMount.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace kestrove {

// Opens a disk image file (.iso, .img) the way the desktop does: UDisks2
// attaches it to a loop device (read-only) and mounts the volume it holds
// as the user, asking through polkit where the system wants that. The loop
// device clears itself when the volume is unmounted.
//
// The calls wait for UDisks2 (and for the user when polkit asks): run them
// on a worker, never on the main thread. `bus` is the system bus outside
// tests.
namespace DiskImageMount {

enum class Failure {
    none,
    noService,       // UDisks2 isn't there to ask
    notAuthorized,   // polkit said no, or the user cancelled
    unreadable,      // the image can't be opened for reading
    folder,          // the path names a folder, not an image
    noVolume,        // the image holds nothing that can be mounted
    locked,          // the volume is encrypted: `unlock` it with its passphrase, or `release` it
    wrongPassphrase, // the passphrase didn't unlock it (the image stays attached)
    failed,          // anything else UDisks2 reported
    // Apple's images (.dmg):
    noConverter,    // dmg2img, which converts them, isn't installed
    appleEncrypted, // the image is encrypted with Apple's own scheme: open it with its password
    damaged,        // it couldn't be converted
    noDriver,       // it holds an APFS volume, and fsapfsmount, which opens those, isn't installed
    apfsEncrypted,  // its APFS volume is encrypted
    apfsFailed,     // fsapfsmount couldn't open its APFS volume
    stopped,        // the user stopped it
};

struct Result {
    QByteArray mountPoint; // empty on failure
    Failure failure = Failure::none;
    QString detail; // UDisks2's own words, for the alert's details
    // While locked: the loop device and the encrypted volume on it.
    QString loop;
    QString lockedVolume;
    bool ok() const { return failure == Failure::none; }
};

// A sentence for an alert's text, naming what went wrong in plain words.
QString describe(const Result& result);

// `stopped` is asked between the steps: once it answers true the device is
// let go (what was mounted meanwhile unmounted first) and the result is
// `Failure::stopped`.
Result attach(const QByteArray& imagePath, const QDBusConnection& bus = QDBusConnection::systemBus(),
              const std::function<bool()>& stopped = {});
// Unlocks the encrypted volume a locked result named and mounts what it holds.
// A wrong passphrase keeps the image attached for another try; any other
// failure lets it go.
Result unlock(const Result& locked, const QByteArray& passphrase,
              const QDBusConnection& bus = QDBusConnection::systemBus());
// Lets a locked image go (the user gave up).
void release(const Result& locked, const QDBusConnection& bus = QDBusConnection::systemBus());

// Apple's disk images (.dmg) hold their volume in compressed chunks: the
// program dmg2img converts one into a plain raw image in a private folder of
// this program's cache, and the raw image is attached as above. A sparse
// image (.sparseimage) is converted into such a copy by this program itself
// (platform/SparseImage.h), without dmg2img. The copy is
// unlinked once the loop device holds it, so it goes when the image is
// detached; copies an earlier run left behind go at the next start.
// A copy that holds an APFS container is not attached: fsapfsmount mounts
// its volume read-only through FUSE on a folder of its own under
// `appleVolumesRoot()`, named after the image, and the copy is unlinked once
// fsapfsmount holds it open. An encrypted APFS volume is refused (its
// password would have to be handed to fsapfsmount as an argument).
// `stopped` is asked while dmg2img runs; once it answers true dmg2img is
// ended and its partial output removed. It is asked again while the copy is
// attached or mounted, as `attach` does. `progress` hears the bytes written
// of the bytes expected (0 when unknown), on the calling thread.
// An image encrypted with Apple's scheme is `Failure::appleEncrypted`
// without a `password`; with one it is decrypted in this process into a
// private copy in the same folder, which is converted in its turn and then
// removed (a password that doesn't open it is `Failure::wrongPassphrase`).
Result attachAppleImage(const QByteArray& imagePath, const std::function<bool()>& stopped,
                        const std::function<void(qint64 done, qint64 total)>& progress,
                        const QDBusConnection& bus = QDBusConnection::systemBus(),
                        const QByteArray& password = {});
// The folder the converted copies are written to (mode 0700; not created).
QByteArray convertedImagesFolder();
// Removes the copies left there by an earlier run, and the empty mount
// points of APFS volumes no longer mounted; nothing while a conversion is
// under way.
void removeLeftoverConversions();

// The private folder (mode 0700, under $XDG_RUNTIME_DIR) that holds the mount
// points of the APFS volumes opened from Apple disk images.
QByteArray appleVolumesRoot();
// Whether a path is such a mount point: a folder right inside that root.
// No disk access.
bool isAppleVolume(const QByteArray& mountPoint);
// Unmounts such a volume (fusermount3 -u, else fusermount -u) and removes its
// folder; never anything outside the root.
FuseMount::Unmounted releaseAppleVolume(const QByteArray& mountPoint);

// The identity of the LUKS volume an image file begins with, read from its
// header (the same for LUKS1 and LUKS2), or the one an encrypted Apple
// image's header gives; none for any other file.
std::optional<QUuid> encryptedVolumeId(const QByteArray& imagePath);

} // namespace DiskImageMount
} // namespace kestrove
