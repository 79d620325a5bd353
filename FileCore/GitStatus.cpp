/*
 * Reads the state of a Git working tree into one value and answers questions about single items
 * from it. read() runs two libgit2 comparisons, joins their results into one set of bits per path,
 * translates the bits to the two columns of git's short format and passes these to record(), which
 * fills the state table and the set of dirty folders. Untracked folders are then walked for
 * ignored entries, which are recorded the same way. stateOf() and containsChanges() only look up
 * relative paths in these tables. A cancellation noticed during read() yields no value, not a
 * partial one.
 */
#include "FileCore/GitStatus.h"

#include "FileCore/GitRepository.h"
#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/Inotify.h"
#include "platform/MountTable.h"

#include <QMap>
#include <dirent.h>
#include <functional>
#include <git2.h>
#include <mutex>

namespace kestrove {

// Threads that call this at the same time wait until the first call has finished, so each returns
// with the library initialised.
void ensureGitLibraryInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

std::optional<GitStatus::State> GitStatus::stateFromString(const QString& code) {
    // Exactly one character is accepted: an empty string or a two-column code such as "MM" gives
    // none.
    if (code.size() != 1) return std::nullopt;
    switch (code.at(0).unicode()) {
    case 'M':
        return State::modified;
    case 'A':
        return State::added;
    case 'D':
        return State::deleted;
    case 'R':
        return State::renamed;
    case '?':
        return State::untracked;
    case '!':
        return State::ignored;
    case 'U':
        return State::conflicted;
    case 'S':
        return State::staged;
    default:
        return std::nullopt;
    }
}

std::optional<QUrl> GitStatus::repositoryRoot(const QUrl& url) {
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    std::optional<uint64_t> device;
    while (path != "/") {
        // A folder on another file system than the one below it ends the search.
        if (const auto status = FileStatus::read(path, true)) {
            // An unreadable folder leaves the remembered device as it was, so the next readable
            // one above is still compared with the last one known.
            if (device && status->device != *device) return std::nullopt;
            device = status->device;
        }
        // Only the existence of the entry counts: linked worktrees and submodules have a file
        // named ".git" instead of a folder. The repository is not opened here, so read() can still
        // fail for the folder returned.
        if (FileStatus::read(FileUrl::joinPath(path, ".git"), false)) return FileUrl::fromPath(path, true);
        path = FileUrl::parentPath(path);
    }
    return std::nullopt;
}

namespace {

GitStatus::State stateFor(QChar x, QChar y) {
    using S = GitStatus::State;
    // The order of the tests decides mixed pairs. "AA" and "DD" must be caught as conflicts before
    // the single letters are looked at; "RM" is renamed, and "AD" is added because the index
    // column is tested for A before either column is tested for D. "M " is staged, while "MM", "
    // M" and a type change fall through to modified.
    if (x == u'?' && y == u'?') return S::untracked;
    if (x == u'!' && y == u'!') return S::ignored;
    if (x == u'U' || y == u'U') return S::conflicted;
    if ((x == u'A' && y == u'A') || (x == u'D' && y == u'D')) return S::conflicted;
    if (x == u'R') return S::renamed;
    if (x == u'A') return S::added;
    if (y == u'D' || x == u'D') return S::deleted;
    if (x == u'M' && y == u' ') return S::staged;
    return S::modified;
}

// The columns git's short format writes for one libgit2 status entry; a
// blank pair when git would write no line.
std::pair<QChar, QChar> columnsFor(unsigned flags) {
    // Ignored and conflicted stand for the whole entry, so they are settled before the two columns
    // are worked out separately.
    if (flags & GIT_STATUS_IGNORED) return {u'!', u'!'};
    if (flags & GIT_STATUS_CONFLICTED) return {u'U', u'U'};
    QChar x = u' ';
    if (flags & GIT_STATUS_INDEX_NEW)
        x = u'A';
    else if (flags & GIT_STATUS_INDEX_RENAMED)
        x = u'R';
    else if (flags & GIT_STATUS_INDEX_DELETED)
        x = u'D';
    else if (flags & GIT_STATUS_INDEX_MODIFIED)
        x = u'M';
    else if (flags & GIT_STATUS_INDEX_TYPECHANGE)
        x = u'T';
    // A new file on disk is untracked only when the index side has no change. With one, it goes on
    // to become A in the second column.
    if (x == u' ' && (flags & GIT_STATUS_WT_NEW)) return {u'?', u'?'};
    QChar y = u' ';
    if (flags & GIT_STATUS_WT_DELETED)
        y = u'D';
    else if (flags & GIT_STATUS_WT_MODIFIED)
        y = u'M';
    else if (flags & GIT_STATUS_WT_TYPECHANGE)
        y = u'T';
    else if (flags & GIT_STATUS_WT_RENAMED)
        y = u'R';
    else if (flags & GIT_STATUS_WT_NEW)
        y = u'A';
    return {x, y};
}

// What git's "status.showUntrackedFiles" asks for: 0 none, 1 folders as one entry, 2 every file.
int untrackedMode(git_repository* repo) {
    // libgit2 hands out string values only from a snapshot, and the pointer lives no longer than
    // the snapshot, hence the copy before the free. An unreadable configuration, a missing key or
    // a value not listed below gives mode 1.
    git_config* config = nullptr;
    if (git_repository_config_snapshot(&config, repo) != 0) return 1;
    int mode = 1;
    const char* value = nullptr;
    if (git_config_get_string(&value, config, "status.showuntrackedfiles") == 0 && value) {
        const QByteArray v = QByteArray(value).toLower();
        if (v == "no" || v == "false" || v == "off" || v == "0")
            mode = 0;
        else if (v == "all")
            mode = 2;
    }
    git_config_free(config);
    return mode;
}

QString branchOf(git_repository* repo) {
    if (git_repository_head_detached(repo) == 1) return QStringLiteral("HEAD (no branch)");
    git_reference* head = nullptr;
    // Looks up HEAD itself without resolving it, so a branch that has no commits yet still gives
    // its name.
    if (git_reference_lookup(&head, repo, "HEAD") != 0) return {};
    QByteArray name;
    if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
        name = git_reference_symbolic_target(head);
        // The prefix is 11 characters long: "refs/heads/feature/x" becomes "feature/x". A target
        // outside refs/heads/ keeps its full name.
        if (name.startsWith("refs/heads/")) name = name.mid(11);
    } else {
        name = "HEAD (no branch)";
    }
    git_reference_free(head);
    return QString::fromUtf8(name);
}

} // namespace

