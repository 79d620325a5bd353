#include "AlertAnswers.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "Housekeeping/DeleteAfter.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Operations/Problems.h"
#include "Support/NotificationRouter.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

#include <QAction>
#include <QDateEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using test::TempDir;

namespace {

// Answers alerts with a chosen button after letting the test look at them.
struct Alerts {
    QStringList messages;
    std::function<void(PaneAlert&)> inspect;
    int answer = PaneAlert::firstButton;
    test::AlertAnswer previous;
    Alerts() {
        previous = test::answerAlerts([this](PaneAlert& alert) {
            messages.append(alert.messageText);
            if (inspect) inspect(alert);
            return answer;
        });
    }
    ~Alerts() { test::answerAlerts(previous); }
};

struct Posted : NotificationSink {
    QList<QPair<QString, QString>> notifications;
    Posted() { NotificationRouter::shared().setSink(this); }
    ~Posted() override { NotificationRouter::shared().setSink(nullptr); }
    void deliver(const QString& title, const QString& body, const std::optional<QUrl>&) override {
        notifications.append({title, body});
    }
};

QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        out.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

QAction* find(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

Date daysFromNow(int days) {
    return Date::fromDateTime(QDateTime::currentDateTime().addDays(days));
}

// Runs the check as the timer does and waits for what it moved.
QList<QUrl> checkNow(Date now = Date::now()) {
    auto moved = std::make_shared<std::optional<QList<QUrl>>>();
    DeleteAfter::checkLater(now, [moved](const QList<QUrl>& urls) { *moved = urls; });
    EXPECT_TRUE(test::waitFor([&] { return moved->has_value(); }));
    return moved->value_or(QList<QUrl>{});
}

const QString checkTitle = QStringLiteral("Moving items past their Delete After date to the Trash");

} // namespace

TEST(HousekeepingDeleteAfter, SubmenuOffersPresetsAndDescribesTheEarliestDate) {
    TempDir dir;
    const QUrl plain = FileUrl::fromPath(dir.writeFile("plain.txt"));
    QObject parent;
    QAction* item = DeleteAfter::menu({plain}, &parent);
    EXPECT_EQ(item->text(), QStringLiteral("Delete After"));
    EXPECT_EQ(titles(item->menu()),
              (QStringList{"1 Day", "7 Days", "30 Days", "90 Days", "1 Year", "Choose a Date\u2026"}));

    const QUrl soon = FileUrl::fromPath(dir.writeFile("soon.txt"));
    const QUrl later = FileUrl::fromPath(dir.writeFile("later.txt"));
    Expiry::set(daysFromNow(70), later);
    Expiry::set(daysFromNow(3), soon);
    // The dates are read off the window's thread: a mount that hangs must not
    // freeze the context menu. The earliest joins the submenu once known.
    const test::WindowThreadLookups lookups(dir.path(""));
    QAction* dated = DeleteAfter::menu({plain, later, soon}, &parent);
    ASSERT_TRUE(test::waitFor([&] { return titles(dated->menu()).size() > 6; }));
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
    const QStringList entries = titles(dated->menu());
    EXPECT_EQ(entries.first(), QStringLiteral("Moves to the Trash in 3 days"));
    EXPECT_FALSE(dated->menu()->actions().first()->isEnabled());
    EXPECT_EQ(entries.mid(1, 1), QStringList{"---"});
    EXPECT_EQ(entries.mid(entries.size() - 2), (QStringList{"---", "Keep (Remove the Date)"}));
}

TEST(HousekeepingDeleteAfter, APresetDatesTheItemsUndoablyAndTracksThem) {
    TempDir dir;
    const QUrl file = FileUrl::fromPath(dir.writeFile("a.txt"));
    // A link is dated itself, its target never.
    const QUrl target = FileUrl::fromPath(dir.writeFile("target.txt"));
    const QUrl link = FileUrl::fromPath(dir.makeSymlink("link", "target.txt"));
    int changes = 0;
    const QMetaObject::Connection token =
        QObject::connect(&DeleteAfter::notifier(), &DeleteAfter::Notifier::changed, [&] { ++changes; });
    QObject parent;
    const Date before = daysFromNow(7);
    find(DeleteAfter::menu({file, link}, &parent)->menu(), QStringLiteral("7 Days"))->trigger();
    ASSERT_TRUE(test::waitForChanges());
    const std::optional<Date> date = Expiry::date(file);
    ASSERT_TRUE(date);
    EXPECT_NEAR(date->unixSeconds(), before.unixSeconds(), 5);
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(file)));
    EXPECT_EQ(Expiry::date(link), date);
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(link)));
    EXPECT_FALSE(Expiry::date(target).has_value());
    QUndoStack& undo = OperationCenter::shared().undoManager();
    EXPECT_EQ(undo.undoText(), QStringLiteral("Delete After"));

    // Undo: the item had no date, so it has none again.
    DeleteAfter::setPaths({});
    undo.undo();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_FALSE(Expiry::date(file).has_value());
    EXPECT_FALSE(Expiry::date(link).has_value());
    // Redo puts the date back and tracks the path again.
    undo.redo();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(Expiry::date(file), date);
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(file)));
    EXPECT_EQ(changes, 3);

    // Keep removes the date but leaves the path until the next check.
    DeleteAfter::set(std::nullopt, {file});
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(undo.undoText(), QStringLiteral("Keep"));
    EXPECT_FALSE(Expiry::date(file).has_value());
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(file)));
    EXPECT_TRUE(checkNow().isEmpty());
    EXPECT_FALSE(DeleteAfter::paths().contains(Expiry::pathText(file)));
    EXPECT_TRUE(test::exists(FileUrl::path(file)));
    QObject::disconnect(token);
}

