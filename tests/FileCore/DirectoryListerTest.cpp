/*
 * Runs DirectoryLister::list on real temporary folders, both as a call returning the whole list
 * and as one handing batches to a callback that can stop it. Expected facts come from outside the
 * lister: lstat, readdir, and FileItem::make, which must build an equal record for the same path.
 * Failing entries are simulated through setStatusFault, a static hook that has to be cleared again
 * before another listing runs. Permission cases run the listing as the nobody user and report back
 * a small number, and a listing that could hang runs in a forked child.
 */
#include "FileCore/DirectoryLister.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QHash>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// Two items with the same name would collapse into the later one, so tests that use this map also
// check the size of the list itself.
QHash<QString, FileItem> byName(const QList<FileItem>& items) {
    QHash<QString, FileItem> map;
    for (const FileItem& item : items)
        map.insert(item.name, item);
    return map;
}

// Returns a copy of the error so that the caller can inspect it after the handler ends. A listing
// that succeeds is recorded as a test failure, and the placeholder with errno 0 merely gives the
// caller something to compare.
ListingError listingErrorOf(const QUrl& url) {
    try {
        DirectoryLister::list(url);
    } catch (const ListingError& e) {
        return e;
    }
    ADD_FAILURE() << "no ListingError for " << url.toString().toStdString();
    return ListingError::cannotOpen({}, 0);
}

// Names long enough that one bulk read of 256 KiB holds about a thousand.
QByteArray longName(int i) {
    // The fixed width keeps all names the same length: 42 gives "000042" and 200 times "x", 206
    // bytes. With the 19-byte header, the NUL and rounding up to 8, such a directory record takes
    // 232 bytes, and 262144 / 232 is about 1129.
    return QByteArray::number(i).rightJustified(6, '0') + QByteArray(200, 'x');
}

} // namespace

