// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "platform/MetadataStore.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The files' layout, all numbers big-endian and blocks 32-bit aligned:
//   tree:    header {magic "\xda\x1ameta", major 1, minor, rotated, random tag,
//            root entry, attribute names, time base}; an entry {name, children,
//            metadata, last changed}; children {count, entries sorted by name};
//            metadata {count, {key id (top bit: a list), value}}; names {count,
//            offsets}, sorted, a key's id being its place there.
//   journal: header {magic "\xda\x1ajour", major 1, minor, random tag, file
//            size, entries}; an entry {size, CRC-32 of what follows it, time,
//            kind, path, arguments, padding, size again}.

namespace kestrove::MetadataStore {

namespace {

constexpr size_t treeHeaderSize = 32;
constexpr size_t journalHeaderSize = 20;
constexpr uint32_t listKey = 1u << 31;

enum class Change : uint8_t { setKey = 0, setList = 1, unsetKey = 2, copyPath = 3, removePath = 4 };

uint32_t be32(const char* p) {
    return qFromBigEndian<uint32_t>(p);
}

// A whole file mapped for reading.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (m_data) ::munmap(const_cast<char*>(m_data), m_size);
    }

    // 0, or the errno of the failure (an empty file is EINVAL).
    int open(const QByteArray& path) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat st {};
        int error = 0;
        if (::fstat(fd, &st) != 0)
            error = errno;
        else if (st.st_size <= 0)
            error = EINVAL;
        else {
            void* data = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (data == MAP_FAILED)
                error = errno;
            else {
                m_data = static_cast<const char*>(data);
                m_size = size_t(st.st_size);
                m_inode = st.st_ino;
            }
        }
        ::close(fd);
        return error;
    }

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    ino_t inode() const { return m_inode; }

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
    ino_t m_inode = 0;
};

// A tree file's blocks, every offset checked against the file's size.
class Tree {
public:
    explicit Tree(const Mapping& file) : m_data(file.data()), m_size(file.size()) {}

    const char* block(uint32_t pos, uint64_t length) const {
        if (pos % 4 != 0 || uint64_t(pos) + length > m_size) return nullptr;
        return m_data + pos;
    }
    // A block of a count and that many elements of `element` bytes.
    const char* array(uint32_t pos, uint64_t element, uint32_t* count) const {
        const char* head = block(pos, 4);
        if (!head) return nullptr;
        *count = be32(head);
        return block(pos, 4 + uint64_t(*count) * element) ? head + 4 : nullptr;
    }
    const char* string(uint32_t pos) const {
        if (pos >= m_size) return nullptr;
        return std::memchr(m_data + pos, 0, m_size - pos) ? m_data + pos : nullptr;
    }

    bool readHeader() {
        if (m_size < treeHeaderSize || std::memcmp(m_data, "\xda\x1a"
                                                          "meta",
                                                   6) != 0)
            return false;
        if (uint8_t(m_data[6]) != 1) return false;
        m_root = block(be32(m_data + 16), 16);
        uint32_t count = 0;
        const char* names = array(be32(m_data + 20), 4, &count);
        if (!m_root || !names) return false;
        m_attributes.reserve(qsizetype(count));
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = string(be32(names + 4 * i));
            if (!name) return false;
            m_attributes.append(name);
        }
        return true;
    }
    bool rotated() const { return be32(m_data + 8) != 0; }
    uint32_t tag() const { return be32(m_data + 12); }

    // The entry at `path` ("/a/b"; "/" is the root), or null.
    const char* entry(const QByteArray& path) const {
        const char* at = m_root;
        for (const QByteArray& part : path.split('/')) {
            if (part.isEmpty()) continue;
            at = child(at, part);
            if (!at) return nullptr;
        }
        return at;
    }

    // The entries below `entry`, with their count.
    const char* children(const char* entry, uint32_t* count) const {
        *count = 0;
        const uint32_t pos = be32(entry + 4);
        if (pos == 0) return nullptr;
        return array(pos, 16, count);
    }

    // The string value of `key` kept for `entry`; none for a list or no value.
    std::optional<QByteArray> value(const char* entry, const QByteArray& key) const {
        const auto id = keyId(key);
        const uint32_t pos = be32(entry + 8);
        if (!id || pos == 0) return std::nullopt;
        uint32_t count = 0;
        const char* keys = array(pos, 8, &count);
        if (!keys) return std::nullopt;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = be32(keys + 8 * i);
            if ((k & ~listKey) != *id) continue;
            if (k & listKey) return std::nullopt;
            const char* text = string(be32(keys + 8 * i + 4));
            return text ? std::optional<QByteArray>(QByteArray(text)) : std::nullopt;
        }
        return std::nullopt;
    }

    const char* name(const char* entry) const { return string(be32(entry)); }

