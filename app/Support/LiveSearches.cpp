/*
 * Keeps the user's saved searches in the settings and a live count of the files each one matches.
 * Saving writes the list, announces it and calls startCounting, which brings the set of counters
 * in line with the list. Each counter watches folders, and a change there, a signal from the file
 * index or a timer leads to walk, which counts on a worker and brings the answer back to the main
 * thread. Stopping a counter or starting a newer walk raises its walkGeneration, and an answer
 * from an older generation is dropped. Callbacks hold counters weakly, so a removed search is not
 * kept alive by work still under way.
 */
#include "Support/LiveSearches.h"

#include "FileCore/FolderWatcher.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>

namespace kestrove {

// --- LiveSearch ---

SearchQuery LiveSearch::query(Date now, const SearchCalendar& calendar) const {
    // Words such as "this week" are read relative to `now`, so the same text can stand for another
    // span of days at a later call.
    return SearchQuery::parse(text, now, calendar);
}

QString LiveSearch::defaultName(const QString& text) {
    QString name = text.trimmed();
    name.replace(QStringLiteral("  "), QStringLiteral(" "));
    if (name.isEmpty()) return QStringLiteral("Search");
    // The first character (a surrogate pair counts as one) in its upper-case form.
    const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    // The rest is taken by its offset in the old text, because toUpper can return more characters
    // than it was given ("ß" becomes "SS").
    return name.left(first).toUpper() + name.mid(first);
}

const QList<LiveSearch>& LiveSearch::suggestions() {
    // The ids are fixed, so add gives a suggestion a fresh id only when another item already holds
    // its id. No folder means the whole computer.
    static const QList<LiveSearch> list = {
        {QStringLiteral("suggested-screenshots"), QStringLiteral("Screenshots this week"),
         QStringLiteral("screenshots this week"), std::nullopt},
        {QStringLiteral("suggested-invoices"), QStringLiteral("Invoices this year"),
         QStringLiteral("invoice this year"), std::nullopt},
        {QStringLiteral("suggested-pdfs"), QStringLiteral("PDFs from the last 7 days"),
         QStringLiteral("pdfs last 7 days"), std::nullopt},
        {QStringLiteral("suggested-big"), QStringLiteral("Big files this month"),
         QStringLiteral("this month over 500 mb"), std::nullopt},
        {QStringLiteral("suggested-downloads"), QStringLiteral("Downloaded today"),
         QStringLiteral("downloads today"), std::nullopt},
        {QStringLiteral("suggested-unopened"), QStringLiteral("Not opened in a year"),
         QStringLiteral("documents not opened in a year"), std::nullopt},
    };
    return list;
}

// --- LiveSearchList ---

namespace {

// Id and name play no part. "PDFs" and "pdfs" are the same query, but the same text in a folder
// and over the whole computer are two.
bool sameQuery(const LiveSearch& a, const LiveSearch& b) {
    return a.text.toLower() == b.text.toLower() && a.folder == b.folder;
}

} // namespace

// All or nothing: one bad entry rejects the whole list, so a caller never gets a shortened list
// that it might save over the full one. An empty array is a valid, empty list. Members other than
// the four read here are ignored.
std::optional<LiveSearchList> LiveSearchList::decode(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    LiveSearchList list;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue text = object.value(QStringLiteral("text"));
        const QJsonValue folder = object.value(QStringLiteral("folder"));
        if (!id.isString() || !name.isString() || !text.isString()) return std::nullopt;
        // A missing or null folder means the whole computer; a folder of another type, such as a
        // number, makes the data unreadable.
        if (!folder.isUndefined() && !folder.isNull() && !folder.isString()) return std::nullopt;
        list.items.append({id.toString(), name.toString(), text.toString(),
                           folder.isString() ? std::optional<QString>(folder.toString()) : std::nullopt});
    }
    return list;
}

QByteArray LiveSearchList::data() const {
    QJsonArray array;
    for (const LiveSearch& search : items) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), search.id);
        object.insert(QStringLiteral("name"), search.name);
        object.insert(QStringLiteral("text"), search.text);
        if (search.folder) object.insert(QStringLiteral("folder"), *search.folder);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Names are compared without regard to case. With "invoices" and "Invoices 2" taken, "Invoices"
