#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Windows/ProblemsWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Failure = OperationRecord::Failure;

namespace {

const QString busy = QStringLiteral("Device or resource busy");      // retryable
const QString missing = QStringLiteral("No such file or directory"); // not retryable

// The sentence the problems list shows for a failure of a copy with this text alone.
PlainError::Explanation explained(const QString& reason) {
    return PlainError::explain(OperationRecord::Failure(QUrl(), reason), OperationRecord::Kind::copy);
}

Failure failure(const QString& name, const QString& reason) {
    return Failure(FileUrl::fromPath("/nowhere/" + name.toUtf8()), reason);
}

} // namespace

TEST(Problems, KeepsTheNewestThousandAndReportsEveryChange) {
    Problems problems;
    int changes = 0;
    problems.setOnChange([&] { ++changes; });
    QList<Failure> failures;
    for (int i = 0; i < 1001; ++i)
        failures.append(failure(QString::number(i), busy));
    problems.add(failures, QStringLiteral("copy"));
    ASSERT_EQ(problems.items().size(), 1000);
    EXPECT_EQ(FileUrl::lastComponent(problems.items().first().url), u"1");
    EXPECT_EQ(FileUrl::lastComponent(problems.items().last().url), u"1000");
    EXPECT_EQ(problems.items().last().plain, explained(busy));
    EXPECT_EQ(changes, 1);
    problems.clear();
    EXPECT_TRUE(problems.items().isEmpty());
    EXPECT_EQ(changes, 2);
}

TEST(Problems, RetryRemovesFirstAndRetryAllLeavesWhatCannotBeRetried) {
    Problems problems;
    QStringList ran;
    int changes = 0;
    problems.setOnChange([&] { ++changes; });
    // The maker decides per failure: none for "plain", an action otherwise.
    const Problems::RetryMaker maker = [&](const Failure& f) -> Problems::Action {
        const QString name = FileUrl::lastComponent(f.url);
        if (name == u"plain") return {};
        return [&ran, &problems, name] {
            // The problem is already gone when its retry runs.
            for (const auto& p : problems.items())
                EXPECT_NE(FileUrl::lastComponent(p.url), name);
            ran.append(name);
        };
    };
    problems.add({failure("a", busy), failure("gone", missing), failure("plain", busy), failure("b", busy)},
                 QStringLiteral("move"), maker);
    ASSERT_EQ(problems.items().size(), 4);
    EXPECT_TRUE(problems.items()[0].canRetry());
    EXPECT_FALSE(problems.items()[1].canRetry()); // an action, but retrying can't help
    EXPECT_FALSE(problems.items()[2].canRetry()); // no action

    problems.retry(problems.items()[2].id); // no action: nothing happens
    EXPECT_EQ(problems.items().size(), 4);
    problems.retry(QUuid::createUuid());
    EXPECT_EQ(problems.items().size(), 4);

    changes = 0;
    problems.retryAll();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(problems.items().size(), 2);
    EXPECT_EQ(FileUrl::lastComponent(problems.items()[0].url), u"gone");
    EXPECT_EQ(changes, 1);

    // Nothing retryable: nothing changes, the listener still hears of it.
    problems.retryAll();
    EXPECT_EQ(problems.items().size(), 2);
    EXPECT_EQ(changes, 2);
}

TEST(ProblemsWindow, ShowsNewestFirstWithRetryOnlyWhereItHelps) {
    Problems problems;
    ProblemsWindow window(problems);
    EXPECT_FALSE(window.emptyLabel()->isHidden());
    EXPECT_EQ(window.emptyLabel()->text(),
              u"No problems. Anything that can't be copied, moved or changed shows up here.");
    EXPECT_FALSE(window.retryAllButton()->isEnabled());
    EXPECT_FALSE(window.clearButton()->isEnabled());
    EXPECT_EQ(window.table()->rowCount(), 0);

    int retried = 0;
    const Problems::RetryMaker maker = [&](const Failure&) -> Problems::Action { return [&] { ++retried; }; };
    problems.add({failure("old.txt", missing)}, QStringLiteral("copy"), maker);
    problems.add({failure("new.txt", busy)}, QStringLiteral("copy"), maker);
    ASSERT_EQ(window.table()->rowCount(), 2);
    EXPECT_TRUE(window.emptyLabel()->isHidden());
    EXPECT_TRUE(window.retryAllButton()->isEnabled());
    EXPECT_TRUE(window.clearButton()->isEnabled());

    // Row 0 is the newest; only it offers Retry.
    auto* newest = window.table()->cellWidget(0, 0)->findChild<QLabel*>(QStringLiteral("problemItemLine"));
    ASSERT_TRUE(newest);
    EXPECT_TRUE(newest->text().startsWith(u"Couldn't copy \u00B7 "));
    EXPECT_EQ(newest->text(), ProblemsWindow::itemLine(*window.problemAt(0)));
    EXPECT_EQ(FileUrl::lastComponent(window.problemAt(0)->url), u"new.txt");
    auto* text = qobject_cast<QLabel*>(window.table()->cellWidget(0, 1));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), explained(busy).text);
    EXPECT_EQ(text->toolTip(), busy);
    auto* retry = qobject_cast<QPushButton*>(window.table()->cellWidget(0, 2));
    ASSERT_TRUE(retry);
    EXPECT_EQ(window.table()->cellWidget(1, 2), nullptr);

    retry->click();
    ASSERT_TRUE(waitFor([&] { return retried == 1; }));
    ASSERT_EQ(window.table()->rowCount(), 1);
    EXPECT_FALSE(window.retryAllButton()->isEnabled());

    QTest::mouseClick(window.clearButton(), Qt::LeftButton);
    EXPECT_EQ(window.table()->rowCount(), 0);
    EXPECT_FALSE(window.emptyLabel()->isHidden());
    EXPECT_FALSE(window.clearButton()->isEnabled());
}

