/*
 * Drives an organise centre over real files in a temporary folder and checks what its scans,
 * plans, runs and undo leave on the disk and in its state. The fixture joins an OperationCenter,
 * with its own trash, undo store and journal folder, to the OrganizeCenter under test. Scans and
 * runs end later than the call that starts them, so a test chooses a folder, waits, and only then
 * reads the scan, plan or outcome. Ticks, renames and the style shape the plan between scan and
 * run. Some tests hook the file calls to see which thread makes them or to hold a run halfway.
 */
#include "Organize/OrganizeCenter.h"
#include "UndoSteps.h"
#include "WindowThreadLookups.h"

#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Paths are built as bytes here, while ticks, items and moves carry QString. Decoding them with
// FileName gives the spelling the centre uses, so that the comparisons match.
QString text(const QByteArray& path) {
    return FileName::decode(path);
}

class OrganizeCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set on the class and not on one centre, so it would outlast this test if TearDown did
        // not put nullopt back.
        OrganizeJournal::setDirectory(dir.path(".journal"));
        OperationCenter::Hooks hooks;
        // Answers each question at once, so that a run can't hang waiting for a choice.
        hooks.ask = [](const OperationCenter::Question&) { return 0; };
        hooks.addProblems = [this](const QList<OperationRecord::Failure>& list, const QString& verb,
                                   const OperationCenter::RetryMaker&) {
            for (const auto& failure : list)
                problems.append(verb + QLatin1Char(' ') + failure.reason);
        };
        hooks.trash = &trash;
        const QUrl store = dir.url(".undo.json");
        // The URL is captured by value because the hook outlives this function.
        hooks.makeUndoStore = [store] { return std::make_unique<UndoStore>(true, store); };
        hooks.endToEnd = true;
        operations = std::make_unique<OperationCenter>(hooks);
        OrganizeCenter::Hooks organize;
        organize.operations = operations.get();
        // Reads the set at the moment of asking, so a test can make a file busy after the plan is
        // made. A worker may be the one asking: change the set only while the centre is idle.
        organize.isInUse = [this](const QString& path) { return busy.contains(path); };
        // The centre's clock runs 3600 seconds ahead. A file the test has just written is an hour
        // old to it, and isn't left behind as just changed.
        organize.now = [] { return Date::now().addingSeconds(3600); };
        center = std::make_unique<OrganizeCenter>(organize);
    }
    void TearDown() override {
        // A scan still running on a worker asks `busy` of this fixture: it
        // lands before the fixture goes.
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::waitFor([&] { return !center->loading(); }));
        // The centre is let go by hand because `busy` is declared after it and would otherwise be
        // destroyed first, while the centre's hook still refers to it.
        center.reset();
        OrganizeJournal::setDirectory(std::nullopt);
    }

    // Chooses a folder and waits for its scan.
    void choose(const QByteArray& path) {
        center->setFolder(FileUrl::fromPath(path, true));
        // A refused or unreadable folder never gets a scan, so tests of those call setFolder
        // themselves. A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(test::waitFor([&] { return center->scan() && !center->loading(); }));
    }
    void rescanAndWait() {
        bool done = false;
        // An earlier scan may still be set, so scan() can't tell the new result from the old one.
        // The callback can.
        center->rescan([&] { done = true; });
        ASSERT_TRUE(test::waitFor([&] { return done; }));
    }

    // Members are built in this order: the trash takes its place from `dir`, and the operation
    // centre holds a plain pointer to the trash, so each must stay above what uses it.
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url(".trash", true));
    std::unique_ptr<OperationCenter> operations;
    std::unique_ptr<OrganizeCenter> center;
    QSet<QString> busy;
    QStringList problems;
};

TEST_F(OrganizeCenterTest, ScansAndPlansTheChosenFolder) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Box/b.pdf");
    dir.writeFile("Box/Sub/c.jpg");
    choose(dir.path("Box"));
    EXPECT_FALSE(center->refusal());
    EXPECT_FALSE(center->unreadable());
    // The loose a.jpg and b.pdf make 2 items. Sub counts as the one folder, and its c.jpg is no
    // item yet.
    EXPECT_EQ(center->scan()->items.size(), 2);
    EXPECT_EQ(center->scan()->folderCount, 1);
    ASSERT_TRUE(center->plan());
    EXPECT_EQ(center->plan()->fileCount(), 2);
    EXPECT_EQ(center->folderName(), QStringLiteral("Box"));

    center->setIncludeSubfolders(true);
    // Waits for the third item, not just for a scan, since the scan of two may still be the one on
    // show.
    ASSERT_TRUE(test::waitFor([&] { return center->scan() && center->scan()->items.size() == 3; }));
    EXPECT_FALSE(center->loading());
}

