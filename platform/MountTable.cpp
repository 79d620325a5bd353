#include "platform/MountTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrove {

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

bool listHas(const QByteArray& list, const QByteArray& option) {
    for (const QByteArray& o : list.split(','))
        if (o == option) return true;
    return false;
}

// The path with symbolic links resolved; the nearest existing ancestor is
// resolved when the path itself doesn't exist, and the rest appended.
QByteArray resolved(const QByteArray& path) {
    QByteArray head = path;
    QByteArray tail;
    while (!head.isEmpty()) {
        char* real = ::realpath(head.constData(), nullptr);
        if (real) {
            QByteArray result(real);
            std::free(real);
            if (tail.isEmpty()) return result;
            return result == "/" ? "/" + tail : result + "/" + tail;
        }
        if (errno != ENOENT && errno != ENOTDIR) return path;
        const qsizetype slash = head.lastIndexOf('/');
        if (slash < 0) return path;
        const QByteArray last = head.mid(slash + 1);
        if (!last.isEmpty()) tail = tail.isEmpty() ? last : last + "/" + tail;
        head = slash == 0 ? QByteArray("/") : head.left(slash);
        if (head == "/" && last.isEmpty()) return path;
    }
    return path;
}

bool isUnder(const QByteArray& path, const QByteArray& mountPoint) {
    if (mountPoint == "/") return path.startsWith('/');
    if (!path.startsWith(mountPoint)) return false;
    return path.size() == mountPoint.size() || path.at(mountPoint.size()) == '/';
}

} // namespace

bool MountEntry::isReadOnly() const {
    return listHas(options, "ro") || listHas(superOptions, "ro");
}

bool MountEntry::hasOption(const QByteArray& option) const {
    return listHas(options, option) || listHas(superOptions, option);
}

namespace MountTable {

QByteArray decodeEscapes(const QByteArray& field) {
    if (!field.contains('\\')) return field;
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1)) && isOctal(field.at(i + 2)) &&
            isOctal(field.at(i + 3))) {
            const int value =
                (field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8 + (field.at(i + 3) - '0');
            if (value <= 0xFF) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QList<MountEntry> parse(const QByteArray& content) {
    QList<MountEntry> table;
    for (const QByteArray& line : content.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        if (f.size() < 10) continue;
        qsizetype dash = -1;
        for (qsizetype i = 6; i < f.size(); ++i)
            if (f.at(i) == "-") {
                dash = i;
                break;
            }
        if (dash < 0 || dash + 2 >= f.size()) continue;
        MountEntry e;
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        e.mountId = f.at(0).toInt(&ok1);
        e.parentId = f.at(1).toInt(&ok2);
        const QList<QByteArray> dev = f.at(2).split(':');
        if (dev.size() != 2) continue;
        const unsigned major = dev.at(0).toUInt(&ok3);
        const unsigned minor = dev.at(1).toUInt(&ok4);
        if (!(ok1 && ok2 && ok3 && ok4)) continue;
        e.device = makedev(major, minor);
        e.root = decodeEscapes(f.at(3));
        e.mountPoint = decodeEscapes(f.at(4));
        e.options = f.at(5);
        e.fsType = decodeEscapes(f.at(dash + 1));
        e.source = decodeEscapes(f.at(dash + 2));
        if (dash + 3 < f.size()) e.superOptions = f.at(dash + 3);
        if (e.mountPoint.isEmpty() || !e.mountPoint.startsWith('/')) continue;
        table.append(std::move(e));
    }
    return table;
}

namespace {

// The whole of a procfs file from its start (procfs files report size 0).
std::optional<QByteArray> readFrom(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, qsizetype(n));
    }
}

// The table last read, kept while the kernel says no mount came or went: an
// open mountinfo file is marked (POLLPRI) at every change of its namespace's
// mounts. A new process (after fork) or a new namespace opens it again.
struct KeptTable {
    std::mutex lock;
    int fd = -1;
    pid_t owner = 0;
    ino_t space = 0; // the inode of the namespace the file was opened in
    bool current = false;
    QList<MountEntry> table;

    void forget() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        current = false;
    }
};

KeptTable& keptTable() {
    static KeptTable* kept = [] {
        auto* table = new KeptTable;
        // Never held across a fork: a child starts with the lock free and no table.
        ::pthread_atfork([] { keptTable().lock.lock(); }, [] { keptTable().lock.unlock(); },
                         [] {
                             KeptTable& child = keptTable();
                             child.forget();
                             child.lock.unlock();
                         });
        return table;
    }();
    return *kept;
}

} // namespace

QList<MountEntry> read() {
    KeptTable& kept = keptTable();
    const std::lock_guard<std::mutex> guard(kept.lock);
    struct ::stat space {};
    const bool spaceKnown = ::stat("/proc/self/ns/mnt", &space) == 0;
    const pid_t self = ::getpid();
    // Another process's file (a child made without fork's handlers), or this
    // process moved to other mounts.
    if (kept.fd >= 0 && (kept.owner != self || !spaceKnown || space.st_ino != kept.space)) kept.forget();
    if (kept.fd < 0) {
        kept.fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (kept.fd < 0) return {};
        kept.owner = self;
        kept.space = spaceKnown ? space.st_ino : 0;
    }
    // Asking clears the mark, so a change after this is seen by the next read.
    struct ::pollfd watch {kept.fd, POLLPRI, 0};
    const int marked = ::poll(&watch, 1, 0);
    if (kept.current && marked == 0) return kept.table;
    const std::optional<QByteArray> content = readFrom(kept.fd);
    if (!content) {
        kept.forget();
        return {};
    }
    kept.table = parse(*content);
    kept.current = marked >= 0 && spaceKnown && !(watch.revents & POLLNVAL);
    return kept.table;
}

QList<QByteArray> mountPoints() {
    QList<QByteArray> points;
    for (const MountEntry& e : read())
        if (!points.contains(e.mountPoint)) points.append(e.mountPoint);
    return points;
}

bool isMountPoint(const QByteArray& path) {
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    for (const MountEntry& e : read())
        if (e.mountPoint == p) return true;
    return false;
}

std::optional<MountEntry> entryFor(const QList<MountEntry>& table, const QByteArray& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& e : table) {
        if (!isUnder(path, e.mountPoint)) continue;
        if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = &e;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<MountEntry> entryFor(const QByteArray& path) {
    if (!path.startsWith('/')) return std::nullopt;
    return entryFor(read(), resolved(path));
}

} // namespace MountTable
} // namespace kestrove