private:
    std::optional<uint32_t> keyId(const QByteArray& key) const {
        const auto found = std::lower_bound(m_attributes.begin(), m_attributes.end(), key,
                                            [](const char* a, const QByteArray& b) { return std::strcmp(a, b.constData()) < 0; });
        if (found == m_attributes.end() || key != *found) return std::nullopt;
        return uint32_t(found - m_attributes.begin());
    }

    // Children are sorted by their names' bytes.
    const char* child(const char* entry, const QByteArray& part) const {
        uint32_t count = 0;
        const char* list = children(entry, &count);
        if (!list) return nullptr;
        uint32_t low = 0, high = count;
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            const char* candidate = list + 16 * mid;
            const char* text = name(candidate);
            const int order = text ? std::strcmp(part.constData(), text) : -1;
            if (order == 0) return candidate;
            if (order < 0)
                high = mid;
            else
                low = mid + 1;
        }
        return nullptr;
    }

    const char* m_data;
    size_t m_size;
    const char* m_root = nullptr;
    QList<const char*> m_attributes;
};

uint32_t journalChecksum(const char* data, size_t length) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ uint8_t(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

struct JournalEntry {
    Change change;
    QByteArray path;
    QByteArray key;    // of a key's change
    QByteArray value;  // of a set string
    QByteArray source; // of a copy
};

// The journal's entries, oldest first, up to the first that doesn't check
// out (as GIO reads it: the service writes an entry before it counts it).
QList<JournalEntry> journalEntries(const Mapping& file, uint32_t tag) {
    QList<JournalEntry> entries;
    const char* data = file.data();
    const size_t size = file.size();
    if (size < journalHeaderSize || std::memcmp(data,
                                                "\xda\x1a"
                                                "jour",
                                                6) != 0)
        return entries;
    if (uint8_t(data[6]) != 1 || be32(data + 8) != tag || be32(data + 12) != size) return entries;
    const uint32_t count = be32(data + 16);
    size_t at = journalHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (at % 4 != 0 || at + 4 > size) break;
        const uint32_t length = be32(data + at);
        if (length % 4 != 0 || length < 24 || length > size - at) break;
        if (be32(data + at + length - 4) != length) break;
        if (journalChecksum(data + at + 8, length - 8) != be32(data + at + 4)) break;
        const char* p = data + at + 17;
        const char* end = data + at + length - 4;
        // The NUL-terminated strings of the entry, in order.
        const auto next = [&p, end](QByteArray* out) {
            const void* nul = p < end ? std::memchr(p, 0, size_t(end - p)) : nullptr;
            if (!nul) return false;
            *out = QByteArray(p, static_cast<const char*>(nul) - p);
            p = static_cast<const char*>(nul) + 1;
            return true;
        };
        JournalEntry entry{Change(uint8_t(data[at + 16])), {}, {}, {}, {}};
        bool ok = next(&entry.path);
        switch (entry.change) {
        case Change::setKey:
            ok = ok && next(&entry.key) && next(&entry.value);
            break;
        case Change::setList:
        case Change::unsetKey:
            ok = ok && next(&entry.key);
            break;
        case Change::copyPath:
            ok = ok && next(&entry.source);
            break;
        case Change::removePath:
            break;
        default:
            ok = false;
        }
        if (!ok) break;
        entries.append(std::move(entry));
        at += length;
    }
    return entries;
}

// What follows `prefix` in `path` when `prefix` is `path` or one of its
// folders (without the slashes between); none otherwise.
std::optional<QByteArray> remainderAfter(const QByteArray& path, QByteArray prefix) {
    while (prefix.endsWith('/'))
        prefix.chop(1);
    if (!path.startsWith(prefix)) return std::nullopt;
    qsizetype at = prefix.size();
    if (at < path.size() && path.at(at) != '/') return std::nullopt;
    while (at < path.size() && path.at(at) == '/')
        ++at;
    return path.mid(at);
}

// The name of the entry `path` names directly inside `folder`; none for any
// other path.
std::optional<QByteArray> childName(const QByteArray& path, const QByteArray& folder) {
    const std::optional<QByteArray> rest = remainderAfter(path, folder);
    if (!rest || rest->isEmpty() || rest->contains('/')) return std::nullopt;
    return rest;
}

