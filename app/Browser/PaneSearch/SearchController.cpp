/*
 * Runs a pane's searches on worker threads and hands the growing result set to the driver's
 * onResults on the main thread. A search is started from typed text, a parsed query or a raw query
 * string, and draws on replaceable sources: an index, a folder walk, an offline catalogue and a
 * search in pictures. Workers post their batches through onMainWhile into the shared Core, which
 * merges them by path and publishes the whole set again. Each search is known by a generation
 * number; stop() raises it, which makes running workers give up and late deliveries fall away. The
 * count of running sources tells the receiver when the results are complete.
 */
#include "Browser/PaneSearch/SearchController.h"

#include "FileCore/FileTag.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Finders/PictureSearch.h"
#include "FileOps/Finders/SearchIndex.h"
#include "Support/FolderSizes.h"
#include "Support/PdfText.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <limits>

namespace kestrove {

// The state the workers report into; they hold it weakly.
struct SearchController::Core {
    // Shared with the workers separately from the Core, so they can compare numbers without
    // keeping the Core alive or touching its other fields from their threads.
    std::shared_ptr<LockedCounter> generation = std::make_shared<LockedCounter>();
    // Keyed by path, so an item reported by two sources, such as the index and the picture search,
    // appears once; the later report replaces the earlier one.
    QHash<QString, FileItem> walked;
    int running = 0; // sources of the current search that haven't ended
    // A plain pointer back to the controller that owns this Core. It is used from deliveries on
    // the main thread, which are dropped once the Core has gone.
    SearchDriver* driver = nullptr;

    // Sends everything found so far, not just the newest batch, and says whether the search has
    // ended. The list follows the hash and so has no dependable order.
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
            walked.insert(FileName::decode(item.path()), item);
    }
};

namespace {

// Runs `work` on the main thread while the search that posted it is current.
void onMainWhile(const std::weak_ptr<void>& owner, const std::shared_ptr<LockedCounter>& generation,
                 int64_t g, std::function<void()> work) {
    // Queued even when called on the main thread, so a caller of start() gets no results before
    // start() has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner, generation, g, work = std::move(work)] {
            // Tested on delivery, not on posting, because a new search may begin in between. This
            // is what lets the posted work use weak.lock() without a null test; it relies on the
            // controller being destroyed on the main thread.
            if (owner.expired() || generation->value() != g) return;
            work();
        },
        Qt::QueuedConnection);
}

// The offline catalogue is read one search at a time, on the pool of its
// folder's volume. Kept until quit.
void inCatalogQueue(std::function<void()> job) {
    static SerialQueue* queue = new SerialQueue;
    queue->start(WorkPools::forPath(DriveCatalog::directory()), std::move(job));
}

// What the roots of one search were searched with.
struct Roads {
    // The flags gather over all roots of a search, so one root answered by the index and another
    // walked give the sentence that names both.
    bool index = false;
    bool walk = false;
    QString indexName;

    QString sentence() const {
        if (index && walk) return L("Found with the search index (%1) and a folder walk", indexName);
        if (index) return L("Found with the search index (%1)", indexName);
        return L("Found with a folder walk");
    }
};

// Whether an item found by the index is shown: it is still there, isn't
// hidden below the root, and matches what the query asks besides its words.
bool keepsIndexHit(const SearchQuery& query, const QByteArray& root, const FileItem& item) {
    const QByteArray path = item.path();
    // Only the parts below the root are judged. Under the root /home/a, the path
    // /home/a/docs/.old/x leaves docs/.old/x and is hidden, while a root such as /home/a/.config
    // can itself be searched. A root ending in a slash, like "/", has no further separator to
    // skip.
    const QByteArray below = path.mid(root.endsWith('/') ? root.size() : root.size() + 1);
    for (const QByteArray& part : below.split('/'))
        if (part.startsWith('.')) return false;
    return query.matchesBesidesWords(item);
}

