/*
 * Keeps an index of the files in a set of folders, together with the text and labels read from
 * their pictures. Scans and readings run on workers at low priority and hand their results to the
 * main thread, where the centre's fields change and its signals are sent. A scan is recognised by
 * its generation number and a reading by its cancel flag, so results that arrive after a change of
 * places are dropped. Readings choose their pictures from the current index, so they find none
 * until a scan has finished.
 */
#include "Library/LibraryCenter.h"

#include "FileCore/Library/LibraryScanner.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Finders/PictureIndex.h"
#include "Support/Preferences.h"
#include "Support/ScriptedRun.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>

namespace kestrove {

namespace {

QString pathOf(const QUrl& url) {
    return FileName::decode(FileUrl::path(url));
}

QString joined(const QString& folder, const char* name) {
    return FileName::decode(FileUrl::joinPath(FileName::encode(folder), name));
}

} // namespace

// --- Places ---

LibraryCenter::Places LibraryCenter::Places::home() {
    struct Standard {
        QStandardPaths::StandardLocation location;
        const char* fallback;
    };
    // The order is relied on below: downloads is roots.at(2) and loose takes roots.at(0). Moving
    // an entry means changing those indexes too.
    static const Standard folders[] = {
        {QStandardPaths::DesktopLocation, "Desktop"},    {QStandardPaths::DocumentsLocation, "Documents"},
        {QStandardPaths::DownloadLocation, "Downloads"}, {QStandardPaths::PicturesLocation, "Pictures"},
        {QStandardPaths::MoviesLocation, "Movies"},      {QStandardPaths::MusicLocation, "Music"},
    };
    const QString home = FileName::decode(SupportPaths::home());
    Places places;
    for (const Standard& folder : folders) {
        const QString found = UserFolders::writableLocation(folder.location);
        places.roots.append(found.isEmpty() ? joined(home, folder.fallback) : found);
    }
    places.downloads = places.roots.at(2);
    places.loose = {places.roots.at(0)};
    return places;
}

LibraryCenter::Places LibraryCenter::Places::under(const QUrl& folder) {
    const QString base = pathOf(folder);
    Places places;
    for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music"})
        places.roots.append(joined(base, name));
    places.downloads = joined(base, "Downloads");
    places.loose = {joined(base, "Desktop")};
    return places;
}

// --- Workers ---

namespace {

std::function<void()> atPriority(QThread::Priority priority, std::function<void()> work) {
    // Pool threads are used again for other jobs, so the priority goes back to normal; otherwise
    // the next job would inherit the one set here.
    return [priority, work = std::move(work)] {
        QThread::currentThread()->setPriority(priority);
        work();
        QThread::currentThread()->setPriority(QThread::NormalPriority);
    };
}

} // namespace

void LibraryCenter::background(QThreadPool* pool, QThread::Priority priority, std::function<void()> work) {
    pool->start(atPriority(priority, std::move(work)));
}

void LibraryCenter::onVolume(const QByteArray& path, QThread::Priority priority, std::function<void()> work) {
    static VolumeQueues* const queues = new VolumeQueues(2); // kept until quit
    queues->start(path, atPriority(priority, std::move(work)));
}

void LibraryCenter::onMain(std::function<void()> step) {
    // Queued even when called on the main thread, so a step never runs inside its caller. Steps
    // posted from one worker run in the order posted, which the final steps of a scan and a
    // reading depend on. Without an application object the step is dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

// --- The centre ---

LibraryCenter& LibraryCenter::shared() {
    // Never deleted, so its destructor does not run at exit; the aboutToQuit handler stops its
    // work instead.
    static LibraryCenter* center = new LibraryCenter();
    return *center;
}

// m_index starts as an empty index and not as null, so lookAtPictures can use it before the first
// scan.
LibraryCenter::LibraryCenter(Places places, QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_index(LibraryIndex::empty()) {
    // The workers' pool waits for what runs when the program ends: a scan or
    // a picture reading stops at once instead of holding up the quit.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_work) m_work->cancel->set();
            if (m_sight) m_sight->set();
        });
}

LibraryCenter::~LibraryCenter() {
    // Work still running finds the centre gone and drops its result.
    if (m_work) m_work->cancel->set();
    if (m_sight) m_sight->set();
}

void LibraryCenter::use(const Places& places) {
    // stop() ends the scan and the set flag ends the reading. Late results of both are then
    // dropped, so m_seeing can be cleared and a new reading may begin at once. No scan starts
    // here.
    stop();
    if (m_sight) m_sight->set();
    m_places = places;
    m_index = LibraryIndex::empty();
    m_loadedAt.reset();
    m_unreadable.clear();
    m_truncated = false;
    m_listed = 0;
    m_seen.clear();
    m_seeing = false;
    Q_EMIT indexReplaced();
    setSeenCount(0);
    Q_EMIT changed();
}

void LibraryCenter::rescanIfNeeded() {
    if (m_loading) return;
    // Before the first finished scan there is no time to compare, so a scan starts. A cancelled
    // scan leaves m_loadedAt alone and does not count as fresh.
    if (m_loadedAt && now().secondsSince(*m_loadedAt) < freshFor) return;
    rescan();
}

void LibraryCenter::rescan() {
    if (m_loading) return;
    m_loading = true;
    m_listed = 0;
    // Tells this scan's queued steps from those of a later one: after stop() and another rescan(),
    // a count from generation 1 meets generation 2 and is ignored.
    const quint64 generation = ++m_generation;
    auto cancel = std::make_shared<CancelFlag>();
    m_work = Work{generation, cancel};
    Q_EMIT changed();

    // The worker gets copies, as the main thread may change the members during the walk.
    const Places places = m_places;
    const qsizetype limit = scanLimit;
    QPointer<LibraryCenter> self(this);
    const Walk walker = walk;
    // The walk runs in the queue of the first place's volume.
    const QByteArray first =
        places.roots.isEmpty() ? SupportPaths::home() : FileName::encode(places.roots.first());
    onVolume(first, QThread::LowPriority, [self, generation, cancel, places, limit, walker] {
        const auto isCancelled = [cancel] { return cancel->isOn(); };
        // Counts land on the main thread in order, before the hand-over below.
        const auto progress = [self, generation](qsizetype count) {
            onMain([self, generation, count] {
                if (!self || !self->m_work || self->m_work->generation != generation) return;
                if (self->m_listed == count) return;
                self->m_listed = count;
                Q_EMIT self->changed();
            });
        };
        LibraryScanner::Result result = walker ? walker(places, limit, isCancelled, progress)
                                               : LibraryScanner(places.downloads, places.loose, limit)
                                                     .scan(places.roots, isCancelled, progress);
        std::shared_ptr<const LibraryIndex> index;
        // A cancelled walk builds no index, and the null pointer tells the hand-over so. Only the
        // newest order is prepared here, so the result does not wait for the others, which follow
        // in the background job below.
        if (!cancel->isOn()) {
            auto built = std::make_shared<LibraryIndex>(std::move(result.files));
            built->prepare({LibrarySort::newest});
            index = std::move(built);
        }
        onMain(
            [self, generation, cancel, unreadable = result.unreadable, truncated = result.truncated, index] {
                if (!self) return;
                LibraryCenter& center = *self;
                // Stopped or superseded since: nothing is touched.
                if (!center.m_work || center.m_work->generation != generation) return;
                center.m_work.reset();
                center.m_loading = false;
                // Reached when the quit handler has set the flag, as it leaves m_work in place;
                // stop() clears m_work and so ends at the test above. The previous index stays.
                if (cancel->isOn() || !index) {
                    Q_EMIT center.changed();
                    return;
                }
                center.m_index = index;
                center.m_unreadable = unreadable;
                center.m_truncated = truncated;
                center.m_loadedAt = center.now();
                QSet<QString> present;
                present.reserve(index->files().size());
                for (const LibraryFile& file : index->files())
                    present.insert(file.path);
                for (auto it = center.m_seen.begin(); it != center.m_seen.end();)
                    it = present.contains(it.key()) ? std::next(it) : center.m_seen.erase(it);
                Q_EMIT center.indexReplaced();
                Q_EMIT center.changed();
                // The job holds its own share of the index, which keeps it alive even if another
                // scan replaces m_index meanwhile.
                background(WorkPools::cpu(), QThread::LowPriority, [index] {
                    index->prepare(
                        QList<LibrarySort>(LibrarySorts::allCases.begin(), LibrarySorts::allCases.end()));
                });
            });
    });
}

void LibraryCenter::stop() {
    if (m_work) m_work->cancel->set();
    const bool wasLoading = m_loading || m_work;
    // The worker may still be running. Without m_work its queued steps fail their test, so
    // m_loading can be cleared at once. A picture reading goes on untouched.
    m_work.reset();
    m_loading = false;
    if (wasLoading) Q_EMIT changed();
}

void LibraryCenter::lookAtPictures() {
    if (m_seeing) return;
    struct Pick {
        QString path;
        Date modified;
        Date date;
    };
    std::vector<Pick> picks;
    for (const LibraryFile& file : m_index->files()) {
        if (file.kind != LibraryKind::pictures || file.isCloudOnly) continue;
        if (file.bytes < 1 || file.bytes > largestPicture) continue;
        // Skipping what was already read lets later calls move on to older pictures, since the cap
        // below keeps the newest.
        if (m_seen.contains(file.path)) continue;
        picks.push_back({file.path, file.modified, file.date()});
    }
    std::stable_sort(picks.begin(), picks.end(),
                     [](const Pick& a, const Pick& b) { return a.date > b.date; });
    if (qsizetype(picks.size()) > picturesPerLook) picks.resize(size_t(picturesPerLook));
    if (picks.empty()) return;

    m_seeing = true;
    auto cancel = std::make_shared<CancelFlag>();
    m_sight = cancel;
    Q_EMIT changed();

    // The shared store is not owned here, so its pointer gets a deleter that does nothing.
    std::shared_ptr<PictureIndex> store =
        pictureIndex ? pictureIndex
                     : std::shared_ptr<PictureIndex>(&PictureIndex::shared(), [](PictureIndex*) {});
    // Readings gather here on the main thread and are published 16 at a time.
    auto batch = std::make_shared<QHash<QString, PictureWords::Seen>>();
    QPointer<LibraryCenter> self(this);
    // On the pool of the newest picture's volume.
    const QByteArray newest = FileName::encode(picks.front().path);
    onVolume(newest, QThread::LowPriority, [self, cancel, store, batch, picks = std::move(picks)] {
        for (const Pick& pick : picks) {
            if (cancel->isOn()) break;
            const PictureIndex::Entry entry =
                store->entryFor(FileUrl::fromPath(FileName::encode(pick.path)), pick.modified);
            PictureWords::Seen seen(entry.text, entry.labels);
            onMain([self, cancel, batch, path = pick.path, seen = std::move(seen)] {
                // After a stop, late readings belong to places no longer shown.
                if (!self || cancel->isOn()) return;
                // Only steps on the main thread touch the batch, so it needs no lock. Of 40
                // readings, take() gets 16, then 16, and the final step hands over the last 8.
                batch->insert(path, seen);
                if (batch->size() < pictureBatch) return;
                self->take(*batch);
                batch->clear();
            });
        }
        store->save();
        onMain([self, cancel, batch] {
            // After use() this returns early: use() has cleared m_seeing itself, and a new reading
            // may already have set it again.
            if (!self || cancel->isOn()) return;
            self->take(*batch);
            batch->clear();
            self->m_seeing = false;
            Q_EMIT self->changed();
        });
    });
}

void LibraryCenter::take(const QHash<QString, PictureWords::Seen>& batch) {
    // The final batch is empty when the readings are a multiple of 16, as after 32.
    if (batch.isEmpty()) return;
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it)
        m_seen.insert(it.key(), it.value());
    setSeenCount(m_seen.size());
    Q_EMIT changed();
}

void LibraryCenter::setSeenCount(qsizetype count) {
    if (m_seenCount == count) return;
    m_seenCount = count;
    Q_EMIT seenCountChanged();
}

QString LibraryCenter::coverage() const {
    QStringList names;
    for (const QString& root : m_places.roots)
        names.append(FileName::decode(FileUrl::lastPathComponent(FileName::encode(root))));
    // No roots give an empty string, one root its name alone, and three something like "Desktop,
    // Documents and Downloads".
    if (names.size() < 2) return names.value(0);
    const QString last = names.takeLast();
    return L("%1 and %2", names.join(QStringLiteral(", ")), last);
}

QString LibraryCenter::shown(const QString& path) {
    const QString home = pathOf(ScriptedRun::home());
    const QString privateHome = QStringLiteral("/private") + home;
    // The slash keeps neighbours out: with the home /Users/me, /Users/me/a becomes ~/a, but
    // /Users/me2/a stays whole. The home folder itself has no slash after it and is shown in full.
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    if (path.startsWith(privateHome + u'/')) return u'~' + path.mid(privateHome.size());
    return path;
}

} // namespace kestrove
