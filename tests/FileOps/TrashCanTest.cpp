/*
 * Exercises moving items to a Trash and putting them back, using real folders on disk. An item
 * goes in through trash(), which returns its URL in the Trash; that URL is then the handle for
 * originalPlace(), putBack() and forgetTrashed(). The tests check the item under files together
 * with its partner under info, since the two must come and go as a pair. Tests that place items by
 * hand give them names of their own because they share the home Trash. Checks that need a second
 * file system use /dev/shm and are left out where it isn't available.
 */
#include "FileOps/OperationError.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

QByteArray homeTrash() {
    return SupportPaths::dataHome() + "/Trash";
}

// Going up twice drops the item's name and the files folder: /T/files/a.txt gives /T, then
// /T/info/a.txt.trashinfo. Only the item's path is used, so this serves a volume's Trash as well
// as the home one.
QByteArray infoOf(const QByteArray& inTrash) {
    const QByteArray folder = FileUrl::parentPath(FileUrl::parentPath(inTrash));
    return folder + "/info/" + FileUrl::lastPathComponent(inTrash) + ".trashinfo";
}

} // namespace

TEST(TrashCan, SystemTrashFollowsTheFreedesktopLayout) {
    TempDir dir;
    // The space and the percent sign both need escaping in the info file, while the slashes must
    // stay: the path there ends in a%20folder/report%2050%25.pdf.
    const QByteArray original = dir.writeFile("a folder/report 50%.pdf", "one");
    dir.writeFile("other/report 50%.pdf", "two");

    const QUrl first = TrashCan::system().trash(FileUrl::fromPath(original));
    const QByteArray firstPath = FileUrl::path(first);
    EXPECT_EQ(firstPath, homeTrash() + "/files/report 50%.pdf");
    EXPECT_FALSE(test::exists(original));
    EXPECT_EQ(test::readFile(firstPath), "one");
    const QByteArray info = test::readFile(infoOf(firstPath));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate="))
        << info.constData();
    // The date has whole seconds and no zone, and its line break must be the last byte of the
    // file.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$"))
            .match(QString::fromLatin1(info))
            .hasMatch());
    EXPECT_EQ(FreedesktopTrash::pathFromInfo(info), original);
    EXPECT_EQ(TrashCan::originalPlace(first), FileUrl::fromPath(original));

    // The same name again gets a free numbered name.
    const QUrl second = TrashCan::system().trash(dir.url("other/report 50%.pdf"));
    // The number goes before the extension and counting starts at 2, so the percent sign stays
    // part of the base name.
    EXPECT_EQ(FileUrl::path(second), homeTrash() + "/files/report 50% 2.pdf");

    // Put back restores the original place and removes the info file.
    EXPECT_EQ(TrashCan::putBack(first), FileUrl::fromPath(original));
    EXPECT_EQ(test::readFile(original), "one");
    EXPECT_FALSE(test::exists(infoOf(firstPath)));

    // Undo moves items back itself; forgetting removes only a stale info file.
    const QByteArray secondPath = FileUrl::path(second);
    EXPECT_FALSE(TrashCan::forgetTrashed(second)); // still in the Trash
    // A plain rename takes the item out behind the Trash's back and leaves its info file orphaned,
    // which is the one state in which forgetTrashed() may delete it.
    ASSERT_EQ(::rename(secondPath.constData(), dir.path("other/report 50%.pdf").constData()), 0);
    EXPECT_TRUE(TrashCan::forgetTrashed(second));
    EXPECT_FALSE(test::exists(infoOf(secondPath)));
    // A path that isn't in a Trash has no info file to forget, so the answer is false even though
    // the item exists.
    EXPECT_FALSE(TrashCan::forgetTrashed(dir.url("other/report 50%.pdf")));
}

