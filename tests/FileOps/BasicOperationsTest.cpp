/*
 * Runs the BasicOperations calls on real files in a TempDir and checks each outcome twice: in the
 * OperationRecord or failure list that comes back, and in what is then on disk. Rename and the
 * making of a single new file or folder report trouble by throwing an OperationError, which
 * thrownBy turns into a value to compare. The calls that take a list of items, and relink, note a
 * Failure and return normally instead. Trash folders inside the temporary folder, or small
 * functions, play the TrashCan, so a test can make trashing fail or step in halfway. Checks that
 * need missing permissions run as the user nobody and hand back 0 or 1.
 */
#include "FileOps/Naming.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileFlags.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Step = OperationRecord::Step;
using Failure = OperationRecord::Failure;

namespace {

// Returns the error by value so that a test can compare its code, text or errno after the call.
// Only OperationError is caught; any other exception leaves the helper and fails the test.
template <typename F> OperationError thrownBy(F&& f) {
    try {
        f();
    } catch (const OperationError& e) {
        return e;
    }
    // A fatal assertion can't be used in a function that returns a value, so the failure is noted
    // and a system error with no text is returned. The caller goes on with it, and its own
    // comparison may then fail as well.
    ADD_FAILURE() << "no OperationError thrown";
    return OperationError::system(QString());
}

// The record must have at least one result, since last() may not be called on an empty list.
QString lastName(const OperationRecordPtr& record) {
    return FileUrl::lastComponent(record->results().last());
}

} // namespace

TEST(BasicOperations, RenameIsExclusiveAndReportsTakenNames) {
    TempDir dir;
    dir.writeFile("notes.txt", "mine");
    dir.writeFile("other.txt", "theirs");

    const auto record = BasicOperations::rename(dir.url("notes.txt"), QStringLiteral("draft.txt"));
    EXPECT_EQ(record->kind(), OperationRecord::Kind::rename);
    // The whole list is compared, so a superfluous step fails the test just like a missing one.
    EXPECT_EQ(record->steps(), QList<Step>{Step::renamed(dir.url("notes.txt"), dir.url("draft.txt"))});
    EXPECT_EQ(test::readFile(dir.path("draft.txt")), "mine");

    // draft.txt now exists under its new name and other.txt was there from the start. The refusal
    // must leave both contents as they were, which the two reads further down confirm.
    const OperationError taken =
        thrownBy([&] { BasicOperations::rename(dir.url("draft.txt"), QStringLiteral("other.txt")); });
    EXPECT_EQ(taken, OperationError::nameTaken(QStringLiteral("other.txt")));
    EXPECT_EQ(
        taken.description(),
        QStringLiteral("The name \u201Cother.txt\u201D is already taken. Please choose a different name."));
    EXPECT_EQ(test::readFile(dir.path("draft.txt")), "mine");
    EXPECT_EQ(test::readFile(dir.path("other.txt")), "theirs");

    // A change of letter case only: on this case-sensitive file system the
    // other spelling is another item, which must not be replaced.
    dir.writeFile("Draft.txt", "capital");
    EXPECT_EQ(
        thrownBy([&] { BasicOperations::rename(dir.url("draft.txt"), QStringLiteral("Draft.txt")); }).code(),
        OperationError::Code::nameTaken);
    EXPECT_EQ(test::readFile(dir.path("Draft.txt")), "capital");
    EXPECT_EQ(test::readFile(dir.path("draft.txt")), "mine");
    // With draft.txt and Draft.txt both present, the spelling DRAFT.txt is still free, so a rename
    // that changes nothing but the case goes through.
    EXPECT_EQ(lastName(BasicOperations::rename(dir.url("draft.txt"), QStringLiteral("DRAFT.txt"))),
              QStringLiteral("DRAFT.txt"));

    // Names that are not valid UTF-8 keep their bytes.
    dir.writeFile("raw \xff", "raw");
    // The byte 0xff never occurs in valid UTF-8. The name is taken from the URL as a QString,
    // extended and passed back, which works only if that byte survives the way through QString and
    // back to the file system.
    const QString rawName = FileUrl::lastComponent(dir.url("raw \xff"));
    const auto raw = BasicOperations::rename(dir.url("raw \xff"), rawName + QStringLiteral(" 2"));
    // The space after \xff also ends the hexadecimal escape; a digit directly behind it would be
    // read as part of the escape.
    EXPECT_EQ(test::readFile(dir.path("raw \xff 2")), "raw");
    EXPECT_EQ(FileUrl::path(raw->results().first()), dir.path("raw \xff 2"));
}