TEST(DirectoryLister, EmptyFolderListsNothingAndNeverCallsBack) {
    test::TempDir dir;
    EXPECT_TRUE(DirectoryLister::list(dir.url()).isEmpty());
    int calls = 0;
    // The comma operator counts the call and then returns true, so a stray callback would not end
    // the listing early.
    DirectoryLister::list(dir.url(), 10, [&](QList<FileItem>&) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
}

TEST(DirectoryLister, ListsEveryEntryWithItsFacts) {
    test::TempDir dir;
    dir.writeFile("report.pdf", QByteArray(5000, 'r'));
    dir.writeFile(".profile", "x");
    dir.writeFile("secret.txt", "s");
    dir.writeFile(".hidden", "secret.txt\n");
    dir.makeFolder("Photos 2024");
    dir.writeFile("Photos 2024/inside.jpg", "j");
    dir.makeFolder("Things.app");
    dir.writeFile("Things.app/Contents/Info.plist", "<plist/>");
    dir.makeSymlink("link", "Photos 2024");
    // The lone byte 0xE9 starts a UTF-8 sequence that never continues, so this name is valid for
    // the kernel but is not valid UTF-8.
    dir.writeFile(QByteArray("caf\xe9"), "latin-1 name");
    ASSERT_EQ(::mkfifo(dir.path("pipe").constData(), 0644), 0);

    const QList<FileItem> items = DirectoryLister::list(dir.url());
    const auto map = byName(items);
    const QString latin = FileName::decode(QByteArray("caf\xe9"));
    EXPECT_EQ(items.size(), 9); // not "." or "..", nothing from inside the subfolder
    for (const char* name :
         {"report.pdf", ".profile", "secret.txt", ".hidden", "Photos 2024", "Things.app", "link", "pipe"})
        EXPECT_TRUE(map.contains(QString::fromUtf8(name))) << name;
    ASSERT_TRUE(map.contains(latin));
    EXPECT_EQ(FileName::encode(map[latin].name), QByteArray("caf\xe9")); // bytes survive

    const QUrl parent = FileUrl::fromPath(dir.path(), true);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.path("report.pdf").constData(), &st), 0);
    // The map is const, so operator[] returns a value and inserts nothing; binding it to a const
    // reference keeps that value alive until the end of the test. A missing name would give a
    // default record, not a crash.
    const FileItem& report = map[QStringLiteral("report.pdf")];
    EXPECT_EQ(report.kind, FileItem::Kind::file);
    EXPECT_EQ(report.id, uint64_t(st.st_ino));
    EXPECT_EQ(report.parent, parent);
    EXPECT_EQ(report.size, 5000);
    // st_blocks counts units of 512 bytes, whatever block size the file system uses.
    EXPECT_EQ(report.allocatedSize, int64_t(st.st_blocks) * 512);
    EXPECT_EQ(report.modified, Date::fromUnix(int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)));
    ASSERT_TRUE(report.added.has_value());
    // The added date is expected to be the inode's change time. Anything that touched the inode
    // between the listing and the lstat above would make the two differ.
    EXPECT_EQ(*report.added, Date::fromUnix(int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)));
    // struct stat has no birth time to compare with, so the creation date is only bounded from
    // above.
    EXPECT_LE(report.created, report.modified);
    EXPECT_FALSE(report.entryCount.has_value());
    EXPECT_EQ(report.flags, 0u);

    const FileItem& folder = map[QStringLiteral("Photos 2024")];
    EXPECT_EQ(folder.kind, FileItem::Kind::folder);
    // The folder's own inode may well have a size and blocks, but the record reports neither.
    EXPECT_EQ(folder.size, 0);
    EXPECT_EQ(folder.allocatedSize, 0);
    EXPECT_FALSE(folder.entryCount.has_value()); // no cheap source on Linux
    EXPECT_EQ(map[QStringLiteral("Things.app")].kind, FileItem::Kind::package);
    EXPECT_EQ(map[QStringLiteral("link")].kind, FileItem::Kind::symlink);
    EXPECT_EQ(map[QStringLiteral("pipe")].kind, FileItem::Kind::other);

    // Hidden entries are listed; a name in ".hidden" carries the hidden flag.
    EXPECT_TRUE(map[QStringLiteral(".profile")].isHidden());
    // Comparing the whole flags value shows that no other flag is set. For ".profile" above only
    // isHidden() is checked, as its name already starts with a dot.
    EXPECT_EQ(map[QStringLiteral("secret.txt")].flags, FileItem::hiddenFlag);
    EXPECT_TRUE(map[QStringLiteral("secret.txt")].isHidden());

    // The same facts as a record made for the single path.
    const std::optional<FileItem> made = FileItem::make(report.url());
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, report);
}

TEST(DirectoryLister, ImmutableAttributeMarksTheItemLocked) {
    test::TempDir dir;
    const QByteArray p = dir.writeFile("locked.txt", "x");
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int attr = 0;
    // Reads the attributes, adds the immutable bit and writes them back, stopping at the first
    // call that fails. The comma operator makes the middle step true whatever value the assignment
    // has. Setting this bit takes a privilege ordinary users lack, hence the skip below.
    const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &attr) == 0 && (attr |= FS_IMMUTABLE_FL, true) &&
                     ::ioctl(fd, FS_IOC_SETFLAGS, &attr) == 0;
    if (!set) {
        ::close(fd);
        GTEST_SKIP() << "the file system or the user can't set the immutable attribute here";
    }
    const QList<FileItem> items = DirectoryLister::list(dir.url());
    // The bit is cleared before the first assertion, because an ASSERT leaves the test at once and
    // an immutable file can't be deleted with the temporary folder.
    attr &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &attr);
    ::close(fd);
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items.first().isLocked());
}

