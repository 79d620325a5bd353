#include "App/AppCommands.h"
#include "App/EmptyTrash.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/MountTable.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Runs Empty Trash to its end with the question answered by `answer`.
struct EmptyRun {
    int asked = 0;
    int beeps = 0;
};
// `whileAsked` runs while the question is open.
EmptyRun emptyTrash(int answer, const std::function<void()>& whileAsked = {}) {
    EmptyRun run;
    AppCommands::Handlers& services = AppCommands::shared().services();
    services.ask = [&](const OperationCenter::Question& q) {
        ++run.asked;
        // The answer is an index into these buttons, so 0 agrees to erasing. value(0) gives an
        // empty string for a list without buttons, which fails the check without a crash.
        EXPECT_EQ(q.buttons.value(0), QStringLiteral("Empty Trash"));
        if (whileAsked) whileAsked();
        return answer;
    };
    services.beep = [&] { ++run.beeps; };
    bool done = false;
    AppCommands::shared().emptyTrash([&] { done = true; });
    QElapsedTimer timer;
    timer.start();
    // The command may finish in a later turn of the event loop. The limit turns a command that
    // never finishes into a failed check instead of a hanging test.
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(done);
    // Both handlers refer to locals of this call, so they must be gone before it returns.
    services.ask = {};
    services.beep = {};
    return run;
}

QByteArray homeTrash() {
    return FreedesktopTrash::currentUser().homeTrash;
}

// Clears the home Trash between cases: each item and its info file.
void appCommandsEraseTrash() {
    // The list is complete before the first deletion, so erasing does not disturb the loop. The
    // info file is forgotten only when deleteImmediately returns an empty result; otherwise the
    // item keeps its record.
    for (const FreedesktopTrash::Seen& item : EmptyTrash::items({homeTrash() + "/files"}))
        if (BasicOperations::deleteImmediately({FileUrl::fromPath(item.inTrash)}).isEmpty())
            FreedesktopTrash::forget(item.inTrash);
}

TEST(AppCommands, EmptyTrashAsksAsSetAndErasesItemsWithTheirInfo) {
    struct Case {
        bool warn;
        int answer;
        int asked;
        bool erased;
    };
    const Case cases[] = {
        {true, 0, 1, true},   // "Empty Trash"
        {true, 1, 1, false},  // "Cancel"
        {true, -1, 1, false}, // closed otherwise
        {false, 1, 0, true},  // no question at all
    };
    // The cases share one home Trash, so each has to leave it empty for the count of three in the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "warn " << c.warn << " answer " << c.answer);
        TempDir temp;
        temp.writeFile("a.txt", "a");
        temp.makeFolder("folder/inner");
        // The name is hidden and holds the byte 0xFF, which is not valid UTF-8: it must be listed,
        // and erased with its info file, without a lossy trip through text.
        temp.writeFile(QByteArray(".hidden \xff name"), "h");
        for (const QByteArray& name :
             {QByteArray("a.txt"), QByteArray("folder"), QByteArray(".hidden \xff name")})
            TrashCan::system().trash(FileUrl::fromPath(temp.path(name)));
        // Three, since the folder counts as one item whatever lies inside it.
        ASSERT_EQ(namesIn(homeTrash() + "/files").size(), 3);
        UserDefaults::standard().setValue(QStringLiteral("WarnBeforeEmptyTrash"), c.warn);

        const EmptyRun run = emptyTrash(c.answer);
        EXPECT_EQ(run.asked, c.asked);
        EXPECT_EQ(run.beeps, 0);
        EXPECT_EQ(namesIn(homeTrash() + "/files").isEmpty(), c.erased);
        EXPECT_EQ(namesIn(homeTrash() + "/info").isEmpty(), c.erased);
        appCommandsEraseTrash();
        // An info file left without its item is not reached through the items, so leftovers are
        // unlinked directly; one of them would fail the next case's check that the info folder is
        // empty.
        for (const QByteArray& name : namesIn(homeTrash() + "/info"))
            ::unlink((homeTrash() + "/info/" + name).constData());
    }
    // Removing the value, rather than setting it to true, brings back the default for later tests.
    UserDefaults::standard().remove(QStringLiteral("WarnBeforeEmptyTrash"));
}

