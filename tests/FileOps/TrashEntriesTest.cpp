/*
 * Checks how a Trash's contents are listed, restored and erased. Info text is parsed into a path
 * and a date; trashFolders() picks the folders that may be used, and entries() joins each item in
 * them with what its info file says. TrashRestore::putBack() then brings items back and asks a
 * callback when a name is taken, while see() and erase() work as a pair: the first notes an item's
 * state and the second removes the item only if that state still holds. The Trash folders are
 * mostly built by hand, so that odd and damaged states can be set up exactly.
 */
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "FileOps/Transfer/TrashRestore.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Read in the local time zone, as the dates in info files are, since those carry no zone.
Date localDate(int y, int mo, int d, int h, int mi, int s) {
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

// An item and its info file written by hand into a Trash folder.
QByteArray place(const QByteArray& trash, const QByteArray& name, const QByteArray& info) {
    EXPECT_TRUE(AtomicFile::write(trash + "/files/" + name, "trashed"));
    // A null array means no info file at all, while an empty but non-null one would write an empty
    // file.
    if (!info.isNull()) {
        EXPECT_TRUE(AtomicFile::write(trash + "/info/" + name + ".trashinfo", info));
    }
    return trash + "/files/" + name;
}

} // namespace

TEST(TrashEntries, InfoFilesAreReadAsWrittenAndHostileFieldsGiveNothing) {
    const Date date = localDate(2024, 3, 9, 17, 5, 1);
    struct Case {
        const char* what;
        QByteArray text;
        // No value means that the field is missing or was refused; the two are not told apart.
        std::optional<QByteArray> path;
        std::optional<Date> deleted;
    };
    // The two fields are judged separately: an empty path still yields its date, and a malformed
    // date still yields its path. Escapes are decoded to raw bytes, so %FF%FE becomes the bytes FF
    // FE, but %00 makes the path invalid. Relative and dot-dot paths pass here because parsing
    // doesn't know which Trash the text came from; that check is left to entries() and putBack().
    const QList<Case> cases{
        {"plain", "[Trash Info]\nPath=/home/a/b%20c.txt\nDeletionDate=2024-03-09T17:05:01\n",
         "/home/a/b c.txt", date},
        {"CRLF lines", "[Trash Info]\r\nPath=/x\r\nDeletionDate=2024-03-09T17:05:01\r\n", "/x", date},
        {"bytes that are not UTF-8", "[Trash Info]\nPath=/a/%FF%FEname\n", QByteArray("/a/\xff\xfename"),
         std::nullopt},
        {"relative path kept as text", "[Trash Info]\nPath=made/x\n", "made/x", std::nullopt},
        {"dot-dot kept as text", "[Trash Info]\nPath=/a/../b\n", "/a/../b", std::nullopt},
        {"a NUL byte", "[Trash Info]\nPath=/a%00b\n", std::nullopt, std::nullopt},
        {"outside the group", "Path=/x\n[Other]\nPath=/y\n", std::nullopt, std::nullopt},
        {"the first line of a key wins", "[Trash Info]\nPath=/first\nPath=/second\n", "/first", std::nullopt},
        {"empty path", "[Trash Info]\nPath=\nDeletionDate=2024-03-09T17:05:01\n", std::nullopt, date},
        {"malformed date", "[Trash Info]\nPath=/x\nDeletionDate=yesterday\n", "/x", std::nullopt},
        {"a date with a zone is not the form", "[Trash Info]\nDeletionDate=2024-03-09T17:05:01Z\n",
         std::nullopt, std::nullopt},
        {"no fields", "[Trash Info]\n", std::nullopt, std::nullopt},
        {"no group", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FreedesktopTrash::Info info = FreedesktopTrash::parseInfo(c.text);
        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.deleted, c.deleted);
    }
    // What the Trash writes reads back.
    const time_t now = ::time(nullptr);
    // The path holds a byte that isn't UTF-8, a space and a bare percent sign, so it survives only
    // if writing and parsing use matching escapes.
    const FreedesktopTrash::Info back =
        FreedesktopTrash::parseInfo(FreedesktopTrash::infoText(QByteArray("/a/\xff b%"), now));
    EXPECT_EQ(back.path, QByteArray("/a/\xff b%"));
    ASSERT_TRUE(back.deleted.has_value());
    // Info files keep whole seconds and so does time_t, so the comparison can be exact even as a
    // double.
    EXPECT_EQ(back.deleted->unixSeconds(), double(now));
}

