// The tools that change many files, killed (SIGKILL) at random moments and
// then put right by the launch recovery: every file ends under its old name
// or its new one (the whole batch one way), no temporary name is left, and a
// change that stands has an undo record.
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Organize/OrganizeApplier.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Organize/OrganizePlanner.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "FileOps/Organize/Reorganize.h"
#include "FileOps/Rename/RenamePlan.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "LaunchRecovery.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Every file below `root` by its content (each fixture file holds its own
// starting path) → where it is now, and every folder; names left by a run
// (".kestrove-…") are collected apart.
struct Tree {
    QMap<QByteArray, QByteArray> files;
    QList<QByteArray> folders;
    QList<QByteArray> leftovers;
};

void walk(const QByteArray& root, const QByteArray& relative, Tree& tree) {
    const QByteArray folder = relative.isEmpty() ? root : root + '/' + relative;
    for (const QByteArray& name : test::namesIn(folder)) {
        const QByteArray rel = relative.isEmpty() ? name : relative + '/' + name;
        if (name.startsWith(".kestrove-")) tree.leftovers.append(rel);
        struct ::stat st {};
        ASSERT_EQ(::lstat((root + '/' + rel).constData(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            tree.folders.append(rel);
            walk(root, rel, tree);
        } else {
            tree.files.insert(test::readFile(root + '/' + rel), rel);
        }
    }
}

Tree treeOf(const QByteArray& root) {
    Tree tree;
    walk(root, {}, tree);
    return tree;
}

// One tool over a fresh fixture: `make` fills the folder, `run` changes it
// and returns its record, as the app's entry point does.
struct Tool {
    std::function<void(const TempDir&)> make;
    std::function<OperationRecordPtr(const TempDir&)> run;
};

class KillRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        OperationJournal::setDirectory(journal.url({}, true));
        OrganizeJournal::setDirectory(journal.path("Organize"));
    }
    void TearDown() override {
        OperationJournal::setDirectory(std::nullopt);
        OrganizeJournal::setDirectory(std::nullopt);
    }

    // Runs the tool once uncut for the layout it makes and its duration,
    // then `kills` times in a child killed at a random moment of its run,
    // each followed by the launch recovery and the checks.
    void killRepeatedly(const Tool& tool, int kills) {
        TempDir calibration;
        tool.make(calibration);
        const Tree before = treeOf(calibration.path());
        QElapsedTimer clock;
        clock.start();
        ASSERT_FALSE(tool.run(calibration)->isEmpty());
        qint64 duration = std::max<qint64>(clock.nsecsElapsed(), 200000);
        const Tree after = treeOf(calibration.path());
        ASSERT_EQ(after.files.size(), before.files.size());
        ASSERT_NE(after.files, before.files);

        const unsigned seed = std::random_device{}();
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        int cut = 0;
        for (int round = 0; round < kills; ++round) {
            SCOPED_TRACE(round);
            TempDir dir;
            tool.make(dir);
            // Where the child keeps the record of a finished run.
            TempDir store;
            const QByteArray kept = store.path("record.json");
            const QByteArray took = store.path("took");
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // As the app: a finished run's journal entry goes once its
                // record is stored.
                OperationJournal::setHandOver(true);
                ::close(ready[0]);
                (void)!::write(ready[1], "r", 1);
                QElapsedTimer running;
                running.start();
                const OperationRecordPtr record = tool.run(dir);
                const QByteArray elapsed = QByteArray::number(running.nsecsElapsed());
                const QByteArray json = record->toJson();
                const int fd = ::open(kept.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                (void)!::write(fd, json.constData(), size_t(json.size()));
                ::close(fd);
                OperationJournal::recordKept(record->id());
                const int timeFd = ::open(took.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                (void)!::write(timeFd, elapsed.constData(), size_t(elapsed.size()));
                ::close(timeFd);
                ::_exit(0);
            }
            ::close(ready[1]);
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            ::close(ready[0]);
            std::uniform_int_distribution<qint64> delay(0, duration * 6 / 5);
            std::this_thread::sleep_for(std::chrono::nanoseconds(delay(random)));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFSIGNALED(status))
                ++cut;
            else if (test::exists(took))
                // The machine runs faster now than while the tool was timed
                // (the timing run met a busy start): aim the next kills
                // within the run as long as it takes now.
                duration = std::max<qint64>(test::readFile(took).toLongLong(), 200000);

            // The launch recovery, as the app runs it.
            const test::Recovery recovery = test::launchRecovery();
            const QList<OrganizeJournal::Recovered> organised =
                OrganizeJournal::recover(TrashCan::folder(trash.url({}, true)));
            EXPECT_TRUE(recovery.failures.isEmpty());
            for (const OrganizeJournal::Recovered& run : organised)
                EXPECT_TRUE(run.failures.isEmpty());
            EXPECT_TRUE(OperationJournal::unfinished(journal.path()).isEmpty());
            EXPECT_TRUE(OrganizeJournal::recover(TrashCan::folder(trash.url({}, true))).isEmpty());

            const Tree now = treeOf(dir.path());
            EXPECT_TRUE(now.leftovers.isEmpty()) << now.leftovers.join(' ').constData();
            if (now.files == before.files) {
                // Rolled back (or never begun): not a folder of the run left.
                EXPECT_EQ(now.folders, before.folders);
            } else {
                EXPECT_EQ(now.files, after.files) << "a batch half done";
                EXPECT_TRUE(test::exists(kept) || !recovery.records.isEmpty())
                    << "a change with no undo record";
            }
        }
        // Rounds were really cut short.
        EXPECT_GE(cut, kills / 4);
    }

    TempDir journal;
    TempDir trash;
};