TEST(BasicOperations, RenameRefusesBadNamesBeforeTouchingAnything) {
    TempDir dir;
    dir.writeFile("keep.txt", "k");
    // The file system itself would accept a name of three spaces, so that refusal is a rule of the
    // program. The last name has 256 bytes, one more than the 255 that Linux file systems usually
    // allow.
    const QList<QString> names{QString(),
                               QStringLiteral("   "),
                               QStringLiteral("."),
                               QStringLiteral(".."),
                               QStringLiteral("a/b"),
                               QString(256, QLatin1Char('x'))};
    for (const QString& name : names) {
        const OperationError e = thrownBy([&] { BasicOperations::rename(dir.url("keep.txt"), name); });
        EXPECT_EQ(e.code(), OperationError::Code::badName) << name.toStdString();
        // The error must carry the very text that Naming::problem gives for this name. If Naming
        // found nothing wrong with it, the expected text would be empty and the mismatch would
        // show.
        EXPECT_EQ(e.description(), Naming::problem(name).value_or(QString()));
    }
    EXPECT_EQ(test::readFile(dir.path("keep.txt")), "k");
    // A good name on a missing item gets past the name check and fails with the system's own
    // error.
    EXPECT_EQ(thrownBy([&] { BasicOperations::rename(dir.url("missing"), QStringLiteral("x")); }),
              OperationError::fromErrno(ENOENT));
}

