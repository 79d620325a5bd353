#include "FileOps/Journal/ScratchJournal.h"

#include "FileOps/JsonWriter.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/TemporaryNames.h"

#include <QFile>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;

namespace {

void writeAt(const QByteArray& path, const QByteArray& content) {
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A journal folder of the test's own for the scope of one test.
struct JournalHere {
    explicit JournalHere(const QByteArray& folder) : previous(ScratchJournal::directory()) {
        ScratchJournal::setDirectory(folder);
    }
    ~JournalHere() { ScratchJournal::setDirectory(previous); }
    std::optional<QByteArray> previous;
};

} // namespace

// A writer killed while its scratch names exist: the files and folders its
// entries name go at launch, whatever else carries our prefixes or the
// entries point at stays.
TEST(ScratchJournal, RecoveryRemovesExactlyTheScratchNamesOfWritersThatAreGone) {
    test::TempDir dir;
    JournalHere journal(dir.makeFolder("journal"));
    const QByteArray dest = dir.makeFolder("dest");
    dir.writeFile("dest/keep.pdf", "user");
    dir.writeFile("secret", "outside");
    const QByteArray stray = "dest/" + ScratchJournal::scratchName(TemporaryNames::outputPrefix, QUuid::createUuid());
    dir.writeFile(stray, "no entry names this");

    QList<QByteArray> scratch;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each kind of scratch name a writer makes, then killed before it ends.
        const ScratchJournal::Entry file = ScratchJournal::begin(dest, TemporaryNames::outputPrefix, ".pdf");
        writeAt(file.staging, "half a pdf");
        const ScratchJournal::Entry folder = ScratchJournal::begin(dest, TemporaryNames::expandingPrefix);
        ::mkdir(folder.staging.constData(), 0700);
        writeAt(folder.staging + "/inner", "x");
        // A link under a scratch name goes as a name; what it points at stays.
        const ScratchJournal::Entry link = ScratchJournal::begin(dest, TemporaryNames::replacePrefix);
        (void)!::symlink(dir.path("secret").constData(), link.staging.constData());
        // An entry naming a user's file (a damaged or forged entry) removes nothing.
        ScratchJournal::Entry forged = ScratchJournal::begin(dest, TemporaryNames::partialPrefix);
        ScratchJournal::end(forged);
        forged.staging = dir.path("dest/keep.pdf");
        writeAt(ScratchJournal::dir() + "/" + JsonWriter::uuidText(forged.id).toLatin1() + ".json",
                forged.toJson());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(test::namesIn(dest).size(), 5);
    // A writer still running in this process is left alone.
    ScratchJournal::Scratch running(dest, TemporaryNames::rotatePrefix, ".jpg");
    writeAt(running.path(), "running");

    EXPECT_EQ(ScratchJournal::recover(), 3);
    QList<QByteArray> left = test::namesIn(dest);
    std::sort(left.begin(), left.end());
    QList<QByteArray> expected{"keep.pdf", stray.mid(5), running.path().mid(dest.size() + 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(test::readFile(dir.path("secret")), "outside");
    EXPECT_EQ(test::readFile(dir.path("dest/keep.pdf")), "user");
    EXPECT_EQ(ScratchJournal::unfinished().size(), 0);
}

// A writer killed with a complete scratch file that is to take a name a
// crash left free: at launch it takes that name when it is still free
// (names that aren't UTF-8 too); it goes when the name is taken, and a
// target outside its own folder is never used.
TEST(ScratchJournal, RecoveryPutsASettledScratchFileUnderItsFreeTarget) {
    test::TempDir dir;
    JournalHere journal(dir.makeFolder("journal"));
    const QByteArray dest = dir.makeFolder("dest");
    dir.makeFolder("elsewhere");
    dir.writeFile("dest/taken.txt", "kept");
    const struct {
        const char* what;
        QByteArray target;
        QList<QByteArray> left; // in dest after the recovery
    } cases[] = {
        {"free name", dest + "/caf\xe9 \xff.txt", {"caf\xe9 \xff.txt", "taken.txt"}},
        {"taken name", dest + "/taken.txt", {"taken.txt"}},
        {"another folder", dir.path("elsewhere/moved.txt"), {"taken.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ScratchJournal::Entry entry = ScratchJournal::begin(dest, TemporaryNames::replacePrefix);
            writeAt(entry.staging, "new");
            ::_exit(ScratchJournal::settleAt(entry, c.target) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QList<ScratchJournal::Entry> unfinished = ScratchJournal::unfinished();
        ASSERT_EQ(unfinished.size(), 1);
        EXPECT_EQ(unfinished.first().target, c.target); // read back as written

        EXPECT_EQ(ScratchJournal::recover(), 1);
        QList<QByteArray> left = test::namesIn(dest);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(test::readFile(dir.path("dest/taken.txt")), "kept");
        if (c.left.size() == 2) {
            EXPECT_EQ(test::readFile(c.target), "new");
        }
        EXPECT_TRUE(test::namesIn(dir.path("elsewhere")).isEmpty());
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
        for (const QByteArray& name : c.left)
            if (name != "taken.txt") {
                ASSERT_EQ(::unlink((dest + '/' + name).constData()), 0);
            }
    }
}

// A file written whole over a name: killed (SIGKILL) in the middle of
// writing, the name holds what it held before (or stays free) and the next
// launch removes the scratch file; left to finish, the name holds the new
// bytes and nothing else is left.
TEST(ScratchJournal, AFileWrittenOverANameIsNeverSeenHalfWritten) {
    test::TempDir dir;
    JournalHere journal(dir.makeFolder("journal"));
    const QByteArray dest = dir.makeFolder("dest");
    const QByteArray data(4 << 20, 'n');
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        if (existing) dir.writeFile("dest/Receipts.csv", "old");
        const QByteArray path = dir.path("dest/Receipts.csv");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            test::killWhenAFileGrowsPast(1 << 20);
            ::_exit(ScratchJournal::writeFile(path, data));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(ScratchJournal::recover(), 1);
        const QList<QByteArray> before = existing ? QList<QByteArray>{"Receipts.csv"} : QList<QByteArray>{};
        EXPECT_EQ(test::namesIn(dest), before);
        if (existing) {
            EXPECT_EQ(test::readFile(path), "old");
        }

        EXPECT_EQ(ScratchJournal::writeFile(path, data), 0);
        EXPECT_EQ(test::namesIn(dest), QList<QByteArray>{"Receipts.csv"});
        EXPECT_TRUE(test::readFile(path) == data);
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
        ASSERT_EQ(::unlink(path.constData()), 0);
    }
    EXPECT_EQ(ScratchJournal::writeFile(dir.path("missing/Receipts.csv"), data), ENOENT);
}

// The scope guard: a scratch name still there when the scope ends goes with
// its entry; one released after renaming into place stays under its new name.
TEST(ScratchJournal, AScratchRemovesWhatItLeftUnlessReleased) {
    test::TempDir dir;
    JournalHere journal(dir.makeFolder("journal"));
    const QByteArray dest = dir.makeFolder("dest");
    {
        ScratchJournal::Scratch failed(dest, TemporaryNames::outputPrefix, ".mp4");
        writeAt(failed.path(), "partial");
        EXPECT_EQ(ScratchJournal::unfinished().size(), 0); // held: not taken for a dead writer's
    }
    EXPECT_TRUE(test::namesIn(dest).isEmpty());
    {
        ScratchJournal::Scratch done(dest, TemporaryNames::outputPrefix, ".mp4");
        writeAt(done.path(), "whole");
        ASSERT_EQ(::rename(done.path().constData(), (dest + "/film.mp4").constData()), 0);
        done.release();
    }
    EXPECT_EQ(test::namesIn(dest), QList<QByteArray>{"film.mp4"});
    EXPECT_TRUE(test::namesIn(ScratchJournal::dir()).isEmpty());
}

// A writer killed after it gave folders in its scratch tree their read-only
// modes (an archive's): the launch of an ordinary user removes the tree all
// the same, and only then ends the entry.
TEST(ScratchJournal, RecoveryRemovesAScratchTreeThatHoldsReadOnlyFolders) {
    // Root may remove from read-only folders anyway: recovery runs as another user.
    if (!test::runningAsRoot()) GTEST_SKIP() << "running as another user needs root";
    test::OtherVolumeDir place(0755);
    if (!place.available()) GTEST_SKIP() << "no tmpfs at /dev/shm";
    ASSERT_EQ(::chown(place.path().constData(), test::nobodyUid, test::nogroupGid), 0);
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        ScratchJournal::setDirectory(place.path("journal"));
        if (::mkdir(place.path("out").constData(), 0755) != 0) return 2;
        const pid_t writer = ::fork();
        if (writer == 0) {
            const ScratchJournal::Entry entry = ScratchJournal::begin(place.path("out"), TemporaryNames::expandingPrefix);
            ::mkdir(entry.staging.constData(), 0700);
            ::mkdir((entry.staging + "/ro").constData(), 0700);
            ::mkdir((entry.staging + "/ro/deeper").constData(), 0700);
            QFile((QString::fromLocal8Bit(entry.staging) + QStringLiteral("/ro/deeper/in.txt"))).open(QIODevice::WriteOnly);
            ::chmod((entry.staging + "/ro/deeper").constData(), 0555);
            ::chmod((entry.staging + "/ro").constData(), 0555);
            ::_exit(0);
        }
        int writerStatus = 0;
        ::waitpid(writer, &writerStatus, 0);
        if (test::namesIn(place.path("out")).size() != 1) return 3;
        if (ScratchJournal::recover() != 1) return 4;
        return test::namesIn(place.path("out")).isEmpty() && ScratchJournal::unfinished().isEmpty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}
