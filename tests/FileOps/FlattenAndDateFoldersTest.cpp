// Reshaping a folder where something stands in the way: a file where a date
// folder should go, and a subfolder that cannot be read.
#include "FileOps/Reorganize.h"
#include "FileOps/TrashCan.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

void setModified(const QByteArray& path, const QDateTime& when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(FlattenAndDateFolders, AFileNamedLikeTheYearMakesEveryMoveIntoItFailAndSaySo) {
    TempDir dir;
    // The file in the way is of that year too, so it is filed like the others.
    dir.writeFile("f/2024", "a file, not a folder");
    dir.writeFile("f/a.txt", "x");
    dir.writeFile("f/b.txt", "x");
    for (const char* name : {"f/2024", "f/a.txt", "f/b.txt"})
        setModified(dir.path(name), QDateTime(QDate(2024, 3, 7), QTime(12, 0)));
    const auto record = Reorganize::sortByDate(dir.url("f", true), Reorganize::DatePattern::yearMonth);
    // Nothing was made or moved; every file failed, and each failure names its file.
    EXPECT_TRUE(record->steps().isEmpty());
    ASSERT_EQ(record->failures().size(), 3);
    QStringList failed;
    for (const auto& failure : record->failures()) {
        failed.append(FileUrl::lastComponent(failure.url));
        EXPECT_FALSE(failure.reason.isEmpty());
    }
    failed.sort();
    EXPECT_EQ(failed,
              (QStringList{QStringLiteral("2024"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(test::namesIn(dir.path("f")), (QList<QByteArray>{"2024", "a.txt", "b.txt"}));
    EXPECT_EQ(test::readFile(dir.path("f/2024")), "a file, not a folder");
}

TEST(FlattenAndDateFolders, FlattenLeavesASubfolderItCannotReadWithItsContents) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every folder";
    TempDir dir;
    dir.writeFile("f/closed/inside.txt", "kept");
    dir.writeFile("f/open/free.txt", "moves");
    ASSERT_EQ(::chmod(dir.path("f/closed").constData(), 0), 0);
    const auto record = Reorganize::flatten(dir.url("f", true), TrashCan::folder(dir.url("trash", true)));
    ASSERT_EQ(::chmod(dir.path("f/closed").constData(), 0755), 0);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::namesIn(dir.path("f")), (QList<QByteArray>{"closed", "free.txt"}));
    EXPECT_EQ(test::namesIn(dir.path("f/closed")), QList<QByteArray>{"inside.txt"});
}