QByteArray joined(QByteArray folder, const QByteArray& rest) {
    if (rest.isEmpty()) return folder;
    while (folder.endsWith('/'))
        folder.chop(1);
    return folder + '/' + rest;
}

// The value of `key` for one path as it stood before journal entry `before`:
// the entries older than that, newest first, then the tree.
std::optional<QByteArray> valueBefore(const Tree& tree, const QList<JournalEntry>& journal, qsizetype before,
                                      QByteArray path, const QByteArray& key) {
    for (qsizetype i = before - 1; i >= 0; --i) {
        const JournalEntry& e = journal.at(i);
        if (e.change == Change::copyPath || e.change == Change::removePath) {
            const std::optional<QByteArray> rest = remainderAfter(path, e.path);
            if (!rest) continue;
            if (e.change == Change::removePath) return std::nullopt;
            path = joined(e.source, *rest);
        } else if (e.path == path && e.key == key) {
            if (e.change == Change::setKey) return e.value;
            return std::nullopt;
        }
    }
    const char* entry = tree.entry(path);
    return entry ? tree.value(entry, key) : std::nullopt;
}

// The values of `key` for the entries of `folder`, the journal applied.
QHash<QByteArray, QByteArray> folderValues(const Tree& tree, const QList<JournalEntry>& journal, QByteArray folder,
                                           const QByteArray& key) {
    // Entries whose value a journal entry newer than the rest decided (none:
    // it was removed or unset).
    QHash<QByteArray, std::optional<QByteArray>> decided;
    bool folderRemoved = false;
    for (qsizetype i = journal.size() - 1; i >= 0 && !folderRemoved; --i) {
        const JournalEntry& e = journal.at(i);
        if (e.change == Change::copyPath || e.change == Change::removePath) {
            if (const std::optional<QByteArray> rest = remainderAfter(folder, e.path)) {
                // The folder itself or one of its folders: before this the
                // entries were at the copy's source, or there were none.
                if (e.change == Change::removePath)
                    folderRemoved = true;
                else
                    folder = joined(e.source, *rest);
                continue;
            }
            const std::optional<QByteArray> name = childName(e.path, folder);
            if (!name || decided.contains(*name)) continue;
            if (e.change == Change::removePath)
                decided.insert(*name, std::nullopt);
            else
                decided.insert(*name, valueBefore(tree, journal, i, e.source, key));
            continue;
        }
        if (e.key != key) continue;
        const std::optional<QByteArray> name = childName(e.path, folder);
        if (!name || decided.contains(*name)) continue;
        decided.insert(*name, e.change == Change::setKey ? std::optional<QByteArray>(e.value) : std::nullopt);
    }
    QHash<QByteArray, QByteArray> values;
    if (!folderRemoved) {
        if (const char* entry = tree.entry(folder)) {
            uint32_t count = 0;
            const char* children = tree.children(entry, &count);
            for (uint32_t i = 0; children && i < count; ++i) {
                const char* child = children + 16 * i;
                const char* name = tree.name(child);
                if (!name) continue;
                const QByteArray bytes(name);
                if (decided.contains(bytes)) continue;
                if (std::optional<QByteArray> value = tree.value(child, key)) values.insert(bytes, *value);
            }
        }
    }
    for (auto it = decided.cbegin(); it != decided.cend(); ++it)
        if (it.value()) values.insert(it.key(), *it.value());
    return values;
}

// Whether the tree read has been replaced by a newer file under its name (a
// tree marked as rotated that is still the one there is the current one).
bool replaced(const Tree& tree, const Mapping& file, const QByteArray& name) {
    if (!tree.rotated()) return false;
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0 && st.st_ino != file.inode();
}

bool onNetworkFileSystem(const QByteArray& path) {
    struct statfs fs {};
    return ::statfs(path.constData(), &fs) == 0 && fs.f_type == NFS_SUPER_MAGIC;
}

QByteArray realPath(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (!real) return QByteArray(path);
    QByteArray text(real);
    ::free(real);
    return text;
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0) return path == "/" ? QByteArray() : QByteArray("/");
    return path.left(slash);
}

bool pathHasPrefix(const QByteArray& path, const QByteArray& prefix) {
    if (!path.startsWith(prefix)) return false;
    return prefix.isEmpty() || prefix.endsWith('/') || path.size() == prefix.size() || path.at(prefix.size()) == '/';
}

