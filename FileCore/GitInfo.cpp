/*
 * Answers two questions about a repository's history through libgit2: how far HEAD and its
 * upstream have diverged, and which commits are newest. Both functions open their own repository,
 * keep nothing between calls and turn a failure into no value or a shorter list. The libgit2
 * objects are freed by hand before the repository closes at return, so text is copied out of them
 * first.
 */
#include "FileCore/GitInfo.h"

#include "FileCore/GitRepository.h"

#include <git2.h>

namespace kestrove::GitInfo {

namespace {

QString text(const char* bytes) {
    return bytes ? QString::fromUtf8(bytes) : QString();
}

} // namespace

std::optional<AheadBehind> aheadBehind(const QUrl& root) {
    GitRepository repo(root);
    if (!repo) return std::nullopt;
    git_reference* head = nullptr;
    // Fails for a branch without commits, so such a repository gives no value rather than zeros.
    if (git_repository_head(&head, repo.get()) != 0) return std::nullopt;
    std::optional<AheadBehind> result;
    git_reference* upstream = nullptr;
    if (git_reference_is_branch(head) && git_branch_upstream(&upstream, head) == 0) {
        git_oid local, remote;
        size_t ahead = 0, behind = 0;
        // The result stays unset unless all three calls succeed, so {0, 0} means level with the
        // upstream. With 2 commits only on HEAD and 3 only on the upstream it is {2, 3}.
        if (git_reference_name_to_id(&local, repo.get(), "HEAD") == 0 &&
            git_reference_name_to_id(&remote, repo.get(), git_reference_name(upstream)) == 0 &&
            git_graph_ahead_behind(&ahead, &behind, repo.get(), &local, &remote) == 0)
            result = AheadBehind{qint64(ahead), qint64(behind)};
        git_reference_free(upstream);
    }
    git_reference_free(head);
    return result;
}

QList<Commit> recentCommits(const QUrl& root, int limit) {
    QList<Commit> commits;
    if (limit <= 0) return commits;
    GitRepository repo(root);
    if (!repo) return commits;
    git_revwalk* walk = nullptr;
    if (git_revwalk_new(&walk, repo.get()) != 0) return commits;
    git_revwalk_sorting(walk, GIT_SORT_TIME);
    if (git_revwalk_push_head(walk) == 0) {
        git_oid oid;
        while (commits.size() < limit && git_revwalk_next(&oid, walk) == 0) {
            git_commit* commit = nullptr;
            // A commit that can't be loaded ends the list early; those already gathered are kept.
            if (git_commit_lookup(&commit, repo.get(), &oid) != 0) break;
            git_buf shortId = GIT_BUF_INIT;
            QString hash;
            if (git_object_short_id(&shortId, reinterpret_cast<const git_object*>(commit)) == 0)
                hash = QString::fromLatin1(shortId.ptr, qsizetype(shortId.size));
            git_buf_dispose(&shortId);
            const git_signature* author = git_commit_author(commit);
            commits.append(Commit{hash, text(git_commit_summary(commit)),
                                  author ? text(author->name) : QString(),
                                  Date::fromUnix(double(git_commit_time(commit)))});
            git_commit_free(commit);
        }
    }
    git_revwalk_free(walk);
    return commits;
}

} // namespace kestrove::GitInfo
