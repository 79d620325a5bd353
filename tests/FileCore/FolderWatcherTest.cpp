#include "FileCore/FolderWatcher.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/WorkPools.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using namespace std::chrono_literals;

namespace {

// In seconds, as the sleeps below turn it into a duration<double>. Sleeps of two or four times
// this value give a report that must not come enough time to show up.
constexpr double kLatency = 0.03;

// Gives a path's raw bytes the QString form in which the watcher names folders, so that expected
// and reported sets can be compared.
QString text(const QByteArray& path) {
    return FileName::decode(path);
}

// Collects the reports of a watcher; waits for them with a timeout.
class Reports {
public:
    // The returned function keeps a plain pointer to this object, so the collector must outlive
    // any watcher that may still call it. It takes the lock because a report can arrive on the
    // watcher's thread while the test thread waits or reads.
    FolderWatcher::Handler handler() {
        return [this](const QSet<QString>& changed) {
            std::lock_guard guard(m_lock);
            // The list keeps the reports apart, so a test can count them; the union tells which
            // folders any of them named.
            m_all.append(changed);
            m_union.unite(changed);
            m_wake.notify_all();
        };
    }
    // Waits until the reports so far include all of `folders`.
    bool waitFor(const QSet<QString>& folders, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock guard(m_lock);
        // The condition is tested before sleeping and after each wake-up, so a report that came
        // before this call counts as well. The folders may be spread over several reports, and
        // extra ones do not matter: {A} followed by {B, C} satisfies a wait for {A, B}.
        return m_wake.wait_for(guard, timeout, [&] { return m_union.contains(folders); });
    }
    // Returns a copy made under the lock, so the caller can compare it while further reports come
    // in.
    QSet<QString> seen() {
        std::lock_guard guard(m_lock);
        return m_union;
    }
    QList<QSet<QString>> all() {
        std::lock_guard guard(m_lock);
        return m_all;
    }
    // Begins a new phase of a test. Without it a later waitFor would be met at once by folders
    // reported in the phase before.
    void clear() {
        std::lock_guard guard(m_lock);
        m_all.clear();
        m_union.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    QList<QSet<QString>> m_all;
    QSet<QString> m_union;
};

} // namespace

TEST(FolderWatcher, ReportsTheFolderOfADirectEntryOnly) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("A");
    dir.makeFolder("A/B");
    const QByteArray other = dir.makeFolder("Other");
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    watcher.watch({dir.url("A", true), dir.url("Other", true)});

    // A change two levels down is not A's; the later change in Other shows the
    // batch went through. It is moved in, one event, so no later batch of its
    // own can follow.
    dir.writeFile("A/B/deep.txt", "x");
    // The argument is evaluated first, so the file is written in the unwatched top folder and
    // enters Other complete. Written in place, its creation, writing and closing could be split
    // over two batches, the second arriving after the clear below.
    ASSERT_EQ(::rename(dir.writeFile("staged.txt", "x").constData(), dir.path("Other/x.txt").constData()), 0);
    ASSERT_TRUE(reports.waitFor({text(other)}));
    EXPECT_FALSE(reports.seen().contains(text(a)));

    reports.clear();
    dir.writeFile("A/new.txt", "x");
    ASSERT_TRUE(reports.waitFor({text(a)}));
    // Compares for equality, so naming Other or A/B along with A would fail here, which waitFor
    // alone would let pass.
    EXPECT_EQ(reports.seen(), QSet<QString>{text(a)});
}

TEST(FolderWatcher, WatchesRealPathsAndReportsUnderThem) {
    TempDir dir;
    const QByteArray real = dir.makeFolder("real");
    dir.makeSymlink("link", real);
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    // Both spellings lead to one folder, the first through the symbolic link and a trailing slash,
    // the second through a "/./" part. The watched set must shrink to the single real path.
    watcher.watch({FileUrl::fromPath(dir.path("link") + "/", true), FileUrl::fromPath(real + "/./")});
    EXPECT_EQ(watcher.folders(), QSet<QString>{text(real)});
    dir.writeFile("real/file", "x");
    EXPECT_TRUE(reports.waitFor({text(real)}));
}

TEST(FolderWatcher, RenamingAWatchedSubfolderReportsBoth) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("A");
    const QByteArray b = dir.makeFolder("A/B");
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    watcher.watch({dir.url("A", true), dir.url("A/B", true)});
    // This one rename concerns both watched folders: A loses the entry B and gains C, while the
    // path A/B no longer leads to a folder.
    ASSERT_EQ(::rename(b.constData(), dir.path("A/C").constData()), 0);
    EXPECT_TRUE(reports.waitFor({text(a), text(b)}));
}

