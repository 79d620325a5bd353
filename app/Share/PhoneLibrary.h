#pragma once

#include "Share/PhoneDevice.h"
#include "Sidebar/SidebarPlace.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

namespace kestrove {

// The phones and cameras connected by cable, in order of arrival: one
// sidebar place each ("kestrove-phone:<identifier>"), the news that the list
// changed (`changed`), and the library page of a clicked one.
// Connected devices are looked for on the devices' queue whenever what is
// plugged into USB changed (checked every two seconds once `start()` ran,
// outside scripted runs). Main thread only.
class PhoneDevices : public QObject {
    Q_OBJECT
public:
    static constexpr int lookInterval = 2000; // ms

    static PhoneDevices& shared();

    const QList<PhoneDevicePtr>& phones() const { return m_phones; }
    // A device arrived (listed once, with the news) or went (the news always).
    void added(const PhoneDevicePtr& device);
    void removed(const PhoneDevicePtr& device);
    // Looks for connected devices now and every `lookInterval` from then on.
    void start();
    // Where imports put a device's files before they are copied into place
    // (one folder each, removed after; all of it at the next launch).
    static QByteArray importFolder();

    // "kestrove-phone:" and the device's identifier (else its name, else
    // "phone"); none when that is no valid URL.
    static QUrl url(const PhoneDevice& device);
    static QList<SidebarPlace> places();
    // Whether the URL is a phone place; the page of the phone it names, if
    // still connected, is shown.
    static bool open(const QUrl& url);

Q_SIGNALS:
    // A device arrived or went.
    void changed();
    // This device went.
    void went(const kestrove::PhoneDevicePtr& device);

private:
    PhoneDevices() = default;
    void look();
    void found(const QList<std::pair<QString, QString>>& devices);

    QList<PhoneDevicePtr> m_phones;
    QHash<QString, PhoneDevicePtr> m_detected; // by port
    QTimer m_timer;
    bool m_looking = false;
};

// The model of one phone's library page: its photos and videos newest
// first with their small pictures, the user's choice, and copying into the
// hosting pane's folder through the operation centre (asked about names
// already taken, shown in the progress panel, undone as one copy), or
// deleting from the phone after a confirmation. Every device call runs on
// the device's queue; the model goes with its page and stops what it asked
// for then. Main thread only.
class PhoneLibraryModel : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString id; // the item's key on the device
        PhoneItem item;
        QImage thumbnail;
    };
    static constexpr int thumbnailLimit = 400;
    // How long one wait for the phone's news holds its queue.
    static constexpr int watchSliceMs = 500;
    // How often a locked phone is read again (it may tell nothing when unlocked).
    static constexpr int lockedRetryMs = 3000;

    explicit PhoneLibraryModel(PhoneDevicePtr device, QObject* parent = nullptr);
    ~PhoneLibraryModel() override;

    const PhoneDevicePtr& device() const { return m_device; }
    const QList<Entry>& entries() const { return m_entries; }
    const QSet<QString>& selection() const { return m_selection; }
    const QString& status() const { return m_status; }
    bool busy() const { return m_busy; }
    // The entries picked that are still listed, in the order of the list.
    QList<PhoneItem> chosen() const;

    void open();
    void reload();
    void toggle(const QString& id);
    void selectAll();
    void copy();
    void deleteFromPhone();

    // The phone's name for texts ("Phone" when it has none).
    QString phoneName() const;

Q_SIGNALS:
    void changed();
    void thumbnailArrived(int row);

private:
    void load(QList<PhoneItem> items);
    // Waits for the phone's news on its queue, one slice at a time, while
    // the page shows it; what came or went is listed anew.
    void watch();
    void disconnected();
    void setStatus(const QString& status);
    void copied(const QList<QUrl>& results, int chosenCount, const QString& folderName);

    PhoneDevicePtr m_device;
    QList<Entry> m_entries;
    QSet<QString> m_selection;
    QString m_status;
    bool m_busy = false;
    QString m_note; // told after the next listing (deletions that failed)
    bool m_listing = false;
    bool m_listAgain = false; // news arrived while it was being listed
    bool m_watching = false;
    bool m_tellsChanges = true; // false once the device said it reports none
    bool m_locked = false;
    bool m_gone = false;
    QTimer m_lockedRetry;
    std::shared_ptr<CancelFlag> m_cancel = std::make_shared<CancelFlag>();
};

// The page over a pane showing one phone's library ("phone-library").
namespace PhoneLibraryPage {
constexpr const char* toolIdentifier = "phone-library";
// Shows a fresh page with a fresh model for the device and opens it.
void show(const PhoneDevicePtr& device);
} // namespace PhoneLibraryPage

} // namespace kestrove

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace kestrove {

class ModalButton;
class PhoneLibraryItems;

// The library page: header, status line, a grid of small pictures newest
// first in which a click picks or unpicks an item, and Select All, Delete
// from Phone… and Copy to This Folder. It only draws its model.
class PhoneLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit PhoneLibraryView(PhoneLibraryModel* model, QWidget* parent = nullptr);

    PhoneLibraryModel* model() const { return m_model; }
    QListView* grid() const { return m_grid; }
    QLabel* statusLabel() const { return m_status; }

private:
    void refresh();

    PhoneLibraryModel* m_model;
    PhoneLibraryItems* m_items = nullptr;
    QLabel* m_status = nullptr;
    QListView* m_grid = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_selectAll = nullptr;
    ModalButton* m_delete = nullptr;
    ModalButton* m_copy = nullptr;
};

} // namespace kestrove