TEST(DirectoryLister, ParentIsTheRealFolderOpenedWhileErrorsNameThePathAsGiven) {
    test::TempDir dir;
    dir.makeFolder("a/b");
    dir.writeFile("a/b/file.txt");
    dir.writeFile("a/above.txt");
    dir.makeSymlink("link", "a/b");
    // The temporary folder may itself be reached through a symlink, so expected parents are built
    // from its resolved path.
    const QByteArray real = FileCalls::realPath(dir.path());
    ASSERT_FALSE(real.isEmpty());
    struct Case {
        QByteArray given;
        QByteArray folder; // relative to the real test folder
        QString name;      // the one entry listed
    };
    const Case cases[] = {
        {dir.path("a/b"), "a/b", QStringLiteral("file.txt")},
        {dir.path("a/b/"), "a/b", QStringLiteral("file.txt")},
        {dir.path("a/./b"), "a/b", QStringLiteral("file.txt")},
        {dir.path("a/b/../b"), "a/b", QStringLiteral("file.txt")},
        {dir.path("link"), "a/b", QStringLiteral("file.txt")},
        // The kernel resolves ".." from the link's target, not from the text.
        {dir.path("link/.."), "a", QStringLiteral("above.txt")},
    };
    for (const Case& c : cases) {
        QList<FileItem> items = DirectoryLister::list(FileUrl::fromPath(c.given));
        // Listing "a" also returns its subfolder "b". Keeping only files leaves one entry for each
        // case.
        items.removeIf([](const FileItem& item) { return item.kind != FileItem::Kind::file; });
        ASSERT_EQ(items.size(), 1) << c.given.constData();
        EXPECT_EQ(items.first().name, c.name) << c.given.constData();
        EXPECT_EQ(items.first().parent, FileUrl::fromPath(real + '/' + c.folder, true))
            << c.given.constData();
    }
    // The "./" is there to be found again: an error that named a cleaned-up or resolved path would
    // lack it.
    const QByteArray missing = dir.path("a/./gone");
    const ListingError e = listingErrorOf(FileUrl::fromPath(missing));
    EXPECT_EQ(e.path, QString::fromUtf8(missing));
    EXPECT_EQ(e.code, ListingError::Code::cannotOpen);
    EXPECT_EQ(e.errnoValue(), ENOENT);
}

TEST(DirectoryLister, ParentOfAFolderDeeperThanPathMaxIsItsRealPath) {
    test::TempDir dir;
    const QByteArray name(200, 'p');
    QByteArray relative = "deep";
    // The relative path is 4 + 25 × 201 = 5029 bytes long, while PATH_MAX is 4096.
    for (int i = 0; i < 25; ++i) // 25 × 201 bytes, beyond PATH_MAX
        relative += '/' + name;
    FileCalls::Descriptor current(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each level is created and opened relative to the descriptor of the level above, because a
    // single call with the full path would fail with ENAMETOOLONG.
    for (const QByteArray& piece : relative.split('/')) {
        ASSERT_EQ(::mkdirat(current.get(), piece.constData(), 0755), 0);
        // openat uses the old descriptor before the assignment replaces it, so the order within
        // this line is sound.
        current = FileCalls::Descriptor(::openat(current.get(), piece.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(current.isOpen());
    }
    const int fd = ::openat(current.get(), "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QByteArray real = FileCalls::realPath(dir.path()) + '/' + relative;
    // The lister gets the whole path of more than 5000 bytes, which one open call would not
    // accept.
    const QList<FileItem> items = DirectoryLister::list(FileUrl::fromPath(dir.path(relative), true));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().parent, FileUrl::fromPath(real, true));
    EXPECT_EQ(items.first().path(), real + "/bottom.txt");
}

TEST(DirectoryLister, EntryWhoseStatusFailsIsListedFromTheBulkReadAndFlagged) {
    test::TempDir dir;
    dir.writeFile("fine.txt", "12345");
    dir.writeFile("broken.txt", "x");
    dir.makeFolder("broken folder");
    dir.writeFile("vanished.txt");
    dir.writeFile(".hidden", "broken.txt\n");
    struct stat st {};
    // The real inode number is taken directly, so that it can be compared with the one the listing
    // reports without a usable status.
    ASSERT_EQ(::lstat(dir.path("broken.txt").constData(), &st), 0);
    // The hook returns the errno to pretend for an entry, or 0 to leave it alone. EIO stands for
    // an entry that exists but can't be examined, ENOENT for one deleted after its name was read.
    DirectoryLister::setStatusFault([](const char* name) {
        if (std::strncmp(name, "broken", 6) == 0) return EIO;
        return std::strcmp(name, "vanished.txt") == 0 ? ENOENT : 0;
    });
    QList<FileItem> items;
    EXPECT_NO_THROW(items = DirectoryLister::list(dir.url()));
    // Cleared before any check on the result, as the hook is static and would otherwise act on the
    // listings of later tests.
    DirectoryLister::setStatusFault({});
    const auto map = byName(items);
    // The four are "fine.txt", "broken.txt", "broken folder" and ".hidden".
    EXPECT_EQ(items.size(), 4); // the vanished entry is gone
    EXPECT_FALSE(map.contains(QStringLiteral("vanished.txt")));
    EXPECT_EQ(map[QStringLiteral("fine.txt")].size, 5);
    EXPECT_FALSE(map[QStringLiteral("fine.txt")].flags & FileItem::statusUnavailableFlag);

    const FileItem& file = map[QStringLiteral("broken.txt")];
    // Kind and inode number are still right because a directory record carries both; the size is
    // not part of it and stays 0 below.
    EXPECT_EQ(file.kind, FileItem::Kind::file);
    EXPECT_EQ(file.id, uint64_t(st.st_ino));
    // The hidden flag depends on the name alone, so it survives a failed status. The exact
    // comparison also rules out any further flag.
    EXPECT_EQ(file.flags, FileItem::statusUnavailableFlag | FileItem::hiddenFlag);
    EXPECT_EQ(file.size, 0);
    EXPECT_EQ(map[QStringLiteral("broken folder")].kind, FileItem::Kind::folder);
    EXPECT_TRUE(map[QStringLiteral("broken folder")].flags & FileItem::statusUnavailableFlag);
}

TEST(DirectoryLister, FolderThatCanBeReadButNotEnteredFailsInsteadOfListingNothing) {
    test::TempDir dir;
    // Lets the nobody user pass through the temporary folder, so that a denial can only come from
    // the subfolder under test.
    ASSERT_EQ(::chmod(dir.path().constData(), 0755), 0);
    dir.writeFile("readable/a.txt", "a");
    dir.writeFile("readable/b.txt", "b");
    const QByteArray readable = dir.path("readable");
    // Read permission without execute permission lets a user read the names but not the status of
    // what they name. Every entry then fails with EACCES, which must not end up as an empty
    // listing.
    ASSERT_EQ(::chmod(readable.constData(), 0444), 0);
    const QUrl url = FileUrl::fromPath(readable);
    // 0: as expected; 1: listed (nothing or something); 2: wrong error.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        try {
            DirectoryLister::list(url);
        } catch (const ListingError& e) {
            return e == ListingError::cannotOpen(QString::fromUtf8(readable), EACCES) ? 0 : 2;
        }
        return 1;
    });
    // EXPECT and not ASSERT, so that the mode is restored below even when the check fails.
    EXPECT_EQ(status, 0);
    ::chmod(readable.constData(), 0755);
}