TEST(FolderWatcher, DeletingAWatchedFolderReportsEveryFolder) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("A");
    const QByteArray gone = dir.makeFolder("Gone");
    const QByteArray c = dir.makeFolder("C");
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    watcher.watch({dir.url("A", true), dir.url("Gone", true), dir.url("C", true)});
    ASSERT_EQ(::rmdir(gone.constData()), 0);
    // Nothing changed inside C, yet it must be named too: the loss of one watched folder is
    // expected to report the whole set.
    EXPECT_TRUE(reports.waitFor({text(a), text(gone), text(c)}));

    // The path is watched again once it comes back.
    reports.clear();
    dir.makeFolder("Gone");
    // An inotify watch belongs to the folder that was removed, not to its path, so the new folder
    // needs a watch of its own. Waiting for the report of its return before writing inside keeps
    // the two stages apart.
    ASSERT_TRUE(reports.waitFor({text(gone)}));
    reports.clear();
    dir.writeFile("Gone/inside", "x");
    EXPECT_TRUE(reports.waitFor({text(gone)}));
}

TEST(FolderWatcher, FolderThatDoesNotExistYet) {
    TempDir dir;
    const QByteArray later = dir.path("later");
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    watcher.watch({FileUrl::fromPath(later, true)});
    // A path with nothing behind it stays in the set, so the caller sees what it asked for and not
    // what exists at the moment.
    EXPECT_EQ(watcher.folders(), QSet<QString>{text(later)});
    dir.makeFolder("later");
    ASSERT_TRUE(reports.waitFor({text(later)}));
    // Drops the report of the folder's appearance, so the next wait can be met just by the file
    // written inside it.
    reports.clear();
    dir.writeFile("later/file", "x");
    EXPECT_TRUE(reports.waitFor({text(later)}));
}

TEST(FolderWatcher, WatchingTheSameSetAgainRenewsAFolderRemovedWithItsParents) {
    // As a Trash emptied to nothing and made again: no watch is left that
    // could see the folder come back, so watching the set again starts anew.
    TempDir dir;
    const QByteArray files = dir.path("Trash/files");
    dir.makeFolder("Trash/files");
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    watcher.watch({FileUrl::fromPath(files, true)});
    ASSERT_TRUE(test::removeTree(dir.path("Trash")));
    ASSERT_TRUE(reports.waitFor({text(files)}));
    dir.makeFolder("Trash/files");
    watcher.watch({FileUrl::fromPath(files, true)});
    reports.clear();
    dir.writeFile("Trash/files/new", "x");
    EXPECT_TRUE(reports.waitFor({text(files)}));
}

TEST(FolderWatcher, EmptySetAndStopEndTheWatching) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("A");
    Reports reports, sentinel;
    FolderWatcher watcher(kLatency, reports.handler());
    FolderWatcher control(kLatency, sentinel.handler());
    control.watch({dir.url("A", true)});

    watcher.watch({dir.url("A", true)});
    watcher.watch({});
    EXPECT_TRUE(watcher.folders().isEmpty());
    dir.writeFile("A/one", "x");
    ASSERT_TRUE(sentinel.waitFor({text(a)}));

    watcher.watch({dir.url("A", true)});
    watcher.stop();
    EXPECT_EQ(watcher.folders(), QSet<QString>{text(a)}); // kept
    watcher.watch({dir.url("A", true)});                  // the same set: stays stopped
    sentinel.clear();
    dir.writeFile("A/two", "x");
    ASSERT_TRUE(sentinel.waitFor({text(a)}));
    EXPECT_FALSE(watcher.isWatching()); // nothing can report any more
    EXPECT_TRUE(reports.all().isEmpty());
}