TEST(TrashEntries, SeveralTrashFoldersMergeAndOnlyCheckedOriginsAreGiven) {
    TempDir dir;
    const QByteArray home = dir.path("data/Trash");
    const QByteArray volume = dir.makeFolder("volume");
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray own = volume + "/.Trash-" + uid;
    dir.makeFolder("data/Trash/files");
    dir.makeFolder("data/Trash/info");
    dir.makeFolder("volume/.Trash-" + uid + "/files");
    dir.makeFolder("volume/.Trash-" + uid + "/info");
    // A shared .Trash that is not sticky is not used; one that is a link neither.
    dir.makeFolder("volume/.Trash/" + uid + "/files");
    // The mode is set with chmod() because one given to mkdir() is reduced by the umask. 0777
    // without the sticky bit would let other users rename or delete what is in the folder.
    ASSERT_EQ(::chmod((volume + "/.Trash").constData(), 0777), 0);
    dir.makeFolder("other");
    dir.makeFolder("other/real/files");
    // The link leads to a folder with a proper files folder in it, so being a link is the only
    // reason to reject it.
    dir.makeSymlink("other/.Trash-" + uid, dir.path("other/real"));

    const QList<QByteArray> folders =
        FreedesktopTrash::trashFolders(home, {volume, dir.path("other"), dir.path("none")}, ::getuid());
    // The home Trash comes first, then the volumes. The folder named none doesn't exist and is
    // passed over without an error.
    EXPECT_EQ(folders, (QList<QByteArray>{home, own}));

    const QByteArray a =
        place(home, "a.txt",
              "[Trash Info]\nPath=" + dir.path("docs/a.txt") + "\nDeletionDate=2024-03-09T17:05:01\n");
    const QByteArray rel = place(home, "rel", "[Trash Info]\nPath=made/rel\n");
    const QByteArray bare = place(home, ".hidden bare", QByteArray());
    // The origin is relative to the volume's top folder and is expected below as volume/sub/b
    // followed by a space and the byte FF.
    const QByteArray b = place(own, "b \xff", "[Trash Info]\nPath=sub/b%20%FF\n");
    // This path and the next would lead outside the volume. Both items must still be listed, only
    // without an origin.
    const QByteArray up = place(own, "up", "[Trash Info]\nPath=../../etc/up\n");
    const QByteArray abs = place(own, "abs", "[Trash Info]\nPath=/etc/abs\n");

    QList<FreedesktopTrash::Entry> found = FreedesktopTrash::entries(folders);
    // Folder by folder; within one the listing's order, which is no rule.
    const auto byPath = [](const FreedesktopTrash::Entry& x, const FreedesktopTrash::Entry& y) {
        return x.inTrash < y.inTrash;
    };
    ASSERT_EQ(found.size(), 6);
    // Three items were placed in each folder, so the first three found must come from the home
    // Trash. This has to be checked before the sort, which loses the order of the folders.
    for (qsizetype i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].inTrash.startsWith(home), i < 3) << found[i].inTrash.constData();
    std::sort(found.begin(), found.end(), byPath);
    QList<FreedesktopTrash::Entry> expected{
        {a, dir.path("docs/a.txt"), localDate(2024, 3, 9, 17, 5, 1)},
        {rel, std::nullopt, std::nullopt},  // a relative path in the home Trash
        {bare, std::nullopt, std::nullopt}, // no info file: still listed
        {b, volume + QByteArray("/sub/b \xff"), std::nullopt},
        {up, std::nullopt, std::nullopt},  // climbs out of the volume
        {abs, std::nullopt, std::nullopt}, // absolute in a volume Trash
    };
    std::sort(expected.begin(), expected.end(), byPath);
    EXPECT_EQ(found, expected);
}

