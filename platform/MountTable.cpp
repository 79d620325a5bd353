#include "platform/MountTable.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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

QList<MountEntry> read() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // procfs files report size 0: read until the end.
    return parse(file.readAll());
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

std::optional<int64_t> fileSystemType(const QByteArray& path) {
    struct statfs sf {};
    int rc;
    do {
        rc = ::statfs(path.constData(), &sf);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    return int64_t(sf.f_type);
}

} // namespace MountTable
} // namespace kestrove