std::optional<GitStatus::State> GitStatus::record(QChar x, QChar y, QString path) {
    // libgit2 marks folders with a trailing "/", while the tables hold paths without it; stateOf()
    // would not find the entry otherwise.
    if (path.endsWith(u'/')) path.chop(1);
    if (path.isEmpty()) return std::nullopt;
    const State state = stateFor(x, y);
    if (state != State::ignored) {
        qsizetype slash = path.lastIndexOf(u'/');
        // Adds each folder above the entry, but not the entry itself: "a/b/c.txt" adds "a/b", then
        // "a". The condition must stop at 0 too, because a start position of -1 would make
        // lastIndexOf() search from the end of the text again.
        while (slash > 0) {
            dirtyFolders.insert(path.left(slash));
            slash = path.lastIndexOf(u'/', slash - 1);
        }
    }
    // A second record for the same path replaces the first; read() relies on this when it reports
    // a path twice.
    states.insert(path, state);
    return state;
}

namespace {

// Deeper folders inside an untracked folder are not searched for ignored entries.
constexpr int maxWalkDepth = 256;

bool isCancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// A non-zero return makes libgit2 abandon the comparison, which reaches read() as a failed result
// code. The payload may be null, meaning that the reading can't be cancelled.
int stopWhenCancelled(const git_diff*, const char*, const char*, void* payload) {
    return isCancelled(static_cast<const std::atomic<bool>*>(payload)) ? GIT_EUSER : 0;
}

unsigned indexFlag(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED:
        return GIT_STATUS_INDEX_NEW;
    case GIT_DELTA_DELETED:
        return GIT_STATUS_INDEX_DELETED;
    case GIT_DELTA_MODIFIED:
        return GIT_STATUS_INDEX_MODIFIED;
    case GIT_DELTA_RENAMED:
        return GIT_STATUS_INDEX_RENAMED;
    case GIT_DELTA_TYPECHANGE:
        return GIT_STATUS_INDEX_TYPECHANGE;
    case GIT_DELTA_CONFLICTED:
        return GIT_STATUS_CONFLICTED;
    default:
        return 0;
    }
}

