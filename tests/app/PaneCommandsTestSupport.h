// What the tests of the pane's file commands share: a real pane on a small
// fixture folder, the alerts it showed and the beeps it made.
#pragma once

#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "Design/Templates.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <gtest/gtest.h>

namespace kestrove::test {

// One alert as the pane showed it.
struct Shown {
    // The texts are copied out because the alert itself is only lent to the handler that answers
    // it.
    QString message;
    QString informative;
    QStringList buttons;
};

class PaneFileCommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    QList<Shown> alerts;
    // The answer to the next alerts: 1000 the first button, 1001 the second.
    int answer = PaneAlert::firstButton;
    int beeps = 0;

    // Runs before each test. The handlers set here replace real alerts and sounds, so a command
    // neither waits for a click nor makes a noise.
    void SetUp() override {
        test::answerAlerts([this](PaneAlert& alert) {
            Shown shown{alert.messageText, alert.informativeText, {}};
            for (ModalButton* button : alert.buttons())
                shown.buttons.append(button->text());
            // The alert is noted before it is answered. `answer` is read anew for each alert, so a
            // test can change it between two commands.
            alerts.append(shown);
            return answer;
        });
        test::clearFileCommandNeighbours();
        test::standInSounds([this] { ++beeps; });
        // The clipboard outlives a single test, and what an earlier one copied could change what
        // this one finds there.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // Operations must end while the alert handler is still in place and the fixture folder
        // still exists. The short run after it leaves room for late follow-ups.
        waitFor([] { return OperationCenter::shared().running() == 0; });
        runFor(50);
        // The handler holds `this`, and the fixture is destroyed after each test, so it must not
        // stay behind.
        test::answerAlerts({});
        test::clearFileCommandNeighbours();
        QGuiApplication::clipboard()->clear();
    }

    // The caller gets the pane once its listing is there. If that never happens the test is marked
    // as failed, but the pane is still returned.
    std::unique_ptr<FolderViewController> paneAt(const QByteArray& folder) {
        auto pane = std::make_unique<FolderViewController>(dir.url(folder, true));
        EXPECT_TRUE(waitFor([&] { return pane->isListed(); }));
        return pane;
    }
    // Selects the named items of the pane once its listing shows them.
    void choose(FolderViewController& pane, const QByteArray& folder, const QList<QByteArray>& names) {
        QList<QUrl> urls;
        for (const QByteArray& name : names) {
            const QByteArray path = dir.path(folder + '/' + name);
            // Each name is waited for, as the listing may show a new file late. A failed ASSERT
            // leaves only this helper, not the test that called it.
            ASSERT_TRUE(waitFor([&] {
                for (const FileItem& item : pane.visibleItems()) {
                    QByteArray itemPath = FileUrl::path(item.url());
                    // A folder's URL may end in a slash, while the path compared with has none:
                    // "…/sub/" has to match "…/sub".
                    if (itemPath.endsWith('/')) itemPath.chop(1);
                    if (itemPath != path) continue;
                    // A name given twice is added once, so the count at the end then fails.
                    if (!urls.contains(item.url())) urls.append(item.url());
                    return true;
                }
                return false;
            })) << name.toStdString();
        }
        pane.select(urls, false);
        ASSERT_EQ(pane.selectedURLs().size(), names.size());
    }
    FileItem itemNamed(FolderViewController& pane, const QString& name) {
        // A copy, so it stays valid when the pane lists again. If the name never shows up, the
        // test fails and the default item is returned.
        FileItem found;
        EXPECT_TRUE(waitFor([&] {
            for (const FileItem& item : pane.visibleItems())
                if (item.name == name) {
                    found = item;
                    return true;
                }
            return false;
        })) << name.toStdString();
        return found;
    }
    OperationRecordPtr lastRecord() const {
        const auto& history = OperationCenter::shared().history();
        return history.isEmpty() ? nullptr : history.last();
    }
    // Waits until a new record arrives after `before`.
    OperationRecordPtr nextRecord(const OperationRecordPtr& before) {
        // Take `before` from lastRecord() ahead of the command. Records are compared by pointer,
        // and null works for an empty history: the first record then counts as new.
        EXPECT_TRUE(waitFor([&] { return lastRecord() && lastRecord() != before; }));
        return lastRecord();
    }
    bool validate(FolderViewController& pane, const QString& command, QString* title = nullptr,
                  const QVariant& data = {}) {
        // Stands in for the menu item. A `title` that comes back as "-" means the pane left the
        // text alone.
        QAction item(QStringLiteral("-"));
        item.setData(data);
        const bool enabled = pane.validate(command, &item);
        if (title) *title = item.text();
        return enabled;
    }
    // Reads the folder on disk, not the pane's listing, so it shows what a command really did.
    QList<QByteArray> names(const QByteArray& folder) const { return test::namesIn(dir.path(folder)); }
};

} // namespace kestrove::test