// Planning again after a tick, a rename or another style reads what the
// scan found there: nothing on the disk is looked up on the main thread,
// where a slow mount would stall the page. What is in the way still moves
// the plan's names aside.
TEST_F(OrganizeCenterTest, ReplanningLooksUpNothingOnTheMainThread) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Box/b.pdf");
    dir.writeFile("Box/Pictures/a.jpg", "already there");
    choose(dir.path("Box"));
    ASSERT_TRUE(center->plan());
    const QByteArray box = dir.path("Box");
    // Atomic because the hook may be called from worker threads as well; only lookups under Box
    // made on this thread are counted.
    std::atomic<int> onMain{0};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    MountStall::setHook([&](const QByteArray& path) {
        if (path.startsWith(box) && QThread::currentThreadId() == mainThread) ++onMain;
    });
    center->setIncluded(text(dir.path("Box/a.jpg")), false);
    center->setIncluded(text(dir.path("Box/a.jpg")), true);
    // byKind is the style to begin with, and setting the style already there does nothing. Going
    // to byDate and back makes both calls plan again.
    center->setStyle(OrganizeStyle::byDate);
    center->setStyle(OrganizeStyle::byKind);
    // Taken off before the checks, as the hook refers to locals of this test.
    MountStall::setHook({});
    EXPECT_EQ(onMain.load(), 0);
    // The picture already at the planned place: the new one takes another name.
    QStringList destinations;
    for (const OrganizeMove& move : center->plan()->moves())
        if (move.item.path == text(dir.path("Box/a.jpg"))) destinations.append(move.to);
    // Guards first() below, and shows that the file is planned exactly once after all the
    // replanning.
    ASSERT_EQ(destinations.size(), 1);
    EXPECT_NE(destinations.first(), text(dir.path("Box/Pictures/a.jpg")));
}

// Whether a folder may be organised reads its real path and what it holds:
// choosing one, a folder to scan or one refused, looks up nothing of it on
// the main thread, where a slow mount would stall the page.
TEST_F(OrganizeCenterTest, ChoosingAFolderLooksUpNothingOnTheMainThread) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Project/package.json", "{}");
    const test::WindowThreadLookups lookups(dir.path());
    choose(dir.path("Box"));
    EXPECT_FALSE(center->refusal());
    center->setFolder(FileUrl::fromPath(dir.path("Project"), true));
    ASSERT_TRUE(test::waitFor([&] { return center->refusal().has_value(); }));
    EXPECT_EQ(*center->refusal(),
              QStringLiteral("This is a project folder. Moving its files about would break it."));
    // The scan of Box must not stay on beside the refusal of Project.
    EXPECT_FALSE(center->scan());
    EXPECT_FALSE(center->loading());
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
}

TEST_F(OrganizeCenterTest, RefusedFolderHasNoScan) {
    center->setFolder(FileUrl::fromPath("/usr", true));
    ASSERT_TRUE(test::waitFor([&] { return center->refusal().has_value(); }));
    EXPECT_FALSE(center->scan());
    // organize() works from the plan, so a refused folder must not have one.
    EXPECT_FALSE(center->plan());
    EXPECT_FALSE(center->loading());
}

TEST_F(OrganizeCenterTest, ChoosingTheSameFolderKeepsChoicesAnotherClearsThem) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Box/b.jpg");
    dir.writeFile("Other/c.jpg");
    choose(dir.path("Box"));
    const QString a = text(dir.path("Box/a.jpg"));
    center->setIncluded(a, false);
    center->rename(QStringLiteral("Pictures"), QStringLiteral("Photos"));
    // a.jpg is unticked, which leaves b.jpg as the 1 file. The rename is stored under the folder's
    // planned id, Pictures, and changes the path in the plan to Photos.
    EXPECT_EQ(center->plan()->fileCount(), 1);
    EXPECT_EQ(center->plan()->folders[0].path, QStringLiteral("Photos"));

    center->setFolder(dir.url("Box", true));
    // Checked both at once and after the wait: neither choosing the folder again nor the result of
    // its scan may drop the choices.
    EXPECT_TRUE(center->unticked().contains(a));
    ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    EXPECT_TRUE(center->unticked().contains(a));
    EXPECT_EQ(center->renamed().value(QStringLiteral("Pictures")), QStringLiteral("Photos"));

    center->setFolder(dir.url("Other", true));
    // Read without waiting: the choices made for Box, and its scan, must be gone by the time
    // setFolder returns.
    EXPECT_TRUE(center->unticked().isEmpty());
    EXPECT_TRUE(center->renamed().isEmpty());
    EXPECT_FALSE(center->scan());
}