TEST(FolderWatcher, HandlerMayRewatchAndBurstsAreCoalesced) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("A");
    const QByteArray b = dir.makeFolder("B");
    Reports reports;
    // Declared before it is filled because the handler refers to this variable. It is assigned
    // before the first call to watch, so the handler finds a watcher when reports start.
    std::unique_ptr<FolderWatcher> watcher;
    std::atomic<int> calls{0};
    auto record = reports.handler();
    // A longer latency than elsewhere, to give the fifty writes below room to fall into one batch.
    watcher = std::make_unique<FolderWatcher>(0.2, [&](const QSet<QString>& changed) {
        // Calls back into the watcher from inside its own handler, which would deadlock if a
        // non-recursive lock taken by watch were held around the handler. It happens before the
        // report is recorded, so when the test learns of A, B is already being watched and none of
        // the writes below come too early.
        if (++calls == 1) watcher->watch({dir.url("A", true), dir.url("B", true)});
        record(changed);
    });
    watcher->watch({dir.url("A", true)});
    dir.writeFile("A/first", "x");
    ASSERT_TRUE(reports.waitFor({text(a)}));
    // Within the latency, many changes become one report.
    for (int i = 0; i < 50; ++i)
        dir.writeFile("B/f" + QByteArray::number(i), "x");
    ASSERT_TRUE(reports.waitFor({text(b)}));
    // A bound and not an exact number, since batches depend on timing: one report for A and one
    // for B make two, and a third allows for a batch boundary falling among the writes. Without
    // coalescing, fifty files would give far more.
    EXPECT_LE(reports.all().size(), 3);
    watcher.reset(); // ends the worker cleanly
}

TEST(FolderWatcher, ChangedFoldersDecision) {
    // /A/B lies inside /A and both are watched, which lets the rows tell a folder's own entry from
    // an entry within it.
    const QSet<QString> folders{QStringLiteral("/A"), QStringLiteral("/A/B"), QStringLiteral("/C")};
    using E = FolderWatcher::Event;
    // An event counts for the parent of its path and for the path itself if that is watched.
    // "/A/x" gives /A; "/A/B" gives /A and /A/B; "/A/B/x/y" gives nothing, as its parent /A/B/x is
    // not watched. A trailing slash makes no difference. An event whose flag is true carries no
    // path and gives the whole set.
    const struct {
        QList<E> events;
        QSet<QString> expected;
    } cases[] = {
        {{E{"/A/x", false}}, {QStringLiteral("/A")}},
        {{E{"/A/B/x/y", false}}, {}},
        {{E{"/A/B", false}}, {QStringLiteral("/A"), QStringLiteral("/A/B")}},
        {{E{"/C/", false}}, {QStringLiteral("/C")}},
        {{E{"/elsewhere/file", false}}, {}},
        {{E{"/A/x", false}, E{{}, true}}, folders},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderWatcher::changedFolders(c.events, folders), c.expected);
    // The root's entries report the root.
    EXPECT_EQ(FolderWatcher::changedFolders({E{"/x", false}}, {QStringLiteral("/")}),
              QSet<QString>{QStringLiteral("/")});
}

TEST(FolderWatcher, ChangesDecision) {
    const QSet<QString> folders{QStringLiteral("/A"), QStringLiteral("/A/B"), QStringLiteral("/C")};
    using E = FolderWatcher::Event;
    using C = FolderWatcher::Change;
    const QString a = QStringLiteral("/A"), b = QStringLiteral("/A/B"), c = QStringLiteral("/C");
    // A Change pairs entry names, kept as raw bytes, with a rescan flag. Repeated names merge, so
    // x, y, x gives {x, y}. An event on /A/B is the name "B" to its parent /A but a rescan to /A/B
    // itself. A pathless rescan event covers each folder and leaves no names, whether they came
    // before it or after.
    const struct {
        const char* what;
        QList<E> events;
        FolderWatcher::Changes expected;
    } cases[] = {
        {"entries by name",
         {E{"/A/x", false}, E{"/A/y", false}, E{"/A/x", false}},
         {{a, C{{"x", "y"}, false}}}},
        {"a name that is no UTF-8", {E{"/C/caf\xe9", false}}, {{c, C{{"caf\xe9"}, false}}}},
        {"deeper entries are no one's", {E{"/A/B/x/y", false}}, {}},
        {"a watched folder's own entry rescans it",
         {E{"/A/B", false}},
         {{a, C{{"B"}, false}}, {b, C{{}, true}}}},
        {"a rescan swallows the names",
         {E{"/A/x", false}, E{{}, true}, E{"/C/z", false}},
         {{a, C{{}, true}}, {b, C{{}, true}}, {c, C{{}, true}}}},
        {"nothing", {}, {}},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(FolderWatcher::changes(t.events, folders), t.expected) << t.what;
        // Ties the two functions together: the folders that have a change must be exactly those
        // changedFolders returns for the same events.
        const QList<QString> keys = t.expected.keys();
        EXPECT_EQ(FolderWatcher::changedFolders(t.events, folders), QSet<QString>(keys.begin(), keys.end()))
            << t.what;
    }
}

