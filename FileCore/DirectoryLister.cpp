#include "FileCore/DirectoryLister.h"

#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <sys/stat.h>

namespace kestrove {

namespace {

std::atomic<bool> g_faultSet{false};
DirectoryLister::StatusFault g_fault;

// The names of one listing share blocks of text: one allocation per block
// instead of one per name. Each name is a QString over its part of a block and
// holds a reference to the block, which goes with the last of its names. A
// shared block is never written: a name that is changed while others share
// its block gets its own copy first (QString's copy-on-write).
class NameArena {
public:
    QString make(const char* bytes, qsizetype length) {
        for (qsizetype i = 0; i < length; ++i)
            if (uchar(bytes[i]) >= 0x80) return FileName::decode(bytes, length); // rare: its own allocation
        if (!m_block.d_ptr() || m_used + length + 1 > m_block.constAllocatedCapacity()) {
            auto [header, data] = QTypedArrayData<char16_t>::allocate(std::max(kBlockChars, length + 1));
            if (!header) return FileName::decode(bytes, length);
            m_block = QString::DataPointer(header, data, 0);
            m_used = 0;
        }
        char16_t* at = m_block.data() + m_used;
        for (qsizetype i = 0; i < length; ++i)
            at[i] = char16_t(uchar(bytes[i]));
        at[length] = 0; // QString's text always ends in a NUL
        m_used += length + 1;
        m_block.d_ptr()->ref();
        return QString(QString::DataPointer(m_block.d_ptr(), at, length));
    }

private:
    static constexpr qsizetype kBlockChars = 32 * 1024;
    QString::DataPointer m_block; // one reference to the current block
    qsizetype m_used = 0;
};

struct Folder {
    int fd;
    const QByteArray& path; // as given, for errors
    const QUrl& base;
    const QSet<QByteArray>& hiddenNames;
    int searchDenied = -1; // -1: not known yet
    NameArena names;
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

// The record of one entry; none when the entry vanished since the bulk read.
// An entry whose status can't be read otherwise is listed with what the bulk
// read gave; a folder that can be read but not searched fails as a whole.
std::optional<FileItem> parse(Folder& folder, const DirectoryReader::Entry& entry) {
    if (entry.name.empty()) return std::nullopt;
    const std::optional<FileStatus> st = readStatus(folder.fd, entry.name.data());
    const bool hidden =
        !folder.hiddenNames.isEmpty() &&
        folder.hiddenNames.contains(QByteArray::fromRawData(entry.name.data(), qsizetype(entry.name.size())));
    QString name = folder.names.make(entry.name.data(), qsizetype(entry.name.size()));
    if (st) return FileItem::fromStatus(folder.base, std::move(name), *st, hidden);

    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    if (error == EACCES || error == EPERM) {
        if (folder.searchDenied < 0)
            folder.searchDenied = !FileStatus::read(folder.fd, ".") && (errno == EACCES || errno == EPERM);
        if (folder.searchDenied) throw ListingError::cannotOpen(FileName::decode(folder.path), EACCES);
    }
    return FileItem::fromListingOnly(folder.base, std::move(name), entry.inode, entry.type, hidden);
}

// The listing loop; `reserve` is the room the gathering list starts with
// (none: room for the whole folder, estimated from its size).
void listGathering(const QUrl& folder, qsizetype batchSize, std::optional<qsizetype> reserveOrWhole,
                   const DirectoryLister::BatchHandler& batch) {
    const QByteArray path = FileUrl::path(folder);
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
    Folder state{reader.fd(), path, base, hiddenNames, -1, {}};
    QList<FileItem> gathered;
    qsizetype reserve = reserveOrWhole.value_or(DirectoryLister::defaultBatchSize);
    if (!reserveOrWhole) {
        // Room for the whole folder at once spares copying the records as the
        // list grows; an entry takes at least 16 bytes of a folder's size on
        // the common file systems (an estimate only: the list still grows).
        struct stat st {};
        if (::fstat(reader.fd(), &st) == 0 && st.st_size > 0)
            reserve = std::clamp<qsizetype>(qsizetype(st.st_size / 16), reserve, qsizetype(1) << 21);
    }
    gathered.reserve(reserve);
    // A list that grows large is backed by large pages: fewer faults while
    // the records are written.
    qsizetype advised = 0;
    auto advise = [&gathered, &advised] {
        if (gathered.capacity() == advised) return;
        advised = gathered.capacity();
        DirectoryReader::adviseLargeBuffer(gathered.data(), size_t(advised) * sizeof(FileItem));
    };
    advise();

    DirectoryReader::Entry entry;
    for (;;) {
        if (!reader.next(entry)) {
            if (reader.error() != 0) throw ListingError::readFailed(FileName::decode(path), reader.error());
            // A folder that once held many more entries (its size never
            // shrinks) leaves no large unused room behind.
            if (!reserveOrWhole &&
                gathered.capacity() > 4 * gathered.size() + DirectoryLister::defaultBatchSize)
                gathered.squeeze();
            if (!gathered.isEmpty()) batch(gathered);
            return;
        }
        if (std::optional<FileItem> item = parse(state, entry)) {
            gathered.append(std::move(*item));
            advise();
        }
        // Hand over only between bulk reads.
        if (reader.bufferDrained() && gathered.size() >= batchSize) {
            if (!batch(gathered)) return;
            gathered.clear();
            if (gathered.capacity() < reserve) gathered.reserve(reserve);
            advise();
        }
    }
}

} // namespace

namespace DirectoryLister {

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
