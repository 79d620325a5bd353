/*
 * Runs the shelf controller, its views and its floating panel against a temporary folder, an
 * operation centre and defaults of their own. All tests but the last build a Fixture, change the
 * shelf through the controller or through a view's widgets, and compare the URLs in memory, the
 * stored list and what the widgets show. Transfers and zips end later than the call that starts
 * them, so the tests wait for a signal, a history record or a question before they check a result.
 * The last test looks at the shelf inside a browser window's module pane instead.
 */
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Modules/ModulePane.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "WholeControls.h"
#include "Windows/Shelf.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Mode = TransferEngine::Mode;

namespace {

// Members are destroyed in reverse order: the shelf goes before the defaults and the centre it was
// built on, and the centre before the trash that its hooks point to. The hooks also hold this, so
// a Fixture must stay at the address where it was built.
struct Fixture {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    std::unique_ptr<OperationCenter> center;
    // The fresh UUID in the name keeps the shelf stored by one test out of the next one.
    UserDefaults defaults{QStringLiteral("test.shelf.") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    std::unique_ptr<ShelfController> shelf;
    QList<OperationCenter::Question> questions;

    Fixture() {
        OperationCenter::Hooks h;
        // Keeps the question and answers 0 at once, so a failure can be checked through questions
        // instead of waiting for somebody to answer.
        h.ask = [this](const OperationCenter::Question& q) {
            questions.append(q);
            return 0;
        };
        h.askConflict = [](const Conflict&) { return ConflictAnswer{ConflictChoice::skip, false}; };
        // Failed items are dropped here; a test that lets one fail looks at the files and the
        // shelf instead.
        h.addProblems = [](const QList<OperationRecord::Failure>&, const QString&,
                           const OperationCenter::RetryMaker&) {};
        h.trash = &trash;
        const QUrl file = dir.url("UndoHistory.json");
        // Captures the URL by value, as the hook can be called after this constructor has returned
        // and its locals are gone.
        h.makeUndoStore = [file] { return std::make_unique<UndoStore>(true, file); };
        h.endToEnd = true;
        center = std::make_unique<OperationCenter>(h);
        shelf = std::make_unique<ShelfController>(*center, defaults);
    }

    QUrl url(const QByteArray& relative) const { return dir.url(relative); }
    // Reads the defaults and not the controller, so the tests see what was saved and not just what
    // is held in memory.
    QStringList stored() const { return defaults.stringList(QStringLiteral("Shelf")); }

    // Comes back once sendEnded has arrived, or fails the test when the wait runs out, so the
    // caller can check files and shelf on its next line.
    void send(Mode mode, const QUrl& into) {
        bool ended = false;
        QObject::connect(shelf.get(), &ShelfController::sendEnded, [&] { ended = true; });
        shelf->send(mode, into);
        EXPECT_TRUE(waitFor([&] { return ended; }));
    }
};

} // namespace

TEST(Shelf, AddsOnceInOrderAndEveryViewCounts) {
    Fixture f;
    // Both views are declared after the Fixture and so are destroyed before the shelf they show.
    std::unique_ptr<ShelfController::ShelfView> panel(f.shelf->makeView());
    std::unique_ptr<ShelfController::ShelfView> module(f.shelf->makeView());
    EXPECT_EQ(panel->count->text(), u"Drop files here");
    // The byte E9 followed by a dot is not valid UTF-8, so this name survives only where paths are
    // handled as bytes.
    const QByteArray odd("caf\xe9.txt");
    f.shelf->add({f.url("a.txt")});
    EXPECT_EQ(panel->count->text(), u"1 item");
    // a.txt is on the shelf already and keeps its place without a second entry, so 1 + 3 gives 4
    // items. c.txt comes before b.txt to show that the order is that of adding and not of the
    // alphabet.
    f.shelf->add({f.url("a.txt"), f.url("c.txt"), f.url(odd), f.url("b.txt")});
    EXPECT_EQ(f.shelf->urls(), (QList<QUrl>{f.url("a.txt"), f.url("c.txt"), f.url(odd), f.url("b.txt")}));
    EXPECT_EQ(panel->count->text(), u"4 items");
    EXPECT_EQ(module->count->text(), u"4 items");
    EXPECT_EQ(module->table->count(), 4);
    ASSERT_EQ(f.stored().size(), 4);
    // An entry is stored as a plain path, not as a file URL.
    EXPECT_EQ(f.stored()[0].toUtf8(), f.dir.path("a.txt"));

    // Delete takes the selected rows off and saves at once.
    panel->table->item(1)->setSelected(true);
    panel->table->item(2)->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent hands the key straight to the table, without focus or an event loop, and returns
    // when it has been handled. Rows 1 and 2 are c.txt and the odd name, which leaves a.txt and
    // b.txt.
    QCoreApplication::sendEvent(panel->table, &del);
    EXPECT_EQ(f.shelf->urls(), (QList<QUrl>{f.url("a.txt"), f.url("b.txt")}));
    EXPECT_EQ(f.stored().size(), 2);
    EXPECT_EQ(module->table->count(), 2);

    f.shelf->clear();
    EXPECT_TRUE(f.stored().isEmpty());
    // Clearing leaves an array under the key instead of removing the key, which is why the raw
    // value is looked at here.
    EXPECT_TRUE(f.defaults.storedValue(QStringLiteral("Shelf")).isArray());
    // Zip waits for an archiver.
    EXPECT_FALSE(panel->zipButton->isEnabled());
}

TEST(Shelf, AStoredNameThatIsNotUtf8AndVanishedItemsOnLoad) {
    Fixture f;
    const QByteArray odd("caf\xe9.txt");
    f.dir.writeFile(odd);
    f.dir.writeFile("gone.txt");
    f.shelf->add({f.url(odd), f.url("gone.txt")});
    ::unlink(f.dir.path("gone.txt").constData());
    // A second controller on the same defaults does what the next launch would: it starts from the
    // two stored entries.
    ShelfController again(*f.center, f.defaults);
    // gone.txt drops out some time after the constructor returns, hence the wait.
    ASSERT_TRUE(waitFor([&] { return again.urls().size() == 1; }));
    // Compared as bytes, since the E9 must come back from the stored text unchanged.
    EXPECT_EQ(FileUrl::path(again.urls().first()), f.dir.path(odd));
    EXPECT_EQ(f.stored().size(), 2); // written again only at the next change
}

TEST(Shelf, MoveHereEmptiesTheShelfCopyHereKeepsIt) {
    Fixture f;
    f.dir.writeFile("a.txt", "a");
    f.dir.writeFile("b.txt", "b");
    f.dir.makeFolder("copies");
    f.dir.makeFolder("moved");
    f.shelf->add({f.url("a.txt"), f.url("b.txt")});
    f.send(Mode::copy, f.dir.url("copies", true));
    EXPECT_EQ(f.shelf->urls().size(), 2);
    EXPECT_EQ(readFile(f.dir.path("copies/a.txt")), "a");

    // One item fails (it is gone); the shelf still empties after the move.
    ::unlink(f.dir.path("b.txt").constData());
    f.send(Mode::move, f.dir.url("moved", true));
    EXPECT_TRUE(f.shelf->urls().isEmpty());
    EXPECT_TRUE(f.stored().isEmpty());
    EXPECT_EQ(readFile(f.dir.path("moved/a.txt")), "a");

    int refused = 0;
    QObject::connect(f.shelf.get(), &ShelfController::refused, [&] { ++refused; });
    // The shelf is empty by now, so there is nothing to send and refused is emitted before the
    // call returns. The controller is called directly because the Fixture's own send waits for
    // sendEnded.
    f.shelf->send(Mode::copy, f.dir.url("moved", true));
    EXPECT_EQ(refused, 1);
}

TEST(Shelf, ADragThatMovedItemsTakesThemOff) {
    Fixture f;
    f.dir.writeFile("a.txt");
    f.dir.writeFile("b.txt");
    std::unique_ptr<ShelfController::ShelfView> view(f.shelf->makeView());
    f.shelf->add({f.url("a.txt"), f.url("b.txt")});
    ::unlink(f.dir.path("a.txt").constData()); // moved away by the drop's target
    // After a copy nothing is taken off, even though a.txt is already missing on disk. The events
    // are processed so that a removal that was merely queued would show up in the check.
    view->table->onDragEnded(Qt::CopyAction);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.shelf->urls().size(), 2);
    // After a move the items that are gone leave the shelf: a.txt goes and b.txt, still on disk,
    // stays.
    view->table->onDragEnded(Qt::MoveAction);
    ASSERT_TRUE(waitFor([&] { return f.shelf->urls().size() == 1; }));
    EXPECT_EQ(f.shelf->urls(), QList<QUrl>{f.url("b.txt")});
    EXPECT_EQ(f.stored().size(), 1);
}

