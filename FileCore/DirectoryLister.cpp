#include "FileCore/DirectoryLister.h"

#include "platform/CustomIcon.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/MountStall.h"

#include "FileCore/NameArena.h"
#include "platform/WorkPools.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrove {

namespace {

std::atomic<bool> g_faultSet{false};
DirectoryLister::StatusFault g_fault;

// Helper threads that examine the entries of one bulk read together with the
// listing thread, for as long as one listing of a large folder lasts (the
// listing as a whole stays synchronous for its caller). The
// entries are claimed in small runs, so a helper that the scheduler holds
// back delays nobody: the caller waits only for runs that were claimed.
class StatusCrew {
public:
    // work(begin, end, member): member 0 is the caller, helpers are 1...
    using Work = std::function<void(size_t begin, size_t end, int member)>;

    explicit StatusCrew(int helpers) {
        for (int h = 1; h <= helpers; ++h) {
            try {
                m_threads.emplace_back([this, h] { help(h); });
            } catch (const std::system_error&) {
                break; // fewer helpers; the caller still does every run that is left
            }
        }
    }
    ~StatusCrew() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    StatusCrew(const StatusCrew&) = delete;
    StatusCrew& operator=(const StatusCrew&) = delete;

    int members() const { return int(m_threads.size()) + 1; }

    // Runs work over [0, n) and returns once all of it is done; the first
    // exception thrown by the work is thrown here.
    void run(size_t n, const Work& work) {
        uint64_t round;
        {
            const std::lock_guard lock(m_mutex);
            m_work = &work;
            m_total = n;
            m_next = 0;
            m_done = 0;
            m_failure = nullptr;
            round = ++m_round;
        }
        m_wake.notify_all();
        drain(round, 0);
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done == m_total; });
        m_work = nullptr;
        if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

private:
    static constexpr size_t kRun = 64;

