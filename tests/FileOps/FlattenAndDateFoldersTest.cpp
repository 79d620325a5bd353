// Reshaping a folder where something stands in the way: a file where a date
// folder should go, and a subfolder that cannot be read.
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Organize/Reorganize.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include "LaunchRecovery.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Changes the modification time alone, in whole seconds: UTIME_OMIT keeps the access time, and a
// link is dated itself instead of its target. Call it after the last write to the path, since
// writing sets the time to now.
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
    // All three files date from March 2024, so each needs a folder called 2024, a name the file
    // already holds.
    const auto record = Reorganize::sortByDate(dir.url("f", true), Reorganize::DatePattern::yearMonth);
    // Nothing was made or moved; every file failed, and each failure names its file.
    EXPECT_TRUE(record->steps().isEmpty());
    ASSERT_EQ(record->failures().size(), 3);
    QStringList failed;
    for (const auto& failure : record->failures()) {
        failed.append(FileUrl::lastComponent(failure.url));
        EXPECT_FALSE(failure.reason.isEmpty());
    }
    // Sorted so that the check doesn't depend on the order in which the failures were recorded.
    failed.sort();
    EXPECT_EQ(failed,
              (QStringList{QStringLiteral("2024"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(test::namesIn(dir.path("f")), (QList<QByteArray>{"2024", "a.txt", "b.txt"}));
    EXPECT_EQ(test::readFile(dir.path("f/2024")), "a file, not a folder");
}

TEST(FlattenAndDateFolders, FlattenLeavesASubfolderItCannotReadWithItsContents) {
    // Mode 0 doesn't stop the superuser from listing a folder, so the case can't be set up as
    // root.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every folder";
    TempDir dir;
    dir.writeFile("f/closed/inside.txt", "kept");
    dir.writeFile("f/open/free.txt", "moves");
    ASSERT_EQ(::chmod(dir.path("f/closed").constData(), 0), 0);
    const auto record = Reorganize::flatten(dir.url("f", true), TrashCan::folder(dir.url("trash", true)));
    // The permissions come back before the checks, because namesIn() has to list this folder too.
    ASSERT_EQ(::chmod(dir.path("f/closed").constData(), 0755), 0);
    // Skipping an unreadable folder is not a failure. The folder "open" is gone, as its one file
    // moved up.
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::namesIn(dir.path("f")), (QList<QByteArray>{"closed", "free.txt"}));
    EXPECT_EQ(test::namesIn(dir.path("f/closed")), QList<QByteArray>{"inside.txt"});
}

// Each reshaping notes its moves in the operation journal before it starts;
// cut short after its first move, it is rolled back at the next launch: every
// item where it was, no folder of the run left, the journal empty.
TEST(FlattenAndDateFolders, ARunCutShortIsRolledBackByTheLaunchRecovery) {
    using Run = std::function<OperationRecordPtr(const QUrl& folder, const TrashCan& trash)>;
    // One signature for the three tools lets the loop below drive them alike; the trash matters to
    // flatten alone.
    const std::pair<const char*, Run> tools[] = {
        {"flatten", [](const QUrl& f, const TrashCan& t) { return Reorganize::flatten(f, t); }},
        {"split", [](const QUrl& f, const TrashCan&) { return Reorganize::split(f, 1); }},
        {"sort by date",
         [](const QUrl& f, const TrashCan&) {
             return Reorganize::sortByDate(f, Reorganize::DatePattern::yearMonth);
         }},
    };
    for (const auto& [label, run] : tools) {
        SCOPED_TRACE(label);
        TempDir dir;
        TempDir journal;
        // A journal folder of its own lets the test check at the end that nothing is left in it.
        // It is set before the fork, so that the child inherits it.
        OperationJournal::setDirectory(journal.url({}, true));
        const bool flattening = QByteArray(label) == "flatten";
        // Flatten needs files in subfolders to have something to move; the other two work on files
        // lying directly in the folder.
        const QList<QByteArray> files = flattening ? QList<QByteArray>{"f/x/a.txt", "f/x/y/b.txt", "f/c.txt"}
                                                   : QList<QByteArray>{"f/a.txt", "f/b.txt", "f/c.txt"};
        for (const QByteArray& file : files) {
            // Each file holds its own path, so two files swapped by the rollback would show in the
            // contents.
            dir.writeFile(file, file);
            setModified(dir.path(file), QDateTime(QDate(2024, 3, 7), QTime(12, 0)));
        }
        const QList<QByteArray> before = test::namesIn(dir.path("f"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int renames = 0;
            // The hook runs ahead of the call it is told about. The first renameNoReplace passes,
            // as 0 lets it go on; at the second the counter reaches 2 and _exit ends the process
            // on the spot, with one move made and the journal still on disk.
            FileCalls::setFaultHook([&renames](FileCalls::Call call, const char*) {
                if (call == FileCalls::Call::renameNoReplace && ++renames == 2) ::_exit(0);
                return 0;
            });
            // A run that comes back from here never reached a second rename; the exit status 1
            // then fails the test in the parent.
            run(dir.url("f", true), TrashCan::folder(dir.url("trash", true)));
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_NE(test::namesIn(dir.path("f")), before) << "the first move was made";

        const test::Recovery recovery = test::launchRecovery();
        // One entry stands for the whole run, however many moves it had planned.
        EXPECT_EQ(recovery.entries.size(), 1);
        EXPECT_TRUE(recovery.failures.isEmpty());
        EXPECT_TRUE(recovery.records.isEmpty());
        EXPECT_TRUE(test::namesIn(journal.path()).isEmpty());
        EXPECT_EQ(test::namesIn(dir.path("f")), before);
        for (const QByteArray& file : files)
            EXPECT_EQ(test::readFile(dir.path(file)), file);
        // The journal folder is a setting of the whole process. Left as it is, it would point
        // later tests at a temporary folder of this round.
        OperationJournal::setDirectory(std::nullopt);
    }
}
