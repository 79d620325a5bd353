/*
 * Checks the git badge table and the cache that feeds it from repositories built in a temporary
 * folder. A query for status or root returns at once, empty until work started in the background
 * has found the repository and read it; the cache then announces the repository's root through its
 * updated signal. The tests therefore ask, wait on a condition and ask again, using the cache's
 * counters to prove how much work was started. The setting that turns status on or off lives in
 * the process-wide user defaults, so the fixture clears it around each test.
 */
#include "Support/GitBadges.h"
#include "FileCore/GitFixture.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

TEST(GitBadges, LettersColoursAndLabels) {
    const struct {
        GitStatus::State state;
        QString letter, label;
        QRgb light;
    } cases[] = {
        {GitStatus::State::modified, "M", "Modified", 0xFF9500},
        {GitStatus::State::added, "A", "Added", 0x34C759},
        {GitStatus::State::deleted, "D", "Deleted", 0xFF3B30},
        {GitStatus::State::renamed, "R", "Renamed", 0x007AFF},
        {GitStatus::State::untracked, "U", "New, not tracked", 0x34C759},
        {GitStatus::State::ignored, "", "Ignored", 0},
        {GitStatus::State::conflicted, "!", "Conflict", 0xFF3B30},
        {GitStatus::State::staged, "S", "Staged", 0x30B0C7},
    };
    for (const auto& c : cases) {
        const GitCache::Badge badge = GitCache::badge(c.state, false);
        EXPECT_EQ(badge.letter, c.letter);
        EXPECT_EQ(badge.label, c.label);
        // Zero in the table means the colour is not compared, rather than that black is expected;
        // the ignored state is the one row that uses it.
        if (c.light) {
            // QColor::rgb() puts alpha in the top byte, so the mask turns 0xFFFF9500 into the
            // table's 0xFF9500.
            EXPECT_EQ(badge.color.rgb() & 0xFFFFFF, c.light) << c.label.toStdString();
        }
    }
    EXPECT_LT(GitCache::badge(GitStatus::State::ignored, true).color.alphaF(), 0.5);
}

class GitCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::standard().remove(GitCache::settingKey);
    }
    void TearDown() override { UserDefaults::standard().remove(GitCache::settingKey); }
    // Records the roots the cache announces.
    void listen(GitCache& cache) {
        // The lambda writes to the fixture through this, so a cache passed here must not outlive
        // the fixture; the tests keep theirs as locals of the test body.
        QObject::connect(&cache, &GitCache::updated, [this](const QString& root) { posted.append(root); });
    }
    test::TempDir dir;
    QStringList posted;
};

TEST_F(GitCacheTest, StatusIsReadOnceInTheBackgroundAndAnnouncedWhenItChanges) {
    test::GitFixture repo(dir.path("repo"));
    repo.write("a.txt", "a");
    dir.makeFolder("repo/sub");
    const QString root = QString::fromUtf8(dir.path("repo"));
    GitCache cache;
    listen(cache);

    // Unknown at first; finding the repository leads to one read.
    EXPECT_EQ(cache.status(dir.url("repo/sub", true)), std::nullopt);
    // Asked again before any event loop has run, so the first lookup is still pending: the count
    // of one below shows that the second call joined it.
    EXPECT_EQ(cache.status(dir.url("repo/sub", true)), std::nullopt);
    EXPECT_EQ(cache.rootLookupsStarted(), 1);
    ASSERT_TRUE(waitFor([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QStringList{root});
    EXPECT_EQ(cache.readsStarted(), 1);
    const std::optional<GitStatus> status = cache.status(dir.url("repo/sub", true));
    ASSERT_TRUE(status);
    // The file was written but never added to git, hence untracked.
    EXPECT_EQ(status->stateOf(dir.url("repo/a.txt")), GitStatus::State::untracked);
    const std::optional<QUrl> found = cache.root(dir.url("repo/sub", true));
    ASSERT_TRUE(found);
    EXPECT_EQ(FileUrl::path(*found), dir.path("repo"));

    // A second refresh while one runs starts nothing; an unchanged status posts nothing.
    cache.refresh(dir.url("repo", true));
    cache.refresh(dir.url("repo", true));
    // Two in total: the read that followed the root lookup, and one for the pair of refreshes.
    EXPECT_EQ(cache.readsStarted(), 2);
    // No signal is expected from this read, so the wait has to watch isReading instead of posted.
    ASSERT_TRUE(waitFor([&] { return !cache.isReading(dir.url("repo", true)); }));
    EXPECT_EQ(posted.size(), 1);

    repo.write("b.txt", "b");
    cache.refresh(dir.url("repo", true));
    ASSERT_TRUE(waitFor([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted.last(), root);
    const std::optional<GitStatus> changed = cache.status(dir.url("repo/sub", true));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->stateOf(dir.url("repo/b.txt")), GitStatus::State::untracked);
}

TEST_F(GitCacheTest, SettingOffHidesStatusButRefreshStillReads) {
    test::GitFixture repo(dir.path("repo"));
    repo.write("a.txt", "a");
    GitCache cache;
    listen(cache);
    UserDefaults::standard().setValue(GitCache::settingKey, false);
    EXPECT_EQ(cache.status(dir.url("repo", true)), std::nullopt);
    // With the setting off, status returns before any work begins, so even the root lookup is not
    // counted.
    EXPECT_EQ(cache.readsStarted(), 0);
    EXPECT_EQ(cache.rootLookupsStarted(), 0);
    cache.refresh(dir.url("repo", true));
    ASSERT_TRUE(waitFor([&] { return posted.size() == 1; }));
    // The read has finished and been announced by now, so the empty answer comes from the setting
    // and not from missing data.
    EXPECT_EQ(cache.status(dir.url("repo", true)), std::nullopt);
    UserDefaults::standard().setValue(GitCache::settingKey, true);
    // Polled, since a call to status may only start the work whose result a later call returns.
    ASSERT_TRUE(waitFor([&] { return cache.status(dir.url("repo", true)).has_value(); }));
}

TEST_F(GitCacheTest, AFolderOutsideRepositoriesIsLookedUpOnce) {
    dir.makeFolder("plain/inner");
    GitCache cache;
    listen(cache);
    EXPECT_EQ(cache.root(dir.url("plain/inner", true)), std::nullopt);
    // root() answers nullopt both for "not looked up yet" and for "no repository"; isRootKnown
    // tells the two apart, so the calls after this wait test the remembered negative answer.
    ASSERT_TRUE(waitFor([&] { return cache.isRootKnown(dir.url("plain/inner", true)); }));
    EXPECT_EQ(cache.root(dir.url("plain/inner", true)), std::nullopt);
    EXPECT_EQ(cache.status(dir.url("plain/inner", true)), std::nullopt);
    EXPECT_EQ(cache.rootLookupsStarted(), 1);
    EXPECT_EQ(cache.readsStarted(), 0);
    EXPECT_TRUE(posted.isEmpty());
}

} // namespace