TEST_F(OrganizeCenterTest, StyleChangeClearsRenamesButKeepsTicks) {
    dir.writeFile("Box/a.jpg");
    choose(dir.path("Box"));
    center->setIncluded(text(dir.path("Box/a.jpg")), false);
    center->rename(QStringLiteral("Pictures"), QStringLiteral("Photos"));
    // Connected after the tick and the rename, so that their signals aren't counted.
    QSignalSpy spy(center.get(), &OrganizeCenter::changed);
    center->setStyle(OrganizeStyle::byKind);
    center->setIncludeSubfolders(false);
    EXPECT_EQ(spy.count(), 0) << "setting the value already there does nothing";
    EXPECT_FALSE(center->loading());

    center->setStyle(OrganizeStyle::byDate);
    // A rename is kept by folder id, which belongs to the plan of one style. A tick is kept by
    // file path, which no style changes, so the one unticked file stays.
    EXPECT_TRUE(center->renamed().isEmpty());
    EXPECT_EQ(center->unticked().size(), 1);
    EXPECT_EQ(center->plan()->style, OrganizeStyle::byDate);
}

TEST_F(OrganizeCenterTest, RenamesThatCleanToNothingOrThePlannedNameAreDropped) {
    dir.writeFile("Box/a.jpg");
    choose(dir.path("Box"));
    // The rows share one centre and run in order: a kept rename comes first so that the next row
    // can show it being dropped. " Pictures " trims to the planned name and "   " to nothing. For
    // Pictures/2024/March the planned name is only the last part, March.
    const struct {
        const char* id;
        const char* name;
        bool kept;
    } cases[] = {{"Pictures", "Photos", true},         {"Pictures", " Pictures ", false},
                 {"Pictures", "Photos", true},         {"Pictures", "   ", false},
                 {"Pictures/2024/March", "Mar", true}, {"Pictures/2024/March", "March", false},
                 {"Pictures", ".dot", false}};
    for (const auto& c : cases) {
        center->rename(QString::fromUtf8(c.id), QString::fromUtf8(c.name));
        EXPECT_EQ(center->renamed().contains(QString::fromUtf8(c.id)), c.kept) << c.id << " " << c.name;
    }
}

TEST_F(OrganizeCenterTest, ANewScanDropsTicksOfItemsThatAreGone) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Box/b.jpg");
    choose(dir.path("Box"));
    center->setUnticked({text(dir.path("Box/a.jpg")), text(dir.path("Box/b.jpg"))});
    // Removed without telling the centre, so only a new scan can find out.
    ASSERT_EQ(::unlink(dir.path("Box/a.jpg").constData()), 0);
    rescanAndWait();
    EXPECT_EQ(center->unticked(), QSet<QString>({text(dir.path("Box/b.jpg"))}));
}

TEST_F(OrganizeCenterTest, ChangingFolderDuringAScanShowsOnlyTheNewFolder) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Other/c.pdf");
    QStringList roots;
    QObject::connect(center.get(), &OrganizeCenter::changed, [&] {
        // Notes a root only when it differs from the last one, so repeated signals for one scan
        // add a single entry. Had the result of Box been shown even briefly, it would stand first
        // in the list.
        if (center->scan() && (roots.isEmpty() || roots.last() != center->scan()->root))
            roots.append(center->scan()->root);
    });
    center->setFolder(dir.url("Box", true));
    // The scan of Box runs; Other is chosen before its result lands.
    center->rescan();
    ASSERT_TRUE(center->loading());
    center->setFolder(dir.url("Other", true));
    ASSERT_TRUE(test::waitFor([&] { return center->scan() && !center->loading(); }));
    EXPECT_EQ(center->scan()->root, text(dir.path("Other")));
    EXPECT_EQ(roots, QStringList({text(dir.path("Other"))}));
}

TEST_F(OrganizeCenterTest, OrganizeDoesNothingWithoutAMovablePlan) {
    // Neither call starts a run, the first for want of a folder and the second because its only
    // file is unticked. The callbacks must then not be called at all, so a caller can't count on
    // one.
    int completions = 0;
    center->organize([&] { ++completions; });
    dir.writeFile("Box/a.jpg");
    choose(dir.path("Box"));
    center->setIncluded(text(dir.path("Box/a.jpg")), false);
    center->organize([&] { ++completions; });
    EXPECT_FALSE(center->organizing());
    // Lets the event loop turn for a while, so that a callback that came late would still be
    // counted.
    test::runFor(50);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(test::exists(dir.path("Box/a.jpg")));
}

