// Programs started from a pane (the file's default application, the
// terminal, the mail program) get the compositor's activation token under Wayland, so their
// window can come to the front.
#include "ActivationTokensStandIn.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Design/OpenWith.h"
#include "Menus/ContextMenu.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {


TEST(LaunchFocus, OpeningAFileOpenInTerminalAndEmailHandTheProgramTheToken) {
    TempDir dir;   // the folder shown
    TempDir tools; // the stand-in programs and what they write
    dir.makeFolder("sub");
    dir.writeFile("notes.txt", "Some notes to read.\n");
    // The file's default application, which xdg-open finds in the desktop's MIME defaults.
    const QByteArray opened = tools.path("opened");
    const QByteArray apps = qgetenv("XDG_DATA_HOME") + "/applications";
    const QByteArray defaults = qgetenv("XDG_CONFIG_HOME") + "/mimeapps.list";
    const QByteArray savedDefaults = readFile(defaults);
    writeText(apps + "/kestrove-test-focus-opener.desktop",
              "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + launchRecorder(tools, "opener", opened) +
                  " %f\nMimeType=text/plain;\n");
    // The mail program, which xdg-email finds the same way.
    const QByteArray mailed = tools.path("mailed");
    writeText(apps + "/kestrove-test-focus-mailer.desktop",
              "[Desktop Entry]\nType=Application\nName=Mailer\nExec=" + launchRecorder(tools, "mailer", mailed) +
                  " %u\nMimeType=x-scheme-handler/mailto;\n");
    writeText(defaults, "[Default Applications]\ntext/plain=kestrove-test-focus-opener.desktop\n"
                        "x-scheme-handler/mailto=kestrove-test-focus-mailer.desktop\n");
    DesktopOpener* const savedDesktop = PaneServices::application().desktop;
    PaneServices::application().desktop = nullptr;
    // The desk's opener, as the shell puts it in place at start.
    Desk::Opener* const savedOpener = Desk::opener();
    Desk::setOpener(&OpenWith::deskOpener());
    // xdg-open looks for a desktop session only by its display.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":0");
    qputenv("XDG_ACTIVATION_TOKEN", "kestroves-own-token");
    // The terminal, started by its path (no stand-in for how it is started).
    standInTerminalApp({});
    const QByteArray terminalRan = tools.path("terminal");
    UserDefaults::standard().setValue(QStringLiteral("TerminalApp"),
                                      QString::fromUtf8(launchRecorder(tools, "terminal-app", terminalRan)));
    const auto restore = qScopeGuard([&] {
        PaneServices::application().desktop = savedDesktop;
        Desk::setOpener(savedOpener);
        if (savedDisplay.isNull())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", savedDisplay);
        qunsetenv("XDG_ACTIVATION_TOKEN");
        UserDefaults::standard().remove(QStringLiteral("TerminalApp"));
        QFile::remove(QString::fromUtf8(apps + "/kestrove-test-focus-opener.desktop"));
        QFile::remove(QString::fromUtf8(apps + "/kestrove-test-focus-mailer.desktop"));
        if (savedDefaults.isEmpty())
            QFile::remove(QString::fromUtf8(defaults));
        else
            writeText(defaults, savedDefaults);
    });

    FolderViewController pane(FileUrl::fromPath(dir.path(), true));
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.visibleItems().size() == 2; }));
    struct Case {
        const char* what;
        QByteArray given;
        QByteArray expected;
    };
    const QList<Case> cases = {
        {"a token", "compositor-token-9", "startup:compositor-token-9\ntoken:compositor-token-9\n"},
        // No token is passed on, not even the one Kestrove was started with.
        {"no token", "", "startup:unset\ntoken:unset\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(QString::fromUtf8(opened));
        QFile::remove(QString::fromUtf8(terminalRan));
        QFile::remove(QString::fromUtf8(mailed));
        GivenTokens tokens(c.given);
        const ActivationTokens::Use use(tokens);
        pane.select({FileUrl::fromPath(dir.path("notes.txt"))}, false);
        pane.perform(QStringLiteral("openSelection:"));
        ASSERT_TRUE(waitFor([&] { return exists(opened); }, 20000)) << c.what;
        // The application is started as its entry asks: one without startup
        // notification gets no startup id, the token all the same.
        EXPECT_EQ(readFile(opened).split('\n').value(1), c.expected.split('\n').value(1)) << c.what;
        pane.select({FileUrl::fromPath(dir.path("sub"), true)}, false);
        pane.perform(QStringLiteral("openInTerminal:"));
        ASSERT_TRUE(waitFor([&] { return exists(terminalRan); }, 20000)) << c.what;
        EXPECT_EQ(readFile(terminalRan), c.expected) << c.what;
        // Share > Email… of the file's context menu.
        QMenu menu;
        const std::optional<FileItem> notes = FileItem::make(FileUrl::fromPath(dir.path("notes.txt")));
        ASSERT_TRUE(notes);
        QAction* const share = ContextMenu::shareMenu({*notes}, &menu);
        ASSERT_TRUE(share && share->menu());
        QAction* const email = share->menu()->findChild<QAction*>(QStringLiteral("shareEmail"));
        ASSERT_TRUE(email) << "xdg-email isn't installed";
        email->trigger();
        ASSERT_TRUE(waitFor([&] { return exists(mailed); }, 20000)) << c.what;
        EXPECT_EQ(readFile(mailed), c.expected) << c.what;
    }
}

} // namespace
