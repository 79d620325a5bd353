#include "FileCore/Search/FolderWalkSearch.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/Library/ContentSearch.h"
#include "FileCore/Library/LibraryFile.h"
#include "FileCore/NameKey.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/WorkPools.h"

#include <QElapsedTimer>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrove::WalkSearch {

namespace {

// Entries of one folder whose text is to be looked into, asked for
// together and answered together on one of the lookers' threads.
struct LookBatch {
    struct Entry {
        QByteArray name;
        QString decoded;
        bool hidden = false;
        std::unique_ptr<FileItem> item; // already examined, when the query needed its status
    };
    FileCalls::Descriptor folder; // -1 when it could not be kept open: paths are used
    QByteArray real;
    QUrl base;
    std::vector<Entry> entries;
    std::vector<std::optional<FileItem>> answers;
    size_t count = 0;       // entries handed over
    std::future<void> done; // valid once the batch is handed over
};

// Threads of one walk: they look into files (several folders' files read
// and searched at once) and read folders ahead, while the walk goes on.
// Made per walk and ended with it; tasks still queued then are dropped.
class Workers {
public:
    explicit Workers(unsigned threads) {
        try {
            for (unsigned i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to spare: tasks are run where they are asked for.
        }
    }
    ~Workers() {
        {
            std::lock_guard lock(m_lock);
            m_ending = true;
            m_queue.clear();
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    void start(std::packaged_task<void()> task) {
        if (m_threads.empty()) {
            task();
            return;
        }
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(task));
        }
        m_ready.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock lock(m_lock);
                m_ready.wait(lock, [&] { return m_ending || !m_queue.empty(); });
                if (m_queue.empty()) return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::packaged_task<void()>> m_queue;
    std::vector<std::thread> m_threads;
    bool m_ending = false;
};

// A folder read ahead of the walk on a worker: its entries, each with what
// its name, type and status decide, and the folder kept open for the
// looks and status reads the walk still makes.
struct Listing {
    enum class Way : uint8_t {
        passed,  // no match by its name and type alone (`enter`: a folder to go into)
        look,    // a file whose name lacks a word: looked into before its status is read
        examine, // its status was read (`status`, else `statusError`)
    };
    struct Item {
        QByteArray name;
        QString decoded;
        uint64_t inode = 0;
        unsigned char type = 0;
        bool hidden = false;
        bool enter = false;
        Way way = Way::examine;
        std::optional<FileStatus> status;
        int statusError = 0;
    };
    FileCalls::Descriptor folder;          // not open when the folder is skipped
    std::optional<DirectoryReader> reader; // the folder, when no descriptor was left to spare
    QByteArray real;
    QUrl base;
    std::vector<Item> items;
};

// The most places held ahead of the oldest one not yet answered, and the
// looks handed over to a thread at once.
constexpr size_t kLooksAhead = 16384;
constexpr size_t kBatchLooks = 256;
// The most batches out at once (each holds its folder open).
constexpr size_t kBatchesOut = 64;
// The most threads looking into files: each look opens and closes a file,
// and more threads than this mostly wait on each other for the process's
// table of open files.
constexpr unsigned kMostLookers = 8;
// The folders read ahead of the walk: the next ones it will read, and at
// most this many read and not yet walked (each holds its folder open).
constexpr size_t kListAhead = 32;
constexpr size_t kMostListings = 64;

// What the type of each extension the walks met tells about its files' text
// (`ContentSearch::walkGroupOf`), shared by every walk and its threads:
// asking the type database is slow for an extension of no common type, and
// it answers one thread at a time. An extension met but not yet asked for
// has no group.
struct KnownGroups {
    std::shared_mutex lock;
    QHash<QString, std::optional<ContentSearch::Group>> groups;
};
KnownGroups& knownGroups() {
    static KnownGroups known;
    return known;
}
// Whether `extension` was met before; its group in `group` once asked for.
bool knownGroup(const QString& extension, std::optional<ContentSearch::Group>& group) {
    // Each thread keeps the groups it has learned, so threads of a walk
    // mostly look them up without touching the shared lock.
    thread_local QHash<QString, ContentSearch::Group> learned;
    if (const auto found = learned.constFind(extension); found != learned.cend()) {
        group = *found;
        return true;
    }
    KnownGroups& known = knownGroups();
    std::shared_lock lock(known.lock);
    const auto found = known.groups.constFind(extension);
    if (found == known.groups.cend()) return false;
    group = *found;
    if (group) {
        if (learned.size() >= 4096) learned.clear();
        learned.insert(extension, *group);
    }
    return true;
}
void rememberGroup(const QString& extension, std::optional<ContentSearch::Group> group) {
    KnownGroups& known = knownGroups();
    std::unique_lock lock(known.lock);
    if (known.groups.size() >= 4096) known.groups.clear();
    // A group once asked for stays.
    auto& entry = known.groups[extension];
    if (group) entry = group;
}

} // namespace

void run(const SearchQuery& query, const QUrl& root, bool includeHidden, qsizetype limit,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem> batch)>& found,
         Words words) {
    const std::optional<FileStatus> rootStatus = FileStatus::read(FileUrl::path(root));
    if (!rootStatus) return;
    const uint64_t device = rootStatus->device;

    // A file whose name lacks a word is looked into when the rest matches.
    const QStringList folded =
        ContentSearch::canAsk(query.words) ? ContentSearch::foldedWords(query.words) : QStringList();
    const bool textOnly = words == Words::inTextOnly;
    // Words that count in the text alone need a text to look into.
    if (textOnly && folded.isEmpty()) return;
    // Whether a name holds the query's words (never, when only the text counts).
    const auto nameHolds = [&query, textOnly](const FileItem& item) {
        return !textOnly && query.nameHoldsWords(item);
    };
    // Whether the text of the file at `path` holds the words its name lacks.
    // Runs on the lookers' threads.
    const auto textHolds = [folded, textOnly](int folderFd, const QByteArray& entryName, const QByteArray& path,
                                              const QString& name) {
        // A look is asked for only where the name lacks a word: with one
        // word, that is the one.
        QStringList missing;
        if (folded.size() == 1 || textOnly) {
            missing = folded;
        } else {
            const QString foldedName = NameKey::fold(name);
            for (const QString& word : folded)
                if (!foldedName.contains(word)) missing.append(word);
        }
        if (folderFd < 0) return ContentSearch::fileHolds(path, name, missing);
        return ContentSearch::fileHoldsIn(folderFd, entryName, path, name, missing);
    };
    // A query of words alone needs no status to reject a file: its name and
    // text decide.
    const bool wordsOnly = [&] {
        SearchQuery rest = query;
        rest.words.clear();
        return rest.isEmpty();
    }();

    // Whether the name and type alone settle that an entry is no match: the
    // name lacks a word and there is no text to look into (or the entry is
    // no file). An entry of unknown type is always examined.
    const auto nameRules = [&](bool holds, unsigned char type) {
        if (holds || type == DT_UNKNOWN) return false;
        return folded.isEmpty() || type != DT_REG;
    };

    // Reads a folder for the walk, on a worker ahead of it or where it is
    // asked for. Unreadable, vanished, not searchable or on another file
    // system: skipped with all it holds (no reader). Each entry is judged
    // by its name and type first; only one that may match, or a folder
    // whose kind the type leaves open, has its status read.
    const auto readFolder = [&](const QByteArray& folder) {
        auto listing = std::make_shared<Listing>();
        const int fd = FileCalls::openFolder(folder);
        if (fd < 0) return listing;
        DirectoryReader reader = DirectoryReader::adopt(fd);
        if (!reader.isOpen() || reader.error()) return listing;
        const std::optional<FileStatus> here = FileStatus::read(reader.fd(), ".");
        if (!here || here->device != device) return listing;
        listing->real = LocalFolder::pathOf(reader.fd());
        if (listing->real.isEmpty()) listing->real = FileUrl::standardizedPath(folder);
        listing->base = FileUrl::fromPath(listing->real, true);
        const QSet<QByteArray> hiddenNames = HiddenFile::namesIn(reader.fd());
        FileItem probe; // the name alone, for testing the words
        DirectoryReader::Entry entry;
        while (reader.next(entry)) {
            if (entry.name.empty()) continue;
            const QByteArray nameBytes =
                QByteArray::fromRawData(entry.name.data(), qsizetype(entry.name.size()));
            const bool hidden = !hiddenNames.isEmpty() && hiddenNames.contains(nameBytes);
            if (!includeHidden && (entry.name.front() == '.' || hidden)) continue;
            Listing::Item& item = listing->items.emplace_back();
            item.name = QByteArray(nameBytes.constData(), nameBytes.size());
            item.decoded = FileName::decode(entry.name.data(), qsizetype(entry.name.size()));
            item.inode = entry.inode;
            item.type = entry.type;
            item.hidden = hidden;
            probe.name = item.decoded;
            const bool holds = nameHolds(probe);
            if (nameRules(holds, entry.type)) {
                // No match; a folder is still entered unless it is a package.
                item.way = Listing::Way::passed;
                item.enter = entry.type == DT_DIR && !FileItem::isBundleFolder(reader.fd(), nameBytes);
                item.decoded.clear();
                if (!item.enter) listing->items.pop_back();
                continue;
            }
            if (wordsOnly && entry.type == DT_REG && !folded.isEmpty() && !holds) {
                // A file of a type known to hold no text is no match unopened.
                std::optional<ContentSearch::Group> group;
                if (knownGroup(LibraryFile::extensionOf(item.decoded), group) &&
                    group == ContentSearch::Group::none) {
                    listing->items.pop_back();
                    continue;
                }
                item.way = Listing::Way::look;
                continue;
            }
            item.status = FileStatus::read(reader.fd(), entry.name.data());
            item.statusError = item.status ? 0 : errno;
        }
        // The folder stays open, its reader's buffer goes here.
        listing->folder = FileCalls::Descriptor(::fcntl(reader.fd(), F_DUPFD_CLOEXEC, 0));
        if (!listing->folder.isOpen()) listing->reader.emplace(std::move(reader));
        return listing;
    };

    // Matches in walk order: each entry that may match holds its place,
    // settled at once or by a look into its text on the lookers' threads.
    struct Place {
        std::unique_ptr<FileItem> item;
        std::shared_ptr<LookBatch> batch; // the look's, while it is out
        size_t index = 0;
    };
    std::deque<Place> places;
    std::optional<Workers> lookers;
    std::shared_ptr<LookBatch> gathering; // looks not yet handed over
    // Told to looks still queued once the walk ends early, so they end at once.
    const auto stopLooks = std::make_shared<std::atomic<bool>>(false);
    // A look, on the lookers' threads: whether the text holds the words the
    // name lacks, then (for an entry not yet examined) that it is a file.
    const auto look = [textHolds, stop = stopLooks](const LookBatch& batch,
                                                    LookBatch::Entry& entry) -> std::optional<FileItem> {
        if (stop->load()) return std::nullopt;
        const int fd = batch.folder.get();
        const QByteArray path = FileUrl::joinPath(batch.real, entry.name);
        // The name tells first whether there is text to read. The type of an
        // extension met for the first time is asked for only when the file
        // is not empty (nor gone, nor no longer a file): an empty one is no
        // match, and many extensions (numbered copies and logs) are met once.
        const QString extension = LibraryFile::extensionOf(entry.decoded);
        std::optional<ContentSearch::Group> group;
        std::optional<FileStatus> st;
        if (!knownGroup(extension, group)) {
            st = fd >= 0 ? FileStatus::read(fd, entry.name.constData()) : FileStatus::read(path);
            if (!st || !st->isRegular() || st->size <= 0) {
                rememberGroup(extension, std::nullopt);
                return std::nullopt;
            }
        }
        if (!group) {
            group = ContentSearch::walkGroupOf(entry.decoded);
            rememberGroup(extension, group);
        }
        if (*group == ContentSearch::Group::none) return std::nullopt;
        if (!textHolds(fd, entry.name, path, entry.decoded)) return std::nullopt;
        if (entry.item) return std::move(*entry.item);
        if (!st) st = fd >= 0 ? FileStatus::read(fd, entry.name.constData()) : FileStatus::read(path);
        if (!st) return std::nullopt; // gone since the folder was read
        FileItem item = FileItem::fromStatus(batch.base, entry.decoded, *st, entry.hidden);
        if (item.kind != FileItem::Kind::file) return std::nullopt;
        return item;
    };
    size_t batchesOut = 0;
    const auto handOver = [&] {
        if (!gathering) return;
        if (!lookers) lookers.emplace(std::clamp(unsigned(WorkPools::cpuThreads()), 1u, kMostLookers));
        gathering->count = gathering->entries.size();
        ++batchesOut;
        std::packaged_task<void()> task([look, batch = gathering] {
            batch->answers.reserve(batch->entries.size());
            for (LookBatch::Entry& entry : batch->entries)
                batch->answers.push_back(look(*batch, entry));
            batch->entries.clear();
            batch->folder.reset();
        });
        gathering->done = task.get_future();
        lookers->start(std::move(task));
        gathering.reset();
    };
    // Asks for a look into an entry of the folder being read (open as
    // `folderFd`, at `real`, as `base`).
    const auto startLook = [&](LookBatch::Entry entry, int folderFd, const QByteArray& real, const QUrl& base) {
        if (!gathering) {
            gathering = std::make_shared<LookBatch>();
            gathering->entries.reserve(kBatchLooks);
            gathering->folder = FileCalls::Descriptor(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
            gathering->real = real;
            gathering->base = base;
        }
        gathering->entries.push_back(std::move(entry));
        places.push_back({nullptr, gathering, gathering->entries.size() - 1});
        if (gathering->entries.size() >= kBatchLooks) handOver();
    };
    // Ends the walk early: queued looks are dropped and the rest waited for.
    const auto endLooks = [&] {
        stopLooks->store(true);
        gathering.reset();
        for (Place& place : places)
            if (place.batch && place.batch->done.valid()) place.batch->done.wait();
        places.clear();
    };

    // Folders still to read, as paths: only the folder being walked and
    // those read ahead are open, so a deep tree costs few descriptors.
    struct Next {
        QByteArray path;
        std::future<std::shared_ptr<Listing>> listing; // valid once read ahead
    };
    std::vector<Next> stack;
    stack.push_back({FileUrl::path(root), {}});
    std::optional<Workers> listers;
    size_t listingsOut = 0;
    // The next folders the walk will read are read ahead on the listers.
    const auto readAhead = [&] {
        if (stack.size() < 2) return;
        size_t ahead = 0;
        for (auto next = stack.rbegin(); next != stack.rend() && ahead < kListAhead; ++next, ++ahead) {
            if (next->listing.valid()) continue;
            if (listingsOut >= kMostListings) return;
            if (!listers) listers.emplace(std::clamp(unsigned(WorkPools::cpuThreads()) / 4, 1u, 4u));
            auto promise = std::make_shared<std::promise<std::shared_ptr<Listing>>>();
            next->listing = promise->get_future();
            ++listingsOut;
            listers->start(std::packaged_task<void()>([&readFolder, promise, path = next->path] {
                try {
                    promise->set_value(readFolder(path));
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            }));
        }
    };
    QList<FileItem> pending;
    qsizetype matched = 0;
    qsizetype delivered = 0;
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    const auto deliver = [&] {
        delivered += pending.size();
        sinceDelivery.restart();
        if (found) found(std::exchange(pending, {}));
    };
    // Moves the settled places at the front into the pending batch, waiting
    // for the front one's look when `wait` (or when too many are out); true
    // once the limit is reached, with the last batch delivered.
    const auto tooManyOut = [&] { return places.size() > kLooksAhead || batchesOut > kBatchesOut; };
    const auto nothingOut = [&] { return batchesOut == 0 && !gathering; };
    const auto collect = [&](bool wait) {
        const auto& tooMany = tooManyOut;
        if (wait || tooMany()) handOver();
        while (!places.empty()) {
            Place& front = places.front();
            if (front.batch) {
                if (front.batch == gathering) return false;
                if (!wait && !tooMany() &&
                    front.batch->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return false;
                front.batch->done.wait();
                if (std::optional<FileItem>& answer = front.batch->answers[front.index])
                    front.item = std::make_unique<FileItem>(std::move(*answer));
                if (front.index + 1 == front.batch->count) --batchesOut;
            }
            std::unique_ptr<FileItem> item = std::move(front.item);
            places.pop_front();
            if (!item) continue;
            pending.append(std::move(*item));
            if (++matched >= limit) {
                deliver();
                endLooks();
                return true;
            }
        }
        return false;
    };
    while (!stack.empty()) {
        readAhead();
        Next next = std::move(stack.back());
        stack.pop_back();
        if (isCancelled && isCancelled()) return endLooks();
        std::shared_ptr<Listing> listing;
        if (next.listing.valid()) {
            --listingsOut;
            listing = next.listing.get();
        } else {
            listing = readFolder(next.path);
        }
        const int folderFd = listing->folder.isOpen() ? listing->folder.get()
                             : listing->reader        ? listing->reader->fd()
                                                      : -1;
        if (folderFd < 0) continue;
        const QByteArray& real = listing->real;
        const QUrl& base = listing->base;
        for (Listing::Item& listed : listing->items) {
            if (listed.way == Listing::Way::passed) {
                stack.push_back({FileUrl::joinPath(real, listed.name), {}});
                continue;
            }
            const QByteArray& nameBytes = listed.name;
            const QString& name = listed.decoded;
            const bool hidden = listed.hidden;
            // A file whose name lacks a word: looked into before its status is read.
            if (listed.way == Listing::Way::look) {
                // Reading is the slow part: a cancel is heard before each file.
                if (isCancelled && isCancelled()) return endLooks();
                startLook({std::move(listed.name), std::move(listed.decoded), hidden, nullptr}, folderFd,
                          real, base);
                if (tooManyOut() && collect(false)) return;
                continue;
            }
            const std::optional<FileStatus>& st = listed.status;
            if (!st && listed.statusError == ENOENT) continue; // gone since the folder was read
            FileItem item = st ? FileItem::fromStatus(base, name, *st, hidden)
                               : FileItem::fromListingOnly(base, name, listed.inode, listed.type, hidden);
            // Only real folders are entered: packages are one item, and a
            // link to a folder is never followed (no loops).
            const bool enter = item.kind == FileItem::Kind::folder;
            const QByteArray path = enter ? item.path() : QByteArray();
            if (nameHolds(item)) {
                if (query.matchesBesidesWords(item))
                    places.push_back({std::make_unique<FileItem>(std::move(item)), {}, 0});
            } else if (!folded.isEmpty() && item.kind == FileItem::Kind::file && query.matchesBesidesWords(item)) {
                // Each word is in the name or in the text.
                if (isCancelled && isCancelled()) return endLooks();
                startLook({QByteArray(nameBytes.constData(), nameBytes.size()), name, hidden,
                           std::make_unique<FileItem>(std::move(item))},
                          folderFd, real, base);
            }
            // Answers are gathered as they come while nothing is out, else
            // at the folder's end (or when too many are out).
            if ((nothingOut() || tooManyOut() || sinceDelivery.elapsed() >= quietMilliseconds) && collect(false))
                return;
            if (enter) stack.push_back({path, {}});
            if (!pending.isEmpty() && sinceDelivery.elapsed() >= quietMilliseconds) deliver();
        }
        // The first matches go at once: once one is known, the looks
        // before it in this folder are waited for.
        handOver();
        if (collect(false)) return;
        const bool firstKnown =
            delivered == 0 &&
            (!pending.isEmpty() ||
             std::any_of(places.begin(), places.end(), [](const Place& p) { return p.item != nullptr; }));
        if (firstKnown && collect(true)) return;
        if (!pending.isEmpty() && (pending.size() >= std::clamp<qsizetype>(delivered, 1, batchSize) ||
                                   sinceDelivery.elapsed() >= quietMilliseconds))
            deliver();
    }
    if (collect(true)) return;
    if (!pending.isEmpty()) deliver();
}

} // namespace kestrove::WalkSearch
