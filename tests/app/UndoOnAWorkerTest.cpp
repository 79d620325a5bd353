#include "Operations/OperationCenter.h"
#include "OperationCenterFixture.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <semaphore>

using namespace kestrove;
using namespace kestrove::test;
using Mode = TransferEngine::Mode;

namespace {

// Holds an undo's move back of one item on the worker until released: the
// test then looks at what the window and the stack show meanwhile.
struct HeldMoveBack {
    explicit HeldMoveBack(QByteArray destinationEnd) : end(std::move(destinationEnd)) {
        FileCalls::setFaultHook([this](FileCalls::Call call, const char* name) {
            if (call == FileCalls::Call::renameNoReplace && QByteArray(name).endsWith(end)) {
                reached.release();
                gate.acquire();
            }
            return 0;
        });
    }
    ~HeldMoveBack() {
        release();
        FileCalls::setFaultHook({});
    }
    // Waits until the worker is held, while the main thread goes on turning.
    bool held() {
        return waitFor([&] { return reached.try_acquire(); });
    }
    void release() {
        if (!released) gate.release();
        released = true;
    }
    QByteArray end;
    std::binary_semaphore reached{0};
    std::binary_semaphore gate{0};
    bool released = false;
};

struct UndoFixture : OperationCenterFixture {
    int finished = 0;
    QObject guard;
    UndoFixture() {
        QObject::connect(center.get(), &OperationCenter::undoStepFinished, &guard, [this] { ++finished; });
    }
    void move(const QList<QByteArray>& names) {
        QList<QUrl> sources;
        for (const QByteArray& name : names) {
            dir.writeFile("src/" + name, name);
            sources.append(url("src/" + name));
        }
        dir.makeFolder("dst");
        transfer(Mode::move, sources, url("dst", true));
    }
    QList<QByteArray> in(const QByteArray& folder) const {
        QList<QByteArray> names = namesIn(dir.path(folder));
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// Edit › Undo returns at once: the file work runs on a worker while the
// window goes on, and the step leaves the stack only when it is done.
// A second Ctrl+Z meanwhile waits for the first.
TEST(UndoOnAWorker, UndoWorksOffTheMainThreadAndTheStackMovesOnlyWhenItSucceeded) {
    UndoFixture f;
    f.move({"a.txt"});
    f.move({"b.txt"});
    ASSERT_EQ(f.center->undoManager().index(), 2);

    HeldMoveBack hold("/src/b.txt");
    f.center->performUndo();
    ASSERT_TRUE(hold.held()); // the main thread turned while the worker held
    EXPECT_TRUE(f.center->undoRunning());
    EXPECT_EQ(f.center->undoManager().index(), 2);
    EXPECT_EQ(f.in("dst"), (QList<QByteArray>{"a.txt", "b.txt"}));
    // Pressed again: queued behind the first, not run beside it.
    f.center->performUndo();
    runFor(50);
    EXPECT_EQ(f.in("dst"), (QList<QByteArray>{"a.txt", "b.txt"}));
    EXPECT_EQ(f.finished, 0);

    hold.release();
    ASSERT_TRUE(waitFor([&] { return f.finished == 2; }));
    EXPECT_EQ(f.in("src"), (QList<QByteArray>{"a.txt", "b.txt"}));
    EXPECT_TRUE(f.in("dst").isEmpty());
    EXPECT_EQ(f.center->undoManager().index(), 0);
    EXPECT_FALSE(f.center->canUndo());
    ASSERT_TRUE(f.center->canRedo());
    redoStep(*f.center); // the oldest undone step: the move of a.txt
    EXPECT_EQ(f.in("dst"), QList<QByteArray>{"a.txt"});
    EXPECT_TRUE(f.problems.isEmpty());
}

// An item that can't go back (its old place taken) fails the undo: the step
// stays on the stack with only that item to undo, and the failure names it.
TEST(UndoOnAWorker, AFailedUndoKeepsItsStepWithWhatIsLeftToUndo) {
    UndoFixture f;
    f.move({"a.txt", "b.txt"});
    const QString title = f.center->undoTitle();
    f.dir.writeFile("src/a.txt", "someone's new a");

    undoStep(*f.center);
    EXPECT_EQ(readFile(f.dir.path("src/b.txt")), "b.txt");
    EXPECT_EQ(readFile(f.dir.path("src/a.txt")), "someone's new a");
    ASSERT_EQ(f.problems.size(), 1);
    ASSERT_EQ(f.problems[0].size(), 1);
    EXPECT_EQ(f.problems[0][0].url, f.url("src/a.txt"));
    EXPECT_EQ(f.center->undoManager().index(), 1);
    EXPECT_TRUE(f.center->canUndo());
    EXPECT_EQ(f.center->undoTitle(), title);
    EXPECT_FALSE(f.center->canRedo());

    // Once the place is free the rest goes back, and nothing else is tried again.
    ASSERT_EQ(::rename(f.dir.path("src/a.txt").constData(), f.dir.path("kept.txt").constData()), 0);
    undoStep(*f.center);
    EXPECT_EQ(f.problems.size(), 1);
    EXPECT_EQ(f.in("src"), (QList<QByteArray>{"a.txt", "b.txt"}));
    EXPECT_EQ(f.center->undoManager().index(), 0);
    ASSERT_TRUE(f.center->canRedo());
    redoStep(*f.center);
    EXPECT_EQ(f.in("dst"), (QList<QByteArray>{"a.txt", "b.txt"}));
}

// Stop on the undo's row: the item under way finishes, the rest stays where
// it is and on the stack, so that a second undo puts back exactly the rest.
TEST(UndoOnAWorker, AStoppedUndoLeavesTheStackAndTheFilesInStep) {
    UndoFixture f;
    f.move({"a.txt", "b.txt", "c.txt"});
    HeldMoveBack hold("/src/c.txt"); // the last step goes back first
    f.center->performUndo();
    ASSERT_TRUE(hold.held());
    ASSERT_EQ(f.center->progress().jobs().size(), 1);
    f.center->progress().jobs().first()->stop();
    hold.release();
    ASSERT_TRUE(waitFor([&] { return f.finished == 1; }));
    EXPECT_EQ(f.in("src"), QList<QByteArray>{"c.txt"});
    EXPECT_EQ(f.in("dst"), (QList<QByteArray>{"a.txt", "b.txt"}));
    EXPECT_EQ(f.center->undoManager().index(), 1);
    EXPECT_TRUE(f.center->canUndo());

    undoStep(*f.center);
    EXPECT_EQ(f.in("src"), (QList<QByteArray>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(f.center->undoManager().index(), 0);
    // The redo moves all three again, those of the stopped try too.
    redoStep(*f.center);
    EXPECT_EQ(f.in("dst"), (QList<QByteArray>{"a.txt", "b.txt", "c.txt"}));
}
