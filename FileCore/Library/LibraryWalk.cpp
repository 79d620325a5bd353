/*
 * Walks a tree with a stack of pending folders instead of recursion. Each folder is popped,
 * opened, checked to be the one seen earlier and listed in full; then its entries are tested one
 * by one, files going to the callback and subfolders onto the stack. So a folder's own files
 * arrive together, before those of its subfolders. The File given to the callback points into the
 * walk's own buffers and holds only during that call.
 */
#include "FileCore/Library/LibraryWalk.h"

#include "FileCore/FileItem.h"
#include "FileCore/Library/LibraryScanner.h"
#include "platform/DirectoryScan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kestrove::LibraryWalk {

namespace {

constexpr long kBufferSize = 64 * 1024;

// A folder still to be read: the path to open it by, the matching real path handed on to files,
// and the inode from its status, which is compared once it is opened.
struct Pending {
    QByteArray path;
    QByteArray real;
    uint64_t inode = 0;
};

QByteArray joined(const QByteArray& folder, const char* name, qsizetype length) {
    QByteArray path;
    path.reserve(folder.size() + 1 + length);
    path.append(folder);
    // The root "/" already ends with a slash, so "/" and "etc" give "/etc" rather than "//etc".
    if (!path.endsWith('/')) path.append('/');
    path.append(name, length);
    return path;
}

// Whether the walk enters a folder it found: not a package, not a folder of
// dependencies or build products, not a working copy (".git" of any type
// directly inside it).
bool entersFolder(int parentFd, const char* name, qsizetype length) {
    // The name test comes first because it needs no look at the folder itself; the `.git` test
    // costs a system call and comes last.
    const QString decoded = FileName::decode(name, length);
    if (LibraryScanner::skippedFolders().contains(decoded)) return false;
    if (FileItem::isBundleFolder(parentFd, QByteArray(name, length))) return false;
    const QByteArray git = QByteArray(name, length) + "/.git";
    struct ::stat st {};
    // Any failure to read the status counts as no ".git" entry, so the folder is entered.
    return FileCalls::statAt(parentFd, git.constData(), &st) != 0;
}

} // namespace

QByteArray File::path() const {
    return joined(folder, name, nameLength);
}

QByteArray trimmedRoot(const QByteArray& root) {
    QByteArray trimmed = root;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    return trimmed;
}

Outcome walk(const QByteArray& givenRoot, const std::function<bool()>& beforeEntry,
             const std::function<bool(const File&)>& onFile, const NameTest& wants) {
    const QByteArray root = trimmedRoot(givenRoot);
    // System calls end a path at its first zero byte, so a root holding one would name some other
    // path.
    if (root.isEmpty() || root.contains('\0')) return Outcome::missing;
    FileCalls::Descriptor rootFd(FileCalls::openFolder(root));
    // The open alone does not say why it failed. If a status can still be read, something is there
    // and the root is unreadable; otherwise it is missing.
    if (!rootFd.isOpen()) return FileStatus::read(root) ? Outcome::unreadable : Outcome::missing;
    uint64_t rootInode = 0, device = 0;
    if (!DirectoryScan::identify(rootFd.get(), &rootInode, &device)) return Outcome::unreadable;
    QByteArray real = FileCalls::realPath(root);
    if (real.isEmpty()) real = root;

    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    std::string names; // the entries of the folder being read: type byte, name, NUL
    std::vector<Pending> stack;
    bool first = true;
    stack.push_back({root, real, rootInode});
    while (!stack.empty()) {
        // Moved out before the pop because pushes further down can reallocate the stack, while
        // File refers to this folder's paths during the callbacks.
        const Pending folder = std::move(stack.back());
        stack.pop_back();
        FileCalls::Descriptor fd;
        // The root goes on with the descriptor opened and identified above, so it is not opened
        // again through openChild or compared with its own inode.
        if (first) {
            fd = std::move(rootFd);
            first = false;
        } else {
            fd = FileCalls::Descriptor(DirectoryScan::openChild(AT_FDCWD, folder.path.constData()));
            if (!fd.isOpen()) continue;
            // The folder must still be the one the listing saw.
            uint64_t inode = 0, dev = 0;
            // A folder can wait on the stack for long and be renamed or replaced meanwhile. A
            // different inode or device means that another folder now has this path.
            if (!DirectoryScan::identify(fd.get(), &inode, &dev) || inode != folder.inode || dev != device)
                continue;
        }

        // The whole listing first: its status reads then run against a
        // folder that is no longer being read.
        names.clear();
        bool hasHiddenFile = false;
        {
            DirectoryScan scan(fd.get(), buffer.get(), kBufferSize);
            DirectoryScan::Entry entry;
            while (scan.next(entry)) {
                // This also drops the "." and ".." entries. The ".hidden" file is only noted, so
                // that it is read just in folders that have one.
                if (entry.name.front() == '.') {
                    if (entry.name == ".hidden") hasHiddenFile = true;
                    continue;
                }
                names.push_back(char(entry.type));
                names.append(entry.name.data(), entry.name.size());
                names.push_back('\0');
            }
        }
        const QSet<QByteArray> hiddenNames =
            hasHiddenFile ? HiddenFile::namesIn(fd.get()) : QSet<QByteArray>();

        for (size_t at = 0; at < names.size();) {
            const unsigned char type = static_cast<unsigned char>(names[at]);
            const char* name = names.data() + at + 1;
            const qsizetype length = qsizetype(std::strlen(name));
            // Steps over the type byte, the name and its NUL: "a.txt" has 5 bytes, so the next
            // entry begins 7 further on.
            at += size_t(length) + 2;
            if (!hiddenNames.isEmpty() && hiddenNames.contains(QByteArray::fromRawData(name, length)))
                continue;
            if (beforeEntry && !beforeEntry()) return Outcome::stopped;
            // Links and special files are passed over without a status read.
            if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR) continue;
            if (type == DT_REG && wants && !wants(name, length)) continue;
            const std::optional<FileStatus> status = FileStatus::read(fd.get(), name);
            if (!status) continue;
            if (status->isDirectory()) {
                // A mount point below the root shows another device and is left out here, before
                // the costlier tests of entersFolder.
                if (status->device != device) continue; // another file system
                if (!entersFolder(fd.get(), name, length)) continue;
                // The last one pushed is popped first, so subfolders are walked in the reverse of
                // their listing order.
                stack.push_back(
                    {joined(folder.path, name, length), joined(folder.real, name, length), status->inode});
            } else if (status->isRegular()) {
                // Entries typed DT_REG passed this test before their status read. One of unknown
                // type can be tested only now, as `wants` is meant for files and not for folders.
                if (type == DT_UNKNOWN && wants && !wants(name, length)) continue;
                if (!onFile(File{folder.path, folder.real, name, length, *status})) return Outcome::stopped;
            }
        }
    }
    return Outcome::walked;
}

} // namespace kestrove::LibraryWalk
