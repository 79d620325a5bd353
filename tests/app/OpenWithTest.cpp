/*
 * Checks which applications are offered for a file type, how the pop-up built from them asks and
 * answers, and how a chosen application is started. The desktop entries are real files written
 * below the folders that XDG_DATA_HOME and XDG_CONFIG_HOME name, and the environment's SetUp lays
 * out the shared ones before the first test. The pop-up tests replace the opener and the alert
 * answers, so choosing a row records a call instead of starting a program. The launch tests do
 * start programs: small shell scripts that write what they received to a marker file, which the
 * test waits for and compares. The default application, the alert answers and the process
 * environment outlive a single test, so a test that changes them has to put them back.
 */
#include "Design/OpenWith.h"
#include "AlertAnswers.h"
#include "ActivationTokensStandIn.h"
#include "Design/InspectorParts.h"
#include "InspectorTestSupport.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

QByteArray dataHome() {
    return qgetenv("XDG_DATA_HOME");
}

// Application entries in the private data folder, made before anything asks
// the desktop for applications: "Beta" is the default for plain text, and 30
// more editors can open it too.
class OpenWithApps : public ::testing::Environment {
public:
    void SetUp() override {
        const QByteArray apps = dataHome() + "/applications/";
        // The entries differ only in their name. %F lets one command take several files, and
        // /bin/true ends at once with success, so an entry started by mistake would do no harm.
        const auto entry = [](const QByteArray& name) {
            return "[Desktop Entry]\nType=Application\nName=" + name +
                   "\nExec=/bin/true %F\nMimeType=text/plain;application/x-kestrove-test;\n";
        };
        writeText(apps + "kestrove-test-alpha.desktop", entry("Alpha"));
        writeText(apps + "kestrove-test-beta.desktop", entry("Beta"));
        // Alpha stands before Beta here, so Beta can only come first in the result because
        // mimeapps.list names it, not because of the index order.
        QByteArray ids = "kestrove-test-alpha.desktop;kestrove-test-beta.desktop;";
        // With Alpha and Beta this makes 32 candidates, enough to go past the 25 the list test
        // expects.
        for (int i = 0; i < 30; ++i) {
            const QByteArray id = "kestrove-test-extra" + QByteArray::number(i) + ".desktop";
            writeText(apps + id, entry("Extra " + QByteArray::number(i)));
            ids += id + ';';
        }
        // The index that update-desktop-database keeps; the desktop reads types from it.
        writeText(apps + "mimeinfo.cache", "[MIME Cache]\ntext/plain=" + ids + "\n");
        writeText(qgetenv("XDG_CONFIG_HOME") + "/mimeapps.list",
                  "[Default Applications]\ntext/plain=kestrove-test-beta.desktop;\n");
    }
};
// googletest owns the environment from here on, so nothing deletes it. The variable is there so
// that the registration runs during static initialization, ahead of the tests.
const auto* environment = ::testing::AddGlobalTestEnvironment(new OpenWithApps);

TEST(OpenWith, DefaultFirstOnceThenTheOthersAtMost25) {
    const QList<OpenWith::Application> apps = OpenWith::applications(QStringLiteral("text/plain"));
    ASSERT_FALSE(apps.isEmpty());
    EXPECT_EQ(apps.first().id, "kestrove-test-beta.desktop");
    EXPECT_TRUE(apps.first().isDefault);
    EXPECT_EQ(apps.size(), 25);
    // Beta is both the default and an ordinary entry of the index; a count of 2 would mean it was
    // listed again in its ordinary place.
    int betas = 0;
    for (const auto& app : apps)
        betas += app.id == QLatin1String("kestrove-test-beta.desktop");
    EXPECT_EQ(betas, 1);
    EXPECT_TRUE(OpenWith::applications(QStringLiteral("application/x-kestrove-unknown")).isEmpty());
}