// The folder a mount's root shows of its volume, when not the volume's own
// root (a bind mount's), from the mount table; empty otherwise.
QByteArray mountRoot(const QByteArray& mountPoint) {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray table;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        table.append(buffer, qsizetype(n));
    }
    ::close(fd);
    const auto unescape = [](const QByteArray& field) {
        QByteArray out;
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field.at(i) == '\\' && i + 3 < field.size()) {
                out.append(char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) |
                                (field.at(i + 3) - '0')));
                i += 3;
            } else
                out.append(field.at(i));
        }
        return out;
    };
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields.at(3) == "/") continue;
        if (unescape(fields.at(4)) == mountPoint) return unescape(fields.at(3));
    }
    return {};
}

// The tree the service keeps for the volume `device`, by its name; empty
// when it has none of its own (then "root" holds it).
QByteArray treeOfVolume(dev_t device) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return {};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gtk.vfs.Metadata", "/org/gtk/vfs/metadata", "org.gtk.vfs.Metadata", "GetTreeFromDevice",
        g_variant_new("(uu)", guint32(major(device)), guint32(minor(device))), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return {};
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    QByteArray tree(name ? name : "");
    g_variant_unref(reply);
    return tree;
}

// Whether the store holds any tree besides the home folder's.
bool hasOtherTrees(const QByteArray& store) {
    DIR* dir = ::opendir(store.constData());
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || name.startsWith("home") || name.endsWith(".log") ||
            name.startsWith('.'))
            continue;
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

} // namespace

QByteArray folder() {
    return QByteArray(g_get_user_data_dir()) + "/gvfs-metadata";
}

std::optional<Location> locate(const QByteArray& folderPath, dev_t device) {
    if (!folderPath.startsWith('/')) return std::nullopt;
    struct Home {
        dev_t device = 0;
        QByteArray path;
    };
    static const Home home = [] {
        Home h;
        struct stat st {};
        if (::stat(g_get_home_dir(), &st) == 0) h.device = st.st_dev;
        h.path = realPath(g_get_home_dir());
        return h;
    }();
    if (device == home.device && pathHasPrefix(folderPath, home.path)) {
        QByteArray rest = folderPath.mid(home.path.size());
        return Location{"home", rest.isEmpty() ? QByteArray("/") : rest};
    }
    // Folders elsewhere are kept in the tree of their volume, or in "root".
    if (!hasOtherTrees(folder())) return std::nullopt;
    const QByteArray volumeTree = treeOfVolume(device);
    if (!volumeTree.isEmpty() && !volumeTree.contains('/')) {
        // The volume's mount point: the outermost folder on the same device.
        QByteArray mountPoint = folderPath;
        for (QByteArray up = parentOf(folderPath); !up.isEmpty(); up = parentOf(up)) {
            struct stat st {};
            if (::lstat(up.constData(), &st) != 0 || st.st_dev != device) break;
            mountPoint = up;
        }
        if (mountPoint != "/") {
            QByteArray inside = folderPath.mid(mountPoint.size());
            if (inside.isEmpty()) inside = "/";
            const QByteArray root = mountRoot(mountPoint);
            return Location{volumeTree, root.isEmpty() ? inside : joined(root, inside.mid(1))};
        }
    }
    return Location{"root", folderPath};
}

std::optional<QHash<QByteArray, QByteArray>> childValues(const QByteArray& treeFile, const QByteArray& folderPath,
                                                         const QByteArray& key) {
    // On a network home the journal is kept in the runtime folder.
    if (onNetworkFileSystem(parentOf(treeFile))) return std::nullopt;
    // The service replaces a tree whose journal is full and marks the old one
    // as rotated: read again from the new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Mapping file;
        const int error = file.open(treeFile);
        if (error == ENOENT) return QHash<QByteArray, QByteArray>();
        if (error != 0) return std::nullopt;
        Tree tree(file);
        if (!tree.readHeader()) return std::nullopt;
        char tag[16];
        std::snprintf(tag, sizeof tag, "-%08x.log", tree.tag());
        Mapping journalFile;
        const int journalError = journalFile.open(treeFile + tag);
        if (replaced(tree, file, treeFile)) continue;
        QList<JournalEntry> journal;
        if (journalError == 0) journal = journalEntries(journalFile, tree.tag());
        QHash<QByteArray, QByteArray> values = folderValues(tree, journal, folderPath, key);
        if (replaced(tree, file, treeFile)) continue;
        return values;
    }
    return std::nullopt;
}

} // namespace kestrove::MetadataStore
