#include "Design/HeaderControls.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "UndoSteps.h"
#include "Windows/UndoHistoryWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

struct HistoryFixture {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    std::unique_ptr<OperationCenter> center;

    HistoryFixture() {
        OperationCenter::Hooks h;
        h.ask = [](const OperationCenter::Question&) { return 0; };
        h.addProblems = [](const QList<OperationRecord::Failure>&, const QString&,
                           const OperationCenter::RetryMaker&) {};
        h.trash = &trash;
        const QUrl file = dir.url("UndoHistory.json");
        h.makeUndoStore = [file] { return std::make_unique<UndoStore>(true, file); };
        h.endToEnd = true;
        center = std::make_unique<OperationCenter>(h);
    }

    // A recorded operation that created one file.
    OperationRecordPtr created(const QByteArray& name) {
        dir.writeFile(name, name);
        auto record = OperationRecord::make(OperationRecord::Kind::other);
        record->add(OperationRecord::Step::created(dir.url(name)));
        center->record(record);
        return record;
    }

    QString what(UndoHistoryWindow& window, int row) {
        auto* label = qobject_cast<ElidedLabel*>(window.table()->cellWidget(row, 1));
        return label ? label->text() : QString();
    }
};

} // namespace

TEST(UndoHistoryWindow, ListsNewestFirstAndFollowsTheHistory) {
    HistoryFixture f;
    UndoHistoryWindow window(*f.center);
    EXPECT_EQ(window.table()->rowCount(), 0);
    // An empty history says so in words, and the words go once there is something to undo.
    ASSERT_NE(window.emptyNote(), nullptr);
    EXPECT_FALSE(window.emptyNote()->isHidden());
    EXPECT_FALSE(window.emptyNote()->text().isEmpty());
    const auto first = f.created("one.txt");
    const auto second = f.created("two.txt");
    ASSERT_EQ(window.table()->rowCount(), 2);
    EXPECT_TRUE(window.emptyNote()->isHidden());
    EXPECT_EQ(f.what(window, 0), second->title());
    EXPECT_EQ(f.what(window, 1), first->title());
    EXPECT_TRUE(qobject_cast<ElidedLabel*>(window.table()->cellWidget(0, 1))->toolTip().startsWith(u"created "));

    auto failed = OperationRecord::make(OperationRecord::Kind::copy);
    failed->add(OperationRecord::Step::created(f.dir.url("c.txt")));
    failed->fail(f.dir.url("x"), QStringLiteral("busy"));
    failed->fail(f.dir.url("y"), QStringLiteral("busy"));
    EXPECT_EQ(UndoHistoryWindow::whatText(*failed), failed->title() + QStringLiteral(" (2 failed)"));
}

// Undo on an older row reverses that record alone; its Edit › Undo step is
// spent, so the menu passes over it.
TEST(UndoHistoryWindow, UndoFromARowSpendsThatRecordsMenuStep) {
    HistoryFixture f;
    UndoHistoryWindow window(*f.center);
    const auto first = f.created("one.txt");
    const auto second = f.created("two.txt");
    auto* button = qobject_cast<QPushButton*>(window.table()->cellWidget(1, 2));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), u"Undo");
    button->click();
    QElapsedTimer timer;
    timer.start();
    while (f.center->history().size() != 1 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    ASSERT_EQ(f.center->history().size(), 1);
    EXPECT_EQ(f.center->history().first(), second);
    EXPECT_FALSE(exists(f.dir.path("one.txt")));
    EXPECT_TRUE(exists(f.dir.path("two.txt")));
    ASSERT_EQ(window.table()->rowCount(), 1);
    EXPECT_EQ(f.what(window, 0), second->title());

    EXPECT_EQ(f.center->undoTitle(), second->title());
    test::undoStep(*f.center);
    EXPECT_FALSE(exists(f.dir.path("two.txt")));
    EXPECT_FALSE(f.center->canUndo()); // the first record's step is spent
    EXPECT_FALSE(exists(f.dir.path("one.txt")));
}

// The operation's column takes the width the other two leave, so a wide
// window is filled; one too narrow for its 280 points scrolls sideways.
TEST(UndoHistoryWindow, TheOperationColumnFillsTheWidth) {
    HistoryFixture f;
    f.created("a.txt");
    UndoHistoryWindow window(*f.center);
    window.show();
    QTableWidget* table = window.table();
    for (const int width : {460, 1200, 300, 700}) {
        SCOPED_TRACE(width);
        window.resize(width, 360);
        // The window's layout follows the resize through the event loop.
        EXPECT_TRUE(waitFor(
            [&] { return table->columnWidth(1) == std::max(280, table->viewport()->width() - 70 - 80); },
            2000))
            << table->columnWidth(1) << " in " << table->viewport()->width();
        EXPECT_EQ(table->columnWidth(0), 70);
        EXPECT_EQ(table->columnWidth(2), 80);
    }
}

// A row undone already by Edit › Undo, or whose items are all gone, can't be
// undone again; the others can.
TEST(UndoHistoryWindow, RowsUndoneOrWithTheirItemsGoneAreDisabled) {
    HistoryFixture f;
    UndoHistoryWindow window(*f.center);
    f.created("one.txt");
    f.created("two.txt");
    f.created("three.txt");
    test::undoStep(*f.center); // the newest
    ASSERT_EQ(::unlink(f.dir.path("one.txt").constData()), 0);
    window.reload();
    const auto button = [&](int row) {
        return qobject_cast<QPushButton*>(window.table()->cellWidget(row, 2));
    };
    ASSERT_EQ(window.table()->rowCount(), 3);
    ASSERT_TRUE(button(0) && button(1) && button(2));
    EXPECT_FALSE(button(0)->isEnabled());
    EXPECT_EQ(button(0)->text(), u"Undone");
    // Found gone off the main thread.
    EXPECT_TRUE(waitFor([&] { return !button(2)->isEnabled(); }));
    EXPECT_TRUE(button(1)->isEnabled());
    EXPECT_FALSE(window.canUndo(2));
    window.undo(2);
    EXPECT_EQ(f.center->history().size(), 3);
    test::waitForUndoStep(*f.center, [&] { window.undo(1); });
    EXPECT_FALSE(exists(f.dir.path("two.txt")));
}

// A row's operation names its item as written: a line break or a direction
// change in the name shows as a mark and can't split or turn the row.
TEST(UndoHistoryWindow, ARowShowsAHostileNameAsWritten) {
    HistoryFixture f;
    UndoHistoryWindow window(*f.center);
    f.created("a\nb\xE2\x80\xAEtxt.exe");
    ASSERT_EQ(window.table()->rowCount(), 1);
    EXPECT_TRUE(f.what(window, 0).endsWith(QStringLiteral("\u201Ca\u240Ab\u27E8RLO\u27E9txt.exe\u201D")))
        << f.what(window, 0).toStdString();
}
