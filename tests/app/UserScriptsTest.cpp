/*
 * Drives the user scripts with real shell scripts in a temporary data folder: making and listing
 * the Scripts folder, filling the menu, wording the warning, and running and stopping a script.
 * ScriptsHome points XDG_DATA_HOME at its own folder, so it has to exist before a test first asks
 * for the Scripts folder, its list or its menu. Single runs go through execute(), which blocks
 * until the outcome is there. The last test instead starts a run with callbacks and lets the event
 * loop turn until they have come.
 */
#include "App/MenuWalk.h"
#include "Operations/UserScripts.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;
using UserScripts::Outcome;

namespace {

// A private support folder for the test, so the Scripts folder starts absent.
struct ScriptsHome {
    TempDir dir;
    // Members are initialised before the constructor's body runs, so this reads the old value
    // before it is overwritten. The destructor's body in turn runs before dir is destroyed.
    QByteArray saved = qgetenv("XDG_DATA_HOME");
    ScriptsHome() { qputenv("XDG_DATA_HOME", dir.path("data")); }
    ~ScriptsHome() { qputenv("XDG_DATA_HOME", saved); }

    QByteArray script(const QByteArray& name, const QByteArray& body, int mode = 0755) const {
        const QByteArray path = dir.writeFile(name, body);
        ::chmod(path.constData(), mode);
        return path;
    }
};

// Takes paths as raw bytes, so that a name that isn't valid UTF-8 can be passed on as it is on
// disk.
Outcome execute(const QByteArray& script, const QList<QByteArray>& arguments, const QByteArray& folder) {
    QList<QUrl> items;
    for (const QByteArray& a : arguments)
        items.append(FileUrl::fromPath(a));
    UserScripts::Run run;
    return run.execute(FileUrl::fromPath(script), items, FileUrl::fromPath(folder, true));
}

} // namespace

TEST(UserScripts, FirstUseMakesTheFolderWithTheExampleAndListsOnlyVisibleExecutables) {
    ScriptsHome home;
    const QByteArray folder = FileUrl::path(UserScripts::folder());
    EXPECT_EQ(folder, home.dir.path("data/Kestrove/Scripts"));
    // The mask keeps the permission bits and drops the file type: a regular file's 0100755
    // compares as 0755.
    const struct ::stat example = statOf(folder + "/Count Lines.sh");
    EXPECT_EQ(example.st_mode & 07777, 0755u);
    EXPECT_TRUE(readFile(folder + "/Count Lines.sh").contains("wc -l \"$@\"\n"));

    // All six get mode 0755, so the missing two are left out by name: .dotted for its leading dot,
    // listed because .hidden names it.
    for (const char* name : {"b.sh", "A.sh", "script10", "script9", ".dotted", "listed"})
        home.script("data/Kestrove/Scripts/" + QByteArray(name), "#!/bin/sh\n");
    home.script("data/Kestrove/Scripts/plain.txt", "text", 0644);
    home.dir.writeFile("data/Kestrove/Scripts/.hidden", "listed\n");
    // A folder has execute bits too (they allow searching it), and it is expected in the list.
    home.dir.makeFolder("data/Kestrove/Scripts/sub");
    QList<QByteArray> names;
    for (const QUrl& url : UserScripts::list())
        names.append(FileUrl::lastComponentBytes(url));
    // The order ignores case (A, b, Count) and compares digits by value: script9 comes before
    // script10, which plain byte order would turn round.
    EXPECT_EQ(names, (QList<QByteArray>{"A.sh", "b.sh", "Count Lines.sh", "script9", "script10", "sub"}));

    // A deleted example does not come back.
    ::unlink((folder + "/Count Lines.sh").constData());
    UserScripts::folder();
    EXPECT_FALSE(exists(folder + "/Count Lines.sh"));
}

