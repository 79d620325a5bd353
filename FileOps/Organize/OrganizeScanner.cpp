/*
 * Turns a folder tree into a flat list of items in two passes. `scan` first lets a `Walk` recurse
 * through the folders and append to one shared result, then asks for each item of a small enough
 * result whether another process has it open. That answer comes from the caller's function, or
 * else from one snapshot of the descriptors under /proc, matched by device and inode. For a
 * subfolder the walk leans on two static helpers, one that looks for signs of a project and one
 * that adds up sizes. Failures to read are never reported: they end as an empty listing, a false
 * or a smaller sum.
 */
#include "FileOps/Organize/OrganizeScanner.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/WordSet.h"
#include "FileOps/DeletionGuard.h"
#include "platform/ChildProcess.h"
#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QList>
#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove {

namespace {

// Picks the process entries out of /proc. The empty name needs its own test, since `all_of` is
// true for an empty range.
bool isNumber(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The root "/" already ends in a slash, so its children become "/name", not "//name".
QString joined(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The state of one scan. All levels of the recursion append to the same `result`, so the item
// limit counts the whole tree and not a single folder.
struct Walk {
    const OrganizeScanner& scanner;
    bool includeSubfolders;
    QByteArray home;
    OrganizeScan result;

    bool isProtected(const QString& path) const {
        return DeletionGuard::refusalForPath(FileName::encode(path), home).has_value();
    }

    // False once the item limit stopped the walk.
    bool walk(const QString& folder, int level, const QString& relative) {
        // Declared outside the try so that a failed listing leaves it empty: the loop below then
        // does nothing, and the walk goes on with the next sibling.
        QList<FileItem> listing;
        try {
            listing = DirectoryLister::list(FileUrl::fromPath(FileName::encode(folder), true));
        } catch (const std::exception&) {
            // An unreadable folder contributes nothing.
        }
        // The name ends in a carriage return, so a file called plainly "Icon" is still listed.
        static const QString customIcon = QStringLiteral("Icon\r");
        listing.removeIf([](const FileItem& item) {
            return item.name.startsWith(QLatin1Char('.')) || (item.flags & FileItem::hiddenFlag) ||
                   item.name == customIcon;
        });
        // A fixed order makes the walk repeatable, including which items are kept when the limit
        // cuts it short.
        std::sort(listing.begin(), listing.end(),
                  [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
        for (const FileItem& entry : listing) {
            // Tested before an entry is looked at, so a tree with exactly `maxItems` items and
            // nothing after them is not marked truncated. One more visible entry marks it, even if
            // that entry is a folder.
            if (result.items.size() >= OrganizeScanner::maxItems) {
                result.truncated = true;
                return false;
            }
            const QString child = joined(folder, entry.name);
            // A folder whose name marks it as incomplete skips this whole branch: it is neither
            // entered nor counted, but recorded below as a single item.
            if (entry.kind == FileItem::Kind::folder && !OrganizeKinds::isIncomplete(entry.name)) {
                if (!includeSubfolders) {
                    ++result.folderCount;
                    continue;
                }
                // Comes before the depth test, so a project folder found at the deepest level is
                // still recorded. Its allocated size serves as its length too.
                if (OrganizeScanner::isProjectFolder(child)) {
                    const int64_t size = OrganizeScanner::folderSize(child);
                    result.items.append(
                        OrganizeItem(child, relative, size, size, entry.created, entry.modified, false,
                                     entry.flags & FileItem::datalessFlag, false, isProtected(child), true));
                    continue;
                }
                // The root is level 0, so folders are entered down to level 12. An ordinary folder
                // listed at level 12 is passed over without setting `truncated`.
                if (level >= OrganizeScanner::maxDepth) continue;
                // For root/a/b/x.txt this grows from "" to "a" to "a/b", and x.txt is recorded
                // with "a/b", the folder that holds it without its own name.
                const QString below =
                    relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name;
                // Passes the stop up through every level; otherwise the parent would carry on with
                // its next entry.
                if (!walk(child, level + 1, below)) return false;
                continue;
            }
            // Packages and incomplete folders arrive here. Their contents are summed, and that sum
            // stands for both sizes; files and links use the two sizes from their listing entry.
            const bool container =
                entry.kind == FileItem::Kind::folder || entry.kind == FileItem::Kind::package;
            const int64_t bytes = container ? OrganizeScanner::folderSize(child) : entry.allocatedSize;
            const int64_t length = container ? bytes : entry.size;
            result.items.append(OrganizeItem(child, relative, bytes, length, entry.created, entry.modified,
                                             entry.kind == FileItem::Kind::symlink,
                                             entry.flags & FileItem::datalessFlag, false, isProtected(child),
                                             false));
        }
        return true;
    }
};

} // namespace

// --- FileInUse ---

namespace FileInUse {

// When /proc can't be opened the snapshot is empty and nothing counts as open. A process whose
// descriptors can't be listed is passed over in the same way.
Snapshot Snapshot::take() {
    Snapshot snapshot;
    // This program's own files, and those its helpers hold only to show
    // them (a video's thumbnail frame), are no other program's.
    QSet<QByteArray> ours = {QByteArray::number(qint64(::getpid()))};
    for (const pid_t reader : ChildProcess::displayReaders())
        ours.insert(QByteArray::number(qint64(reader)));
    DirectoryReader proc(QByteArrayLiteral("/proc"), true);
    if (!proc.isOpen()) return snapshot;
    DirectoryReader::Entry entry;
    while (proc.next(entry)) {
        if (!isNumber(entry.name)) continue;
        const QByteArray pid(entry.name.data(), qsizetype(entry.name.size()));
        if (ours.contains(pid)) continue;
        const QByteArray fdFolder = "/proc/" + pid + "/fd";
        DirectoryReader fds(fdFolder, false);
        if (!fds.isOpen()) continue;
        DirectoryReader::Entry fd;
        while (fds.next(fd)) {
            // stat follows the descriptor's link to the open file itself.
            struct stat st {};
            const QByteArray link = fdFolder + '/' + QByteArray(fd.name.data(), qsizetype(fd.name.size()));
            // Pipes, sockets and devices are dropped. A descriptor closed since it was listed
            // makes `stat` fail and is skipped.
            if (::stat(link.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                snapshot.m_open.insert({quint64(st.st_dev), quint64(st.st_ino)});
        }
    }
    return snapshot;
}

// Inode numbers are unique only within one file system, hence the pair. A file opened through
// another hard link matches too.
bool Snapshot::contains(uint64_t device, uint64_t inode) const {
    return m_open.contains({device, inode});
}

bool Snapshot::contains(const QString& path) const {
    if (m_open.isEmpty()) return false;
    const std::optional<FileStatus> status = FileStatus::read(FileName::encode(path));
    return status && contains(status->device, status->inode);
}

bool isOpenElsewhere(const QString& path) {
    return Snapshot::take().contains(path);
}

} // namespace FileInUse

// --- OrganizeScanner ---

const QSet<QString>& OrganizeScanner::projectFolderNames() {
    // Names starting with a dot matter only when `isProjectFolder` is called directly, since the
    // walk drops such entries before testing them.
    static const QSet<QString> set =
        wordSet({"node_modules", ".git", "DerivedData", "Pods", "venv", ".venv"});
    return set;
}

const QSet<QString>& OrganizeScanner::projectFolderExtensions() {
    static const QSet<QString> set = wordSet({"xcodeproj", "xcworkspace", "playground", "photoslibrary"});
    return set;
}

const QSet<QString>& OrganizeScanner::projectMarkers() {
    // One of these directly inside a folder is enough to keep it whole. Deeper levels aren't
    // searched: src/Makefile makes src a project, not its parent.
    static const QSet<QString> set = wordSet({".git",
                                              ".hg",
                                              ".svn",
                                              "package.json",
                                              "node_modules",
                                              "Package.swift",
                                              "Cargo.toml",
                                              "go.mod",
                                              "pyproject.toml",
                                              "setup.py",
                                              "requirements.txt",
                                              "Gemfile",
                                              "pom.xml",
                                              "build.gradle",
                                              "build.gradle.kts",
                                              "settings.gradle",
                                              "CMakeLists.txt",
                                              "Makefile",
                                              "composer.json",
                                              ".venv",
                                              "Podfile",
                                              "pubspec.yaml",
                                              "Info.plist"});
    return set;
}

OrganizeScanner::OrganizeScanner() = default;

OrganizeScanner::OrganizeScanner(std::function<bool(const QString& path)> isInUse)
    : isInUse(std::move(isInUse)) {}

OrganizeScan OrganizeScanner::scan(const QString& root, bool includeSubfolders) const {
    // The root itself is never tested as a project folder; it is entered even if it would count as
    // one below another root.
    Walk walk{*this, includeSubfolders, SupportPaths::home(), {}};
    walk.result.root = root;
    walk.walk(root, 0, QString());
    OrganizeScan result = std::move(walk.result);
    // A scan of 2000 items is asked about, one of 2001 not at all, and its items keep the value
    // they were built with.
    if (result.items.size() <= inUseLimit) {
        std::optional<FileInUse::Snapshot> snapshot;
        for (OrganizeItem& item : result.items) {
            if (item.isLink || item.isProjectFolder || item.isPlaceholder) continue;
            if (isInUse) {
                item.isOpenElsewhere = isInUse(item.path);
            } else {
                // Taken at the first item that needs it, so a scan of only links, project folders
                // and placeholders never reads /proc. The match is on the item's own inode; for a
                // package that is the folder itself.
                if (!snapshot) snapshot = FileInUse::Snapshot::take();
                item.isOpenElsewhere = snapshot->contains(item.path);
            }
        }
    }
    return result;
}

bool OrganizeScanner::isProjectFolder(const QString& path) {
    // Without this "/a/App/" would give an empty last name. The size test keeps "/" from being
    // emptied.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    if (projectFolderNames().contains(name)) return true;
    const QString ext = OrganizeKinds::extension(name);
    if (!ext.isEmpty() && projectFolderExtensions().contains(ext)) return true;
    // The name tests above need no disk access; only a folder they don't settle is read. One that
    // can't be opened is no project, so the walk treats it as an ordinary folder.
    DirectoryReader reader(FileName::encode(trimmed), true);
    if (!reader.isOpen()) return false;
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        const QString child = FileName::decode(entry.name.data(), qsizetype(entry.name.size()));
        if (projectMarkers().contains(child)) return true;
        const QString childExt = OrganizeKinds::extension(child);
        if (!childExt.isEmpty() && projectFolderExtensions().contains(childExt)) return true;
    }
    return false;
}

int64_t OrganizeScanner::folderSize(const QString& path) {
    // Depth first through open descriptors, never following a link; hidden
    // entries and package contents count too.
    int64_t sum = 0;
    // Counts entries over the whole tree, not per folder. Past the limit the sum reached so far is
    // returned.
    int64_t seen = 0;
    const int rootFd = ::open(FileName::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return 0;
    std::vector<DirectoryReader> stack;
    stack.push_back(DirectoryReader::adopt(rootFd));
    while (!stack.empty()) {
        // This reference is valid only until the `push_back` below, which may move the vector's
        // storage. That is why the loop continues right after pushing and takes `back()` afresh.
        DirectoryReader& reader = stack.back();
        DirectoryReader::Entry entry;
        // A finished folder gives way to its parent, whose reader carries on where it stopped.
        if (!reader.next(entry)) {
            stack.pop_back();
            continue;
        }
        if (++seen > sizeEntryLimit) break;
        const std::optional<FileStatus> status = FileStatus::read(reader.fd(), entry.name.data());
        if (!status) continue;
        if (status->isDirectory()) {
            DirectoryReader child(reader.fd(), entry.name.data(), false);
            if (child.isOpen()) stack.push_back(std::move(child));
            continue;
        }
        // `st_blocks` counts 512-byte units whatever the file system's block size: a 5000-byte
        // file held in two 4096-byte blocks has 16 of them and adds 8192. Folders add nothing for
        // themselves, and a file with two hard links in the tree is added twice.
        sum += status->blocks * 512;
    }
    return sum;
}

} // namespace kestrove
