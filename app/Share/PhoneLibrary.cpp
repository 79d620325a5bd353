/*
 * Finds phones and cameras plugged in over USB, offers them as sidebar places, and lists, copies
 * and deletes the photos of the one being shown. A timer asks which ports are in use, and the
 * difference from the last answer becomes arrivals and departures; the `went` signal tells an open
 * library that its phone left. Device calls wait on the device's serial queue, and their results
 * return to the main thread, where the model's fields change without locks. A listing leads to
 * loading, small pictures and a wait for news, which can start the next listing. A copy passes
 * through a staging folder.
 */
#include "Share/PhoneLibrary.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "Share/PhoneBridge.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

// Device calls by priority: imports and deletions first, then listings,
// then small pictures.
constexpr int phoneWorkPriority = 2;
constexpr int phoneListPriority = 1;
// The search for devices and the wait for a phone's news use this priority too, so neither goes
// ahead of a waiting listing or copy. Hundreds of picture reads can be queued here, and a reload
// still overtakes them.
constexpr int phoneThumbnailPriority = 0;

// Runs `work` on the device's queue; its result goes to `done` on the
// context's thread, or nowhere once the context is gone (then queued work
// doesn't even start).
template <typename Work, typename Done>
void onPhoneQueue(QThreadPool* queue, int priority, QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    ContextPost post(context);
    auto shared = std::make_shared<std::pair<Work, Done>>(std::move(work), std::move(done));
    queue->start(
        [post, shared] {
            if (!post.alive()) return;
            auto result = std::make_shared<Result>(shared->first());
            post([shared, result] { shared->second(std::move(*result)); });
        },
        priority);
}

// What one listing brings back from the queue. When opening or listing threw, `error` is set and
// `items` is empty.
struct PhoneListing {
    QList<PhoneItem> items;
    std::optional<QString> error;
    // Comes only with an `error`; it makes the page wait for an unlock instead of showing the
    // error's text.
    bool locked = false;
};

// What the reading part of an import yielded. Both lists can be filled: of five items, three may
// be in `files` and one in `failures`, while one that a stop request cut off is in neither.
struct PhoneStaged {
    QList<QUrl> files;
    QList<OperationRecord::Failure> failures;
};

// Calls the end of an import once: with the copies when the transfer
// completes, with nothing when it ends without completing.
class PhoneImportEnd {
public:
    explicit PhoneImportEnd(std::function<void(const QList<QUrl>&)> end) : m_end(std::move(end)) {}
    ~PhoneImportEnd() {
        if (m_done) return;
        auto end = std::move(m_end);
        // Queued to the main thread because the last owner could let go on another thread, or in
        // the middle of other work, and the end touches the model and the pane. The function was
        // moved out first, as this object is gone by the time it runs.
        QMetaObject::invokeMethod(
            qApp, [end] { end({}); }, Qt::QueuedConnection);
    }
    void operator()(const QList<QUrl>& results) {
        // Set so that the destructor doesn't report a second, empty end.
        m_done = true;
        m_end(results);
    }

private:
    std::function<void(const QList<QUrl>&)> m_end;
    bool m_done = false;
};

// A failed removal is passed over: what stays behind lies in importFolder(), which start() clears
// at the next launch.
void removeTree(const QByteArray& path) {
    (void)PathCalls::removeTree(path);
}

void phoneBeep() {
    PaneServices::application().beep();
}

} // namespace

// --- The connected devices ---

PhoneDevices& PhoneDevices::shared() {
    static PhoneDevices* devices = new PhoneDevices; // kept until quit
    return *devices;
}

void PhoneDevices::added(const PhoneDevicePtr& device) {
    if (!device || m_phones.contains(device)) return;
    m_phones.append(device);
    Q_EMIT changed();
}

void PhoneDevices::removed(const PhoneDevicePtr& device) {
    m_phones.removeAll(device);
    if (device) Q_EMIT went(device);
    Q_EMIT changed();
}

QByteArray PhoneDevices::importFolder() {
    return SupportPaths::cacheFolder() + "/Phone Import";
}

void PhoneDevices::start() {
    // A running timer means this was called before. A second call must not clear the import
    // folder, since a copy may be using it.
    if (m_timer.isActive()) return;
    // What an import cut short at the last quit left behind.
    const QByteArray leftovers = importFolder();
    WorkPools::run(WorkPools::forPath(leftovers), [leftovers] { removeTree(leftovers); });
    m_timer.setInterval(lookInterval);
    // A unique connection needs a member function: Qt refuses one to a lambda,
    // and the devices would be looked for only once.
    connect(&m_timer, &QTimer::timeout, this, &PhoneDevices::look, Qt::UniqueConnection);
    m_timer.start();
    look();
}

