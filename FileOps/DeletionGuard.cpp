#include "FileOps/DeletionGuard.h"

#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include <QList>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrove::DeletionGuard {

namespace {

// The system's own folders, refused themselves.
constexpr std::array<const char*, 21> systemFolders{
    "/bin", "/boot", "/dev",  "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",
    "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys",   "/tmp",   "/usr",    "/var",
};

// Folders whose contents belong to the system; "/usr/local/" is exempt, and
// so is "/dev/shm/", the shared memory folder where users and their programs
// keep files of their own.
constexpr std::array<const char*, 12> systemPrefixes{
    "/usr/",    "/bin/",  "/sbin/", "/lib/", "/lib32/", "/lib64/",
    "/libx32/", "/boot/", "/etc/",  "/dev/", "/proc/",  "/sys/",
};

// The home folder's XDG user folders: the key in user-dirs.dirs and the default name.
constexpr std::array<std::pair<const char*, const char*>, 8> userDirs{{
    {"XDG_DESKTOP_DIR", "Desktop"},
    {"XDG_DOCUMENTS_DIR", "Documents"},
    {"XDG_DOWNLOAD_DIR", "Downloads"},
    {"XDG_MUSIC_DIR", "Music"},
    {"XDG_PICTURES_DIR", "Pictures"},
    {"XDG_VIDEOS_DIR", "Videos"},
    {"XDG_PUBLICSHARE_DIR", "Public"},
    {"XDG_TEMPLATES_DIR", "Templates"},
}};

QString text(const QByteArray& path) {
    return FileName::displayText(FileName::decode(path));
}

bool isSystemFolder(const QByteArray& path) {
    for (const char* folder : systemFolders)
        if (path == folder) return true;
    return false;
}

// Standardized, with the parent folder's links resolved; the last component
// itself is never resolved.
QByteArray resolved(const QByteArray& path) {
    const QByteArray s = FileUrl::standardizedPath(path);
    if (s == "/") return s;
    const QByteArray parent = FileUrl::parentPath(s);
    const QByteArray last = FileUrl::lastPathComponent(s);
    char buffer[PATH_MAX];
    if (parent.isEmpty() || !::realpath(parent.constData(), buffer)) return s;
    const QByteArray real(buffer);
    if (last.isEmpty() || last == "/") return real;
    return real == "/" ? "/" + last : real + '/' + last;
}

QByteArray envPath(const char* name, const QByteArray& fallback) {
    const QByteArray value = qgetenv(name);
    return value.startsWith('/') ? value : fallback;
}

// user-dirs.dirs lies in the user's own folder: read it without following a
// link or blocking on a FIFO, and only up to a small size.
QByteArray readSmallFile(const QByteArray& path) {
    const AtomicFile::ReadResult result = AtomicFile::readRegular(path, 65536);
    return result.ok() ? result.data : QByteArray();
}

// The value of one key of user-dirs.dirs ("$HOME/Desktop" or an absolute
// path, in double quotes); none when the key is absent.
std::optional<QByteArray> userDirValue(const QByteArray& content, const QByteArray& key,
                                       const QByteArray& home) {
    std::optional<QByteArray> found;
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(key + '=')) continue;
        QByteArray value = line.mid(key.size() + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        value.replace("\\\"", "\"");
        if (value.startsWith("$HOME"))
            value = home + value.mid(5);
        else if (!value.startsWith('/'))
            continue;
        found = value;
    }
    return found;
}

// The resolved paths of the home folder's standard folders: its XDG user
// folders and XDG base folders. Kept until the home or the settings change.
QList<QByteArray> standardFolders(const QByteArray& home) {
    const QByteArray configHome = envPath("XDG_CONFIG_HOME", home + "/.config");
    const QByteArray dirsFile = configHome + "/user-dirs.dirs";
    struct stat st {};
    const QByteArray stamp = ::stat(dirsFile.constData(), &st) == 0
                                 ? QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                                       QByteArray::number(qint64(st.st_mtim.tv_nsec)) + '.' +
                                       QByteArray::number(qint64(st.st_size))
                                 : QByteArray("-");
    const QByteArray key = home + '\0' + configHome + '\0' + qgetenv("XDG_DATA_HOME") + '\0' +
                           qgetenv("XDG_CACHE_HOME") + '\0' + qgetenv("XDG_STATE_HOME") + '\0' + stamp;

    static std::mutex lock;
    static QByteArray cachedKey;
    static QList<QByteArray> cached;
    std::lock_guard guard(lock);
    if (key == cachedKey) return cached;

    QList<QByteArray> folders;
    const QByteArray content = readSmallFile(dirsFile);
    for (const auto& [name, fallback] : userDirs)
        folders.append(userDirValue(content, name, home).value_or(home + '/' + fallback));
    folders.append(home + "/.local");
    folders.append(envPath("XDG_DATA_HOME", home + "/.local/share"));
    folders.append(configHome);
    folders.append(envPath("XDG_CACHE_HOME", home + "/.cache"));
    folders.append(envPath("XDG_STATE_HOME", home + "/.local/state"));
    for (QByteArray& folder : folders)
        folder = resolved(folder);
    cachedKey = key;
    cached = folders;
    return folders;
}

} // namespace