unsigned workdirFlag(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_UNTRACKED:
        return GIT_STATUS_WT_NEW;
    case GIT_DELTA_DELETED:
        return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED:
        return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_RENAMED:
        return GIT_STATUS_WT_RENAMED;
    case GIT_DELTA_TYPECHANGE:
        return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_IGNORED:
        return GIT_STATUS_IGNORED;
    case GIT_DELTA_CONFLICTED:
        return GIT_STATUS_CONFLICTED;
    default:
        return 0;
    }
}

// An ignore rule that matches exactly the folder at `relative`; none when
// the path can't be written as one rule.
std::optional<QByteArray> exactFolderRule(const QByteArray& relative) {
    // Ignore rules are split at line ends, so a name that contains one can't be expressed.
    if (relative.contains('\n') || relative.contains('\r')) return std::nullopt;
    // The leading "/" ties the rule to the top of the tree and the trailing one limits it to
    // folders. Characters with a meaning in rules get a backslash: "data[1]" becomes
    // "/data\[1\]/".
    QByteArray rule = "/";
    for (const char c : relative) {
        if (QByteArrayView("\\*?[] !#").contains(c)) rule += '\\';
        rule += c;
    }
    return rule + '/';
}

// The mount points inside the working tree whose file system is not the tree's.
QList<QByteArray> otherFileSystemsIn(const QByteArray& tree, uint64_t device) {
    QList<QByteArray> found;
    // The "/" at the end keeps a sibling out: with the tree "/a/b", the mount point "/a/bc" does
    // not match. A root tree already ends in it.
    const QByteArray prefix = tree == "/" ? tree : tree + '/';
    for (const QByteArray& point : MountTable::mountPoints()) {
        if (!point.startsWith(prefix) || point.size() == prefix.size()) continue;
        const auto status = FileStatus::read(point, false);
        if (status && status->device != device) found.append(point.mid(prefix.size()));
    }
    return found;
}

// One reading of a working tree: libgit2's two comparisons (HEAD with the
// index, the index with the folder) put together the way git's short
// format reports them.
struct TreeReader {
    git_repository* repo;
    const std::atomic<bool>* cancel;
    QByteArray tree; // the working tree's real path, no trailing "/"
    uint64_t device = 0;
    QSet<QByteArray> mounts; // relative folders of other file systems, no trailing "/"

    bool ignoredByRules(const QByteArray& relative) const {
        int ignored = 0;
        // A failed lookup counts as not ignored.
        return git_ignore_path_is_ignored(&ignored, repo, relative.constData()) == 0 && ignored == 1;
    }

    std::function<void(QChar, QChar, const QByteArray&)> recordEntry;

    // git lists the ignored entries inside an untracked folder: finds them,
    // without leaving the tree's file system or entering another repository.
    bool walkForIgnored(const QByteArray& relative, int depth) {
        // `relative` must end in "/", since names are appended to it directly. A folder that can't
        // be opened is skipped and still returns true; false is kept for cancellation, which every
        // level passes up.
        DirectoryReader reader(FileUrl::joinPath(tree, relative), false);
        if (!reader.isOpen()) return true;
        DirectoryReader::Entry entry;
        while (reader.next(entry)) {
            if (isCancelled(cancel)) return false;
            const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
            if (name == "." || name == "..") continue;
            const QByteArray child = relative + name;
            bool isFolder = entry.type == DT_DIR;
            // The type from the directory listing is enough for a plain file. A folder is read
            // again for its device, and an unknown type to learn whether it is a folder at all.
            if (entry.type == DT_UNKNOWN || isFolder) {
                const auto st = FileStatus::read(reader.fd(), name.constData(), false);
                if (!st) continue;
                isFolder = st->isDirectory();
                if (isFolder && st->device != device) continue;
            }
            // An ignored folder is recorded as one entry and not entered; stateOf() lets its
            // contents inherit the state.
            if (ignoredByRules(child)) {
                recordEntry(u'!', u'!', isFolder ? child + '/' : child);
                continue;
            }
            if (!isFolder || depth >= maxWalkDepth) continue;
            // A folder with its own ".git" is another repository, whose ignored entries are not
            // this tree's to report.
            if (FileStatus::read(reader.fd(), (name + "/.git").constData(), false)) continue;
            if (!walkForIgnored(child + '/', depth + 1)) return false;
        }
        return true;
    }
};

} // namespace