TEST(UserScripts, TheMenuListsScriptsThenOpensTheFolder) {
    ScriptsHome home;
    UserScripts::folder();
    home.script("data/Kestrove/Scripts/Resize & Share.sh", "#!/bin/sh\n");
    std::unique_ptr<QMenu> menu(UserScripts::menu({}, FileUrl::fromPath(home.dir.path(), true), nullptr));
    EXPECT_EQ(menu->title(), u"Scripts");
    // The rows arrive while the event loop turns. Four are the example, the script added here, the
    // separator and the folder item; the assert also guards the indexing below.
    ASSERT_TRUE(waitFor([&] { return menu->actions().size() == 4; }));
    EXPECT_EQ(MenuWalk::title(menu->actions()[0]), u"Count Lines");
    // A name with "&" shows whole (a lone "&" would mark a mnemonic).
    EXPECT_EQ(MenuWalk::title(menu->actions()[1]), u"Resize & Share");
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    EXPECT_EQ(MenuWalk::title(menu->actions()[3]), u"Open Scripts Folder");
}

TEST(UserScripts, WarningsTellWhatTheScriptDid) {
    struct Case {
        const char* name;
        Outcome outcome;
        const char16_t* title; // null: no warning
    };
    const QString long10k(10000, u'x');
    const Case cases[] = {
        {"silent success", {QString(), 0, false}, nullptr},
        {"white space and success", {QStringLiteral(" \n\t\n"), 0, false}, nullptr},
        {"output and success", {QStringLiteral("3 a.txt\n"), 0, false}, u"\u201CCount Lines\u201D finished"},
        {"blank lines and failure",
         {QStringLiteral("\n\n"), 3, false},
         u"\u201CCount Lines\u201D failed (exit 3)"},
        {"never started",
         {QStringLiteral("No such file or directory"), std::nullopt, false},
         u"\u201CCount Lines\u201D couldn't be started"},
        {"stopped by the user", {QString(), 9, true}, nullptr},
        {"long output", {long10k, 0, false}, u"\u201CCount Lines\u201D finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = UserScripts::warning(QStringLiteral("Count Lines"), c.outcome);
        // Past this check an empty w means a null title, so fromUtf16 below isn't reached with
        // null.
        ASSERT_EQ(bool(w), c.title != nullptr);
        if (!w) continue;
        EXPECT_EQ(w->first, QString::fromUtf16(c.title));
        // The text is the output untrimmed, so two blank lines stay two blank lines. left()
        // returns a shorter string whole, which lets one check serve short and long output.
        EXPECT_EQ(w->second, c.outcome.output.left(UserScripts::outputLimit));
    }
}

TEST(UserScripts, RunsDirectlyWithTheItemsInTheFolderAndCapsTheOutput) {
    ScriptsHome home;
    home.dir.writeFile("work/a.txt", "1\n2\n");
    // 0xE9 followed by a full stop is not valid UTF-8, so a name that went through a lossy
    // conversion to text would no longer find this file.
    const QByteArray odd = home.dir.writeFile(QByteArray("work/caf\xe9.txt"), "1\n");
    const QByteArray count = home.script("count", "#!/bin/sh\nwc -l \"$@\"\n");
    Outcome out = execute(count, {home.dir.path("work/a.txt"), odd}, home.dir.path("work"));
    ASSERT_EQ(out.status, 0);
    // Two lines in a.txt and one in the odd file make 3. wc prints a total only for more than one
    // file, so that line shows that both arrived.
    EXPECT_TRUE(out.output.contains(u"2 ")) << out.output.toStdString();
    EXPECT_TRUE(out.output.contains(u"3 total"));

    // The name's bytes reach the script whole; the working folder is the pane's.
    const QByteArray echo = home.script("echo", "#!/bin/sh\nprintf '%s' \"$1\" > arg\npwd\n");
    // The script writes arg by a relative path, so finding it in work proves the working folder.
    // printf adds no newline, which lets the bytes be compared exactly.
    out = execute(echo, {odd}, home.dir.path("work"));
    EXPECT_EQ(readFile(home.dir.path("work/arg")), odd);
    EXPECT_EQ(out.output.trimmed().toUtf8(), home.dir.path("work"));

    // Both outputs in one stream, and the exit status.
    const QByteArray fail = home.script("fail", "#!/bin/sh\necho out\necho err >&2\nexit 2\n");
    out = execute(fail, {}, home.dir.path("work"));
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.output, u"out\nerr\n");

    // The script writes 100000 bytes and must still end with 0 although only the first outputLimit
    // characters are kept: output past the limit is dropped without failing the script.
    const QByteArray chatty = home.script("chatty", "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' y\n");
    out = execute(chatty, {}, home.dir.path("work"));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output, QString(UserScripts::outputLimit, u'y'));

    // The file exists and is executable, but the kernel can't find its interpreter. Nothing ran,
    // so there is no exit status, and the output carries the reason instead.
    const QByteArray broken = home.script("broken", "#!/nonexistent/interpreter\n");
    out = execute(broken, {}, home.dir.path("work"));
    EXPECT_FALSE(out.status);
    EXPECT_FALSE(out.output.isEmpty());
}