// What changes in the Trash while the question is open is not what the user
// agreed to erase: only the items listed, still with the info files they had,
// are erased.
TEST(AppCommands, EmptyTrashErasesOnlyTheItemsListedWhenAsked) {
    // Starting empty lets the items keep their own names in the Trash, on which the fixed paths
    // below depend.
    appCommandsEraseTrash();
    TempDir temp;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        temp.writeFile(name, QByteArray("old ") + name);
    temp.writeFile("other/a.txt", "new a.txt");
    QList<QUrl> inTrash;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        inTrash.append(TrashCan::system().trash(FileUrl::fromPath(temp.path(name))));
    const QByteArray files = homeTrash() + "/files/";
    const QByteArray info = homeTrash() + "/info/";
    ASSERT_EQ(FileUrl::path(inTrash[0]), files + "a.txt");

    // The callback runs inside the question handler, after the command has listed the four items
    // and before it learns the answer.
    const EmptyRun run = emptyTrash(0, [&] {
        // "a.txt" put back and another file of that name trashed in its place;
        // "b.txt" put back and trashed again; "d.txt" put back.
        for (const QUrl& item : {inTrash[0], inTrash[1], inTrash[3]})
            TrashCan::putBack(item);
        EXPECT_EQ(FileUrl::path(TrashCan::system().trash(FileUrl::fromPath(temp.path("other/a.txt")))),
                  files + "a.txt");
        EXPECT_EQ(FileUrl::path(TrashCan::system().trash(FileUrl::fromPath(temp.path("b.txt")))),
                  files + "b.txt");
    });
    EXPECT_EQ(run.asked, 1);

    // Of the four items listed just c.txt is erased: a.txt is now another file, b.txt has a new
    // info file, and d.txt is no longer in the Trash.
    EXPECT_EQ(test::readFile(files + "a.txt"), "new a.txt");
    // This is the same file under the same name as when listed, so its path and content would not
    // tell the two trashings apart; the info file does.
    EXPECT_EQ(test::readFile(files + "b.txt"), "old b.txt");
    EXPECT_FALSE(test::exists(files + "c.txt"));
    EXPECT_EQ(namesIn(homeTrash() + "/files"), (QList<QByteArray>{"a.txt", "b.txt"}));
    EXPECT_EQ(namesIn(homeTrash() + "/info"), (QList<QByteArray>{"a.txt.trashinfo", "b.txt.trashinfo"}));
    // The info file has to belong to the second a.txt, so its original place is the other folder.
    EXPECT_EQ(TrashCan::originalPlace(FileUrl::fromPath(files + "a.txt")),
              FileUrl::fromPath(temp.path("other/a.txt")));
    EXPECT_EQ(test::readFile(temp.path("a.txt")), "old a.txt");
    EXPECT_EQ(test::readFile(temp.path("d.txt")), "old d.txt");
    appCommandsEraseTrash();
}

TEST(AppCommands, AnEmptyTrashBeepsWithoutAQuestion) {
    appCommandsEraseTrash();
    // The answer would agree to erasing, but with nothing to erase it is never asked for.
    const EmptyRun run = emptyTrash(0);
    EXPECT_EQ(run.asked, 0);
    EXPECT_EQ(run.beeps, 1);
}

TEST(AppCommands, ALinkedTrashIsNotEmptied) {
    // A Trash folder that is a link elsewhere is not the user's Trash.
    TempDir temp;
    temp.writeFile("elsewhere/files/keep.txt", "keep");
    const QByteArray trash = homeTrash();
    // symlink fails when the path already exists, so the real Trash goes first. The link's target
    // has an item in "files", which would show up in the list if the link were followed.
    removeTree(trash);
    ASSERT_EQ(::symlink(temp.path("elsewhere").constData(), trash.constData()), 0);
    EXPECT_TRUE(EmptyTrash::items(EmptyTrash::trashFolders()).isEmpty());
    ::unlink(trash.constData());
}