// becomes "Invoices 3". The loop ends because the list is finite.
QString LiveSearchList::uniqueName(const QString& name) const {
    QSet<QString> taken;
    for (const LiveSearch& item : items)
        taken.insert(item.name.toLower());
    if (!taken.contains(name.toLower())) return name;
    for (int n = 2;; ++n) {
        const QString candidate = name + u' ' + QString::number(n);
        if (!taken.contains(candidate.toLower())) return candidate;
    }
}

// Returns the id under which the search is now held. When the same query is already in the list,
// nothing is added, the given name is dropped and the older item's id comes back.
QString LiveSearchList::add(const LiveSearch& search) {
    for (const LiveSearch& item : std::as_const(items))
        if (sameQuery(item, search)) return item.id;
    LiveSearch copy = search;
    // Counters are keyed by id, so two items must not share one; a clash gives the new item a
    // random id.
    for (const LiveSearch& item : std::as_const(items)) {
        if (item.id != copy.id) continue;
        copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        break;
    }
    copy.name = uniqueName(copy.name);
    items.append(copy);
    return copy.id;
}

// A blank name or an unknown id changes nothing. The id stays, so the counter and its number
// survive a rename.
void LiveSearchList::rename(const QString& id, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    for (LiveSearch& item : items) {
        if (item.id != id) continue;
        item.name = trimmed;
        return;
    }
}

void LiveSearchList::remove(const QString& id) {
    items.removeIf([&id](const LiveSearch& item) { return item.id == id; });
}

bool LiveSearchList::contains(const LiveSearch& search) const {
    for (const LiveSearch& item : items)
        if (sameQuery(item, search)) return true;
    return false;
}

// --- The store and its counts ---

struct LiveSearches::Counter {
    // A copy taken from the list, so that walks and timers need not look there; startCounting
    // refreshes it.
    LiveSearch search;
    // None until the first answer. Stopping doesn't clear it, so the last number stays visible
    // during a recount.
    std::optional<qint64> count;
    // The count is a lower bound, shown with a "+".
    bool capped = false;
    // The engine's form of the query when counting last started; startCounting compares it to
    // notice that the query now means something else.
    QString predicateText;
    std::unique_ptr<FolderWatcher> watcher;
    // Raised by both stop and walk; an answer or callback that carries an older number is ignored.
    quint64 walkGeneration = 0;
    // Shared with the worker, so it stays valid there even after the counter is gone.
    std::shared_ptr<std::atomic<bool>> walkCancelled;
    // Restarted by each change, so a burst of changes leads to one walk after the last of them.
    std::unique_ptr<QTimer> walkSoon;
    std::unique_ptr<QTimer> rewalk; // whole-computer counts: the next walk
};

