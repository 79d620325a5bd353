#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <optional>

struct git_repository;

namespace kestrove {

// An open libgit2 repository found at or above a folder (not crossing into
// another file system), closed when the object goes. Only in-process reads
// are made through it: no configured program ever runs.
class GitRepository {
public:
    explicit GitRepository(const QUrl& folder);
    ~GitRepository();
    GitRepository(const GitRepository&) = delete;
    GitRepository& operator=(const GitRepository&) = delete;

    explicit operator bool() const { return m_repo != nullptr; }
    git_repository* get() const { return m_repo; }

    // The working tree's top folder, as libgit2 gives it (ending in "/");
    // empty for a bare repository or none.
    QByteArray workdir() const;
    // The paths of the files the index tracks, relative to the working tree
    // ("/" separated, as stored); none when the index can't be read.
    std::optional<QList<QByteArray>> trackedPaths() const;

private:
    git_repository* m_repo = nullptr;
};

} // namespace kestrove