// On a worker: each root through the index where it keeps the root (for a
// query of words), else walked; stops at `limit` items in all.
Roads searchRoots(const SearchQuery& query, const QList<QUrl>& roots, const SearchController::Sources& sources,
                  qsizetype limit, const std::function<bool()>& isCancelled, const SearchController::Found& found) {
    Roads roads;
    // The index looks up words, so a query without them, for instance one for a kind alone, goes
    // to the walk.
    SearchIndex::Index* index = !query.words.isEmpty() && sources.index ? sources.index() : nullptr;
    QList<QByteArray> indexed;
    if (index) indexed = index->indexedFolders();
    // The limit is shared by the roots: if it is 100 and the first root gives 70 items, the next
    // may add 30.
    qsizetype left = limit;
    for (const QUrl& root : roots) {
        if (left <= 0 || isCancelled()) break;
        const QByteArray path = FileUrl::path(root);
        if (!indexed.isEmpty() && SearchIndex::covers(indexed, path)) {
            // No value means that the index couldn't answer, and the root is walked instead. An
            // empty list is an answer, and the root is then done.
            if (const std::optional<QList<QByteArray>> hits = index->find({path, query.words, left})) {
                roads.index = true;
                roads.indexName = index->name();
                QList<FileItem> batch;
                for (const QByteArray& hit : *hits) {
                    if (isCancelled()) break;
                    // The index may lag behind the disk; a path from which no item can be made is
                    // skipped.
                    std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(hit));
                    if (item && keepsIndexHit(query, path, *item)) batch.append(std::move(*item));
                }
                // Counts the items kept, not the hits, so hits filtered out don't use up the room
                // of later roots.
                left -= batch.size();
                if (!batch.isEmpty()) found(std::move(batch));
                continue;
            }
        }
        roads.walk = true;
        // The callback changes `left` by reference while the walk runs, so a walk source must call
        // it before returning and not from another thread.
        if (sources.walk)
            sources.walk(query, root, false, left, isCancelled, [&](QList<FileItem> batch) {
                left -= batch.size();
                found(std::move(batch));
            });
    }
    return roads;
}

// On a worker: searches the roots (searchRoots), hands every batch found to
// the controller's core on the main thread while its search is the current
// one, and at the end says which roads found them.
template <typename Core>
void searchAndPublish(const std::weak_ptr<Core>& weak, const std::shared_ptr<LockedCounter>& generation,
                      int64_t g, const SearchQuery& query, const QList<QUrl>& roots,
                      const SearchController::Sources& sources, const std::function<bool()>& isCancelled) {
    // Blocks its worker until all roots are done. Batches and the closing message are posted from
    // this one thread to one receiver, so they arrive in order and the search isn't declared ended
    // before its last batch is stored.
    const Roads roads = searchRoots(query, roots, sources, SearchController::walkLimit, isCancelled,
                                    [&](QList<FileItem> batch) {
                                        onMainWhile(weak, generation, g, [weak, batch] {
                                            const std::shared_ptr<Core> core = weak.lock();
                                            core->store(batch);
                                            core->publish();
                                        });
                                    });
    const QString foundBy = roads.sentence();
    onMainWhile(weak, generation, g, [weak, foundBy] {
        const std::shared_ptr<Core> core = weak.lock();
        // Reached only while the search is current. After stop() has set the count to 0, a late
        // decrement would make it negative, and the next search would never count as ended.
        --core->running;
        core->driver->foundBy = foundBy;
        core->publish();
    });
}

} // namespace

// The home folder comes first, then the drives mounted below the three usual places. The trailing
// slashes in the tests mean that /mnt itself is not a root, but /mnt/disk is.
QList<QUrl> SearchController::computerRoots() {
    const QByteArray home = FileUrl::standardizedPath(SupportPaths::home());
    QList<QUrl> roots{FileUrl::fromPath(home, true)};
    QSet<QByteArray> seen{home};
    for (const MountEntry& mount : MountTable::read()) {
        const QByteArray& point = mount.mountPoint;
        if (!point.startsWith("/media/") && !point.startsWith("/run/media/") && !point.startsWith("/mnt/"))
            continue;
        // A mount inside the home folder belongs to the home root already, and a mount point
        // listed twice is taken once. The added slash keeps a home of /mnt/ann from swallowing a
        // drive at /mnt/anna.
        if (point.startsWith(home + '/') || seen.contains(point)) continue;
        seen.insert(point);
        roots.append(FileUrl::fromPath(point, true));
    }
    return roots;
}

