/*
 * Collects visits, openings and changes into an in-memory log and mirrors that log to a JSON file.
 * Notifications, the operation center's signal and direct calls lead to the note… methods, which
 * pass their URLs through note() and its path filter, then emit changed() and ask for a save.
 * start() queues the read of the stored log on m_writer, the queue that saveNow() writes through
 * too. Until received() has joined the stored events with the new ones, a save request just sets
 * m_saveWanted, so a log still lacking its stored part can't replace the file.
 */
#include "Places/PlacesHistory.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Operations/OperationCenter.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>

namespace kestrove {

namespace {

constexpr int saveDelayMs = 1500;
// The cap on how many URLs of one operation are looked at, so a huge copy can't flood the log.
constexpr int changesNoted = 40;
const QByteArray privateHomePrefix = "kestrove-e2e-home-";

// Empty text answers false, so a bare ".Trash-" isn't taken for a volume's Trash.
bool isDigits(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Compares whole path steps: "/a/bc" is not under "/a/b", because the slash is part of the prefix.
// The folder "/" shrinks to an empty base and so holds every absolute path; an empty folder holds
// nothing.
bool isUnder(const QByteArray& path, const QByteArray& folder) {
    if (folder.isEmpty()) return false;
    const QByteArray base = folder.endsWith('/') ? folder.chopped(1) : folder;
    return path == base || path.startsWith(base + '/');
}

// The pane that posted a navigation, when it is one of the windows' panes.
FolderViewController* paneOf(const void* object) {
    // The pointer is compared by address and not dereferenced, so a sender that is no pane, or a
    // pane outside the windows, simply gives null.
    if (!object) return nullptr;
    for (BrowserWindowController* window : BrowserWindowController::all())
        for (FolderViewController* pane : window->panes())
            if (static_cast<const void*>(pane) == object) return pane;
    return nullptr;
}

} // namespace

PlacesHistory& PlacesHistory::shared() {
    // Made on first use and not deleted, so the destructor's wait doesn't cover this instance;
    // waitForWrites() does that at quit.
    static PlacesHistory* history = new PlacesHistory;
    return *history;
}

PlacesHistory::PlacesHistory(QByteArray file, std::optional<bool> persists, QObject* parent)
    : QObject(parent), m_file(file.isEmpty() ? defaultFile() : std::move(file)) {
    if (persists) {
        m_persists = *persists;
    } else {
        const QStringList arguments = QCoreApplication::arguments();
        m_persists = !arguments.contains(QStringLiteral("--snapshot")) &&
                     !arguments.contains(QStringLiteral("--demo"));
    }
    // Without persistence there is no file to wait for, so the log counts as loaded from the
    // beginning.
    m_loaded = !m_persists;
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { saveNow(); });
}

// Waits for work already queued on m_writer. A save still waiting on the timer is dropped with it;
// call saveNow() first to keep it.
PlacesHistory::~PlacesHistory() {
    for (quint64 token : m_observers)
        NotificationCenter::shared().removeObserver(token);
    m_writer.waitForDone();
}

QByteArray PlacesHistory::defaultFile() {
    return FileUrl::joinPath(FileUrl::joinPath(SupportPaths::supportFolder(), "Places"), "places.json");
}

QString PlacesHistory::detail(OperationRecord::Kind kind) {
    using Kind = OperationRecord::Kind;
    switch (kind) {
    case Kind::copy:
        return QStringLiteral("Copied");
    case Kind::move:
        return QStringLiteral("Moved");
    case Kind::trash:
        return movedToTrash;
    case Kind::rename:
    case Kind::batchRename:
        return QStringLiteral("Renamed");
    case Kind::newFolder:
        return QStringLiteral("Made");
    case Kind::duplicate:
        return QStringLiteral("Duplicated");
    case Kind::makeAlias:
        return QStringLiteral("Alias made");
    case Kind::tag:
        return QStringLiteral("Tagged");
    case Kind::organize:
        return QStringLiteral("Organized");
    case Kind::other:
        // With no default label, a compiler can warn here about a kind added later; until it has
        // its own case, it reads "Changed".
        break;
    }
    return QStringLiteral("Changed");
}

// Goes by the path's text alone. "/media/x/.Trash-1000/files/a" is refused because "1000" is all
// digits, while a folder named ".Trash-old" passes.
bool PlacesHistory::isNoted(const QByteArray& path) {
    if (!path.startsWith('/')) return false;
    if (isUnder(path, FileUrl::joinPath(SupportPaths::dataHome(), "Trash"))) return false;
    const QList<QByteArray> steps = path.split('/');
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QByteArray& step = steps[i];
        // A volume's Trash: ".Trash-<uid>", or ".Trash/<uid>".
        if (step.startsWith(".Trash-") && isDigits(step.mid(7))) return false;
        if (step == ".Trash" && i + 1 < steps.size() && isDigits(steps[i + 1])) return false;
        if (step.startsWith(privateHomePrefix)) {
            // With the variable unset, `own` is empty and isUnder() answers false, so paths in
            // such a home are refused.
            const QByteArray own = qgetenv("CFFIXED_USER_HOME");
            if (!isUnder(path, own)) return false;
        }
    }
    return true;
}

