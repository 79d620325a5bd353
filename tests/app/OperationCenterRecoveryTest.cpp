// The operation centre's launch check: copies, moves and batch renames cut
// short by a kill are put right from their journal, asked about once and
// reported when they can't be.
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/OperationError.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "OperationCenterFixture.h"
#include "Operations/OperationCenter.h"
#include "UndoSteps.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Mode = TransferEngine::Mode;

namespace {

// A journal entry as a crashed run leaves it.
void leaveEntry(bool move, const QList<QUrl>& sources, const QUrl& destination) {
    OperationJournal::Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = move;
    entry.sources = sources;
    entry.destination = destination;
    entry.started = Date::now();
    const QByteArray folder = OperationJournal::folderPath();
    QDir().mkpath(QString::fromUtf8(folder));
    QFile file(
        QString::fromUtf8(folder + '/' + entry.id.toString(QUuid::WithoutBraces).toLatin1() + ".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(entry.toJson());
}

int countFiles(const QByteArray& folder) {
    return int(namesIn(folder).size());
}

TEST(OperationCenterRecovery, AKilledCopyResumesWithoutLosingAnythingOrTrashingUnasked) {
    OperationCenterFixture f;
    const int files = 40;
    for (int i = 0; i < files; ++i)
        f.dir.writeFile("src/f" + QByteArray::number(i) + ".txt", QByteArray(4096, char('a' + i % 26)));
    // A file of the user's with a name the transfer also brings.
    f.dir.writeFile("dst/src/f39.txt", "the user's own");

    ASSERT_TRUE(test::killWhereItStops([&](const std::function<void()>& stopHere) {
        auto engine = OperationCenter::makeEngine(f.trash);
        engine->run(
            Mode::copy, {f.url("src", true)}, f.url("dst", true),
            [](const Conflict&) {
                return ConflictAnswer{ConflictChoice::skip, false};
            },
            [&](const TransferProgress& p) {
                if (p.doneItems >= 10) stopHere(); // killed here, part way
            });
    })) << "the copy ended before it was killed";
    ASSERT_LT(countFiles(f.dir.path("dst/src")), files);

    bool finished = false;
    QObject::connect(f.center.get(), &OperationCenter::transferFinished, [&] { finished = true; });
    f.answers = {0}; // Resume
    f.conflictAnswer = {ConflictChoice::keepBoth, false};
    f.checkJournal();
    ASSERT_GE(f.questions.size(), 1);
    EXPECT_EQ(f.questions.first().message,
              QString::fromUtf8("Copying \u201Csrc\u201D to \u201Cdst\u201D didn't finish."));
    EXPECT_EQ(f.questions.first().buttons, (QStringList{"Resume", "Not Now"}));
    ASSERT_TRUE(waitFor([&] { return finished; }));

    // Only the user's own file was asked about; finished copies were left in
    // place and nothing went to the Trash.
    ASSERT_EQ(f.conflicts.size(), 1);
    EXPECT_EQ(f.conflicts.first().existing, f.url("dst/src/f39.txt"));
    EXPECT_EQ(readFile(f.dir.path("dst/src/f39.txt")), "the user's own");
    for (int i = 0; i < files; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".txt";
        EXPECT_EQ(readFile(f.dir.path("src/" + name)), QByteArray(4096, char('a' + i % 26)));
        if (i != 39) {
            EXPECT_EQ(readFile(f.dir.path("dst/src/" + name)), readFile(f.dir.path("src/" + name)))
                << name.constData();
        }
    }
    EXPECT_EQ(countFiles(f.dir.path("dst/src")), files + 1); // with the kept-both copy
    EXPECT_FALSE(hasTemporaryNames(f.dir.path("dst/src")));
    EXPECT_FALSE(exists(f.dir.path("trash")) && countFiles(f.dir.path("trash")) > 0);
    // The entry goes once the record is stored.
    f.center->undoStore().flush();
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
}

TEST(OperationCenterRecovery, NotNowEndsTheEntryAndGoneSourcesDoNothing) {
    OperationCenterFixture f;
    f.dir.makeFolder("dst");
    leaveEntry(true, {f.url("nowhere.txt")}, f.url("dst", true));
    ASSERT_EQ(OperationJournal::unfinished().size(), 1);
    f.answers = {0};
    f.checkJournal();
    ASSERT_EQ(f.questions.size(), 1);
    EXPECT_TRUE(f.questions.first().informative.endsWith(QStringLiteral("Resume to move what's left.")));
    EXPECT_EQ(f.center->running(), 0);
    f.center->undoStore().flush();
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());

    f.dir.writeFile("a.txt", "a");
    leaveEntry(false, {f.url("a.txt")}, f.url("dst", true));
    f.answers = {1}; // Not Now
    f.checkJournal();
    EXPECT_EQ(f.center->running(), 0);
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
    EXPECT_FALSE(exists(f.dir.path("dst/a.txt")));
}

// A batch rename cut short in its second phase, written as its run writes it:
// the items in order, each with its identity; `atNew` of them took their new
// names, the others wait under their temporary names.
OperationJournal::Entry leaveRenames(const OperationCenterFixture& f, const QList<QPair<QByteArray, QByteArray>>& renames,
                                     int atNew) {
    OperationJournal::Entry entry;
    entry.id = QUuid::createUuid();
    entry.started = Date::now();
    for (const auto& [from, to] : renames) {
        const struct ::stat st = statOf(f.dir.path(from));
        entry.sources.append(f.url(from));
        entry.renames.append({f.url(from), OperationJournal::temporaryName(&entry, ".kestrove-rename-"),
                              f.url(to), uint64_t(st.st_dev), uint64_t(st.st_ino)});
    }
    entry.destination = f.url({}, true);
    for (qsizetype i = 0; i < renames.size(); ++i)
        EXPECT_EQ(::rename(f.dir.path(renames[i].first).constData(),
                           f.dir.path(entry.renames[i].temporary).constData()),
                  0);
    for (qsizetype i = 0; i < atNew; ++i)
        EXPECT_EQ(::rename(f.dir.path(entry.renames[i].temporary).constData(),
                           f.dir.path(renames[i].second).constData()),
                  0);
    const QByteArray folder = OperationJournal::folderPath();
    QDir().mkpath(QString::fromUtf8(folder));
    QFile file(
        QString::fromUtf8(folder + '/' + entry.id.toString(QUuid::WithoutBraces).toLatin1() + ".json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(entry.toJson());
    return entry;
}

TEST(OperationCenterRecovery, AnInterruptedBatchRenameIsCompletedAndCanBeUndone) {
    OperationCenterFixture f;
    f.dir.writeFile("a.txt", "a");
    f.dir.writeFile("b.txt", "b");
    leaveRenames(f, {{"a.txt", "b.txt"}, {"b.txt", "c.txt"}}, 1);
    f.checkJournal();
    EXPECT_TRUE(f.questions.isEmpty());
    EXPECT_TRUE(f.problems.isEmpty());
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
    EXPECT_FALSE(exists(f.dir.path("a.txt")));
    EXPECT_EQ(readFile(f.dir.path("b.txt")), "a");
    EXPECT_EQ(readFile(f.dir.path("c.txt")), "b");
    EXPECT_FALSE(hasTemporaryNames(f.dir.path()));
    ASSERT_TRUE(f.center->canUndo());
    test::undoStep(*f.center);
    EXPECT_EQ(readFile(f.dir.path("a.txt")), "a");
    EXPECT_EQ(readFile(f.dir.path("b.txt")), "b");
}

// The journal is read and put right on a worker; the main thread only
// records, reports and asks. Entry files a killed writer left half-written
// go with it, and nothing else of the journal folder does.
TEST(OperationCenterRecovery, TheJournalIsPutRightOffTheMainThreadWithItsHalfWrittenFiles) {
    OperationCenterFixture f;
    f.dir.writeFile("a.txt", "a");
    leaveRenames(f, {{"a.txt", "b.txt"}}, 0);
    const QByteArray folder = OperationJournal::folderPath();
    const QByteArray halfWritten =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json.tmp-x8Yq2Z";
    const QByteArray notOurs = "notes.json.tmp-x8Yq2Z";
    for (const QByteArray& name : {halfWritten, notOurs}) {
        QFile file(QString::fromUtf8(folder + '/' + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"id\":");
    }
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    std::atomic<int> onMain{0}, elsewhere{0};
    const QByteArray inside = f.dir.path() + '/';
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* name) {
        if (call == FileCalls::Call::renameNoReplace && QByteArray(name).startsWith(inside))
            ++(QThread::currentThreadId() == mainThread ? onMain : elsewhere);
        return 0;
    });
    f.checkJournal();
    FileCalls::setFaultHook({});
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_EQ(elsewhere.load(), 1);
    EXPECT_EQ(readFile(f.dir.path("b.txt")), "a");
    EXPECT_TRUE(f.center->canUndo());
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
    EXPECT_FALSE(exists(folder + '/' + halfWritten));
    EXPECT_TRUE(exists(folder + '/' + notOurs));
    ::unlink((folder + '/' + notOurs).constData());
}

TEST(OperationCenterRecovery, ABatchThatCantBePutRightIsReportedAndKept) {
    OperationCenterFixture f;
    f.dir.writeFile("a.txt", "a");
    leaveRenames(f, {{"a.txt", "x.txt"}}, 0);
    // Other programs took both names meanwhile.
    f.dir.writeFile("a.txt", "other");
    f.dir.writeFile("x.txt", "other");
    f.checkJournal();
    ASSERT_EQ(f.problems.size(), 1);
    ASSERT_EQ(f.problems.first().size(), 1);
    EXPECT_EQ(f.problems.first().first().url, f.url("a.txt"));
    EXPECT_FALSE(f.center->canUndo());
    EXPECT_EQ(OperationJournal::unfinished().size(), 1);
    EXPECT_TRUE(hasTemporaryNames(f.dir.path()));
}

// An organise run that a crash cut short is told about in one warning; the
// files that couldn't go back go to the Problems list as failed moves, with no
// second warning about them (the first one points to the list).
TEST(OperationCenterRecovery, AnOrganiseRunPutBackAtLaunchIsToldInOneWarning) {
    OperationCenterFixture f;
    QStringList verbs;
    OperationCenter::Hooks hooks = f.hooks();
    hooks.addProblems = [&](const QList<OperationRecord::Failure>& failures, const QString& verb,
                            const OperationCenter::RetryMaker&) {
        f.problems.append(failures);
        verbs.append(verb);
    };
    f.center = std::make_unique<OperationCenter>(hooks);
    OrganizeJournal::Recovered run;
    run.root = QString::fromUtf8(f.dir.path("Downloads"));
    run.restored = 2;
    run.failures = {{f.url("Downloads/c.pdf"), QStringLiteral("No such file or directory")}};

    f.center->tellPutRight(run.title(), run.text(), run.failures, QStringLiteral("move"));
    ASSERT_EQ(f.questions.size(), 1);
    EXPECT_EQ(f.questions.first().message, QStringLiteral("Organizing “Downloads” didn't finish."));
    EXPECT_TRUE(f.questions.first().informative.endsWith(
        QStringLiteral(" 1 couldn't go back; see Edit › Show Problems.")));
    ASSERT_EQ(f.problems.size(), 1);
    EXPECT_EQ(f.problems.first(), run.failures);
    EXPECT_EQ(verbs, QStringList{QStringLiteral("move")});

    // A run with nothing left over lists nothing.
    run.failures.clear();
    f.center->tellPutRight(run.title(), run.text(), run.failures, QStringLiteral("move"));
    EXPECT_EQ(f.questions.size(), 2);
    EXPECT_EQ(f.problems.size(), 1);
}

} // namespace