TEST(BasicOperations, NewFoldersAndFilesTakeTheFirstFreeNumberedName) {
    TempDir dir;
    dir.makeFolder("untitled folder");
    dir.makeFolder("untitled folder 2");
    dir.makeFolder("Memo 1");
    dir.writeFile("Untitled.txt");
    dir.makeSymlink("Dangling", "nowhere");

    // The plain name and number 2 are taken, so the first free one is 3; numbering starts at 2,
    // not at 1.
    const auto folder = BasicOperations::newFolder(dir.url(), QStringLiteral("untitled folder"));
    EXPECT_EQ(folder->kind(), OperationRecord::Kind::newFolder);
    EXPECT_EQ(folder->steps(), QList<Step>{Step::created(dir.url("untitled folder 3", true))});
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("untitled folder 3").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A number that is already part of the wanted name isn't counted up: “Memo 1” becomes “Memo 1
    // 2”, not “Memo 2”.
    EXPECT_EQ(lastName(BasicOperations::newFolder(dir.url(), QStringLiteral("Memo 1"))),
              QStringLiteral("Memo 1 2"));
    // A dangling link takes its name too: nothing is made through it.
    EXPECT_EQ(lastName(BasicOperations::newFolder(dir.url(), QStringLiteral("Dangling"))),
              QStringLiteral("Dangling 2"));
    EXPECT_FALSE(test::exists(dir.path("nowhere")));

    const auto file = BasicOperations::newFile(dir.url(), QStringLiteral("Untitled.txt"));
    EXPECT_EQ(file->kind(), OperationRecord::Kind::other);
    // For a file the number goes before the extension, so the new file keeps its type.
    EXPECT_EQ(file->steps(), QList<Step>{Step::created(dir.url("Untitled 2.txt"))});
    ASSERT_EQ(::stat(dir.path("Untitled 2.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Only the owner's read and write bits are checked, because the bits for group and others
    // depend on the umask of the test run.
    EXPECT_EQ(st.st_mode & 0600, 0600u);

    // A missing parent folder is an error, for folders and files alike; it isn't made along the
    // way.
    EXPECT_EQ(thrownBy([&] { BasicOperations::newFolder(dir.url("missing", true), QStringLiteral("x")); }),
              OperationError::fromErrno(ENOENT));
    EXPECT_EQ(thrownBy([&] { BasicOperations::newFile(dir.url("missing", true), QStringLiteral("x")); }),
              OperationError::fromErrno(ENOENT));
}

TEST(BasicOperations, NewFileFromTemplateCopiesDataAndAttributesWithoutReplacing) {
    TempDir dir;
    const QByteArray templ = dir.writeFile("templates/Letter.md", "# Dear");
    // Not every file system takes user attributes. When setting one fails, the attribute check
    // below is left out and the rest of the test still counts.
    const bool hasAttributes = ExtendedAttributes::set(templ, "user.kestrove.test", "yes");
    dir.writeFile("out/Letter.md", "existing");
    const auto record = BasicOperations::newFile(dir.url("out", true), QStringLiteral("Letter.md"),
                                                 dir.url("templates/Letter.md"));
    // The wanted name is taken in the target folder, so the copy moves on to number 2 and the
    // existing Letter.md keeps its content.
    EXPECT_EQ(FileUrl::path(record->results().first()), dir.path("out/Letter 2.md"));
    EXPECT_EQ(test::readFile(dir.path("out/Letter 2.md")), "# Dear");
    EXPECT_EQ(test::readFile(dir.path("out/Letter.md")), "existing");
    if (hasAttributes) {
        EXPECT_EQ(ExtendedAttributes::get(dir.path("out/Letter 2.md"), "user.kestrove.test"), "yes");
    }
    EXPECT_EQ(thrownBy([&] {
                  BasicOperations::newFile(dir.url("out", true), QStringLiteral("x"),
                                           dir.url("templates/none"));
              }).code(),
              OperationError::Code::system);
}

TEST(BasicOperations, NewFileFromTemplateFollowsALinkAndTakesOnlyARegularFile) {
    TempDir dir;
    const QByteArray templ = dir.writeFile("real/Memo.txt", "memo");
    // One billion seconds after 1970 lies in September 2001. A copy that took over its template's
    // time would have exactly this value and fail the “greater than” check below.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, templ.constData(), old, 0);
    dir.makeSymlink("templates/Memo.txt", templ);
    dir.makeFolder("out");
    const auto record = BasicOperations::newFile(dir.url("out", true), QStringLiteral("Memo.txt"),
                                                 dir.url("templates/Memo.txt"));
    struct stat st {};
    // lstat doesn't follow links, so a copy that had merely reproduced the template's link would
    // show up here as a link rather than a regular file.
    ASSERT_EQ(::lstat(dir.path("out/Memo.txt").constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_mtim.tv_sec, 1000000000); // made now, not dated like its template
    EXPECT_EQ(test::readFile(dir.path("out/Memo.txt")), "memo");

    // A FIFO has no data: the new file fails at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(dir.path("templates/pipe").constData(), 0644), 0);
    // Opening a FIFO for reading normally waits until someone opens it for writing, so the call
    // runs on a thread of its own. If nothing is thrown the result is 0, which doesn't match the
    // EINVAL expected below.
    auto made = std::async(std::launch::async, [&] {
        try {
            BasicOperations::newFile(dir.url("out", true), QStringLiteral("pipe"), dir.url("templates/pipe"));
            return 0;
        } catch (const OperationError& e) {
            return e.errorNumber();
        }
    });
    // After 20 seconds the test opens the other end itself. Without that the blocked thread would
    // never finish, and both get() and the destructor of the future would wait for it forever.
    if (made.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "a FIFO template blocks";
        const int fd = ::open(dir.path("templates/pipe").constData(), O_WRONLY); // let it go
        ::close(fd);
    }
    EXPECT_EQ(made.get(), EINVAL);
    // The refusal leaves no empty or half-made file behind.
    EXPECT_FALSE(test::exists(dir.path("out/pipe")));
}

TEST(BasicOperations, NewFolderWithItemsMovesWhatItCanAndRecordsFailures) {
    TempDir dir;
    dir.makeFolder("New Folder With Items");
    dir.writeFile("a.txt", "a");
    dir.makeFolder("b");
    const QByteArray home = SupportPaths::home();
    SupportPaths::makeFolders(home + "/Documents", 0755);

    // Two items that can be moved come first, then one that doesn't exist and one that the program
    // refuses to move, so both sorts of failure occur in a single call.
    const QList<QUrl> items{dir.url("a.txt"), dir.url("b", true), dir.url("missing"),
                            FileUrl::fromPath(home + "/Documents", true)};
    const auto record = BasicOperations::newFolderContaining(items, dir.url());
    // The default name is already taken by the folder made above, so number 2 is expected.
    const QUrl made = dir.url("New Folder With Items 2", true);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::newFolder);
    // The new folder's step comes before the moves into it. Taken back in reverse order, the items
    // would leave the folder before the folder itself goes.
    EXPECT_EQ(record->steps(),
              (QList<Step>{Step::created(made),
                           Step::moved(dir.url("a.txt"), dir.url("New Folder With Items 2/a.txt")),
                           Step::moved(dir.url("b", true), dir.url("New Folder With Items 2/b", true))}));
    const QList<Failure> failures = record->failures();
    ASSERT_EQ(failures.size(), 2);
    // Failures keep the order of the items passed in, and a missing item is reported with the
    // system's text for ENOENT.
    EXPECT_EQ(failures[0], Failure(dir.url("missing"), OperationError::messageFor(ENOENT)));
    EXPECT_EQ(failures[1].reason,
              QStringLiteral("\u201C"
                             "Documents\u201D is one of your home folder's standard folders."));
    EXPECT_TRUE(test::exists(home + "/Documents"));
    EXPECT_EQ(test::readFile(dir.path("New Folder With Items 2/a.txt")), "a");
}

TEST(BasicOperations, TrashAsksTheGuardAndCarriesOnPastFailures) {
    TempDir dir;
    dir.writeFile("a.txt", "a");
    const TrashCan bin = TrashCan::folder(dir.url("bin", true));
    // The refused home folder comes first and the missing item last, so trashing a.txt shows that
    // a failure doesn't end the run.
    const QList<QUrl> items{FileUrl::fromPath(SupportPaths::home(), true), dir.url("a.txt"), dir.url("gone")};
    const auto record = BasicOperations::trash(items, bin);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    EXPECT_EQ(record->steps(), QList<Step>{Step::trashed(dir.url("a.txt"), dir.url("bin/a.txt"))});
    EXPECT_EQ(record->failures(),
              (QList<Failure>{{items[0], QStringLiteral("Your home folder can't be removed.")},
                              {items[2], OperationError::messageFor(ENOENT)}}));
    EXPECT_TRUE(test::exists(SupportPaths::home()));

    // Here the trash function itself throws. The error must not leave BasicOperations::trash; its
    // text becomes the reason noted for the item.
    const TrashCan failing(
        [](const QUrl&) -> QUrl { throw OperationError::system(QStringLiteral("No room.")); });
    dir.writeFile("c.txt");
    EXPECT_EQ(BasicOperations::trash({dir.url("c.txt")}, failing)->failures(),
              QList<Failure>{Failure(dir.url("c.txt"), QStringLiteral("No room."))});
}

TEST(BasicOperations, DeleteImmediatelyRemovesTreesAndReportsWhatStayed) {
    TempDir dir;
    dir.writeFile("tree/a/b/c.txt", "c");
    // The link leads out of the tree. Deleting must remove the link itself and not go on into
    // /usr, which the look at /usr/bin/env below would reveal.
    dir.makeSymlink("tree/link", "/usr");
    dir.writeFile("file.txt");
    const QList<Failure> failures =
        BasicOperations::deleteImmediately({dir.url("tree", true), dir.url("file.txt"), dir.url("missing"),
                                            FileUrl::fromPath("/usr/bin", true)});
    EXPECT_FALSE(test::exists(dir.path("tree")));
    EXPECT_FALSE(test::exists(dir.path("file.txt")));
    EXPECT_TRUE(test::exists("/usr/bin/env"));
    EXPECT_EQ(failures,
              (QList<Failure>{{dir.url("missing"), OperationError::messageFor(ENOENT)},
                              {FileUrl::fromPath("/usr/bin", true),
                               QStringLiteral("Items inside \u201C/usr\u201D belong to the system.")}}));

    // Without the right to change the folder, the item stays and says why.
    dir.writeFile("locked/item.txt", "x");
    ::chmod(dir.path().constData(), 0755);
    // The 0755 just set lets the other user reach the locked folder, but removing a name needs
    // write permission on the folder that holds it. The result travels back as 0 or 1, to be
    // checked in the test itself.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        const QList<Failure> f = BasicOperations::deleteImmediately({dir.url("locked/item.txt")});
        return f.size() == 1 && f[0].reason == OperationError::messageFor(EACCES) ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test::exists(dir.path("locked/item.txt")));
}

TEST(BasicOperations, LinksAreNamedByKindAndNumberedWhenTaken) {
    TempDir dir;
    dir.writeFile("Report.pdf", "r");
    dir.writeFile("Notes.txt", "n");
    dir.writeFile("Notes.txt link");
    dir.makeFolder("elsewhere");

    // With no folder given, each link is made next to its original. “Notes.txt link” is taken, and
    // the number goes before “.txt”, giving “Notes 2.txt link”.
    const auto beside = BasicOperations::makeLink(BasicOperations::LinkKind::symlink,
                                                  {dir.url("Report.pdf"), dir.url("Notes.txt")});
    EXPECT_EQ(beside->kind(), OperationRecord::Kind::makeAlias);
    EXPECT_EQ(beside->steps(), (QList<Step>{Step::created(dir.url("Report.pdf link")),
                                            Step::created(dir.url("Notes 2.txt link"))}));
    char target[4096] = {};
    // readlink writes no terminating zero. The zeroed array and the one byte held back make sure
    // that the text ends.
    ASSERT_GT(::readlink(dir.path("Report.pdf link").constData(), target, sizeof target - 1), 0);
    // The link holds the full path of its original, not one relative to the link.
    EXPECT_EQ(QByteArray(target), dir.path("Report.pdf"));

    const auto into = BasicOperations::makeLink(BasicOperations::LinkKind::symlink, {dir.url("Report.pdf")},
                                                dir.url("elsewhere", true));
    // In another folder the original's name is free, so the link takes it without the “ link”
    // ending.
    EXPECT_EQ(into->results(), QList<QUrl>{dir.url("elsewhere/Report.pdf")});

    const auto hard = BasicOperations::makeLink(BasicOperations::LinkKind::hardLink,
                                                {dir.url("Report.pdf"), dir.url("elsewhere", true)});
    EXPECT_EQ(hard->results(), QList<QUrl>{dir.url("Report.pdf hard link")});
    ASSERT_EQ(hard->failures().size(), 1); // folders can't be hard-linked
    struct stat a {
    }, b{};
    ::stat(dir.path("Report.pdf").constData(), &a);
    ::stat(dir.path("Report.pdf hard link").constData(), &b);
    // The same inode number means that both names belong to one file; a copy would have a number
    // of its own.
    EXPECT_EQ(a.st_ino, b.st_ino);

    const auto alias = BasicOperations::makeLink(BasicOperations::LinkKind::alias, {dir.url("Report.pdf")});
    // Asking for an alias throws nothing: the record has no steps and one failure, and no file
    // appears.
    EXPECT_TRUE(alias->isEmpty());
    EXPECT_EQ(alias->failures().size(), 1);
    EXPECT_FALSE(test::exists(dir.path("Report.pdf alias")));
}

TEST(BasicOperations, LockingSetsOnlyTheImmutableAttribute) {
    TempDir dir;
    const QByteArray path = dir.writeFile("precious.txt", "p");
    dir.makeSymlink("link", path);
    // The no-dump attribute stands for any other attribute the item has.
    const int fd = ::open(path.constData(), O_RDONLY);
    int flags = 0;
    // Reading the attributes first shows whether the file system has them at all; if not, there is
    // nothing to test here.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "this file system has no file attributes";
    }
    // FS_IOC_SETFLAGS replaces the whole set of attributes, so the new one is added to those just
    // read.
    flags |= FS_NODUMP_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);

    const QList<Failure> locked =
        BasicOperations::setLocked(true, {dir.url("precious.txt"), dir.url("link")});
    // A failure for the regular file means that this process may not change the immutable
    // attribute, which takes a special capability on Linux. The reason must still be EPERM before
    // the test is skipped. The link is expected to fail in either case, so the list alone doesn't
    // tell.
    if (!locked.isEmpty() && locked.first().url == dir.url("precious.txt")) {
        EXPECT_EQ(locked.first().reason, OperationError::messageFor(EPERM));
        GTEST_SKIP() << "no privilege to change the immutable attribute here";
    }
    ASSERT_EQ(locked.size(), 1); // the link itself can't carry it
    EXPECT_EQ(locked.first().url, dir.url("link"));
    EXPECT_EQ(FileFlags::isImmutable(path), 1);
    // The attribute stops even a privileged process from deleting the file, so it must be cleared
    // again further down or the temporary folder couldn't be removed.
    EXPECT_EQ(::unlink(path.constData()), -1);

    // Without the privilege each item fails with the system's text.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        const QList<Failure> f = BasicOperations::setLocked(false, {FileUrl::fromPath(path)});
        return f.size() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);

    EXPECT_TRUE(BasicOperations::setLocked(false, {dir.url("precious.txt")}).isEmpty());
    EXPECT_EQ(FileFlags::isImmutable(path), 0);
    const int check = ::open(path.constData(), O_RDONLY);
    ::ioctl(check, FS_IOC_GETFLAGS, &flags);
    ::close(check);
    // Had locking or unlocking written only its own bit instead of changing it within the existing
    // set, the no-dump attribute would be gone by now.
    EXPECT_TRUE(flags & FS_NODUMP_FL);
}