TEST(TrashEntries, PutBackMakesAMissingFolderAgainAndLetsTheAnswerDecideATakenName) {
    TempDir dir;
    const QByteArray home = FreedesktopTrash::currentUser().homeTrash;
    // Starts from an empty home Trash, so that items left by other tests can't change the names
    // given here.
    test::removeTree(home);
    // Takes the items that a replace pushes out, apart from the home Trash, so that they can be
    // counted on their own.
    const TrashCan bin = TrashCan::folder(dir.url("replaced", true));
    struct Case {
        const char* what;
        std::optional<ConflictChoice> answer; // none: the name is free, its folder gone
        QByteArray atOriginal;
        // Null means that no numbered copy may appear next to the original.
        QByteArray beside;
        bool stillInTrash;
        bool cancelled;
    };
    const QList<Case> cases{
        {"a folder that is gone", std::nullopt, "trashed", {}, false, false},
        {"keep both", ConflictChoice::keepBoth, "new", "trashed", false, false},
        {"replace", ConflictChoice::replace, "trashed", {}, false, false},
        {"skip", ConflictChoice::skip, "new", {}, true, false},
        {"stop", ConflictChoice::stop, "new", {}, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case keeps the files left by one from becoming a conflict in the next.
        const QByteArray folder = "case" + QByteArray::number(++n);
        const QByteArray original = dir.writeFile(folder + "/x.txt", "trashed");
        const QUrl inTrash = TrashCan::system().trash(FileUrl::fromPath(original));
        // With an answer, a new file takes the old name and causes the conflict. Without one, the
        // whole folder goes, and putting back has to make it again.
        if (c.answer)
            dir.writeFile(folder + "/x.txt", "new");
        else
            test::removeTree(dir.path(folder));
        int asked = 0;
        // The callback reads c.answer without a check. That holds because it runs only for a taken
        // name, and only the cases with an answer have one; the count below confirms it.
        const OperationRecordPtr record = TrashRestore::putBack(
            {inTrash}, bin, [&](const Conflict& conflict) {
                ++asked;
                EXPECT_EQ(conflict.existing, FileUrl::fromPath(original));
                return ConflictAnswer{*c.answer, false};
            });
        EXPECT_EQ(asked, c.answer ? 1 : 0);
        EXPECT_EQ(test::readFile(original), c.atOriginal);
        const QByteArray beside = dir.path(folder + "/x 2.txt");
        EXPECT_EQ(test::exists(beside), !c.beside.isNull());
        EXPECT_EQ(test::exists(FileUrl::path(inTrash)), c.stillInTrash);
        // The info path is built from the name in the Trash, which isn't always x.txt: the skip
        // case leaves its item there, so the stop case's item goes in as x 2.txt.
        EXPECT_EQ(test::exists(home + "/info/" + FileUrl::lastPathComponent(FileUrl::path(inTrash)) +
                               ".trashinfo"),
                  c.stillInTrash);
        // Stop marks the whole operation as cancelled, while skip passes over one item. Neither
        // counts as a failure.
        EXPECT_EQ(bool(record->wasCancelled), c.cancelled);
        EXPECT_TRUE(record->failures().isEmpty());
        // Undo sends what came back to the Trash again.
        if (!c.stillInTrash) {
            // The record must name where the item really ended up, which is x 2.txt after keep
            // both.
            const QList<QUrl> results = record->results();
            ASSERT_EQ(results.size(), 1);
            EXPECT_EQ(results.first(), FileUrl::fromPath(c.beside.isNull() ? original : beside));
        }
        if (c.answer == ConflictChoice::replace) {
            // The item that was replaced went to the bin instead of being deleted. One case
            // replaces, so there is exactly one.
            EXPECT_EQ(test::namesIn(dir.path("replaced")).size(), 1);
        }
    }
}

// Erasing an item listed earlier takes it, and its info file, only while both
// are the ones seen when it was listed.
TEST(TrashEntries, ErasingAListedItemTakesOnlyWhatWasSeen) {
    const QByteArray info = "[Trash Info]\nPath=/home/a/x\nDeletionDate=2024-03-09T17:05:01\n";
    // Differs from the text above in one letter and has the same length, so a check of the file's
    // size alone would miss the change.
    const QByteArray other = "[Trash Info]\nPath=/home/a/y\nDeletionDate=2024-03-09T17:05:01\n";
    struct Case {
        const char* what;
        bool withInfo;
        // Runs between see() and erase(); an empty function leaves everything as it was seen.
        std::function<void(const QByteArray& item, const QByteArray& infoFile)> change;
        // 0 when erased, otherwise an errno value: ESTALE when something differs from what was
        // seen, ENOENT when the item is gone.
        int result;
        bool itemLeft; // whether "files" and "info" still hold something
        bool infoLeft;
    };
    const auto rewrite = [](const QByteArray& path, const QByteArray& text) {
        // Opened without O_CREAT and truncated, so the file on disk stays the same one and only
        // its content changes.
        const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        ::close(fd);
    };
    const QList<Case> cases{
        {"unchanged", true, {}, 0, false, false},
        {"unchanged, without an info file", false, {}, 0, false, false},
        {"a folder in its place", true,
         [](const QByteArray& item, const QByteArray&) {
             ASSERT_EQ(::unlink(item.constData()), 0);
             ASSERT_EQ(::mkdir(item.constData(), 0755), 0);
         },
         ESTALE, true, true},
        {"its info file rewritten in place", true,
         [&](const QByteArray&, const QByteArray& infoFile) { rewrite(infoFile, other); }, ESTALE, true,
         true},
        {"its info file replaced by one of the same text", true,
         [&](const QByteArray&, const QByteArray& infoFile) {
             // The text ends up identical, so comparing content isn't enough: the info file must
             // also be the same file as before.
             ASSERT_EQ(::unlink(infoFile.constData()), 0);
             ASSERT_TRUE(AtomicFile::write(infoFile, info));
         },
         ESTALE, true, true},
        {"its info file removed", true,
         [](const QByteArray&, const QByteArray& infoFile) { ASSERT_EQ(::unlink(infoFile.constData()), 0); },
         ESTALE, true, false},
        {"an info file added", false,
         [&](const QByteArray&, const QByteArray& infoFile) {
             // Having had no info file is part of what was seen, so one that turns up later counts
             // as a change.
             ASSERT_TRUE(AtomicFile::write(infoFile, info));
         },
         ESTALE, true, true},
        {"another item under its name", true,
         [](const QByteArray& item, const QByteArray&) {
             // The new item has the same name, type and content as the old one, yet it is not the
             // one that was listed and must survive.
             ASSERT_EQ(::unlink(item.constData()), 0);
             ASSERT_TRUE(AtomicFile::write(item, "trashed"));
         },
         ESTALE, true, true},
        {"gone", true,
         [](const QByteArray& item, const QByteArray&) { ASSERT_EQ(::unlink(item.constData()), 0); }, ENOENT,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that whatever a refused erase leaves behind can't affect
        // the next one.
        TempDir dir;
        const QByteArray trash = dir.path("Trash");
        dir.makeFolder("Trash/files");
        dir.makeFolder("Trash/info");
        const QByteArray item = place(trash, "x", c.withInfo ? info : QByteArray());
        const QByteArray infoFile = trash + "/info/x.trashinfo";
        const std::optional<FreedesktopTrash::Seen> seen = FreedesktopTrash::see(item);
        ASSERT_TRUE(seen);
        // The info text is kept byte for byte, and a missing info file is recorded as no value,
        // not as an empty text.
        EXPECT_EQ(seen->infoText, c.withInfo ? std::optional<QByteArray>(info) : std::nullopt);
        if (c.change) c.change(item, infoFile);
        EXPECT_EQ(FreedesktopTrash::erase(*seen), c.result);
        // Item and info file are checked apart, because a refusal must leave both alone: when the
        // item is gone, its info file still stays.
        EXPECT_EQ(!test::namesIn(trash + "/files").isEmpty(), c.itemLeft);
        EXPECT_EQ(!test::namesIn(trash + "/info").isEmpty(), c.infoLeft);
    }

    // A listed folder goes with everything inside it.
    TempDir dir;
    // A file two levels down means that removing the top folder alone would fail; the erase has to
    // go through the tree.
    dir.writeFile("Trash/files/tree/inner/file", "f");
    dir.writeFile("Trash/info/tree.trashinfo", info);
    const std::optional<FreedesktopTrash::Seen> seen = FreedesktopTrash::see(dir.path("Trash/files/tree"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(FreedesktopTrash::erase(*seen), 0);
    EXPECT_TRUE(test::namesIn(dir.path("Trash/files")).isEmpty());
    EXPECT_TRUE(test::namesIn(dir.path("Trash/info")).isEmpty());
}
