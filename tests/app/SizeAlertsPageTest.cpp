// The review page of the watched folders: the rows' reasons and order, and
// its two actions.
#include "Rules/SizeAlertsPage.h"

#include "Browser/Window/BrowserWindowController.h"
#include "Support/Format.h"
#include "Support/NotificationRouter.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QMainWindow>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A null lastSize leaves lastChecked unset as well, which stands for a folder that is watched but
// has not been measured yet. The path may be empty where a test looks only at the numbers.
SizeAlert alert(const QString& path, int64_t limit, std::optional<int64_t> lastSize, bool alerted = false) {
    SizeAlert a;
    a.id = QUuid::createUuid();
    a.path = path;
    a.limit = limit;
    a.alerted = alerted;
    a.lastSize = lastSize;
    if (lastSize) a.lastChecked = Date::now();
    return a;
}

} // namespace

TEST(SizeAlertsPage, TheReasonTellsTheLimitAndHowFullTheFolderIs) {
    // The expected texts go through the same formatter as the page, so the cases pin the wording
    // and the percentage, not how a byte count is written.
    const QString gb20 = Format::byteCount(20000000000);
    struct Case {
        SizeAlert alert;
        QString reason;
    };
    // The percentage is lastSize over limit: 25 of 20 billion gives 125, and 19.5 of 20 gives
    // 97.5, shown as 98. One of 8 bytes is 12.5, shown as 13. A limit of 0 has no ratio and must
    // read 0% instead of dividing by zero.
    const QList<Case> cases = {
        {alert({}, 20000000000, 25000000000, true), QStringLiteral("Over its limit of ") + gb20 + QStringLiteral(" · 125% of it")},
        {alert({}, 20000000000, std::nullopt), QStringLiteral("Limit ") + gb20 + QStringLiteral(" · not measured yet")},
        {alert({}, 20000000000, 19500000000), QStringLiteral("Limit ") + gb20 + QStringLiteral(" · 98% of it")},
        // Halves round away from zero.
        {alert({}, 8, 1), QStringLiteral("Limit ") + Format::byteCount(8) + QStringLiteral(" · 13% of it")},
        {alert({}, 0, 500), QStringLiteral("Limit ") + Format::byteCount(0) + QStringLiteral(" · 0% of it")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SizeAlerts::reviewReason(c.alert), c.reason);
}

TEST(SizeAlertsPage, RowsGoLargestFirstAndEqualSizesKeepTheirOrder) {
    // /d (50) and /b (5) lead. /a has no size and counts as 0, which ties it with the measured 0
    // of /c, so the input order puts /a first.
    const QList<SizeAlert> alerts = {alert(QStringLiteral("/a"), 10, std::nullopt), alert(QStringLiteral("/b"), 10, 5),
                                     alert(QStringLiteral("/c"), 10, 0), alert(QStringLiteral("/d"), 10, 50)};
    QStringList order;
    for (const ReviewModel::Row& row : SizeAlerts::reviewRows(alerts))
        order.append(SizeAlerts::standardizedPath(row.url));
    EXPECT_EQ(order, (QStringList{QStringLiteral("/d"), QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/c")}));
    const ReviewModel::Row never = SizeAlerts::reviewRows({alerts[0]}).first();
    EXPECT_EQ(never.bytes, 0);
    EXPECT_TRUE(never.detail.isEmpty());
}

TEST(SizeAlertsPage, TheListStopsWatchingTickedFoldersAndChecksThemAll) {
    // The watched folders are kept in the user defaults, so what an earlier test stored has to go
    // before the empty page can be checked.
    UserDefaults::standard().remove(SizeAlerts::settingsKey);
    TempDir dir;
    dir.writeFile("big/data.bin", QByteArray(64 * 1024, 'x'));
    dir.makeFolder("small");
    const QUrl big = dir.url("big", true);
    const QUrl small = dir.url("small", true);
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    // The list is expected to use the active browser window as its tool window, which is compared
    // further down.
    QApplication::setActiveWindow(window->window());

    SizeAlerts::showList();
    ReviewModel& page = SizeAlerts::listModel();
    EXPECT_TRUE(page.rows().isEmpty());
    EXPECT_EQ(page.emptyText(),
              QStringLiteral("No folders are watched.\nRight-click a folder › Size Alert… to be told when it gets too big."));
    EXPECT_EQ(ToolWindow::window(SizeAlerts::listIdentifier), window->window());

    // The file in big holds 65,536 bytes, far over this limit of 1,000, while the empty small
    // stays below its own. That makes one row over its limit and one under it after the check.
    SizeAlerts::set(1000, big);
    SizeAlerts::set(1000000000, small);
    SizeAlerts::showList();
    ASSERT_EQ(page.rows().size(), 2);
    EXPECT_TRUE(page.ticked().isEmpty());
    ASSERT_EQ(page.actions().size(), 2);
    EXPECT_EQ(page.actions()[0].title, QStringLiteral("Stop Watching"));
    EXPECT_EQ(page.actions()[1].title, QStringLiteral("Check Now"));

    // Nothing ticked: a beep and no check.
    const int beeps = page.beepCount();
    // Actions are performed through the page's own list: index 0 is Stop Watching and index 1 is
    // Check Now.
    page.perform(page.actions()[1]);
    EXPECT_EQ(page.beepCount(), beeps + 1);
    EXPECT_FALSE(SizeAlerts::isChecking());

    // Check Now measures every folder, whichever row is ticked.
    // The check's notifications go nowhere.
    struct SilentSink : NotificationSink {
        void deliver(const QString&, const QString&, const std::optional<QUrl>&) override {}
    } silent;
    NotificationRouter::shared().setSink(&silent);
    page.setTicked(page.rows().last().path(), true);
    page.perform(page.actions()[1]);
    // The check runs on after perform returns. Both conditions are needed before the rows are
    // read: the measuring has ended and the page has finished loading its result.
    ASSERT_TRUE(waitFor([&] { return !SizeAlerts::isChecking() && !page.loading(); }));
    ASSERT_EQ(page.rows().size(), 2);
    EXPECT_TRUE(page.ticked().isEmpty());
    EXPECT_GT(page.rows().first().bytes, 1000);
    EXPECT_TRUE(page.rows().first().reason.startsWith(QStringLiteral("Over its limit of ")));
    EXPECT_TRUE(SizeAlerts::alert(small)->lastSize.has_value());
    // The sink is a local of this test, so the router must not hold its address any longer than
    // the test runs.
    NotificationRouter::shared().setSink(nullptr);

    // Stop Watching takes only the ticked folder off the list and the page.
    page.setTicked(page.rows().first().path(), true);
    // No wait follows, because Stop Watching has to change both the stored alerts and the rows
    // before perform returns. The first row is big, as the largest measured folder.
    page.perform(page.actions()[0]);
    EXPECT_FALSE(SizeAlerts::alert(big).has_value());
    EXPECT_TRUE(SizeAlerts::alert(small).has_value());
    ASSERT_EQ(page.rows().size(), 1);
    EXPECT_EQ(SizeAlerts::standardizedPath(page.rows().first().url), SizeAlerts::standardizedPath(small));

    window->window()->close();
    UserDefaults::standard().remove(SizeAlerts::settingsKey);
}