namespace {

// Collects the changes a watcher reports, merged per folder.
class ChangeReports {
public:
    FolderWatcher::ChangesHandler handler() {
        return [this](const FolderWatcher::Changes& changes) {
            std::lock_guard guard(m_lock);
            // Reports since the last take add up here. The lookup creates an empty Change for a
            // folder that has none yet, so the first report needs no special case.
            for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
                m_merged[it.key()].merge(it.value());
            m_wake.notify_all();
        };
    }
    // Waits until the folder's reports include these names or a rescan (only
    // a rescan when `rescan`).
    bool waitFor(const QString& folder, const QSet<QByteArray>& names, bool rescan = false) {
        std::unique_lock guard(m_lock);
        return m_wake.wait_for(guard, 3s, [&] {
            const auto it = m_merged.constFind(folder);
            if (it == m_merged.constEnd()) return false;
            // A rescan also ends a wait for names, since it says that the folder must be read
            // again whatever changed. A caller that insists on names must therefore check the flag
            // afterwards. With `rescan` set the names are ignored.
            return it->rescan || (!rescan && it->names.contains(names));
        });
    }
    // Removes the folder's record while returning it, so the next waitFor starts from nothing. A
    // folder without a record gives a default Change.
    FolderWatcher::Change take(const QString& folder) {
        std::lock_guard guard(m_lock);
        return m_merged.take(folder);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    FolderWatcher::Changes m_merged;
};

} // namespace

TEST(FolderWatcher, ReportsTheNamesThatChangedAndRescansAReplacedFolder) {
    TempDir dir;
    const QByteArray w = dir.makeFolder("w");
    // The files that the steps delete, rename or modify exist before watching starts, so their own
    // creation cannot add names to the reports.
    dir.writeFile("w/old", "x");
    dir.writeFile("w/gone", "x");
    dir.writeFile("w/keep", "x");
    dir.writeFile("w/leaves", "x");
    dir.writeFile("outside", "x");
    const QString folder = text(w);
    ChangeReports reports;
    FolderWatcher watcher(kLatency, reports.handler());
    watcher.watch({dir.url("w", true)});

    const QByteArray odd("caf\xe9"); // not UTF-8
    // Each step makes one kind of change and lists the names it must produce in w. A rename within
    // the folder gives both names; one across its border gives just the name on the inside.
    struct Step {
        const char* what;
        std::function<void()> act;
        QSet<QByteArray> names;
    } steps[] = {
        {"create", [&] { dir.writeFile("w/" + odd, "x"); }, {odd}},
        {"delete", [&] { ::unlink(dir.path("w/gone").constData()); }, {"gone"}},
        {"rename within",
         [&] { ::rename(dir.path("w/old").constData(), dir.path("w/new").constData()); },
         {"old", "new"}},
        {"rename in",
         [&] { ::rename(dir.path("outside").constData(), dir.path("w/came").constData()); },
         {"came"}},
        {"rename out",
         [&] { ::rename(dir.path("w/leaves").constData(), dir.path("left").constData()); },
         {"leaves"}},
        {"modify", [&] { dir.writeFile("w/keep", "longer"); }, {"keep"}},
        {"attributes", [&] { ::chmod(dir.path("w/keep").constData(), 0600); }, {"keep"}},
    };
    // Later events of a step (the close after a write) may come in the next
    // report: every step's names arrive, and nothing else does.
    QSet<QByteArray> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        expected.unite(step.names);
        EXPECT_TRUE(reports.waitFor(folder, step.names));
    }
    const FolderWatcher::Change change = reports.take(folder);
    // Needed because the waits above would also have accepted a rescan in place of the names.
    EXPECT_FALSE(change.rescan);
    // The waits showed that no name was missing; what the subtraction leaves over would be names
    // that no step accounts for.
    EXPECT_EQ(change.names - expected, QSet<QByteArray>());

    // The folder itself replaced, then removed: the names can't tell what it holds now.
    dir.makeFolder("other");
    dir.writeFile("other/inside", "x");
    // The two renames put a different folder at the watched path. Its entry "inside" was created
    // before the move, so no event under w ever mentions it.
    ASSERT_EQ(::rename(w.constData(), dir.path("aside").constData()), 0);
    ASSERT_EQ(::rename(dir.path("other").constData(), w.constData()), 0);
    EXPECT_TRUE(reports.waitFor(folder, {}, true));
    // Drops the rescan just seen, which would otherwise satisfy the wait after the removal.
    reports.take(folder);
    ASSERT_EQ(test::removeTree(w), true);
    EXPECT_TRUE(reports.waitFor(folder, {}, true));
}