// A pop-up for two text files, with its list already filled. The opener keeps a pointer to this
// object, so it must stay where it was built.
struct Popup {
    TempDir dir;
    QList<QUrl> urls;
    std::unique_ptr<OpenWithPopup> popup;
    QList<QPair<QString, QList<QUrl>>> opened;
    Popup() {
        urls = {FileUrl::fromPath(dir.writeFile("notes.txt", "hello\n")),
                FileUrl::fromPath(dir.writeFile("more.txt", "more\n"))};
        popup = std::make_unique<OpenWithPopup>(urls);
        // Takes the place of launching: each call is kept with the application's id and the files
        // handed to it.
        popup->setOpener([this](const QString& id, const QList<QUrl>& which) { opened.append({id, which}); });
        bool filled = false;
        QObject::connect(popup.get(), &OpenWithPopup::filled, [&] { filled = true; });
        // The list is filled after construction, so the tests wait here; otherwise their lookups
        // could run on an unfinished list.
        EXPECT_TRUE(waitUntil([&] { return filled; }));
    }
    // Rows are found by the desktop id stored as their data, not by their text. The result is -1
    // when no row has it, so the callers' check for more than 0 rules out both a missing entry and
    // the default's row 0.
    int indexOf(const QString& id) const { return popup->findData(id); }
};

TEST(OpenWith, PopupMarksTheDefaultAndCancelPutsItBack) {
    Popup p;
    ASSERT_GE(p.popup->count(), 2);
    EXPECT_EQ(p.popup->itemText(0), "Beta (default)");
    EXPECT_EQ(p.popup->currentIndex(), 0);
    const int alpha = p.indexOf("kestrove-test-alpha.desktop");
    ASSERT_GT(alpha, 0);
    EXPECT_EQ(p.popup->itemText(alpha), "Alpha");

    QList<QPair<QString, QStringList>> asked;
    // One answer for each expected question: the first cancels, the second is Just Open. takeFirst
    // needs an entry left, so a third question has no answer here.
    QList<int> answers = {1002, PaneAlert::firstButton};
    // The handler refers to the local lists above, so it has to be removed before they go out of
    // scope.
    test::answerAlerts([&](PaneAlert& alert) {
        QStringList buttons;
        for (const ModalButton* button : alert.buttons())
            buttons.append(button->text());
        asked.append({alert.messageText, buttons});
        return answers.takeFirst();
    });
    // Moves the selection first, as a user's pick does. Without it row 0 would still be current
    // and the check after Cancel would prove nothing.
    p.popup->setCurrentIndex(alpha);
    p.popup->choose(alpha); // Cancel
    EXPECT_EQ(p.popup->currentIndex(), 0);
    EXPECT_TRUE(p.opened.isEmpty());
    p.popup->choose(alpha); // Just Open
    test::answerAlerts({});
    ASSERT_EQ(asked.size(), 2);
    // Return gives the answer that changes nothing for good.
    EXPECT_EQ(asked.first().second, (QStringList{"Just Open", "Change All", "Cancel"}));
    EXPECT_EQ(asked.first().first, "Open every " + OpenWith::description("text/plain") + " with Alpha?");
    ASSERT_EQ(p.opened.size(), 1);
    EXPECT_EQ(p.opened.first().first, "kestrove-test-alpha.desktop");
    // Both files go to the application in a single call, in their original order.
    EXPECT_EQ(p.opened.first().second, p.urls);
}