TEST(HousekeepingDeleteAfter, ADayChosenInTheDialogFallsDueAtItsStart) {
    TempDir dir;
    const QUrl file = FileUrl::fromPath(dir.writeFile("report.pdf"));
    Alerts alerts;
    QDate initial;
    alerts.inspect = [&](PaneAlert& alert) {
        auto* picker = qobject_cast<QDateEdit*>(alert.accessoryView.data());
        ASSERT_TRUE(picker);
        initial = picker->date();
        picker->setDate(QDate::currentDate());
    };
    DeleteAfter::askDate({file});
    ASSERT_TRUE(test::waitForChanges());
    ASSERT_EQ(alerts.messages, QStringList{"Move \u201creport.pdf\u201d to the Trash on\u2026"});
    EXPECT_EQ(initial, QDate::currentDate().addDays(14));
    EXPECT_EQ(Expiry::date(file), Date::fromDateTime(QDate::currentDate().startOfDay()));

    // Cancel changes nothing.
    Expiry::set(std::nullopt, file);
    alerts.answer = PaneAlert::firstButton + 1;
    DeleteAfter::askDate({file, file});
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(alerts.messages.last(), QStringLiteral("Move 2 items to the Trash on\u2026"));
    EXPECT_FALSE(Expiry::date(file).has_value());
}

TEST(HousekeepingDeleteAfter, TheCheckTrashesDueItemsRecordsThemAndNotifies) {
    TempDir dir;
    Posted posted;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    const QUrl b = FileUrl::fromPath(dir.writeFile("b.txt"));
    DeleteAfter::set(Date::fromUnix(1000), {a});
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(checkNow(), QList<QUrl>{a});
    EXPECT_FALSE(test::exists(FileUrl::path(a)));
    ASSERT_EQ(posted.notifications.size(), 1);
    EXPECT_EQ(posted.notifications[0].first, QStringLiteral("\u201ca.txt\u201d moved to the Trash"));
    EXPECT_EQ(posted.notifications[0].second, DeleteAfter::notificationBody());
    EXPECT_EQ(OperationCenter::shared().history().last()->steps().size(), 1);

    EXPECT_EQ(DeleteAfter::notificationTitle({a, b}), QStringLiteral("2 files moved to the Trash"));
    // Nothing due: no notification.
    checkNow();
    EXPECT_EQ(posted.notifications.size(), 1);
}

TEST(HousekeepingDeleteAfter, TheRepeatingCheckTrashesOffTheWindowsThread) {
    TempDir dir;
    Posted posted;
    const QUrl due = FileUrl::fromPath(dir.writeFile("due.txt"));
    const QUrl later = FileUrl::fromPath(dir.writeFile("later.txt"));
    DeleteAfter::set(Date::fromUnix(1000), {due});
    ASSERT_TRUE(test::waitForChanges());
    DeleteAfter::set(daysFromNow(3), {later});
    ASSERT_TRUE(test::waitForChanges());
    // The items are looked at and moved off the window's thread: a mount
    // that hangs must not freeze the window.
    const test::WindowThreadLookups lookups(dir.path(""));
    std::optional<QList<QUrl>> moved;
    DeleteAfter::checkLater(Date::now(), [&](const QList<QUrl>& urls) { moved = urls; });
    ASSERT_TRUE(test::waitFor([&] { return moved.has_value(); }));
    EXPECT_EQ(*moved, QList<QUrl>{due});
    EXPECT_FALSE(test::exists(FileUrl::path(due)));
    EXPECT_TRUE(test::exists(FileUrl::path(later)));
    ASSERT_EQ(posted.notifications.size(), 1);
    EXPECT_EQ(posted.notifications[0].first, QStringLiteral("\u201cdue.txt\u201d moved to the Trash"));
    EXPECT_EQ(OperationCenter::shared().history().last()->steps().size(), 1);
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
    Expiry::set(std::nullopt, later);
}

