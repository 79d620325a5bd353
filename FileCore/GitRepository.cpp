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

} // namespace kestrove
