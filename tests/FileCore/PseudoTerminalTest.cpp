/*
 * Runs real child programs on pseudo-terminals and checks what comes back: output, exit status,
 * window size, environment, working folder, foreground group and how a close ends them. The usual
 * path is to build a terminal, hook a Collector to its callbacks, call start() and block until the
 * expected text or exit arrives. The callbacks run on the terminal's reading thread, so the
 * Collector's lock guards all that it shares with the test thread. State that has no callback,
 * such as the exit status after a close, is polled with eventually().
 */
#include "FileCore/Terminal/PseudoTerminal.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Collects what a pseudo-terminal hands to its callbacks (on its reading thread).
class Collector {
public:
    // The callbacks keep a pointer to this collector, so it has to outlive the terminal. The tests
    // declare it first; locals are destroyed in reverse order, so the terminal goes before it
    // does.
    void attach(PseudoTerminal& pty) {
        pty.onOutput = [this](std::string_view bytes) {
            std::lock_guard guard(m_lock);
            m_output.append(bytes);
            m_changed.notify_all();
        };
        pty.onExit = [this](int32_t status) {
            std::lock_guard guard(m_lock);
            m_exits.push_back(status);
            m_changed.notify_all();
        };
    }
    // Searches everything collected so far, so text that came before the call counts and a match
    // may span several callbacks. Returns false once ms milliseconds have passed without it.
    bool waitForOutput(const std::string& text, int ms = 10000) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms),
                                  [&] { return m_output.find(text) != std::string::npos; });
    }
    bool waitForExit(int ms = 10000) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !m_exits.empty(); });
    }
    std::string output() {
        std::lock_guard guard(m_lock);
        return m_output;
    }
    std::vector<int32_t> exits() {
        std::lock_guard guard(m_lock);
        return m_exits;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_output;
    // A list and not a single value, so that a second report shows up as a second entry instead of
    // overwriting the first.
    std::vector<int32_t> m_exits;
};

PseudoTerminal::Environment plainEnvironment() {
    PseudoTerminal::Environment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("HOME", qgetenv("HOME"));
    return environment;
}

// The child runs as soon as the terminal is built: one test below waits for its end before calling
// start(). The list's first entry is the child's argv[0], apart from the path that is run.
std::unique_ptr<PseudoTerminal> shell(const QByteArray& script, const QByteArray& folder = {},
                                      int columns = 80, int rows = 24,
                                      PseudoTerminal::Environment environment = plainEnvironment()) {
    return std::make_unique<PseudoTerminal>("/bin/sh", QList<QByteArray>{"sh", "-c", script}, environment,
                                            folder, columns, rows);
}

