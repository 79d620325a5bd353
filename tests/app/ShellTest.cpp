// The application shell's pure rules: switches, migration, command URLs,
// handing a place over, the widget feed's timing and screenshot words.
#include "App/AppDelegate.h"
#include "App/Handoff.h"
#include "App/ProgramEntry.h"
#include "App/Router.h"
#include "App/SingleInstance.h"
#include "App/Snapshot.h"
#include "App/WidgetUpdates.h"
#include "Support/TrashPlace.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocalServer>
#include <QScopeGuard>
#include <QSet>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Only an argument equal to the whole switch counts: "--E2E", "--e2e=1" and "-e2e" leave the
// default Switches. The argument after --intelligence-test becomes its file, and the switch still
// counts when nothing follows it.
TEST(ProgramEntry, SwitchesAreWholeExactArguments) {
    using S = ProgramEntry::Switches;
    // selfTest, intelligenceTest, its file, e2e, snapshot, demo
    auto s = [](bool self, bool intelligence, const char* file, bool e2e, bool snapshot, bool demo) {
        // Starting from a default S and setting six fields by position keeps the rows below short,
        // but the order of the flags must match the list above: two swapped booleans would still
        // compile and check the wrong switch.
        S result;
        result.selfTest = self;
        result.intelligenceTest = intelligence;
        result.intelligenceFile = QString::fromUtf8(file);
        result.e2e = e2e;
        result.snapshot = snapshot;
        result.demo = demo;
        return result;
    };
    struct Case {
        QStringList arguments;
        S expected;
    };
    const Case cases[] = {
        {{"kestrove"}, S{}},
        {{"kestrove", "--e2e"}, s(false, false, "", true, false, false)},
        {{"kestrove", "--E2E", "--e2e=1", "-e2e"}, S{}},
        {{"kestrove", "--snapshot", "/tmp/x.png"}, s(false, false, "", false, true, false)},
        {{"kestrove", "--intelligence-test"}, s(false, true, "", false, false, false)},
        {{"kestrove", "--intelligence-test", "pic.png"}, s(false, true, "pic.png", false, false, false)},
        {{"kestrove", "--demo", "--self-test"}, s(true, false, "", false, false, true)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramEntry::switches(c.arguments), c.expected) << c.arguments.join(u' ').toStdString();
    // These lists have no program name in front, so the switch is found at index 0 too. A demo run
    // counts as scripted and a self-test doesn't, which is why --self-test keeps the full mode in
    // the next test.
    EXPECT_TRUE(ProgramEntry::switches({"--demo"}).scripted());
    EXPECT_FALSE(ProgramEntry::switches({"--self-test"}).scripted());
}

// What each scripted run leaves out, and that a user's run leaves out nothing.
TEST(ProgramEntry, EachScriptedRunLeavesOutWhatItMust) {
    // alerts, notifications, widget feed, undo history, server copies pruned,
    // disk growth, Start page, tour, map tiles
    auto m = [](bool alerts, bool notifications, bool feed, bool undo, bool prunes, bool growth, bool start,
                bool tour, bool tiles = true) {
        // The ninth flag defaults to true, so only a row that spells out all nine can turn the map
        // tiles off; here that is the --e2e row.
        RunMode mode;
        mode.showsAlerts = alerts;
        mode.postsNotifications = notifications;
        mode.writesWidgetFeed = feed;
        mode.keepsUndoHistory = undo;
        mode.prunesServerCopies = prunes;
        mode.measuresDiskGrowth = growth;
        mode.showsStartPage = start;
        mode.offersTour = tour;
        mode.fetchesMapTiles = tiles;
        return mode;
    };
    struct Case {
        QStringList arguments;
        RunMode expected;
    };
    // Compared with --snapshot, --demo differs in two fields only: it still measures disk growth
    // and shows the Start page. Undo history, pruning of server copies and the tour are off in all
    // three scripted rows.
    const Case cases[] = {
        {{"kestrove"}, RunMode{}},
        {{"kestrove", "/tmp", "--self-test"}, RunMode{}},
        {{"kestrove", "--e2e"}, m(false, false, false, false, false, false, false, false, false)},
        {{"kestrove", "--snapshot", "/tmp/x.png"}, m(true, true, true, false, false, false, false, false)},
        {{"kestrove", "--demo"}, m(true, true, true, false, false, true, true, false)},
    };
    // The arguments go through switches() and then runMode(), so a switch that is parsed wrongly
    // fails here as well as one that is mapped to the wrong mode.
    for (const Case& c : cases)
        EXPECT_EQ(ProgramEntry::runMode(ProgramEntry::switches(c.arguments)), c.expected)
            << c.arguments.join(u' ').toStdString();
}

TEST(ProgramEntry, TheEarlierSupportFolderIsCopiedOnceAndKept) {
    TempDir dir;
    const QByteArray data = dir.makeFolder("data");
    dir.writeFile("data/Brindle/UndoHistory.json", "[]");
    dir.writeFile("data/Brindle/Notes/a.md", "note");
    // True means that this call made the copy. The checks below read one file from the new folder
    // and another from the earlier one, since the source has to survive the migration.
    EXPECT_TRUE(ProgramEntry::migrateSupportFolder(data));
    EXPECT_EQ(readFile(dir.path("data/Kestrove/Notes/a.md")), QByteArray("note"));
    EXPECT_EQ(readFile(dir.path("data/Brindle/UndoHistory.json")), QByteArray("[]"));
    EXPECT_EQ(namesIn(data), (QList<QByteArray>{"Brindle", "Kestrove"}));

    // With both present nothing is copied again.
    dir.writeFile("data/Brindle/new.txt", "x");
    // The presence of the Kestrove folder decides, not its contents: new.txt exists only on the
    // earlier side, and it is neither merged in nor a reason to copy again.
    EXPECT_FALSE(ProgramEntry::migrateSupportFolder(data));
    EXPECT_FALSE(exists(dir.path("data/Kestrove/new.txt")));
    // Nothing earlier, nothing done.
    TempDir empty;
    EXPECT_FALSE(ProgramEntry::migrateSupportFolder(empty.path()));
    EXPECT_TRUE(namesIn(empty.path()).isEmpty());
}

// A copy of the earlier support folder killed (SIGKILL) part way leaves
// nothing that looks like a finished support folder, and the next launch's
// copy clears what it left and finishes. While another launch copies (its
// folder locked), a launch leaves the copy alone.
TEST(ProgramEntry, ACopyOfTheEarlierSupportFolderCutShortIsClearedByTheNext) {
    TempDir dir;
    const QByteArray data = dir.makeFolder("data");
    // 4 << 20 is 4,194,304 bytes, four times the 1,048,576 at which the child is killed. The kill
    // therefore lands inside big.bin; the two bytes of UndoHistory.json could never set it off.
    const QByteArray big(4 << 20, 'b');
    dir.writeFile("data/Brindle/UndoHistory.json", "[]");
    dir.writeFile("data/Brindle/Thumbnails/big.bin", big);
    // The copy runs in a child process because SIGKILL can't be caught: it ends the process with
    // no cleanup code run, and it must not take the test program with it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never runs on into the rest of the test or through
    // exit handlers inherited from the parent. If the kill didn't come, it would exit with 0 or 1
    // and the WIFSIGNALED check would stop the test.
    if (child == 0) {
        test::killWhenAFileGrowsPast(1 << 20);
        ::_exit(ProgramEntry::migrateSupportFolder(data) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The partial copy must not sit under the final name. Migration does nothing once Kestrove
    // exists, so a half-filled folder there would pass for a finished one at each later launch.
    EXPECT_FALSE(exists(dir.path("data/Kestrove")));

    {
        // The name has to match the staging folder that the migration uses, or the lock below
        // would guard nothing. The killed copy may have left this folder already; mkdir then fails
        // harmlessly, and the open below is what gets checked.
        const QByteArray staging = dir.path("data/.kestrove-partial-support-folder");
        ::mkdir(staging.constData(), 0700);
        // An flock lock belongs to the open file description, not to the process. A second open of
        // the folder inside migrateSupportFolder therefore conflicts with this one, which lets a
        // single process play both launches.
        const int locked = ::open(staging.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(locked, 0);
        ASSERT_EQ(::flock(locked, LOCK_EX), 0);
        // The call has to come back with false rather than wait for the lock: this same thread
        // holds it and closes it only afterwards, so waiting would hang the test.
        EXPECT_FALSE(ProgramEntry::migrateSupportFolder(data));
        EXPECT_TRUE(exists(staging));
        EXPECT_FALSE(exists(dir.path("data/Kestrove")));
        ::close(locked);
    }
    // Closing the descriptor released the lock, so what remains now counts as abandoned. The same
    // call that just declined clears it, copies from the start and leaves only the two named
    // folders.
    EXPECT_TRUE(ProgramEntry::migrateSupportFolder(data));
    EXPECT_EQ(namesIn(data), (QList<QByteArray>{"Brindle", "Kestrove"}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two values of 4 MiB each, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readFile(dir.path("data/Kestrove/Thumbnails/big.bin")) == big);
    EXPECT_EQ(readFile(dir.path("data/Kestrove/UndoHistory.json")), QByteArray("[]"));
}

TEST(ProgramEntry, EarlierSettingsFillOnlyMissingKeysOnce) {
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::standard();
    // Starts from no stored settings (a window of an earlier test may have
    // stored its view mode); what was stored is put back at the end.
    const QJsonObject stored = ProgramEntry::captureSettings();
    // The guard runs on every way out of the test, including the early return of a failed ASSERT,
    // so later tests find the settings that were stored before.
    const auto restore = qScopeGuard([&] { ProgramEntry::restoreSettings(stored); });
    // Restoring an empty object clears what is stored, since a restore replaces the settings
    // instead of merging into them. The assertion that follows depends on this.
    ProgramEntry::restoreSettings({});
    ASSERT_TRUE(d.dictionaryRepresentation().isEmpty());
    // The stored value is false while the earlier file says true. A key that is present counts as
    // set even when its value is false, so migration must leave it alone.
    d.setValue(QStringLiteral("ShowHidden"), false);
    const QByteArray earlier = SupportPaths::configHome() + "/Brindle/app.brindle.Brindle.json";
    SupportPaths::makeFolders(FileUrl::parentPath(earlier));
    ASSERT_TRUE(AtomicFile::write(earlier, R"({"ShowHidden":true,"ViewMode":"icons"})"));

    // An e2e run neither fills keys nor sets MigratedOldName. If it set the mark, the ordinary
    // call below would find the migration already done and fill nothing.
    EXPECT_TRUE(ProgramEntry::migrateSettings(/*e2e=*/true).isEmpty());
    EXPECT_FALSE(d.boolValue(QStringLiteral("MigratedOldName")));

    // The result names the keys that were filled. ShowHidden is in the earlier file too but is
    // stored already, so only ViewMode is listed.
    EXPECT_EQ(ProgramEntry::migrateSettings(false), QStringList{QStringLiteral("ViewMode")});
    EXPECT_FALSE(d.boolValue(QStringLiteral("ShowHidden")));
    EXPECT_EQ(d.stringValue(QStringLiteral("ViewMode")), QStringLiteral("icons"));
    EXPECT_TRUE(d.boolValue(QStringLiteral("MigratedOldName")));

    // With ViewMode removed the key is missing again, and the earlier file still holds "icons".
    // Only the MigratedOldName mark stops a second fill, so a setting the user cleared later
    // doesn't come back.
    d.remove(QStringLiteral("ViewMode"));
    EXPECT_TRUE(ProgramEntry::migrateSettings(false).isEmpty());
    EXPECT_TRUE(d.storedValue(QStringLiteral("ViewMode")).isUndefined());
    ::unlink(earlier.constData());
}

TEST(ProgramEntry, AScriptedRunLeavesTheSettingsAsTheyWere) {
    auto& d = UserDefaults::standard();
    d.setValue(QStringLiteral("ShowHidden"), true);
    const QJsonObject before = ProgramEntry::captureSettings();
    d.setValue(QStringLiteral("ShowHidden"), false);
    // This key didn't exist at the capture, so putting back old values alone wouldn't be enough:
    // the restore also has to drop it for the whole dictionaries to match.
    d.setValue(QStringLiteral("AddedByTheRun"), 1);
    ProgramEntry::restoreSettings(before);
    EXPECT_EQ(d.dictionaryRepresentation(), before);
    d.remove(QStringLiteral("ShowHidden"));
}

TEST(ProgramEntry, APrivateHomeIsPrivateAndHoldsTheXdgFolders) {
    const QByteArray home = ProgramEntry::makePrivateHome();
    ASSERT_FALSE(home.isEmpty());
    struct stat st {};
    // lstat doesn't follow a symbolic link, so the mode checked is that of the entry itself and
    // not of something it points to.
    ASSERT_EQ(::lstat(home.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(FileUrl::lastPathComponent(home).startsWith("kestrove-e2e-home-"));
    for (const char* sub : {".config", ".cache", ".local/share", "tmp", "runtime"})
        EXPECT_TRUE(exists(FileUrl::joinPath(home, sub))) << sub;
    removeTree(home);
}

TEST(AppDelegate, ArgumentsNameLocationsAndCommands) {
    QStringList commands;
    // Of the seven arguments three become locations. "--snapshot" takes "/tmp/x.png" with it, "-v"
    // is dropped, and the command goes to its own list with "~" unexpanded. "docs" is joined to
    // the working folder /home/u.
    const QList<QUrl> urls = AppDelegate::locations(
        {"--snapshot", "/tmp/x.png", "docs", "/etc/", "file:///usr/share", "kestrove://open?path=~", "-v"},
        "/home/u", &commands);
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(FileUrl::path(urls[0]), QByteArray("/home/u/docs"));
    EXPECT_EQ(FileUrl::path(urls[1]), QByteArray("/etc"));
    EXPECT_EQ(FileUrl::path(urls[2]), QByteArray("/usr/share"));
    EXPECT_EQ(commands, QStringList{QStringLiteral("kestrove://open?path=~")});
}

// What each argument naming a place is taken for: a colon makes a scheme only
// for a known one or one followed by "//".
TEST(AppDelegate, ArgumentsWithASchemeAreRoutedByIt) {
    using Kind = ProgramEntry::PlaceKind;
    const struct {
        const char* argument;
        Kind kind;
    } cases[] = {
        {"docs", Kind::path},
        {"/tmp/a:b", Kind::path},
        {"notes:1.txt", Kind::path},
        {"1abc://x", Kind::path},
        {"file:///usr/share", Kind::fileUrl},
        {"FILE:///usr/share", Kind::fileUrl},
        {"kestrove://open?path=~", Kind::command},
        {"KESTROVE:open", Kind::command},
        {"sftp://host/path", Kind::server},
        {"SMB://nas/share", Kind::server},
        {"ftp://host", Kind::server},
        {"dav://host/d", Kind::server},
        {"davs://host/d", Kind::server},
        {"nfs://server/export", Kind::server},
        {"trash:///", Kind::trash},
        {"trash:", Kind::trash},
        {"gopher://host", Kind::unknownScheme},
        {"https://example.org/", Kind::unknownScheme},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(ProgramEntry::placeKind(QString::fromUtf8(c.argument))), int(c.kind)) << c.argument;

    QStringList commands;
    QStringList servers;
    // Servers are collected as typed, the unknown scheme is dropped, and "--scale" takes its "2"
    // along, so no folder named "2" is opened. The two URLs left keep the order of the arguments.
    const QList<QUrl> urls = AppDelegate::locations(
        {"sftp://host/srv", "trash:///", "notes:1.txt", "gopher://host", "smb://nas/share", "--scale", "2"},
        "/home/u", &commands, &servers);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], TrashPlace::url());
    EXPECT_EQ(FileUrl::path(urls[1]), QByteArray("/home/u/notes:1.txt"));
    EXPECT_EQ(servers, (QStringList{QStringLiteral("sftp://host/srv"), QStringLiteral("smb://nas/share")}));
    EXPECT_TRUE(commands.isEmpty());
}

TEST(Router, CommandURLs) {
    const QString home = QStringLiteral("/home/ann");
    auto open = Router::parseCommand(QStringLiteral("kestrove://open?path=~/Documents"), home);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->name, QStringLiteral("open"));
    EXPECT_EQ(open->path, QStringLiteral("/home/ann/Documents"));

    auto search =
        Router::parseCommand(QStringLiteral("kestrove://search?q=a+b%20c&scope=mac&q=second"), home);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->query.value(QStringLiteral("q")), QStringLiteral("a+b c")); // a plus stays a plus
    // A command without a path key has no path at all, while "reveal?path" below gives an empty
    // one. Callers can tell the two apart, so the optional must not be flattened to an empty
    // string.
    EXPECT_EQ(search->path, std::nullopt);

    auto bare = Router::parseCommand(QStringLiteral("kestrove://open"), home);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->query.isEmpty());
    auto empty = Router::parseCommand(QStringLiteral("kestrove://reveal?path"), home);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->path, QString());

    // A path's escapes keep bytes that are no UTF-8; the widget's links spell
    // such a byte as the character that stands for it, which is kept too.
    for (const char* link :
         {"kestrove://open?path=/tmp/caf%E9%20%FF", "kestrove://open?path=/tmp/caf%EF%9F%A9%20%EF%9F%BF"}) {
        SCOPED_TRACE(link);
        // The second link spells each odd byte as the character U+F700 plus the byte: %EF%9F%A9 is
        // U+F7E9 for 0xE9, and %EF%9F%BF is U+F7FF for 0xFF. FileName::encode turns both spellings
        // back into the same raw bytes.
        auto odd = Router::parseCommand(QString::fromLatin1(link), home);
        ASSERT_TRUE(odd && odd->path);
        EXPECT_EQ(FileName::encode(*odd->path), QByteArray("/tmp/caf\xe9 \xff"));
    }
    // The escapes decode to an ESC, a BEL and shell syntax. The parser treats them as plain
    // characters of a name and neither strips nor interprets them, so the path still names exactly
    // the file that was asked for.
    auto hostile = Router::parseCommand(
        QStringLiteral("kestrove://open?path=/tmp/%1B%5D0%3Bx%07%24(id)&path=/etc"), home);
    ASSERT_TRUE(hostile && hostile->path);
    EXPECT_EQ(FileName::encode(*hostile->path),
              QByteArray("/tmp/\x1b]0;x\x07$(id)")); // the first one given wins

    EXPECT_FALSE(Router::parseCommand(QStringLiteral("not a url at all"), home));
    EXPECT_EQ(Router::expandTilde(QStringLiteral("~"), home), home);
    // The tilde stands for the home only when it is alone or followed by a slash; "~user/x" comes
    // back unchanged instead of turning into a path under this home.
    EXPECT_EQ(Router::expandTilde(QStringLiteral("~user/x"), home), QStringLiteral("~user/x"));
}

TEST(Handoff, PlacesRelativeToTheHome) {
    // Both the folder and the home below are given with a trailing slash. Neither slash may reach
    // the result, or the part relative to the home would be cut at the wrong place.
    const QUrl deep = FileUrl::fromPath("/home/ann/Projects/app/", true);
    EXPECT_EQ(Handoff::place(deep, QStringLiteral("/home/ann/")),
              (Handoff::Place{QStringLiteral("/home/ann/Projects/app"), QStringLiteral("Projects/app")}));
    EXPECT_EQ(Handoff::place(FileUrl::fromPath("/home/ann", true), QStringLiteral("/home/ann")),
              (Handoff::Place{QStringLiteral("/home/ann"), QString()}));
    // "/home/annex" begins with the text "/home/ann" but isn't inside it. The comparison has to
    // stop at a path separator; a bare prefix test would yield a relative part here.
    EXPECT_EQ(Handoff::place(FileUrl::fromPath("/home/annex/x", true), QStringLiteral("/home/ann")),
              (Handoff::Place{QStringLiteral("/home/annex/x"), std::nullopt}));
    EXPECT_EQ(
        Handoff::place(QUrl(QStringLiteral("kestrove-remote:/.kestrove-remote/x/")), QStringLiteral("/h")),
        std::nullopt);
}

TEST(Handoff, ReceivingOpensTheNearestPlaceThatExists) {
    const QSet<QString> folders = {QStringLiteral("/home/bob"), QStringLiteral("/home/bob/Projects/app"),
                                   QStringLiteral("/media"), QStringLiteral("/home")};
    // The set stands in for the disk, so the outcome doesn't depend on which folders the machine
    // running the test has.
    auto isFolder = [&](const QString& path) { return folders.contains(path); };
    const QString type = Handoff::activityType;
    auto receive = [&](const QVariantMap& info) {
        return Handoff::receive(type, info, QStringLiteral("/home/bob"), isFolder);
    };
    // The sender's own path doesn't exist here, but "Projects/app" joined to /home/bob does.
    // Without a fromHome, as with "/media/ann/Disk/Photos", the search climbs parent by parent
    // until it meets an existing folder, here /media.
    EXPECT_EQ(receive({{"path", "/home/ann/Projects/app"}, {"fromHome", "Projects/app"}}),
              QStringLiteral("/home/bob/Projects/app"));
    EXPECT_EQ(receive({{"path", "/home/ann"}, {"fromHome", ""}}), QStringLiteral("/home/bob"));
    EXPECT_EQ(receive({{"path", "/media/ann/Disk/Photos"}}), QStringLiteral("/media"));
    EXPECT_EQ(receive({{"path", "/home/nobody/x"}}), QStringLiteral("/home/bob")); // never "/home" or "/"
    // A path that isn't a string, or none at all, gives no place rather than falling back to the
    // home. So does a foreign activity type below, although its /media exists.
    EXPECT_EQ(receive({{"path", 42}}), std::nullopt);
    EXPECT_EQ(receive({}), std::nullopt);
    EXPECT_EQ(Handoff::receive(QStringLiteral("other.type"), {{"path", "/media"}},
                               QStringLiteral("/home/bob"), isFolder),
              std::nullopt);
}

TEST(WidgetUpdates, WritesAtMostEveryThirtySecondsAndFoldsRequests) {
    double clock = 1000;
    QList<std::pair<double, std::function<void()>>> scheduled;
    QList<QByteArray> writes;
    WidgetUpdates::resetForTesting();
    // The seams replace time, the timer and the disk: scheduled work is only collected, and the
    // test runs it by hand. They capture locals by reference, so they must not be called once the
    // test has returned.
    WidgetUpdates::setSeamsForTesting([&] { return clock; },
                                      [&](double after, std::function<void()> work) {
                                          scheduled.append({after, std::move(work)});
                                      },
                                      [&](QByteArray data) { writes.append(data); });
    int built = 0;
    WidgetUpdates::setFeedBuilder([&]() -> WidgetUpdates::FeedJob {
        return [&]() -> std::optional<QByteArray> { return QByteArray::number(++built); };
    });

    WidgetUpdates::refresh(false); // the first call writes at once
    EXPECT_EQ(writes.size(), 1);
    clock += 5;
    WidgetUpdates::refresh(false); // inside the window: one deferred write
    ASSERT_EQ(scheduled.size(), 1);
    // The first write was at 1000 and the clock now reads 1005, so 30 - 5 = 25 seconds of the
    // window remain.
    EXPECT_DOUBLE_EQ(scheduled[0].first, 25);
    clock += 5;
    WidgetUpdates::refresh(false); // already queued: nothing more
    EXPECT_EQ(scheduled.size(), 1);
    WidgetUpdates::refresh(true); // forced: at once
    EXPECT_EQ(writes.size(), 2);
    // The forced write at 1010 started a new window without cancelling the queued work. At 1030
    // only 20 of its 30 seconds have passed, so the work writes nothing and queues itself again.
    clock += 20;
    scheduled[0].second(); // the deferred write runs 10 s after the forced one: schedules again
    EXPECT_EQ(writes.size(), 2);
    EXPECT_EQ(scheduled.size(), 2);
    // The clock reaches 1060, 50 seconds after the last write, so the second queued run is allowed
    // to write.
    clock += 30;
    scheduled[1].second();
    EXPECT_EQ(writes.size(), 3);
    WidgetUpdates::resetForTesting();
}

TEST(Snapshot, RequestsAndWordArguments) {
    const QByteArray home = "/home/ann";
    EXPECT_EQ(Snapshot::request({"kestrove", "--snapshot"}, home), std::nullopt);
    // The actions are split at commas with empty pieces dropped but spaces kept, hence " x". A
    // "--scale" with nothing after it leaves the scale unset and doesn't spoil the request.
    const auto r = Snapshot::request(
        {"kestrove", "--snapshot", "~/shots/a.png", "--actions", "list,,dump, x", "--scale"}, home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, QStringLiteral("/home/ann/shots/a.png"));
    EXPECT_EQ(r->actions, (QStringList{"list", "dump", " x"}));
    EXPECT_EQ(r->scale, std::nullopt);
    EXPECT_EQ(Snapshot::scaleArgument({"--scale", "2"}), 2.0);
    EXPECT_EQ(Snapshot::scaleArgument({"--scale", "0"}), std::nullopt);
    EXPECT_EQ(Snapshot::scaleArgument({"--scale", "inf"}), std::nullopt);
    // 1e300 is a finite number above zero, so this refusal shows that the scale has an upper bound
    // as well.
    EXPECT_EQ(Snapshot::scaleArgument({"--scale", "1e300"}), std::nullopt);

    EXPECT_EQ(Snapshot::selectCount(QStringLiteral("3")), 3);
    // Zero is a valid count and differs from nullopt, which means that the word isn't a count.
    // Testing the result for zero instead of for a value would mix the two up.
    EXPECT_EQ(Snapshot::selectCount(QStringLiteral("0")), 0);
    EXPECT_EQ(Snapshot::selectCount(QStringLiteral("-2")), std::nullopt);
    EXPECT_EQ(Snapshot::selectCount(QStringLiteral("pdf")), std::nullopt);
    EXPECT_EQ(Snapshot::sizeArgument(QStringLiteral("1200x800")), QSizeF(1200, 800));
    EXPECT_EQ(Snapshot::sizeArgument(QStringLiteral("1200")), std::nullopt);
    EXPECT_EQ(Snapshot::sizeArgument(QStringLiteral("1200x")), std::nullopt);

    double pause = 0;
    // The return value tells whether the word was recognised, and the pause to make after it comes
    // back through the pointer. A "sleep:" without a readable number is still taken and waits 1
    // second.
    EXPECT_TRUE(Snapshot::dispatch(QStringLiteral("sleep:2.5"), &pause));
    EXPECT_DOUBLE_EQ(pause, 2.5);
    EXPECT_TRUE(Snapshot::dispatch(QStringLiteral("sleep:soon"), &pause));
    EXPECT_DOUBLE_EQ(pause, 1.0);
    EXPECT_TRUE(Snapshot::dispatch(QStringLiteral("go:/tmp"), &pause)); // no window: nothing, but taken
    EXPECT_DOUBLE_EQ(pause, 0.9);
    EXPECT_FALSE(Snapshot::dispatch(QStringLiteral("Go:/tmp"), &pause));
    EXPECT_FALSE(Snapshot::dispatch(QStringLiteral(" list"), &pause));
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
    TempDir dir;
    const QByteArray folder = dir.path("run");
    const QByteArray socket = folder + "/instance";
    QList<SingleInstance::Request> received;
    SingleInstance first([&](const SingleInstance::Request& r) { received.append(r); });
    ASSERT_TRUE(first.listen(socket));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const SingleInstance::Request request{
        {QStringLiteral("/tmp/a b"), QStringLiteral("kestrove://open?path=~")},
        QByteArray("/home/u/\xff-dir")};
    bool forwarded = false;
    // forward() blocks until it is answered, and the listener answers from this thread's event
    // loop. Called on this thread it would keep that loop from running, so the second launch gets
    // a thread of its own.
    std::thread second([&] { forwarded = SingleInstance::forward(request, socket); });
    QElapsedTimer timer;
    timer.start();
    while (received.isEmpty() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // forwarded is a plain bool written by the other thread. Joining first makes sure that the
    // write has happened before it is read.
    second.join();
    EXPECT_TRUE(forwarded);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], request); // a working folder that is not UTF-8 arrives byte for byte

    // Nobody listening: the launch goes on as the first one.
    EXPECT_FALSE(SingleInstance::forward(request, dir.path("none/instance"), 200));

    // An instance that takes the connection but never answers holds the
    // launch up for the one budget, not for a wait per step.
    QLocalServer hung;
    // The system accepts connections for a listening socket before the program takes them up. With
    // no event loop running for it, this server lets forward() connect and then stays silent.
    ASSERT_TRUE(hung.listen(FileName::decode(dir.path("hung"))));
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(SingleInstance::forward(request, dir.path("hung"), 300));
    EXPECT_LT(waited.elapsed(), 2000);
    // One argument that isn't a string rejects the whole message; it isn't skipped, which would
    // hand over a shortened list.
    EXPECT_EQ(SingleInstance::decode("{\"arguments\":[1],\"cwd\":\"/\"}"), std::nullopt);
}

TEST(SingleInstance, AnUnsafeFolderIsNotUsed) {
    TempDir dir;
    // The mode is set by a separate chmod below, because the mode given when a folder is created
    // is cut by the umask. listen() must then refuse a folder that other users can write to.
    dir.makeFolder("open");
    ::chmod(dir.path("open").constData(), 0777);
    SingleInstance instance([](const SingleInstance::Request&) {});
    EXPECT_FALSE(instance.listen(dir.path("open/instance")));
}

} // namespace