TEST(TrashCan, NamesThatAreNotUtf8OrAreLongTrashAndComeBackIntact) {
    TempDir dir;
    // Each of the last three names is exactly 255 bytes, the longest a name may be on common Linux
    // file systems: 250 + 5 for the third, 121 + 2 * 67 for the fourth. They fit as they are, but
    // not with .trashinfo added, so the Trash has to shorten them and rely on the info file for
    // the full name.
    const QList<QByteArray> names{
        QByteArray("bad \xff\xfe name.txt"),
        QByteArray(255, 'n'),
        QByteArray(250, 'x') + ".pdf\xff",
        QByteArray(121, 'a') + QByteArray("\xC3\xA9").repeated(67),
    };
    for (const QByteArray& name : names) {
        ASSERT_LE(name.size(), 255);
        // The name doubles as the content, so reading it back shows that the right item returned.
        const QByteArray original = dir.writeFile(name, name);
        const QUrl inTrash = TrashCan::system().trash(FileUrl::fromPath(original));
        const QByteArray inTrashPath = FileUrl::path(inTrash);
        EXPECT_FALSE(test::exists(original));
        // The 10 is the length of .trashinfo, which leaves at most 245 bytes for the name in the
        // Trash.
        EXPECT_LE(FileUrl::lastPathComponent(inTrashPath).size() + 10, 255);
        EXPECT_TRUE(test::exists(infoOf(inTrashPath)));
        // This has to be asked before putBack(), which deletes the info file that holds the
        // answer.
        EXPECT_EQ(TrashCan::originalPlace(inTrash), FileUrl::fromPath(original));
        EXPECT_EQ(FileUrl::path(TrashCan::putBack(inTrash)), original);
        EXPECT_EQ(test::readFile(original), name);
        EXPECT_FALSE(test::exists(infoOf(inTrashPath)));
    }
    // Shortened names in the Trash don't cut a UTF-8 sequence in two.
    const QByteArray cut = FreedesktopTrash::candidateName(QByteArray("\xC3\xA9").repeated(127), 3);
    // The name is 254 bytes of two-byte characters, so cutting it at an odd length such as 245
    // would split one. A split sequence decodes to a replacement character and encodes to other
    // bytes, which the round trip below would show.
    EXPECT_LE(cut.size(), 245);
    EXPECT_TRUE(QString::fromUtf8(cut).toUtf8() == cut);
}