TEST(BasicOperations, RelinkReplacesTheLinkAndOneUndoBringsTheOldOneBack) {
    TempDir dir;
    dir.writeFile("Report.pdf", "r");
    dir.makeFolder("Photos");
    dir.makeSymlink("docs/old link", "/gone/Report.pdf");
    dir.makeSymlink("docs/to folder", "gone");
    dir.writeFile("docs/plain.txt", "p");
    const TrashCan bin = TrashCan::folder(dir.url("bin", true));
    // Gives the text stored in a link, or nothing if the item is missing or isn't a link. The
    // length comes from readlink, which adds no terminating zero.
    const auto target = [&](const char* name) {
        char text[4096] = {};
        const ssize_t n = ::readlink(dir.path(name).constData(), text, sizeof text - 1);
        return n > 0 ? QByteArray(text, n) : QByteArray();
    };

    const auto record = BasicOperations::relink(dir.url("docs/old link"), dir.url("Report.pdf"), bin);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::other);
    EXPECT_TRUE(record->failures().isEmpty());
    // The old link goes to the Trash first, because a new symbolic link can't be made at a name
    // that is in use. Both steps are in one record, so a single undo removes the new link and
    // fetches the old one back.
    EXPECT_EQ(record->steps(), (QList<Step>{Step::trashed(dir.url("docs/old link"), dir.url("bin/old link")),
                                            Step::created(dir.url("docs/old link"))}));
    EXPECT_EQ(target("docs/old link"), dir.path("Report.pdf"));

    const Undoer::Outcome undone = Undoer::undo(*record, bin);
    EXPECT_TRUE(undone.result.failures.isEmpty());
    EXPECT_EQ(target("docs/old link"), QByteArray("/gone/Report.pdf"));

    // A link to a folder points at the folder.
    EXPECT_TRUE(BasicOperations::relink(dir.url("docs/to folder"), dir.url("Photos", true), bin)
                    ->failures()
                    .isEmpty());
    EXPECT_EQ(target("docs/to folder"), dir.path("Photos"));

    // Anything but a symbolic link is left alone.
    const auto plain = BasicOperations::relink(dir.url("docs/plain.txt"), dir.url("Report.pdf"), bin);
    // A plain file is refused before anything moves: no step is recorded, not even one to the
    // Trash.
    EXPECT_TRUE(plain->isEmpty());
    EXPECT_EQ(plain->failures().size(), 1);
    EXPECT_EQ(test::readFile(dir.path("docs/plain.txt")), "p");
    EXPECT_TRUE(BasicOperations::relink(dir.url("docs/missing"), dir.url("Report.pdf"), bin)->isEmpty());
}

