#include "FileOps/Sync/Duplicates.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::statOf;
using kestrove::test::TempDir;

namespace {

QByteArray bytes(int size, char fill) {
    QByteArray data(size, fill);
    for (int i = 0; i < size; i += 997)
        data[i] = char(i / 997); // not one repeated byte throughout
    return data;
}

// Each group as its size and its files' paths below the fixture, sorted.
QList<QPair<int64_t, QList<QByteArray>>> summary(const QList<Duplicates::Group>& groups, const TempDir& dir) {
    QList<QPair<int64_t, QList<QByteArray>>> out;
    for (const Duplicates::Group& group : groups) {
        QList<QByteArray> paths;
        for (const FileItem& file : group.files)
            paths.append(file.path().mid(dir.path().size() + 1));
        std::sort(paths.begin(), paths.end());
        out.append({group.size, paths});
    }
    return out;
}

} // namespace

TEST(Duplicates, GroupsIdenticalFilesByWastedSpace) {
    TempDir dir;
    const QByteArray ten = bytes(10000, 'a');
    dir.writeFile("f/one/ten", ten);
    dir.writeFile("f/two/ten copy", ten);
    const QByteArray three = bytes(4000, 'b');
    dir.writeFile("f/x", three);
    dir.writeFile("f/y", three);
    dir.writeFile("f/one/z", three);
    dir.writeFile("f/same-size-other", bytes(4000, 'c')); // same size, other contents
    dir.writeFile("f/unique", bytes(5000, 'd'));

    const auto groups = Duplicates::find({dir.url("f", true)}, 1, false);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].wasted(), 10000);
    EXPECT_EQ(groups[1].wasted(), 8000);
    EXPECT_EQ(summary(groups, dir),
              (QList<QPair<int64_t, QList<QByteArray>>>{{10000, {"f/one/ten", "f/two/ten copy"}},
                                                        {4000, {"f/one/z", "f/x", "f/y"}}}));
    EXPECT_EQ(groups[0].hash.size(), 64);
    EXPECT_EQ(groups[0].hash, groups[0].hash.toLower());
}

TEST(Duplicates, EachFileCountsOnceAndHardLinksAreNotCopies) {
    TempDir dir;
    const QByteArray data = bytes(3000, 'h');
    dir.writeFile("f/sub/original", data);
    ASSERT_EQ(::link(dir.path("f/sub/original").constData(), dir.path("f/hard link").constData()), 0);
    // A file and its hard link share one copy of the contents: no group.
    EXPECT_TRUE(Duplicates::find({dir.url("f", true)}, 1, false).isEmpty());
    // The same folder twice, or with its subfolder, reaches each file once.
    EXPECT_TRUE(Duplicates::find({dir.url("f", true), dir.url("f/sub", true), dir.url("f", true)}, 1, false)
                    .isEmpty());
    // A real copy makes a group with one of the two names.
    dir.writeFile("f/copy", data);
    const auto groups = Duplicates::find({dir.url("f", true), dir.url("f/sub", true)}, 1, false);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].files.size(), 2);
}