void PhoneDevices::look() {
    // A search waits behind listings and copies. Without this check, a copy of one minute would
    // leave about thirty searches in the queue.
    if (m_looking) return;
    m_looking = true;
    onPhoneQueue(
        GphotoDevices::queue(), phoneThumbnailPriority, this, [] { return GphotoDevices::detect(); },
        [this](const std::optional<QList<std::pair<QString, QString>>>& devices) {
            m_looking = false;
            // No value means that nothing changed on USB. That differs from an empty list, which
            // removes all the devices found so far.
            if (devices) found(*devices);
        });
}

// Compares by port. With A and B known and B and C reported, C is made and added, B keeps its
// device object (so an open page stays valid), and A is removed.
void PhoneDevices::found(const QList<std::pair<QString, QString>>& devices) {
    QSet<QString> ports;
    for (const auto& [model, port] : devices) {
        ports.insert(port);
        if (m_detected.contains(port)) continue;
        PhoneDevicePtr device = GphotoDevices::make(model, port);
        m_detected.insert(port, device);
        added(device);
    }
    // keys() returns a list of its own, so taking entries out of the hash doesn't disturb the
    // loop.
    for (const QString& port : m_detected.keys()) {
        if (ports.contains(port)) continue;
        removed(m_detected.take(port));
    }
}

// Builds the sidebar rows and also finds the device again in open(), so one device must give the
// same URL each time. It does, because identifier() and name() are fixed at creation. Both callers
// skip a device whose URL is empty.
QUrl PhoneDevices::url(const PhoneDevice& device) {
    QString identifier = device.identifier();
    if (identifier.isEmpty()) identifier = device.name();
    if (identifier.isEmpty()) identifier = QStringLiteral("phone");
    const QUrl url(QStringLiteral("kestrove-phone:") + identifier);
    if (!url.isValid() || url.scheme() != u"kestrove-phone") return {};
    return url;
}

QList<SidebarPlace> PhoneDevices::places() {
    QList<SidebarPlace> places;
    for (const PhoneDevicePtr& device : shared().phones()) {
        const QUrl place = url(*device);
        if (place.isEmpty()) continue;
        SidebarPlace row;
        row.url = place;
        row.title = device->name().isEmpty() ? L("Phone") : device->name();
        row.symbol = QStringLiteral("iphone");
        places.append(row);
    }
    return places;
}

bool PhoneDevices::open(const QUrl& url) {
    if (url.scheme() != u"kestrove-phone") return false;
    for (const PhoneDevicePtr& device : shared().phones()) {
        const QUrl place = PhoneDevices::url(*device);
        if (place.isEmpty() || place != url) continue;
        PhoneLibraryPage::show(device);
        return true;
    }
    return true;
}

// --- One phone's library ---

PhoneLibraryModel::PhoneLibraryModel(PhoneDevicePtr device, QObject* parent)
    : QObject(parent), m_device(std::move(device)) {
    Q_ASSERT(m_device);
    connect(&PhoneDevices::shared(), &PhoneDevices::went, this, [this](const PhoneDevicePtr& gone) {
        if (gone == m_device) disconnected();
    });
    // Single shot, so the next try is timed from the answer to the last one: reload() starts the
    // timer again only if the phone is still locked.
    m_lockedRetry.setSingleShot(true);
    m_lockedRetry.setInterval(lockedRetryMs);
    connect(&m_lockedRetry, &QTimer::timeout, this, &PhoneLibraryModel::reload);
}

PhoneLibraryModel::~PhoneLibraryModel() {
    // Queued work holds its own reference to the flag, so this reaches calls that outlive the
    // model. A copy has a separate flag and goes on after the page closes.
    m_cancel->set();
}

QString PhoneLibraryModel::phoneName() const {
    return m_device->name().isEmpty() ? L("Phone") : m_device->name();
}

// Goes through the entries rather than the selection, because load() doesn't prune the selection
// and it may still name items that are gone.
QList<PhoneItem> PhoneLibraryModel::chosen() const {
    QList<PhoneItem> items;
    for (const Entry& entry : m_entries)
        if (m_selection.contains(entry.id)) items.append(entry.item);
    return items;
}

