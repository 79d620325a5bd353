// A program started under a compositor that hands out activation tokens
// (a private sway, started by ActivatingCompositor.sh) gets the token the
// compositor gave. Elsewhere these tests skip.
#include "ActivationTokensStandIn.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/OpenWith.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;

namespace {

TEST(ActivatingCompositor, TheProgramGetsTheCompositorsToken) {
    // Both conditions must hold, so an ordinary Wayland session without the variable skips too.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
        qEnvironmentVariableIsEmpty("KESTROVE_TEST_ACTIVATING_COMPOSITOR"))
        GTEST_SKIP()
            << "needs a compositor with activation tokens (ctest App.ActivatingCompositor starts one)";
    test::TempDir dir;
    dir.writeFile("f/a.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    ASSERT_TRUE(window);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));

    const QByteArray marker = dir.path("env");
    // The recorder writes beside the marker and renames at the end, so once the marker exists its
    // content is complete.
    const QByteArray script = launchRecorder(dir, "record", marker);
    const QByteArray apps = qgetenv("XDG_DATA_HOME") + "/applications";
    QDir().mkpath(QString::fromUtf8(apps));
    QFile entry(QString::fromUtf8(apps + "/kestrove-test-activated.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write("[Desktop Entry]\nType=Application\nName=Recorder\nStartupNotify=true\nExec=" + script +
                "\n");
    entry.close();

    // The id is made here and handed to launch so that the token received can be compared with it
    // below.
    const QByteArray id = OpenWith::newStartupId();
    QString error;
    // The entry was written a moment ago, so launch is tried again until it succeeds or ten
    // seconds pass.
    ASSERT_TRUE(test::waitFor(
        [&] { return OpenWith::launch(QStringLiteral("kestrove-test-activated.desktop"), {}, &error, id); },
        10000))
        << error.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return test::exists(marker); }, 10000));
    const QList<QByteArray> lines = test::readFile(marker).split('\n');
    // The three parts are the startup line, the token line and the empty text after the last
    // newline; no arguments were asked for, so no "arg:" lines come first.
    ASSERT_EQ(lines.size(), 3) << test::readFile(marker).constData();
    // "token:" is six characters long: "token:abc" gives "abc". The script prints "unset" for a
    // missing variable but nothing for an empty one, hence two checks.
    const QByteArray token = lines[1].mid(6);
    EXPECT_TRUE(lines[1].startsWith("token:"));
    EXPECT_FALSE(token.isEmpty());
    EXPECT_NE(token, "unset");
    EXPECT_NE(token, id); // the compositor's, not Kestrove's own startup id
    EXPECT_EQ(lines[0], "startup:" + token);

    // A file opened in its default application (the road of the pages, the
    // terminal's links and the desk) gets a token of the compositor's too.
    const QByteArray opened = dir.path("opened");
    // The script ignores the file it is given and records just the token, again by renaming a
    // finished file into place.
    const QByteArray opener =
        dir.writeFile("opener", "#!/bin/sh\necho \"token:${XDG_ACTIVATION_TOKEN-unset}\" > '" + opened +
                                    ".part' && mv '" + opened + ".part' '" + opened + "'\n");
    ASSERT_EQ(::chmod(opener.constData(), 0755), 0);
    QFile openerEntry(QString::fromUtf8(apps + "/kestrove-test-activated-opener.desktop"));
    ASSERT_TRUE(openerEntry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    openerEntry.write("[Desktop Entry]\nType=Application\nName=Opener\nStartupNotify=true\nExec=" + opener +
                      " %f\nMimeType=text/plain;\n");
    openerEntry.close();
    QFile defaults(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME") + "/mimeapps.list"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write("[Default Applications]\ntext/plain=kestrove-test-activated-opener.desktop\n");
    defaults.close();
    // Opening the file before the new default is seen could start another program or none, so this
    // waits until the entry leads the list for text/plain.
    ASSERT_TRUE(test::waitFor([] {
        const QList<OpenWith::Application> found = OpenWith::applications(QStringLiteral("text/plain"), 1);
        return !found.isEmpty() && found.first().id == u"kestrove-test-activated-opener.desktop";
    }));
    OpenWith::openInDefaultApp(dir.url("f/a.txt"));
    ASSERT_TRUE(test::waitFor([&] { return test::exists(opened); }, 10000));
    const QByteArray given = test::readFile(opened).trimmed();
    EXPECT_TRUE(given.startsWith("token:")) << given.constData();
    EXPECT_NE(given, "token:unset");
    EXPECT_NE(given, "token:");
    // openInDefaultApp takes no id from the caller, so there is no value to compare with and the
    // prefix is checked instead.
    EXPECT_FALSE(given.startsWith("token:kestrove-")) << given.constData(); // not our own startup id
    // These three files lie in the XDG folders, outside the temporary folder, and are therefore
    // removed by hand.
    defaults.remove();
    openerEntry.remove();
    entry.remove();
}

} // namespace
