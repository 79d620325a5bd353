#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <sys/stat.h>

namespace kestrove {

// Small system-call wrappers for the file-operation core: exclusive and
// swapping renames, folders opened by paths of any length, and removal of
// whole trees relative to open folders (so that paths deeper than PATH_MAX
// work). Every call returns 0 (or a descriptor) on success and -1 with errno
// set on failure; EINTR is retried.
namespace FileCalls {

// renameat2 with RENAME_NOREPLACE / RENAME_EXCHANGE; plain renameat.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);
int renameExchange(int fromDir, const char* from, int toDir, const char* to);
int renamePlain(int fromDir, const char* from, int toDir, const char* to);
int linkAt(int fromDir, const char* from, int toDir, const char* to);
int unlinkAt(int dir, const char* name, int flags = 0);
// fstatat without following a final link.
int statAt(int dir, const char* name, struct ::stat* st, bool follow = false);

// Flushes what is written to disk: the data of one open file (fdatasync), or
// everything of the file system that holds an open item (syncfs).
int syncData(int fd);
int syncFileSystem(int fd);

// realpath(3); empty when it can't be resolved (errno set).
QByteArray realPath(const QByteArray& path);

// Opens a folder (O_DIRECTORY, following links like path resolution does),
// also when the path is longer than PATH_MAX: it is then opened piece by
// piece. Returns a descriptor or -1.
int openFolder(const QByteArray& path);
// Opens the folder that holds `path` and gives the last component in `name`.
// "/" has no parent (EINVAL).
int openParent(const QByteArray& path, QByteArray* name);

// Removes `name` relative to `dir` with everything inside, never following a
// symbolic link. When `mayRemove` is given, an entry it refuses is left in
// place (with its folders, which then fail with ENOTEMPTY). Carries on after
// a failure and returns 0 or -1 with errno of the first failure.
using RemovalTest = std::function<bool(const struct ::stat&)>;
int removeTree(int dir, const char* name, const RemovalTest& mayRemove = {});
// removeTree without a test, emptying several folders of the tree at once on
// threads of its own (a tree of many folders goes several times faster);
// blocks until everything is gone or has failed.
int removeTreeInParallel(int dir, const char* name);

// Opens the folder `name` inside `dir` without following a symbolic link,
// making it with `mode` when it is missing; `made` tells whether this call
// made it. A link or a file in its place fails (ELOOP or ENOTDIR). Returns a
// descriptor or -1.
int openOrMakeFolder(int dir, const char* name, mode_t mode, bool* made = nullptr);
// Opens (making what is missing) the chain of folders `names` below `dir`,
// one component after the other through descriptors, never following a
// link. `check` sees each folder of the chain (its descriptor and whether it
// was made here) and may refuse it by returning an errno. Returns the
// descriptor of the last folder or -1.
using FolderCheck = std::function<int(int fd, bool made)>;
int openOrMakeFolders(int dir, const QList<QByteArray>& names, mode_t mode, const FolderCheck& check = {});

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& o) noexcept : m_fd(o.release()) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Test seam: a hook consulted before the calls named below. A nonzero return
// makes that call fail with that errno without doing anything. Production
// code never sets it.
enum class Call : uint8_t {
    renameNoReplace, // before renameat2(RENAME_NOREPLACE); `name` is the destination
    openSource,      // after a copy examined its source, before it opens it; `name` is the source's name
    copyData,        // before each chunk of a file's data is copied; `name` is the destination
    createFolder,   // after a copy examined a source folder, before it makes the copy; `name` is the source's
    readBack,       // before a verification opens the copy; `name` is the copy's name
    copyAttributes, // before a copy's extended attributes and ACLs are written; `name` is the copy's name
    syncData,       // before fdatasync; `name` is empty
    syncFileSystem, // before syncfs; `name` is empty
};
using FaultHook = std::function<int(Call call, const char* name)>;
void setFaultHook(FaultHook hook);
// 0 when no hook is set or it lets the call go on.
int injectedFault(Call call, const char* name);

} // namespace FileCalls
} // namespace kestrove