// A listing and FileItem::make reach the same facts by different routes. This pins them to each
// other for each kind of item, so a change to one that isn't made to the other shows up here.
TEST(DirectoryLister, ListingAndMakeBuildTheSameRecordForEveryKind) {
    test::TempDir dir;
    dir.writeFile("file.txt", QByteArray(3000, 'f'));
    dir.writeFile("Folder/inside", "i");
    dir.writeFile("Things.app/Contents/x", "x");
    dir.writeFile("Things.app/Contents/Info.plist", "<plist/>");
    dir.makeSymlink("link", "Folder");
    ASSERT_EQ(::mkfifo(dir.path("pipe").constData(), 0644), 0);
    // Hides the FIFO by name, so that the comparison also covers a flag that comes from a
    // neighbouring file and not from the item itself.
    dir.writeFile(".hidden", "pipe\n");
    const auto map = byName(DirectoryLister::list(dir.url()));
    const struct {
        const char* name;
        FileItem::Kind kind;
    } cases[] = {{"file.txt", FileItem::Kind::file},
                 {"Folder", FileItem::Kind::folder},
                 {"Things.app", FileItem::Kind::package},
                 {"link", FileItem::Kind::symlink},
                 {"pipe", FileItem::Kind::other}};
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        ASSERT_TRUE(map.contains(name)) << c.name;
        const FileItem& listed = map[name];
        EXPECT_EQ(listed.kind, c.kind) << c.name;
        const std::optional<FileItem> made = FileItem::make(listed.url());
        // The optional must hold a record before it is dereferenced on the next line.
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(*made, listed) << c.name;
    }
    EXPECT_TRUE(map[QStringLiteral("pipe")].isHidden());
}