// Only the kernel's own file systems, automount triggers and the read-only
// images packages are mounted from are left out: every other mount may
// hold a Trash of the user's, read on that mount's own pool.
TEST(EmptyTrash, EveryMountThatMayHoldATrashIsLookedAtOnce) {
    const auto mount = [](const char* point, const char* type) {
        MountEntry entry;
        entry.mountPoint = point;
        entry.fsType = type;
        return entry;
    };
    const QList<MountEntry> table = {
        mount("/", "ext4"),
        mount("/proc", "proc"),
        mount("/sys", "sysfs"),
        mount("/sys/fs/cgroup", "cgroup2"),
        mount("/dev/pts", "devpts"),
        mount("/tmp", "tmpfs"),
        mount("/snap/core/1", "squashfs"),
        mount("/mnt/auto", "autofs"),
        mount("/mnt/auto", "nfs4"),
        mount("/media/me/STICK", "vfat"),
        mount("/home/me/server", "fuse.sshfs"),
        mount("/", "ext4"),
    };
    // Twelve rows give five places. Six are dropped by type, and the second "/" adds nothing to
    // the first. "/mnt/auto" stays because of its nfs4 row, although the autofs row at the same
    // point is left out.
    EXPECT_EQ(EmptyTrash::trashMountPoints(table),
              (QList<QByteArray>{"/", "/tmp", "/mnt/auto", "/media/me/STICK", "/home/me/server"}));
}

