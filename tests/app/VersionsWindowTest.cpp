// The versions page over a pane, reached as a user reaches it: the file's
// context menu on a btrfs volume with snapper-style snapshots, its buttons,
// and Undo of what they did.
#include "Tools/Small/VersionsWindow.h"
#include "AlertAnswers.h"
#include "Browser/PaneFileCommands/FileVersions.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "ShellWiring.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "UndoSteps.h"
#include "WindowThreadLookups.h"
#include "common/BtrfsVolume.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountObserver.h"
#include "platform/WorkPools.h"

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// Gives the file a fixed modification time, which the versions and the names of their copies are
// later checked against. It returns void because the ASSERT macros can't be used in a function
// that returns a value.
void write(const QByteArray& path, const QByteArray& content, const QDateTime& modified) {
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Closing flushes the buffered bytes. Were they written after utimensat, the file would get
    // the present time again.
    file.close();
    const struct timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

// The marker text keeps a file that can't be opened apart from an empty one.
QByteArray contents(const QByteArray& path) {
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// lstat doesn't follow links, so a link whose target is gone still counts as existing.
bool exists(const QByteArray& path) {
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Compares the whole text, including the "…", and doesn't look into submenus. Null means that the
// menu has no such item.
QAction* itemTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Each test starts with a volume on which Report.txt has three states: "first" in snapshot 1,
// "second" in snapshot 2 and "present" in the live file. A window is open on the volume's top
// folder.
class VersionsPage : public ::testing::Test {
protected:
    std::unique_ptr<BtrfsVolume> volume;
    // Optional so that it is made only once there is a volume to test on, and can be taken down
    // after the windows.
    std::optional<ShellWiring> wiring;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;

    void SetUp() override {
        QString why;
        volume = BtrfsVolume::make(&why);
        // Skipping returns from SetUp and leaves out the test's body, but TearDown still runs,
        // then with no wiring, window or pane.
        if (!volume) GTEST_SKIP() << "no btrfs volume: " << why.toStdString();
        write(volume->path("Report.txt"), "first", QDateTime(QDate(2024, 3, 3), QTime(14, 7)));
        ASSERT_TRUE(volume->snapshot(1));
        write(volume->path("Report.txt"), "second", QDateTime(QDate(2024, 5, 1), QTime(9, 30)));
        ASSERT_TRUE(volume->snapshot(2));
        write(volume->path("Report.txt"), "present", QDateTime(QDate(2024, 6, 2), QTime(8, 0)));
        // The menus learn of the new snapshots from a look on the workers.
        MountObserver::shared().refresh();
        const QUrl report = FileUrl::fromPath(volume->path("Report.txt"));
        // The answer changes only after the workers have looked at the volume, so it is asked
        // again until it does. A menu built earlier could lack the command.
        ASSERT_TRUE(waitFor([&] { return FileVersions::offered(report); }));
        wiring.emplace();
        routeCommandsThroughWindows();
        window = BrowserWindowController::open(FileUrl::fromPath(volume->mountPoint(), true));
        ASSERT_TRUE(window);
        pane = window->folder();
        window->window()->show();
        settle();
    }
    void TearDown() override {
        ToolWindow::close(QString::fromLatin1(VersionsWindow::toolIdentifier));
        // Drops the test's handler, which may hold references to locals of a test body that has
        // already ended.
        answerAlerts({});
        closeWindowsAndForget();
        wiring.reset();
        settle();
    }
    QUrl url(const QByteArray& name) const { return FileUrl::fromPath(volume->path(name)); }

    // Selects the file, opens its context menu and clicks "Versions…"; the page that came up.
    VersionsWindow* openFromMenu(const QByteArray& name) {
        // The menu is built for the item, but the command acts through the pane, so the file is
        // selected there as well.
        pane->select({url(name)}, false);
        const std::optional<FileItem> item = FileItem::make(url(name));
        if (!item) return nullptr;
        std::unique_ptr<QMenu> menu(ContextMenu::build({*item}, pane));
        QAction* versions = itemTitled(menu.get(), QStringLiteral("Versions…"));
        if (!versions) return nullptr;
        if (!popUpAndClick(menu.get(), versions, pane->fileView()->view(), QPoint(40, 40))) return nullptr;
        settle();
        QWidget* host = ToolWindow::window(QString::fromLatin1(VersionsWindow::toolIdentifier));
        VersionsWindow* page = host ? host->findChild<VersionsWindow*>() : nullptr;
        if (page) {
            // The list is complete only after loading. EXPECT is used because this function
            // returns a value; a timeout is recorded and the page is still returned.
            EXPECT_TRUE(waitFor([&] { return !page->isLoading(); }));
        }
        return page;
    }
    // Row 0 is the newest version, snapshot 2, and row 1 is snapshot 1. The buttons act on the
    // current row, so this comes before a click.
    void choose(VersionsWindow* page, int row) {
        page->list()->setCurrentItem(page->list()->topLevelItem(row));
    }
};

// Whether a volume keeps snapshots is looked up on that volume's pool: on
// the system pool, a volume that stops answering would hold back every
// program start and bus call, and the looks at the other volumes.
TEST_F(VersionsPage, EachVolumesSnapshotsAreLookedForOnItsOwnPool) {
    settle();
    // Lets the looks begun by SetUp finish first, so that they aren't counted among those recorded
    // below.
    ASSERT_TRUE(WorkPools::waitForDone(20000));
    const QByteArray snapshots = volume->mountPoint() + "/.snapshots";
    const LookupPools lookups(snapshots);
    FileVersions::offered(url("Report.txt")); // asks for a look
    ASSERT_TRUE(waitFor([&] { return !lookups.of(snapshots).isEmpty(); }));
    // Waits for the remaining work too: a further look on a wrong pool would otherwise come after
    // the comparison and go unnoticed.
    ASSERT_TRUE(WorkPools::waitForDone(20000));
    // Compares the whole set, so a single look on another pool fails the test even if the right
    // pool was used as well.
    EXPECT_EQ(lookups.of(snapshots), QSet<QString>{LookupPools::volumePool(volume->mountPoint())});
    EXPECT_TRUE(FileVersions::offered(url("Report.txt")));
}

TEST_F(VersionsPage, TheMenuOpensThePageWithEachEarlierVersion) {
    VersionsWindow* page = openFromMenu("Report.txt");
    ASSERT_TRUE(page);
    EXPECT_EQ(VersionsWindow::title(url("Report.txt")), "Versions of \u201CReport.txt\u201D");
    ASSERT_EQ(page->list()->topLevelItemCount(), 2);
    EXPECT_EQ(page->countLabel()->text(), "2 earlier versions");
    // Newest first: "second" has 6 letters, hence 6 bytes. Column 2 holds the snapshot's number.
    EXPECT_EQ(page->list()->topLevelItem(0)->text(1), "6 bytes");
    EXPECT_EQ(page->list()->topLevelItem(0)->text(2), "2");
    EXPECT_EQ(page->list()->topLevelItem(1)->text(2), "1");
    // Nothing chosen, nothing to act on.
    EXPECT_FALSE(page->openButton()->isEnabled());
    EXPECT_FALSE(page->restoreButton()->isEnabled());

    // Open hands the snapshot's own file to the desktop.
    struct Recorder final : DesktopOpener {
        QUrl opened;
        void open(const QUrl& url) override { opened = url; }
    } recorder;
    // The recorder is a local, so the former opener must be back in place before the test returns.
    // Restoring it right after the click works because the click calls open() directly.
    DesktopOpener* before = std::exchange(PaneServices::application().desktop, &recorder);
    choose(page, 1);
    page->openButton()->click();
    PaneServices::application().desktop = before;
    EXPECT_EQ(recorder.opened, FileUrl::fromPath(volume->path(".snapshots/1/snapshot/Report.txt")));
}

TEST_F(VersionsPage, SaveACopyThenUndoIt) {
    VersionsWindow* page = openFromMenu("Report.txt");
    ASSERT_TRUE(page);
    choose(page, 1);
    OperationCenter& center = OperationCenter::shared();
    // The spy has to be connected before the click, or it could miss the signal.
    QSignalSpy saved(page, &VersionsWindow::copySaved);
    page->copyButton()->click();
    ASSERT_TRUE(waitFor([&] { return saved.count() == 1; }));
    // takeFirst also empties the spy, so the wait after the second click again counts from 0 to 1.
    EXPECT_TRUE(saved.takeFirst().at(0).toBool());
    // The name is made from the version's own modification time, 3 March 2024 at 14:07, put before
    // the extension, and not from the time of saving.
    const QByteArray copy = volume->path("Report (2024-03-03 1407).txt");
    EXPECT_EQ(contents(copy), "first");

    // The same copy again: the name is taken, and the alert says so.
    QStringList alerts;
    answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText);
        return 0;
    });
    page->copyButton()->click();
    ASSERT_TRUE(waitFor([&] { return saved.count() == 1; }));
    EXPECT_FALSE(saved.takeFirst().at(0).toBool());
    EXPECT_EQ(alerts, QStringList{"The copy couldn't be saved."});
    EXPECT_EQ(contents(copy), "first");

    // One undo is enough to remove the copy, so the failed second save left no step of its own on
    // top of the first.
    undoStep(center);
    EXPECT_FALSE(exists(copy));
    EXPECT_EQ(contents(volume->path("Report.txt")), "present");
}

