// The terminal module: its shell starts in the active pane's folder, follows
// it, lets the pane follow the shell, and hangs up when shut down.
#include "Browser/Pane/FolderViewController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "Modules/TerminalModule.h"
#include "PaneStandIns.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalSettings.h"
#include "Terminal/TerminalView.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Removes symbolic links, so a folder reported by the shell's process compares equal to a
// temporary path that runs through a link. A path that can't be resolved comes back as it was
// given.
QByteArray resolved(const QByteArray& path) {
    char buffer[PATH_MAX];
    return realpath(path.constData(), buffer) ? QByteArray(buffer) : path;
}

// Runs real shells, so folder changes arrive from another process and are waited for, not checked
// at once.
class ModuleTerminalTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        dir.makeFolder("A");
        dir.makeFolder("B");
        // Bash without its profile and rc files, so a user's own setup can't change the prompt or
        // the folder. It is interactive, and line editing is off.
        test::standInLoginShell([] {
            return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
        });
        // The follow settings are shared by all terminals and toggleFollow() changes one, so they
        // are cleared before and after each test.
        UserDefaults::standard().remove(TerminalFollow::shellFollowsPaneKey);
        UserDefaults::standard().remove(TerminalFollow::paneFollowsShellKey);
    }
    void TearDown() override {
        test::standInLoginShell(nullptr);
        UserDefaults::standard().remove(TerminalFollow::shellFollowsPaneKey);
        UserDefaults::standard().remove(TerminalFollow::paneFollowsShellKey);
    }
    // Empty while there is no terminal process. An empty optional never equals a path, so waits
    // built on this keep polling.
    static std::optional<QByteArray> cwd(TerminalModule& module) {
        PseudoTerminal* pty = module.terminal()->session().pty();
        return pty ? pty->currentDirectory() : std::nullopt;
    }
    // The process is looked up again on each try, so this can be called before it exists.
    static bool atPrompt(TerminalModule& module) {
        return waitFor([&] {
            PseudoTerminal* pty = module.terminal()->session().pty();
            return pty && pty->isShellInForeground();
        });
    }
};

} // namespace

TEST_F(ModuleTerminalTest, TheShellStartsInThePanesFolderAndFollowsIt) {
    FolderViewController pane(dir.url("A", true));
    settle();
    TerminalModule module;
    module.show(ModuleContext::of(&pane));
    EXPECT_EQ(module.subtitle(), QString::fromUtf8(dir.path("A")));
    module.resize(600, 300);
    // The overload without a context is the widget's own and puts it on screen; the one above only
    // hands over the folder.
    module.show();
    ASSERT_TRUE(atPrompt(module));
    EXPECT_TRUE(waitFor([&] { return cwd(module) == resolved(dir.path("A")); }));

    // Another selection in the same folder leaves the shell alone; a new folder moves it.
    module.show(ModuleContext::of(&pane));
    pane.goTo(dir.url("B", true));
    // The context is taken from the pane after it has moved. No window is involved, so the test
    // itself has to pass each change on to the module.
    settle();
    module.show(ModuleContext::of(&pane));
    EXPECT_TRUE(waitFor([&] { return cwd(module) == resolved(dir.path("B")); }));

    // Without a folder (a server pane) the subtitle is empty and the shell stays.
    module.show(ModuleContext{});
    EXPECT_EQ(module.subtitle(), "");
    // The home folder reads as "~".
    ModuleContext documents;
    documents.folder = FileUrl::fromPath(SupportPaths::home() + "/Documents", true);
    TerminalModule other;
    other.show(documents);
    EXPECT_EQ(other.subtitle(), "~/Documents");
    // Shut down before the count below is taken, so only the first module's session can change it.
    other.shutDown();

    // The count covers the whole process, so the test checks the difference and not a fixed
    // number.
    const int live = TerminalSession::liveCountForTesting();
    module.shutDown();
    EXPECT_EQ(TerminalSession::liveCountForTesting(), live - 1);
}

TEST_F(ModuleTerminalTest, TheFollowButtonTakesThePaneToTheShell) {
    FolderViewController pane(dir.url("A", true));
    settle();
    // The second gets no folder and is never toggled itself; it shows that the button follows the
    // shared setting.
    TerminalModule module, second;
    module.show(ModuleContext::of(&pane));
    module.resize(600, 300);
    module.show();
    ASSERT_TRUE(atPrompt(module));
    EXPECT_EQ(module.followButton()->accessibleDescription(), "off");
    EXPECT_EQ(module.followButton()->toolTip(), "Make the pane follow the shell’s folder as you cd");

    // The shell goes elsewhere while the pane does not follow it.
    module.terminal()->session().pty()->write("cd " + dir.path("B") + "\n");
    EXPECT_TRUE(waitFor([&] { return cwd(module) == resolved(dir.path("B")); }));
    // The wait above proved the shell has moved, so a pane still in A really is not following.
    EXPECT_EQ(FileUrl::path(pane.folder()), dir.path("A"));

    module.toggleFollow();
    EXPECT_TRUE(TerminalFollow::paneFollowsShell());
    // Every terminal module shows the setting.
    for (TerminalModule* each : {&module, &second})
        EXPECT_EQ(each->followButton()->accessibleDescription(), "on");
    EXPECT_EQ(module.followButton()->toolTip(), "The pane follows the shell’s folder (click to turn off)");
    // The shell gets no new cd after the toggle, so turning the setting on must bring the pane to
    // where the shell already is. Both sides are resolved, as the pane may now hold the shell's
    // spelling of the path.
    EXPECT_TRUE(waitFor([&] { return resolved(FileUrl::path(pane.folder())) == resolved(dir.path("B")); }));
    module.shutDown();
    second.shutDown();
}
