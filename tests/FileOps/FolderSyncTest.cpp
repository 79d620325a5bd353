/*
 * Runs the folder comparison on real files in temporary folders and checks the path, order and
 * difference of the rows it returns. Trees holds a left and a right root and sets modification
 * times explicitly, so which side is newer never depends on how fast a test runs. applyAction()
 * goes on from the comparison through ordering and planning to the actual copying and trashing,
 * and the tests then look at the disk and at the operation record. Other tests check that rows
 * keep their data once the comparison or container they came from is gone.
 */
#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/FolderSync.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "RecordPrinters.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using D = FolderSync::Difference;
using kestrove::test::TempDir;

namespace kestrove::FolderSync {
// Placed in the namespace of Difference so that GoogleTest finds it by argument-dependent lookup.
// The enumerator's value is the index into the names, so the table has to follow the order of the
// enum, and a new enumerator needs an entry here or the read runs past the end.
inline std::ostream& operator<<(std::ostream& os, Difference d) {
    static const char* const names[] = {"onlyLeft",          "onlyRight", "leftNewer", "rightNewer",
                                        "differentContents", "same",      "unknown",   "differentMode"};
    return os << names[size_t(d)];
}
} // namespace kestrove::FolderSync

namespace {

// The rows in their order, for a range-for.
QList<FolderSync::Row> rowsOf(const FolderSync::Rows& rows) {
    // The rows are copied out, so the list does not depend on the container. That matters in loops
    // over rowsOf(compare(...)), where the comparison result is a temporary that may be gone
    // before the first pass.
    QList<FolderSync::Row> list;
    for (qsizetype i = 0; i < rows.size(); ++i)
        list.append(rows.at(i));
    return list;
}

// A whole number of seconds, so any fraction comes from what a test adds. At this size a double
// still resolves steps of about a quarter of a microsecond, fine enough for the offsets used here.
constexpr double base = 1'700'000'000.0;

// Sets an item's modification time (seconds since 1970, fractions kept), not following links.
void setModified(const QByteArray& path, double seconds) {
    timespec times[2];
    times[0].tv_sec = 0;
    // The first entry is the access time, which is left as it is. The second is split into seconds
    // and nanoseconds: base + 0.25 becomes 1700000000 s and 250000000 ns.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    // Not following links is essential, since some tests set the time of links whose target does
    // not exist or is a device. A failed assertion returns from this function only; the calling
    // test carries on and is marked as failed.
    ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.constData();
}

// Compares the folders, plans the action over every row and carries the plan
// out, as the Compare Folders page does.
OperationRecordPtr applyAction(FolderDiff::Action action, const QUrl& left, const QUrl& right,
                               const TrashCan& trash) {
    // The ordering has to come before the plan, because the true passed to plan() promises rows in
    // tree order. nullopt stands for every row.
    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(left, right));
    return FolderDiff::apply(FolderDiff::plan(action, rows, std::nullopt, true), left, right, trash);
}

struct Trees {
    // Has to stay the first member: members are initialized in the order of their declaration, and
    // both roots are created inside this folder.
    TempDir dir;
    QUrl left = FileUrl::fromPath(dir.makeFolder("L"), true);
    QUrl right = FileUrl::fromPath(dir.makeFolder("R"), true);

    void file(char side, const QByteArray& path, const QByteArray& content, double modified) {
        const QByteArray full = dir.writeFile(QByteArray(1, side) + '/' + path, content);
        // The time is set after writing, since writing the content would move it on again.
        setModified(full, modified);
    }
    // A hash loses the order of the rows, so tests of the order walk the rows themselves. Asking
    // it for a path that has no row does not fail but gives a value-initialized Difference, which
    // is why some tests check the number of entries as well.
    QHash<QString, D> differences(bool byContents = false) const {
        QHash<QString, D> result;
        for (const FolderSync::Row& row : rowsOf(FolderSync::compare(left, right, byContents)))
            result.insert(row.path, row.difference);
        return result;
    }
};

} // namespace