// Polls every 5 ms. The condition is tested before the clock, so it runs at least once, and a
// change during the last sleep still counts.
bool eventually(const std::function<bool()>& done, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Environment changes made by a test, undone when it ends.
class ScopedEnvironment {
public:
    // An empty optional means the variable did not exist before, and it is removed again; setting
    // it to an empty string would leave a different environment for later tests.
    ~ScopedEnvironment() {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char* name, const QByteArray* value) {
        // Saves the value before the first change to a name and not on later ones. LANG, set to
        // German and then removed in one test, thus goes back to what it was before that test.
        if (!m_saved.contains(name))
            m_saved.insert(name,
                           qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace

TEST(PseudoTerminal, ChildOutputAndExitStatus) {
    struct Case {
        const char* script;
        const char* output;
        int32_t status;
    };
    // 128 + 9 gives 137 for the shell that kills itself; 127 is a shell's status for a program it
    // can't find. That row's empty text is found in any output, so the shell's error message
    // doesn't matter.
    const Case cases[] = {
        {"printf hi", "hi", 0},
        {"printf 'three\\n'; exit 3", "three", 3},
        {"printf killed; kill -9 $$", "killed", 137},
        {"exec /nonexistent/program", "", 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Collector collector;
        auto pty = shell(c.script);
        collector.attach(*pty);
        pty->start();
        ASSERT_TRUE(collector.waitForExit());
        // No wait for the text here: the output has to be delivered before the exit is reported.
        EXPECT_NE(collector.output().find(c.output), std::string::npos) << collector.output();
        EXPECT_EQ(collector.exits(), std::vector<int32_t>{c.status});
        EXPECT_EQ(pty->exitStatus(), c.status);
        EXPECT_FALSE(pty->isRunning());
    }
}

TEST(PseudoTerminal, ExecFailureInTheChildReports127) {
    // A program that passes the check but cannot be run (not a valid binary).
    TempDir dir;
    // The literal is split because a \x escape takes in every hex digit that follows, and the E of
    // ELF is one.
    const QByteArray program = dir.writeFile("broken", "\x7f"
                                                       "ELF garbage");
    // With the execute bit set, the constructor accepts the file. The failure then comes from exec
    // in the child and arrives as status 127, not as the exception a file without the bit causes.
    ASSERT_EQ(chmod(program.constData(), 0755), 0);
    Collector collector;
    PseudoTerminal pty(program, {"broken"}, plainEnvironment(), dir.path(), 80, 24);
    collector.attach(pty);
    pty.start();
    ASSERT_TRUE(collector.waitForExit());
    EXPECT_EQ(collector.exits(), std::vector<int32_t>{127});
}

TEST(PseudoTerminal, WritesReachTheChildInOrder) {
    Collector collector;
    // Echo is off so that the typed lines don't come back mixed into the output. "ready" is
    // printed after stty, which tells the test that the setting is in force.
    auto pty = shell("stty -echo; echo ready; read a; read b; echo \"got:$a+$b\"");
    collector.attach(*pty);
    pty->start();
    ASSERT_TRUE(collector.waitForOutput("ready"));
    pty->write("first\r");
    pty->write("");
    pty->write("second\r");
    ASSERT_TRUE(collector.waitForOutput("got:first+second")) << collector.output();
    EXPECT_TRUE(collector.waitForExit());
}

TEST(PseudoTerminal, WindowSizeAtCreationAndResizeAreClamped) {
    {
        Collector collector;
        // One column and no rows are asked for; stty prints rows first, so "1 2" means the rows
        // were raised to 1 and the columns to 2.
        auto pty = shell("stty size", {}, 1, 0);
        collector.attach(*pty);
        pty->start();
        ASSERT_TRUE(collector.waitForExit());
        EXPECT_NE(collector.output().find("1 2"), std::string::npos) << collector.output();
    }
    // Setting the size signals the foreground group; the child's handler prints
    // the size it now has.
    Collector collector;
    // The shell runs a trap once its current command ends, so the 0.02 second sleep keeps the
    // answer to each signal quick.
    auto pty = shell("trap 'stty size' WINCH; echo ready; while :; do sleep 0.02; done");
    collector.attach(*pty);
    pty->start();
    ASSERT_TRUE(collector.waitForOutput("ready"));
    pty->resize(100, 30);
    EXPECT_TRUE(collector.waitForOutput("30 100")) << collector.output();
    pty->resize(5000, 5000);
    EXPECT_TRUE(collector.waitForOutput("1000 2000")) << collector.output();
    pty->signalWindowChange(); // the same size again, but the handler runs
    EXPECT_TRUE(eventually([&] {
        const std::string out = collector.output();
        return out.find("1000 2000") != out.rfind("1000 2000");
    })) << collector.output();
    pty->closeAndWait();
}

TEST(PseudoTerminal, EnvironmentIsExactlyWhatWasGiven) {
    TempDir dir;
    PseudoTerminal::Environment environment;
    environment.insert("ALPHA", "one");
    // A shell on the way would run touch in the working folder, dir, and leave the file the last
    // check looks for. Started directly, env has to print the text unchanged.
    environment.insert("BETA", "$(touch injected) `x` ; two");
    environment.insert("NOT_UTF8", "\xff\xfe");
    Collector collector;
    PseudoTerminal pty("/usr/bin/env", {"env"}, environment, dir.path(), 80, 24);
    collector.attach(pty);
    pty.start();
    ASSERT_TRUE(collector.waitForExit());
    const std::string out = collector.output();
    // The terminal turns each newline of the output into a carriage return and newline; including
    // them pins the end of the value.
    EXPECT_NE(out.find("ALPHA=one\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("BETA=$(touch injected) `x` ; two\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NOT_UTF8=\xff\xfe\r\n"), std::string::npos) << out;
    // PWD was not in the map: it is added for the folder the child starts in.
    EXPECT_NE(out.find("PWD=" + dir.path().toStdString() + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("PATH="), std::string::npos) << out; // nothing inherited
    EXPECT_FALSE(test::exists(dir.path("injected")));
}

TEST(PseudoTerminal, FolderThatIsNotAFolderFallsBackToHome) {
    TempDir dir;
    const QByteArray file = dir.writeFile("plain.txt", "x");
    // A plain file, a path that doesn't exist and an empty name are all treated alike: no failure,
    // but a start in HOME.
    for (const QByteArray& folder : {file, dir.path("missing"), QByteArray()}) {
        SCOPED_TRACE(folder.toStdString());
        Collector collector;
        auto pty = shell("pwd; echo \"pwd=$PWD\"", folder);
        collector.attach(*pty);
        pty->start();
        ASSERT_TRUE(collector.waitForExit());
        const std::string home = qgetenv("HOME").toStdString();
        EXPECT_NE(collector.output().find("pwd=" + home + "\r\n"), std::string::npos) << collector.output();
    }
}

TEST(PseudoTerminal, NoDescriptorOfThisProcessReachesTheChild) {
    // A descriptor opened without close-on-exec, as another part of the
    // program might: the child must still not see it.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    Collector collector;
    PseudoTerminal pty("/bin/ls", {"ls", "-1", "/proc/self/fd"}, plainEnvironment(), {}, 80, 24);
    collector.attach(pty);
    pty.start();
    ASSERT_TRUE(collector.waitForExit());
    ::close(leaky);
    std::set<std::string> names;
    std::string out = collector.output();
    for (size_t start = 0, end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
        names.insert(out.substr(start, end - start));
    // 0-2 are the terminal; 3 is the folder ls itself is reading.
    EXPECT_EQ(names, (std::set<std::string>{"0", "1", "2", "3"})) << out;
}

TEST(PseudoTerminal, MasterIsNonBlockingAndCloseOnExec) {
    auto pty = shell("sleep 5");
    const int master = pty->masterForTesting();
    ASSERT_GE(master, 0);
    EXPECT_TRUE(fcntl(master, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(master, F_GETFL) & O_NONBLOCK);
    pty->closeAndWait();
}

TEST(PseudoTerminal, ProgramThatIsNotExecutableThrowsSpawn2) {
    TempDir dir;
    const QByteArray plain = dir.writeFile("script.sh", "echo hi");
    // The failure is thrown by the constructor, so no callback is involved. All three give error
    // 2, including the file that exists but lacks the execute bit.
    for (const QByteArray& program : {plain, dir.path("missing"), QByteArray()}) {
        try {
            PseudoTerminal pty(program, {"x"}, plainEnvironment(), {}, 80, 24);
            ADD_FAILURE() << "no failure for " << program.constData();
        } catch (const PseudoTerminal::Failure& failure) {
            EXPECT_EQ(failure.code(), PseudoTerminal::Failure::Code::spawn);
            EXPECT_EQ(failure.errorNumber(), 2);
            EXPECT_EQ(failure.description(), "spawn(2)");
        }
    }
    EXPECT_EQ(PseudoTerminal::Failure::noTerminal().description(), "noTerminal");
}

TEST(PseudoTerminal, ChildThatEndsBeforeStartStillReportsOnce) {
    Collector collector;
    auto pty = shell("exit 5");
    collector.attach(*pty);
    // The child is gone (a zombie) before the watch is in place.
    ASSERT_TRUE(eventually([&] {
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place for the terminal to collect. With WNOHANG the call
        // also returns 0 while the child still runs, and then si_pid stays 0, hence the comparison
        // with the pid.
        return waitid(P_PID, pty->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pty->pid();
    }));
    pty->start();
    ASSERT_TRUE(collector.waitForExit());
    pty.reset(); // its threads are done: nothing more can be reported
    EXPECT_EQ(collector.exits(), std::vector<int32_t>{5});
}

TEST(PseudoTerminal, CloseStopsEverythingAndNeverReportsAnExit) {
    Collector collector;
    auto pty = shell("stty -echo; echo ready; while read line; do echo \"got:$line\"; done");
    collector.attach(*pty);
    pty->start();
    ASSERT_TRUE(collector.waitForOutput("ready"));
    pty->close();
    // Takes effect at once, whereas the exit status appears later, when the child has been
    // collected.
    EXPECT_FALSE(pty->isRunning());
    EXPECT_FALSE(pty->isShellInForeground());
    pty->write("late\r"); // dropped
    pty->close();         // once only
    ASSERT_TRUE(eventually([&] { return pty->exitStatus().has_value(); }));
    EXPECT_EQ(*pty->exitStatus(), 128 + SIGHUP);
    // The reading thread closes the master once it wakes, which on a busy
    // machine may come after the child has been collected.
    EXPECT_TRUE(eventually([&] { return pty->masterForTesting() == -1; }));
    EXPECT_EQ(pty->foregroundProcessGroup(), -1);
    pty.reset(); // its threads are done: nothing more can be reported
    // An exit after close() is kept in exitStatus() but not passed to the callback.
    EXPECT_TRUE(collector.exits().empty());
    EXPECT_EQ(collector.output().find("got:late"), std::string::npos);
}

TEST(PseudoTerminal, ShellThatIgnoresHangUpIsKilledAboutOneSecondAfterClose) {
    Collector collector;
    auto pty = shell("trap '' HUP; echo ready; while :; do sleep 0.05; done");
    collector.attach(*pty);
    pty->start();
    ASSERT_TRUE(collector.waitForOutput("ready"));
    // Taken before close(), so the measured time covers the whole grace period. The 900 ms bound
    // leaves some slack below one second.
    const auto closed = Clock::now();
    pty->close();
    ASSERT_TRUE(eventually([&] { return pty->exitStatus().has_value(); }, 5000));
    EXPECT_EQ(*pty->exitStatus(), 128 + SIGKILL);
    EXPECT_GE(Clock::now() - closed, std::chrono::milliseconds(900));
}

TEST(PseudoTerminal, CloseAndWaitCollectsEvenAStubbornChild) {
    Collector collector;
    auto pty = shell("trap '' HUP; echo ready; while :; do sleep 0.05; done");
    collector.attach(*pty);
    pty->start();
    ASSERT_TRUE(collector.waitForOutput("ready"));
    pty->closeAndWait();
    // Read without polling: the child has been collected by the time closeAndWait() returns, here
    // by SIGKILL, since it ignores the hang-up.
    EXPECT_EQ(pty->exitStatus(), 128 + SIGKILL);
}

TEST(PseudoTerminal, ChildThatNeverReadsDoesNotHoldUpTheCaller) {
    auto pty = shell("sleep 30");
    pty->start();
    const auto began = Clock::now();
    // 1 << 20 is 1,048,576 bytes, far more than a terminal holds for a child that doesn't read, so
    // write() has to return before the bytes are delivered.
    pty->write(QByteArray(1 << 20, 'x'));
    pty->write("more");
    // Bounds far below the child's 30 seconds, far above a loaded machine's stalls.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    pty->closeAndWait();
    EXPECT_TRUE(pty->exitStatus().has_value());
    pty.reset(); // the writer, stuck on a full terminal, ends with the object
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(15));
}

TEST(PseudoTerminal, ForegroundProgramAndCurrentFolder) {
    TempDir dir;
    const QByteArray folder = dir.makeFolder("work dir");
    Collector collector;
    // An interactive shell with job control gives the terminal to what it runs.
    PseudoTerminal pty("/bin/sh", {"-sh", "-i"}, plainEnvironment(), folder, 80, 24);
    collector.attach(pty);
    pty.start();
    ASSERT_TRUE(eventually([&] { return pty.isShellInForeground(); }));
    EXPECT_EQ(pty.foregroundProcessGroup(), pty.pid());
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(folder.constData(), resolved), nullptr);
    EXPECT_EQ(pty.currentDirectory(), QByteArray(resolved));
    // exec with just a redirection changes the shell's own error output and leaves the shell
    // running; sleep then gets a process group of its own, which takes the terminal.
    pty.write("exec 2>/dev/null; sleep 30\r");
    ASSERT_TRUE(eventually([&] { return !pty.isShellInForeground(); }));
    // Between its fork and its exec the program still carries the shell's name.
    EXPECT_TRUE(eventually([&] { return pty.foregroundProcessName() == QByteArray("sleep"); }));
    pty.write("\x03"); // interrupt: the shell has the terminal again
    EXPECT_TRUE(eventually([&] { return pty.isShellInForeground(); }));
    pty.write("cd /\r");
    EXPECT_TRUE(eventually([&] { return pty.currentDirectory() == QByteArray("/"); }));
    pty.closeAndWait();
    EXPECT_FALSE(pty.isShellInForeground());
    EXPECT_EQ(pty.foregroundProcessName(), std::nullopt);
    EXPECT_EQ(PseudoTerminal::currentDirectory(-1), std::nullopt);
}

TEST(PseudoTerminal, LoginShellAndEnvironment) {
    ScopedEnvironment scope;
    const QByteArray dumb = "dumb", german = "de_DE.UTF-8", home = qgetenv("HOME"), version = "9";
    scope.set("TERM", &dumb);
    scope.set("TERM_PROGRAM_VERSION", &version);
    scope.set("COLUMNS", &version);
    scope.set("LANG", &german);
    // Starts from this process's variables and corrects them: TERM is replaced, LANG and HOME pass
    // through, and TERM_PROGRAM_VERSION and COLUMNS are dropped.
    auto environment = PseudoTerminal::shellEnvironment("Kestrove");
    EXPECT_EQ(environment.value("TERM"), "xterm-256color");
    EXPECT_EQ(environment.value("COLORTERM"), "truecolor");
    EXPECT_EQ(environment.value("TERM_PROGRAM"), "Kestrove");
    EXPECT_EQ(environment.value("LANG"), german);
    EXPECT_FALSE(environment.contains("TERM_PROGRAM_VERSION"));
    EXPECT_FALSE(environment.contains("COLUMNS"));
    EXPECT_EQ(environment.value("HOME"), home);

    scope.set("LANG", nullptr);
    scope.set("LC_CTYPE", nullptr);
    const QByteArray c = "C";
    scope.set("LC_ALL", &c);
    environment = PseudoTerminal::shellEnvironment("Kestrove");
    EXPECT_FALSE(environment.contains("LANG"));
    EXPECT_EQ(environment.value("LC_ALL"), "C");
    scope.set("LC_ALL", nullptr);
    scope.set("HOME", nullptr);
    environment = PseudoTerminal::shellEnvironment("Kestrove");
    // With no locale variable at all none is made up: the shell keeps the system's.
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
        EXPECT_FALSE(environment.contains(name)) << name;
    EXPECT_FALSE(environment.value("HOME").isEmpty());

    const auto login = PseudoTerminal::loginShell();
    EXPECT_EQ(access(login.path.constData(), X_OK), 0) << login.path.constData();
    ASSERT_EQ(login.arguments.size(), 1);
    // A leading dash in argv[0] marks a login shell. In /bin/bash the last slash is at 4, so
    // mid(5) gives bash and the argument is -bash.
    EXPECT_EQ(login.arguments.first(), "-" + login.path.mid(login.path.lastIndexOf('/') + 1));
}

TEST(PseudoTerminal, LoginShellChoice) {
    // The password database's shell first, then $SHELL, then the POSIX shell
    // every system has; a shell that can't be run is passed over.
    const QByteArray sh = "/bin/sh";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray plain = folder + "/plain";
    QFile file(QFile::decodeName(plain));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The folder row matters because a test for execute permission alone passes for a folder,
    // where it means permission to enter.
    struct Case {
        QByteArray database, environment, expected;
    } cases[] = {
        {sh, "/bin/true", sh},
        {"", sh, sh},
        {"/nowhere/fish", sh, sh},
        {"/nowhere/fish", "/bin/true", "/bin/true"},
        {plain, "", sh},      // not executable
        {folder, "", sh},     // a folder
        {"bin/sh", "", sh},   // not a full path
        {"", "", sh},
        {"/nowhere/fish", "/nowhere/zsh", sh},
    };
    for (const Case& c : cases) {
        const auto shell = PseudoTerminal::loginShell(c.database, c.environment);
        EXPECT_EQ(shell.path, c.expected) << c.database.constData() << " | " << c.environment.constData();
        ASSERT_EQ(shell.arguments.size(), 1);
        EXPECT_EQ(shell.arguments.first(), "-" + c.expected.mid(c.expected.lastIndexOf('/') + 1));
    }
    // The app's own call takes the database's shell for this user.
    if (const passwd* entry = getpwuid(getuid());
        entry && entry->pw_shell && access(entry->pw_shell, X_OK) == 0) {
        EXPECT_EQ(PseudoTerminal::loginShell().path, QByteArray(entry->pw_shell));
    }
}