TEST(HousekeepingDeleteAfter, TheCheckRunsAsAnOperationThatCanBeStoppedAndUndone) {
    TempDir dir;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    const QUrl b = FileUrl::fromPath(dir.writeFile("b.txt"));
    DeleteAfter::set(Date::fromUnix(1000), {a, b});
    ASSERT_TRUE(test::waitForChanges());
    // The check looks at the items in order; it is held on its worker once
    // "a.txt" went and "b.txt" is next, as on a mount that is slow to answer.
    test::WorkerGate gate;
    const QByteArray heldAt = FileUrl::path(b);
    MountStall::setHook([&gate, heldAt](const QByteArray& path) {
        if (path == heldAt && QThread::currentThread() != QCoreApplication::instance()->thread())
            gate.arrive();
    });
    const auto unhook = qScopeGuard([&gate] {
        MountStall::setHook({});
        gate.release();
    });
    auto moved = std::make_shared<std::optional<QList<QUrl>>>();
    DeleteAfter::checkLater(Date::now(), [moved](const QList<QUrl>& urls) { *moved = urls; });
    ASSERT_TRUE(test::waitFor([&] { return gate.arrived(); }));
    // The run has the centre's progress row; its Stop ends the run before the next item.
    ASSERT_TRUE(test::clickStopOfProgressRow(OperationCenter::shared(), checkTitle));
    gate.release();
    ASSERT_TRUE(test::waitFor([&] { return moved->has_value(); }));
    EXPECT_EQ(**moved, QList<QUrl>{a});
    EXPECT_FALSE(test::exists(FileUrl::path(a)));
    EXPECT_TRUE(test::exists(FileUrl::path(b)));
    EXPECT_FALSE(DeleteAfter::paths().contains(Expiry::pathText(a)));
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(b)));

    // What it moved is one undoable step, and Undo puts it back.
    OperationCenter& center = OperationCenter::shared();
    ASSERT_EQ(center.history().last()->steps().size(), 1);
    ASSERT_TRUE(center.canUndo());
    center.performUndo();
    ASSERT_TRUE(test::waitFor([&] { return !center.undoRunning() && test::exists(FileUrl::path(a)); }));

    // The next run moves what the stopped one left.
    EXPECT_EQ(checkNow(), QList<QUrl>{b});
    EXPECT_FALSE(test::exists(FileUrl::path(b)));
}

TEST(HousekeepingDeleteAfter, WhatTheCheckCantMoveGoesToProblemsWithoutAWarning) {
    // The home folder is never moved to the Trash, even with a date that came.
    const QByteArray home = SupportPaths::home();
    ASSERT_TRUE(ExtendedAttributes::set(home, Expiry::userAttribute(), "1000"));
    const auto undate = qScopeGuard([home] {
        ExtendedAttributes::remove(home, Expiry::userAttribute());
        DeleteAfter::setPaths({});
    });
    DeleteAfter::setPaths({Expiry::pathText(FileUrl::fromPath(home, true))});
    Alerts alerts;
    const qsizetype before = Problems::shared().items().size();
    EXPECT_TRUE(checkNow().isEmpty());
    // A timed run nobody just asked for lists the failure without a warning.
    EXPECT_EQ(alerts.messages, QStringList());
    ASSERT_EQ(Problems::shared().items().size(), before + 1);
    EXPECT_EQ(FileUrl::path(Problems::shared().items().last().url),
              FileUrl::path(FileUrl::fromPath(home, true)));
    EXPECT_EQ(Problems::shared().items().last().verb, QStringLiteral("move"));
    EXPECT_TRUE(test::exists(home));

    // The timed checks that follow find it failing the same way: it is on
    // the list once, not once per check.
    EXPECT_TRUE(checkNow().isEmpty());
    EXPECT_TRUE(checkNow().isEmpty());
    EXPECT_EQ(Problems::shared().items().size(), before + 1);
    // Given another date, it is listed again.
    ASSERT_TRUE(ExtendedAttributes::set(home, Expiry::userAttribute(), "2000"));
    EXPECT_TRUE(checkNow().isEmpty());
    EXPECT_EQ(Problems::shared().items().size(), before + 2);
    EXPECT_EQ(alerts.messages, QStringList());
}

// The review page opens in a window of its own, which goes with the test.
struct PageWindowClosed {
    ~PageWindowClosed() { test::closeWindowsAndForget(); }
};