// Times are compared to the nanosecond, or within 2 s on a volume that keeps
// coarse times (FAT, exFAT, some network mounts).
TEST(FolderSync, ClassifiesEachPairBySizeAndDate) {
    struct Case {
        const char* name;
        QByteArray left;
        double leftTime;
        QByteArray right;
        double rightTime;
        D fine;
        D coarse;
    };
    // The coarse tolerance ends just short of 2 s: 1.9 s apart counts as the same time, exactly 2
    // s does not. Within it, files of different size are differentContents, with neither side
    // named as newer. Contents are not read here, so "abc" and "xyz" count as same once their
    // times agree. Each name also serves as a file name and must be unique.
    const Case cases[] = {
        {"equal size, 1.9 s apart", "abc", base + 1.9, "xyz", base, D::leftNewer, D::same},
        {"equal size, exactly 2 s apart", "abc", base + 2.0, "xyz", base, D::leftNewer, D::leftNewer},
        {"equal size, right 2 s later", "abc", base, "xyz", base + 2.0, D::rightNewer, D::rightNewer},
        {"equal size, a quarter second apart", "abc", base, "xyz", base + 0.25, D::rightNewer, D::same},
        {"different size, under 2 s apart", "abcd", base, "xy", base + 1.5, D::rightNewer,
         D::differentContents},
        {"different size, same time", "abcd", base, "xy", base, D::differentContents, D::differentContents},
        {"different size, left 10 s later", "abcd", base + 10, "xy", base, D::leftNewer, D::leftNewer},
        {"different size, right 10 s later", "abcd", base, "xy", base + 10, D::rightNewer, D::rightNewer},
        {"identical, same time", "same", base, "same", base, D::same, D::same},
    };
    Trees trees;
    for (const Case& c : cases) {
        trees.file('L', c.name, c.left, c.leftTime);
        trees.file('R', c.name, c.right, c.rightTime);
    }
    const auto found = trees.differences();
    // Makes sure that every pair gave exactly one row before single results are looked up by name.
    ASSERT_EQ(found.size(), qsizetype(std::size(cases)));
    for (const Case& c : cases) {
        EXPECT_EQ(found.value(QString::fromUtf8(c.name)), c.fine) << c.name;
        const auto item = [&](char side) {
            return FileItem::make(trees.dir.url(QByteArray(1, side) + '/' + c.name));
        };
        // The comparison above expects a temporary folder on a volume with fine times. The coarse
        // column cannot be reached that way, so classify() is called directly with its last
        // argument set to true.
        EXPECT_EQ(FolderSync::classify(item('L'), item('R'), false, true), c.coarse) << c.name << ", coarse";
    }
}

// Besides size and time, a link's target and the permission bits count: a
// link retargeted to a path of the same length and a change of mode alone
// are found even at the same time to the nanosecond.
TEST(FolderSync, LinkTargetsAndModesCount) {
    Trees trees;
    for (const char side : {'L', 'R'}) {
        const QByteArray root = trees.dir.path(QByteArray(1, side));
        // Both targets are eight characters long, so the links have equal sizes and just the
        // target text tells them apart. Neither target exists, so the links have to be compared
        // without being followed.
        ASSERT_EQ(::symlink(side == 'L' ? "target-a" : "target-b", (root + "/link").constData()), 0);
        ASSERT_EQ(::symlink("same-target", (root + "/same-link").constData()), 0);
        trees.file(side, "script.sh", "echo", base);
        ASSERT_EQ(::chmod((root + "/script.sh").constData(), side == 'L' ? 0755 : 0644), 0);
        // "echo 1" and "echo 22" differ in size and the modes differ as well; the difference in
        // contents is the one reported.
        trees.file(side, "both.sh", side == 'L' ? "echo 1" : "echo 22", base);
        ASSERT_EQ(::chmod((root + "/both.sh").constData(), side == 'L' ? 0755 : 0644), 0);
        for (const char* link : {"/link", "/same-link"})
            setModified(root + link, base);
    }
    const auto found = trees.differences();
    EXPECT_EQ(found.value("link"), D::differentContents);
    EXPECT_EQ(found.value("same-link"), D::same);
    EXPECT_EQ(found.value("script.sh"), D::differentMode);
    EXPECT_EQ(found.value("both.sh"), D::differentContents); // a copy brings the mode along

    // A mode change alone is applied as one: the item stays, its mode follows.
    const TrashCan trash = TrashCan::folder(FileUrl::fromPath(trees.dir.path("Trash"), true));
    const QByteArray right = trees.dir.path("R/script.sh");
    // A replaced file would be a new one with another inode number. Finding the same number after
    // the action shows that the mode was changed in place.
    const ino_t before = test::statOf(right).st_ino;
    const auto record = applyAction(FolderDiff::Action::copyToRight, trees.left, trees.right, trash);
    EXPECT_TRUE(record->failures().isEmpty());
    // The mask drops the file type bits that st_mode also carries, leaving the permission, set-id
    // and sticky bits.
    EXPECT_EQ(test::statOf(right).st_mode & 07777, 0755u);
    EXPECT_EQ(test::statOf(right).st_ino, before);
    EXPECT_EQ(trees.differences().value("script.sh"), D::same);
}

// Volumes that keep times no finer than a second or two.
TEST(FolderSync, CoarseTimesByFileSystemType) {
    for (const char* type : {"vfat", "msdos", "exfat", "fuse.exfat", "hfsplus", "cifs", "fuse.sshfs"})
        EXPECT_TRUE(FolderSync::keepsCoarseTimes(QByteArray(type))) << type;
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "ntfs3", "nfs4", "overlay"})
        EXPECT_FALSE(FolderSync::keepsCoarseTimes(QByteArray(type))) << type;
}