TEST(DirectoryLister, ListingAFileFailsToOpenWithNotADirectory) {
    test::TempDir dir;
    const QByteArray file = dir.writeFile("plain.txt", "x");
    const ListingError e = listingErrorOf(FileUrl::fromPath(file));
    // ENOTDIR is what the kernel gives for a file opened as a folder. The text is made of the
    // head, the path as given, a colon and strerror's message, and what() carries the same text in
    // UTF-8.
    EXPECT_EQ(e, ListingError::cannotOpen(QString::fromUtf8(file), ENOTDIR));
    EXPECT_FALSE(e.isPermissionDenied());
    EXPECT_EQ(e.description(), QStringLiteral("Can't open ") + QString::fromUtf8(file) +
                                   QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_STREQ(e.what(), e.description().toUtf8().constData());
}

TEST(DirectoryLister, UnreadableFolderIsPermissionDenied) {
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().constData(), 0755), 0);
    // A control: if the nobody user can't list this folder either, the result is 1, and the denial
    // of the closed one would prove nothing.
    dir.makeFolder("open");
    const QByteArray closed = dir.makeFolder("closed");
    ASSERT_EQ(::chmod(closed.constData(), 0), 0);
    const QUrl closedUrl = FileUrl::fromPath(closed);
    // Both URLs are made before the switch of user, so that only the listing runs with fewer
    // rights.
    const QUrl openUrl = dir.url("open");
    // 0: as expected; 1: the readable folder failed; 2: no error; 3: wrong error.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        try {
            DirectoryLister::list(openUrl);
        } catch (const ListingError&) {
            return 1;
        }
        try {
            DirectoryLister::list(closedUrl);
        } catch (const ListingError& e) {
            return e.code == ListingError::Code::cannotOpen && e.isPermissionDenied() &&
                           e.errnoValue() == EACCES
                       ? 0
                       : 3;
        }
        return 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(DirectoryListerErrors, DescriptionsAndPermissionCases) {
    struct Case {
        ListingError error;
        const char* head;
        bool denied;
    };
    const QString path = QStringLiteral("/some/where");
    // EACCES and EPERM both count as denied; EIO and ENOENT do not. The head of the text depends
    // on which step failed, not on the errno.
    const Case cases[] = {
        {ListingError::cannotOpen(path, EACCES), "Can't open ", true},
        {ListingError::cannotOpen(path, EPERM), "Can't open ", true},
        {ListingError::readFailed(path, EIO), "Can't read ", false},
        {ListingError::readFailed(path, ENOENT), "Can't read ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.isPermissionDenied(), c.denied) << c.error.errnoValue();
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.head) + path + QStringLiteral(": ") +
                                             QString::fromLocal8Bit(std::strerror(c.error.errnoValue())));
    }
    // Each line changes one part and keeps the other two: first the code, then the errno, then the
    // path. Equality has to look at all three.
    EXPECT_NE(ListingError::cannotOpen(path, EIO), ListingError::readFailed(path, EIO));
    EXPECT_NE(ListingError::cannotOpen(path, EIO), ListingError::cannotOpen(path, EACCES));
    EXPECT_NE(ListingError::cannotOpen(path, EIO), ListingError::cannotOpen(QStringLiteral("/else"), EIO));
}

TEST(DirectoryListerBatches, BatchesFollowBulkReadsAndOnlyTheLastIsSmaller) {
    test::TempDir dir;
    constexpr int count = 3000; // about three bulk reads
    for (int i = 0; i < count; ++i)
        dir.writeFile(longName(i));

    // Less than one bulk read holds. At about 1129 names a read, 3000 files arrive as roughly
    // 1129, 1129 and 742, and each read alone already exceeds 700.
    constexpr qsizetype batchSize = 700;
    QList<qsizetype> sizes;
    QSet<QString> names;
    DirectoryLister::list(dir.url(), batchSize, [&](QList<FileItem>& batch) {
        sizes.append(batch.size());
        // Names are gathered in a set, so a count of 3000 means that no file was lost between two
        // batches.
        for (const FileItem& item : batch)
            names.insert(item.name);
        return true;
    });
    EXPECT_EQ(names.size(), count);
    ASSERT_GE(sizes.size(), 2);
    // The last batch is left out, as it holds whatever remains and may be smaller.
    for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_GE(sizes[i], batchSize);
    // A batch is handed over after a whole bulk read, so it may exceed the batch size.
    EXPECT_GT(sizes.first(), batchSize);
    EXPECT_EQ(DirectoryLister::list(dir.url()).size(), count);
}