namespace {

// Inotify instances open in this process, and threads named as the watcher's.
int inotifyInstances() {
    int count = 0;
    for (const QByteArray& name : test::namesIn("/proc/self/fd")) {
        char target[64] = {};
        // readlink adds no ending zero and cuts long targets, so the length it returns is used to
        // build the text. A descriptor closed since the listing gives -1 and is passed over.
        const ssize_t n = ::readlink(("/proc/self/fd/" + name).constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, n) == "anon_inode:inotify") ++count;
    }
    return count;
}

// Linux keeps 15 bytes of a thread's name, so the name compared with is a shortened one of exactly
// that length. The comm file ends in a newline, hence the trimming.
int watcherThreads() {
    int count = 0;
    for (const QByteArray& task : test::namesIn("/proc/self/task"))
        if (test::readFile("/proc/self/task/" + task + "/comm").trimmed() == "kestrove.watche") ++count;
    return count;
}

} // namespace

TEST(FolderWatcher, AllWatchersShareOneInstanceAndOneThread) {
    TempDir dir;
    // Other parts of the process may already hold instances, so the test looks at the difference
    // and not at the total.
    const int before = inotifyInstances();
    Reports first, second, third;
    FolderWatcher a(kLatency, first.handler()), b(kLatency, second.handler()), c(kLatency, third.handler());
    // None of the three folders exists yet, so creating them below is what brings each watcher its
    // first report.
    a.watch({dir.url("A", true)});
    b.watch({dir.url("B", true), dir.url("A", true)});
    c.watch({dir.url("C", true)});
    dir.makeFolder("A");
    dir.makeFolder("B");
    dir.makeFolder("C");
    // One folder watched by two watchers reaches both, and dropping one keeps the other's watch.
    ASSERT_TRUE(first.waitFor({text(dir.path("A"))}));
    ASSERT_TRUE(second.waitFor({text(dir.path("A")), text(dir.path("B"))}));
    ASSERT_TRUE(third.waitFor({text(dir.path("C"))}));
    // Counted once reports came, so every worker that reported had named itself.
    EXPECT_LE(inotifyInstances() - before, 1);
    EXPECT_EQ(watcherThreads(), 1);
    a.watch({});
    // Forgets the report of A's creation, which would satisfy the wait below by itself.
    second.clear();
    dir.writeFile("A/x", "x");
    EXPECT_TRUE(second.waitFor({text(dir.path("A"))}));
}

TEST(FolderWatcher, AFolderThatCannotBeWatchedIsReported) {
    TempDir dir;
    const QByteArray locked = dir.makeFolder("locked");
    // Leaves the folder open to its owner alone, so a process running as root can be refused by
    // taking on another identity.
    ASSERT_EQ(::chmod(locked.constData(), 0700), 0);
    std::mutex lock;
    std::condition_variable arrived;
    QList<FolderWatcher::Failure> reported;
    Reports reports;
    FolderWatcher watcher(kLatency, reports.handler(), [&](const QList<FolderWatcher::Failure>& failures) {
        std::lock_guard guard(lock);
        reported += failures;
        arrived.notify_all();
    });
    // Watches are added on the calling thread: watch as a user the folder is closed to.
    if (test::runningAsRoot()) {
        ::setfsgid(test::nogroupGid);
        ::setfsuid(test::nobodyUid);
    } else {
        // An ordinary user cannot switch identity, so the owner's own access is taken away. Root
        // would pass over the mode bits, which is why there are two ways.
        ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    }
    // Must be the single call made under the changed identity. On Linux the file-system ids belong
    // to the calling thread, so they would have no effect on a watch added by another one.
    watcher.watch({dir.url("locked", true)});
    if (test::runningAsRoot()) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    ::chmod(locked.constData(), 0700);

    const QList<FolderWatcher::Failure> expected{{text(locked), EACCES}};
    // The failure can be asked for as soon as watch returns, while the handler may be called later
    // and needs the wait below.
    EXPECT_EQ(watcher.failures(), expected);
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(arrived.wait_for(guard, 3s, [&] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, expected);
    }
    EXPECT_FALSE(expected.first().description().isEmpty());
}