// Reading by contents never opens a FIFO or follows a link to a device.
TEST(FolderSync, ByContentsReadsPlainFilesOnly) {
    Trees trees;
    for (const char side : {'L', 'R'}) {
        const QByteArray root = trees.dir.path(QByteArray(1, side));
        // Opening a FIFO for reading waits until someone writes to it, and /dev/zero never comes
        // to an end, so reading either one would hang the test. The 10 s between the sides gives a
        // result that can be reached by date alone.
        ASSERT_EQ(::mkfifo((root + "/pipe").constData(), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", (root + "/zero").constData()), 0);
        setModified(root + "/pipe", side == 'L' ? base + 10 : base);
        setModified(root + "/zero", side == 'L' ? base : base + 10);
    }
    const auto found = trees.differences(true);
    EXPECT_EQ(found.value("pipe"), D::leftNewer);
    EXPECT_EQ(found.value("zero"), D::rightNewer);
}

TEST(FolderSync, UnreadableFilesByContents) {
    if (test::runningAsRoot()) GTEST_SKIP() << "root reads every file";
    Trees trees;
    // The texts and the dates of "both" differ, yet with neither side readable the pair is
    // expected as same. "one" has equal text but is readable on the right alone, and there the
    // date decides.
    trees.file('L', "both", "hello", base + 10);
    trees.file('R', "both", "world", base);
    trees.file('L', "one", "hello", base);
    trees.file('R', "one", "hello", base + 10);
    for (const char* path : {"L/both", "R/both", "L/one"})
        ASSERT_EQ(chmod(trees.dir.path(path).constData(), 0), 0);
    const auto found = trees.differences(true);
    EXPECT_EQ(found.value("both"), D::same);
    EXPECT_EQ(found.value("one"), D::rightNewer);
}

TEST(FolderSync, PairsTreesByRelativePath) {
    Trees trees;
    trees.file('L', "docs/a.txt", "a", base);
    trees.file('R', "docs/a.txt", "a", base);
    // Neither .DS_Store has a row in the expected list, whether inside a folder or at the root,
    // while ".hidden" does: hidden names as such are not skipped.
    trees.file('L', "docs/.DS_Store", "x", base);
    trees.file('R', ".DS_Store", "x", base);
    trees.file('L', "only/deep/x.txt", "x", base);
    trees.file('R', "extra.txt", "x", base);
    trees.file('R', ".hidden", "x", base);
    // A folder against a file of the same name differs, by date like two files.
    trees.dir.makeFolder("L/clash");
    // The time is set last, as it has to be 60 s past that of the file on the right for the left
    // side to count as newer.
    setModified(trees.dir.path("L/clash"), base + 60);
    trees.file('R', "clash", "file", base);
    // A package is entered like a folder; a link is an entry of its own.
    trees.file('L', "Tool.app/Contents/x", "x", base);
    trees.file('R', "Tool.app/Contents/y", "y", base);
    // Creating Contents inside the packages changes their own modification times, so both are set
    // to the same value afterwards. Otherwise the pair could come out as newer on one side instead
    // of same.
    setModified(trees.dir.path("L/Tool.app"), base);
    setModified(trees.dir.path("R/Tool.app"), base);
    // The links keep the times of their creation, which are not under the test's control. That is
    // why the check further down asks merely that they are not the same, without naming the
    // difference.
    trees.dir.makeSymlink("L/link", "docs");
    trees.dir.makeSymlink("R/link", "elsewhere/longer");

    QList<QString> paths;
    QHash<QString, D> found;
    for (const FolderSync::Row& row : rowsOf(FolderSync::compare(trees.left, trees.right))) {
        paths.append(row.path);
        found.insert(row.path, row.difference);
        EXPECT_TRUE(row.left || row.right);
    }
    const QList<QString> expected = {
        ".hidden", "Tool.app",  "Tool.app/Contents", "Tool.app/Contents/x", "Tool.app/Contents/y",
        "clash",   "docs",      "docs/a.txt",        "extra.txt",           "link",
        "only",    "only/deep", "only/deep/x.txt"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(found.value("clash"), D::leftNewer);
    EXPECT_EQ(found.value("Tool.app/Contents/x"), D::onlyLeft);
    EXPECT_EQ(found.value("Tool.app/Contents/y"), D::onlyRight);
    EXPECT_EQ(found.value("docs"), D::same);
    EXPECT_EQ(found.value("docs/a.txt"), D::same);
    for (const char* path : {"only", "only/deep", "only/deep/x.txt"})
        EXPECT_EQ(found.value(path), D::onlyLeft) << path;
    EXPECT_EQ(found.value("extra.txt"), D::onlyRight);
    EXPECT_EQ(found.value(".hidden"), D::onlyRight);
    EXPECT_EQ(found.value("Tool.app"), D::same); // both packages list with no size
    EXPECT_NE(found.value("link"), D::same);     // link targets of different lengths
}

TEST(FolderSync, IdenticalTreesAreAllSame) {
    Trees trees;
    for (const char* path : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) {
        trees.file('L', path, path, base);
        trees.file('R', path, path, base);
    }
    const auto rows = FolderSync::compare(trees.left, trees.right, true);
    // Three files plus the folders "sub" and "sub/deeper", which have rows of their own.
    EXPECT_EQ(rows.size(), 5);
    for (const FolderSync::Row& row : rowsOf(rows))
        EXPECT_EQ(row.difference, D::same) << row.path.toStdString();
}

TEST(FolderSync, RowsComeInPlainTextOrder) {
    Trees trees;
    // Space, dot and slash sort in that order, so "a b" and "a.txt" come between the folder "a"
    // and its content "a/x". Grouping contents under their folder is left to
    // FolderDiff::treeOrder().
    for (const char* path : {"a b", "a.txt", "B.txt", "a/x", "\xc3\xa9t\xc3\xa9"})
        trees.file('L', path, "x", base);
    // Compared as written, this name starts with a plain e (U+0065) and would sort before the one
    // that starts with é (U+00E9). In composed form the two share their first three letters, and
    // the longer one comes last.
    trees.file('R',
               "e\xcc\x81"
               "t\xc3\xa9x",
               "x", base); // decomposed é sorts as its composed form
    // An ASCII name beside an accented one it begins, and beside one that
    // begins it, on either side.
    for (const char* path : {"cafe", "cafz"})
        trees.file('L', path, "x", base);
    // The composed é (U+00E9) lies beyond z, so this name follows "cafz", while "caf" precedes
    // "cafe" as its beginning.
    for (const char* path : {"caf\xc3\xa9", "caf"})
        trees.file('R', path, "x", base);
    QList<QString> paths;
    for (const FolderSync::Row& row : rowsOf(FolderSync::compare(trees.left, trees.right)))
        paths.append(row.path);
    const QList<QString> expected = {"B.txt",
                                     "a",
                                     "a b",
                                     "a.txt",
                                     "a/x",
                                     "caf",
                                     "cafe",
                                     "cafz",
                                     QString::fromUtf8("caf\xc3\xa9"),
                                     QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
                                     QString::fromUtf8("e\xcc\x81t\xc3\xa9x")};
    EXPECT_EQ(paths, expected);
}

// What could not be listed is not known to be missing: no action may fill
// it up nor empty the other side after it.
TEST(FolderSync, UnlistableRootMakesEverythingUnknown) {
    Trees trees;
    trees.file('L', "a.txt", "x", base);
    trees.file('L', "sub/b.txt", "x", base);
    const QUrl missing = trees.dir.url("nowhere", true);
    for (const FolderSync::Row& row : rowsOf(FolderSync::compare(trees.left, missing)))
        EXPECT_EQ(row.difference, D::unknown);
    for (const FolderSync::Row& row : rowsOf(FolderSync::compare(missing, trees.left)))
        EXPECT_EQ(row.difference, D::unknown);
    // The side that can be listed is still walked to the bottom: "a.txt", "sub" and "sub/b.txt".
    EXPECT_EQ(FolderSync::compare(missing, trees.left).size(), 3);
    const TrashCan trash = TrashCan::folder(trees.dir.url("Trash", true));
    // All four actions run on the same trees, which works because each must leave them untouched:
    // an empty record, no folder created in place of the missing one, and the left file still in
    // place.
    for (const FolderDiff::Action action :
         {FolderDiff::Action::copyToRight, FolderDiff::Action::copyToLeft, FolderDiff::Action::trashExtra,
          FolderDiff::Action::makeRightMatchLeft}) {
        EXPECT_TRUE(applyAction(action, trees.left, missing, trash)->isEmpty()) << int(action);
        EXPECT_FALSE(test::exists(trees.dir.path("nowhere"))) << int(action);
        EXPECT_EQ(test::readFile(trees.dir.path("L/sub/b.txt")), "x") << int(action);
    }
}

// A row the transfer engine refuses whole (here a folder to be copied into
// itself: the right side lies inside it) is a named failure of the run.
TEST(FolderSync, ARowTheEngineRefusesIsRecordedAsAFailure) {
    Trees trees;
    const QUrl inner = FileUrl::fromPath(trees.dir.makeFolder("L/inner"), true);
    const TrashCan trash = TrashCan::folder(trees.dir.url("Trash", true));
    // The right root is itself the one entry of the left root, so the single row is "inner",
    // present on the left only. Copying it to the right would mean putting L/inner into L/inner.
    ASSERT_EQ(FolderSync::compare(trees.left, inner).size(), 1);
    const auto record = applyAction(FolderDiff::Action::copyToRight, trees.left, inner, trash);
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(FileUrl::lastComponent(record->failures().first().url), "inner");
    EXPECT_TRUE(record->failures().first().reason.contains(u"inner")) << record->failures().first().reason;
    // A refused copy leaves no step behind, so the record holds nothing but the failure.
    EXPECT_TRUE(record->steps().isEmpty());
}

TEST(FolderSync, CancellingStopsTheWalkBeforeTheNextFolder) {
    Trees trees;
    trees.file('L', "a.txt", "x", base);
    trees.file('L', "sub/b.txt", "x", base);
    // The first answer (1 > 1) is false and lets the roots be listed; the second (2 > 1) is true
    // and ends the walk. "sub" was already seen in its parent and has a row, "sub/b.txt" was not
    // reached.
    int asked = 0;
    // The first folder of each side is listed, nothing below.
    const auto rows = FolderSync::compare(trees.left, trees.right, false, [&] { return ++asked > 1; });
    QList<QString> paths;
    for (const auto& row : rowsOf(rows))
        paths.append(row.path);
    EXPECT_EQ(paths, (QList<QString>{"a.txt", "sub"}));
}

TEST(FolderSync, NamesThatAreNotUtf8KeepTheirBytes) {
    Trees trees;
    // The byte FF never occurs in UTF-8, and E9 would have to be followed by continuation bytes,
    // not a space. The name can therefore survive only if decoding it to text can be undone.
    const QByteArray name = "caf\xe9 \xff.txt";
    trees.file('L', "sub/" + name, "latin", base);
    const auto rows = FolderSync::compare(trees.left, trees.right);
    ASSERT_EQ(rows.size(), 2);
    // The row holds text, so it is encoded back to bytes before it is compared with the name on
    // disk. Row 0 is the folder "sub".
    EXPECT_EQ(FileName::encode(rows[1].path), "sub/" + name);

    const TrashCan trash = TrashCan::folder(trees.dir.url("Trash", true));
    const auto record = applyAction(FolderDiff::Action::copyToRight, trees.left, trees.right, trash);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::readFile(trees.dir.path("R/sub/" + name)), "latin");
}

// Rows give back the very rows they were made from, whatever fields their
// items have: each item alone on either side and beside the plain one, in
// folders of Latin-1 and of other names; a copy outlives the rows.
TEST(FolderSync, RowsKeepEveryField) {
    const QUrl parent = FileUrl::fromPath("/some/where", true);
    // The base for most of the other items, each of which changes one or two fields of it. An item
    // that comes back with a field lost or swapped is thus no longer equal to its source.
    FileItem plain(7, parent, QStringLiteral("a.txt"), FileItem::Kind::file, 12, 0, Date(),
                   Date::fromUnix(base + 0.5), std::nullopt, 0, std::nullopt);
    FileItem dated = plain;
    dated.created = Date::fromUnix(base);
    dated.allocatedSize = 4096;
    FileItem added = plain;
    added.added = Date::fromUnix(base + 2);
    added.flags = FileItem::hiddenFlag | FileItem::immutableFlag;
    FileItem folder(8, parent, QStringLiteral("sub"), FileItem::Kind::package, 0, 0, Date(), Date(),
                    Date::fromUnix(base), 0, 3);
    FileItem icon = plain;
    icon.customIcon = QStringLiteral("file:///pictures/icon.png");
    FileItem empty = plain;
    empty.customIcon = QLatin1String(""); // empty, not null
    const FileItem unreadable = FileItem::fromListingOnly(parent, QStringLiteral("x"), 9, DT_LNK, false);
    FileItem flagged = plain;
    flagged.flags = FileItem::statusUnavailableFlag;
    FileItem large = plain;
    // 5 GiB is 5368709120 bytes, more than 32 bits can hold, as is the id of 2 to the power of 40
    // below.
    large.size = int64_t(5) << 30;
    FileItem far = plain;
    far.id = uint64_t(1) << 40;
    FileItem elsewhere = plain;
    elsewhere.parent = FileUrl::fromPath("/else/where", true);
    FileItem newer = plain;
    newer.modified = Date::fromUnix(base + 9);
    newer.size = 13;
    const QList<FileItem> items = {plain,      dated,   added, folder, icon,      empty,
                                   unreadable, flagged, large, far,    elsewhere, newer};
    // Longer than 32767, the largest length a signed 16-bit count could express.
    const QString longName(40000, QLatin1Char('n'));
    for (const QString& name : {QStringLiteral("b.txt"), QString::fromUtf8("\xe2\x98\x83 snow"), longName}) {
        QList<FolderSync::Row> rows;
        int n = 0;
        for (FileItem item : items) {
            // The running number keeps the paths of the twelve items apart. The item itself is a
            // copy, so renaming it does not affect the next round.
            const QString own = name + QString::number(n++);
            item.name = own;
            FileItem other = plain;
            other.name = own;
            const QString path = QStringLiteral("top/") + own;
            // Each item gives four rows: alone on the left, alone on the right, and beside the
            // plain item in both arrangements. The names are set together with the paths because
            // an item's name has to equal the last part of its row's path. With the row added
            // after this loop that makes 49 rows.
            rows.append({path + "L", std::nullopt, std::nullopt, D::onlyLeft});
            rows.back().left = item;
            rows.back().left->name = own + "L";
            rows.append({path + "R", std::nullopt, std::nullopt, D::onlyRight});
            rows.back().right = item;
            rows.back().right->name = own + "R";
            rows.append({path, other, item, D::rightNewer});
            rows.append({path + "~", item, other, D::leftNewer});
            rows.back().left->name = own + "~";
            rows.back().right->name = own + "~";
        }
        rows.append({QStringLiteral("alone"), plain, std::nullopt, D::unknown});
        rows.back().left->name = QStringLiteral("alone");
        // Held in an optional so that the original can be destroyed at a chosen moment. Every read
        // below goes through the copy, which by then has to stand on its own.
        std::optional<FolderSync::Rows> kept = FolderSync::Rows(rows);
        const FolderSync::Rows copy = *kept;
        kept.reset();
        ASSERT_EQ(copy.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(copy.at(i), rows[i]);
            EXPECT_EQ(copy.path(i), rows[i].path);
            EXPECT_EQ(copy.difference(i), rows[i].difference);
            EXPECT_EQ(copy.isTree(i, true), FolderSync::detail::isTree(rows[i].left));
            // Qt treats a null and an empty string as equal, so the comparison of whole rows
            // cannot tell them apart. The icon that is empty but not null needs this separate
            // check; a row without a left item counts as true on both sides.
            EXPECT_EQ(copy[i].left ? copy[i].left->customIcon.isNull() : true,
                      rows[i].left ? rows[i].left->customIcon.isNull() : true);
        }
    }
    EXPECT_TRUE(FolderSync::Rows().isEmpty());
    EXPECT_TRUE(FolderSync::Rows(QList<FolderSync::Row>{}).isEmpty());
}

// Names are paired only when they are the same text: canonically
// equivalent ones (one of them plain ASCII too) are two rows, each with the
// item at its own path.
TEST(FolderSync, EquivalentNamesAreNotPaired) {
    const std::pair<const char*, const char*> cases[] = {
        {"K", "\xe2\x84\xaa"},                       // KELVIN SIGN, composed "K"
        {"\xc3\xa9t\xc3\xa9", "e\xcc\x81t\xc3\xa9"}, // composed and decomposed
    };
    for (const auto& [leftName, rightName] : cases) {
        Trees trees;
        trees.file('L', QByteArray("sub/") + leftName, "x", base);
        trees.file('R', QByteArray("sub/") + rightName, "x", base);
        QHash<QString, FolderSync::Row> rows;
        for (const FolderSync::Row& row : rowsOf(FolderSync::compare(trees.left, trees.right)))
            rows.insert(row.path, row);
        // The folder "sub" and one row for each spelling. If the names had been paired there would
        // be two.
        ASSERT_EQ(rows.size(), 3) << leftName;
        const FolderSync::Row left = rows.value("sub/" + QString::fromUtf8(leftName));
        EXPECT_EQ(left.difference, D::onlyLeft) << leftName;
        ASSERT_TRUE(left.left.has_value());
        EXPECT_EQ(left.left->name, QString::fromUtf8(leftName));
        const FolderSync::Row right = rows.value("sub/" + QString::fromUtf8(rightName));
        EXPECT_EQ(right.difference, D::onlyRight) << rightName;
        ASSERT_TRUE(right.right.has_value());
        EXPECT_EQ(right.right->name, QString::fromUtf8(rightName));
    }
}

// Comparing by contents reads every byte: a difference in the last of
// several chunks counts as much as one in the first.
TEST(FolderSync, ByContentsComparesEveryByte) {
    // 200 KiB is three chunks of 64 KiB and a rest of 8 KiB, so the last byte lies in a chunk that
    // is not full.
    const QByteArray big = QByteArray(200 * 1024, 'a');
    QByteArray lastDiffers = big;
    lastDiffers[lastDiffers.size() - 1] = 'b';
    QByteArray firstDiffers = big;
    firstDiffers[0] = 'b';
    const QByteArray whole = QByteArray(128 * 1024, 'c'); // exactly two chunks
    QByteArray wholeDiffers = whole;
    // Index 65536 is the first byte of the second chunk, which a comparison that stops after one
    // chunk would miss.
    wholeDiffers[64 * 1024] = 'd';
    const struct {
        const char* name;
        QByteArray left, right;
        D expected;
    } cases[] = {
        {"small equal", "same", "same", D::same},
        {"small different", "abcd", "abce", D::leftNewer},
        {"empty", "", "", D::same},
        {"large equal", big, big, D::same},
        {"large, last byte differs", big, lastDiffers, D::leftNewer},
        {"large, first byte differs", firstDiffers, big, D::leftNewer},
        {"two chunks equal", whole, whole, D::same},
        {"two chunks, second differs", whole, wholeDiffers, D::leftNewer},
    };
    Trees trees;
    for (const auto& c : cases) {
        // Both files of a pair have the same size, and the left one is 10 s newer throughout.
        // Equal contents must give same in spite of the dates, while for different contents the
        // date names the newer side.
        trees.file('L', c.name, c.left, base + 10);
        trees.file('R', c.name, c.right, base);
    }
    const auto found = trees.differences(true);
    for (const auto& c : cases)
        EXPECT_EQ(found.value(QString::fromUtf8(c.name)), c.expected) << c.name;
}

// Rows and their items stay whole after the comparison and the other rows
// are gone, and changing one row's text leaves the others as they were.
TEST(FolderSync, RowsOutliveTheirComparison) {
    Trees trees;
    for (const QByteArray& path :
         {QByteArray("a/one.txt"), QByteArray("a/caf\xe9.txt"), QByteArray("b.txt")}) {
        trees.file('L', path, "x", base);
        trees.file('R', path, "x", base);
    }
    trees.file('R', "a/right only.txt", "x", base);
    QList<FolderSync::Row> kept;
    {
        // The comparison result lives only in this block, so the rows kept from it are examined
        // after it is gone. Rows 1 to 3 are the contents of "a"; row 0 is the folder itself and
        // row 4 is "b.txt".
        const auto rows = FolderSync::compare(trees.left, trees.right);
        ASSERT_EQ(rows.size(), 5);
        for (qsizetype i : {1, 2, 3})
            kept.append(rows[i]);
    }
    ASSERT_EQ(kept.size(), 3);
    // The copy shares its text with the kept row until append() changes it. The checks at the end
    // show that kept[1] still reads "a/one.txt" and that the copy's own item kept its name.
    FolderSync::Row changed = kept[1];
    changed.path.append(QStringLiteral("~"));
    for (const FolderSync::Row& row : kept) {
        // Without a slash, lastIndexOf() returns -1 and the sum is 0, so a top-level path is taken
        // whole.
        const QString last = row.path.mid(row.path.lastIndexOf(QLatin1Char('/')) + 1);
        for (const auto& [side, root] :
             {std::pair{&row.left, trees.left}, std::pair{&row.right, trees.right}}) {
            if (!side->has_value()) continue;
            const FileItem item = **side;
            EXPECT_EQ(item.name, last);
            EXPECT_EQ(FileUrl::path(item.url()), FileUrl::path(FolderSync::urlOf(root, row.path)));
        }
    }
    EXPECT_EQ(FileName::encode(kept[0].path), "a/caf\xe9.txt");
    EXPECT_EQ(kept[1].path, "a/one.txt");
    EXPECT_EQ(kept[2].path, "a/right only.txt");
    EXPECT_FALSE(kept[2].left.has_value());
    EXPECT_EQ(changed.right->name, "one.txt");
}

// Each side's item is the one at the row's path: its name is the path's
// last part (bytes kept) and its URL leads there, at any depth.
TEST(FolderSync, RowItemsAreTheItemsAtTheirPaths) {
    Trees trees;
    for (const QByteArray& path : {QByteArray("top.txt"), QByteArray("sub/deeper/b.txt"),
                                   QByteArray("sub/caf\xe9 \xff.txt"), QByteArray("sub/\xc3\xa9t\xc3\xa9")}) {
        trees.file('L', path, "x", base);
        trees.file('R', path, "x", base);
    }
    const auto rows = FolderSync::compare(trees.left, trees.right);
    // Four files plus the folders "sub" and "sub/deeper". In text order row 3 is
    // "sub/deeper/b.txt", the most deeply nested file, which is used at the end.
    ASSERT_EQ(rows.size(), 6);
    for (const FolderSync::Row& row : rowsOf(rows)) {
        const QString last = row.path.mid(row.path.lastIndexOf(QLatin1Char('/')) + 1);
        for (const auto& [side, root] :
             {std::pair{&row.left, trees.left}, std::pair{&row.right, trees.right}}) {
            ASSERT_TRUE(side->has_value()) << row.path.toStdString();
            const FileItem& item = **side;
            EXPECT_EQ(item.name, last);
            EXPECT_EQ(FileUrl::path(item.url()), FileUrl::path(FolderSync::urlOf(root, row.path)));
            // Reads the item again from disk through its URL. Equal ids show that the URL really
            // leads to this item, including where the name is not valid UTF-8.
            EXPECT_EQ(FileItem::make(item.url())->id, item.id) << row.path.toStdString();
        }
    }
    // A name changed afterwards leaves the path and the row as they were.
    const FolderSync::Row& row = rows[3];
    const QString path = row.path, name = row.left->name;
    // Qt strings share their data between copies until one is written to, so the append has to
    // detach this name first and leave the row's name and path alone.
    FileItem item = *row.left;
    item.name.append(QStringLiteral("changed"));
    EXPECT_EQ(row.path, path);
    EXPECT_EQ(row.left->name, name);
    EXPECT_EQ(name, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

// A copy to one side brings every item that differs there, newer or not.
TEST(FolderSync, CopiesBySide) {
    struct Case {
        FolderDiff::Action action;
        QList<QByteArray> toRight; // names whose left item the right side gets
        QList<QByteArray> toLeft;
    };
    const Case cases[] = {
        {FolderDiff::Action::copyToRight, {"onlyL", "newerL", "newerR", "diff"}, {}},
        {FolderDiff::Action::copyToLeft, {}, {"onlyR", "newerL", "newerR", "diff"}},
    };
    // name: left contents and time, right contents and time (empty: absent)
    struct Item {
        QByteArray name, left;
        double leftTime;
        QByteArray right;
        double rightTime;
    };
    // Empty content means that the file is not created at all, so an empty file cannot be
    // described here. "diff" has equal times but lengths of 3 and 2, which makes it differ without
    // a newer side.
    const Item items[] = {
        {"onlyL", "L1", base, {}, 0},
        {"onlyR", {}, 0, "R1", base},
        {"newerL", "L2", base + 10, "R2", base},
        {"newerR", "L3", base, "R3", base + 10},
        {"diff", "L44", base, "R4", base},
        {"same", "S", base, "S", base},
    };
    for (const Case& c : cases) {
        Trees trees;
        for (const Item& item : items) {
            if (!item.left.isEmpty()) trees.file('L', item.name, item.left, item.leftTime);
            if (!item.right.isEmpty()) trees.file('R', item.name, item.right, item.rightTime);
        }
        const TrashCan trash = TrashCan::folder(trees.dir.url("Trash", true));
        const auto record = applyAction(c.action, trees.left, trees.right, trash);
        EXPECT_TRUE(record->failures().isEmpty());
        EXPECT_EQ(record->kind(), OperationRecord::Kind::copy);
        for (const Item& item : items) {
            // A listed name takes the other side's content and any other keeps its own. For a file
            // that stays absent the expected content is empty, which relies on readFile()
            // returning nothing for a missing file.
            const QByteArray right = c.toRight.contains(item.name) ? item.left : item.right;
            const QByteArray left = c.toLeft.contains(item.name) ? item.right : item.left;
            EXPECT_EQ(test::readFile(trees.dir.path("R/" + item.name)), right) << item.name.constData();
            EXPECT_EQ(test::readFile(trees.dir.path("L/" + item.name)), left) << item.name.constData();
        }
    }
}

TEST(FolderSync, CopiesAOneSidedFolderOnceAndTrashesWhatItReplaces) {
    Trees trees;
    // "new" exists on the left alone and holds a file and a subfolder, so copying it item by item
    // would show up below as more than one created step.
    trees.file('L', "new/a.txt", "a", base);
    trees.file('L', "new/deep/b.txt", "b", base);
    trees.file('L', "report.txt", "new text", base + 60);
    trees.file('R', "report.txt", "old", base);
    trees.file('L', "diff.txt", "LL", base);
    trees.file('R', "diff.txt", "R", base);
    const TrashCan trash = TrashCan::folder(trees.dir.url("Trash", true));
    const auto record = applyAction(FolderDiff::Action::copyToRight, trees.left, trees.right, trash);

    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::readFile(trees.dir.path("R/new/deep/b.txt")), "b");
    EXPECT_EQ(test::readFile(trees.dir.path("R/report.txt")), "new text");
    EXPECT_EQ(test::readFile(trees.dir.path("R/diff.txt")), "LL");
    EXPECT_EQ(test::readFile(trees.dir.path("Trash/report.txt")), "old");
    EXPECT_EQ(test::readFile(trees.dir.path("Trash/diff.txt")), "R");
    int created = 0;
    QList<QByteArray> trashed;
    for (const auto& step : record->steps()) {
        if (step.type == OperationRecord::Step::Case::created) ++created;
        // original() is compared with the place under R where the replaced file used to be, not
        // with its place in the Trash.
        if (step.type == OperationRecord::Step::Case::trashed) trashed.append(FileUrl::path(step.original()));
    }
    // Sorted because the order in which the replaced files reached the Trash is not part of what
    // is checked.
    std::sort(trashed.begin(), trashed.end());
    EXPECT_EQ(created, 3); // the folder as a whole and the two replacing files
    EXPECT_EQ(trashed, (QList<QByteArray>{trees.dir.path("R/diff.txt"), trees.dir.path("R/report.txt")}));
}