TEST(DirectoryListerBatches, StopFromTheCallbackEndsTheListingWithoutError) {
    test::TempDir dir;
    for (int i = 0; i < 3000; ++i)
        dir.writeFile(longName(i));
    int calls = 0;
    // With a batch size of 1 the first bulk read already fills a batch. Returning false must then
    // end the call normally, with neither a second batch nor an exception, although more reads are
    // due.
    EXPECT_NO_THROW(DirectoryLister::list(dir.url(), 1, [&](QList<FileItem>& batch) {
        ++calls;
        EXPECT_FALSE(batch.isEmpty());
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(DirectoryListerBatches, ExactBatchAtTheEndIsNotFollowedByAnEmptyOne) {
    test::TempDir dir;
    for (int i = 0; i < 10; ++i)
        dir.writeFile("f" + QByteArray::number(i));
    QList<qsizetype> sizes;
    DirectoryLister::list(dir.url(), 10,
                          [&](QList<FileItem>& batch) { return sizes.append(batch.size()), true; });
    // The braces make a list with the single element 10, so this checks both the number of calls
    // and the size: one batch of ten, with no empty one after it.
    EXPECT_EQ(sizes, QList<qsizetype>{10});
    // A smaller rest is still handed over at the end.
    sizes.clear();
    DirectoryLister::list(dir.url(), 50,
                          [&](QList<FileItem>& batch) { return sizes.append(batch.size()), true; });
    EXPECT_EQ(sizes, QList<qsizetype>{10});
}

// Opening a FIFO for reading normally waits until someone opens it for writing. A lister that
// simply opened ".hidden" to read its names would therefore wait forever here.
TEST(DirectoryLister, FifoNamedDotHiddenNeverBlocksTheListing) {
    test::TempDir dir;
    dir.writeFile("a.txt");
    ASSERT_EQ(::mkfifo(dir.path(".hidden").constData(), 0644), 0);
    const QUrl url = dir.url();
    // Listed in a child, so that a listing stuck on the FIFO can be ended.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it never runs the destructor of dir and
    // can't delete the folder the parent still uses.
    if (child == 0) {
        try {
            ::_exit(DirectoryLister::list(url).size() == 2 ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = -1;
    // Polls for at most 500 × 20 ms, about 10 seconds. waitpid returns 0 while the child runs;
    // once it has ended, the call collects it and fills in status.
    for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
        ::usleep(20000);
    // Returns 0 only if the child is still running. If the loop has already collected it, the call
    // fails with -1 and leaves status as it was.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the listing blocked on the FIFO";
    }
    // The child exits with 0 for two entries ("a.txt" and ".hidden"), 1 for another number and 2
    // for an exception.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DirectoryLister, NamesOfAListingStayIndependentValues) {
    test::TempDir dir;
    for (const char* name : {"alpha", "beta", "gamma", "d\xc3\xa9j\xc3\xa0"})
        dir.writeFile(name);
    QList<FileItem> items = DirectoryLister::list(dir.url());
    ASSERT_EQ(items.size(), 4);
    // Listing order is up to the file system, so the items are sorted to give the indexes below a
    // fixed meaning: alpha, beta, déjà, gamma.
    std::sort(items.begin(), items.end(),
              [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
    // A changed name leaves the others as they were.
    items[0].name.append(QStringLiteral("-changed"));
    items[1].name.prepend(QLatin1Char('x'));
    EXPECT_EQ(items[0].name, QStringLiteral("alpha-changed"));
    EXPECT_EQ(items[1].name, QStringLiteral("xbeta"));
    EXPECT_EQ(items[2].name, QString::fromUtf8("d\xc3\xa9j\xc3\xa0"));
    EXPECT_EQ(items[3].name, QStringLiteral("gamma"));
    // "gamma" has five characters, so index 5 is the terminator just past its end.
    EXPECT_EQ(items[3].name.utf16()[5], 0); // ends in a NUL like every QString
    // The last name left of a listing can still grow and shrink.
    QString last = items[3].name;
    // From here on the copy in last has to stand alone, since the records it came from are gone.
    items.clear();
    last.append(QString(100000, QLatin1Char('z')));
    last.prepend(QStringLiteral("pre-"));
    // Keeps "pre-" and "gamma", 4 + 5 characters, and drops the 100000 added ones. squeeze() then
    // gives up the spare memory, which exercises a reallocation as well.
    last.truncate(9);
    last.squeeze();
    EXPECT_EQ(last, QStringLiteral("pre-gamma"));
}

namespace {

// A folder large enough that one bulk read holds many hundreds of entries, of
// every kind, with names that are not UTF-8 and names listed in ".hidden".
struct LargeFolder {
    test::TempDir dir;
    int count = 0;

    // Remainders by 7 choose the kind and remainders by 4 the stem of the name. As 7 and 4 share
    // no factor, each kind meets each stem within 28 entries.
    explicit LargeFolder(int entries) : count(entries) {
        QByteArray hidden;
        for (int i = 0; i < entries; ++i) {
            const QByteArray name = nameOf(i);
            switch (i % 7) {
            case 0:
                dir.makeFolder(name);
                break;
            case 1:
                dir.makeFolder(name + ".app");
                dir.writeFile(name + ".app/Contents/Info.plist", "<plist/>");
                break;
            case 2:
                // The target doesn't exist, so these links dangle and a listing that followed them
                // would fail.
                dir.makeSymlink(name, "elsewhere");
                break;
            case 3:
                EXPECT_EQ(::mkfifo(dir.path(name).constData(), 0644), 0);
                break;
            default:
                dir.writeFile(name, QByteArray(i % 300, 'x'));
            }
            // The line in ".hidden" has to match the name on disk, so packages get their ".app"
            // here too.
            if (i % 11 == 0) hidden += (i % 7 == 1 ? name + ".app" : name) + '\n';
        }
        dir.writeFile(".hidden", hidden);
        // Counts the ".hidden" file itself, which is listed like the rest.
        ++count;
    }
    static QByteArray nameOf(int i) {
        static const char* const stems[] = {"plain ", "caf\xe9 ", "r\xc3\xa9sum\xc3\xa9 ", "UPPER_"};
        return QByteArray(stems[i % 4]) + QByteArray::number(i);
    }
};

// The number in a name of LargeFolder.
int numberOf(const char* name) {
    // Reads the digits after the last space or underscore, and atoi stops at the first character
    // that isn't one: "UPPER_15.app" gives 15. A name without either, such as ".hidden", gives 0.
    const char* at = name;
    for (const char* p = name; *p; ++p)
        if (*p == ' ' || *p == '_') at = p + 1;
    return std::atoi(at);
}

// The names of a folder in the order the file system gives them.
QList<QString> namesInReadOrder(const QByteArray& path) {
    QList<QString> names;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The stream takes over the descriptor, so closedir closes both.
    DIR* d = ::fdopendir(fd);
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.append(FileName::decode(QByteArray(e->d_name)));
    ::closedir(d);
    return names;
}

} // namespace

TEST(DirectoryListerLarge, EveryRecordIsTheOneMadeForItsPathInTheOrderRead) {
    const LargeFolder folder(3000);
    const QList<FileItem> items = DirectoryLister::list(folder.dir.url());
    QList<QString> names;
    for (const FileItem& item : items)
        names.append(item.name);
    // Compares order as well as content. It relies on an unchanged folder being read in the same
    // order twice.
    EXPECT_EQ(names, namesInReadOrder(folder.dir.path()));
    ASSERT_EQ(items.size(), folder.count);
    int hidden = 0, packages = 0;
    for (const FileItem& item : items) {
        const std::optional<FileItem> made = FileItem::make(item.url());
        ASSERT_TRUE(made) << item.name.toStdString();
        EXPECT_EQ(*made, item) << item.name.toStdString();
        hidden += bool(item.flags & FileItem::hiddenFlag);
        packages += item.kind == FileItem::Kind::package;
    }
    // Counts the multiples of 11 from 0 to 2999, rounded up: 3010 / 11 = 273. The ".hidden" file
    // is not among them, as it is hidden by its dot and not by the flag.
    EXPECT_EQ(hidden, (3000 + 10) / 11);
    // Packages are the numbers with remainder 1 by 7. 3000 / 7 gives 428 full rounds, and the 4
    // left over include one more, 2997, so 429.
    EXPECT_EQ(packages, 3000 / 7 + (3000 % 7 > 1));
}

TEST(DirectoryListerLarge, FailedAndVanishedEntriesOnEveryThreadKeepTheOrder) {
    const LargeFolder folder(3000);
    // Every fifth entry vanished since the bulk read; every other third one can't be read.
    DirectoryLister::setStatusFault([](const char* name) {
        // numberOf gives 0 for ".hidden", which would count as a multiple of 5 and make the file
        // vanish.
        if (name[0] == '.') return 0;
        const int i = numberOf(name);
        // Tested before the multiples of 3, so 15 vanishes while 3, 6, 9 and 12 are kept and
        // flagged.
        if (i % 5 == 0) return ENOENT;
        return i % 3 == 0 ? EIO : 0;
    });
    QList<FileItem> items;
    EXPECT_NO_THROW(items = DirectoryLister::list(folder.dir.url()));
    DirectoryLister::setStatusFault({});
    QList<QString> expected;
    // The files are all still on disk, so the expected list is the real read order with the
    // pretended losses taken out.
    for (const QString& name : namesInReadOrder(folder.dir.path()))
        if (name.startsWith(QLatin1Char('.')) || numberOf(FileName::encode(name).constData()) % 5 != 0)
            expected.append(name);
    QList<QString> names;
    for (const FileItem& item : items) {
        names.append(item.name);
        const int i = numberOf(FileName::encode(item.name).constData());
        // Multiples of 15 can't turn up here, since they were dropped as vanished. Each remaining
        // multiple of 3 must carry the flag.
        const bool failed = !item.name.startsWith(QLatin1Char('.')) && i % 3 == 0;
        EXPECT_EQ(bool(item.flags & FileItem::statusUnavailableFlag), failed) << item.name.toStdString();
        if (failed) {
            EXPECT_EQ(item.size, 0);
        }
    }
    EXPECT_EQ(names, expected);
}

// Only a bundle by its contents is a package: a git checkout, a Wine prefix
// or a copied folder that merely carries a bundle's name is a folder to
// browse, in a listing as for one item.
TEST(DirectoryLister, AFolderIsAPackageOnlyWhenItIsABundleByItsContents) {
    test::TempDir dir;
    dir.makeFolder("talk.key");
    dir.writeFile("Game.app/drive_c/setup.exe");
    dir.writeFile("Notes.bundle/.git/HEAD", "ref: refs/heads/main");
    dir.writeFile("Real.app/Contents/Info.plist", "<plist/>");
    // Creates "Info.plist" as a folder, so a check that only asks whether the path exists would
    // take this for a bundle.
    dir.writeFile("Fake.app/Contents/Info.plist/inside", "a folder, not the file a bundle has");
    const QHash<QString, FileItem> listed = byName(DirectoryLister::list(dir.url()));
    const struct {
        const char* name;
        FileItem::Kind kind;
    } cases[] = {{"talk.key", FileItem::Kind::folder},
                 {"Game.app", FileItem::Kind::folder},
                 {"Notes.bundle", FileItem::Kind::folder},
                 {"Real.app", FileItem::Kind::package},
                 {"Fake.app", FileItem::Kind::folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(listed.contains(QString::fromLatin1(c.name)));
        EXPECT_EQ(listed.value(QString::fromLatin1(c.name)).kind, c.kind);
        const std::optional<FileItem> made = FileItem::make(dir.url(c.name, true));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->kind, c.kind);
        // The third way to ask: the listing, the record for a single path and the bare check have
        // to agree.
        EXPECT_EQ(FileItem::isBundleFolder(dir.path(c.name)), c.kind == FileItem::Kind::package);
    }
}
