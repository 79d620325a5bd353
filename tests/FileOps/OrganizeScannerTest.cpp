/*
 * Builds small folder trees on disk, scans them, and compares the returned items, folder count and
 * flags with what the tree should yield. Tests of the walk pass a predicate that answers whether a
 * file is open elsewhere, so running processes can't change the result. The open-file tests use
 * the default scanner and a real child process, which must already hold the file when the question
 * is asked and must be ended afterwards. Item paths are absolute; `names` and `find` relate them
 * to the scan's root.
 */
#include "FileOps/Organize/OrganizeScanner.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

QString text(const QByteArray& path) {
    return FileName::decode(path);
}

// Relative paths of the items in walk order.
QStringList names(const OrganizeScan& scan) {
    // The extra 1 skips the slash: with root "/tmp/t" (6 characters), "/tmp/t/Sub/one.txt" is cut
    // at 7 and leaves "Sub/one.txt".
    QStringList list;
    for (const OrganizeItem& item : scan.items)
        list.append(item.path.mid(scan.root.size() + 1));
    return list;
}

// The pointer leads into `scan.items`, so it lasts no longer than the scan; null means no item has
// that path.
const OrganizeItem* find(const OrganizeScan& scan, const QString& relative) {
    for (const OrganizeItem& item : scan.items)
        if (item.path == scan.root + QLatin1Char('/') + relative) return &item;
    return nullptr;
}

const auto never = [](const QString&) { return false; };

// Whether the process holds the file open (one of its descriptors is it).
bool holds(pid_t pid, const QByteArray& path) {
    // Device and inode identify the file, since stat follows the /proc link to whatever the
    // descriptor has open.
    const std::optional<FileStatus> file = FileStatus::read(path);
    if (!file) return false;
    const QByteArray folder = "/proc/" + QByteArray::number(qint64(pid)) + "/fd";
    // Looks at descriptors 0 to 63; stat fails for a number that isn't open, and the loop moves
    // on.
    for (int fd = 0; fd < 64; ++fd) {
        struct stat st {};
        const QByteArray link = folder + '/' + QByteArray::number(fd);
        if (::stat(link.constData(), &st) == 0 && st.st_dev == file->device && st.st_ino == file->inode)
            return true;
    }
    return false;
}

TEST(OrganizeScanner, LeavesOutHiddenEntriesAndSortsByCharacterCode) {
    TempDir dir;
    dir.writeFile("b.txt");
    dir.writeFile("B.txt");
    dir.writeFile("a.txt");
    dir.writeFile(".DS_Store");
    dir.writeFile(".secret");
    dir.writeFile("Icon\r");
    dir.writeFile("listed.txt");
    // A `.hidden` file names entries to leave out, so listed.txt is missing below although its own
    // name is ordinary.
    dir.writeFile(".hidden", "listed.txt\n");
    const OrganizeScan scan = OrganizeScanner(never).scan(text(dir.path()), false);
    EXPECT_EQ(scan.root, text(dir.path()));
    // Character codes put "B" (66) before "a" (97) and "b" (98); an order that ignores case would
    // start with a.txt.
    EXPECT_EQ(names(scan), QStringList({"B.txt", "a.txt", "b.txt"}));
    EXPECT_FALSE(scan.truncated);
}

TEST(OrganizeScanner, WithoutSubfoldersCountsFoldersButTakesUnfinishedDownloads) {
    TempDir dir;
    dir.writeFile("Photos/a.jpg");
    dir.writeFile("node_modules/x/index.js");
    dir.writeFile("Movie.download/part1", QByteArray(5000, 'x'));
    dir.writeFile("top.pdf", "pdf");
    const OrganizeScan scan = OrganizeScanner(never).scan(text(dir.path()), false);
    // Photos and node_modules are the two. Movie.download is a folder on disk too, but it is taken
    // as an item and not counted.
    EXPECT_EQ(scan.folderCount, 2);
    EXPECT_EQ(names(scan), QStringList({"Movie.download", "top.pdf"}));
    const OrganizeItem* download = find(scan, QStringLiteral("Movie.download"));
    ASSERT_TRUE(download);
    EXPECT_GT(download->bytes, 0);
    // For a download folder both sizes are the same sum of its contents; for top.pdf below,
    // `length` is its 3 bytes of text.
    EXPECT_EQ(download->length, download->bytes);
    const OrganizeItem* top = find(scan, QStringLiteral("top.pdf"));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->length, 3);
    EXPECT_TRUE(top->folder.isEmpty());
}