TEST(Duplicates, MinimumSizeAndHiddenItems) {
    const struct {
        const char* name;
        int64_t minSize;
        bool includeHidden;
        int groups;
    } cases[] = {
        {"one byte below the minimum", 2049, true, 0},
        {"exactly the minimum", 2048, true, 1},
        {"hidden left out", 1, false, 0},
        {"hidden included", 1, true, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const QByteArray data = bytes(2048, 'm');
        if (QByteArray(c.name).startsWith("hidden")) {
            // One visible file; its copies are hidden by a dot, a hidden
            // folder or the folder's ".hidden" list.
            for (const char* name : {"f/visible", "f/.dot", "f/.folder/inside", "f/listed"})
                dir.writeFile(name, data);
            dir.writeFile("f/.hidden", "listed\n");
            const auto groups = Duplicates::find({dir.url("f", true)}, c.minSize, c.includeHidden);
            ASSERT_EQ(groups.size(), c.groups) << c.name;
            if (c.groups) {
                EXPECT_EQ(groups[0].files.size(), 4) << c.name; // visible, .dot, inside, listed
            }
        } else {
            dir.writeFile("f/a", data);
            dir.writeFile("f/b", data);
            EXPECT_EQ(Duplicates::find({dir.url("f", true)}, c.minSize, c.includeHidden).size(), c.groups)
                << c.name;
        }
    }
}

TEST(Duplicates, FilesThatDifferPastTheQuickKeyAreNotCopies) {
    TempDir dir;
    // 100,000 bytes: the quick key reads only the first 64 KiB.
    QByteArray a = bytes(100000, 'q'), b = a;
    b[90000] = 'X';
    dir.writeFile("f/a", a);
    dir.writeFile("f/b", b);
    // 1,000,000 bytes: first and last 64 KiB agree, the middle differs.
    QByteArray big = bytes(1000000, 'r'), other = big;
    other[500000] = 'X';
    dir.writeFile("f/big", big);
    dir.writeFile("f/other", other);
    EXPECT_TRUE(Duplicates::find({dir.url("f", true)}, 1, false).isEmpty());
    // A true copy of the large one is found.
    dir.writeFile("f/big copy", big);
    const auto groups = Duplicates::find({dir.url("f", true)}, 1, false);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(summary(groups, dir).first().second, (QList<QByteArray>{"f/big", "f/big copy"}));
}

TEST(Duplicates, OnlyWholeContentsDecide) {
    // Pairs of one size that agree up to a point: a copy only when they
    // agree throughout, wherever the first difference lies.
    const struct {
        const char* name;
        int size;
        int differsAt; // -1: a true copy
    } cases[] = {
        {"small, last byte", 4096, 4095},
        {"small copy", 4096, -1},
        {"one byte past the first block", 4097, 4096},
        {"just past the first block", 6000, 5000},
        {"past the first block, copy", 6000, -1},
        {"last byte of a large file", 300000, 299999},
        {"middle of a large file", 300000, 150000},
        {"large copy", 300000, -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        QByteArray a = bytes(c.size, 'p'), b = a;
        if (c.differsAt >= 0) b[c.differsAt] = char(b[c.differsAt] ^ 1);
        dir.writeFile("f/a", a);
        dir.writeFile("f/b", b);
        const auto groups = Duplicates::find({dir.url("f", true)}, 1, false);
        EXPECT_EQ(groups.size(), c.differsAt < 0 ? 1 : 0) << c.name;
    }
}

TEST(Duplicates, ManySizesGiveTheSameGroupsEveryTime) {
    // Groups of many sizes, with same-size strangers beside them, are found
    // whole and in one order however the sizes are shared out.
    TempDir dir;
    QList<QPair<int64_t, QList<QByteArray>>> expected;
    for (int s = 0; s < 60; ++s) {
        const int size = 5000 + s * 1000;
        const QByteArray data = bytes(size, char('a' + s % 26));
        QByteArray other = data;
        other[size / 2] = char(other[size / 2] ^ 1);
        const QByteArray n = QByteArray::number(s);
        dir.writeFile("f/" + n + "-1", data);
        dir.writeFile("f/sub/" + n + "-2", data);
        dir.writeFile("f/" + n + "-other", other);
        expected.prepend({size, {"f/" + n + "-1", "f/sub/" + n + "-2"}});
    }
    const auto first = Duplicates::find({dir.url("f", true)}, 1, false);
    EXPECT_EQ(summary(first, dir), expected);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(Duplicates::find({dir.url("f", true)}, 1, false), first) << run;
}

// Birth times can't be set: returns once the clock the file system stamps
// files with (a coarse one, ticking every few milliseconds) has passed the
// time `path` was made, so that a file made next is younger.
static void waitPastTheMaking(const QByteArray& path) {
    const struct ::stat made = statOf(path);
    const auto passed = [&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > made.st_ctim.tv_sec ||
               (now.tv_sec == made.st_ctim.tv_sec && now.tv_nsec > made.st_ctim.tv_nsec);
    };
    while (!passed())
        QThread::msleep(1);
}

TEST(Duplicates, MembersComeOldestFirst) {
    TempDir dir;
    const QByteArray data = bytes(1500, 'o');
    dir.writeFile("f/z-oldest", data);
    waitPastTheMaking(dir.path("f/z-oldest"));
    dir.writeFile("f/a-newer", data);
    waitPastTheMaking(dir.path("f/a-newer"));
    dir.writeFile("f/m-newest", data);
    const auto groups = Duplicates::find({dir.url("f", true)}, 1, false);
    ASSERT_EQ(groups.size(), 1);
    QStringList order;
    for (const FileItem& file : groups[0].files)
        order.append(file.name);
    EXPECT_EQ(order, (QStringList{"z-oldest", "a-newer", "m-newest"}));
}

TEST(Duplicates, CancellationGivesNothingAndProgressCountsInThousands) {
    TempDir dir;
    for (int i = 0; i < 2001; ++i)
        dir.writeFile("f/" + QByteArray::number(i), "same");
    QList<int64_t> heard;
    const auto groups = Duplicates::find({dir.url("f", true)}, 1, false, {},
                                         [&](int64_t candidates) { heard.append(candidates); });
    EXPECT_EQ(heard, QList<int64_t>{2000});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].wasted(), 4 * 2000);

    // Stopped during the walk, or after it before any size is hashed.
    for (int stopAt : {1, 2}) {
        int asked = 0;
        EXPECT_TRUE(
            Duplicates::find({dir.url("f", true)}, 1, false, [&] { return ++asked >= stopAt; }).isEmpty())
            << stopAt;
    }
}