TEST(Shelf, DropsFromAnotherShelfAreRefused) {
    Fixture f;
    std::unique_ptr<ShelfController::ShelfView> view(f.shelf->makeView());
    QMimeData files;
    files.setData(QStringLiteral("text/uri-list"), "file:///tmp/x\r\n");
    QMimeData text;
    text.setText(QStringLiteral("words"));
    // Null is what Qt reports as the source of a drag that began in another application. The same
    // files are refused when the source is a shelf's table, and plain text is refused from
    // anywhere.
    EXPECT_TRUE(ShelfTable::accepts(&files, nullptr));
    EXPECT_FALSE(ShelfTable::accepts(&files, view->table));
    EXPECT_FALSE(ShelfTable::accepts(&text, nullptr));
}

TEST(Shelf, ThePanelTogglesAndZipsThroughTheArchiver) {
    Fixture f;
    f.shelf->toggle();
    ASSERT_TRUE(f.shelf->panel());
    EXPECT_TRUE(f.shelf->panel()->isVisible());
    EXPECT_EQ(f.shelf->panel()->windowTitle(), u"Shelf");
    EXPECT_TRUE(f.shelf->panel()->windowFlags() & Qt::WindowStaysOnTopHint);
    f.shelf->toggle();
    EXPECT_FALSE(f.shelf->panel()->isVisible());

    f.dir.writeFile("Report.pdf");
    f.shelf->add({f.url("Report.pdf")});
    bool failed = false;
    // One archiver serves both outcomes: the first call writes the zip and returns its record, and
    // later calls throw.
    f.shelf->setArchiver([&](const QList<QUrl>&, const std::function<bool()>&) -> OperationRecordPtr {
        if (failed) throw std::runtime_error("disk full");
        failed = true;
        f.dir.writeFile("Report.pdf.zip");
        auto record = OperationRecord::make(OperationRecord::Kind::other);
        record->add(OperationRecord::Step::created(f.url("Report.pdf.zip")));
        return record;
    });
    f.shelf->zip();
    // The first zip must have reached the history before the second starts, so that the two
    // outcomes come one after the other.
    ASSERT_TRUE(waitFor([&] { return f.center->history().size() == 1; }));
    f.shelf->zip();
    ASSERT_TRUE(waitFor([&] { return f.questions.size() == 1; }));
    EXPECT_EQ(f.questions.first().message, u"The shelf couldn't be zipped.");
    // The text of the exception thrown by the archiver arrives as the question's detail.
    EXPECT_EQ(f.questions.first().informative, u"disk full");
    // Neither the zip that worked nor the one that failed takes the item off the shelf.
    EXPECT_EQ(f.shelf->urls().size(), 1);
    delete f.shelf->panel();
    // The first zip was shown in a browser window; it closes with the test,
    // so that no later test finds it open.
    ASSERT_TRUE(waitFor([] { return !BrowserWindowController::all().isEmpty(); }));
    // Loops over a copy of the list, so that windows leaving it as they close can't disturb the
    // loop.
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    settle();
}