// Each Trash is read on the pool of its own volume: one on a mount that
// stops answering holds back neither the others' reading nor the system
// pool, and the items come once every volume has answered, the home
// Trash's first, then each mount's in order.
TEST(EmptyTrash, EachVolumesTrashIsReadOnThatVolumesPool) {
    TempDir temp;
    // A volume's own Trash is named after the user's number, for example ".Trash-1000" for user
    // 1000.
    const QByteArray number = QByteArray::number(uint(::getuid()));
    const QByteArray home = temp.path("home/Trash");
    const QByteArray hung = temp.makeFolder("Hung"), other = temp.makeFolder("Other");
    temp.writeFile("home/Trash/files/h.txt", "h");
    temp.writeFile("home/Trash/info/h.txt.trashinfo", "[Trash Info]\nPath=/h.txt\n");
    for (const QByteArray& volume : {QByteArray("Hung"), QByteArray("Other")}) {
        temp.writeFile(volume + "/.Trash-" + number + "/files/" + volume.toLower() + ".txt", volume);
        temp.writeFile(volume + "/.Trash-" + number + "/info/" + volume.toLower() + ".txt.trashinfo",
                       "[Trash Info]\nPath=" + volume.toLower() + ".txt\n");
    }
    // Makes two plain folders count as volumes, so that each has a pool of its own to be checked.
    WorkPools::setTestVolumes({hung, other});
    // What looks at the hung volume waits until it answers again; each look
    // notes the pool of its thread.
    std::mutex lock;
    std::condition_variable answered;
    bool answering = false;
    QHash<QByteArray, QSet<QString>> pools;
    MountStall::setHook([&](const QByteArray& path) {
        if (!path.startsWith(temp.path(""))) return;
        std::unique_lock guard(lock);
        pools[path].insert(QThread::currentThread()->objectName());
        // The main thread is never held, since it runs the event loop the test waits with.
        // wait_for gives up the lock while it sleeps, so looks from other pools can still be
        // noted.
        if (path.startsWith(hung + '/') && QThread::currentThread() != QCoreApplication::instance()->thread())
            answered.wait_for(guard, std::chrono::seconds(20), [&] { return answering; });
    });
    // Joins the pools of all paths noted under a folder. Comparing the result with a set of one
    // name therefore also fails when a single look came from a wrong thread.
    const auto poolsOf = [&](const QByteArray& folder) {
        std::lock_guard guard(lock);
        QSet<QString> found;
        for (auto it = pools.cbegin(); it != pools.cend(); ++it)
            if (it.key().startsWith(folder)) found.unite(it.value());
        return found;
    };
    std::optional<QList<FreedesktopTrash::Seen>> items;
    // The mount points come from the third argument instead of the system's table, and their order
    // decides the order of the result.
    EmptyTrash::gather(
        qApp, home,
        [&] {
            return QList<QByteArray>{hung, other};
        },
        [&](const QList<FreedesktopTrash::Seen>& found) { items = found; });
    // The hung volume is noted as well, because the hook records the pool before it starts to
    // wait.
    EXPECT_TRUE(waitFor(
        [&] { return !poolsOf(other).isEmpty() && !poolsOf(home).isEmpty() && !poolsOf(hung).isEmpty(); }));
    EXPECT_EQ(poolsOf(other), QSet<QString>{LookupPools::volumePool(other)});
    EXPECT_EQ(poolsOf(home), QSet<QString>{LookupPools::volumePool(home)});
    EXPECT_EQ(poolsOf(hung), QSet<QString>{LookupPools::volumePool(hung)});
    // Gives a result sent too early the time to arrive; without this pause the next check could
    // pass by chance.
    runFor(100);
    EXPECT_FALSE(items.has_value());

    {
        // The flag changes under the lock, so a waiting thread cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard guard(lock);
        answering = true;
    }
    answered.notify_all();
    EXPECT_TRUE(waitFor([&] { return items.has_value(); }));
    // The hook refers to locals of this test, so it is taken out and the pools are run to their
    // end before those go. The test volumes stay until that work is done.
    MountStall::setHook({});
    WorkPools::waitForDone(20000);
    WorkPools::setTestVolumes({});
    QList<QByteArray> names;
    for (const FreedesktopTrash::Seen& item : items.value_or(QList<FreedesktopTrash::Seen>()))
        names.append(FileUrl::lastPathComponent(item.inTrash));
    // The hung volume answered last and still comes before the other one: the order follows the
    // list of mounts, not the time of the answers.
    EXPECT_EQ(names, (QList<QByteArray>{"h.txt", "hung.txt", "other.txt"}));
}

TEST(AppCommands, CommandsOfMissingPartsAreDisabledAndUndoReadsPlainly) {
    AppCommands& commands = AppCommands::shared();
    // As before anything is wired.
    const AppCommands::Handlers wired = std::exchange(commands.services(), {});
    QAction item;
    for (const char* command : {"showSettings:", "showProblems:", "showUndoHistory:", "showStart:",
                                "toggleShelf:", "chooseTheme:", "connectToServer:", "showTimeMachine:"}) {
        SCOPED_TRACE(command);
        // A command without its handler is still known, so respondsTo says yes while validate says
        // no and the menu item is disabled.
        EXPECT_TRUE(commands.respondsTo(QString::fromLatin1(command)));
        EXPECT_FALSE(commands.validate(QString::fromLatin1(command), &item));
    }
    int shown = 0;
    commands.services().showProblems = [&] { ++shown; };
    EXPECT_TRUE(commands.validate(QStringLiteral("showProblems:"), &item));
    commands.perform(QStringLiteral("showProblems:"));
    EXPECT_EQ(shown, 1);
    commands.services().showProblems = {};

    // validate also writes the item's text. With nothing recorded there is no name to add, so the
    // bare word is expected; an operation left over from another test would break this.
    EXPECT_FALSE(commands.validate(QStringLiteral("undo:"), &item));
    EXPECT_EQ(item.text(), QStringLiteral("Undo"));
    EXPECT_FALSE(commands.validate(QStringLiteral("redo:"), &item));
    EXPECT_EQ(item.text(), QStringLiteral("Redo"));
    commands.services() = wired;
}

