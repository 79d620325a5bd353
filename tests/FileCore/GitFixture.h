/*
 * Wraps one repository for a test: the constructor creates it, write puts files into the working
 * tree, add and unstage change the index, and commit records what the index holds. Tests call them
 * in that order, since commit does not look at the working tree. Each method opens and frees its
 * own libgit2 objects and shares just the repository handle. A libgit2 error becomes a test
 * failure through check, which does not stop the code after it.
 */
#pragma once

// Builds small Git repositories in process with libgit2, so the tests need no
// git program.
#include "common/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <git2.h>
#include <gtest/gtest.h>

namespace kestrove::test {

class GitFixture {
public:
    // A new repository in `path` whose first branch is `branch`.
    explicit GitFixture(const QByteArray& path, const char* branch = "main") : m_path(path) {
        // libgit2 counts these calls, so each fixture pairs its own with a shutdown and several
        // can exist at once.
        git_libgit2_init();
        git_repository_init_options options;
        git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
        options.flags = GIT_REPOSITORY_INIT_MKPATH;
        options.initial_head = branch;
        check(git_repository_init_ext(&m_repo, path.constData(), &options));
    }
    ~GitFixture() {
        // The handle must be freed while libgit2 is still initialised, so this comes before the
        // shutdown.
        git_repository_free(m_repo);
        git_libgit2_shutdown();
    }
    // A copy would free the same repository handle a second time.
    GitFixture(const GitFixture&) = delete;
    GitFixture& operator=(const GitFixture&) = delete;

    git_repository* repo() const { return m_repo; }
    const QByteArray& path() const { return m_path; }

    void write(const QByteArray& relative, const QByteArray& content) const {
        const QByteArray full = m_path + '/' + relative;
        const qsizetype slash = full.lastIndexOf('/');
        // For "src/main.c" this is the repository's src folder. For a plain "a.txt" it is the
        // repository itself, where mkdir fails because it exists and the result is ignored.
        QByteArray folder = full.left(slash);
        ::mkdir(folder.constData(), 0755); // one level is enough for these tests
        FILE* f = ::fopen(full.constData(), "wb");
        ASSERT_TRUE(f) << full.constData();
        ::fwrite(content.constData(), 1, size_t(content.size()), f);
        ::fclose(f);
    }

    void add(const QList<QByteArray>& paths) const {
        git_index* index = nullptr;
        check(git_repository_index(&index, m_repo));
        for (const QByteArray& p : paths)
            check(git_index_add_bypath(index, p.constData()));
        // Until this call the additions exist just in memory, and a reader that opens the
        // repository would not see them.
        check(git_index_write(index));
        git_index_free(index);
    }

    void unstage(const QByteArray& p) const {
        git_index* index = nullptr;
        check(git_repository_index(&index, m_repo));
        // Takes the path out of the index and leaves the file in the working tree.
        check(git_index_remove_bypath(index, p.constData()));
        check(git_index_write(index));
        git_index_free(index);
    }

    // Commits the index on HEAD; returns the new commit.
    git_oid commit(const char* message, const char* author = "Ada", git_time_t time = 1700000000,
                   const char* ref = "HEAD") const {
        git_index* index = nullptr;
        check(git_repository_index(&index, m_repo));
        git_oid treeId{}, commitId{};
        check(git_index_write_tree(&treeId, index));
        git_index_free(index);
        git_tree* tree = nullptr;
        check(git_tree_lookup(&tree, m_repo, &treeId));
        git_signature* sig = nullptr;
        check(git_signature_new(&sig, author, "ada@example.org", time, 0));
        git_commit* parent = nullptr;
        git_oid parentId{};
        // False while the reference has no commit yet, as in a new repository; the commit then
        // becomes a root without parents.
        const bool hasParent = git_reference_name_to_id(&parentId, m_repo, ref) == 0;
        if (hasParent) check(git_commit_lookup(&parent, m_repo, &parentId));
        const git_commit* parents[] = {parent};
        // Also moves `ref` to the new commit. libgit2 requires the first parent to be the current
        // tip of that reference, so the parent is looked up through the same name.
        check(git_commit_create(&commitId, m_repo, ref, sig, sig, nullptr, message, tree, hasParent ? 1 : 0,
                                hasParent ? parents : nullptr));
        git_commit_free(parent);
        git_signature_free(sig);
        git_tree_free(tree);
        return commitId;
    }

    void setConfig(const char* key, const char* value) const {
        git_config* config = nullptr;
        check(git_repository_config(&config, m_repo));
        check(git_config_set_string(config, key, value));
        git_config_free(config);
    }

    void setReference(const char* name, const git_oid& id) const {
        git_reference* ref = nullptr;
        // The 1 allows an existing reference of that name to be replaced.
        check(git_reference_create(&ref, m_repo, name, &id, 1, nullptr));
        git_reference_free(ref);
    }

    static void check(int rc) {
        if (rc != 0) {
            const git_error* e = git_error_last();
            ADD_FAILURE() << "libgit2: " << (e ? e->message : "error");
        }
    }

private:
    QByteArray m_path;
    git_repository* m_repo = nullptr;
};

} // namespace kestrove::test
