#include "FileCore/GitStatus.h"

#include "FileCore/GitRepository.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <git2.h>
#include <mutex>

namespace kestrove {

void ensureGitLibraryInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

std::optional<GitStatus::State> GitStatus::stateFromString(const QString& code) {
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

QString GitStatus::toString(State state) {
    return QString(QChar(char16_t(state)));
}

std::optional<QUrl> GitStatus::repositoryRoot(const QUrl& url) {
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    while (path != "/") {
        if (FileStatus::read(FileUrl::joinPath(path, ".git"), false)) return FileUrl::fromPath(path, true);
        path = FileUrl::parentPath(path);
    }
    return std::nullopt;
}

namespace {

GitStatus::State stateFor(QChar x, QChar y) {
    using S = GitStatus::State;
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
    if (git_reference_lookup(&head, repo, "HEAD") != 0) return {};
    QByteArray name;
    if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
        name = git_reference_symbolic_target(head);
        if (name.startsWith("refs/heads/")) name = name.mid(11);
    } else {
        name = "HEAD (no branch)";
    }
    git_reference_free(head);
    return QString::fromUtf8(name);
}

} // namespace

std::optional<GitStatus::State> GitStatus::record(QChar x, QChar y, QString path) {
    if (path.endsWith(u'/')) path.chop(1);
    if (path.isEmpty()) return std::nullopt;
    const State state = stateFor(x, y);
    if (state != State::ignored) {
        qsizetype slash = path.lastIndexOf(u'/');
        while (slash > 0) {
            dirtyFolders.insert(path.left(slash));
            slash = path.lastIndexOf(u'/', slash - 1);
        }
    }
    states.insert(path, state);
    return state;
}

GitStatus GitStatus::parse(const QByteArray& output, const QUrl& root) {
    GitStatus status;
    status.root = root;
    const QList<QByteArray> pieces = output.split('\0');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray& piece = pieces[i];
        if (piece.isEmpty()) continue;
        if (piece.startsWith("## ")) {
            QString branch = QString::fromUtf8(piece.mid(3));
            const qsizetype dots = branch.indexOf(QLatin1String("..."));
            if (dots >= 0) branch.truncate(dots);
            const QLatin1String noCommits("No commits yet on ");
            if (branch.startsWith(noCommits)) branch.remove(0, noCommits.size());
            status.branch = branch;
            continue;
        }
        if (piece.size() < 4) continue;
        const QChar x = QChar::fromLatin1(piece.at(0));
        const QChar y = QChar::fromLatin1(piece.at(1));
        const auto state = status.record(x, y, FileName::decode(piece.mid(3)));
        // A rename or copy is followed by the entry's former path.
        if (state == State::renamed || x == u'C') {
            ++i;
            while (i < pieces.size() && pieces[i].isEmpty())
                ++i;
        }
    }
    return status;
}

std::optional<GitStatus> GitStatus::read(const QUrl& root) {
    GitRepository repo(root);
    if (!repo) return std::nullopt;
    git_repository* r = repo.get();
    if (git_repository_is_bare(r)) return std::nullopt;

    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_IGNORED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX |
                    GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    switch (untrackedMode(r)) {
    case 0:
        break;
    case 2:
        options.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
        break;
    default:
        options.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED;
        break;
    }
    git_status_list* list = nullptr;
    if (git_status_list_new(&list, r, &options) != 0) return std::nullopt;

    GitStatus status;
    status.root = root;
    status.branch = branchOf(r);
    const size_t count = git_status_list_entrycount(list);
    status.states.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list, i);
        if (!entry) continue;
        const auto [x, y] = columnsFor(entry->status);
        if (x == u' ' && y == u' ') continue;
        const char* path = nullptr;
        if (entry->index_to_workdir) path = entry->index_to_workdir->old_file.path;
        if (!path && entry->head_to_index) path = entry->head_to_index->new_file.path;
        if (!path) continue;
        status.record(x, y, FileName::decode(path, qsizetype(qstrlen(path))));
    }
    git_status_list_free(list);
    return status;
}

std::optional<QString> GitStatus::relativePath(const QUrl& url) const {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    const QByteArray prefix = FileUrl::standardizedPath(FileUrl::path(root)) + '/';
    if (!path.startsWith(prefix)) return std::nullopt;
    return FileName::decode(path.mid(prefix.size()));
}

std::optional<GitStatus::State> GitStatus::stateOf(const QUrl& item) const {
    const auto relative = relativePath(item);
    if (!relative) return std::nullopt;
    if (const auto it = states.constFind(*relative); it != states.constEnd()) return *it;
    qsizetype slash = relative->lastIndexOf(u'/');
    while (slash > 0) {
        const auto it = states.constFind(relative->left(slash));
        if (it != states.constEnd() && (*it == State::untracked || *it == State::ignored)) return *it;
        slash = relative->lastIndexOf(u'/', slash - 1);
    }
    return std::nullopt;
}

bool GitStatus::containsChanges(const QUrl& folder) const {
    const auto relative = relativePath(folder);
    return relative && dirtyFolders.contains(*relative);
}

int GitStatus::changedCount() const {
    int count = 0;
    for (const State state : states)
        if (state != State::ignored) ++count;
    return count;
}

} // namespace kestrove
