/*
 * Works out the per-user folders from the environment, creates folders with their parents, and
 * keeps one temporary folder for the process. The folder getters build on each other: an
 * application folder is joined to its XDG base, which falls back to a path under home(). The
 * environment is read anew each time; the temporary folder is the one piece of state, guarded by a
 * mutex and removed by exit handlers.
 */
#include "platform/SupportPaths.h"

#include "platform/FileUrl.h"

#include <QtGlobal>
#include <cerrno>
#include <cstdlib>
#include <ftw.h>
#include <mutex>
#include <pwd.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::SupportPaths {

namespace {

// Returns 0 even when the removal failed, since any other value would stop nftw and leave the rest
// of the tree behind.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// A relative value counts as unset, so it can't make a path depend on the current directory.
QByteArray absoluteEnv(const char* name) {
    QByteArray v = qgetenv(name);
    return v.startsWith('/') ? v : QByteArray();
}

QByteArray xdg(const char* name, const char* fallback) {
    QByteArray v = absoluteEnv(name);
    return v.isEmpty() ? FileUrl::joinPath(home(), fallback) : v;
}

} // namespace

QByteArray home() {
    QByteArray h = absoluteEnv("HOME");
    if (!h.isEmpty()) return h;
    // The reentrant form: workers of several volumes may ask at once.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; `found` is null then, and the root
    // folder is the last resort.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return QByteArray(found->pw_dir);
    return QByteArrayLiteral("/");
}

QByteArray dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
QByteArray configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
QByteArray cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }
QByteArray supportFolder() { return FileUrl::joinPath(dataHome(), "Kestrove"); }
QByteArray cacheFolder() { return FileUrl::joinPath(cacheHome(), "Kestrove"); }
QByteArray settingsFolder() { return FileUrl::joinPath(configHome(), "Kestrove"); }

// Works upwards by recursion until it meets something that exists, then creates on the way back.
// For /a/b/c with just /a present, the call for /a answers true, then /a/b is made, then /a/b/c.
// An existing item that isn't a folder gives false.
bool makeFolders(const QByteArray& path, int mode) {
    if (path.isEmpty()) return false;
    struct stat st{};
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode);
    const QByteArray parent = FileUrl::parentPath(path);
    if (parent != path && !makeFolders(parent, mode)) return false;
    if (::mkdir(path.constData(), mode_t(mode)) == 0) return true;
    // Another thread or process may have made the folder between the stat and the mkdir; that
    // counts as success if it is a folder.
    return errno == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray privateTempFolder(int* error) {
    static std::mutex lock;
    static QByteArray folder;
    std::lock_guard guard(lock);
    struct stat st{};
    // The remembered folder is checked on each call and replaced if it was deleted. lstat makes a
    // link in its place count as gone.
    if (!folder.isEmpty() && ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    QByteArray base = absoluteEnv("XDG_RUNTIME_DIR");
    if (base.isEmpty() || ::access(base.constData(), W_OK) != 0) base = QByteArrayLiteral("/tmp");
    // mkdtemp replaces the six X characters within this buffer, so `templ` holds the real path
    // afterwards.
    QByteArray templ = FileUrl::joinPath(base, "kestrove-XXXXXX");
    if (!::mkdtemp(templ.data())) {
        if (error) *error = errno;
        return {};
    }
    folder = templ;
    // The folder belongs to this process alone: remove it with whatever is
    // left in it when the process ends.
    static bool cleanupRegistered = false;
    // Registered once, though the folder may be replaced later: the handler reads `folder` when it
    // runs. As `folder` was set up before the registration, at a normal exit the handler runs
    // before it is destroyed.
    if (!cleanupRegistered) {
        cleanupRegistered = true;
        // Also when the program ends without tearing down (std::quick_exit).
        static constexpr void (*remove)() = [] {
            // FTW_DEPTH visits contents before their folder, which must be empty to be removed;
            // FTW_PHYS keeps the walk from following links out of it.
            if (!folder.isEmpty()) ::nftw(folder.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        };
        std::atexit(remove);
        std::at_quick_exit(remove);
    }
    return folder;
}

} // namespace kestrove::SupportPaths