void PlacesHistory::start() {
    // A second run would register the observers again and note each visit twice.
    if (m_started) return;
    m_started = true;
    NotificationCenter& center = NotificationCenter::shared();
    QPointer<PlacesHistory> self(this);
    m_observers.append(
        center.addObserver(FolderViewController::paneDidNavigate, [self](const Notification& n) {
            if (!self) return;
            FolderViewController* pane = paneOf(n.object);
            if (!pane) return;
            const FolderSession& session = pane->session();
            // Search results and remote folders are no places to return to on this machine, so
            // they aren't noted as visits.
            if (session.isRemote() || session.search().has_value() || !session.url().isLocalFile()) return;
            self->noteVisit(session.url());
        }));
    m_observers.append(
        center.addObserver(QStringLiteral("KestrovePaneDidOpenFile"), [self](const Notification& n) {
            const QUrl url = n.userInfo.value(QStringLiteral("url")).toUrl();
            if (self && url.isValid()) self->noteOpened({url});
        }));
    connect(&OperationCenter::shared(), &OperationCenter::operationRecorded, this,
            [this](const OperationRecordPtr& record) {
                if (record) noteChanges(*record);
            });
    // An instance that doesn't persist still listens, but reads no file.
    if (!m_persists) return;
    const QByteArray file = m_file;
    runInOrder(
        m_writer, WorkPools::forPath(file), this, [file] { return PlacesLog::load(file); },
        [this](PlacesLog stored) { received(std::move(stored)); });
}

void PlacesHistory::received(PlacesLog stored) {
    // Notes taken while the file was read come after what it held.
    stored.events += m_log.events;
    // Pruned after joining, so the limits apply to stored and new events together.
    stored.prune(now());
    m_log = std::move(stored);
    // Set before the signals, so a listener sees isLoaded() as true and a save it asks for starts
    // the timer.
    m_loaded = true;
    Q_EMIT loaded();
    Q_EMIT changed();
    if (std::exchange(m_saveWanted, false)) scheduleSave();
}

Date PlacesHistory::now() const {
    return clock ? clock() : Date::now();
}

// Unlike forget() and clear(), this schedules no write.
void PlacesHistory::setLog(PlacesLog log) {
    m_log = std::move(log);
    Q_EMIT changed();
}

void PlacesHistory::forget(const QString& path) {
    m_log.forget(path);
    Q_EMIT changed();
    scheduleSave();
}

void PlacesHistory::clear() {
    m_log.clear();
    Q_EMIT changed();
    scheduleSave();
}

// Drops refused paths silently and emits nothing; callers signal once for their whole batch.
void PlacesHistory::note(PlaceEvent::Kind kind, const QUrl& url, const QString& detail, Date at) {
    const QByteArray path = FileUrl::path(FileUrl::standardized(url));
    if (path.isEmpty() || !isNoted(path)) return;
    QByteArray text = path;
    // "/home/a/" and "/home/a" become one entry; the size test keeps the root folder "/" from
    // turning empty.
    if (text.size() > 1 && text.endsWith('/')) text.chop(1);
    m_log.note(kind, FileName::decode(text), detail, at);
}

void PlacesHistory::noteVisit(const QUrl& folder) {
    if (!folder.isLocalFile()) return;
    note(PlaceEvent::Kind::visited, folder, {}, now());
    Q_EMIT changed();
    scheduleSave();
}

void PlacesHistory::noteOpened(const QList<QUrl>& urls) {
    bool any = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        note(PlaceEvent::Kind::opened, url, {}, now());
        any = true;
    }
    // With no local file in the list there is neither a signal nor a write.
    if (!any) return;
    Q_EMIT changed();
    scheduleSave();
}

void PlacesHistory::noteChanges(const OperationRecord& record) {
    using Case = OperationRecord::Step::Case;
    const bool trashing = record.kind() == OperationRecord::Kind::trash;
    QList<QUrl> urls;
    for (const OperationRecord::Step& step : record.steps()) {
        switch (step.type) {
        case Case::created:
            urls.append(step.url());
            break;
        case Case::moved:
        case Case::renamed:
            urls.append(step.to());
            break;
        case Case::trashed:
            // A trashed item is noted where it used to be. In a record of another kind, trashed
            // steps are passed over.
            if (trashing) urls.append(step.original());
            break;
        case Case::madeFolder:
        case Case::removedFolder:
            break;
        }
    }
    if (urls.isEmpty()) return;
    const QString text = detail(record.kind());
    // The limit counts positions, remote URLs included: of 100 URLs the first 40 are looked at.
    // They carry the record's date, not the present time.
    for (qsizetype i = 0; i < urls.size() && i < changesNoted; ++i)
        if (urls[i].isLocalFile()) note(PlaceEvent::Kind::changed, urls[i], text, record.date());
    Q_EMIT changed();
    scheduleSave();
}

void PlacesHistory::scheduleSave() {
    if (!m_persists) return;
    if (!m_loaded) {
        m_saveWanted = true;
        return;
    }
    // Starting a running timer begins its delay again: changes at 0 s and 1 s give one write at
    // 2.5 s.
    m_saveTimer.start();
}

void PlacesHistory::saveNow() {
    if (!m_persists) return;
    m_saveTimer.stop();
    if (!m_loaded) {
        m_saveWanted = true;
        return;
    }
    const QByteArray file = m_file;
    // Turned into bytes here on the main thread, so the worker never touches m_log. Changes made
    // after this line need another save.
    const QByteArray data = m_log.toJson();
    QPointer<PlacesHistory> self(this);
    m_writer.start(WorkPools::forPath(file), [self, file, data] {
        const bool ok =
            SupportPaths::makeFolders(FileUrl::parentPath(file)) && AtomicFile::write(file, data, 0600);
        // `self` is looked at back on the main thread, where the history lives, since it could be
        // destroyed while a worker tests the pointer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok] {
                if (!self) return;
                Q_EMIT self->saved(ok);
                if (self->onSaved) self->onSaved();
            },
            Qt::QueuedConnection);
    });
}

// Covers the worker's part alone: saved() and onSaved still arrive later through the event loop,
// and a save waiting on the timer isn't started.
void PlacesHistory::waitForWrites() {
    m_writer.waitForDone();
}

} // namespace kestrove
