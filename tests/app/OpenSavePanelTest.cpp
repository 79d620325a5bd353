// The dialog helper's logic: when a press does something, which windows are
// file dialogs, the pane and folder it offers, the keys it types and the
// clipboard text of runs that overlap. Its run on a real X11 display is
// App.DialogHelperOnX11.
#include "App/OpenSavePanel.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::DialogHelper;

namespace {

// The rows fix which check comes first: a missing window outranks the other two, so {false, true,
// false} gives noWindow although this program is active and nothing is allowed.
TEST(DialogHelper, WhenAPressDoesSomething) {
    struct Case {
        bool window, ownActive, allowed;
        Decision decision;
    };
    const Case cases[] = {
        {false, false, true, Decision::noWindow},
        {false, true, false, Decision::noWindow},
        {true, true, true, Decision::ownProgramActive},
        {true, false, false, Decision::notAllowed},
        {true, false, true, Decision::run},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide(c.window, c.ownActive, c.allowed), c.decision)
            << c.window << c.ownActive << c.allowed;
}

// One telling property is enough: "QFileDialog" as role makes a window titled "Export" a dialog,
// and the portal's instance does so without a role. Titles match in either case ("select folder")
// and may end in the program's name, but "Open File Example.txt — Kate" with a main window's role
// is an ordinary document window.
TEST(DialogHelper, FileDialogsAreKnownByWhatTheySayOfThemselves) {
    const struct {
        const char* instance;
        const char* className;
        const char* role;
        const char* title;
        bool dialog;
    } cases[] = {
        {"gedit", "Gedit", "GtkFileChooserDialog", "Open", true},
        {"firefox", "firefox", "GtkFileChooserDialog", "File Upload", true},
        {"xdg-desktop-portal-gtk", "Xdg-desktop-portal-gtk", "", "Save Image", true},
        {"kate", "kate", "", "Open File — Kate", true},
        {"okular", "okular", "", "Save As… – Okular", true},
        {"app", "App", "", "select folder", true},
        {"app", "App", "QFileDialog", "Export", true},
        {"kate", "kate", "MainWindow#1", "Open File Example.txt — Kate", false},
        {"gedit", "Gedit", "", "notes.txt - gedit", false},
        {"", "", "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFileDialog(c.instance, c.className, c.role, QString::fromUtf8(c.title)), c.dialog) << c.title;
}

TEST(DialogHelper, WithoutAnX11DisplayTheSettingSaysWhy) {
    // The tests draw offscreen: no key of the desktop can be grabbed there.
    EXPECT_EQ(unavailableReason(), "Not available here: it needs an X11 desktop.");
    SettingsView view;
    auto* toggle = view.findChild<QCheckBox*>(QStringLiteral("DialogHelperToggle"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "Ctrl+Alt+G sends Open and Save dialogs to Kestrove's folder");
    // An unavailable helper leaves its checkbox in the page, disabled, with the reason in the note
    // beside it.
    EXPECT_FALSE(toggle->isEnabled());
    auto* note = view.findChild<QLabel*>(QStringLiteral("DialogHelperNote"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), unavailableReason());
}

TEST(DialogHelper, TheSettingIsOnUnlessFalse) {
    UserDefaults& d = UserDefaults::standard();
    // Cleared first, so that the next line sees the default and not a value left behind by an
    // earlier test.
    d.remove(settingKey);
    EXPECT_TRUE(enabled());
    d.setValue(settingKey, QStringLiteral("no"));
    EXPECT_TRUE(enabled()) << "not a Boolean";
    d.setValue(settingKey, false);
    EXPECT_FALSE(enabled());
    d.remove(settingKey);
}

TEST(DialogHelper, TheKeysTypedIntoTheDialog) {
    // Order matters where the numbers are equal: both 350 steps run as listed, so Ctrl+A selects
    // the old text before Ctrl+V pastes over it. The last step has an empty key sequence and types
    // nothing.
    const QList<Step> expected = {
        {0, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {350, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {350, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {550, QKeySequence(Qt::Key_Return)},
        {850, QKeySequence()},
    };
    EXPECT_EQ(script(), expected);
    EXPECT_EQ(hotKey(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G));
}

TEST(DialogHelper, TheUsersClipboardTextSurvivesRunsThatOverlap) {
    const QString user = QStringLiteral("user text");
    const QString a = QStringLiteral("/a");
    const QString b = QStringLiteral("/b");
    // `run` returns what the last end() says to do with the clipboard. `change` false means leave
    // it alone; `change` true with no text means the clipboard was empty before the run.
    struct Case {
        const char* name;
        std::function<ClipboardKeeper::Restore(ClipboardKeeper&)> run;
        bool change;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"one run",
         [&](ClipboardKeeper& k) {
             k.begin(user, a);
             return k.end(a);
         },
         true, user},
        {"one run over an empty clipboard",
         [&](ClipboardKeeper& k) {
             k.begin(std::nullopt, a);
             return k.end(a);
         },
         true, std::nullopt},
        {"two runs: the first end leaves the path, the last brings the user's text back",
         [&](ClipboardKeeper& k) {
             // The second run starts while the clipboard holds "/a", which is the first run's own
             // path. It must not be taken for the user's text, or the last end() would bring back
             // "/a".
             k.begin(user, a);
             k.begin(a, b);
             EXPECT_FALSE(k.end(b).change);
             return k.end(b);
         },
         true, user},
        {"the user copied something meanwhile",
         [&](ClipboardKeeper& k) {
             // end() is told what the clipboard holds now. "new" is not the path this run put
             // there, so it is the user's and stays.
             k.begin(user, a);
             return k.end(QStringLiteral("new"));
         },
         false, std::nullopt},
        {"the user copied between two runs",
         [&](ClipboardKeeper& k) {
             k.begin(user, a);
             // Here the text found by the second run is not "/a", so it replaces "user text" as
             // what the last end() restores.
             k.begin(QStringLiteral("new"), b);
             k.end(b);
             return k.end(b);
         },
         true, QStringLiteral("new")},
        {"an end without a run", [&](ClipboardKeeper& k) { return k.end(a); }, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardKeeper keeper;
        const ClipboardKeeper::Restore restore = c.run(keeper);
        EXPECT_EQ(restore.change, c.change);
        // Without a change the text has no meaning, so it is compared only when there is one.
        if (c.change) {
            EXPECT_EQ(restore.text, c.text);
        }
        // The count also stays at 0 for the end without a run; it must not drop to -1.
        EXPECT_EQ(keeper.running(), 0);
    }
}

TEST(DialogHelper, TheOfferedPaneAndFolder) {
    EXPECT_EQ(targetPane(), nullptr) << "no browser window";
    test::TempDir dir;
    dir.makeFolder("A");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    test::settle();
    FolderViewController* pane = targetPane();
    ASSERT_EQ(pane, window->folder());
    EXPECT_EQ(targetFolder(pane), dir.url("A", true));
    // The flag is static, so it is set only around the close and the settling after it, then put
    // back for later tests.
    WindowState::frozen = true;
    window->close();
    test::settle();
    WindowState::frozen = false;
}

} // namespace
