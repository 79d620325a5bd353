// A server address given on the command line (`kestrove sftp://…`), as the
// launch hands it on, against the loopback sshd through a real GVfs: the
// folder opens in a window and shows its files, and a server nothing answers
// at says so. GVfs runs on a session bus of the test's own with an ssh-agent
// holding the server's client key (CommandLineServer.sh starts both);
// elsewhere the test skips.
#include "AlertAnswers.h"
#include "App/AppDelegate.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "LoopbackServers.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

TEST(CommandLineServer, AnSftpAddressOpensTheServersFolderAndAnUnreachableOneSaysSo) {
    if (qgetenv("KESTROVE_TEST_GVFS_BUS") != "1")
        GTEST_SKIP() << "needs GVfs on a bus of its own (ctest App.CommandLineServer starts one)";
    // This run is about GVfs, which the other tests keep away.
    ::unsetenv("GIO_USE_VFS");
    SshServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(server.dataFolder() + "/Reports")));
    for (const char* name : {"summary.txt", "chart.png"}) {
        QFile file(QFile::decodeName(server.dataFolder() + "/Reports/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-add"), {QFile::decodeName(server.clientKey())}), 0);

    UserDefaults::standard().remove(QStringLiteral("RecentServers"));
    QStringList alerts;
    answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText + u'|' + alert.informativeText);
        return PaneAlert::firstButton;
    });
    {
        const ShellWiring wiring;
        routeCommandsThroughWindows();
        const QString address = QStringLiteral("sftp://root@127.0.0.1:%1%2/Reports")
                                    .arg(server.port())
                                    .arg(QString::fromUtf8(server.dataFolder()));
        AppDelegate::openInitialWindow({address}, false);
        const auto shownNames = [] {
            for (BrowserWindowController* window : BrowserWindowController::all())
                for (FolderViewController* pane : window->panes()) {
                    QStringList names;
                    for (const FileItem& item : pane->visibleItems())
                        names.append(item.name);
                    names.sort();
                    if (names == QStringList{QStringLiteral("chart.png"), QStringLiteral("summary.txt")})
                        return true;
                }
            return false;
        };
        EXPECT_TRUE(waitFor(shownNames, 60000)) << alerts.join(u'\n').toStdString();
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

        // Nothing listens on port 1.
        alerts.clear();
        AppDelegate::openInitialWindow({QStringLiteral("sftp://root@127.0.0.1:1/srv")}, false);
        ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 60000));
        EXPECT_TRUE(
            alerts.first().startsWith(QStringLiteral("There was a problem connecting to “127.0.0.1”.|")))
            << alerts.first().toStdString();
        closeWindowsAndForget();
    }
    answerAlerts({});
    UserDefaults::standard().remove(QStringLiteral("RecentServers"));
}

} // namespace
