/*
 * Checks that free-space readings are kept apart by volume, announced late and only when their
 * text would change, and reused for folders on the same disk. The first test feeds readings in by
 * hand through record(), the second resolves paths against a made-up mount table, and the last
 * lets real readings run in the background. Because answers and change signals arrive through the
 * event loop, each check of them comes after the loop has been given a turn.
 */
#include "Support/DiskSpace.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

struct Posts {
    // The connection has no context object and the lambda holds this, so a Posts must stay at its
    // address for as long as the space can emit.
    explicit Posts(DiskSpace& space) { QObject::connect(&space, &DiskSpace::changed, [this] { ++count; }); }
    int count = 0;
};

TEST(DiskSpace, PostsOnlyWhenANewReadingReadsDifferently) {
    DiskSpace space;
    Posts posts(space);
    const QUrl volume = FileUrl::fromPath("/media/disk", true);
    const struct {
        int64_t free;
        bool posts;
    } readings[] = {
        {5'000'000, false},                                // the first reading of a volume
        {5'010'000, false},                                // "5 MB" both times
        {6'000'000, true},  {6'000'000, false}, {0, true}, // "Zero bytes"
        {0, false},
    };
    // The rows form one sequence, each judged against the reading before it: 6'000'000 posts after
    // 5'010'000, but the same number straight after it doesn't.
    for (const auto& r : readings) {
        EXPECT_EQ(space.record(volume, r.free), r.posts) << r.free;
        EXPECT_EQ(posts.count, 0); // never before the next turn of the main loop
        QCoreApplication::processEvents();
        EXPECT_EQ(posts.count, r.posts ? 1 : 0) << r.free;
        // Back to zero, so the next row counts its own signals alone.
        posts.count = 0;
    }
    // Volumes are apart.
    EXPECT_FALSE(space.record(FileUrl::fromPath("/", true), 1));
}

TEST(DiskSpace, VolumeIsTheLongestMountPointHoldingThePath) {
    QList<MountEntry> table(3);
    table[0].mountPoint = "/";
    table[1].mountPoint = "/media/disk";
    table[2].mountPoint = "/media/disk/inner";
    const struct {
        QByteArray path;
        QByteArray volume;
    } cases[] = {{"/media/disk/a/b", "/media/disk/"},
                 {"/media/diskette/a", "/"},
                 {"/media/disk/inner", "/media/disk/inner/"},
                 {"/home/x/../../media/disk/y", "/media/disk/"}};
    // The match goes by whole path components: "/media/diskette/a" begins with the letters of
    // "/media/disk" yet belongs to "/". The last row has its ".." steps resolved before it is
    // matched.
    for (const auto& c : cases)
        EXPECT_EQ(DiskSpace::volume(FileUrl::fromPath(c.path), table), FileUrl::fromPath(c.volume, true))
            << c.path.constData();
    // A URL that is no local file has no mount point to fall under, not even "/".
    EXPECT_EQ(DiskSpace::volume(QUrl("kestrove-remote:/.kestrove-remote/X/"), table), std::nullopt);
}

TEST(DiskSpace, LastAnswersFromMemoryForEveryFolderOfAVolume) {
    test::TempDir dir;
    dir.makeFolder("one");
    dir.makeFolder("two");
    DiskSpace space;
    EXPECT_EQ(space.last(dir.url("one", true)), std::nullopt); // starts a reading
    EXPECT_EQ(space.last(dir.url("one", true)), std::nullopt); // one is under way already
    EXPECT_EQ(space.readsStarted(), 1);
    ASSERT_TRUE(waitFor([&] { return space.last(dir.url("one", true)).has_value(); }));
    const std::optional<int64_t> first = space.last(dir.url("one", true));
    EXPECT_GT(*first, 0);
    // A different folder on the same volume gets the remembered number at once, and the count
    // below stays at 1.
    EXPECT_EQ(space.last(dir.url("two", true)), first);
    EXPECT_EQ(space.readsStarted(), 1);

    std::optional<int64_t> fresh;
    bool answered = false;
    // Unlike last(), read() hands its answer to a callback, so the test waits for the flag; an
    // empty optional would also count as answered.
    space.read(dir.url("two", true), [&](std::optional<int64_t> free) { fresh = free, answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_TRUE(fresh.has_value());
}

} // namespace