// The sources of a real search; others can be passed to the constructor. `now` and `calendar` are
// called without a test and must be set, while the rest may be left empty, and what needs them is
// then skipped. Apart from those two, they are called on worker threads.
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
    sources.index = [] { return SearchIndex::running(); };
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

// Raising the generation makes workers that are still busy stop at their next check. They hold the
// Core weakly, so it goes with the controller.
SearchController::~SearchController() {
    stop();
}

// Parses as start() does, so both agree on what an empty query is; blank text is answered without
// parsing.
bool SearchController::asksForNothing(const QString& text) const {
    if (text.trimmed().isEmpty()) return true;
    return SearchQuery::parse(text, m_sources.now(), m_sources.calendar()).isEmpty();
}

void SearchController::start(const QString& text, Scope scope, const QUrl& folder) {
    start(SearchQuery::parse(text, m_sources.now(), m_sources.calendar()), scope, folder);
}

// Each source is counted before its job starts, and its end comes back as a queued call. No source
// can therefore bring the count to 0 and end the search while others are still being added here.
void SearchController::start(const SearchQuery& query, Scope scope, const QUrl& folder) {
    stop();
    foundBy.clear();
    m_core->walked.clear();
    m_core->running = 0;
    const std::shared_ptr<LockedCounter> generation = m_core->generation;
    // Read after stop() has raised it; the number belongs to this search from here on.
    const int64_t g = generation->value();
    const std::weak_ptr<Core> weak = m_core;
    auto isCancelled = [generation, g] { return generation->value() != g; };
    const bool computer = scope == Scope::mac;

    // The offline catalogue: drives that are away.
    if (computer && m_sources.catalog) {
        ++m_core->running;
        const auto catalog = m_sources.catalog;
        const auto isConnected = m_sources.isConnected;
        inCatalogQueue([weak, generation, g, query, catalog, isConnected, isCancelled] {
            QList<FileItem> items;
            // The job may have waited behind an earlier catalogue search, so it checks first
            // whether it is still wanted.
            if (!isCancelled()) {
                for (const auto& [drive, entry] : catalog(query, catalogLimit))
                    if (!isConnected || !isConnected(drive)) items.append(DriveCatalog::item(drive, entry));
            }
            onMainWhile(weak, generation, g, [weak, items] {
                const std::shared_ptr<Core> core = weak.lock();
                --core->running;
                core->store(items);
                // An empty answer changes nothing on show, so it is published only when it ends
                // the search.
                if (!items.isEmpty() || core->running == 0) core->publish();
            });
        });
    }

    // The pictures' words, when the query asks for pictures or contents.
    const bool picturesApply =
        !query.words.isEmpty() &&
        (query.contents || query.kinds.contains(SearchQuery::Kind::image) ||
         query.kinds.contains(SearchQuery::Kind::screenshot) || query.kinds.contains(SearchQuery::Kind::pdf));
    // A query for PDFs with the word "invoice" gets here; a query for PDFs without words doesn't,
    // as there would be nothing to look for in them.
    if (picturesApply && m_sources.pictureSearch) {
        ++m_core->running;
        const auto pictures = m_sources.pictureSearch;
        // A search of the whole computer looks for words in pictures in the home folder only, not
        // on the other drives.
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
                // The batches have been published already; this last call is needed only to report
                // the end.
                if (--core->running == 0) core->publish();
            });
        });
    }

    // The index where it keeps the folder, the walk everywhere else.
    if (m_sources.walk || m_sources.index) {
        // Index and walk count as one source, because a single job chooses between them root by
        // root.
        ++m_core->running;
        const Sources sources = m_sources;
        WorkPools::forUrl(folder)->start([weak, generation, g, query, folder, computer, sources, isCancelled] {
            // The roots are worked out on the worker, which keeps the reading of the mount table
            // off the main thread.
            const QList<QUrl> roots =
                computer ? (sources.computerRoots ? sources.computerRoots() : QList<QUrl>()) : QList<QUrl>{folder};
            searchAndPublish(weak, generation, g, query, roots, sources, isCancelled);
        });
    }

    // With no source to run, the receiver still gets one empty, finished result and doesn't wait
    // for ever.
    if (m_core->running == 0) onMainWhile(weak, generation, g, [weak] { weak.lock()->publish(); });
}

