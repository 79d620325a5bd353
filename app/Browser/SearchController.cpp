/*
 * Finds files by running up to three sources side by side on workers and gathering their finds on
 * the main thread. Each batch is posted there and merged by path into one table, and the receiver
 * gets the whole table again with a flag for the end. Workers never touch the table; they carry
 * the generation number of their search, and stopping or starting raises it, so that late messages
 * are dropped. A raw query takes its own path: a walk over everything that keeps the items with
 * one tag.
 */
#include "Browser/SearchController.h"

#include "FileCore/FileTag.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "FileOps/PictureIndex.h"
#include "FileOps/PictureSearch.h"
#include "Support/FolderSizes.h"
#include "Support/PdfText.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <limits>

namespace kestrove {

// The state the workers report into; they hold it weakly.
struct SearchController::Core {
    // Shared apart from the Core, so a worker can still compare its number after the controller
    // and the Core are gone.
    std::shared_ptr<LockedCounter> generation = std::make_shared<LockedCounter>();
    // Keyed by path: an item reported by two sources is kept once, in the form reported last.
    QHash<QString, FileItem> walked;
    int running = 0; // sources of the current search that haven't ended
    SearchDriver* driver = nullptr;

    // Hands over everything found so far, not just the newest batch, in no particular order; the
    // flag is true once no source is running.
    void publish() {
        if (!driver->onResults) return;
        QList<FileItem> items;
        items.reserve(walked.size());
        for (auto it = walked.cbegin(); it != walked.cend(); ++it)
            items.append(it.value());
        // A copy: the receiver may start another search from inside.
        const Results deliver = driver->onResults;
        deliver(items, running == 0);
    }
    void store(const QList<FileItem>& batch) {
        for (const FileItem& item : batch)
            walked.insert(QString::fromUtf8(item.path()), item);
    }
};

namespace {

// Runs `work` on the main thread while the search that posted it is current.
void onMainWhile(const std::weak_ptr<void>& owner, const std::shared_ptr<LockedCounter>& generation,
                 int64_t g, std::function<void()> work) {
    // Queued even when posted from the main thread, so the receiver is never called before the
    // start that caused it has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner, generation, g, work = std::move(work)] {
            // Tested at delivery rather than at posting: a stop in between still drops the
            // message. The work may then lock its weak pointer without testing it again.
            if (owner.expired() || generation->value() != g) return;
            work();
        },
        Qt::QueuedConnection);
}

// One thread, so catalogue lookups run one after another; one that was cancelled while it waited
// finds that out before it reads anything.
QThreadPool& catalogPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

std::optional<SearchController::Scope> SearchController::scopeFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return Scope(raw);
}

QList<QUrl> SearchController::computerRoots() {
    // Standardised so that it compares with the mount points as plain bytes.
    const QByteArray home = FileUrl::standardizedPath(SupportPaths::home());
    QList<QUrl> roots{FileUrl::fromPath(home, true)};
    QSet<QByteArray> seen{home};
    for (const MountEntry& mount : MountTable::read()) {
        const QByteArray& point = mount.mountPoint;
        if (!point.startsWith("/media/") && !point.startsWith("/run/media/") && !point.startsWith("/mnt/"))
            continue;
        // A mount inside the home folder belongs to the home root already. The added slash keeps
        // siblings apart: with the home /mnt/ann, /mnt/ann/disk is skipped and /mnt/ann2 is kept.
        // The set also drops a home that is itself a mount point, and a point mounted twice.
        if (point.startsWith(home + '/') || seen.contains(point)) continue;
        seen.insert(point);
        roots.append(FileUrl::fromPath(point, true));
    }
    return roots;
}

SearchController::Sources SearchController::standardSources() {
    Sources sources;
    sources.now = [] { return Date::now(); };
    sources.calendar = [] { return SearchCalendar::current(); };
    sources.walk = [](const SearchQuery& query, const QUrl& root, bool includeHidden, qsizetype limit,
                      const std::function<bool()>& isCancelled, const Found& found) {
        WalkSearch::run(query, root, includeHidden, limit, isCancelled, found);
    };
    sources.catalog = [](const SearchQuery& query, qsizetype limit) {
        return DriveCatalog::search(query, limit);
    };
    sources.isConnected = [](const DriveCatalog::Drive& drive) {
        return DriveCatalog::mountPoint(drive.id).has_value();
    };
    sources.computerRoots = [] { return computerRoots(); };
    sources.pictureSearch = [](const SearchQuery& query, const QUrl& root, const std::function<bool()>& isCancelled,
                               const Found& found) {
        PdfText::install(); // PDFs are read for their text layer
        PictureSearch::run(query, root, PictureIndex::shared(), isCancelled, found);
    };
    sources.tagNames = [](const FileItem& item) {
        QStringList names;
        for (const FileTag& tag : Tags::read(item.url()))
            names.append(tag.name);
        return names;
    };
    return sources;
}

