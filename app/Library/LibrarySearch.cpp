/*
 * Turns the typed text, tab, order and picked source into a listing of matching files, and adds
 * matches found inside documents, in pictures and on catalogued drives. A change to an input goes
 * through refresh, which copies the inputs, waits on a timer, searches on a worker and hands the
 * listing back on the main thread. New text also starts askInside after a pause of its own:
 * documents first, then drives, with paths found in documents fed back through refresh. Both
 * chains hold a cancel flag that a newer request sets, so a late result is dropped.
 */
#include "Library/LibrarySearch.h"

#include "FileCore/Library/ContentSearch.h"
#include "FileCore/Library/PictureWords.h"
#include "FileCore/Search/DriveCatalog.h"
#include "FileOps/CancelFlag.h"
#include "Library/LibraryCenter.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>

namespace kestrove {

namespace {

// Spaces and tabs off both ends (line breaks stay).
QString trimmedSpaces(const QString& text) {
    // Text of blanks only moves begin up to end, so the second loop never runs and the result is
    // empty. For " a b\t" begin stops at 1 and end at 4, which gives "a b".
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// Rounds to the nearest millisecond, with negative times taken as 0: 0.0006 s becomes 0.6 + 0.5 =
// 1.1, cut to 1.
int milliseconds(double seconds) {
    return int(std::max(0.0, seconds) * 1000.0 + 0.5);
}

} // namespace

LibrarySearch::LibrarySearch(LibraryCenter* center, QObject* parent)
    : QObject(parent), m_center(center ? center : &LibraryCenter::shared()),
      m_gone(std::make_shared<CancelFlag>()) {
    m_saved = LibrarySavedSearches::decoding(UserDefaults::standard().dataValue(savedSearchesKey));
    // A look inside documents still running stops when the program ends.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [gone = m_gone] { gone->set(); });

    m_searchWait.setSingleShot(true);
    connect(&m_searchWait, &QTimer::timeout, this, [this] {
        if (auto start = std::move(m_searchStart)) start();
    });
    m_askWait.setSingleShot(true);
    connect(&m_askWait, &QTimer::timeout, this, [this] {
        // The step is moved to a local first, because it can emit `changed`, and a listener that
        // sets new text would replace m_askStart while it runs.
        if (auto start = std::move(m_askStart)) start();
    });
    m_seenThrottle.setSingleShot(true);
    m_seenThrottle.setInterval(1000);
    connect(&m_seenThrottle, &QTimer::timeout, this, [this] {
        // Changes at 0, 0.2 and 0.7 s refresh at 0 and at 1 s. The timer then runs once more, and
        // a second without changes ends the cycle.
        if (!m_seenPending) return;
        m_seenPending = false;
        m_seenThrottle.start();
        // Picture readings count only for a query with free words, so without them a new count
        // can't alter the listing.
        if (!m_typedQuery.words.isEmpty()) refresh(0);
    });

    // A new index is searched on the next turn, once it is in place.
    connect(m_center, &LibraryCenter::indexReplaced, this,
            [this] { QTimer::singleShot(0, this, [this] { refresh(0); }); });
    connect(m_center, &LibraryCenter::seenCountChanged, this, [this] { seenCountChanged(); });

    refresh(0);
}

LibrarySearch::~LibrarySearch() {
    // Work already started runs to its end; its result is dropped.
    m_gone->set();
}

void LibrarySearch::seenCountChanged() {
    // The first change acts at once, later ones at most once a second with the latest count.
    if (m_seenThrottle.isActive()) {
        m_seenPending = true;
        return;
    }
    m_seenThrottle.start();
    if (!m_typedQuery.words.isEmpty()) refresh(0);
}

// --- What the page sets ---

void LibrarySearch::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    Q_EMIT changed();
    typed();
}

void LibrarySearch::setTab(LibraryTab tab) {
    if (m_tab == tab) return;
    m_tab = tab;
    Q_EMIT changed();
    // Back to the first page before the new search; if the limit was larger, the old listing is
    // cut at once.
    setLimit(pageSize);
    refresh(0);
}

void LibrarySearch::setSort(LibrarySort sort) {
    if (m_sort == sort) return;
    m_sort = sort;
    Q_EMIT changed();
    refresh(0);
}

void LibrarySearch::setPickedSource(const std::optional<DownloadSource>& source) {
    if (m_pickedSource == source) return;
    m_pickedSource = source;
    Q_EMIT changed();
    refresh(0);
}

void LibrarySearch::setLimit(qsizetype limit) {
    if (m_limit == limit) return;
    m_limit = limit;
    // Cut again from the listing already held, so showing more files needs no new search.
    m_shown = m_listing.files(m_limit);
    Q_EMIT changed();
}

SearchQuery LibrarySearch::effectiveQuery() const {
    SearchQuery query = m_typedQuery;
    // A source typed in the text wins; the picked one only fills the gap.
    if (!query.source) query.source = m_pickedSource;
    return query;
}

void LibrarySearch::typed() {
    // Parsed once per change of text, so later refreshes keep the date taken here.
    m_typedQuery = SearchQuery::parse(m_text, Date::now(), SearchCalendar::current());
    Q_EMIT changed();
    setLimit(pageSize);
    refresh(typingPause);
    askInside();
}

// --- The index search ---

void LibrarySearch::refresh(double delay) {
    // Replaces any search that is waiting or running. The inputs are copied now, not when the
    // timer fires, so a later change to them needs another refresh.
    if (m_searching) m_searching->set();
    m_searchWait.stop();
    auto cancel = std::make_shared<CancelFlag>();
    m_searching = cancel;

    std::shared_ptr<const LibraryIndex> index = m_center ? m_center->index() : LibraryIndex::empty();
    const SearchQuery query = effectiveQuery();
    const LibraryTab tab = m_tab;
    const LibrarySort sort = m_sort;
    QSet<QString> contentHits;
    // Paths found for other words don't count: after "tax" becomes "taxes", the old hits stay out
    // until a new look has finished.
    if (m_inside && m_inside->words == query.words) contentHits = m_inside->paths;
    QHash<QString, PictureWords::Seen> pictureWords;
    if (!query.words.isEmpty() && m_center) pictureWords = m_center->seen();

    m_searchStart = [this, cancel, index, query, tab, sort, contentHits, pictureWords] {
        if (cancel->isOn()) return;
        ++m_searchesStarted;
        QPointer<LibrarySearch> self(this);
        // Copied on the main thread, so the worker never reads the member.
        std::function<void()> gate = beforeSearch;
        // In memory: a long look inside documents on a volume doesn't hold it up.
        LibraryCenter::background(WorkPools::cpu(), QThread::NormalPriority, [=] {
            if (gate) gate();
            QSet<QString> hits = contentHits;
            if (!pictureWords.isEmpty() && !cancel->isOn())
                hits.unite(PictureWords::pictures(query.words, index->files(), pictureWords));
            std::optional<LibraryListing> listing =
                index->search(query, tab, sort, hits, [cancel] { return cancel->isOn(); });
            LibraryCenter::onMain([self, cancel, listing = std::move(listing)] {
                // Flags are set and checked on the main thread, so an older listing can't
                // overwrite the state once a newer refresh has begun.
                if (!self || cancel->isOn() || !listing) return;
                self->m_listing = *listing;
                self->m_shown = self->m_listing.files(self->m_limit);
                Q_EMIT self->changed();
            });
        });
    };
    // Even a delay of 0 waits for the event loop, and each call restarts the timer, so several
    // setters called in one turn end in a single search.
    m_searchWait.start(milliseconds(delay));
}

// --- Looking inside documents and pictures, and on catalogued drives ---

void LibrarySearch::setLookingInside(bool on) {
    if (m_lookingInside == on) return;
    m_lookingInside = on;
    Q_EMIT changed();
}

void LibrarySearch::askInside() {
    if (m_asking) m_asking->set();
    m_askWait.stop();
    m_askStart = nullptr;

    const SearchQuery query = effectiveQuery();
    const QStringList words = query.words;
    const QStringList roots = m_center ? m_center->places().roots : QStringList();
    // Words that can't be asked drop the earlier hits, but a query with some other condition still
    // goes on to the drives.
    const bool looking = ContentSearch::canAsk(words);
    if (!looking) {
        const bool had = m_inside.has_value();
        m_inside.reset();
        if (had) Q_EMIT changed();
        setLookingInside(false);
    }
    if (query.isEmpty() && !m_disks.isEmpty()) {
        m_disks.clear();
        Q_EMIT changed();
    }
    if (!looking && query.isEmpty()) return;

    auto cancel = std::make_shared<CancelFlag>();
    m_asking = cancel;
    m_askStart = [this, cancel, query, words, roots, looking] {
        if (cancel->isOn()) return;
        if (looking) {
            if (m_center) m_center->lookAtPictures();
            // When these words were already looked up, the paths are kept and only the drives are
            // asked.
            if (!m_inside || m_inside->words != words) {
                lookInside(query, words, roots, cancel);
                return;
            }
        }
        searchDrives(query, cancel);
    };
    m_askWait.start(milliseconds(askingPause));
}

void LibrarySearch::lookInside(const SearchQuery& query, const QStringList& words, const QStringList& roots,
                               const std::shared_ptr<CancelFlag>& cancel) {
    setLookingInside(true);
    QPointer<LibrarySearch> self(this);
    const std::shared_ptr<CancelFlag> gone = m_gone;
    // The first root alone picks the volume queue for the whole look; without roots it is the home
    // folder's.
    const QByteArray first = roots.isEmpty() ? SupportPaths::home() : FileName::encode(roots.first());
    LibraryCenter::onVolume(first, QThread::NormalPriority, [=] {
        // Not stopped when superseded (its result is dropped), only when the model goes.
        QSet<QString> paths =
            ContentSearch::paths(words, roots, insideLimit, [gone] { return gone->isOn(); });
        LibraryCenter::onMain([=, paths = std::move(paths)] {
            if (!self || cancel->isOn()) return;
            self->setLookingInside(false);
            // The words are stored with their paths so that refresh can tell whether the hits fit
            // its query; this must come before the refresh below.
            self->m_inside = Inside{words, paths};
            Q_EMIT self->changed();
            if (!paths.isEmpty()) self->refresh(0);
            self->searchDrives(query, cancel);
        });
    });
}

void LibrarySearch::searchDrives(const SearchQuery& query, const std::shared_ptr<CancelFlag>& cancel) {
    QPointer<LibrarySearch> self(this);
    LibraryCenter::background(WorkPools::forPath(DriveCatalog::directory()), QThread::LowPriority, [=] {
        QList<DiskMatches> disks;
        // Maps a drive's id to its place in `disks`, which holds because entries are only appended
        // until the sort. Files from A, B and B give A 1 and B 2, sorted to B, A; folders aren't
        // counted.
        QHash<QString, qsizetype> position;
        for (const auto& [drive, entry] : DriveCatalog::search(query, driveLimit)) {
            if (entry.isFolder) continue;
            const auto found = position.constFind(drive.id);
            if (found != position.constEnd()) {
                ++disks[*found].count;
                continue;
            }
            position.insert(drive.id, disks.size());
            disks.append(DiskMatches{drive, 1});
        }
        // Stable, so drives with equal counts keep the order in which the search first named them.
        std::stable_sort(disks.begin(), disks.end(),
                         [](const DiskMatches& a, const DiskMatches& b) { return a.count > b.count; });
        LibraryCenter::onMain([self, cancel, disks = std::move(disks)] {
            if (!self || cancel->isOn()) return;
            self->m_disks = disks;
            Q_EMIT self->changed();
        });
    });
}

// --- Saved searches ---

bool LibrarySearch::canSave() const {
    return !trimmedSpaces(m_text).isEmpty() && !m_typedQuery.isEmpty();
}

bool LibrarySearch::isSaved() const {
    // A probe for the lookup only: its id is new on each call, so it can't be what matches a saved
    // search.
    const LibrarySavedSearch current(QUuid::createUuid().toString(QUuid::WithoutBraces), m_text, m_text,
                                     m_tab);
    return m_saved.savedLike(current).has_value();
}

void LibrarySearch::saveCurrent() {
    if (!canSave()) return;
    // Only the first text is trimmed; the second stays as typed, and apply puts that one back.
    const LibrarySavedSearch search(QUuid::createUuid().toString(QUuid::WithoutBraces), trimmedSpaces(m_text),
                                    m_text, m_tab);
    m_saved.add(search);
    keep();
}

void LibrarySearch::keep() {
    UserDefaults& defaults = UserDefaults::standard();
    if (const std::optional<QByteArray> bytes = m_saved.encoded())
        defaults.setData(savedSearchesKey, *bytes);
    else
        defaults.remove(savedSearchesKey);
    Q_EMIT changed();
}

void LibrarySearch::apply(const LibrarySavedSearch& search) {
    // The picked source is lifted first, or effectiveQuery would add it to a saved text that names
    // none. If the text differs, setText restarts the wait, so one search runs with all the new
    // values; if not, the refresh from the earlier setters stands.
    setPickedSource(std::nullopt);
    setTab(search.tab);
    setText(search.text);
}

} // namespace kestrove