// Accepts a query that is one tag comparison and nothing more: kMDItemUserTags == "Red" gives Red.
// Flags after the closing quote or a second comparison give none, and startRaw() then tries
// queryOfRaw().
std::optional<QString> SearchController::tagOfRawQuery(const QString& rawQuery) {
    static const QString prefix = QStringLiteral("kMDItemUserTags == \"");
    const QString raw = rawQuery.trimmed();
    // The prefix ends in a quote itself, so the prefix alone would pass both text tests; the
    // length makes sure that there is a separate closing quote.
    if (!raw.startsWith(prefix) || !raw.endsWith(u'"') || raw.size() < prefix.size() + 1) return std::nullopt;
    QString tag;
    const qsizetype end = raw.size() - 1;
    for (qsizetype i = prefix.size(); i < end; ++i) {
        QChar c = raw[i];
        if (c == u'\\') {
            // A backslash right before the closing quote would escape it, leaving the value
            // without an end.
            if (i + 1 >= end) return std::nullopt;
            c = raw[++i];
        } else if (c == u'"') {
            // A bare quote inside means that the value ended earlier and more follows, so this
            // isn't a single comparison.
            return std::nullopt;
        }
        tag += c;
    }
    if (tag.isEmpty()) return std::nullopt;
    return tag;
}

namespace {

// One comparison of a raw query: ATTRIBUTE == "VALUE" with optional flags.
struct RawTerm {
    QString attribute;
    QString value;
};

// The parts of a raw query: its comparisons and the joiners between them.
struct RawReader {
    // Splits at the joiner outside quotes and brackets.
    static QStringList split(const QString& text, const QString& joiner) {
        // Splitting at " && " turns (a || b) && c into "(a || b)" and "c"; a joiner inside
        // brackets or quotes stays where it is. At least one part comes back, if only an empty
        // one, which term() then refuses.
        QStringList parts;
        int depth = 0;
        bool quoted = false;
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Steps over the escaped character, so that \" doesn't end the quoted value.
            if (c == u'\\' && quoted) {
                ++i;
                continue;
            }
            if (c == u'"') quoted = !quoted;
            if (quoted) continue;
            if (c == u'(') ++depth;
            if (c == u')') --depth;
            if (depth == 0 && text.mid(i, joiner.size()) == joiner) {
                parts.append(text.mid(start, i - start).trimmed());
                start = i + joiner.size();
                // One less than the new start, because the loop adds one before it reads on.
                i = start - 1;
            }
        }
        parts.append(text.mid(start).trimmed());
        return parts;
    }
    static std::optional<RawTerm> term(QString text) {
        text = text.trimmed();
        // The mark is five characters long, quote included, so the value begins at equals + 5.
        // From kMDItemFSName == "*a*"cd come the attribute kMDItemFSName and the value *a*.
        const qsizetype equals = text.indexOf(QStringLiteral(" == \""));
        if (equals <= 0) return std::nullopt;
        RawTerm term;
        term.attribute = text.left(equals).trimmed();
        QString value;
        qsizetype i = equals + 5;
        for (; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\\' && i + 1 < text.size()) {
                value += text[++i];
                continue;
            }
            if (c == u'"') break;
            value += c;
        }
        // The loop ran off the end without meeting a closing quote.
        if (i >= text.size()) return std::nullopt;
        // Only the case and diacritics flags may follow.
        for (const QChar flag : text.mid(i + 1))
            if (flag != u'c' && flag != u'd') return std::nullopt;
        term.value = value;
        return term;
    }
};