namespace {

// Where a search is counted: the volume of its folder, or of the home
// folder for a count over the whole computer.
QByteArray countedPath(const LiveSearch& search) {
    // Walk picks both the queue and the worker pool by this path.
    return search.folder ? FileName::encode(*search.folder) : SupportPaths::home();
}

// Counts run two at a time on each volume, on that volume's pool: walks
// hold two of its threads at most, and a mount that hangs holds back only
// the counts of its own folders. Main thread only; kept until quit.
VolumeQueues& countQueues() {
    static VolumeQueues* queues = new VolumeQueues(2);
    return *queues;
}

// The work is queued even when called on the main thread, so it runs only after the caller has
// returned to the event loop.
void onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

namespace {
// Not owned. A running walk uses its own copy of this pointer on a worker, so the engine must
// outlive the counts under way; see waitForCounts.
LiveSearches::Engine* installedEngine = nullptr;
// In milliseconds. Atomic because walk reads it on a worker.
std::atomic<qint64> walkTimeLimit{LiveSearches::walkSeconds * 1000};
std::atomic<qint64> computerRewalk{qint64(LiveSearches::computerRewalkSeconds) * 1000};

qint64 walkTimeLimitMs() {
    return walkTimeLimit.load();
}
} // namespace

void LiveSearches::setWalkTimeLimitForTesting(std::optional<qint64> milliseconds) {
    walkTimeLimit.store(milliseconds.value_or(walkSeconds * 1000));
}

// None restores the default. The value is read when a counter starts, so counters already running
// keep their interval.
void LiveSearches::setComputerRewalkForTesting(std::optional<qint64> milliseconds) {
    computerRewalk.store(milliseconds.value_or(qint64(computerRewalkSeconds) * 1000));
}

LiveSearches::Engine* LiveSearches::engine() {
    return installedEngine;
}

// Starts nothing by itself. A counter started without an engine has an empty predicateText, so the
// next startCounting starts it once the engine gives a form that isn't empty.
void LiveSearches::setEngine(Engine* engine) {
    installedEngine = engine;
}

void LiveSearches::waitForCounts() {
    countQueues().waitForDone();
}

LiveSearches& LiveSearches::shared() {
    static LiveSearches* store = new LiveSearches(UserDefaults::standard());
    return *store;
}

// Only reads the list; counting begins with the first startCounting or save.
LiveSearches::LiveSearches(UserDefaults& defaults) : m_defaults(defaults) {
    const QJsonValue stored = defaults.storedValue(key);
    if (stored.isUndefined() || stored.isNull()) return;
    // A value that isn't an array, or one that decode rejects, leaves the list empty and sets
    // m_unreadable. The stored value stays untouched until save has copied it.
    std::optional<LiveSearchList> read;
    if (stored.isArray())
        read = LiveSearchList::decode(QJsonDocument(stored.toArray()).toJson(QJsonDocument::Compact));
    if (read)
        list = std::move(*read);
    else
        m_unreadable = true;
}

// Running walks are told to end but not waited for. Their callbacks hold the counters weakly and
// do nothing once these are gone.
LiveSearches::~LiveSearches() {
    for (auto& [id, counter] : m_counters)
        stop(*counter);
    delete m_clock;
}

std::optional<LiveSearch> LiveSearches::search(const QString& id) const {
    for (const LiveSearch& item : list.items)
        if (item.id == id) return item;
    return std::nullopt;
}

void LiveSearches::save() {
    if (m_unreadable) {
        // What could not be read is kept beside the settings before it is replaced.
        const QJsonValue stored = m_defaults.storedValue(key);
        // Wrapped in an array because a JSON document can only hold an array or object at its top,
        // while the stored value may be a plain string or number.
        const QByteArray bytes = QJsonDocument(QJsonArray{stored}).toJson(QJsonDocument::Compact);
        const QByteArray folder = SupportPaths::supportFolder();
        SupportPaths::makeFolders(folder);
        const QByteArray base =
            folder + "/LiveSearches.corrupt-" +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
        QByteArray path = base;
        // Takes a free name: the base, then "-2", "-3" and so on. Any status but missing counts as
        // taken, so a file that can't be read is not overwritten either.
        for (int n = 2; AtomicFile::readRegular(path, 1).status != AtomicFile::ReadStatus::missing && n < 100;
             ++n)
            path = base + '-' + QByteArray::number(n);
        // Without the copy nothing is replaced: the settings keep the old value, no signal is
        // sent, and the next save tries again.
        if (!AtomicFile::write(path, bytes)) return;
        m_unreadable = false;
    }
    // The order matters to listeners: at listChanged the new list is stored, but counters for
    // added searches don't exist yet.
    m_defaults.setValue(key, QJsonDocument::fromJson(list.data()).array());
    Q_EMIT listChanged();
    startCounting();
}

void LiveSearches::remove(const QString& id) {
    list.remove(id);
    // Done before save, so that a listener to listChanged no longer finds a count for the removed
    // search, and counting ends even if save returns early.
    if (auto it = m_counters.find(id); it != m_counters.end()) {
        stop(*it->second);
        m_counters.erase(it);
    }
    save();
}

// Can be called at any time and as often as needed: a counter whose search and query form are
// unchanged is left running.
void LiveSearches::startCounting() {
    QSet<QString> ids;
    for (const LiveSearch& item : std::as_const(list.items))
        ids.insert(item.id);
    for (auto it = m_counters.begin(); it != m_counters.end();) {
        if (ids.contains(it->first)) {
            ++it;
            continue;
        }
        stop(*it->second);
        it = m_counters.erase(it);
    }
    for (const LiveSearch& item : std::as_const(list.items)) {
        auto found = m_counters.find(item.id);
        if (found == m_counters.end()) {
            auto counter = std::make_shared<Counter>();
            counter->search = item;
            m_counters.emplace(item.id, counter);
            start(counter);
            continue;
        }
        const std::shared_ptr<Counter> counter = found->second;
        // The name is left out on purpose of this test, so a rename refreshes the copy below
        // without a recount.
        const bool changed = counter->search.text != item.text || counter->search.folder != item.folder;
        counter->search = item;
        // The form is asked for again because the same text can give another one later. Without an
        // engine the counter is stopped here, and start returns early.
        if (!changed && installedEngine && installedEngine->queryForm(item) == counter->predicateText)
            continue;
        stop(*counter);
        start(counter);
    }
    // Made once, by the first call. It has no parent and its connection no context object, so
    // deleting it in the destructor is what ends these calls.
    if (!m_clock) {
        m_clock = new QTimer;
        m_clock->setInterval(staleCheckSeconds * 1000);
        QObject::connect(m_clock, &QTimer::timeout, [this] { startCounting(); });
        m_clock->start();
    }
}

void LiveSearches::recount(const QString& id) {
    auto found = m_counters.find(id);
    if (found == m_counters.end()) return;
    stop(*found->second);
    start(found->second);
}

// Expects a counter that is new or has been stopped. It sets up the watcher and timers first and
// leaves the first walk to the callback at the end.
void LiveSearches::start(const std::shared_ptr<Counter>& counter) {
    const QString form = installedEngine ? installedEngine->queryForm(counter->search) : QString();
    if (form.isEmpty()) {
        // An empty query counts nothing; without the search subsystem nothing is counted.
        if (installedEngine) set(*counter, Count{0, false});
        return;
    }
    counter->predicateText = form;
    // The counter owns the watcher and timers whose callbacks use it; a strong pointer in them
    // would form a cycle and it would never be freed.
    std::weak_ptr<Counter> weak = counter;
    counter->watcher = std::make_unique<FolderWatcher>(1.0, [this, weak](const QSet<QString>&) {
        // The timer belongs to the main thread and must be started there, whichever thread reports
        // the change.
        onMain([this, weak] {
            const std::shared_ptr<Counter> c = weak.lock();
            // The counter may have been stopped between the change and this call, and then it has
            // no timer.
            if (!c || !c->walkSoon) return;
            c->walkSoon->start();
        });
    });
    counter->walkSoon = std::make_unique<QTimer>();
    counter->walkSoon->setSingleShot(true);
    counter->walkSoon->setInterval(recountDelayMs);
    QObject::connect(counter->walkSoon.get(), &QTimer::timeout, [this, weak] {
        if (const std::shared_ptr<Counter> c = weak.lock()) walk(c);
    });
    QList<QUrl> watched;
    if (counter->search.folder) {
        watched.append(FileUrl::fromPath(FileName::encode(*counter->search.folder), true));
    } else {
        // Over the whole computer: the user's own folders, where files come
        // and go, are watched, and every other change is found by walking
        // again a while after each count ends (a walk is never cut short
        // by the next).
        watched = userFolders();
        followIndex();
        // Not started here: walk starts it after each accepted answer, so the pause is measured
        // from the end of a count. Folder searches have none.
        counter->rewalk = std::make_unique<QTimer>();
        counter->rewalk->setSingleShot(true);
        counter->rewalk->setInterval(int(computerRewalk.load()));
        QObject::connect(counter->rewalk.get(), &QTimer::timeout, [this, weak] {
            if (const std::shared_ptr<Counter> c = weak.lock()) walk(c);
        });
    }
    // Resolving the folders may wait on a hung mount, so the watch starts
    // in the background; the first count follows it, so that no change
    // made meanwhile goes uncounted.
    const quint64 generation = counter->walkGeneration;
    // The generation is compared because a stop or another walk may come first. If 3 was noted and
    // a stop has made it 4, this callback does nothing, and the newer start brings its own.
    counter->watcher->watchInBackground(watched, [this, weak, generation] {
        onMain([this, weak, generation] {
            const std::shared_ptr<Counter> c = weak.lock();
            if (c && c->walkGeneration == generation) walk(c);
        });
    });
}

void LiveSearches::followIndex() {
    if (m_followsIndex) return;
    // Set before the bus is tried, so a session without a bus is not asked again at each start.
    m_followsIndex = true;
    // Matched by path, interface and name alone: naming the service would
    // make the bus be asked who owns it, and wait for the answer; a match
    // rule is sent without waiting.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The slot is looked up by its name at run time, so renaming indexChanged would still compile
    // but cut the connection.
    if (bus.isConnected())
        bus.connect(QString(), trackerPath, trackerInterface, trackerSignal, this, SLOT(indexChanged()));
}

// Only whole-computer searches react; a folder search relies on its own watcher. Repeated signals
// restart the same timer and end in one walk.
void LiveSearches::indexChanged() {
    for (const auto& [id, counter] : m_counters)
        if (!counter->search.folder && counter->walkSoon) counter->walkSoon->start();
}

QList<QUrl> LiveSearches::userFolders() {
    QList<QUrl> folders;
    QSet<QByteArray> seen;
    const auto add = [&](const QByteArray& path) {
        if (path.isEmpty() || seen.contains(path)) return;
        seen.insert(path);
        folders.append(FileUrl::fromPath(path, true));
    };
    const QByteArray home = FileUrl::standardizedPath(SupportPaths::home());
    add(home);
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
                                QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
        const QString folder = UserFolders::writableLocation(location);
        // Standardised like home above, so that a location that is the same folder as another, or
        // home itself, is recognised and watched once.
        if (!folder.isEmpty()) add(FileUrl::standardizedPath(QFile::encodeName(folder)));
    }
    return folders;
}