std::optional<GitStatus> GitStatus::read(const QUrl& root, const std::atomic<bool>* cancel) {
    GitRepository repo(root);
    if (!repo) return std::nullopt;
    git_repository* r = repo.get();
    if (git_repository_is_bare(r)) return std::nullopt;
    const char* workdir = git_repository_workdir(r);
    if (!workdir) return std::nullopt;

    GitStatus status;
    status.root = root;
    status.branch = branchOf(r);
    TreeReader reader{r, cancel, resolvedPath(workdir), 0, {}, {}};
    // otherFileSystemsIn() adds its own "/" to the tree's path, so the one libgit2 supplies has to
    // go. The root "/" is left as it is.
    while (reader.tree.size() > 1 && reader.tree.endsWith('/'))
        reader.tree.chop(1);
    // Captures `status` by reference, so the reader must not be used after this function returns.
    // Paths are decoded here with FileName, as relativePath() does, so that lookups meet the same
    // keys.
    reader.recordEntry = [&status](QChar x, QChar y, const QByteArray& path) {
        status.record(x, y, FileName::decode(path));
    };
    const auto treeStatus = FileStatus::read(reader.tree, true);
    if (!treeStatus) return std::nullopt;
    reader.device = treeStatus->device;

    // Other file systems mounted inside the tree are not entered: to the
    // walk they are folders ignored for this reading only.
    for (const QByteArray& mount : otherFileSystemsIn(reader.tree, reader.device)) {
        // A mount that the repository's own rules ignore is left out of `mounts`, so it is still
        // reported as ignored. Only those hidden by the added rule are dropped from the result
        // later.
        if (reader.ignoredByRules(mount)) continue;
        const auto rule = exactFolderRule(mount);
        if (rule && git_ignore_add_rule(r, rule->constData()) == 0) reader.mounts.insert(mount);
    }

    git_index* index = nullptr;
    if (git_repository_index(&index, r) != 0) return std::nullopt;
    git_object* headTree = nullptr;
    // A branch without commits compares the index with nothing; any other
    // HEAD that can't be read makes the reading fail.
    if (git_repository_head_unborn(r) != 1 && git_revparse_single(&headTree, r, "HEAD^{tree}") != 0) {
        git_index_free(index);
        return std::nullopt;
    }
    QSet<QByteArray> intentToAdd;
    for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) intentToAdd.insert(entry->path);
    }

    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    options.progress_cb = stopWhenCancelled;
    options.payload = const_cast<std::atomic<bool>*>(cancel);
    git_diff* toIndex = nullptr;
    git_diff* toFolder = nullptr;
    int rc = git_diff_tree_to_index(&toIndex, r, reinterpret_cast<git_tree*>(headTree), index, &options);
    if (rc == 0) {
        git_diff_find_options find;
        git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION);
        // Pairs deleted and added files into renames. A heavily rewritten file may be split so
        // that its old content can be the source of a rename; a split that leads to no rename is
        // undone, and the file stays modified.
        find.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_AND_BREAK_REWRITES |
                     GIT_DIFF_FIND_RENAMES_FROM_REWRITES | GIT_DIFF_BREAK_REWRITES_FOR_RENAMES_ONLY;
        rc = git_diff_find_similar(toIndex, &find);
    }
    if (rc == 0) {
        // Set only after the first comparison, since ignored and untracked files concern the
        // folder side alone.
        options.flags |= GIT_DIFF_INCLUDE_IGNORED;
        switch (untrackedMode(r)) {
        case 0:
            break;
        case 2:
            options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
            break;
        default:
            options.flags |= GIT_DIFF_INCLUDE_UNTRACKED;
            break;
        }
        rc = git_diff_index_to_workdir(&toFolder, r, index, &options);
    }
    // Every path with its status bits, in path order.
    QMap<QByteArray, unsigned> flags;
    if (rc == 0) {
        for (size_t i = 0, n = git_diff_num_deltas(toIndex); i < n; ++i) {
            const git_diff_delta* d = git_diff_get_delta(toIndex, i);
            // Both comparisons add their bits under the same key, so a file staged and then edited
            // again ends with both an index bit and a work-tree bit, shown as "MM". A rename in
            // the index is filed under its new path, the one that exists in the folder.
            flags[QByteArray(d->new_file.path)] |= indexFlag(d->status);
        }
        for (size_t i = 0, n = git_diff_num_deltas(toFolder); i < n; ++i) {
            const git_diff_delta* d = git_diff_get_delta(toFolder, i);
            flags[QByteArray(d->old_file.path)] |= workdirFlag(d->status);
        }
    }
    // Freed before the result code is looked at, so success, failure and cancellation share one
    // cleanup. The pointers may still be null here, which the free functions accept.
    git_diff_free(toFolder);
    git_diff_free(toIndex);
    git_object_free(headTree);
    git_index_free(index);
    if (rc != 0 || isCancelled(cancel)) return std::nullopt;
    for (const QByteArray& path : intentToAdd)
        flags[path] |= 0; // git lists an intent-to-add file even when libgit2 has nothing to say

    QList<QByteArray> searched; // folders whose ignored entries git lists one by one
    for (auto it = flags.constBegin(); it != flags.constEnd(); ++it) {
        const QByteArray& path = it.key();
        const unsigned f = it.value();
        const bool isFolder = path.endsWith('/');
        if (f & GIT_STATUS_IGNORED) {
            // This folder is ignored only through the rule added above, so it is left out of the
            // result.
            if (isFolder && reader.mounts.contains(path.chopped(1))) continue;
            // libgit2 calls a folder that holds nothing to show (empty, or only
            // ignored entries) ignored; git shows nothing or its ignored entries.
            if (isFolder && !reader.ignoredByRules(path.chopped(1))) {
                searched.append(path);
                continue;
            }
            reader.recordEntry(u'!', u'!', path);
            continue;
        }
        if ((f & GIT_STATUS_INDEX_DELETED) && (f & GIT_STATUS_WT_NEW)) {
            // Removed from the index but kept on disk: git writes both lines.
            reader.recordEntry(u'D', u' ', path);
            // Must come second: both calls use the same path, and the later one leaves it
            // untracked in the table. The containing folders are marked dirty either way.
            reader.recordEntry(u'?', u'?', path);
            continue;
        }
        // Conflicts and files missing from disk go on to the general translation, so that they
        // don't appear as plain additions.
        if (intentToAdd.contains(path) && !(f & (GIT_STATUS_CONFLICTED | GIT_STATUS_WT_DELETED))) {
            reader.recordEntry(u' ', u'A', path);
            continue;
        }
        const auto [x, y] = columnsFor(f);
        if (x == u' ' && y == u' ') continue;
        reader.recordEntry(x, y, path);
        // An untracked folder arrives as a single entry, so ignored entries inside it are not
        // known yet. They are looked for after this loop.
        if (isFolder && x == u'?') searched.append(path);
    }
    for (const QByteArray& folder : searched)
        if (!reader.walkForIgnored(folder, 1)) return std::nullopt;
    return status;
}