bool isNameAttribute(const QString& attribute) {
    return attribute == u"kMDItemFSName" || attribute == u"kMDItemDisplayName";
}

// "*word*" → "word"; none for a value with other wildcards or none at all.
std::optional<QString> innerWord(QString value, bool leadingStar) {
    // With leadingStar the first star is required, else it is optional: "*Plan*" gives "plan"
    // either way, "Plan*" only without it. The star at the end is always required.
    if (leadingStar) {
        if (!value.startsWith(u'*')) return std::nullopt;
        value.remove(0, 1);
    } else if (value.startsWith(u'*')) {
        value.remove(0, 1);
    }
    if (!value.endsWith(u'*')) return std::nullopt;
    value.chop(1);
    // "**" leaves nothing, and "*a*b*" still has a star inside; neither is a plain word.
    if (value.isEmpty() || value.contains(u'*')) return std::nullopt;
    return value.toLower();
}

} // namespace

// Translates a raw query part by part, or not at all. One part that isn't understood gives none,
// because leaving it out would silently widen the search.
std::optional<SearchQuery> SearchController::queryOfRaw(const QString& rawQuery) {
    SearchQuery query;
    QString raw = rawQuery.trimmed();
    if (raw.isEmpty()) return std::nullopt;
    for (QString part : RawReader::split(raw, QStringLiteral(" && "))) {
        // Without its outer brackets, the part has its " || " at depth 0, where the next split can
        // see it.
        if (part.startsWith(u'(') && part.endsWith(u')')) part = part.mid(1, part.size() - 2).trimmed();
        QList<RawTerm> terms;
        for (const QString& alternative : RawReader::split(part, QStringLiteral(" || "))) {
            const std::optional<RawTerm> term = RawReader::term(alternative);
            if (!term) return std::nullopt;
            terms.append(*term);
        }
        // A name of "*" asks nothing and is passed over. This has to come before the word test,
        // which would refuse the lone star and with it the whole query.
        if (terms.size() == 1 && isNameAttribute(terms[0].attribute) && terms[0].value == u"*") continue;
        // A word in the name, or in the name or the text.
        if (terms.size() == 1 && isNameAttribute(terms[0].attribute) && !terms[0].value.startsWith(u"*.")) {
            const std::optional<QString> word = innerWord(terms[0].value, true);
            if (!word) return std::nullopt;
            query.words.append(*word);
            continue;
        }
        if (terms.size() == 1 && terms[0].attribute == u"kMDItemTextContent") {
            const std::optional<QString> word = innerWord(terms[0].value, false);
            if (!word) return std::nullopt;
            query.words.append(*word);
            query.contents = true;
            continue;
        }
        // Name and text must ask for the same word, as the query has one word list and a single
        // flag for contents. "*Plan*" and "plan*" both become "plan" and are accepted; two
        // different words are not.
        if (terms.size() == 2 && isNameAttribute(terms[0].attribute) &&
            terms[1].attribute == u"kMDItemTextContent") {
            const std::optional<QString> named = innerWord(terms[0].value, true);
            const std::optional<QString> inText = innerWord(terms[1].value, false);
            if (!named || !inText || *named != *inText) return std::nullopt;
            query.words.append(*named);
            query.contents = true;
            continue;
        }
        // Extensions or kinds, any of them.
        bool extensions = true, kinds = true;
        // All alternatives must be of one sort. "*.jpg" || "*.png" gives the extensions jpg and
        // png, whereas an extension beside a kind leaves both flags false, and the query is
        // refused. The length test turns away a bare "*.".
        for (const RawTerm& term : terms) {
            extensions = extensions && isNameAttribute(term.attribute) && term.value.startsWith(u"*.") &&
                         term.value.size() > 2 && !term.value.mid(2).contains(u'*');
            kinds = kinds && term.attribute == u"kMDItemContentTypeTree";
        }
        if (extensions) {
            for (const RawTerm& term : terms)
                query.extensions.append(term.value.mid(2).toLower());
            continue;
        }
        if (!kinds) return std::nullopt;
        for (const RawTerm& term : terms) {
            std::optional<SearchQuery::Kind> kind;
            for (const SearchQuery::Kind each : SearchQuery::allKinds)
                if (!kind && SearchQuery::uti(each) == term.value) kind = each;
            if (!kind) return std::nullopt;
            query.kinds.append(*kind);
        }
    }
    return query;
}

