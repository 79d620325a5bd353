// The sheet of what the folder rules did: its rows, their second line, the
// separators, undo and Done.
#include "Rules/RulesLogView.h"

#include "Design/ColorViews.h"
#include "Design/Modal.h"
#include "Support/DisplayName.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Makes a log entry with a real record: one rename from /in/ to a "new-" name, then the failures
// in the order given, which decides the one a row shows. The paths are only named, never touched
// on disk. The default date is taken anew at each call.
RulesRunner::LogEntry entry(const QString& rule, const QString& file, const QStringList& failures = {},
                            QDateTime date = QDateTime::currentDateTime()) {
    auto record = OperationRecord::make(OperationRecord::Kind::other);
    record->add(OperationRecord::Step::renamed(QUrl::fromLocalFile(QStringLiteral("/in/") + file),
                                               QUrl::fromLocalFile(QStringLiteral("/in/new-") + file)));
    for (const QString& reason : failures)
        record->fail(QUrl::fromLocalFile(QStringLiteral("/in/") + file), reason);
    return {.id = QUuid::createUuid(), .date = date, .rule = rule, .file = file, .record = record};
}

// Searches all levels below the row by object name and gives null when there is none, so the names
// used here must match those the view sets.
QLabel* label(QWidget* row, const char* name) {
    return row->findChild<QLabel*>(QString::fromLatin1(name));
}

} // namespace

TEST(RulesLogView, AnEmptyLogShowsItsSentenceAndNoList) {
    RulesLogView view({}, {});
    ASSERT_NE(view.emptyLabel(), nullptr);
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("Nothing yet. Rules act on files as they arrive in their folders."));
    // The sentence and the list stand in for each other: with no entries list() is null, and with
    // entries emptyLabel() is.
    EXPECT_EQ(view.list(), nullptr);
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST(RulesLogView, RowsKeepTheLogOrderWithSeparatorsBetweenThem) {
    // A single entry is first and last at once, so it has no separator; of three, rows 0 and 1
    // have one and row 2 has none.
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        QList<RulesRunner::LogEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.append(entry(QStringLiteral("Rule %1").arg(i), QStringLiteral("file%1.pdf").arg(i)));
        RulesLogView view(entries, {});
        EXPECT_EQ(view.emptyLabel(), nullptr);
        ASSERT_NE(view.list(), nullptr);
        ASSERT_EQ(view.rows().size(), count);
        for (int i = 0; i < count; ++i) {
            QWidget* row = view.rows()[i];
            // The number in the expected text ties each row to its entry, so a reversed or sorted
            // list would fail here.
            EXPECT_EQ(label(row, "RulesLogFirstLine")->toolTip(),
                      QStringLiteral("Rule %1: file%1.pdf").arg(i));
            const bool separated = !row->findChildren<ColorView*>(QStringLiteral("RulesLogSeparator")).isEmpty();
            EXPECT_EQ(separated, i < count - 1);
        }
    }
}

TEST(RulesLogView, TheSecondLineAddsTheFirstFailureInRed) {
    const RulesRunner::LogEntry clean = entry(QStringLiteral("R"), QStringLiteral("a.pdf"));
    const RulesRunner::LogEntry failed =
        entry(QStringLiteral("R"), QStringLiteral("b.pdf"), {QStringLiteral("The disk is full."), QStringLiteral("Second.")});
    EXPECT_EQ(RulesLogView::secondLine(*clean.record), clean.record->title());
    // Of the two reasons recorded only the first follows the title, so a row keeps to one line
    // however many files failed.
    EXPECT_EQ(RulesLogView::secondLine(*failed.record), failed.record->title() + QStringLiteral(" — The disk is full."));

    RulesLogView view({clean, failed}, {});
    // The red is checked through the label's "failed" property instead of its colour, which keeps
    // the test independent of the theme.
    EXPECT_FALSE(label(view.rows()[0], "RulesLogSecondLine")->property("failed").toBool());
    QLabel* second = label(view.rows()[1], "RulesLogSecondLine");
    EXPECT_TRUE(second->property("failed").toBool());
    EXPECT_EQ(second->text(), RulesLogView::secondLine(*failed.record));
}