namespace {

// Holds every look-up of one path (through the seam of a mount that hangs)
// until opened, as a mount that stops answering would.
class StalledPath {
public:
    explicit StalledPath(const QByteArray& path) {
        // The hook sees each path looked up and lets all but one pass. A match is counted and
        // announced before it is held, so a test can tell that the look-up has begun.
        MountStall::setHook([this, path](const QByteArray& looked) {
            if (looked != path) return;
            std::unique_lock guard(m_lock);
            ++m_entered;
            m_wake.notify_all();
            // Waiting releases the lock, so other look-ups can enter and open can set the flag.
            // The 20 seconds keep a failed test from hanging. m_open is not set back, so look-ups
            // after open are counted but not held.
            m_wake.wait_for(guard, 20s, [&] { return m_open; });
        });
    }
    ~StalledPath() {
        // The order matters: held look-ups are let go first, then the hook is removed so that no
        // new ones enter, then the pools are waited for once more. The hook uses this object's
        // lock and counters, so they must last until then.
        open();
        MountStall::setHook({});
        WorkPools::waitForDone(20000);
    }
    // Waits until `count` look-ups are being held.
    bool waitForEntered(int count = 1) {
        std::unique_lock guard(m_lock);
        return m_wake.wait_for(guard, 5s, [&] { return m_entered >= count; });
    }
    // Lets the held look-ups go on, and waits until their work is done.
    void open() {
        {
            // Set under the lock so that a look-up cannot test the flag and then miss the wake-up.
            // The lock is given up before waiting for the pools, because the released look-ups
            // need it to return.
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_wake.notify_all();
        WorkPools::waitForDone(20000);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_entered = 0;
    bool m_open = false;
};

} // namespace

// Watching from the window must not wait on a hung mount; and when the mount
// answers at last, the request it held back is older than what came since.
TEST(FolderWatcher, ABackgroundRequestStillResolvingGivesWayToLaterOnes) {
    const struct {
        const char* name;
        std::function<void(FolderWatcher&, const QList<QUrl>& other)> overtake;
        bool watchesOther; // else the watching stays stopped with the first set
    } cases[] = {
        {"a later background request",
         [](FolderWatcher& w, const QList<QUrl>& other) {
             w.watchInBackground(other);
             EXPECT_TRUE(test::waitFor([&] { return !w.folders().isEmpty(); }));
         },
         true},
        {"a later watch", [](FolderWatcher& w, const QList<QUrl>& other) { w.watch(other); }, true},
        {"stopping", [](FolderWatcher& w, const QList<QUrl>&) { w.stop(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QByteArray hung = dir.makeFolder("Hung");
        const QByteArray other = dir.makeFolder("Other");
        Reports reports;
        FolderWatcher watcher(kLatency, reports.handler());
        if (!c.watchesOther) watcher.watch({dir.url("Other", true)});
        StalledPath stall(hung);
        watcher.watchInBackground({dir.url("Hung", true)}); // returns while the look-up is held
        ASSERT_TRUE(stall.waitForEntered());
        c.overtake(watcher, {dir.url("Other", true)});
        EXPECT_EQ(watcher.folders(), QSet<QString>{text(other)});
        stall.open();
        EXPECT_EQ(watcher.folders(), QSet<QString>{text(other)});

        dir.writeFile("Hung/late", "x");
        dir.writeFile("Other/late", "x");
        if (c.watchesOther) {
            EXPECT_TRUE(reports.waitFor({text(other)}));
        } else {
            EXPECT_FALSE(watcher.isWatching()); // the request held back was dropped
            EXPECT_TRUE(reports.all().isEmpty());
        }
        EXPECT_FALSE(reports.seen().contains(text(hung)));
    }
}

TEST(FolderWatcher, DestroyingTheWatcherWhileARequestResolvesEndsItQuietly) {
    TempDir dir;
    dir.makeFolder("Hung");
    StalledPath stall(dir.path("Hung"));
    auto reports = std::make_unique<Reports>();
    auto watcher = std::make_unique<FolderWatcher>(kLatency, reports->handler());
    watcher->watchInBackground({dir.url("Hung", true)});
    ASSERT_TRUE(stall.waitForEntered());
    watcher.reset();
    reports.reset(); // what the handler reported to is gone too
    stall.open();    // the request goes on without its watcher and starts nothing
    // A watcher of the folder hears of the change: one the request had left
    // behind would have been told in the same round, into what is gone.
    Reports sentinel;
    FolderWatcher control(kLatency, sentinel.handler());
    control.watch({dir.url("Hung", true)});
    dir.writeFile("Hung/late", "x");
    EXPECT_TRUE(sentinel.waitFor({text(dir.path("Hung"))}));
}