TEST_F(VersionsPage, RestoreInPlaceClosesThePageAndUndoBringsThePresentBack) {
    VersionsWindow* page = openFromMenu("Report.txt");
    ASSERT_TRUE(page);
    // Row 0 is snapshot 2, whose file says "second".
    choose(page, 0);
    QSignalSpy restored(page, &VersionsWindow::restored);
    page->restoreButton()->click();
    ASSERT_TRUE(waitFor([&] { return restored.count() == 1; }));
    EXPECT_TRUE(restored.takeFirst().at(0).toBool());
    EXPECT_EQ(contents(volume->path("Report.txt")), "second");
    // A successful restore closes the tool window, so page must not be used from here on.
    EXPECT_FALSE(ToolWindow::window(QString::fromLatin1(VersionsWindow::toolIdentifier)));

    undoStep(OperationCenter::shared());
    EXPECT_EQ(contents(volume->path("Report.txt")), "present");
}

// Where the volume keeps no snapshots the command is not offered at all.
TEST(VersionsCommand, HiddenWhereTheVolumeKeepsNoSnapshots) {
    TempDir dir;
    dir.writeFile("f/a.txt", "x");
    EXPECT_FALSE(FileVersions::offered(dir.url("f/a.txt")));
    FolderViewController pane(dir.url("f", true));
    // The pane lists its folder in the background, and the file can be selected only once it is
    // listed.
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    const std::optional<FileItem> item = FileItem::make(dir.url("f/a.txt"));
    ASSERT_TRUE(item);
    std::unique_ptr<QMenu> menu(ContextMenu::build({*item}, &pane));
    EXPECT_FALSE(itemTitled(menu.get(), QStringLiteral("Versions…")));
    pane.select({dir.url("f/a.txt")}, false);
    // Checks the command itself besides the menu. The file is selected, so the refusal doesn't
    // come from an empty selection.
    EXPECT_FALSE(pane.validate(QStringLiteral("showVersions:"), nullptr));
}

} // namespace
} // namespace kestrove::test
