#pragma once

#include "FileOps/CancelFlag.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class QThreadPool;

namespace kestrove {

// A failure of a phone or camera, told in a plain sentence.
class PhoneDeviceError : public Error {
public:
    explicit PhoneDeviceError(QString text, bool locked = false) : m_text(std::move(text)), m_locked(locked) {}
    QString description() const override { return m_text; }
    // The phone is locked (or hasn't trusted this computer): it shows nothing until unlocked.
    bool locked() const { return m_locked; }

private:
    QString m_text;
    bool m_locked = false;
};

// What a device reported while it was watched.
enum class PhoneChange : uint8_t {
    none,        // nothing within the time asked for
    contents,    // photos or videos (or a storage) came or went: list again
    unsupported, // the device reports no changes
};

// One photo or video on a device.
struct PhoneItem {
    // Where the device keeps it ("/DCIM/100APPLE/IMG_0001.JPG"): the same
    // file keeps its key across listings.
    QString key;
    // Its name as the device tells it (not yet fit for a file name).
    QString name;
    std::optional<QDateTime> created;
    qint64 size = -1;
    bool operator==(const PhoneItem&) const = default;
};

// A phone or camera connected by cable. The blocking calls talk to the
// device and run only on its `queue()` (one thread at a time, never the GUI
// thread); `identifier()` and `name()` are fixed at creation and may be read
// anywhere. A stop request (`cancel`) ends a long call at its next chance
// with a cancelled error.
class PhoneDevice {
public:
    virtual ~PhoneDevice() = default;

    // Stable for as long as the device stays connected (its port).
    virtual QString identifier() const = 0;
    // The model's or the user's name for it; empty when it has none.
    virtual QString name() const = 0;
    // The serial queue of the device's calls; tasks run by priority.
    virtual QThreadPool* queue() const = 0;

    // Opens a session (when none is open yet); throws PhoneDeviceError.
    virtual void open(const CancelFlag& cancel) = 0;
    // The photos and videos, in the order the device lists them; throws.
    virtual QList<PhoneItem> list(const CancelFlag& cancel) = 0;
    // The item's small picture as the device keeps it (image file bytes);
    // empty when it has none.
    virtual QByteArray thumbnail(const PhoneItem& item) = 0;
    // Writes the item's bytes to an open file; throws.
    virtual void download(const PhoneItem& item, int fd, const CancelFlag& cancel) = 0;
    // Deletes the item on the device; throws.
    virtual void remove(const PhoneItem& item) = 0;
    // Waits up to `timeoutMs` for the device to report a change (it holds
    // the device's queue meanwhile); throws when the device can't be asked.
    virtual PhoneChange waitForChange(int timeoutMs, const CancelFlag& cancel) {
        Q_UNUSED(timeoutMs);
        Q_UNUSED(cancel);
        return PhoneChange::unsupported;
    }
};

using PhoneDevicePtr = std::shared_ptr<PhoneDevice>;

// Devices through libgphoto2: cameras and phones speaking PTP or MTP on USB
// (iPhones and Android phones alike), and a folder acting as a camera
// (model "Directory Browse", port "disk:<folder>").
namespace GphotoDevices {

// The one queue of every libgphoto2 call (the library is not made for calls
// from several threads at once).
QThreadPool* queue();
// A device of the given model on the given port; nothing touches it before
// its first call.
PhoneDevicePtr make(const QString& model, const QString& port);
// What an event of libgphoto2 (`gp_camera_wait_for_event`) means for the
// list: files and folders added or changed, and the PTP events of objects
// and storages (added, removed, changed), which it reports by their names or
// codes as unknown events with a text.
PhoneChange changeOf(int eventType, const QString& text);
// Runs on `queue()`: the cameras found on USB right now, as (model, port);
// none when nothing was plugged in or out since the last call.
std::optional<QList<std::pair<QString, QString>>> detect();

} // namespace GphotoDevices
} // namespace kestrove