TEST(TrashCan, SystemTrashFailsForMissingItemsAndPutBackNeverReplaces) {
    TempDir dir;
    // A try block is used instead of EXPECT_THROW because the error's code and errno are checked
    // too.
    try {
        TrashCan::system().trash(dir.url("missing"));
        FAIL() << "trashing a missing item succeeded";
    } catch (const OperationError& e) {
        EXPECT_EQ(e.code(), OperationError::Code::system);
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
    const QByteArray original = dir.writeFile("note.txt", "old");
    const QUrl inTrash = TrashCan::system().trash(FileUrl::fromPath(original));
    // A new item takes the name while the old one is in the Trash. Putting back must then fail and
    // leave both contents as they were.
    dir.writeFile("note.txt", "new");
    try {
        TrashCan::putBack(inTrash);
        FAIL() << "put back replaced an item";
    } catch (const OperationError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Something named \u201Cnote.txt\u201D is already there."));
    }
    EXPECT_EQ(test::readFile(original), "new");
    EXPECT_EQ(test::readFile(FileUrl::path(inTrash)), "old");
}

TEST(TrashCan, VolumeTrashOnAnotherFileSystemUsesTopFolderAndRelativePath) {
    const test::OtherVolumeDir otherVolume;
    const QByteArray& folder = otherVolume.path();
    if (folder.isEmpty()) GTEST_SKIP() << "/dev/shm is not a separate, writable file system here";
    const QByteArray topTrash = "/dev/shm/.Trash-" + QByteArray::number(::getuid());
    // Noted before anything is trashed, so that the cleanup at the end removes the volume's Trash
    // only if this test caused it to be made.
    const bool hadTopTrash = test::exists(topTrash);
    const QByteArray original = folder + "/data \xff.bin";
    const int fd = ::open(original.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const QUrl inTrash = TrashCan::system().trash(FileUrl::fromPath(original));
    const QByteArray inTrashPath = FileUrl::path(inTrash);
    EXPECT_TRUE(inTrashPath.startsWith(topTrash + "/files/")) << inTrashPath.constData();
    struct stat st {};
    ASSERT_EQ(::lstat(topTrash.constData(), &st), 0);
    // The mask covers the permission bits and the setuid, setgid and sticky bits, so the folder
    // must be open to its owner and nobody else.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A volume's info file stores the path from the volume's top folder: /dev/shm/t/data.bin is
    // kept as t/data.bin. pathFromInfo() returns that text unresolved, and putBack() joins it to
    // the top folder again.
    const QByteArray relative = original.mid(qsizetype(qstrlen("/dev/shm/")));
    EXPECT_EQ(FreedesktopTrash::pathFromInfo(test::readFile(infoOf(inTrashPath))), relative);
    EXPECT_EQ(FileUrl::path(TrashCan::putBack(inTrash)), original);
    EXPECT_TRUE(test::exists(original));

    if (!hadTopTrash) test::removeTree(topTrash);
}

TEST(TrashCan, FolderTrashNumbersTakenNamesAndNeverCopies) {
    TempDir dir;
    // The bin folder isn't made here, so the first item trashed has to bring it into being.
    const QUrl bin = dir.url("scratch/bin", true);
    const TrashCan can = TrashCan::folder(bin);
    dir.writeFile("a/report.pdf", "1");
    dir.writeFile("b/report.pdf", "2");
    dir.writeFile("c/report 3.pdf", "3");
    dir.writeFile("d/report 3.pdf", "4");
    EXPECT_EQ(FileUrl::path(can.trash(dir.url("a/report.pdf"))), dir.path("scratch/bin/report.pdf"));
    EXPECT_EQ(FileUrl::path(can(dir.url("b/report.pdf"))), dir.path("scratch/bin/report 2.pdf"));
    EXPECT_EQ(FileUrl::path(can(dir.url("c/report 3.pdf"))), dir.path("scratch/bin/report 3.pdf"));
    // A taken name that already ends in a number counts on from it, giving report 4.pdf and not
    // report 3 2.pdf. The first report 3.pdf kept its name because nothing held it yet.
    EXPECT_EQ(FileUrl::path(can(dir.url("d/report 3.pdf"))), dir.path("scratch/bin/report 4.pdf"));
    EXPECT_EQ(test::readFile(dir.path("scratch/bin/report 4.pdf")), "4");

    const test::OtherVolumeDir otherVolume;
    const QByteArray& other = otherVolume.path();
    // Returns instead of skipping, since the numbering checks above have already run and count as
    // a result.
    if (other.isEmpty()) return;
    const QByteArray item = other + "/far.txt";
    const int fd = ::open(item.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ::close(fd);
    try {
        can(FileUrl::fromPath(item));
        ADD_FAILURE() << "an item on another file system was trashed";
    } catch (const OperationError& e) {
        // EXDEV is what rename() reports across file systems. Seeing it here, with the item still
        // in place below, shows that there is no fallback to copy and delete.
        EXPECT_EQ(e.errorNumber(), EXDEV);
    }
    EXPECT_TRUE(test::exists(item));
}

namespace {

void writeAt(const QByteArray& path, const QByteArray& content) {
    // AtomicFile::write() makes missing parent folders, which the callers rely on. A failed ASSERT
    // leaves only this helper, so the calling test carries on.
    ASSERT_TRUE(AtomicFile::write(path, content)) << path.constData();
}

// Puts an item into a Trash folder by hand, with an info file saying `pathInInfo`.
QByteArray placeInTrash(const QByteArray& trashFolder, const QByteArray& name, const QByteArray& pathInInfo) {
    // Item and info file are paired by name alone, so both writes must use the same one. The date
    // is fixed at 0 because putting back doesn't depend on it.
    writeAt(trashFolder + "/files/" + name, "trashed");
    writeAt(trashFolder + "/info/" + name + ".trashinfo", FreedesktopTrash::infoText(pathInInfo, 0));
    return trashFolder + "/files/" + name;
}

} // namespace

TEST(TrashCan, PutBackGoesOnlyWhereTheTrashMayHoldItems) {
    TempDir dir;
    const test::OtherVolumeDir otherVolume;
    // Stays empty without a second file system, which makes the last case's neverMade empty too
    // and lets the loop pass over it.
    const QByteArray elsewhere = otherVolume.available() ? otherVolume.path("elsewhere") : QByteArray();
    struct Case {
        const char* what;
        QByteArray pathInInfo;
        QByteArray neverMade; // a folder put back must not make
    };
    // The dot and dot-dot paths would land inside the test folder if they were resolved, yet they
    // are refused: such steps are not accepted at all, wherever they lead.
    const QList<Case> homeCases{
        {"relative path in the home Trash", "made/x", homeTrash() + "/made"},
        {"dot-dot steps", dir.path("a/../b/x"), dir.path("b")},
        {"a dot step", dir.path("./c/x"), dir.path("c")},
        {"another file system", elsewhere + "/x", elsewhere},
    };
    int n = 0;
    for (const Case& c : homeCases) {
        SCOPED_TRACE(c.what);
        if (c.neverMade.isEmpty()) continue; // no second file system here
        // A refused item stays in the Trash, so each case needs a name of its own.
        const QByteArray inTrash = placeInTrash(homeTrash(), "bad" + QByteArray::number(++n), c.pathInInfo);
        EXPECT_THROW(TrashCan::putBack(FileUrl::fromPath(inTrash)), OperationError);
        EXPECT_EQ(test::readFile(inTrash), "trashed");
        // The path has to be checked before any folder is made; a refusal that came later would
        // leave this folder behind.
        EXPECT_FALSE(test::exists(c.neverMade));
    }

    // A missing folder on the home file system is made; nothing is replaced.
    const QByteArray good = placeInTrash(homeTrash(), "good", dir.path("new/folder/x"));
    EXPECT_EQ(FileUrl::path(TrashCan::putBack(FileUrl::fromPath(good))), dir.path("new/folder/x"));
    EXPECT_EQ(test::readFile(dir.path("new/folder/x")), "trashed");
}

TEST(TrashCan, PutBackFromAVolumeTrashStaysInsideTheVolume) {
    const test::OtherVolumeDir otherVolume;
    if (!otherVolume.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    TempDir home;
    // A volume Trash inside the test folder: the top folder is its parent.
    const QByteArray top = otherVolume.path("top");
    const QByteArray trash = top + "/.Trash-" + QByteArray::number(::getuid());
    // Writing a file makes the top folder, which must exist before symlink() can put a link in it.
    writeAt(top + "/keep", "");
    ASSERT_EQ(::symlink(home.path().constData(), (top + "/link").constData()), 0);
    struct Case {
        const char* what;
        QByteArray pathInInfo;
    };
    // Each path leads into the home test folder by another route. The second drops the leading
    // slash with mid(1) so that the parts join into one relative path. The third has no dot-dot
    // steps and looks as if it stays in the volume, so only following the link on disk shows where
    // it ends.
    const QList<Case> cases{
        {"absolute path", home.path("abs/x")},
        {"climbing out", "../../../" + home.path("up/x").mid(1)},
        {"through a link", "link/through/x"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray inTrash = placeInTrash(trash, "bad" + QByteArray::number(++n), c.pathInInfo);
        EXPECT_THROW(TrashCan::putBack(FileUrl::fromPath(inTrash)), OperationError);
        EXPECT_EQ(test::readFile(inTrash), "trashed");
    }
    // Checked once for all the cases: not even an empty parent folder may have been made on the
    // way to a refusal.
    EXPECT_TRUE(test::namesIn(home.path()).isEmpty());

    const QByteArray good = placeInTrash(trash, "good", "made/x");
    EXPECT_EQ(FileUrl::path(TrashCan::putBack(FileUrl::fromPath(good))), top + "/made/x");
    EXPECT_EQ(test::readFile(top + "/made/x"), "trashed");
}

TEST(TrashCan, AnInfoFileThatIsAPipeOrHugeIsNotRead) {
    TempDir dir;
    writeAt(homeTrash() + "/files/piped", "trashed");
    SupportPaths::makeFolders(homeTrash() + "/info");
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((homeTrash() + "/info/piped.trashinfo").constData(), 0600), 0);
    EXPECT_EQ(TrashCan::originalPlace(FileUrl::fromPath(homeTrash() + "/files/piped")), std::nullopt);

    const QByteArray huge = placeInTrash(homeTrash(), "huge", dir.path("huge"));
    // Grows the file to 300 MiB without writing data. It still begins with valid info text, so it
    // is the size that has to make it unreadable.
    ASSERT_EQ(::truncate((homeTrash() + "/info/huge.trashinfo").constData(), 300LL << 20), 0);
    EXPECT_EQ(TrashCan::originalPlace(FileUrl::fromPath(huge)), std::nullopt);
    EXPECT_THROW(TrashCan::putBack(FileUrl::fromPath(huge)), OperationError);
    ::unlink((homeTrash() + "/info/piped.trashinfo").constData());
    ::unlink((homeTrash() + "/info/huge.trashinfo").constData());
}
