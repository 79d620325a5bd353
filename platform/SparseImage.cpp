/*
 * Reads a sparse disk image and writes out the full disk it describes. The header is parsed and
 * range-checked first, then the whole chain of band tables is walked and checked against the
 * file's size, and only then is the output touched, so a damaged table leaves the output as it
 * was. Bands are copied with positioned reads and writes, which don't depend on or move either
 * descriptor's file offset.
 */
#include "platform/SparseImage.h"

#include <QByteArray>
#include <QList>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::SparseImage {

namespace {

constexpr qint64 nodeSize = 4096;
constexpr qint64 sectorSize = 512;
// The table fills the rest of the header's 4096 bytes: 64 + 1008 * 4 = 4096. For an index node it
// is 56 + 1010 * 4 = 4096.
constexpr int headerEntries = 1008; // after the header's 64 bytes
constexpr int nodeEntries = 1010;   // after an index node's 56 bytes
// These limits keep the later qint64 products of band numbers, band size and sector size far from
// overflow.
constexpr qint64 bandLimit = qint64(256) << 20;
constexpr qint64 diskLimit = qint64(1) << 50;
constexpr qint64 chunk = qint64(1) << 20;

quint64 big(const char* bytes, int count) {
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

// Reads `size` bytes at `offset`; false when fewer came.
bool readAt(int fd, char* into, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size_t(size), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool writeAt(int fd, const char* from, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, from, size_t(size), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of zero bytes sets no errno, yet the caller reports errno as the reason, so
            // one is supplied here.
            if (put == 0) errno = EIO;
            return false;
        }
        from += put;
        size -= put;
        offset += put;
    }
    return true;
}

struct Header {
    qint64 bandSize = 0;
    qint64 diskSize = 0;
    quint64 nextNode = 0;
    // The raw header is kept because convert reads the first band table from it.
    QByteArray bytes;
};

std::optional<Header> header(int fd) {
    Header h;
    h.bytes.resize(nodeSize);
    if (!readAt(fd, h.bytes.data(), nodeSize, 0) || !h.bytes.startsWith("sprs")) return std::nullopt;
    const char* b = h.bytes.constData();
    const quint64 sectorsPerBand = big(b + 8, 4);
    // The 64-bit sector count is preferred; when it is zero, the 32-bit field at offset 16 is
    // used.
    quint64 sectors = big(b + 28, 8);
    if (sectors == 0) sectors = big(b + 16, 4);
    if (sectorsPerBand == 0 || sectorsPerBand > quint64(bandLimit / sectorSize) || sectors == 0 ||
        sectors > quint64(diskLimit / sectorSize))
        return std::nullopt;
    h.bandSize = qint64(sectorsPerBand) * sectorSize;
    h.diskSize = qint64(sectors) * sectorSize;
    h.nextNode = big(b + 20, 8);
    return h;
}

// One stored band: where it lies in the image and where on the disk.
struct Band {
    qint64 at = 0;
    qint64 disk = 0;
    qint64 length = 0;
};

} // namespace

std::optional<qint64> diskSize(int fd) {
    const std::optional<Header> h = header(fd);
    return h ? std::optional<qint64>(h->diskSize) : std::nullopt;
}

Outcome convert(int input, int output, const std::function<bool()>& stopped,
                const std::function<void(qint64 done, qint64 total)>& progress, int* error) {
    const std::optional<Header> h = header(input);
    if (!h) return Outcome::notSparse;
    struct ::stat status {};
    if (::fstat(input, &status) != 0) return Outcome::unreadable;
    const qint64 fileSize = status.st_size;
    // Rounded up, so a partial last band counts: a disk of 2.5 MiB with 1 MiB bands has 3.
    const qint64 bands = (h->diskSize + h->bandSize - 1) / h->bandSize;

    // The table: the header's entries, then each index node's.
    QList<Band> stored;
    qint64 total = 0;
    const auto take = [&](const char* entries, int count, qint64 node) {
        for (int i = 0; i < count; ++i) {
            const quint64 number = big(entries + 4 * i, 4);
            if (number == 0) break;
            if (number > quint64(bands)) return false;
            Band band;
            // Bands follow their table's node in entry order. With 1 MiB bands, entry 2 of the
            // header's table lies at 4096 + 2 * 1048576 = 2101248 in the image; if its number is
            // 5, it belongs at 4 MiB on the disk.
            band.at = node + nodeSize + qint64(i) * h->bandSize;
            band.disk = qint64(number - 1) * h->bandSize;
            // The disk may end inside its last band: band 3 of a 2.5 MiB disk with 1 MiB bands has
            // a length of 0.5 MiB, so the copy doesn't grow past the disk's size.
            band.length = std::min(h->bandSize, h->diskSize - band.disk);
            if (band.at + band.length > fileSize) return false;
            stored.append(band);
            total += band.length;
        }
        return true;
    };
    if (!take(h->bytes.constData() + 64, headerEntries, 0)) return Outcome::damaged;
    quint64 next = h->nextNode;
    qint64 last = 0;
    QByteArray node(nodeSize, '\0');
    while (next != 0) {
        // Each node lies past the one before and wholly in the file.
        if (next <= quint64(last) || next > quint64(fileSize - nodeSize)) return Outcome::damaged;
        last = qint64(next);
        if (!readAt(input, node.data(), nodeSize, last)) return Outcome::unreadable;
        if (!node.startsWith("sprs")) return Outcome::damaged;
        if (!take(node.constData() + 56, nodeEntries, last)) return Outcome::damaged;
        next = big(node.constData() + 12, 8);
    }

    const auto failedWrite = [&] {
        if (error) *error = errno;
        return Outcome::writeFailed;
    };
    // Cutting to zero first drops any old content; growing again then gives a file that reads as
    // zeros wherever no band is written.
    if (::ftruncate(output, 0) != 0 || ::ftruncate(output, h->diskSize) != 0) return failedWrite();
    // Larger bands go through in pieces of at most 1 MiB, which bounds the memory used.
    QByteArray buffer(int(std::min(chunk, h->bandSize)), '\0');
    qint64 done = 0;
    if (progress) progress(0, total);
    for (const Band& band : std::as_const(stored)) {
        // Asked once per band, so up to a whole band is still copied after a stop is requested.
        if (stopped && stopped()) return Outcome::stopped;
        for (qint64 offset = 0; offset < band.length;) {
            const qint64 size = std::min<qint64>(buffer.size(), band.length - offset);
            if (!readAt(input, buffer.data(), size, band.at + offset)) return Outcome::unreadable;
            if (!writeAt(output, buffer.constData(), size, band.disk + offset)) return failedWrite();
            offset += size;
            done += size;
        }
        if (progress) progress(done, total);
    }
    return Outcome::done;
}

} // namespace kestrove::SparseImage