void PhoneLibraryModel::setStatus(const QString& status) {
    m_status = status;
    Q_EMIT changed();
}

void PhoneLibraryModel::open() {
    setStatus(L("Opening the phone… Unlock it and tap Trust if it asks."));
    reload();
}

void PhoneLibraryModel::reload() {
    if (m_gone) return;
    // One listing runs at a time. Calls made meanwhile, however many, only set `m_listAgain`. The
    // running listing may have been read before the change that caused them, so its answer is
    // dropped and one fresh listing follows.
    if (m_listing) {
        m_listAgain = true;
        return;
    }
    m_listing = true;
    const PhoneDevicePtr device = m_device;
    const std::shared_ptr<CancelFlag> cancel = m_cancel;
    onPhoneQueue(
        device->queue(), phoneListPriority, this,
        [device, cancel] {
            PhoneListing listing;
            // Errors become data here, because an exception must not leave a task on the pool's
            // thread. PhoneDeviceError has to be caught first: the handler for its base class
            // Error would lose the locked state.
            try {
                device->open(*cancel);
                listing.items = device->list(*cancel);
            } catch (const PhoneDeviceError& e) {
                listing.error = e.description();
                listing.locked = e.locked();
            } catch (const Error& e) {
                listing.error = e.description();
            }
            return listing;
        },
        [this](const PhoneListing& listing) {
            m_listing = false;
            if (m_gone) return;
            if (std::exchange(m_listAgain, false)) return reload();
            m_locked = listing.locked;
            if (listing.locked) {
                m_note.clear();
                setStatus(L("Unlock the phone to see its photos."));
                m_lockedRetry.start();
            } else if (listing.error) {
                m_note.clear();
                setStatus(*listing.error);
            } else {
                load(listing.items);
            }
            // Follows load(), so the pictures just asked for, queued at the same priority, are
            // ahead of the wait.
            watch();
        });
}

void PhoneLibraryModel::watch() {
    // Waiting holds the queue's only thread, so it is done in slices, and more urgent work gets
    // its turn in between: a copy asked for 100 ms into a slice of 500 ms has some 400 ms to wait.
    // `m_watching` keeps a second chain of waits from starting when a listing ends while a wait is
    // still pending.
    if (m_watching || m_gone || !m_tellsChanges) return;
    m_watching = true;
    const PhoneDevicePtr device = m_device;
    const std::shared_ptr<CancelFlag> cancel = m_cancel;
    onPhoneQueue(
        device->queue(), phoneThumbnailPriority, this,
        [device, cancel] {
            if (cancel->isOn()) return PhoneChange::none;
            try {
                return device->waitForChange(watchSliceMs, *cancel);
            } catch (const Error&) {
                // A phone that can't be asked now is read again when it is clicked.
                return PhoneChange::unsupported;
            }
        },
        [this](PhoneChange change) {
            m_watching = false;
            if (m_gone) return;
            switch (change) {
            case PhoneChange::contents:
                return reload(); // which watches again when it is done
            case PhoneChange::none:
                return watch();
            case PhoneChange::unsupported:
                m_tellsChanges = false;
                return;
            }
        });
}

void PhoneLibraryModel::disconnected() {
    // Set first, so that answers still on their way are dropped. It is never reset: a phone
    // plugged in again is a new device object, which this model doesn't follow.
    m_gone = true;
    m_cancel->set();
    m_lockedRetry.stop();
    m_entries.clear();
    m_selection.clear();
    m_busy = false;
    setStatus(L("The phone was disconnected."));
}