SearchController::SearchController(Sources sources)
    : m_core(std::make_shared<Core>()), m_sources(std::move(sources)) {
    m_core->driver = this;
}

SearchController::~SearchController() {
    // Workers may outlive the controller: raising the number tells them to end early.
    stop();
}

bool SearchController::asksForNothing(const QString& text) const {
    if (text.trimmed().isEmpty()) return true;
    return SearchQuery::parse(text, m_sources.now(), m_sources.calendar()).isEmpty();
}

void SearchController::start(const QString& text, Scope scope, const QUrl& folder) {
    start(SearchQuery::parse(text, m_sources.now(), m_sources.calendar()), scope, folder);
}

void SearchController::start(const SearchQuery& query, Scope scope, const QUrl& folder) {
    // Must come before the number is read below: it is the raised number that marks this search as
    // the current one.
    stop();
    m_core->walked.clear();
    m_core->running = 0;
    const std::shared_ptr<LockedCounter> generation = m_core->generation;
    const int64_t g = generation->value();
    const std::weak_ptr<Core> weak = m_core;
    // Holds the counter and the number, not the controller, since workers ask it at any time.
    auto isCancelled = [generation, g] { return generation->value() != g; };
    const bool computer = scope == Scope::mac;

    // The offline catalogue: drives that are away.
    if (computer && m_sources.catalog) {
        // Each source is counted here, before its worker starts. Reports are queued to the main
        // thread, so none can arrive until all the sources are counted, and an early one can't be
        // taken for the last.
        ++m_core->running;
        const auto catalog = m_sources.catalog;
        const auto isConnected = m_sources.isConnected;
        catalogPool().start([weak, generation, g, query, catalog, isConnected, isCancelled] {
            QList<FileItem> items;
            if (!isCancelled()) {
                for (const auto& [drive, entry] : catalog(query, catalogLimit))
                    if (!isConnected || !isConnected(drive)) items.append(DriveCatalog::item(drive, entry));
            }
            onMainWhile(weak, generation, g, [weak, items] {
                const std::shared_ptr<Core> core = weak.lock();
                --core->running;
                core->store(items);
                // An empty answer is worth a call only when it ends the search; otherwise a source
                // still running will report the end.
                if (!items.isEmpty() || core->running == 0) core->publish();
            });
        });
    }

    // The pictures' words, when the query asks for pictures or contents.
    const bool picturesApply =
        !query.words.isEmpty() &&
        (query.contents || query.kinds.contains(SearchQuery::Kind::image) ||
         query.kinds.contains(SearchQuery::Kind::screenshot) || query.kinds.contains(SearchQuery::Kind::pdf));
    if (picturesApply && m_sources.pictureSearch) {
        ++m_core->running;
        const auto pictures = m_sources.pictureSearch;
        // For the whole computer only the home folder's pictures are searched, while the walk
        // below takes the mounted disks too.
        const QUrl root = computer ? FileUrl::fromPath(SupportPaths::home(), true) : folder;
        WorkPools::forUrl(root)->start([weak, generation, g, query, root, pictures, isCancelled] {
            pictures(query, root, isCancelled, [&](QList<FileItem> batch) {
                onMainWhile(weak, generation, g, [weak, batch] {
                    const std::shared_ptr<Core> core = weak.lock();
                    core->store(batch);
                    core->publish();
                });
            });
            onMainWhile(weak, generation, g, [weak] {
                const std::shared_ptr<Core> core = weak.lock();
                // The batches were published as they came, so the end is told only if this was the
                // last source.
                if (--core->running == 0) core->publish();
            });
        });
    }

    // The walk stands in for the index in every scope.
    if (m_sources.walk) {
        ++m_core->running;
        const auto walk = m_sources.walk;
        const auto rootsOf = m_sources.computerRoots;
        WorkPools::forUrl(folder)->start([weak, generation, g, query, folder, computer, walk, rootsOf,
                                          isCancelled] {
            const QList<QUrl> roots = computer ? (rootsOf ? rootsOf() : QList<QUrl>()) : QList<QUrl>{folder};
            // One allowance for all roots together: what the first root finds is taken off what
            // the next may find, and at zero the remaining roots are not walked.
            qsizetype left = walkLimit;
            for (const QUrl& root : roots) {
                if (left <= 0 || isCancelled()) break;
                // The batch function changes a local of this worker, so a walk must call it only
                // before returning.
                walk(query, root, false, left, isCancelled, [&](QList<FileItem> batch) {
                    left -= batch.size();
                    onMainWhile(weak, generation, g, [weak, batch] {
                        const std::shared_ptr<Core> core = weak.lock();
                        core->store(batch);
                        core->publish();
                    });
                });
            }
            onMainWhile(weak, generation, g, [weak] {
                const std::shared_ptr<Core> core = weak.lock();
                --core->running;
                // Published even when nothing was found; the flag says whether the other sources
                // have ended too.
                core->publish();
            });
        });
    }

    // With no source to run, the receiver still gets one empty, finished result.
    if (m_core->running == 0) onMainWhile(weak, generation, g, [weak] { weak.lock()->publish(); });
}