void fill(const TempDir& dir, const QList<QByteArray>& files) {
    for (const QByteArray& file : files)
        dir.writeFile(file, file);
}

} // namespace

TEST_F(KillRecoveryTest, BulkRename) {
    constexpr int count = 150;
    const Tool rename{
        [](const TempDir& dir) {
            for (int i = 0; i < count; ++i)
                dir.writeFile("f" + QByteArray::number(i) + ".txt", "f" + QByteArray::number(i) + ".txt");
        },
        [](const TempDir& dir) {
            // Half the names rotate among the items, the others are new.
            QList<QUrl> urls;
            QHash<QUrl, QString> edited;
            for (int i = 0; i < count; ++i) {
                urls.append(dir.url("f" + QByteArray::number(i) + ".txt"));
                edited.insert(urls.last(), i < count / 2
                                               ? QStringLiteral("f%1.txt").arg((i + 1) % (count / 2))
                                               : QStringLiteral("new %1.txt").arg(i));
            }
            return RenamePlan(urls, {}, edited).apply();
        }};
    killRepeatedly(rename, 25);
}

// A batch large enough that its journal is written in several parts while
// the renames go on: a kill between parts (the entry not yet listing the
// whole batch) rolls it back, never leaving part of it renamed.
TEST_F(KillRecoveryTest, BulkRenameNotedInParts) {
    constexpr int count = 2500;
    const Tool rename{
        [](const TempDir& dir) {
            for (int i = 0; i < count; ++i)
                dir.writeFile("f" + QByteArray::number(i) + ".txt", "f" + QByteArray::number(i) + ".txt");
        },
        [](const TempDir& dir) {
            // A few names rotate among the items, the others are new.
            constexpr int rotating = 10;
            QList<QUrl> urls;
            QHash<QUrl, QString> edited;
            for (int i = 0; i < count; ++i) {
                urls.append(dir.url("f" + QByteArray::number(i) + ".txt"));
                edited.insert(urls.last(), i < rotating ? QStringLiteral("f%1.txt").arg((i + 1) % rotating)
                                                        : QStringLiteral("new %1.txt").arg(i));
            }
            return RenamePlan(urls, {}, edited).apply();
        }};
    killRepeatedly(rename, 25);
}

TEST_F(KillRecoveryTest, Organise) {
    const Tool organise{
        [](const TempDir& dir) {
            for (int i = 0; i < 20; ++i)
                for (const char* ext : {".jpg", ".pdf", ".mp3"})
                    dir.writeFile("n" + QByteArray::number(i) + ext, "n" + QByteArray::number(i) + ext);
        },
        [](const TempDir& dir) {
            const auto never = [](const QString&) { return false; };
            const auto exists = [](const QString& path) { return test::exists(FileName::encode(path)); };
            const OrganizeScan scan = OrganizeScanner(never).scan(FileName::decode(dir.path()), false);
            const OrganizePlan plan = OrganizePlanner::plan(
                scan, OrganizeStyle::byKind, Date::now().addingSeconds(3600), OrganizeNames::english(),
                OrganizePlanner::Calendar::current(), {}, {}, exists);
            return OrganizeApplier(never, true).apply(plan).record;
        }};
    killRepeatedly(organise, 25);
}

TEST_F(KillRecoveryTest, FlattenSplitAndSortByDate) {
    const auto dated = [](const TempDir& dir, const QList<QByteArray>& files) {
        fill(dir, files);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const qint64 when =
                QDateTime(QDate(2020 + int(i % 3), 1 + int(i % 12), 5), QTime(12, 0)).toSecsSinceEpoch();
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when), 0}};
            ::utimensat(AT_FDCWD, dir.path(files[i]).constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    };
    QList<QByteArray> deep, loose;
    for (int i = 0; i < 40; ++i) {
        deep.append("a" + QByteArray::number(i % 4) + "/b" + QByteArray::number(i % 3) + "/f" +
                    QByteArray::number(i));
        loose.append("g" + QByteArray::number(i) + ".txt");
    }
    const TrashCan can = TrashCan::folder(trash.url({}, true));
    killRepeatedly({[&](const TempDir& dir) { fill(dir, deep); },
                    [&](const TempDir& dir) { return Reorganize::flatten(dir.url({}, true), can); }},
                   20);
    killRepeatedly({[&](const TempDir& dir) { fill(dir, loose); },
                    [](const TempDir& dir) { return Reorganize::split(dir.url({}, true), 7); }},
                   20);
    killRepeatedly({[&](const TempDir& dir) { dated(dir, loose); },
                    [](const TempDir& dir) {
                        return Reorganize::sortByDate(dir.url({}, true), Reorganize::DatePattern::yearMonth);
                    }},
                   20);
}