// Edit › Undo names the item as written: a tab in its name can't push the
// rest of the name into the shortcut column, a "&" is no mnemonic and a
// direction change shows as a mark.
TEST(AppCommands, UndoNamesAnItemWithATabOrAnAmpersandAsWritten) {
    // Nothing is renamed on disk: the record alone feeds the menu text, so the paths need not
    // exist. The last three bytes before ".txt" are U+202E, the right-to-left override.
    auto record = OperationRecord::make(OperationRecord::Kind::rename);
    record->add(OperationRecord::Step::renamed(FileUrl::fromPath("/in/a\tCtrl+Q & \xE2\x80\xAE.txt"),
                                               FileUrl::fromPath("/in/b.txt")));
    OperationCenter::shared().record(record);
    QAction item;
    EXPECT_TRUE(AppCommands::shared().validate(QStringLiteral("undo:"), &item));
    EXPECT_FALSE(item.text().contains(u'\t'));
    // The old name is the one shown. Its tab becomes the visible sign U+2409, "&" is doubled so
    // that the menu draws one, and the override turns into the mark RLO in brackets.
    EXPECT_TRUE(item.text().endsWith(QStringLiteral("\u201Ca\u2409Ctrl+Q && \u27E8RLO\u27E9.txt\u201D")))
        << item.text().toStdString();
    // The undo list is shared, and a record left here would put a name into the plain "Undo" of
    // other tests.
    OperationCenter::shared().undoManager().clear();
}

} // namespace

#include "Design/ThemePreset.h"
#include "ShellWiring.h"

namespace {

TEST(AppCommands, ChoosingAThemeTakesTheMenuItemsIdentifier) {
    const test::ShellWiring wiring;
    CommandRouter::shared().setApplicationResponder(&AppCommands::shared());
    // Starts from a different preset, so that finding "ocean" afterwards proves a change.
    ThemePreset::apply(*ThemePreset::withID(QStringLiteral("indigo")));
    EXPECT_TRUE(CommandRouter::shared().perform(QStringLiteral("chooseTheme:"), QStringLiteral("ocean")));
    EXPECT_EQ(ThemePreset::cached().id, QStringLiteral("ocean"));
    // No such preset, or no text: nothing changes.
    CommandRouter::shared().perform(QStringLiteral("chooseTheme:"), QStringLiteral("plaid"));
    // The number 3 stands for an argument that is no text; like the unknown name before it, it
    // must leave both the theme and the saved setting alone.
    CommandRouter::shared().perform(QStringLiteral("chooseTheme:"), 3);
    EXPECT_EQ(ThemePreset::cached().id, QStringLiteral("ocean"));
    EXPECT_EQ(UserDefaults::standard().stringValue(ThemePreset::settingKey), QStringLiteral("ocean"));
    CommandRouter::shared().setApplicationResponder(nullptr);
}

} // namespace

#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QMainWindow>

namespace {

TEST(AppCommands, SettingsShowOverAPaneOnceAndComeForwardAgain) {
    const test::ShellWiring wiring;
    TempDir temp;
    BrowserWindowController* window = BrowserWindowController::open(temp.url({}, true));
    QCoreApplication::processEvents();
    AppCommands::shared().perform(QStringLiteral("showSettings:"));
    QCoreApplication::processEvents();
    // The settings are registered under the browser's own window: they are a page inside it, not a
    // window of their own.
    EXPECT_EQ(ToolWindow::window(QStringLiteral("settings")), window->window());
    EXPECT_EQ(window->window()->findChildren<SettingsPageView*>().size(), 1);
    AppCommands::shared().perform(QStringLiteral("showSettings:"));
    QCoreApplication::processEvents();
    // The second command must find the page already there; a count of two would mean it had built
    // another.
    EXPECT_EQ(window->window()->findChildren<SettingsPageView*>().size(), 1);
    window->window()->close();
    // processEvents leaves deletions put off with deleteLater pending, so they are sent here,
    // while the wiring and the temporary folder still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