// Reads the tag out of a query that is exactly one comparison: kMDItemUserTags == "Red" gives Red,
// and a backslash takes the next character as it is, so "a\"b" gives a"b. Anything else gives
// none.
std::optional<QString> SearchController::tagOfRawQuery(const QString& rawQuery) {
    static const QString prefix = QStringLiteral("kMDItemUserTags == \"");
    const QString raw = rawQuery.trimmed();
    // The prefix ends with a quote itself, so the prefix alone would pass both tests; the length
    // demands a separate closing quote.
    if (!raw.startsWith(prefix) || !raw.endsWith(u'"') || raw.size() < prefix.size() + 1) return std::nullopt;
    QString tag;
    const qsizetype end = raw.size() - 1;
    for (qsizetype i = prefix.size(); i < end; ++i) {
        QChar c = raw[i];
        if (c == u'\\') {
            // A backslash right before the last quote escapes it, which leaves the text unclosed.
            if (i + 1 >= end) return std::nullopt;
            c = raw[++i];
        } else if (c == u'"') {
            // A bare quote inside means the text goes on after the tag, as when a second condition
            // follows.
            return std::nullopt;
        }
        tag += c;
    }
    if (tag.isEmpty()) return std::nullopt;
    return tag;
}

void SearchController::startRaw(const QString& rawQuery, const QStringList& scopes) {
    stop();
    m_core->walked.clear();
    m_core->running = 0;
    const std::shared_ptr<LockedCounter> generation = m_core->generation;
    const int64_t g = generation->value();
    const std::weak_ptr<Core> weak = m_core;
    const std::optional<QString> tag = tagOfRawQuery(rawQuery);
    // A query that isn't a single tag ends at once with an empty, finished result.
    if (!tag || !m_sources.walk || !m_sources.tagNames) {
        onMainWhile(weak, generation, g, [weak] { weak.lock()->publish(); });
        return;
    }
    ++m_core->running;
    const auto walk = m_sources.walk;
    const auto rootsOf = m_sources.computerRoots;
    const auto tagNames = m_sources.tagNames;
    const QString name = *tag;
    QThreadPool* const pool = WorkPools::forPath(SupportPaths::home());
    pool->start([weak, generation, g, scopes, walk, rootsOf, tagNames, name] {
        QList<QUrl> roots;
        for (const QString& scope : scopes) {
            // The computer scope stands for all its roots, and an absolute path for itself; other
            // scopes are passed over.
            if (scope == FolderSession::computerScope) {
                if (rootsOf) roots += rootsOf();
            } else if (scope.startsWith(u'/')) {
                roots.append(FileUrl::fromPath(FileName::encode(scope), true));
            }
        }
        qsizetype found = 0;
        // Also true once enough tagged items are found, which ends the walk under way and skips
        // the remaining roots.
        auto isCancelled = [&] { return generation->value() != g || found >= walkLimit; };
        for (const QUrl& root : roots) {
            if (isCancelled()) break;
            // Every item is visited; only the tagged ones are kept.
            walk(SearchQuery(), root, false, std::numeric_limits<qsizetype>::max(), isCancelled,
                 [&](QList<FileItem> batch) {
                     QList<FileItem> tagged;
                     // The count is tested before the tags are read, so items past the limit cost
                     // no read: three short of it, a batch with five tagged items gives its first
                     // three.
                     for (FileItem& item : batch)
                         if (found + tagged.size() < walkLimit && tagNames(item).contains(name))
                             tagged.append(std::move(item));
                     if (tagged.isEmpty()) return;
                     found += tagged.size();
                     onMainWhile(weak, generation, g, [weak, tagged] {
                         const std::shared_ptr<Core> core = weak.lock();
                         core->store(tagged);
                         core->publish();
                     });
                 });
        }
        onMainWhile(weak, generation, g, [weak] {
            const std::shared_ptr<Core> core = weak.lock();
            // Reaching the limit doesn't change the generation, so a search cut short that way
            // still reports its end.
            --core->running;
            core->publish();
        });
    });
}

// Doesn't wait for the workers: they see the raised number when they next ask. What was found
// stays in the table until the next start empties it.
void SearchController::stop() {
    m_core->generation->increment();
    m_core->running = 0;
}

} // namespace kestrove