std::optional<QString> GitStatus::relativePath(const QUrl& url) const {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    const QByteArray prefix = FileUrl::standardizedPath(FileUrl::path(root)) + '/';
    // The "/" in the prefix rejects both a sibling with a longer name and the root itself. With
    // the root "/r", "/r/src/x" gives "src/x", while "/r2/x" and "/r" give none.
    if (!path.startsWith(prefix)) return std::nullopt;
    return FileName::decode(path.mid(prefix.size()));
}

std::optional<GitStatus::State> GitStatus::stateOf(const QUrl& item) const {
    const auto relative = relativePath(item);
    if (!relative) return std::nullopt;
    // The item's own entry wins over anything inherited, so an ignored file inside an untracked
    // folder is reported as ignored.
    if (const auto it = states.constFind(*relative); it != states.constEnd()) return *it;
    qsizetype slash = relative->lastIndexOf(u'/');
    while (slash > 0) {
        const auto it = states.constFind(relative->left(slash));
        // Going up from the nearest folder, only untracked and ignored pass to the contents,
        // because those are recorded for a folder as a whole. With "build" ignored, "build/a/b.o"
        // is ignored too. Any other state of a folder says nothing about the items in it.
        if (it != states.constEnd() && (*it == State::untracked || *it == State::ignored)) return *it;
        slash = relative->lastIndexOf(u'/', slash - 1);
    }
    return std::nullopt;
}

bool GitStatus::containsChanges(const QUrl& folder) const {
    const auto relative = relativePath(folder);
    // The set holds the folders above changed entries, so an untracked folder recorded as one
    // entry is not in it by itself; stateOf() tells its state.
    return relative && dirtyFolders.contains(*relative);
}

} // namespace kestrove