// What happened takes the width the item and button columns leave: a wide
// window is filled, at least 400 points; in a narrower one (the pane beside
// the sidebar of an 800-wide window is about 520) the columns fit the pane
// and the sentence wraps, as tall as its lines need, with no sideways scroll
// bar; only a pane too narrow for 120 points of sentence scrolls.
TEST(ProblemsWindow, WhatHappenedFillsTheWidth) {
    Problems problems;
    ProblemsWindow window(problems);
    problems.add({failure("a.txt", busy)}, QStringLiteral("copy"));
    window.show();
    QTableWidget* table = window.table();
    const struct {
        int width;
        bool wide;    // 400 points or more
        bool scrolls; // too narrow for the least sentence
    } cases[] = {{720, true, false},  {1400, true, false}, {520, false, false}, {900, true, false},
                 {450, false, false}, {340, false, true},  {1000, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 380);
        // The window's layout follows the resize through the event loop.
        EXPECT_TRUE(waitFor(
            [&] { return table->columnWidth(1) == std::max(120, table->viewport()->width() - 180 - 80); },
            2000))
            << table->columnWidth(1) << " in " << table->viewport()->width();
        EXPECT_EQ(table->columnWidth(0), 180);
        EXPECT_EQ(table->columnWidth(2), 80);
        EXPECT_EQ(table->columnWidth(1) >= 400, c.wide) << table->columnWidth(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(table->horizontalScrollBar()->isVisible(), c.scrolls);
        EXPECT_EQ(table->horizontalHeader()->length() > table->viewport()->width(), c.scrolls);
        if (c.scrolls) continue;
        // The sentence shows whole in its column.
        auto* text = qobject_cast<QLabel*>(table->cellWidget(0, 1));
        ASSERT_TRUE(text);
        EXPECT_LE(text->width(), table->columnWidth(1));
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
    }
}

// The empty list's sentence wraps beside the buttons, and where it would
// have less than 240 points beside them the buttons go under it; with
// problems listed the buttons keep to the right.
TEST(ProblemsWindow, TheEmptySentenceShowsWholeBesideOrOverTheButtons) {
    Problems problems;
    // In a pane, as the page is shown: the pane sets its width.
    QWidget pane;
    pane.resize(1400, 400);
    ProblemsWindow window(problems, &pane);
    pane.show();
    QLabel* empty = window.emptyLabel();
    QPushButton* retryAll = window.retryAllButton();
    QPushButton* clear = window.clearButton();
    for (const int width : {1400, 520, 380}) {
        SCOPED_TRACE(width);
        window.resize(width, 380);
        ASSERT_TRUE(waitFor([&] { return window.width() == width && empty->width() > 0; }, 2000));
        QCoreApplication::processEvents();
        // Its whole text: every line, none cut at the side.
        EXPECT_GE(empty->width(), empty->minimumSizeHint().width());
        EXPECT_GE(empty->height(), empty->heightForWidth(empty->width()));
        EXPECT_LE(empty->geometry().right(), window.width() - 10);
        const bool under = width < 400;
        if (under) {
            EXPECT_LT(empty->geometry().bottom(), retryAll->geometry().top());
            EXPECT_EQ(retryAll->x(), empty->x());
        } else {
            EXPECT_LT(empty->geometry().right(), retryAll->geometry().left());
        }
        EXPECT_LT(retryAll->geometry().right(), clear->geometry().left());
        EXPECT_LE(clear->geometry().right(), window.width() - 10);
    }
    // Listed problems hide the sentence; the buttons stay at the right.
    problems.add({failure("a.txt", busy)}, QStringLiteral("copy"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(empty->isHidden());
    EXPECT_TRUE(
        waitFor([&] { return clear->geometry().right() == window.table()->geometry().right(); }, 2000))
        << clear->geometry().right() << " vs " << window.table()->geometry().right();
}

TEST(ProblemsWindow, RevealShowsTheItemOrItsFolderWhenItIsGone) {
    TempDir dir;
    dir.writeFile("here/there.txt");
    EXPECT_EQ(ProblemsWindow::revealTarget(dir.url("here/there.txt")), dir.url("here/there.txt"));
    EXPECT_EQ(ProblemsWindow::revealTarget(dir.url("here/gone.txt")),
              FileUrl::parent(dir.url("here/gone.txt")));
}

// A failed copy reaches the list through the centre's report; Retry runs the
// transfer again through the centre's retry maker.
TEST(ProblemsWindow, RetryRepeatsTheTransferThroughTheCentre) {
    TempDir dir;
    dir.writeFile("src/a.txt", "a");
    dir.makeFolder("dst");
    Problems problems;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    OperationCenter::Hooks hooks;
    hooks.addProblems = [&](const QList<Failure>& f, const QString& verb,
                            const OperationCenter::RetryMaker& r) { problems.add(f, verb, r); };
    hooks.ask = [](const OperationCenter::Question&) { return 0; };
    hooks.trash = &trash;
    const QUrl store = dir.url("UndoHistory.json");
    hooks.makeUndoStore = [store] { return std::make_unique<UndoStore>(true, store); };
    hooks.endToEnd = true;
    OperationCenter center(hooks);
    const QUrl source = dir.url("src/a.txt");
    const QUrl into = dir.url("dst", true);
    center.report({Failure(source, busy)}, QStringLiteral("copy"),
                  center.transferRetry(TransferEngine::Mode::copy, {source}, into));
    ASSERT_EQ(problems.items().size(), 1);
    ASSERT_TRUE(problems.items().first().canRetry());
    bool finished = false;
    QObject::connect(&center, &OperationCenter::transferFinished, [&] { finished = true; });
    problems.retry(problems.items().first().id);
    EXPECT_TRUE(problems.items().isEmpty());
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(readFile(dir.path("dst/a.txt")), "a");
}

TEST(ProblemsWindow, TheSharedCentreFillsTheSharedList) {
    const auto hooks = OperationCenter::defaultHooks();
    ASSERT_TRUE(hooks.addProblems);
    ASSERT_TRUE(hooks.showProblems);
    const qsizetype before = Problems::shared().items().size();
    hooks.addProblems({failure("x", busy)}, QStringLiteral("change"), {});
    ASSERT_EQ(Problems::shared().items().size(), before + 1);
    EXPECT_EQ(Problems::shared().items().last().verb, u"change");
    Problems::shared().clear();
}

namespace {

// A failure's row says what happened by its cause, and where, with the
// system's own words under it; the stored text stays the tooltip.
TEST(ProblemsWindow, ARowNamesTheCauseAndThePlace) {
    Problems problems;
    ProblemsWindow window(problems);
    const QUrl backup = FileUrl::fromPath("/media/disk/Backup", true);
    const FailureCause cause{FailureCause::Kind::readOnlyFileSystem, EROFS, backup, false};
    problems.add({Failure(FileUrl::fromPath("/home/u/report.txt"),
                          QStringLiteral("“report.txt” couldn't be "
                                         "copied: Read-only file "
                                         "system."),
                          cause)},
                 QStringLiteral("copy"));
    ASSERT_EQ(window.table()->rowCount(), 1);
    EXPECT_EQ(window.problemAt(0)->cause, cause);
    QWidget* cell = window.table()->cellWidget(0, 1);
    ASSERT_TRUE(cell);
    auto* text = cell->findChild<QLabel*>(QStringLiteral("problemText"));
    auto* place = cell->findChild<QLabel*>(QStringLiteral("problemPlace"));
    ASSERT_TRUE(text && place);
    EXPECT_EQ(text->text(),
              DisplayName::quoted(QStringLiteral(
                  "“Backup” is on a read-only disk, so nothing there can be written or changed.")));
    EXPECT_EQ(place->text(),
              QStringLiteral("/media/disk/Backup: ") + QString::fromLocal8Bit(::strerror(EROFS)));
    EXPECT_TRUE(text->toolTip().contains(QStringLiteral("Read-only file system")));
    EXPECT_FALSE(window.problemAt(0)->plain.retryable);
}

// A name with a line break or a direction change can't split the row's
// sentence or turn it around: both show as marks, in the sentence and the place.
TEST(ProblemsWindow, AHostileNameInTheCauseIsDrawnAsWritten) {
    Problems problems;
    ProblemsWindow window(problems);
    const QUrl item = FileUrl::fromPath("/media/disk/a\nb\xE2\x80\xAEtxt.exe");
    const FailureCause cause{FailureCause::Kind::readOnlyFileSystem, EROFS, item, false};
    problems.add({Failure(item, QStringLiteral("Read-only file system."), cause)}, QStringLiteral("copy"));
    QWidget* cell = window.table()->cellWidget(0, 1);
    ASSERT_TRUE(cell);
    auto* text = cell->findChild<QLabel*>(QStringLiteral("problemText"));
    auto* place = cell->findChild<QLabel*>(QStringLiteral("problemPlace"));
    ASSERT_TRUE(text && place);
    for (QLabel* label : {text, place}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_FALSE(label->text().contains(u'\n'));
        EXPECT_FALSE(label->text().contains(u'\u202E'));
        EXPECT_TRUE(label->text().contains(QStringLiteral("a\u240Ab\u27E8RLO\u27E9txt.exe")));
    }
}

} // namespace