TEST_F(OrganizeCenterTest, RunRecordsForUndoAndUndoLastPutsFilesBack) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Box/b.jpg");
    dir.writeFile("Box/c.pdf");
    choose(dir.path("Box"));
    busy.insert(text(dir.path("Box/b.jpg")));
    // b.jpg becomes busy only after planning.
    center->setIncluded(text(dir.path("Box/c.pdf")), false);
    bool done = false;
    center->organize([&] { done = true; });
    EXPECT_TRUE(center->organizing());
    // A run is still going, so this call is ignored and its callback dropped.
    center->organize([] { ADD_FAILURE() << "a second run started"; });
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    EXPECT_FALSE(center->organizing());
    EXPECT_TRUE(test::exists(dir.path("Box/Pictures/a.jpg")));
    EXPECT_TRUE(test::exists(dir.path("Box/b.jpg")));
    ASSERT_TRUE(center->outcome());
    // Of the two planned files a.jpg moved, which gives 1 file into 1 folder, and the busy b.jpg
    // is the 1 left. The unticked c.pdf isn't mentioned.
    EXPECT_EQ(center->outcome()->text,
              QStringLiteral("Organized 1 file into 1 folder in Box. 1 left where they are: open in an app, "
                             "just changed or gone."));
    EXPECT_FALSE(center->outcome()->isError);
    EXPECT_TRUE(center->canUndoLast());
    // The run clears the ticks, so c.pdf is ticked again although it was left out.
    EXPECT_TRUE(center->unticked().isEmpty());
    EXPECT_EQ(operations->undoTitle(), center->lastRecord()->title());
    // The scan after the run shows what is left.
    EXPECT_EQ(center->scan()->items.size(), 2);

    test::waitForUndoStep(*operations, [&] { center->undoLast(); });
    EXPECT_FALSE(center->canUndoLast());
    EXPECT_EQ(center->outcome()->text, QStringLiteral("Every file is back where it was."));
    EXPECT_TRUE(test::exists(dir.path("Box/a.jpg")));
    EXPECT_FALSE(operations->canUndo()) << "the run left the undo stack";
    // There is nothing left to reverse, so a second call must leave the file where it is.
    center->undoLast();
    EXPECT_TRUE(test::exists(dir.path("Box/a.jpg")));
}