TEST(OrganizeScanner, WithSubfoldersEntersPlainFoldersAndKeepsProjectsWhole) {
    TempDir dir;
    dir.writeFile("App/package.json", "{}");
    dir.writeFile("App/src/main.js", QByteArray(10000, 'x'));
    dir.writeFile("node_modules/lib/index.js", "x");
    dir.writeFile("Sub/one.txt");
    dir.writeFile("Sub/Deeper/two.txt");
    dir.writeFile("Tool.app/Contents/binary", QByteArray(8000, 'x'));
    dir.writeFile("Tool.app/Contents/Info.plist", "<plist/>");
    dir.makeFolder("Target");
    dir.writeFile("Target/inside.txt");
    dir.makeSymlink("LinkToTarget", dir.path("Target"));
    const OrganizeScan scan = OrganizeScanner(never).scan(text(dir.path()), true);
    // Nothing is left to count: a folder is either entered or taken whole as one item.
    EXPECT_EQ(scan.folderCount, 0);
    // Target/inside.txt is listed once and the link appears as itself, so links aren't followed.
    // "Sub/Deeper" comes before "Sub/one.txt" because "D" (68) sorts before "o" (111).
    EXPECT_EQ(names(scan), QStringList({"App", "LinkToTarget", "Sub/Deeper/two.txt", "Sub/one.txt",
                                        "Target/inside.txt", "Tool.app", "node_modules"}));
    const OrganizeItem* app = find(scan, QStringLiteral("App"));
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->isProjectFolder);
    // A project's size is that of everything in it, here at least the 10000 bytes of main.js.
    EXPECT_EQ(app->bytes, OrganizeScanner::folderSize(app->path));
    EXPECT_GE(app->bytes, 10000);
    EXPECT_TRUE(find(scan, QStringLiteral("node_modules"))->isProjectFolder);
    EXPECT_EQ(find(scan, QStringLiteral("Sub/one.txt"))->folder, QStringLiteral("Sub"));
    EXPECT_EQ(find(scan, QStringLiteral("Sub/Deeper/two.txt"))->folder, QStringLiteral("Sub/Deeper"));
    const OrganizeItem* tool = find(scan, QStringLiteral("Tool.app"));
    // A package is kept whole like a project, but isn't flagged as one.
    EXPECT_FALSE(tool->isProjectFolder);
    EXPECT_GE(tool->bytes, 8000);
    const OrganizeItem* link = find(scan, QStringLiteral("LinkToTarget"));
    EXPECT_TRUE(link->isLink);
}

TEST(OrganizeScanner, StopsTwelveLevelsDown) {
    TempDir dir;
    QByteArray deep;
    // Gives "d1/d2/…/d12/". found.txt lies in the twelfth folder and is reached; `below` would be
    // the thirteenth and isn't entered.
    for (int level = 1; level <= 12; ++level)
        deep += "d" + QByteArray::number(level) + '/';
    dir.writeFile(deep + "found.txt");
    dir.writeFile(deep + "below/lost.txt");
    const OrganizeScan scan = OrganizeScanner(never).scan(text(dir.path()), true);
    // Has to stop the test on failure, because `items[0]` is read next.
    ASSERT_EQ(scan.items.size(), 1);
    EXPECT_TRUE(scan.items[0].path.endsWith(u"d12/found.txt"));
    EXPECT_EQ(scan.folderCount, 0);
}