TEST(OpenWith, ChangeAllMakesTheDefaultAndOpensNothing) {
    Popup p;
    const int alpha = p.indexOf("kestrove-test-alpha.desktop");
    ASSERT_GT(alpha, 0);
    // Finds the button by its text and returns its tag, so the test doesn't depend on the button
    // order. A missing button gives -1.
    test::answerAlerts([](PaneAlert& alert) {
        const QList<ModalButton*> buttons = alert.buttons();
        for (const ModalButton* button : buttons)
            if (button->text() == u"Change All") return button->tag;
        return -1;
    });
    // Empty until the signal comes, which keeps "no answer yet" apart from "the change failed".
    std::optional<bool> changed;
    QObject::connect(p.popup.get(), &OpenWithPopup::defaultChanged, [&](bool ok) { changed = ok; });
    p.popup->choose(alpha);
    test::answerAlerts({});
    ASSERT_TRUE(waitUntil([&] { return changed.has_value(); }));
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(p.opened.isEmpty());
    // Reads the stored list itself, so the change is checked on disk and not only by what the
    // signal reports.
    QFile list(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME") + "/mimeapps.list"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("text/plain=kestrove-test-alpha.desktop"));
    // Put the default back for the other tests.
    EXPECT_TRUE(
        OpenWith::setDefault(QStringLiteral("kestrove-test-beta.desktop"), QStringLiteral("text/plain")));
}

// The wheel over the pop-up scrolls the inspector it sits in; it never
// picks an application, asks nothing and changes no default.
TEST(OpenWith, TheWheelScrollsPastThePopup) {
    Popup p;
    QScrollArea area;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // The space above and below is taller than the 400 pixel area, so the page can scroll either
    // way from the pop-up.
    column->addSpacing(600);
    p.popup->setParent(page);
    // Declared after the area, so it runs before the area is destroyed. Otherwise the area would
    // delete the page and the pop-up with it, and the fixture would delete the pop-up a second
    // time.
    const auto unparent = qScopeGuard([&] { p.popup->setParent(nullptr); }); // the fixture deletes it
    column->addWidget(p.popup.get());
    column->addSpacing(600);
    area.setWidget(page);
    area.resize(300, 400);
    area.show();
    area.ensureWidgetVisible(p.popup.get());
    const int scrolled = area.verticalScrollBar()->value();
    int asked = 0;
    test::answerAlerts([&](PaneAlert&) {
        ++asked;
        return PaneAlert::firstButton + 2; // Cancel
    });
    const auto restore = qScopeGuard([] { test::answerAlerts({}); });
    // One notch down and two up leave a net notch up, so the final position differs from the
    // start. Equal numbers each way would cancel out and the last check would fail.
    for (const int steps : {-120, 120, 120}) {
        const QPointF at = QRectF(p.popup->rect()).center();
        QWheelEvent wheel(at, p.popup->mapToGlobal(at), QPoint(), QPoint(0, steps), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the windowing system hands it over (sendEvent would not): unused,
        // it goes on to the widgets around.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(p.popup.get(), &wheel);
    }
    EXPECT_EQ(p.popup->currentIndex(), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(p.opened.isEmpty());
    EXPECT_NE(area.verticalScrollBar()->value(), scrolled);
}

TEST(OpenWith, LaunchRunsTheEntrysProgramWithTheFiles) {
    TempDir dir;
    const QByteArray marker = dir.path("ran");
    // The entry's program writes its arguments: one per file, the names kept whole.
    const QByteArray script =
        dir.writeFile("record", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + marker + "; done\n");
    ASSERT_EQ(::chmod(script.constData(), 0755), 0);
    writeText(dataHome() + "/applications/kestrove-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script + " %F\n");
    // A shell would split this name at the spaces and the semicolon and replace the $(...) part;
    // the exact comparison below shows that it arrives as one untouched argument.
    const QUrl odd = FileUrl::fromPath(dir.writeFile("a file; $(echo no).txt", "x"));
    QString error;
    // The desktop's index notices the new entry through its folder monitor.
    ASSERT_TRUE(waitUntil(
        [&] { return OpenWith::launch(QStringLiteral("kestrove-test-recorder.desktop"), {odd}, &error); },
        10000))
        << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return exists(marker); }, 10000));
    // The shell creates the marker before echo writes to it, so its existence alone isn't enough.
    // With one file, the closing newline means the output is complete.
    ASSERT_TRUE(waitUntil([&] { return readFile(marker).endsWith("\n"); }, 10000));
    EXPECT_EQ(readFile(marker), FileUrl::path(odd) + "\n");
}

TEST(OpenWith, LaunchGivesTheProgramItsStartupIdAndActivationToken) {
    TempDir dir;
    const QByteArray marker = dir.path("env");
    // The program writes its arguments and the ids it was started with.
    const QByteArray script = dir.writeFile(
        "record", "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg:$a\"; done\n"
                  "  echo \"startup:$DESKTOP_STARTUP_ID\"; echo \"token:$XDG_ACTIVATION_TOKEN\"; } > " +
                      marker + ".part && mv " + marker + ".part " + marker + "\n");
    ASSERT_EQ(::chmod(script.constData(), 0755), 0);
    writeText(dataHome() + "/applications/kestrove-test-notify.desktop",
              "[Desktop Entry]\nType=Application\nName=Notify\nStartupNotify=true\nExec=" + script +
                  " --open %U\n");
    // The byte \xff is not valid UTF-8, so a path converted through text on its way to the program
    // would not match.
    const QUrl file = FileUrl::fromPath(dir.writeFile("a b\xff.txt", "x"));
    const QByteArray id = OpenWith::newStartupId();
    EXPECT_TRUE(id.startsWith("kestrove-"));
    EXPECT_NE(OpenWith::newStartupId(), id); // each launch its own
    QString error;
    ASSERT_TRUE(waitUntil(
        [&] { return OpenWith::launch(QStringLiteral("kestrove-test-notify.desktop"), {file}, &error, id); },
        10000))
        << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return exists(marker); }, 10000));
    EXPECT_EQ(readFile(marker),
              "arg:--open\narg:" + FileUrl::path(file) + "\nstartup:" + id + "\ntoken:" + id + "\n");

    // No entry has this id, so a single call is enough, without waiting for the index.
    EXPECT_FALSE(OpenWith::launch(QStringLiteral("kestrove-test-none.desktop"), {file}, &error));
    EXPECT_EQ(error, QStringLiteral("The application can't be found."));
}

