/*
 * Runs TerminalSession against real shells on pseudo terminals and judges it by the screen text,
 * the callbacks, the shell's working folder and the count of live sessions. The fixture puts a
 * fixed shell in place of the login shell, and some tests swap in another one before they start a
 * session. A start finishes later, so tests wait for `pty()` to become non-null, then write bytes
 * as if typed and poll for the result. Polling with `waitFor` also runs the Qt event loop that
 * brings shell output to the screen, so a test that must keep output undelivered sleeps instead.
 */
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "PaneStandIns.h"
#include "Terminal/TerminalSession.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <thread>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// A plain interactive bash: no start files, a fixed prompt, so that what the
// tests look for is not hidden by a user's settings.
class TerminalSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::standInLoginShell([] {
            return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
        });
    }
    void TearDown() override { test::standInLoginShell(nullptr); }

    static QString text(const TerminalSession& session) { return session.screen().fullText(); }
    // Output arrives asynchronously, so this polls until the text is there. `ms` is only the upper
    // limit: a passing check returns as soon as the text shows, and a failing one returns false
    // after that time.
    static bool shows(const TerminalSession& session, const QString& part, int ms = 20000) {
        return waitFor([&] { return text(session).contains(part); }, ms);
    }
    // Starts the session and waits for its first prompt.
    // `line` prints "START-2" in that shell.
    static void startAndWait(TerminalSession& session, const QUrl& folder,
                             const QByteArray& line = "PS1='$ '; echo START-$((1+1))\r") {
        // The steps build on each other: there is nothing to write to before `pty()` is set, and
        // "START-2" shows that the shell has read and run a line. The function returns void
        // because gtest's fatal assertions require it.
        session.start(folder, 80, 24);
        ASSERT_TRUE(waitFor([&] { return session.pty() != nullptr; }));
        // The terminal echoes the typed line, so the marker is written as a sum. The echo holds
        // "START-$((1+1))" and only the shell's own output holds "START-2". Other tests build
        // their markers the same way; a literal marker would be found in the echo before anything
        // ran.
        session.pty()->write(line);
        ASSERT_TRUE(shows(session, "START-2"));
        // The prompt settles; the shell has the terminal.
        ASSERT_TRUE(waitFor([&] { return session.pty()->isShellInForeground(); }));
    }
    static QUrl folderUrl(const QByteArray& path) { return FileUrl::fromPath(path, true); }
};

} // namespace

TEST_F(TerminalSessionTest, StartRunsTheShellInTheFolderAndShowsItsOutput) {
    TempDir dir;
    TerminalSession session;
    // The screen has a size and can be read before any shell exists.
    EXPECT_EQ(session.screen().columns(), 80);
    EXPECT_EQ(session.screen().rows(), 24);
    int updates = 0;
    session.onUpdate = [&] { ++updates; };
    // The shell is worked out on a worker; a second start meanwhile only
    // changes the size the shell gets.
    session.start(folderUrl(dir.path()), 90, 20);
    // Nothing has run the event loop since `start`, so these checks see the state in between:
    // starting, not started, no pty.
    EXPECT_TRUE(session.isStarting());
    EXPECT_FALSE(session.hasStarted());
    EXPECT_EQ(session.pty(), nullptr);
    // The folder of this second call is ignored. The output below must show the first folder with
    // the second size.
    session.start(folderUrl("/"), 100, 30);
    ASSERT_TRUE(waitFor([&] { return session.pty() != nullptr; }));
    EXPECT_FALSE(session.isStarting());
    EXPECT_TRUE(session.hasStarted());
    EXPECT_FALSE(session.hasExited());
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 1);
    session.pty()->write("echo \"[$TERM_PROGRAM $TERM $(stty size) $(pwd)]\"\r");
    // The temporary folder may lie behind a symbolic link, so the expected path is resolved first.
    // `stty size` prints rows before columns, so 100 columns by 30 rows appears as "30 100".
    char resolved[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path().constData(), resolved));
    EXPECT_TRUE(shows(session, QStringLiteral("[Kestrove xterm-256color 30 100 %1]").arg(resolved)))
        << text(session).toStdString();
    EXPECT_GT(updates, 0);
    // A second start while the shell runs does nothing.
    PseudoTerminal* running = session.pty();
    session.start(folderUrl("/"), 80, 24);
    EXPECT_EQ(session.pty(), running);
    // The count is read right after `close` with no wait, so the session must have left the count
    // by the time the call returns.
    session.close();
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 0);
}