void PhoneLibraryModel::load(QList<PhoneItem> items) {
    // Newest first; undated items last; equal dates keep the device's order.
    std::stable_sort(items.begin(), items.end(), [](const PhoneItem& a, const PhoneItem& b) {
        // Two undated items compare as equal, which keeps the order strict as the sort requires.
        // The dates 3 May, none, 5 May come out as 5 May, 3 May, none.
        if (!b.created) return bool(a.created);
        if (!a.created) return false;
        return *a.created > *b.created;
    });
    // Pictures are carried over by key. When one photo joins 300 that have theirs, one picture is
    // read instead of 301.
    QHash<QString, QImage> pictures;
    for (const Entry& entry : std::as_const(m_entries))
        if (!entry.thumbnail.isNull()) pictures.insert(entry.id, entry.thumbnail);
    m_entries.clear();
    for (const PhoneItem& item : std::as_const(items))
        m_entries.append({item.key, item, pictures.value(item.key)});
    // While a copy runs its line stays.
    if (!m_busy) {
        m_status = m_entries.isEmpty() ? L("No photos or videos on this phone (or it's still locked).")
                                       : LN("%n photo or video", "%n photos and videos", m_entries.size());
        // The note about failed deletions is shown once and emptied. During a copy it is kept for
        // a later listing.
        if (!m_note.isEmpty()) m_status += u' ' + std::exchange(m_note, QString());
    }
    Q_EMIT changed();

    const PhoneDevicePtr device = m_device;
    const std::shared_ptr<CancelFlag> cancel = m_cancel;
    // The list is already sorted, so the limit favours the newest: of 1000 items, rows 0 to 399
    // are asked for and the rest show the placeholder.
    const int count = std::min<int>(int(m_entries.size()), thumbnailLimit);
    for (int i = 0; i < count; ++i) {
        if (!m_entries[i].thumbnail.isNull()) continue;
        const PhoneItem item = m_entries[i].item;
        onPhoneQueue(
            device->queue(), phoneThumbnailPriority, this,
            [device, cancel, item] {
                QImage image;
                if (cancel->isOn()) return image;
                const QByteArray bytes = device->thumbnail(item);
                // Scaled to cover a square of 208, twice the side of the cell's picture, with the
                // overhang kept. A picture of 160 × 120 becomes 277 × 208, and the cell's painting
                // crops the sides.
                if (!bytes.isEmpty() && image.loadFromData(bytes))
                    image = image.scaled(208, 208, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                return image;
            },
            [this, id = item.key](const QImage& image) {
                if (image.isNull()) return;
                // Searched by id, because a newer listing may have moved or dropped the row while
                // the picture was being read.
                for (int row = 0; row < m_entries.size(); ++row)
                    if (m_entries[row].id == id) {
                        m_entries[row].thumbnail = image;
                        Q_EMIT thumbnailArrived(row);
                        return;
                    }
            });
    }
}

void PhoneLibraryModel::toggle(const QString& id) {
    if (!m_selection.remove(id)) m_selection.insert(id);
    Q_EMIT changed();
}

void PhoneLibraryModel::selectAll() {
    m_selection.clear();
    for (const Entry& entry : std::as_const(m_entries))
        m_selection.insert(entry.id);
    Q_EMIT changed();
}

void PhoneLibraryModel::copy() {
    FolderViewController* pane = ToolWindow::target();
    if (!pane) return;
    const QUrl folder = pane->folder();
    if (!folder.isLocalFile() || RemoteLocation::isRemote(folder)) return phoneBeep();
    const QList<PhoneItem> items = chosen();
    if (items.isEmpty()) return;
    const int count = int(items.size());
    const QString folderName = FileUrl::lastComponent(folder);
    // Stays on until copied() or disconnected(). Meanwhile load() leaves the status line alone and
    // the view disables Copy and Delete.
    m_busy = true;
    setStatus(L("Copying %1 to “%2”…", QString::number(count), folderName));

    // The phone's files are read into a private folder first; from there the
    // operation centre copies them into place (names already taken are asked
    // about, and the copy is one step of undo).
    const PhoneDevicePtr device = m_device;
    auto cancel = std::make_shared<CancelFlag>();
    QPointer<ProgressPanelController::Job> job = OperationCenter::shared().beginJob(
        L("Reading %1 from “%2”", QString::number(count), phoneName()), [cancel] { cancel->set(); });
    const QByteArray staging = PhoneDevices::importFolder() + '/' +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    // The work below has qApp as its context, not the model, so the report and the clean-up happen
    // even if the page is closed during the copy. The model and the pane may be gone by then,
    // hence the guarded pointers.
    QPointer<PhoneLibraryModel> self(this);
    QPointer<FolderViewController> target(pane);
    onPhoneQueue(
        device->queue(), phoneWorkPriority, qApp,
        [device, cancel, items, staging, folder, job] {
            PhoneStaged staged;
            const bool made = SupportPaths::makeFolders(staging);
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (cancel->isOn()) break;
                const PhoneItem& item = items[i];
                const QString name = PhoneBridge::cleanName(item.name);
                // The job is used only on the main thread. While the third of five items is being
                // read, the progress says 2 of 5 done.
                QMetaObject::invokeMethod(
                    qApp,
                    [job, i, total = items.size(), name] {
                        TransferProgress progress;
                        progress.totalItems = total;
                        progress.doneItems = i;
                        progress.currentName = name;
                        if (job) job->update(progress);
                    },
                    Qt::QueuedConnection);
                // Each file in a folder of its own: two files of one name
                // from two folders of the phone both arrive.
                const QByteArray inside = staging + '/' + QByteArray::number(i);
                const QByteArray path = inside + '/' + name.toUtf8();
                FileDescriptor file;
                // If a folder can't be made, the file stays closed and the check below turns that
                // into a failure of this item; the loop goes on with the next.
                if (made && SupportPaths::makeFolders(inside, 0700))
                    file = FileDescriptor::openForWriting(path, true, false, 0666);
                try {
                    if (!file.isOpen()) throw PhoneDeviceError(L("The copy couldn't be written."));
                    device->download(item, file.fd(), *cancel);
                    // A failed write may show only on closing, so the file counts as read after
                    // this succeeded.
                    if (!file.close()) throw PhoneDeviceError(L("The copy couldn't be written."));
                    staged.files.append(FileUrl::fromPath(path));
                } catch (const Error& e) {
                    // A partly written file must not stay among the staged ones. Once a stop was
                    // requested, the error isn't listed as a failure.
                    file.close();
                    FileDescriptor::remove(path);
                    if (!cancel->isOn())
                        staged.failures.append({FileUrl::appending(folder, name), e.description()});
                }
            }
            return staged;
        },
        [self, target, folder, folderName, count, staging, job](const PhoneStaged& staged) {
            if (job) OperationCenter::shared().progress().finish(job);
            if (!staged.failures.isEmpty())
                OperationCenter::shared().report(staged.failures, QStringLiteral("copy"));
            auto end = [self, target, folderName, count, staging](const QList<QUrl>& results) {
                WorkPools::run(WorkPools::forPath(staging), [staging] { removeTree(staging); });
                if (self) self->copied(results, count, folderName);
                if (target && !results.isEmpty()) target->selectAfterReload(results);
            };
            // Files read before a stop or next to failures are still copied into place. With none
            // at all, the transfer is skipped and only the clean-up runs.
            if (staged.files.isEmpty()) return end({});
            // From here the callback owns the end. If it is dropped without being called, the
            // destructor still ends the import with an empty list, so the staging folder goes and
            // the page doesn't stay busy.
            auto once = std::make_shared<PhoneImportEnd>(end);
            OperationCenter::shared().transfer(TransferEngine::Mode::copy, staged.files, folder, std::nullopt,
                                               [once](const QList<QUrl>& results) { (*once)(results); });
        });
}