// Under Wayland the program gets the compositor's token, both as its
// activation token and as its startup id, whether GIO starts it or the
// desktop's terminal does; where the compositor gives none, no token is
// passed on, not even the one Kestrove itself was started with.
TEST(OpenWith, LaunchGivesTheProgramTheCompositorsTokenOrNone) {
    TempDir dir;
    // The program (and the stand-in terminal) write the ids they were started with.
    const QByteArray record =
        "#!/bin/sh\n{ echo \"startup:${DESKTOP_STARTUP_ID-unset}\"\n"
        "  echo \"token:${XDG_ACTIVATION_TOKEN-unset}\"; } > \"$KESTROVE_TEST_MARKER.part\" && "
        "mv \"$KESTROVE_TEST_MARKER.part\" \"$KESTROVE_TEST_MARKER\"\n";
    // Both scripts share one text. The form ${NAME-unset} prints "unset" only when the variable is
    // absent, so an empty value passed on by mistake would still show as a difference.
    const QByteArray script = dir.writeFile("record", record);
    const QByteArray terminal = dir.writeFile("bin/x-terminal-emulator", record);
    ASSERT_EQ(::chmod(script.constData(), 0755), 0);
    ASSERT_EQ(::chmod(terminal.constData(), 0755), 0);
    writeText(dataHome() + "/applications/kestrove-test-focus.desktop",
              "[Desktop Entry]\nType=Application\nName=Focus\nStartupNotify=true\nExec=" + script + " %U\n");
    writeText(dataHome() + "/applications/kestrove-test-focus-console.desktop",
              "[Desktop Entry]\nType=Application\nName=Focus Console\nExec=/bin/true\nTerminal=true\n");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.path("bin") + ':' + path);
    // Set so that a leak is visible: if the program inherited it, the "no token" case would read
    // this value instead of "unset".
    qputenv("XDG_ACTIVATION_TOKEN", "kestroves-own-token");
    // Runs on a failed ASSERT too, which returns from the test early.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("KESTROVE_TEST_MARKER");
    });

    struct Case {
        const char* what;
        QByteArray given;
    };
    const QList<Case> cases = {{"a token", "compositor-token-7"}, {"no token", ""}};
    int run = 0;
    for (const Case& c : cases) {
        GivenTokens tokens(c.given);
        const ActivationTokens::Use use(tokens);
        for (const char* app : {"kestrove-test-focus.desktop", "kestrove-test-focus-console.desktop"}) {
            // Gives env1 to env4 over the two cases and two applications, so a marker left by an
            // earlier launch can't end the wait for a later one.
            const QByteArray marker = dir.path("env" + QByteArray::number(++run));
            qputenv("KESTROVE_TEST_MARKER", marker);
            const QByteArray id = OpenWith::newStartupId();
            QString error;
            ASSERT_TRUE(
                waitUntil([&] { return OpenWith::launch(QString::fromLatin1(app), {}, &error, id); }, 10000))
                << error.toStdString();
            ASSERT_TRUE(waitUntil([&] { return exists(marker); }, 10000)) << c.what << ' ' << app;
            // With "compositor-token-7" both lines carry that token and the id made above doesn't
            // appear. With no token the startup line falls back to that id and the token line
            // reads "unset".
            const QByteArray expected = c.given.isEmpty()
                                            ? "startup:" + id + "\ntoken:unset\n"
                                            : "startup:" + c.given + "\ntoken:" + c.given + "\n";
            EXPECT_EQ(readFile(marker), expected) << c.what << ' ' << app;
        }
    }
}

} // namespace
