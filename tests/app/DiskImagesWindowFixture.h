#pragma once

// The window fixture the disk image tests share: alerts are noted and
// answered with their first button, and images are attached through the
// stand-in disk service on the test's private bus.

#include "AlertAnswers.h"
#include "App/DiskImages.h"
#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "common/TestSupport.h"

#include <QDBusConnection>
#include <QStringList>
#include <gtest/gtest.h>

namespace kestrove::test {

// The question asked before an image handed in is opened, as the alerts record it.
inline QString question(const QString& name) {
    return QStringLiteral(
               "Open the disk image \u201C%1\u201D? / Another program asked Kestrove to open it. Opening "
               "attaches the image and mounts the volume it holds. Open it only if you meant to.")
        .arg(name);
}

class DiskImagesWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    QStringList alerts;

    void SetUp() override {
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText + QStringLiteral(" / ") + alert.informativeText);
            return PaneAlert::firstButton;
        });
        DiskImages::setBus(QDBusConnection::SessionBus);
        // Images handed in count against the budget of requests from outside.
        Router::OutsideRequests::shared().reset();
    }
    void TearDown() override {
        test::answerAlerts({});
        DiskImages::setBus(QDBusConnection::SystemBus);
        closeWindowsAndForget();
    }

    // A window on the folder (of the fixture), shown.
    BrowserWindowController* shownWindow(const QByteArray& folder) {
        BrowserWindowController* window = BrowserWindowController::open(dir.url(folder, true));
        window->window()->show();
        settle();
        return window;
    }

    // Opens a window on the folder and opens the image `name` from its pane,
    // as a double-click does; the pane, or null when the image isn't listed.
    FolderViewController* openFromPane(const QByteArray& folder, QStringView name) {
        FolderViewController* pane = shownWindow(folder)->folder();
        FileItem item;
        if (!waitFor([&] {
                for (const FileItem& shown : pane->visibleItems())
                    if (shown.name == name) item = shown;
                return !item.name.isEmpty();
            }))
            return nullptr;
        pane->open({item}, false);
        return pane;
    }
};

} // namespace kestrove::test