void PhoneLibraryModel::copied(const QList<QUrl>& results, int chosenCount, const QString& folderName) {
    m_busy = false;
    setStatus(L("Copied %1 of %2 to “%3”.", QString::number(results.size()), QString::number(chosenCount),
                folderName));
}

void PhoneLibraryModel::deleteFromPhone() {
    // Taken before the question is asked, so exactly the items it counts are deleted, even if the
    // list is read again while it is open.
    const QList<PhoneItem> items = chosen();
    if (items.isEmpty()) return;
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::critical;
    alert.messageText = L("Delete %1 items from “%2”?", QString::number(items.size()),
                          m_device->name().isEmpty() ? L("the phone") : m_device->name());
    alert.informativeText = L("They're deleted from the phone straight away (the phone's Recently Deleted "
                              "album may keep them for a while). Copy them first if you want to keep them.");
    alert.addButton(L("Delete"))->setHasDestructiveAction(true);
    alert.addButton(L("Cancel"));
    if (alert.runModal() != PaneAlert::firstButton) return;
    m_selection.clear();
    Q_EMIT changed();
    const PhoneDevicePtr device = m_device;
    onPhoneQueue(
        device->queue(), phoneWorkPriority, this,
        [device, items] {
            QStringList failed;
            for (const PhoneItem& item : items) {
                // Caught per item, so one refusal doesn't keep the remaining items from being
                // deleted.
                try {
                    device->remove(item);
                } catch (const Error& e) {
                    failed.append(e.description());
                }
            }
            return failed;
        },
        [this](const QStringList& failed) {
            // Kept as a note because the next listing replaces the status with its count; load()
            // then appends it. Of several failures, only the first one's text is told.
            if (!failed.isEmpty())
                m_note = L("%1 couldn't be deleted: %2", QString::number(failed.size()), failed.first());
            // The device tells nothing of its own: the list is read again.
            reload();
        });
}

} // namespace kestrove
