#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <atomic>
#include <optional>

namespace kestrove {

// The state of a Git working tree, read once for the whole tree and then
// asked per item without further work. Reading goes through libgit2 in
// process: a repository's own settings (fsmonitor, filter drivers, hooks)
// never run a command because a folder is shown. A value never changes after
// it is read and may be shared between threads.
class GitStatus {
public:
    enum class State : char {
        modified = 'M',
        added = 'A',
        deleted = 'D',
        renamed = 'R',
        untracked = '?',
        ignored = '!',
        conflicted = 'U',
        staged = 'S',
    };
    static std::optional<State> stateFromString(const QString& code);

    QUrl root;                    // the working tree's top folder, as passed to read()
    QString branch;               // empty when unknown
    QHash<QString, State> states; // by path relative to the root ("/" separated)
    QSet<QString> dirtyFolders;   // relative folders holding a change that is not ignored

    // The nearest folder at or above the URL (short of "/") that holds an
    // entry named ".git", not looking beyond the URL's file system; none when
    // there is none.
    static std::optional<QUrl> repositoryRoot(const QUrl& url);
    // The status of the working tree at `root`, as git's short format with
    // ignored entries reports it; none when it is no working tree, the
    // repository cannot be read or `cancel` became true. Other file systems
    // mounted inside the tree are not entered.
    static std::optional<GitStatus> read(const QUrl& root, const std::atomic<bool>* cancel = nullptr);

    std::optional<State> stateOf(const QUrl& item) const;
    bool containsChanges(const QUrl& folder) const;

    // Relative paths are decoded without loss (FileName), so names that are
    // not valid UTF-8 are found again.
    std::optional<QString> relativePath(const QUrl& url) const;

    bool operator==(const GitStatus&) const = default;

private:
    // Records one entry with index column `x` and work-tree column `y`;
    // returns the state recorded (none for an empty path).
    std::optional<State> record(QChar x, QChar y, QString path);
};

// Makes libgit2 ready for use (once per process, thread-safe).
void ensureGitLibraryInitialised();

} // namespace kestrove