TEST_F(OrganizeCenterTest, UndoLastAfterAnotherActionReversesTheRunDirectly) {
    dir.writeFile("Box/a.jpg");
    choose(dir.path("Box"));
    bool done = false;
    center->organize([&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    auto later = OperationRecord::make(OperationRecord::Kind::newFolder);
    dir.makeFolder("Elsewhere");
    later->add(OperationRecord::Step::created(dir.url("Elsewhere", true)));
    // This record now lies above the run on the undo stack. A plain undo would take back
    // Elsewhere, so undoLast has to reach the run beneath it and leave the newer record on top.
    operations->record(later);

    test::waitForUndoStep(*operations, [&] { center->undoLast(); });
    EXPECT_TRUE(test::exists(dir.path("Box/a.jpg")));
    EXPECT_TRUE(test::exists(dir.path("Elsewhere")));
    EXPECT_EQ(operations->undoTitle(), later->title());
}

TEST_F(OrganizeCenterTest, ARunThatMovesNothingIsAnErrorAndHidesTheEarlierUndo) {
    dir.writeFile("Box/a.jpg");
    dir.writeFile("Box/b.jpg");
    choose(dir.path("Box"));
    center->setIncluded(text(dir.path("Box/b.jpg")), false);
    bool done = false;
    center->organize([&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    ASSERT_TRUE(center->canUndoLast());
    const OperationRecordPtr first = center->lastRecord();

    // The first run cleared the ticks, so the new plan holds b.jpg alone. With that file busy the
    // run has nothing it can move.
    busy.insert(text(dir.path("Box/b.jpg")));
    done = false;
    center->organize([&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    EXPECT_EQ(center->outcome()->text,
              QStringLiteral("Nothing was moved. Those files are open in an app, have "
                             "just changed, or are no longer there."));
    EXPECT_TRUE(center->outcome()->isError);
    // The record of the first run is kept, yet its undo is no longer offered: ask canUndoLast(),
    // not whether lastRecord() is set.
    EXPECT_EQ(center->lastRecord(), first);
    EXPECT_FALSE(center->canUndoLast());
}

TEST_F(OrganizeCenterTest, DisplayPathAbbreviatesTheHomeFolder) {
    const QByteArray home = SupportPaths::home();
    center->setFolder(FileUrl::fromPath(home + "/Downloads", true));
    // Read straight after setFolder, so the text comes from the path alone and doesn't wait for a
    // scan.
    EXPECT_EQ(center->displayPath(), QStringLiteral("~/Downloads"));
    center->setFolder(FileUrl::fromPath("/srv/share", true));
    EXPECT_EQ(center->displayPath(), QStringLiteral("/srv/share"));
    ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
}

TEST_F(OrganizeCenterTest, ServerFolderWithoutItsBranchIsRefused) {
    // The branch is shared by the whole process, so the one found here is put back at the end for
    // the tests that follow.
    OrganizeCenter::ServerBranch* const installed = OrganizeCenter::serverBranch();
    OrganizeCenter::setServerBranch(nullptr);
    center->setFolder(
        QUrl(QStringLiteral("kestrove-remote:/.kestrove-remote/6A4C1C4E-1111-4C8E-9A44-7E3D2A1B0C9D/")));
    EXPECT_TRUE(center->isRemote());
    // The part of the URL that names the server is left out; what remains is the server's root.
    // This works without a branch.
    EXPECT_EQ(center->displayPath(), QStringLiteral("/"));
    ASSERT_TRUE(test::waitFor([&] { return center->refusal().has_value(); }));
    EXPECT_EQ(*center->refusal(), QStringLiteral("The server can't be reached."));
    OrganizeCenter::setServerBranch(installed);
}

} // namespace

// Stop on the run's progress row while it moves the second of four files:
// the files not yet moved stay where they are, each file is in one place or
// the other, the page says the run stopped, and one undo puts back what moved.
TEST_F(OrganizeCenterTest, StopOnTheProgressRowLeavesTheRestWhereTheyAre) {
    const QList<QByteArray> names = {"a.jpg", "b.jpg", "c.pdf", "d.pdf"};
    for (const QByteArray& name : names)
        dir.writeFile("Box/" + name);
    choose(dir.path("Box"));
    // Holds the worker inside its second move until the test has clicked Stop, so the stop falls
    // at the same point each time.
    test::WorkerGate gate;
    std::atomic<int> moves{0};
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* to) {
        const QByteArray target(to);
        // Counts only renames that end in one of the test's files, so other file calls can't shift
        // the count. Returning 0 lets the move go ahead.
        if (call == FileCalls::Call::renameNoReplace &&
            (target.endsWith(".jpg") || target.endsWith(".pdf")) && ++moves == 2)
            gate.arrive();
        return 0;
    });
    // Declared after the gate and the counter, so it goes first and takes the hook off before the
    // things it refers to are gone, even when an ASSERT ends the test early.
    struct Unhook {
        ~Unhook() { FileCalls::setFaultHook({}); }
    } unhook;
    bool done = false;
    center->organize([&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return gate.arrived(); }));
    EXPECT_TRUE(test::clickStopOfProgressRow(*operations, QStringLiteral("Organizing \u201CBox\u201D")));
    // The second move had already begun and is allowed to finish, which makes 2 files moved and 2
    // left.
    gate.release();
    ASSERT_TRUE(test::waitFor([&] { return done; }));

    int moved = 0;
    for (const QByteArray& name : names) {
        const QByteArray kind = name.endsWith(".jpg") ? "Pictures/" : "Documents/";
        const bool there = test::exists(dir.path("Box/" + kind + name));
        // Exactly one of the two places must hold the file. Which files moved is left open, as the
        // order of the moves isn't part of the promise.
        EXPECT_NE(there, test::exists(dir.path("Box/" + name))) << name.constData();
        moved += there ? 1 : 0;
    }
    EXPECT_EQ(moved, 2);
    ASSERT_TRUE(center->outcome());
    // Only the ending is compared, since the folder count before it depends on which two files
    // went.
    EXPECT_TRUE(center->outcome()->text.endsWith(QStringLiteral("Stopped: 2 left where they are.")))
        << center->outcome()->text.toStdString();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(operations->history().size(), 1);
    int movedSteps = 0;
    // A stopped run still leaves one record. Only its moved steps are counted, as a record can
    // hold steps of other kinds.
    for (const OperationRecord::Step& step : operations->history().first()->steps())
        movedSteps += step.type == OperationRecord::Step::Case::moved ? 1 : 0;
    EXPECT_EQ(movedSteps, 2);

    test::waitForUndoStep(*operations, [&] { center->undoLast(); });
    for (const QByteArray& name : names)
        EXPECT_TRUE(test::exists(dir.path("Box/" + name))) << name.constData();
}