TEST(HousekeepingDeleteAfter, TheReviewPageListsDatedItemsEarliestFirst) {
    const PageWindowClosed windowClosed;
    TempDir dir;
    DeleteAfter::setPaths({});
    const QUrl later = FileUrl::fromPath(dir.writeFile("a-later.txt", "12345"));
    const QUrl soon = FileUrl::fromPath(dir.writeFile("b-soon.txt"));
    const QUrl undated = FileUrl::fromPath(dir.writeFile("c-undated.txt"));
    DeleteAfter::set(daysFromNow(10), {later});
    ASSERT_TRUE(test::waitForChanges());
    DeleteAfter::set(daysFromNow(1), {soon});
    ASSERT_TRUE(test::waitForChanges());
    DeleteAfter::setPaths(DeleteAfter::paths() + QStringList{Expiry::pathText(undated)});
    // A path stored twice, as older versions could leave it, still makes one row.
    QJsonArray stored = UserDefaults::standard().value(DeleteAfterPaths::key).toArray();
    stored.append(Expiry::pathText(soon));
    UserDefaults::standard().setValue(DeleteAfterPaths::key, stored);

    // Each item's date and size are read off the window's thread: a mount
    // that hangs must not freeze the window.
    const test::WindowThreadLookups lookups(dir.path(""));
    // The page shows once they are known.
    DeleteAfter::showList();
    ASSERT_TRUE(test::waitFor([] { return ToolWindow::window(DeleteAfter::toolIdentifier) != nullptr; }));
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
    ReviewModel& model = DeleteAfter::listModel();
    ASSERT_EQ(model.rows().size(), 2);
    EXPECT_EQ(model.rows()[0].url, soon);
    EXPECT_EQ(model.rows()[0].reason, QStringLiteral("Moves to the Trash tomorrow"));
    EXPECT_EQ(model.rows()[1].bytes, 5);
    EXPECT_TRUE(model.ticked().isEmpty());
    ASSERT_EQ(model.actions().size(), 2);
    EXPECT_EQ(model.actions()[0].title, QStringLiteral("Keep"));
    EXPECT_EQ(model.actions()[1].title, QStringLiteral("Move to Trash Now"));

    // Keep removes the dates of the ticked rows and drops them.
    model.setTicked(model.rows()[0].path(), true);
    model.perform(model.actions()[0]);
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_FALSE(Expiry::date(soon).has_value());
    EXPECT_EQ(model.rows().size(), 1);

    Expiry::set(std::nullopt, later);
    DeleteAfter::showList();
    ASSERT_TRUE(test::waitFor([&] { return model.rows().isEmpty(); }));
    EXPECT_EQ(
        model.emptyText(),
        QStringLiteral(
            "No files have a Delete After date.\nRight-click a file \u203a Delete After to give it one."));
}

TEST(HousekeepingDeleteAfter, TheReviewPagesButtonMovesWhatIsDueToTheTrashNow) {
    const PageWindowClosed windowClosed;
    TempDir dir;
    DeleteAfter::setPaths({});
    const QUrl due = FileUrl::fromPath(dir.writeFile("due.txt"));
    const QUrl later = FileUrl::fromPath(dir.writeFile("later.txt"));
    DeleteAfter::set(Date::fromUnix(1000), {due});
    ASSERT_TRUE(test::waitForChanges());
    DeleteAfter::set(daysFromNow(3), {later});
    ASSERT_TRUE(test::waitForChanges());
    DeleteAfter::showList();
    ASSERT_TRUE(test::waitFor([] { return ToolWindow::window(DeleteAfter::toolIdentifier) != nullptr; }));
    ReviewModel& model = DeleteAfter::listModel();
    ASSERT_EQ(model.rows().size(), 2);
    auto* button =
        ToolWindow::window(DeleteAfter::toolIdentifier)->findChild<QPushButton*>("deleteAfterCheckNow");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Move Due Files to the Trash Now"));
    EXPECT_TRUE(button->isEnabled());

    // The check runs as the timer's does: only what is due goes, undoably,
    // and its row leaves the page.
    const qsizetype records = OperationCenter::shared().history().size();
    QTest::mouseClick(button, Qt::LeftButton);
    // Off while that check runs (a second would do nothing), on again after.
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return !test::exists(FileUrl::path(due)) && model.rows().size() == 1; }));
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(test::waitFor([&] { return button->isEnabled(); }));
    EXPECT_TRUE(test::exists(FileUrl::path(later)));
    EXPECT_EQ(model.rows().first().url, later);
    EXPECT_EQ(OperationCenter::shared().history().size(), records + 1);

    // With nothing listed there is nothing a check could move: off.
    Expiry::set(std::nullopt, later);
    DeleteAfter::showList();
    ASSERT_TRUE(test::waitFor([&] { return model.rows().isEmpty(); }));
    QWidget* page = ToolWindow::window(DeleteAfter::toolIdentifier);
    button = page ? page->findChild<QPushButton*>("deleteAfterCheckNow") : nullptr;
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
}