TEST_F(TerminalSessionTest, StartFailureIsWrittenIntoTheScreen) {
    // Replaces the shell from SetUp with a path that cannot be spawned.
    test::standInLoginShell([] { return PseudoTerminal::Shell{"/nonexistent/shell", {"-shell"}}; });
    TerminalSession session;
    int updates = 0;
    session.onUpdate = [&] { ++updates; };
    session.start(folderUrl("/"), 80, 24);
    // A failed start ends in the exited state although `hasStarted` stays false, so code that
    // waits for a pty alone would wait forever here.
    ASSERT_TRUE(waitFor([&] { return session.hasExited(); }));
    EXPECT_TRUE(session.screen().fullText().contains("Kestrove couldn't start /nonexistent/shell: spawn(2)"));
    EXPECT_FALSE(session.isStarting());
    EXPECT_FALSE(session.hasStarted());
    EXPECT_EQ(session.pty(), nullptr);
    // The failure message causes exactly one update, as no shell output adds others.
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 0);
}

TEST_F(TerminalSessionTest, ShellEndShowsItsLastOutputThenTheNoticeAndRestartBeginsAfresh) {
    TempDir dir;
    TerminalSession session;
    QStringList events;
    session.onUpdate = [&] { events << "update"; };
    session.onExit = [&] { events << "exit"; };
    startAndWait(session, folderUrl(dir.path()));
    // The output comes immediately before the exit, so it may still be unread when the shell is
    // gone. The session has to show it before it writes its notice.
    session.pty()->write("echo LAST-$((1+1)); exit 7\r");
    ASSERT_TRUE(waitFor([&] { return session.hasExited(); }));
    const QString shown = text(session);
    const QString notice = QStringLiteral("[The shell ended. Press Return to start a new one.]");
    ASSERT_TRUE(shown.contains(notice)) << shown.toStdString();
    ASSERT_TRUE(shown.contains("LAST-2"));
    EXPECT_LT(shown.lastIndexOf("LAST-2"), shown.indexOf(notice));
    EXPECT_FALSE(session.screen().cursorVisible());
    EXPECT_EQ(session.pty(), nullptr);
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 0);
    // How many updates come earlier depends on how the output is split up, so only the last two
    // events are compared; this check makes sure there are two. The order lets an `onExit` handler
    // find the finished screen.
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"update", "exit"}));

    // Return after the end: an empty screen and scrollback, then a new shell;
    // Return again while it starts makes no second one.
    session.restart(folderUrl(dir.path()));
    // Checked without a wait, so `restart` itself must clear the screen, before the new shell is
    // up. "LAST-" without its number also matches the echo of the old command.
    EXPECT_FALSE(text(session).contains(notice));
    EXPECT_FALSE(text(session).contains("LAST-"));
    EXPECT_TRUE(session.screen().scrollback().isEmpty());
    EXPECT_TRUE(session.isStarting());
    session.restart(folderUrl(dir.path()));
    ASSERT_TRUE(waitFor([&] { return session.pty() != nullptr; }));
    EXPECT_FALSE(session.hasExited());
    // One live session after two `restart` calls shows that the second one was ignored while the
    // first was pending.
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 1);
    session.pty()->write("echo AGAIN-$((1+1))\r");
    EXPECT_TRUE(shows(session, "AGAIN-2"));
    // Restart while a shell runs does nothing.
    PseudoTerminal* running = session.pty();
    session.restart(folderUrl(dir.path()));
    EXPECT_EQ(session.pty(), running);
}

// No folder, or a path that is not a folder, starts the shell at home, and
// the session knows it is there.
TEST_F(TerminalSessionTest, AStartPlaceThatIsNoFolderStartsTheShellAtHome) {
    TempDir dir;
    const QByteArray file = dir.writeFile("file.txt");
    const QByteArray home = qgetenv("HOME");
    char resolvedHome[PATH_MAX];
    ASSERT_TRUE(realpath(home.constData(), resolvedHome));
    // An empty URL, a folder that does not exist and an existing plain file, each with a session
    // of its own.
    for (const QUrl& place : {QUrl(), folderUrl(dir.path("missing")), FileUrl::fromPath(file, false)}) {
        TerminalSession session;
        session.start(place, 80, 24);
        ASSERT_TRUE(waitFor([&] { return session.pty() != nullptr; })) << place.toString().toStdString();
        EXPECT_TRUE(waitFor([&] { return session.pty()->currentDirectory() == QByteArray(resolvedHome); }))
            << place.toString().toStdString();
        // The pty reports the resolved working folder, while the session keeps the home path as
        // `$HOME` spells it. Hence the two different expected values.
        EXPECT_EQ(session.directory(), home) << place.toString().toStdString();
    }
}