namespace {

QString systemFolderText(const QByteArray& folder) {
    return QStringLiteral("\u201C%1\u201D is part of the system and can't be removed.").arg(text(folder));
}
QString insideSystemText(const QByteArray& folder) {
    return QStringLiteral("Items inside \u201C%1\u201D belong to the system.").arg(text(folder));
}
QString standardFolderText(const QByteArray& folder) {
    return QStringLiteral("\u201C%1\u201D is one of your home folder's standard folders.")
        .arg(text(FileUrl::lastPathComponent(folder)));
}
const QString rootText = QStringLiteral("The startup disk itself can't be removed.");
const QString homeText = QStringLiteral("Your home folder can't be removed.");
const QString diskText = QStringLiteral("That's a disk. Eject it instead.");

// The judgement by place: `s` is the standardized path, `r` the same with
// its folders' links resolved, `h` the resolved home folder.
std::optional<QString> judgePlace(const QByteArray& s, const QByteArray& r, const QByteArray& h) {
    if (r == "/") return rootText;
    if (r == h) return homeText;
    if (isSystemFolder(s)) return systemFolderText(s);
    if (isSystemFolder(r)) return systemFolderText(r);
    if (!r.startsWith("/usr/local/") && !r.startsWith("/dev/shm/")) {
        for (const char* prefix : systemPrefixes) {
            if (r.startsWith(prefix))
                return insideSystemText(QByteArray(prefix, qsizetype(qstrlen(prefix)) - 1));
        }
    }
    for (const QByteArray& folder : standardFolders(h)) {
        if (r == folder && r != h) return standardFolderText(r);
    }
    if (MountTable::isMountPoint(r)) return diskText;
    return std::nullopt;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// The identity of what a path names (links followed: these are the
// system's and the home folder's own paths); none when it can't be read.
std::optional<Identity> identityOf(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

// The identities of the open folder `dir` and every folder above it, up to
// the root, as ".." leads from it.
QList<Identity> identitiesAbove(int dir) {
    QList<Identity> found;
    int current = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    for (int depth = 0; current >= 0 && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(current, &st) != 0) break;
        const Identity id = identityOf(st);
        if (found.contains(id)) break; // the root is its own parent
        found.append(id);
        const int up = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = up;
    }
    if (current >= 0) ::close(current);
    return found;
}

} // namespace

std::optional<QString> refusalForPath(const QByteArray& path, const QByteArray& home) {
    return judgePlace(FileUrl::standardizedPath(path), resolved(path), resolved(home));
}

std::optional<QString> refusalForOpened(int folder, const QByteArray& name, const QByteArray& path,
                                        const QByteArray& home) {
    const QByteArray s = FileUrl::standardizedPath(path);
    const QByteArray h = resolved(home);
    if (const std::optional<QString> byPlace = judgePlace(s, s, h)) return byPlace;

    // The item itself (a link is judged by its own place only).
    struct statx item {};
    if (::statx(folder, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO,
                &item) == 0 &&
        !S_ISLNK(item.stx_mode)) {
        const Identity id{makedev(item.stx_dev_major, item.stx_dev_minor), item.stx_ino};
        if (id == identityOf("/")) return rootText;
        if (id == identityOf(h)) return homeText;
        for (const char* system : systemFolders)
            if (id == identityOf(system)) return systemFolderText(system);
        for (const QByteArray& standard : standardFolders(h))
            if (standard != h && id == identityOf(standard)) return standardFolderText(standard);
        if (S_ISDIR(item.stx_mode)) {
            if ((item.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                (item.stx_attributes & STATX_ATTR_MOUNT_ROOT))
                return diskText;
            struct stat holder {};
            if (::fstat(folder, &holder) == 0 && holder.st_dev != id.device) return diskText;
        }
    }

    // Inside a system folder, by the folders that hold it.
    const QList<Identity> above = identitiesAbove(folder);
    const std::optional<Identity> usrLocal = identityOf("/usr/local");
    const bool inUsrLocal = usrLocal && above.contains(*usrLocal);
    const std::optional<Identity> sharedMemory = identityOf("/dev/shm");
    const bool inSharedMemory = sharedMemory && above.contains(*sharedMemory);
    for (const char* prefix : systemPrefixes) {
        const QByteArray systemFolder(prefix, qsizetype(qstrlen(prefix)) - 1);
        if (inUsrLocal && systemFolder == "/usr") continue;
        if (inSharedMemory && systemFolder == "/dev") continue;
        const std::optional<Identity> system = identityOf(systemFolder);
        if (system && above.contains(*system)) return insideSystemText(systemFolder);
    }
    return std::nullopt;
}

std::optional<QString> refusal(const QUrl& item, const QByteArray& home) {
    return refusalForPath(FileUrl::path(item), home);
}

} // namespace kestrove::DeletionGuard