TEST(OrganizeScanner, ItemLimitTruncatesAndSkipsTheInUseQuestion) {
    // Exactly the limit is a complete scan; 5000 more still gives `maxItems` items, now with
    // `truncated` set.
    for (const int files : {OrganizeScanner::maxItems, OrganizeScanner::maxItems + 5000}) {
        TempDir dir;
        for (int i = 0; i < files; ++i) {
            const QByteArray path = dir.path("f" + QByteArray::number(i));
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        int asked = 0;
        // Answers yes to whatever is asked, so a single question would show both in the counter
        // and in an item's flag.
        const OrganizeScan scan = OrganizeScanner([&](const QString&) {
                                      ++asked;
                                      return true;
                                  }).scan(text(dir.path()), false);
        EXPECT_EQ(scan.items.size(), OrganizeScanner::maxItems) << files;
        EXPECT_EQ(scan.truncated, files > OrganizeScanner::maxItems) << files;
        // Holds for the untruncated round as well: reaching the limit is enough to skip the
        // question.
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(std::none_of(scan.items.begin(), scan.items.end(),
                                 [](const OrganizeItem& i) { return i.isOpenElsewhere; }));
    }
}

TEST(OrganizeScanner, SmallScansAskAboutFilesButNotLinksOrProjects) {
    TempDir dir;
    dir.writeFile("a.txt");
    dir.writeFile("b.txt");
    dir.makeSymlink("link", "a.txt");
    dir.writeFile("proj/Cargo.toml");
    QStringList asked;
    const OrganizeScan scan = OrganizeScanner([&](const QString& path) {
                                  asked.append(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
                                  return path.endsWith(u"b.txt");
                              }).scan(text(dir.path()), true);
    // The link and proj, a project by its Cargo.toml, are items too, yet nothing was asked about
    // them. The list also fixes the order of asking.
    EXPECT_EQ(asked, QStringList({"a.txt", "b.txt"}));
    EXPECT_FALSE(find(scan, QStringLiteral("a.txt"))->isOpenElsewhere);
    EXPECT_TRUE(find(scan, QStringLiteral("b.txt"))->isOpenElsewhere);
}

TEST(FileInUse, SeesFilesOpenInAnotherProcessOnly) {
    TempDir dir;
    const QByteArray held = dir.writeFile("held.txt", "x");
    const QByteArray mine = dir.writeFile("mine.txt", "x");
    // This process keeps mine.txt open until the end of the test, to show that its own descriptors
    // don't count.
    const int fd = ::open(mine.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FileInUse::isOpenElsewhere(text(held)));

    QProcess child;
    // The file becomes the child's standard input, so `sleep` holds it open without ever reading
    // it.
    child.setStandardInputFile(QString::fromLocal8Bit(held));
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    // The child has the descriptor only once it runs, so asking earlier could miss it.
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(FileInUse::isOpenElsewhere(text(held)));
    EXPECT_FALSE(FileInUse::isOpenElsewhere(text(mine)));
    // Without a predicate the scanner looks at real processes and has to agree with the direct
    // answers above.
    const OrganizeScan scan = OrganizeScanner().scan(text(dir.path()), false);
    EXPECT_TRUE(find(scan, QStringLiteral("held.txt"))->isOpenElsewhere);
    EXPECT_FALSE(find(scan, QStringLiteral("mine.txt"))->isOpenElsewhere);
    // Ends the child now instead of after its 60 seconds, and waits so that it is reaped before
    // `child` is destroyed.
    child.kill();
    child.waitForFinished();
    ::close(fd);
}

TEST(OrganizeScanner, ProjectFolderTests) {
    TempDir dir;
    dir.makeFolder("plain");
    dir.writeFile("withMarker/go.mod");
    dir.makeFolder("withXcode/App.xcodeproj");
    dir.makeFolder("Thing.photoslibrary");
    dir.makeFolder("venv");
    dir.writeFile("caseMatters/makefile");
    // A folder is a project by a marker file inside (go.mod), by an entry ending in .xcodeproj, or
    // by its own name, even when empty (venv). Markers match by exact case, so "makefile" isn't
    // one, and a missing path is simply no project.
    const struct {
        const char* name;
        bool project;
    } cases[] = {{"plain", false}, {"withMarker", true}, {"withXcode", true},   {"Thing.photoslibrary", true},
                 {"venv", true},   {"missing", false},   {"caseMatters", false}};
    for (const auto& c : cases)
        EXPECT_EQ(OrganizeScanner::isProjectFolder(text(dir.path(c.name))), c.project) << c.name;
}

TEST(OrganizeScanner, FolderSizeCountsEverythingInsideButNotFoldersOrLinkTargets) {
    TempDir dir;
    dir.writeFile("f/a", QByteArray(10000, 'x'));
    dir.writeFile("f/.hidden/b", QByteArray(10000, 'x'));
    // Lies outside `f` and is far bigger than its contents, so following the link would push the
    // sum past the upper bound below.
    dir.writeFile("big", QByteArray(100000, 'x'));
    dir.makeSymlink("f/link", dir.path("big"));
    const int64_t size = OrganizeScanner::folderSize(text(dir.path("f")));
    // Two files of 10000 bytes, one of them in a hidden folder, make the lower bound.
    EXPECT_GE(size, 20000);
    EXPECT_LT(size, 100000);
    EXPECT_EQ(OrganizeScanner::folderSize(text(dir.path("missing"))), 0);
}

} // namespace

// A helper this program runs only to show a file (a video's thumbnail frame,
// its length) holds it open for a moment: that is no other program using it,
// and Organize leaves no file behind for it. Any other child still counts.
TEST(FileInUse, AHelperReadingAFileForDisplayIsThisProgram) {
    // Both rounds run the same child on the same kind of file; only the display flag differs, so
    // it alone decides the answer.
    for (const bool forDisplay : {true, false}) {
        SCOPED_TRACE(forDisplay ? "display reader" : "other child");
        TempDir dir;
        const QByteArray clip = dir.writeFile("clip.mov", "x");
        ChildProcess child;
        child.setReadsForDisplay(forDisplay);
        // Holds the file open until its input ends.
        ASSERT_TRUE(child.start("/bin/sh", {"-c", "exec 3<\"$0\"; read line", clip}, {}));
        // `start` can return before the shell has run its `exec`, so wait until the descriptor is
        // really there.
        ASSERT_TRUE(test::waitFor([&] { return holds(child.pid(), clip); }));
        EXPECT_EQ(ChildProcess::displayReaders().contains(child.pid()), forDisplay);
        EXPECT_EQ(FileInUse::isOpenElsewhere(text(clip)), !forDisplay);
        const OrganizeScan scan = OrganizeScanner().scan(text(dir.path()), false);
        EXPECT_EQ(find(scan, QStringLiteral("clip.mov"))->isOpenElsewhere, !forDisplay);
        // Kept now, for the check made after the child has ended.
        const pid_t pid = child.pid();
        // The newline satisfies `read`, which then returns 0 and so does the shell; a bare end of
        // input would make it fail.
        EXPECT_EQ(child.communicate("\n").exitStatus, 0);
        // Once reaped, its number may be another process's.
        EXPECT_FALSE(ChildProcess::displayReaders().contains(pid));
    }
}
