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
#include <unistd.h>

namespace kestrove::DeletionGuard {

namespace {

// The system's own folders, refused themselves.
constexpr std::array<const char*, 21> systemFolders{
    "/bin", "/boot", "/dev",  "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",
    "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys",   "/tmp",   "/usr",    "/var",
};

// Folders whose contents belong to the system; "/usr/local/" is exempt.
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

std::optional<QString> refusalForPath(const QByteArray& path, const QByteArray& home) {
    const QByteArray r = resolved(path);
    const QByteArray h = resolved(home);
    if (r == "/") return QStringLiteral("The startup disk itself can't be removed.");
    if (r == h) return QStringLiteral("Your home folder can't be removed.");
    const QByteArray s = FileUrl::standardizedPath(path);
    if (isSystemFolder(s))
        return QStringLiteral("\u201C%1\u201D is part of the system and can't be removed.").arg(text(s));
    if (isSystemFolder(r))
        return QStringLiteral("\u201C%1\u201D is part of the system and can't be removed.").arg(text(r));
    if (!r.startsWith("/usr/local/")) {
        for (const char* prefix : systemPrefixes) {
            if (r.startsWith(prefix)) {
                const QByteArray folder(prefix, qsizetype(qstrlen(prefix)) - 1);
                return QStringLiteral("Items inside \u201C%1\u201D belong to the system.").arg(text(folder));
            }
        }
    }
    for (const QByteArray& folder : standardFolders(h)) {
        if (r == folder && r != h)
            return QStringLiteral("\u201C%1\u201D is one of your home folder's standard folders.")
                .arg(text(FileUrl::lastPathComponent(r)));
    }
    if (MountTable::isMountPoint(r)) return QStringLiteral("That's a disk. Eject it instead.");
    return std::nullopt;
}

std::optional<QString> refusal(const QUrl& item, const QByteArray& home) {
    return refusalForPath(FileUrl::path(item), home);
}

} // namespace kestrove::DeletionGuard
