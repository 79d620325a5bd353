/*
 * Sets up and takes down a browser window on temporary folders for each test that derives from the
 * fixture. SetUp wires the application, routes commands to windows and installs the alert handler
 * before it opens the window, so an alert raised while opening is already answered and recorded.
 * Tests then work through the window's folder pane or a visible page inside the window. The
 * operation centre and the places history are shared by the whole process, so TearDown waits for
 * running operations before it restores anything.
 */
#pragma once
// The places pages' window fixture: a shell-wired window on a folder "A"
// (holding one.txt) beside "B" (holding two.txt), with alerts answered and
// the places history put back after each test.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "App/WidgetUpdates.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/PaneCommands/PaneTerminalCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "DeskTestSupport.h"
#include "FileCore/GitFixture.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/WidgetFeed.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Places/ActivityTimeline.h"
#include "Places/PlacesHistory.h"
#include "Places/ProjectActions.h"
#include "Places/ProjectPage.h"
#include "Places/RecentPlaces.h"
#include "ShellWiring.h"
#include "Sidebar/SidebarFavourites.h"
#include "Start/StartPage.h"
#include "Support/GitBadges.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>


namespace kestrove::Wiring {
void installPlaces();
} // namespace kestrove::Wiring

namespace kestrove::test {
namespace {

using Kind = PlaceEvent::Kind;
using Step = OperationRecord::Step;

// Marked as possibly unused because the unnamed namespace gives each including source its own
// copy, and one that never calls it would otherwise draw a warning.
[[maybe_unused]] QString text(const QByteArray& path) {
    return FileName::decode(path);
}

[[maybe_unused]] QUrl file(const QByteArray& path) {
    return FileUrl::fromPath(path);
}

// --- In the windows ---

class PlacesWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;
    QStringList alerts;
    // Read at the moment an alert appears, so a test can change it between two steps to press a
    // different button.
    int answer = PaneAlert::firstButton;
    test::AnsweringDesk desk;
    PlacesLog savedLog;

    // Optional so that the wiring is built in SetUp and not with the fixture. Declared last, it is
    // destroyed first, while the folders and the desk still exist.
    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        wiring.emplace();
        routeCommandsThroughWindows();
        test::answerAlerts([this](PaneAlert& alert) {
            // Title and detail are joined by a bar, giving "Title|Detail", so one string
            // comparison checks both.
            alerts.append(alert.messageText + u'|' + alert.informativeText);
            return answer;
        });
        savedLog = PlacesHistory::shared().log();
        // The desktop's recent files from earlier tests' openings.
        QFile::remove(QFile::decodeName(RecentlyUsed::filePath()));
        dir.writeFile("A/one.txt", "1");
        dir.writeFile("B/two.txt", "2");
        window = BrowserWindowController::open(dir.url("A", true));
        window->window()->show();
        settle();
    }
    void TearDown() override {
        // Operations must end while the alert handler is still in place, since it writes to this
        // fixture's members.
        waitFor([] { return OperationCenter::shared().running() == 0; });
        test::answerAlerts({});
        test::standInDesktop(nullptr);
        PlacesHistory::shared().setLog(savedLog);
        closeWindowsAndForget();
    }
    FolderViewController* pane() const { return window->folder(); }
    // True only once the listing is in. A folder path may end in a slash, so "/tmp/x/A/" is cut to
    // "/tmp/x/A" before it is compared.
    bool showing(const QByteArray& folder) const {
        QByteArray shown = FileUrl::path(pane()->folder());
        if (shown.endsWith('/')) shown.chop(1);
        return pane()->isListed() && shown == dir.path(folder);
    }
    // Gives the first visible widget of the type, or null when the window has none or all are
    // hidden, so callers must check the result.
    template <typename T> T* page() const {
        const QList<T*> found = window->window()->findChildren<T*>();
        for (T* p : found)
            if (p->isVisible()) return p;
        return nullptr;
    }
};

} // namespace
} // namespace kestrove::test