TEST(BasicOperations, RelinkNeverReplacesWhatTookTheNameMeanwhile) {
    TempDir dir;
    dir.writeFile("Report.pdf", "r");
    dir.makeSymlink("docs/link", "/gone");
    const TrashCan folderBin = TrashCan::folder(dir.url("bin", true));
    // Something takes the name between the move to the Trash and the new link.
    const TrashCan racing([&](const QUrl& item) {
        // The link really goes to the Trash first, which frees its name. The file written next
        // takes that name before relink gets control back, so making the new link is bound to
        // fail.
        const QUrl inTrash = folderBin.trash(item);
        dir.writeFile("docs/link", "someone else's");
        return inTrash;
    });
    const auto record = BasicOperations::relink(dir.url("docs/link"), dir.url("Report.pdf"), racing);
    // The failure is recorded and not thrown, so the caller still receives the step that did
    // happen.
    EXPECT_EQ(record->failures().size(), 1);
    EXPECT_EQ(test::readFile(dir.path("docs/link")), "someone else's");
    // The old link could not go back over it: the record keeps it for undo.
    EXPECT_EQ(record->steps(), QList<Step>{Step::trashed(dir.url("docs/link"), dir.url("bin/link"))});
    EXPECT_TRUE(test::exists(dir.path("bin/link")));
}