// Zipping runs through the operation centre: Stop on its progress row while
// the archive is half written leaves no archive and no half-written file,
// records nothing and says nothing.
TEST(Shelf, StopOnTheZipsProgressRowLeavesNothingBehind) {
    Fixture f;
    f.dir.writeFile("Box/a.txt", "a");
    f.dir.writeFile("Box/b.txt", "b");
    f.dir.writeFile("Box/c.txt", "c");
    f.shelf->add({f.url("Box/a.txt"), f.url("Box/b.txt"), f.url("Box/c.txt")});
    // Holds the worker in the middle of the archive, so that the click on Stop can't come too
    // late.
    WorkerGate gate;
    int entries = 0; // on the worker only
    f.shelf->setArchiver([&](const QList<QUrl>& items, const std::function<bool()>& stopped) {
        return Archives::compress(items, [&] {
            // On the first call entries becomes 1 and the work goes on; on the second it becomes 2
            // and the worker halts here.
            if (++entries == 2) gate.arrive(); // the first entry is written
            // Asked after the gate, so that it sees the Stop clicked meanwhile. An answer taken
            // before the gate would still be false.
            return stopped();
        });
    });
    f.shelf->zip();
    ASSERT_TRUE(waitFor([&] { return gate.arrived(); }));
    EXPECT_TRUE(clickStopOfProgressRow(*f.center, QStringLiteral("Compressing 3 items")));
    // Released only after the click; the other way round the worker could finish all three entries
    // first.
    gate.release();
    ASSERT_TRUE(waitForChanges(*f.center));
    // The checks below are for things that must not appear, so a late record or question gets some
    // time to show itself.
    runFor(50);
    // The whole folder is compared, so a leftover fails the test whatever its name is.
    EXPECT_EQ(namesIn(f.dir.path("Box")), (QList<QByteArray>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(f.center->history().isEmpty());
    EXPECT_TRUE(f.questions.isEmpty());
    EXPECT_EQ(f.shelf->urls().size(), 3);
}

// In a narrow shelf, as in a module pane of a small window, every button
// shows whole, the ones that don't fit beside the others on another line.
TEST(Shelf, ButtonsShowWholeWhenNarrow) {
    Fixture f;
    for (const int width : {600, 280, 240}) {
        SCOPED_TRACE(width);
        std::unique_ptr<ShelfController::ShelfView> view(f.shelf->makeView());
        view->resize(width, 340);
        view->show();
        QCoreApplication::processEvents();
        // A minimum width above the one asked for would widen the view, and the checks below would
        // then say nothing about the narrow case.
        ASSERT_EQ(view->width(), width);
        QList<QPushButton*> buttons;
        for (const char* name : {"shelfCopyHere", "shelfMoveHere", "shelfZip", "shelfClear"})
            buttons.append(view->findChild<QPushButton*>(QString::fromLatin1(name)));
        // findChild gives null for a name it doesn't find, so this stops the test before the
        // pointers are used.
        ASSERT_EQ(buttons.count(nullptr), 0);
        for (QPushButton* button : buttons)
            EXPECT_EQ(test::cutControl(view.get(), button), "");
        // Clear stays at the right edge, clear of the others.
        const QRect clear(buttons[3]->mapTo(view.get(), QPoint(0, 0)), buttons[3]->size());
        // QRect::right() is the last column inside the rectangle. At a width of 240 it must be at
        // least 229, which leaves at most 10 columns, 230 to 239, beside the button.
        EXPECT_GT(clear.right(), width - 12);
        for (QPushButton* button : buttons.first(3))
            EXPECT_FALSE(clear.intersects(QRect(button->mapTo(view.get(), QPoint(0, 0)), button->size())));
    }
}

// The shelf pane of a small window is narrow: Copy Here, Move Here and Zip
// still share one line, with Clear on the count's line above them, and no
// button is cut, neither there nor in a window of a common size.
TEST(Shelf, InAWindowsShelfPaneTheButtonsTakeOneLine) {
    TempDir dir;
    dir.makeFolder("A");
    ModulePane::install();
    for (const QSize size : {QSize(800, 600), QSize(1000, 715)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
        window->window()->resize(size);
        window->addModulePane(QStringLiteral("shelf"));
        settle();
        auto* view = window->window()->findChild<ShelfController::ShelfView*>(QStringLiteral("ShelfView"));
        ASSERT_TRUE(view);
        // Maps into the view's coordinates, because a widget's own position is relative to its
        // parent and the widgets compared here may have different parents.
        const auto box = [&](const QWidget* w) { return QRect(w->mapTo(view, QPoint(0, 0)), w->size()); };
        QList<QPushButton*> buttons;
        for (const char* name : {"shelfCopyHere", "shelfMoveHere", "shelfZip", "shelfClear"})
            buttons.append(view->findChild<QPushButton*>(QString::fromLatin1(name)));
        ASSERT_EQ(buttons.count(nullptr), 0);
        for (QPushButton* button : buttons)
            EXPECT_EQ(test::cutControl(view, button), "");
        // sliced(1, 2) is Move Here and Zip, compared with the top of Copy Here. Clear, at index
        // 3, is left out as it belongs on the line above.
        for (QPushButton* button : buttons.sliced(1, 2))
            EXPECT_EQ(box(button).top(), box(buttons[0]).top()) << button->text().toStdString();
        const QRect count = box(view->count), clear = box(buttons[3]);
        // The label and the button may differ in height, so the middle of the count has to fall
        // within Clear's height instead of their tops being equal.
        EXPECT_TRUE(clear.top() <= count.center().y() && count.center().y() <= clear.bottom());
        EXPECT_LT(clear.bottom(), box(buttons[0]).top());
        // Each size gets a window of its own, so nothing laid out for the first one carries over
        // to the second.
        closeWindowsAndForget();
    }
}