// A session closed or destroyed while its shell starts is left without one;
// started again, it runs one.
TEST_F(TerminalSessionTest, ClosingWhileTheShellStartsLeavesNoShell) {
    TempDir dir;
    {
        // Leaves scope with its start still pending. The live count of 0 further down covers this
        // session too.
        TerminalSession destroyed;
        destroyed.start(folderUrl(dir.path()), 80, 24);
    }
    TerminalSession session;
    session.start(folderUrl(dir.path()), 80, 24);
    ASSERT_TRUE(session.isStarting());
    session.close();
    EXPECT_FALSE(session.isStarting());
    // Both waits are needed before checking that nothing happened: the first lets the worker
    // finish, the second runs the event loop so that a late result would be delivered. Without
    // them the checks could pass before a stray shell had a chance to appear.
    ASSERT_TRUE(WorkPools::waitForDone(10000));
    test::runFor(200);
    EXPECT_EQ(session.pty(), nullptr);
    EXPECT_FALSE(session.hasStarted());
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 0);

    // `close` is not final; the same object can be started again.
    startAndWait(session, folderUrl(dir.path()));
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 1);
}

TEST_F(TerminalSessionTest, CdInTheShellIsReportedOnceAfterItSettles) {
    TempDir dir;
    const QByteArray other = dir.makeFolder("other");
    TerminalSession session;
    QList<QUrl> reports;
    session.onDirectory = [&](const QUrl& folder) { reports << folder; };
    startAndWait(session, folderUrl(dir.path()));
    // A check that nothing is reported can't poll for an event, so it gives the session a fixed
    // time in which a wrong report would show up.
    test::runFor(400);
    EXPECT_TRUE(reports.isEmpty()); // the start folder is known

    session.pty()->write("cd other\r");
    ASSERT_TRUE(waitFor([&] { return !reports.isEmpty(); }));
    char resolved[PATH_MAX];
    ASSERT_TRUE(realpath(other.constData(), resolved));
    // The shell was given a relative name, but the report carries the full resolved path.
    EXPECT_EQ(FileUrl::path(reports.first()), QByteArray(resolved));
    // More output in the same folder must not bring a second report, which the count of 1 below
    // confirms.
    session.pty()->write("echo more-$((1+1))\r");
    ASSERT_TRUE(shows(session, "more-2"));
    test::runFor(500);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(TerminalSessionTest, FollowTypesAQuotedCdOnlyWhenItMovesTheShell) {
    TempDir dir;
    // Both kinds of quotes, spaces and a command substitution in one name: any part left unquoted
    // would change the `cd`. The next name holds a lone 0xE9 byte, which is not valid UTF-8, so it
    // survives only if the path is handled as bytes and not as text.
    const QByteArray odd = dir.makeFolder("it's a \"dir\" $(x)");
    const QByteArray notUtf8 = dir.makeFolder("caf\xe9");
    dir.makeSymlink("link", odd);
    TerminalSession session;
    QList<QUrl> reports;
    session.onDirectory = [&](const QUrl& folder) { reports << folder; };
    startAndWait(session, folderUrl(dir.path()));
    char resolved[PATH_MAX];

    // Each move is waited for before the next `follow`, because a folder still waiting for the
    // prompt is replaced by a later one.
    for (const QByteArray& target : {odd, notUtf8}) {
        session.follow(folderUrl(target));
        ASSERT_TRUE(realpath(target.constData(), resolved));
        EXPECT_TRUE(waitFor([&] { return session.pty()->currentDirectory() == QByteArray(resolved); }))
            << target.constData();
    }
    // Following the folder the shell is in, also through a link, types nothing;
    // a missing folder or a file is not followed.
    session.follow(folderUrl(dir.path()));
    ASSERT_TRUE(realpath(dir.path().constData(), resolved));
    ASSERT_TRUE(waitFor([&] { return session.pty()->currentDirectory() == QByteArray(resolved); }));
    // Lets the echo of the last `cd` reach the screen before the count is taken; otherwise it
    // could arrive late and look like a newly typed one.
    test::runFor(400);
    const int before = text(session).count("cd ");
    session.follow(folderUrl(dir.path()));
    session.follow(folderUrl(dir.path("missing")));
    session.follow(folderUrl(dir.writeFile("file.txt")));
    test::runFor(400);
    EXPECT_EQ(text(session).count("cd "), before);
    EXPECT_TRUE(reports.isEmpty()); // the session's own moves are not reported
}

// Folders whose names hold each control byte (and escape sequences), each
// with a command after it that a line editor would run once the byte had
// erased or ended the "cd": followed by each shell with its line editor, the
// shell ends in each folder and nothing else runs.
TEST_F(TerminalSessionTest, FollowNeverTypesAControlByteOfAName) {
    // Bytes 1 to 31 come from the loop; zero is left out because a path can't contain it. The
    // quote in "q'" would end a single-quoted string, and "#" would turn the rest of the line into
    // a comment. The names added by hand cover DELETE, the end marker of a bracketed paste
    // followed by Ctrl-C, Escape with Return, tabs that trigger completion, and a trailing
    // newline, which `$(...)` strips.
    QList<QByteArray> names;
    for (int b = 1; b < 0x20; ++b)
        names << QByteArray("q'") + char(b) + "touch PWNED;#";
    names << QByteArray("q'\x7ftouch PWNED;#") << QByteArray("e\x1b[201~\x03touch PWNED;#")
          << QByteArray("e\x1b\rtouch PWNED") << QByteArray("t\t\t\"'touch PWNED") << QByteArray("n\n");
    const QByteArray posixStart = "PS1='$ '; echo START-$((1+1))\r", posixAlive = "echo ALIVE-$((6*7))\r";
    // The start and alive lines belong to the shell because fish has no `$((...))` and calculates
    // with `math`. The backslash before `*` there stops fish from treating it as a wildcard.
    struct Case {
        PseudoTerminal::Shell shell;
        QByteArray start; // a line that prints "START-2"
        QByteArray alive; // a line that prints "ALIVE-42" only when run
    } cases[] = {
        {{"/bin/bash", {"bash", "--norc", "--noprofile", "-i"}}, posixStart, posixAlive},
        {{"/bin/dash", {"dash", "-i"}}, posixStart, posixAlive},
        {{"/usr/bin/zsh", {"zsh", "-f", "-i"}}, posixStart, posixAlive},
        {{"/usr/bin/mksh", {"mksh", "-i"}}, posixStart, posixAlive},
        {{"/usr/bin/fish", {"fish", "--no-config", "-i"}},
         "echo START-(math 1 + 1)\r",
         "echo ALIVE-(math 6 \\* 7)\r"},
    };
    for (const Case& c : cases) {
        const PseudoTerminal::Shell& shell = c.shell;
        // A missing shell fails the test instead of being skipped, so a gap in coverage is
        // noticed; `continue` still tests the other shells.
        if (!test::exists(shell.path)) {
            ADD_FAILURE() << shell.path.constData()
                          << " is missing: scripts/install-deps.sh --tests installs it";
            continue;
        }
        // A new folder for each shell, so that a PWNED file left by one can't be blamed on the
        // next.
        TempDir dir;
        QList<QByteArray> folders;
        for (const QByteArray& name : names)
            folders << dir.makeFolder(name);
        // The lambda owns a copy of the shell because it stays installed after this iteration, and
        // possibly until TearDown, when the locals are gone.
        test::standInLoginShell([shell] { return shell; });
        TerminalSession session;
        startAndWait(session, folderUrl(dir.path()), c.start);
        for (const QByteArray& folder : folders) {
            session.follow(folderUrl(folder));
            char resolved[PATH_MAX];
            ASSERT_TRUE(realpath(folder.constData(), resolved));
            EXPECT_TRUE(
                waitFor([&] { return session.pty()->currentDirectory() == QByteArray(resolved); }, 5000))
                << shell.path.constData() << " " << folder.toHex(' ').constData() << "\n"
                << text(session).toStdString();
        }
        // The shell still reads commands: no quote was left open.
        session.pty()->write(c.alive);
        EXPECT_TRUE(shows(session, "ALIVE-42")) << shell.path.constData() << "\n"
                                                << text(session).toStdString();
        // These words come from the notice for a shell whose quoting isn't known, so finding them
        // would mean that a shell listed here was refused.
        EXPECT_FALSE(text(session).contains("didn't follow"));
        session.close();
        // A stray `touch` would write into whichever folder the shell was in at that moment, so
        // the start folder and each target are searched.
        QList<QByteArray> made;
        for (const QByteArray& folder : QList<QByteArray>{dir.path()} + folders)
            if (test::exists(folder + "/PWNED")) made << folder;
        EXPECT_TRUE(made.isEmpty()) << shell.path.constData() << " ran a name's command in "
                                    << made.value(0).toHex(' ').constData();
    }
}

// A command given as words (a project's script, named in the project's own
// files) runs in each shell as exactly those words: a name built to end the
// quoting of one shell or another becomes one argument, and nothing of it runs.
TEST_F(TerminalSessionTest, CommandWordsReachEveryShellAsOneArgumentEach) {
    // Each name has no slash and can therefore be a file name, which lets `touch` prove that it
    // arrived byte for byte. "-rf" is there because it looks like an option, and the last name is
    // not valid UTF-8.
    const QList<QByteArray> names = {
        "\\';touch PWNED;#", // a quote escaped inside single quotes (fish)
        "';touch PWNED;#",   "$(touch PWNED)", "`touch PWNED`", "a b;touch PWNED", "x\\\\'y", "-rf",
        "caf\xe9 \xff",
    };
    const QByteArray posixStart = "PS1='$ '; echo START-$((1+1))\r";
    const struct {
        PseudoTerminal::Shell shell;
        QByteArray start;
    } cases[] = {
        {{"/bin/bash", {"bash", "--norc", "--noprofile", "-i"}}, posixStart},
        {{"/bin/dash", {"dash", "-i"}}, posixStart},
        {{"/usr/bin/zsh", {"zsh", "-f", "-i"}}, posixStart},
        {{"/usr/bin/fish", {"fish", "--no-config", "-i"}}, "echo START-(math 1 + 1)\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell.path.constData());
        if (!test::exists(c.shell.path)) {
            ADD_FAILURE() << c.shell.path.constData()
                          << " is missing: scripts/install-deps.sh --tests installs it";
            continue;
        }
        TempDir dir;
        const QByteArray folder = dir.makeFolder("run here");
        test::standInLoginShell([shell = c.shell] { return shell; });
        TerminalSession session;
        startAndWait(session, folderUrl(dir.path()), c.start);
        for (const QByteArray& name : names) {
            // `--` makes `touch` take "-rf" as a file name. The session started in the parent
            // folder, so the file appears under "run here" only if `run` also moved the shell
            // there.
            ASSERT_TRUE(session.run(QList<QByteArray>{"touch", "--", name}, folderUrl(folder)));
            EXPECT_TRUE(waitFor([&] { return test::exists(folder + '/' + name); }, 5000))
                << name.toHex(' ').constData() << "\n"
                << text(session).toStdString();
        }
        session.close();
        // Both folders are checked, as part of a name could run before or after the change of
        // folder.
        EXPECT_FALSE(test::exists(dir.path("PWNED")));
        EXPECT_FALSE(test::exists(folder + "/PWNED"));
    }
}

// A shell whose quoting isn't known is sent only plain names, as they are,
// and the screen says why it stayed.
TEST_F(TerminalSessionTest, AShellOfUnknownSyntaxIsNotSentControlBytes) {
    TempDir dir;
    const QByteArray odd = dir.makeFolder("a\x15touch b");
    const QByteArray plain = dir.makeFolder("plain");
    // `cat` stands for a shell with unknown syntax and echoes its input, which makes anything
    // typed visible. It runs no commands, so `startAndWait` would never see its marker; the test
    // waits for the foreground instead.
    test::standInLoginShell([] { return PseudoTerminal::Shell{"/bin/cat", {"cat"}}; });
    TerminalSession session;
    session.start(folderUrl(dir.path()), 80, 24);
    ASSERT_TRUE(waitFor([&] { return session.pty() && session.pty()->isShellInForeground(); }));
    const QByteArray spaced = dir.makeFolder("a b");
    // One name holds a control byte (Ctrl-U, which erases a line) and the other only a space; both
    // are refused in the same way. The notice is longer than 80 columns, so finding it whole also
    // relies on `fullText` joining wrapped lines.
    for (const QByteArray& folder : {odd, spaced}) {
        session.follow(folderUrl(folder));
        EXPECT_TRUE(shows(session, "[The shell didn't follow the folder: Kestrove doesn't know how cat reads "
                                   "quoted names, so it types only names made of letters, digits and "
                                   "\u201C/._-\u201D for it.]"));
        // The command itself is harmless; `run` returns false because its folder can't be typed
        // for this shell.
        EXPECT_FALSE(session.run("touch x", folderUrl(folder)));
    }
    // The reverse case: the folder is plain, but the command holds Ctrl-C, and a different notice
    // explains the refusal.
    EXPECT_FALSE(session.run("touch x\x03", folderUrl(plain)));
    EXPECT_TRUE(shows(session, "[The command was not typed: it holds control characters.]"));
    test::runFor(300);
    EXPECT_FALSE(text(session).contains("cd ")) << text(session).toStdString(); // cat echoes what it gets
    session.follow(folderUrl(plain));
    EXPECT_TRUE(shows(session, " cd " + QString::fromUtf8(plain)));
}

TEST_F(TerminalSessionTest, FollowWhileAProgramRunsDeliversOnlyTheLastFolderAtThePrompt) {
    TempDir dir;
    const QByteArray first = dir.makeFolder("first"), second = dir.makeFolder("second");
    TerminalSession session;
    startAndWait(session, folderUrl(dir.path()));
    session.pty()->write("sleep 1.5; echo SLEPT-$((1+1))\r");
    // `follow` must be called while `sleep` has the terminal, or the first folder would be typed
    // at once.
    ASSERT_TRUE(waitFor([&] { return !session.pty()->isShellInForeground(); }));
    session.follow(folderUrl(first));
    session.follow(folderUrl(second));
    // 300 ms is well within the 1.5 s sleep, so a `cd` typed too early would be echoed on the
    // screen by now.
    test::runFor(300);
    EXPECT_FALSE(text(session).contains("first"));
    ASSERT_TRUE(shows(session, "SLEPT-2"));
    char resolved[PATH_MAX];
    ASSERT_TRUE(realpath(second.constData(), resolved));
    EXPECT_TRUE(waitFor([&] { return session.pty()->currentDirectory() == QByteArray(resolved); }));
    // Checked again after the move, since the first folder could also have been typed wrongly once
    // the prompt was back.
    EXPECT_FALSE(text(session).contains("first"));
}

TEST_F(TerminalSessionTest, ResizeOnlyWhenTheSizeDiffers) {
    TempDir dir;
    TerminalSession session;
    startAndWait(session, folderUrl(dir.path()));
    int updates = 0;
    // Set only after the start, so updates from the shell's first output aren't counted. The event
    // loop doesn't run between here and the checks, so the counts come from `resize` alone.
    session.onUpdate = [&] { ++updates; };
    session.resize(80, 24);
    EXPECT_EQ(updates, 0);
    session.resize(90, 20);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(session.screen().columns(), 90);
    EXPECT_EQ(session.screen().rows(), 20);
    // Shows that the new size reached the pty as well as the screen; rows come first, hence "20
    // 90".
    session.pty()->write("stty size\r");
    EXPECT_TRUE(shows(session, "20 90"));
}

TEST_F(TerminalSessionTest, ScreenRepliesGoToTheShell) {
    TempDir dir;
    TerminalSession session;
    startAndWait(session, folderUrl(dir.path()));
    // The shell asks for a status report; the screen's answer comes back as input.
    session.pty()->write("stty -echo; printf '\\033[5n'; IFS= read -rsn4 r; printf 'REPLY:%q\\n' \"$r\"\r");
    // The answer to `ESC[5n` is `ESC[0n`, four bytes, which is why `read` stops after four. Echo
    // is turned off so that the answer isn't also printed as typed text, and `%q` makes the escape
    // byte readable as `\E`.
    EXPECT_TRUE(shows(session, "REPLY:$'\\E[0n'")) << text(session).toStdString();
}

TEST_F(TerminalSessionTest, OutputWaitingForTheMainThreadIsBoundedAndCloseReleasesTheReader) {
    TempDir dir;
    TerminalSession session;
    startAndWait(session, folderUrl(dir.path()));
    // `yes` repeats a line of 500 zeros without end, so the output can't run out before the limit
    // is reached.
    session.pty()->write("yes \"$(printf '%0500d' 0)\"\r");
    // The main thread does not drain: the reader stops near the limit and waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A plain sleep instead of `waitFor`, which would run the event loop and drain the inbox, so
    // the reader might never be held.
    while (!session.readerHeldForTesting() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(session.readerHeldForTesting());
    // The reader is held, so this number no longer grows. It may pass `inboxLimit`, but by no more
    // than 65536 bytes.
    const qsizetype pending = session.pendingBytesForTesting();
    EXPECT_GT(pending, TerminalSession::inboxLimit / 2);
    EXPECT_LE(pending, TerminalSession::inboxLimit + 65536);
    // The reader waits under back-pressure now; close returns all the same.
    QElapsedTimer timer;
    timer.start();
    // `close` has to wake a reader that waits for room which the main thread will not make;
    // otherwise the call would hang. Closing is also not an exit, so `hasExited` stays false,
    // unlike when the shell ends by itself.
    session.close();
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(session.pty(), nullptr);
    EXPECT_FALSE(session.hasExited());
}

TEST_F(TerminalSessionTest, ContinuousOutputKeepsTheMainThreadResponsive) {
    TempDir dir;
    TerminalSession session;
    startAndWait(session, folderUrl(dir.path()));
    session.pty()->write("for i in $(seq 1 20000); do echo line-$i; done; echo DONE-$((1+1))\r");
    QElapsedTimer timer;
    timer.start();
    bool ticked = false;
    // The timer needs the same event loop that handles the output. If draining kept the loop busy
    // until the output ended, the tick would come late.
    QTimer::singleShot(50, [&] { ticked = true; });
    ASSERT_TRUE(waitFor([&] { return ticked; }, 5000)); // timers still run while output streams
    EXPECT_TRUE(shows(session, "DONE-2", 60000));
    // The echoed command holds "line-$i", so only real output matches. The newline shows that the
    // last line arrived whole.
    EXPECT_TRUE(text(session).contains("line-20000\n"));
    EXPECT_LE(session.pendingBytesForTesting(), TerminalSession::inboxLimit + 65536);
}

TEST_F(TerminalSessionTest, QuitHangsUpEveryLiveShell) {
    TempDir dir;
    std::vector<std::unique_ptr<TerminalSession>> sessions;
    std::vector<std::shared_ptr<PseudoTerminal>> ptys;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(std::make_unique<TerminalSession>());
        // All three are started before any is waited for, so their starts overlap.
        sessions.back()->start(folderUrl(dir.path()), 80, 24);
    }
    for (const auto& session : sessions) {
        ASSERT_TRUE(waitFor([&] { return session->pty() != nullptr; }));
        // The shared pointer keeps the PseudoTerminal alive after its session lets go of it, so
        // the exit status can still be read below.
        ptys.push_back(session->ptyShared());
    }
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 3);
    TerminalSession::closeAllForQuit();
    EXPECT_EQ(TerminalSession::liveCountForTesting(), 0);
    for (const auto& pty : ptys) {
        // No wait comes before these checks: `closeAllForQuit` must return only when the shells
        // have ended and their status is known.
        EXPECT_FALSE(pty->isRunning());
        ASSERT_TRUE(pty->exitStatus().has_value());
        // Death by a signal is given as 128 plus its number: 129 for SIGHUP (1), 137 for SIGKILL
        // (9). Zero is a shell that ended normally.
        EXPECT_TRUE(*pty->exitStatus() == 128 + SIGHUP || *pty->exitStatus() == 128 + SIGKILL ||
                    *pty->exitStatus() == 0);
    }
}

TEST(TerminalSessionSame, SameFolderResolvesLinksAndSpelling) {
    TempDir dir;
    const QByteArray real = dir.makeFolder("real");
    dir.makeFolder("other");
    dir.makeSymlink("link", real);
    struct Case {
        QByteArray a, b;
        bool same;
    };
    // Existing folders match through a link, a ".." or a trailing slash. A missing folder can't be
    // resolved on disk, yet it still equals itself with a slash added and differs from a real one.
    const Case cases[] = {
        {real, real, true},
        {real, dir.path("link"), true},
        {real, dir.path("other/../real/"), true},
        {real, dir.path("other"), false},
        {dir.path("missing"), dir.path("missing/"), true},
        {dir.path("missing"), real, false},
    };
    // The two URLs are built with opposite folder flags, so the flag must not affect the answer
    // either, even for two identical paths.
    for (const Case& c : cases)
        EXPECT_EQ(TerminalSession::same(FileUrl::fromPath(c.a, true), FileUrl::fromPath(c.b, false)), c.same)
            << c.a.constData() << " vs " << c.b.constData();
}