    void help(int member) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || m_round != seen; });
                if (m_stopping) return;
                seen = m_round;
            }
            drain(seen, member);
        }
    }

    // Claims and does runs of the given round until none is left.
    void drain(uint64_t round, int member) {
        for (;;) {
            const Work* work;
            size_t begin, end;
            {
                const std::lock_guard lock(m_mutex);
                if (m_round != round || m_next >= m_total) return;
                work = m_work;
                begin = m_next;
                end = std::min(m_total, begin + kRun);
                m_next = end;
            }
            std::exception_ptr failure;
            try {
                (*work)(begin, end, member);
            } catch (...) {
                failure = std::current_exception();
            }
            bool all;
            {
                const std::lock_guard lock(m_mutex);
                if (failure && !m_failure) m_failure = failure;
                m_done += end - begin;
                all = m_done == m_total;
            }
            if (all) m_finished.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::vector<std::thread> m_threads;
    const Work* m_work = nullptr;
    size_t m_total = 0;
    size_t m_next = 0;
    size_t m_done = 0;
    uint64_t m_round = 0;
    bool m_stopping = false;
    std::exception_ptr m_failure;
};

// Entries of one bulk read at least this many are examined by several threads.
constexpr size_t kParallelEntries = 512;
constexpr int kMaxStatusThreads = 8;

// One entry of a bulk read, its name copied into the read's own buffer (the
// reader's buffer may be refilled before the entries are examined).
struct PendingEntry {
    uint32_t name;   // offset into the name bytes, NUL-terminated
    uint32_t length; // bytes of the name
    uint64_t inode;
    unsigned char type;
};

// What became of an entry's place in the list: `none` before its record is
// made there; a vanished entry's place holds an empty record.
enum class Outcome : uint8_t { none, listed, vanished, denied };

struct Folder {
    int fd;
    const QByteArray& path; // as given, for errors
    const QSet<QByteArray>& hiddenNames;
    // The icons chosen for entries, read for the whole folder at once.
    const QHash<QByteArray, QString>& icons;
    int searchDenied = -1; // -1: not known yet
    // Per member of the crew (one without a crew): the names' blocks and a
    // copy of the folder URL of its own, so that threads never share a count.
    std::vector<NameArena> names;
    std::vector<QUrl> bases;
};

std::optional<FileStatus> readStatus(int dirfd, const char* name) {
    if (g_faultSet.load(std::memory_order_relaxed)) {
        if (const int fault = g_fault ? g_fault(name) : 0) {
            errno = fault;
            return std::nullopt;
        }
    }
    return FileStatus::read(dirfd, name);
}

// Makes the record of one entry at `place` (raw room for it). An entry that
// vanished since the bulk read gets an empty one; one whose status can't be
// read otherwise is listed with what the bulk read gave (`denied` when that
// was for want of permission).
Outcome parse(Folder& folder, int member, const char* name, size_t length, uint64_t inode, unsigned char type,
              FileItem* place) {
    const std::optional<FileStatus> st = readStatus(folder.fd, name);
    const int error = st ? 0 : errno;
    if (error == ENOENT) {
        new (place) FileItem();
        return Outcome::vanished;
    }
    const bool hidden = !folder.hiddenNames.isEmpty() &&
                        folder.hiddenNames.contains(QByteArray::fromRawData(name, qsizetype(length)));
    QString text = folder.names[size_t(member)].decode(name, qsizetype(length));
    const QUrl& base = folder.bases[size_t(member)];
    if (st) {
        new (place) FileItem(FileItem::fromStatus(base, std::move(text), *st, hidden));
        if (!folder.icons.isEmpty()) {
            const auto icon = folder.icons.constFind(QByteArray::fromRawData(name, qsizetype(length)));
            if (icon != folder.icons.cend()) place->customIcon = *icon;
        }
        return Outcome::listed;
    }
    new (place) FileItem(FileItem::fromListingOnly(base, std::move(text), inode, type, hidden));
    return error == EACCES || error == EPERM ? Outcome::denied : Outcome::listed;
}

// A folder that can be read but not searched fails as a whole.
void checkSearchable(Folder& folder) {
    if (folder.searchDenied < 0)
        folder.searchDenied = !FileStatus::read(folder.fd, ".") && (errno == EACCES || errno == EPERM);
    if (folder.searchDenied) throw ListingError::cannotOpen(FileName::decode(folder.path), EACCES);
}

// The records gathered before they are handed over as a list: room that
// grows without making records, so that each is made in place (QList only
// grows by making records).
using Records = QArrayDataPointer<FileItem>;

Records recordsWithRoom(qsizetype capacity) {
    Records records(QTypedArrayData<FileItem>::allocate(capacity));
    if (capacity > 0 && !records.data()) throw std::bad_alloc();
    return records;
}

// Asks for large pages behind records that grow large: fewer faults while
// they are written.
void advise(Records& records) {
    if (records.data())
        DirectoryReader::adviseLargeBuffer(records.data(),
                                           size_t(records.constAllocatedCapacity()) * sizeof(FileItem));
}

// Appends the records of one bulk read's entries to `gathered`, in the order
// read; with a crew, the entries are examined on several threads.
void parseAll(Folder& folder, StatusCrew* crew, const std::vector<PendingEntry>& pending,
              const std::vector<char>& names, Records& gathered) {
    const size_t n = pending.size();
    const qsizetype first = gathered.size;
    if (gathered.freeSpaceAtEnd() < qsizetype(n)) {
        gathered.reallocateAndGrow(QArrayData::GrowsAtEnd, qsizetype(n));
        if (gathered.freeSpaceAtEnd() < qsizetype(n)) throw std::bad_alloc();
        advise(gathered);
    }
    // The records are made in place, each by the thread that examined its
    // entry: the list's fresh pages are first touched on several threads.
    FileItem* out = gathered.data() + first;
    std::vector<Outcome> outcomes(n, Outcome::none);
    const StatusCrew::Work work = [&](size_t begin, size_t end, int member) {
        for (size_t i = begin; i < end; ++i) {
            const PendingEntry& e = pending[i];
            outcomes[i] = parse(folder, member, names.data() + e.name, e.length, e.inode, e.type, out + i);
        }
    };
    try {
        if (crew)
            crew->run(n, work);
        else
            work(0, n, 0);
    } catch (...) {
        for (size_t i = 0; i < n; ++i)
            if (outcomes[i] != Outcome::none) out[i].~FileItem();
        throw;
    }
    gathered.size += qsizetype(n);
    qsizetype kept = first;
    for (size_t i = 0; i < n; ++i) {
        if (outcomes[i] == Outcome::vanished) continue;
        if (outcomes[i] == Outcome::denied) checkSearchable(folder);
        if (kept != first + qsizetype(i)) gathered.data()[kept] = std::move(out[i]);
        ++kept;
    }
    // (Truncating to the size it has is refused by the list's own checks.)
    if (kept < gathered.size) gathered->truncate(size_t(kept));
}

// The listing loop; `reserve` is the room the gathering list starts with
// (none: room for the whole folder, estimated from its size).
void listGathering(const QUrl& folder, qsizetype batchSize, std::optional<qsizetype> reserveOrWhole,
                   const DirectoryLister::BatchHandler& batch) {
    const QByteArray path = FileUrl::path(folder);
    MountStall::at(path);
    // Paths longer than PATH_MAX are opened piece by piece.
    const int fd = FileCalls::openFolder(path);
    if (fd < 0) throw ListingError::cannotOpen(FileName::decode(path), errno);
    DirectoryReader reader = DirectoryReader::adopt(fd);
    if (!reader.isOpen() || reader.error())
        throw ListingError::readFailed(FileName::decode(path), reader.error());

    // Item URLs start from the folder the kernel opened, not from the text
    // that led there ("link/.." is the folder above the link's target).
    QByteArray real = LocalFolder::pathOf(reader.fd());
    if (real.isEmpty()) real = FileUrl::standardizedPath(path);
    const QUrl base = FileUrl::fromPath(real, true);
    const QSet<QByteArray> hiddenNames = HiddenFile::namesIn(reader.fd());
    const QHash<QByteArray, QString> icons = CustomIcon::readFolder(reader.fd(), real);
    Folder state{reader.fd(), path, hiddenNames, icons, -1, std::vector<NameArena>(1), {base}};
    qsizetype reserve = reserveOrWhole.value_or(DirectoryLister::defaultBatchSize);
    if (!reserveOrWhole) {
        // Room for the whole folder at once spares copying the records as the
        // list grows; an entry takes at least 16 bytes of a folder's size on
        // the common file systems (an estimate only: the list still grows).
        struct stat st {};
        if (::fstat(reader.fd(), &st) == 0 && st.st_size > 0)
            reserve = std::clamp<qsizetype>(qsizetype(st.st_size / 16), reserve, qsizetype(1) << 21);
    }
    Records gathered = recordsWithRoom(reserve);
    advise(gathered);

    std::unique_ptr<StatusCrew> crew;
    std::vector<PendingEntry> pending;
    std::vector<char> names;
    DirectoryReader::Entry entry;
    for (;;) {
        // One bulk read's entries.
        pending.clear();
        names.clear();
        bool more = true;
        while ((more = reader.next(entry))) {
            if (!entry.name.empty()) {
                pending.push_back(
                    {uint32_t(names.size()), uint32_t(entry.name.size()), entry.inode, entry.type});
                names.insert(names.end(), entry.name.data(), entry.name.data() + entry.name.size() + 1);
            }
            if (reader.bufferDrained()) break;
        }
        if (!more && reader.error() != 0)
            throw ListingError::readFailed(FileName::decode(path), reader.error());
        // A folder large enough to fill a bulk read is examined by several threads.
        if (!crew && pending.size() >= kParallelEntries) {
            const int threads = std::clamp(WorkPools::cpuThreads(), 1, kMaxStatusThreads);
            if (threads > 1) {
                crew = std::make_unique<StatusCrew>(threads - 1);
                state.names = std::vector<NameArena>(size_t(crew->members()));
                state.bases.resize(size_t(crew->members()), base);
                for (QUrl& url : state.bases)
                    url.detach();
            }
        }
        parseAll(state, crew.get(), pending, names, gathered);
        if (!more) {
            QList<FileItem> records(std::exchange(gathered, Records()));
            // A folder that once held many more entries (its size never
            // shrinks) leaves no large unused room behind.
            if (!reserveOrWhole &&
                records.capacity() > 4 * records.size() + DirectoryLister::defaultBatchSize)
                records.squeeze();
            if (!records.isEmpty()) batch(records);
            return;
        }
        // Hand over only between bulk reads.
        if (gathered.size >= batchSize) {
            QList<FileItem> records(std::exchange(gathered, Records()));
            if (!batch(records)) return;
            gathered = recordsWithRoom(reserve);
            advise(gathered);
        }
    }
}

} // namespace

namespace DirectoryLister {

// The fault is consulted on whichever thread examines an entry: in a large
// folder, on several at once.
void setStatusFault(StatusFault fault) {
    g_fault = std::move(fault);
    g_faultSet.store(bool(g_fault), std::memory_order_release);
}

void list(const QUrl& folder, qsizetype batchSize, const BatchHandler& batch) {
    listGathering(folder, batchSize, std::max<qsizetype>(batchSize, 0), batch);
}

QList<FileItem> list(const QUrl& folder) {
    // Gathering everything in one list gives the same result as appending
    // batches of defaultBatchSize, without moving the records between lists.
    QList<FileItem> result;
    listGathering(folder, std::numeric_limits<qsizetype>::max(), std::nullopt,
                  [&result](QList<FileItem>& all) {
                      result = std::move(all);
                      return true;
                  });
    return result;
}

} // namespace DirectoryLister
} // namespace kestrove
