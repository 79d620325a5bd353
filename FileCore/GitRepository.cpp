/*
 * Ties a libgit2 repository handle to the life of one object and copies data out of it. The
 * constructor readies the library before its first libgit2 call, and a failed open leaves the
 * handle null, which the other methods and the destructor check.
 */
#include "FileCore/GitRepository.h"

#include "FileCore/GitStatus.h"
#include "platform/FileUrl.h"

#include <git2.h>

namespace kestrove {

GitRepository::GitRepository(const QUrl& folder) {
    ensureGitLibraryInitialised();
    const QByteArray path = FileUrl::path(folder);
    if (git_repository_open_ext(&m_repo, path.constData(), 0, nullptr) != 0) m_repo = nullptr;
}

GitRepository::~GitRepository() {
    if (m_repo) git_repository_free(m_repo);
}

QByteArray GitRepository::workdir() const {
    const char* workdir = m_repo ? git_repository_workdir(m_repo) : nullptr;
    return workdir ? QByteArray(workdir) : QByteArray();
}

std::optional<QList<QByteArray>> GitRepository::trackedPaths() const {
    git_index* index = nullptr;
    if (!m_repo || git_repository_index(&index, m_repo) != 0) return std::nullopt;
    QList<QByteArray> paths;
    const size_t count = git_index_entrycount(index);
    paths.reserve(qsizetype(count));
    // Entries belong to the index, so each path is copied before the index is freed.
    for (size_t i = 0; i < count; ++i)
        if (const git_index_entry* entry = git_index_get_byindex(index, i))
            paths.append(QByteArray(entry->path));
    git_index_free(index);
    return paths;
}

} // namespace kestrove