// Leaves the counter fit for another start and keeps its last number. Raising the generation
// covers answers already on their way, which the cancel flag can no longer stop.
void LiveSearches::stop(Counter& counter) {
    counter.watcher.reset();
    counter.walkSoon.reset();
    counter.rewalk.reset();
    ++counter.walkGeneration;
    if (counter.walkCancelled) counter.walkCancelled->store(true);
    counter.walkCancelled.reset();
}

void LiveSearches::walk(const std::shared_ptr<Counter>& counter) {
    const quint64 generation = ++counter->walkGeneration;
    if (counter->walkCancelled) counter->walkCancelled->store(true);
    // A new flag for each walk: clearing the old one for reuse would set the cancelled walk going
    // again.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    counter->walkCancelled = cancelled;
    std::weak_ptr<Counter> weak = counter;
    // The worker gets copies, since the counter itself may change on the main thread meanwhile.
    const LiveSearch search = counter->search;
    Engine* const engine = installedEngine;
    if (!engine) return;
    const QByteArray counted = countedPath(search);
    runInOrder(
        countQueues().forPath(counted), WorkPools::forPath(counted), QCoreApplication::instance(),
        [search, engine, cancelled] {
            // A count stopped or replaced before its turn came asks nothing.
            if (cancelled->load()) return Count{};
            // Started when the walk's turn comes, so time spent waiting in the queue doesn't use
            // up the limit.
            QElapsedTimer clock;
            clock.start();
            bool overTime = false;
            // A folder walk stops after a few seconds; a count over the
            // whole computer runs to its end (or its match limit).
            const bool timed = search.folder.has_value();
            const qint64 allowed = walkTimeLimitMs();
            Count result = engine->count(search, [&] {
                // Once set it stays set, which tells a walk that ran out of time from a cancelled
                // one after the engine returns.
                if (timed && clock.elapsed() > allowed) overTime = true;
                return overTime || cancelled->load();
            });
            // Reaching the limit exactly counts as capped too, since more may follow. A folder
            // walk that ran out of time at 40 matches is shown as "40+".
            if (result.count >= walkLimit || overTime) result.capped = true;
            return result;
        },
        [this, weak, generation](Count result) {
            const std::shared_ptr<Counter> c = weak.lock();
            // The answer of a stopped or replaced walk ends here, including the empty Count of one
            // cancelled before its turn.
            if (!c || c->walkGeneration != generation) return;
            set(*c, result);
            if (c->rewalk) c->rewalk->start();
        });
}

void LiveSearches::set(Counter& counter, Count count) {
    // Keeps recounts with the same result from redrawing views. A first answer of 0 is still
    // announced, because no count differs from 0.
    if (counter.count == count.count && counter.capped == count.capped) return;
    counter.count = count.count;
    counter.capped = count.capped;
    Q_EMIT countChanged(counter.search.id);
}

// None for an unknown id and until the first answer, so a caller can tell "not counted yet" from
// 0.
std::optional<LiveSearches::Count> LiveSearches::count(const QString& id) const {
    auto found = m_counters.find(id);
    if (found == m_counters.end() || !found->second->count) return std::nullopt;
    return Count{*found->second->count, found->second->capped};
}

// Empty until there is a count. A capped 1000 reads "1,000+" in an English locale.
QString LiveSearches::countText(const QString& id) const {
    const std::optional<Count> value = count(id);
    if (!value) return QString();
    return QLocale().toString(value->count) + (value->capped ? QStringLiteral("+") : QString());
}

} // namespace kestrove