// A run stopped before its script started never starts it.
TEST(UserScripts, AStoppedRunNeverStarts) {
    ScriptsHome home;
    home.dir.makeFolder("work");
    // The script leaves a file named ran in its working folder, so that file's absence below shows
    // that the script didn't run.
    const QByteArray script = home.script("touch", "#!/bin/sh\ntouch ran\n");
    UserScripts::Run run;
    run.stop();
    const Outcome out =
        run.execute(FileUrl::fromPath(script), {}, FileUrl::fromPath(home.dir.path("work"), true));
    EXPECT_TRUE(run.stopped());
    EXPECT_TRUE(out.stopped);
    EXPECT_FALSE(out.status);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(home.dir.path("work/ran"))));
}

TEST(UserScripts, StopEndsTheScriptAndWhatItStarted) {
    ScriptsHome home;
    home.dir.makeFolder("work");
    // The shell starts sleep in the background, notes its process number and waits. Both processes
    // are therefore alive when the stop comes.
    const QByteArray script = home.script("spawner", "#!/bin/sh\nsleep 1000 &\necho $! > child.pid\nwait\n");
    bool done = false;
    Outcome outcome;
    QStringList shown;
    auto run = UserScripts::run(
        FileUrl::fromPath(script), {}, FileUrl::fromPath(home.dir.path("work"), true),
        [&](const QString& title, const QString&) { shown.append(title); },
        [&](const Outcome& o) {
            outcome = o;
            done = true;
        });
    // echo ends the number with a newline, so the newline shows that the number is complete and
    // not half written.
    ASSERT_TRUE(waitFor([&] { return readFile(home.dir.path("work/child.pid")).endsWith('\n'); }));
    const pid_t child = readFile(home.dir.path("work/child.pid")).trimmed().toInt();
    // toInt gives 0 for text that is no number, and kill with 0 would address the test's own
    // process group.
    ASSERT_GT(child, 0);
    run->stop();
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(outcome.stopped);
    // For a script ended by a signal the status is the signal's number, here 9. The stopped flag
    // tells this from a script that exited with 9.
    EXPECT_EQ(outcome.status, SIGKILL);
    EXPECT_TRUE(shown.isEmpty());
    // The grandchild is gone too (at most a zombie waiting for its new parent).
    EXPECT_TRUE(waitFor([&] {
        // Signal 0 sends nothing and only asks whether the process exists; ESRCH means that it is
        // gone.
        if (::kill(child, 0) != 0) return errno == ESRCH;
        const QByteArray stat = readFile("/proc/" + QByteArray::number(child) + "/stat");
        // In this file the state letter follows the command name in brackets, as in "1234 (sleep)
        // Z 1". Empty text means that the process went away between the two looks.
        return stat.isEmpty() || stat.contains(") Z ");
    }));
}