// Tries the query as a single tag first, since tags need their own walk, then as name, text,
// extension and kind terms. Both ways report through the same Core as start().
void SearchController::startRaw(const QString& rawQuery, const QStringList& scopes) {
    stop();
    m_core->walked.clear();
    m_core->running = 0;
    const std::shared_ptr<LockedCounter> generation = m_core->generation;
    const int64_t g = generation->value();
    const std::weak_ptr<Core> weak = m_core;
    foundBy.clear();
    const std::optional<QString> tag = tagOfRawQuery(rawQuery);
    if (!tag) {
        // Name and text terms run as the query they ask, over each scope.
        const std::optional<SearchQuery> query = queryOfRaw(rawQuery);
        // A query that can't be translated, or one with nothing to run it, ends at once with an
        // empty, finished result.
        if (!query || (!m_sources.walk && !m_sources.index)) {
            onMainWhile(weak, generation, g, [weak] { weak.lock()->publish(); });
            return;
        }
        ++m_core->running;
        const Sources sources = m_sources;
        WorkPools::forPath(SupportPaths::home())->start([weak, generation, g, query = *query, scopes, sources] {
            QList<QUrl> roots;
            for (const QString& scope : scopes) {
                // The computer scope stands for several roots. Of the other scopes, those that
                // aren't absolute paths are passed over.
                if (scope == FolderSession::computerScope) {
                    if (sources.computerRoots) roots += sources.computerRoots();
                } else if (scope.startsWith(u'/')) {
                    roots.append(FileUrl::fromPath(FileName::encode(scope), true));
                }
            }
            const auto isCancelled = [generation, g] { return generation->value() != g; };
            searchAndPublish(weak, generation, g, query, roots, sources, isCancelled);
        });
        return;
    }
    // Tags are read item by item from a walk; the index plays no part here, and foundBy stays
    // empty.
    if (!m_sources.walk || !m_sources.tagNames) {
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
            if (scope == FolderSession::computerScope) {
                if (rootsOf) roots += rootsOf();
            } else if (scope.startsWith(u'/')) {
                roots.append(FileUrl::fromPath(FileName::encode(scope), true));
            }
        }
        // Counts the tagged items over all roots and lives on this worker's stack. The callbacks
        // refer to it, so the walk source must not keep them after it returns.
        qsizetype found = 0;
        auto isCancelled = [&] { return generation->value() != g || found >= walkLimit; };
        for (const QUrl& root : roots) {
            // The walk gets no limit of its own, because that would count visited items: tagged
            // ones after the first untagged thousands would be missed. The limit is kept through
            // isCancelled instead.
            if (isCancelled()) break;
            // Every item is visited; only the tagged ones are kept.
            walk(SearchQuery(), root, false, std::numeric_limits<qsizetype>::max(), isCancelled,
                 [&](QList<FileItem> batch) {
                     QList<FileItem> tagged;
                     // The count is tested before the tags are read, so once the limit is reached
                     // no more files are opened for their tags.
                     for (FileItem& item : batch)
                         if (found + tagged.size() < walkLimit && tagNames(item).contains(name))
                             tagged.append(std::move(item));
                     // Most batches may hold nothing tagged; publishing them would only repeat the
                     // set already shown.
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
            --core->running;
            core->publish();
        });
    });
}

// Ends the current search without telling the receiver: nothing is published, and the items found
// so far stay until the next start clears them. Deliveries already queued carry the old number and
// are dropped, so the count can go straight to 0.
void SearchController::stop() {
    m_core->generation->increment();
    m_core->running = 0;
}

} // namespace kestrove