TEST(Duplicates, TrashingTakesOnlyCopiesThatAndWhoseKeptCopyAreStillAsFound) {
    TempDir dir;
    const struct {
        const char* name;
        int size;
    } files[] = {{"kept", 3000},       {"edited", 3000},        {"plain", 3000},         {"linked", 3000},
                 {"touched", 3000},    {"kept-edited/a", 4000}, {"kept-edited/b", 4000}, {"two-kept/a", 5000},
                 {"two-kept/b", 5000}, {"two-kept/c", 5000}};
    for (const auto& f : files)
        dir.writeFile("f/" + QByteArray(f.name), bytes(f.size, 'r'));
    const QList<Duplicates::Group> groups = Duplicates::find({dir.url("f", true)}, 1, false);
    ASSERT_EQ(groups.size(), 3);
    QSet<QByteArray> ticked;
    for (const char* name : {"edited", "plain", "linked", "touched", "kept-edited/b", "two-kept/b"})
        ticked.insert(dir.path("f/" + QByteArray(name)));

    // Edited in place with size and date kept (a ticked copy, the only kept
    // copy of a group, one of two kept copies); a ticked copy replaced by a
    // link to a file of the same contents.
    for (const char* name : {"edited", "kept-edited/a", "two-kept/a"}) {
        const QByteArray path = dir.path("f/" + QByteArray(name));
        const struct stat before = test::statOf(path);
        QByteArray data = test::readFile(path);
        data[1] = char(data[1] + 1);
        dir.writeFile("f/" + QByteArray(name), data);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    // A ticked copy whose dates changed but not its contents is still a copy.
    const struct timespec later[2] = {{1800000000, 1}, {1800000000, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("f/touched").constData(), later, 0), 0);
    dir.writeFile("f/identical", test::readFile(dir.path("f/plain")));
    ASSERT_EQ(::unlink(dir.path("f/linked").constData()), 0);
    dir.makeSymlink("f/linked", "identical");

    const OperationRecordPtr record =
        Duplicates::trash(groups, ticked, TrashCan::folder(dir.url("bin", true)));
    QList<QByteArray> trashed, changed;
    for (const OperationRecord::Step& step : record->steps())
        trashed.append(FileUrl::path(step.original()).mid(dir.path().size() + 3));
    for (const OperationRecord::Failure& failure : record->failures())
        changed.append(FileUrl::path(failure.url).mid(dir.path().size() + 3));
    std::sort(trashed.begin(), trashed.end());
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(trashed, (QList<QByteArray>{"plain", "touched", "two-kept/b"}));
    EXPECT_EQ(changed, (QList<QByteArray>{"edited", "kept-edited/b", "linked"}));
    EXPECT_EQ(test::namesIn(dir.path("bin")), (QList<QByteArray>{"b", "plain", "touched"}));
    EXPECT_TRUE(test::exists(dir.path("f/edited")) && test::exists(dir.path("f/kept-edited/b")));
}

TEST(Duplicates, CopiesDeeperThanPathMaxAreFoundAndCheckedBeforeTrashing) {
    TempDir dir;
    const QByteArray content = bytes(6000, 'p');
    dir.writeFile("f/top", content);
    // Folders of 61 bytes a level, down past PATH_MAX: a copy whose own path
    // is too long for one call in a folder whose path is not, and a copy in a
    // folder whose path is too long as well.
    const QByteArray level(60, 'd');
    const QByteArray copy(60, 'c');
    QByteArray folder = dir.path("f");
    FileCalls::Descriptor current(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(current.isOpen());
    QList<QByteArray> deep;
    const auto writeCopy = [&] {
        const int fd = ::openat(current.get(), copy.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
        deep.append(folder + '/' + copy);
    };
    while (folder.size() < PATH_MAX + 200) {
        ASSERT_EQ(::mkdirat(current.get(), level.constData(), 0755), 0);
        current = FileCalls::Descriptor(::openat(current.get(), level.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(current.isOpen());
        folder += '/' + level;
        if (folder.size() < PATH_MAX && folder.size() + 1 + copy.size() >= PATH_MAX) writeCopy();
    }
    writeCopy();
    ASSERT_EQ(deep.size(), 2);

    const QList<Duplicates::Group> groups = Duplicates::find({dir.url("f", true)}, 1, false);
    ASSERT_EQ(groups.size(), 1);
    QStringList found; // short names: the paths are too long to read in a failure
    for (const FileItem& file : groups[0].files)
        found.append(file.path() == dir.path("f/top") ? QStringLiteral("top")
                     : file.path() == deep[0]         ? QStringLiteral("long name")
                     : file.path() == deep[1]         ? QStringLiteral("long folder")
                                                      : QStringLiteral("other"));
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("long folder"), QStringLiteral("long name"),
                                  QStringLiteral("top")}));

    // The deep copies kept in place are checked again, and the shallow one goes.
    const OperationRecordPtr record =
        Duplicates::trash(groups, {dir.path("f/top")}, TrashCan::folder(dir.url("bin", true)));
    QStringList failures;
    for (const OperationRecord::Failure& failure : record->failures())
        failures.append(failure.reason);
    EXPECT_EQ(failures, QStringList());
    EXPECT_EQ(record->steps().size(), 1);
    EXPECT_EQ(test::namesIn(dir.path("bin")), (QList<QByteArray>{"top"}));
}