TEST(RulesLogView, AnEntryOfAnEarlierDayShowsOnlyItsTime) {
    const QDateTime then(QDate(2020, 3, 4), QTime(9, 41));
    RulesLogView view({entry(QStringLiteral("R"), QStringLiteral("a.pdf"), {}, then)}, {});
    // Formatted with the default locale, as the row's time is, so that the check holds for 12-hour
    // and 24-hour clocks alike.
    EXPECT_EQ(label(view.rows()[0], "RulesLogTime")->text(), QLocale().toString(QTime(9, 41), QLocale::ShortFormat));
}

TEST(RulesLogView, UndoHandsOverTheRecordAndTheRowStays) {
    const QList<RulesRunner::LogEntry> entries = {entry(QStringLiteral("A"), QStringLiteral("a.pdf")),
                                                  entry(QStringLiteral("B"), QStringLiteral("b.pdf"))};
    QList<OperationRecordPtr> undone;
    RulesLogView view(entries, {}, [&](const OperationRecordPtr& record) { undone.append(record); });
    auto* undo = view.rows()[1]->findChild<ModalButton*>(QStringLiteral("RulesLogUndo"));
    ASSERT_NE(undo, nullptr);
    undo->click();
    // The view doesn't track whether a record was undone: a second click hands over the same
    // record again, and dealing with a repeat is left to the callback.
    undo->click();
    EXPECT_EQ(undone, (QList<OperationRecordPtr>{entries[1].record, entries[1].record}));
    EXPECT_EQ(view.rows().size(), 2);
    EXPECT_TRUE(undo->isEnabled());
}

TEST(RulesLogView, DoneAndReturnCloseTheSheet) {
    int closed = 0;
    RulesLogView view({}, [&] { ++closed; });
    view.doneButton()->click();
    EXPECT_EQ(closed, 1);

    QWidget page;
    page.show();
    // The panel deletes itself after closing, so a guarded pointer is needed to ask later whether
    // it is still there.
    QPointer<ModalPanel> panel = RulesLogView::present(&page, {}, [&] { ++closed; });
    ASSERT_TRUE(panel);
    QTest::keyClick(panel.data(), Qt::Key_Return);
    EXPECT_EQ(closed, 2);
    // Closing hides the panel at once but puts off its deletion, as it is still handling the key
    // press at that moment.
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    // No event loop runs in the test, and a deferred deletion waits for one, so these events are
    // sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
}

// A file's name is drawn as written: markup stays text and a line break or a
// direction change shows as a mark, on both lines of its row.
TEST(RulesLogView, AHostileFileNameIsDrawnAsWritten) {
    // U+202E makes the letters after it run from right to left, so "fdp.exe" would read as
    // "exe.pdf". The expected text has U+240A for the line break and the letters RLO in angle
    // brackets for the override.
    const QString name = QStringLiteral("<b>big\n\u202Efdp.exe");
    const QString drawn = QStringLiteral("<b>big\u240A\u27E8RLO\u27E9fdp.exe");
    RulesLogView view({entry(QStringLiteral("Tidy"), name)}, {});
    QLabel* first = label(view.rows()[0], "RulesLogFirstLine");
    QLabel* second = label(view.rows()[0], "RulesLogSecondLine");
    ASSERT_TRUE(first && second);
    for (QLabel* line : {first, second}) {
        SCOPED_TRACE(line->objectName().toStdString());
        // Left to detect the format itself, a QLabel could take the "<b>" for markup and hide it.
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
        EXPECT_FALSE(line->text().contains(u'\n'));
        EXPECT_FALSE(line->text().contains(u'\u202E'));
    }
    // Qt also detects rich text in tool tips, which have no format setting of their own, so the
    // tip is compared in the form DisplayName::tip gives it.
    EXPECT_EQ(first->toolTip(), DisplayName::tip(QStringLiteral("Tidy: ") + drawn));
    EXPECT_TRUE(second->text().contains(drawn));
}
