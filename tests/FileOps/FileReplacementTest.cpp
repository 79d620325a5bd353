#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/FileReplacement.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;

namespace {

// The file "doc.txt" of a temporary folder, opened as a caller of the
// replacement opens it: its folder, its name, a descriptor and its status.
struct ReplacementFixture {
    TempDir dir;
    FileCalls::Descriptor folder;
    FileCalls::Descriptor file;
    FileReplacement::Target target;

    explicit ReplacementFixture(const QByteArray& contents = "old") {
        dir.writeFile("doc.txt", contents);
        open();
    }
    void open() {
        folder = FileCalls::Descriptor(FileCalls::openFolder(dir.path()));
        file = FileCalls::Descriptor(::openat(folder.get(), "doc.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        target = {folder.get(), "doc.txt", file.get(), {}};
        ASSERT_EQ(::fstat(file.get(), &target.status), 0);
    }
    // Another program saves a newer version: a new file renamed over the name.
    void saveNewer(const QByteArray& contents) const {
        dir.writeFile("newer.tmp", contents);
        ASSERT_EQ(::rename(dir.path("newer.tmp").constData(), dir.path("doc.txt").constData()), 0);
    }
    // Another program saves in place: the same file truncated and written
    // again, its dates then set back to what they were when it was read
    // when `keepDates`.
    void saveInPlace(const QByteArray& contents, bool keepDates = false) const {
        const int fd = ::open(dir.path("doc.txt").constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, contents.constData(), size_t(contents.size())), contents.size());
        ASSERT_EQ(::close(fd), 0);
        if (keepDates) {
            const struct timespec dates[2] = {target.status.st_atim, target.status.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("doc.txt").constData(), dates, 0), 0);
        }
    }
    // Last written long ago, so that a save now gets another date.
    void dateBack() {
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("doc.txt").constData(), old, 0), 0);
        open();
    }
    QList<QByteArray> names() const { return test::namesIn(dir.path()); }
    // Nothing but "doc.txt" beside the Trash, and in the Trash only a
    // "doc.txt" holding `inTrash` (nothing at all when it is null).
    void expectOnlyTheNameAndInTrash(const char* inTrash, const char* what) const {
        QList<QByteArray> left = names();
        left.removeAll("Trash");
        EXPECT_EQ(left, QList<QByteArray>{"doc.txt"}) << what;
        const QList<QByteArray> trashed = QFileInfo::exists(QString::fromUtf8(dir.path("Trash")))
                                              ? test::namesIn(dir.path("Trash"))
                                              : QList<QByteArray>();
        if (inTrash) {
            EXPECT_EQ(trashed, QList<QByteArray>{"doc.txt"}) << what;
            EXPECT_EQ(test::readFile(dir.path("Trash/doc.txt")), QByteArray(inTrash)) << what;
        } else {
            EXPECT_TRUE(trashed.isEmpty()) << what;
        }
    }
};

TEST(FileReplacement, TheNewFileKeepsModeAttributesAndDatesAndTheOldOneWaitsBesideIt) {
    ReplacementFixture f;
    ASSERT_EQ(::chmod(f.dir.path("doc.txt").constData(), 0640), 0);
    const bool attributes = ExtendedAttributes::set(f.dir.path("doc.txt"), "user.xdg.tags", "Red");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.dir.path("doc.txt").constData(), old, 0), 0);
    f.open();

    const FileReplacement::Replaced replaced = FileReplacement::replace(f.target, "new contents");
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("new contents"));
    struct ::stat now {};
    ASSERT_EQ(::lstat(f.dir.path("doc.txt").constData(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(now.st_ino, replaced.status.st_ino);
    if (attributes) {
        EXPECT_EQ(ExtendedAttributes::get(f.dir.path("doc.txt"), "user.xdg.tags"), QByteArray("Red"));
    }
    // The old file, untouched, under the temporary name until the caller decides.
    EXPECT_TRUE(replaced.oldName.startsWith(".kestrove-replace-"));
    EXPECT_EQ(test::readFile(f.dir.path(replaced.oldName)), QByteArray("old"));
    EXPECT_TRUE(FileReplacement::discardOld(f.target, replaced));
    EXPECT_EQ(f.names(), QList<QByteArray>{"doc.txt"});
}

// A newer version saved by another program while the replacement runs is
// never overwritten nor moved away, whether it lands before the name is
// checked or between the check and the swap; nothing is left behind.
TEST(FileReplacement, ANewerFileWrittenMeanwhileIsKept) {
    for (const bool betweenCheckAndSwap : {false, true}) {
        ReplacementFixture f;
        FileReplacement::Options options;
        if (betweenCheckAndSwap)
            options.beforeExchange = [&] { f.saveNewer("newer"); };
        else
            f.saveNewer("newer");
        try {
            FileReplacement::replace(f.target, "stale edit", options);
            ADD_FAILURE() << "replaced a newer file, between check and swap: " << betweenCheckAndSwap;
        } catch (const OperationError& error) {
            EXPECT_EQ(error.errorNumber(), EBUSY);
        }
        EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("newer")) << betweenCheckAndSwap;
        EXPECT_EQ(f.names(), QList<QByteArray>{"doc.txt"}) << betweenCheckAndSwap;
    }
}

TEST(FileReplacement, ContentsFromAnotherFileAndFailuresLeaveTheTargetAlone) {
    ReplacementFixture f;
    const QByteArray source = f.dir.writeFile("scratch/doc.txt", "from scratch");
    FileCalls::Descriptor from(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    FileReplacement::Options options;
    options.keepDates = false;
    const auto record = OperationRecord::make(OperationRecord::Kind::other);
    FileReplacement::replaceTrashingOldFromFile(f.dir.url("doc.txt"), f.target, from.get(), *record,
                                                TrashCan::folder(f.dir.url("Trash", true)), options);
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("from scratch"));
    EXPECT_EQ(test::readFile(f.dir.path("Trash/doc.txt")), QByteArray("old"));

    // A target that is gone: the error, and nothing made.
    f.open();
    ASSERT_EQ(::unlink(f.dir.path("doc.txt").constData()), 0);
    EXPECT_THROW(FileReplacement::replace(f.target, "x"), OperationError);
    EXPECT_EQ(f.names(), (QList<QByteArray>{"Trash", "scratch"}));
}

// Opening a file to replace takes only a regular file, never through a
// final link, never waiting on a FIFO.
TEST(FileReplacement, OnlyARegularFileIsOpenedForReplacing) {
    TempDir dir;
    dir.writeFile("doc.txt", "old");
    dir.makeSymlink("link.txt", "doc.txt");
    dir.makeFolder("folder");
    ASSERT_EQ(::mkfifo(dir.path("pipe").constData(), 0600), 0);
    const struct {
        const char* name;
        int error;
    } refused[] = {{"missing.txt", ENOENT}, {"link.txt", ELOOP}, {"folder", EINVAL}, {"pipe", EINVAL}};
    for (const auto& r : refused) {
        const FileReplacement::Opened opened = FileReplacement::Opened::open(dir.path(r.name));
        EXPECT_FALSE(opened.isOpen()) << r.name;
        EXPECT_EQ(opened.error(), r.error) << r.name;
        EXPECT_FALSE(opened.read(100).ok()) << r.name;
    }
    const FileReplacement::Opened opened = FileReplacement::Opened::open(dir.path("doc.txt"));
    ASSERT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.target().name, QByteArray("doc.txt"));
    EXPECT_EQ(opened.read(100).data, QByteArray("old"));
    EXPECT_EQ(opened.read(100).data, QByteArray("old")); // from the start each time
    EXPECT_EQ(opened.read(2).status, AtomicFile::ReadStatus::tooLarge);
}

// The old version goes to the Trash under its own name (so it can be put
// back from there as it was) and the new one takes the name with the old
// one's mode and extended attributes; the record holds both steps.
TEST(FileReplacement, TheOldVersionGoesToTheTrashUnderItsOwnName) {
    ReplacementFixture f;
    ASSERT_EQ(::chmod(f.dir.path("doc.txt").constData(), 0640), 0);
    const bool attributes = ExtendedAttributes::set(f.dir.path("doc.txt"), "user.xdg.tags", "Red");
    f.open();
    const TrashCan trash = TrashCan::folder(f.dir.url("Trash", true));
    const auto record = OperationRecord::make(OperationRecord::Kind::other);
    const QUrl url = f.dir.url("doc.txt");

    FileReplacement::replaceTrashingOld(url, f.target, "new contents", *record, trash);
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("new contents"));
    EXPECT_EQ(test::readFile(f.dir.path("Trash/doc.txt")), QByteArray("old"));
    struct ::stat now {};
    ASSERT_EQ(::lstat(f.dir.path("doc.txt").constData(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    if (attributes) {
        EXPECT_EQ(ExtendedAttributes::get(f.dir.path("doc.txt"), "user.xdg.tags"), QByteArray("Red"));
    }
    EXPECT_EQ(f.names(), (QList<QByteArray>{"Trash", "doc.txt"}));
    const QList<OperationRecord::Step> steps = record->steps();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps.at(0).type, OperationRecord::Step::Case::trashed);
    EXPECT_EQ(steps.at(0).second, f.dir.url("Trash/doc.txt"));
    EXPECT_EQ(steps.at(1).type, OperationRecord::Step::Case::created);
    ASSERT_TRUE(record->identity(url));
    EXPECT_EQ(record->identity(url)->inode, uint64_t(now.st_ino));
    ASSERT_TRUE(record->identity(steps.at(0).second));
    EXPECT_EQ(record->identity(steps.at(0).second)->inode, uint64_t(f.target.status.st_ino));
}

// Another program saves a newer version while the replacement runs: before
// the name is checked, just before the old file goes to the Trash (the newer
// one would be what goes), or after it went and before the new one takes
// the name. The newer version always keeps the name, nothing half made is
// left, nothing is recorded, and the old version is where it was put.
TEST(FileReplacement, ANewerVersionSavedWhileTheOldGoesToTheTrashKeepsTheName) {
    enum class When { beforeCheck, beforeTrash, afterTrash };
    const struct {
        const char* what;
        When when;
        int error;
        const char* inTrash; // what is left in the Trash; null: nothing
    } cases[] = {
        {"before the check", When::beforeCheck, EBUSY, nullptr},
        {"before the trash", When::beforeTrash, EBUSY, nullptr},
        {"after the trash", When::afterTrash, EEXIST, "old"},
    };
    for (const auto& c : cases) {
        ReplacementFixture f;
        const TrashCan folderTrash = TrashCan::folder(f.dir.url("Trash", true));
        const TrashCan trash([&](const QUrl& item) {
            if (c.when == When::beforeTrash) f.saveNewer("newer");
            const QUrl inTrash = folderTrash(item);
            if (c.when == When::afterTrash) f.dir.writeFile("doc.txt", "newer");
            return inTrash;
        });
        if (c.when == When::beforeCheck) f.saveNewer("newer");
        const auto record = OperationRecord::make(OperationRecord::Kind::other);
        try {
            FileReplacement::replaceTrashingOld(f.dir.url("doc.txt"), f.target, "stale edit", *record, trash);
            ADD_FAILURE() << "replaced a newer file: " << c.what;
        } catch (const OperationError& error) {
            EXPECT_EQ(error.errorNumber(), c.error) << c.what;
        }
        EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("newer")) << c.what;
        EXPECT_TRUE(record->steps().isEmpty()) << c.what;
        f.expectOnlyTheNameAndInTrash(c.inTrash, c.what);
    }
}

// What a name holds right now: its contents, or "(none)" when nothing is there.
QByteArray replacementNameHolds(const QByteArray& path) {
    struct ::stat st {};
    if (::lstat(path.constData(), &st) != 0) return "(none)";
    return test::readFile(path);
}

// The program stopped after any step of a replacement leaves the name
// holding the old or the new version; only a Trash where no hard link can be
// made leaves it empty between the two moves. Each finished replacement is
// taken back: by the undo of its record, or from the system Trash by Put Back.
TEST(FileReplacement, AtEveryStepTheNameHoldsTheOldOrTheNewVersion) {
    using Step = FileReplacement::Options::Step;
    enum class Trash { linking, noLinkHere, system };
    const struct {
        const char* what;
        Trash trash;
        QList<std::pair<Step, QByteArray>> steps; // each step and what the name holds after it
    } cases[] = {
        {"a Trash that links",
         Trash::linking,
         {{Step::prepared, "old"}, {Step::linkedInTrash, "old"}, {Step::exchanged, "new"}, {Step::named, "new"}}},
        {"the system Trash",
         Trash::system,
         {{Step::prepared, "old"}, {Step::linkedInTrash, "old"}, {Step::exchanged, "new"}, {Step::named, "new"}}},
        {"no hard link possible",
         Trash::noLinkHere,
         {{Step::prepared, "old"}, {Step::oldMovedToTrash, "(none)"}, {Step::named, "new"}}},
    };
    for (const auto& c : cases) {
        ReplacementFixture f;
        const TrashCan folderTrash = TrashCan::folder(f.dir.url("Trash", true));
        const TrashCan noLink([&](const QUrl& item) { return folderTrash(item); },
                              [](const QUrl&) -> QUrl { throw OperationError::fromErrno(EXDEV); });
        const TrashCan& trash = c.trash == Trash::system       ? TrashCan::system()
                                : c.trash == Trash::noLinkHere ? noLink
                                                               : folderTrash;
        const QUrl url = f.dir.url("doc.txt");
        QList<std::pair<Step, QByteArray>> seen;
        FileReplacement::Options options;
        options.afterStep = [&](Step step) { seen.append({step, replacementNameHolds(f.dir.path("doc.txt"))}); };
        const auto record = OperationRecord::make(OperationRecord::Kind::other);
        ASSERT_NO_THROW(FileReplacement::replaceTrashingOld(url, f.target, "new", *record, trash, options))
            << c.what;
        EXPECT_EQ(seen, c.steps) << c.what;
        // Nothing is left beside the name.
        QList<QByteArray> names = f.names();
        names.removeAll("Trash");
        EXPECT_EQ(names, QList<QByteArray>{"doc.txt"}) << c.what;
        ASSERT_EQ(record->steps().size(), 2) << c.what;
        const QUrl inTrash = record->steps().at(0).second;
        EXPECT_EQ(test::readFile(FileUrl::path(inTrash)), QByteArray("old")) << c.what;
        struct ::stat trashed {};
        ASSERT_EQ(::lstat(FileUrl::path(inTrash).constData(), &trashed), 0) << c.what;
        EXPECT_EQ(trashed.st_nlink, 1u) << c.what;

        if (c.trash == Trash::system) {
            // Put Back, once the new version is out of the way.
            EXPECT_EQ(TrashCan::originalPlace(inTrash), url) << c.what;
            ASSERT_EQ(::unlink(f.dir.path("doc.txt").constData()), 0);
            EXPECT_EQ(TrashCan::putBack(inTrash), url) << c.what;
            EXPECT_FALSE(TrashCan::originalPlace(inTrash)) << c.what;
        } else {
            const Undoer::Outcome undone = Undoer::undo(*record, trash);
            EXPECT_TRUE(undone.result.failures.isEmpty()) << c.what;
        }
        EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("old")) << c.what;
    }
}

// Another program saves a newer version while the old one is linked into
// the Trash: before the link (the link would be the newer file's) or after
// it, before the swap. The newer version keeps the name, nothing is left
// beside it and nothing is recorded; the Trash keeps the old version only
// when the newer save took it off the name. A link refused for another
// reason than its place fails the replacement and leaves the old in place.
TEST(FileReplacement, ANewerVersionSavedWhileTheOldIsLinkedIntoTheTrashKeepsTheName) {
    enum class When { beforeLink, beforeSwap, linkRefused };
    const struct {
        const char* what;
        When when;
        int error;
        const char* named;   // what the name holds afterwards
        const char* inTrash; // what is left in the Trash; null: nothing
    } cases[] = {
        {"before the link", When::beforeLink, EBUSY, "newer", nullptr},
        {"before the swap", When::beforeSwap, EBUSY, "newer", "old"},
        {"the link refused", When::linkRefused, EACCES, "old", nullptr},
    };
    for (const auto& c : cases) {
        ReplacementFixture f;
        const TrashCan folderTrash = TrashCan::folder(f.dir.url("Trash", true));
        const TrashCan trash([&](const QUrl& item) { return folderTrash(item); },
                             [&](const QUrl& item) {
                                 if (c.when == When::linkRefused) throw OperationError::fromErrno(EACCES);
                                 if (c.when == When::beforeLink) f.saveNewer("newer");
                                 return folderTrash.link(item);
                             });
        FileReplacement::Options options;
        options.beforeExchange = [&] {
            if (c.when == When::beforeSwap) f.saveNewer("newer");
        };
        const auto record = OperationRecord::make(OperationRecord::Kind::other);
        try {
            FileReplacement::replaceTrashingOld(f.dir.url("doc.txt"), f.target, "stale edit", *record, trash,
                                                options);
            ADD_FAILURE() << "replaced: " << c.what;
        } catch (const OperationError& error) {
            EXPECT_EQ(error.errorNumber(), c.error) << c.what;
        }
        EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray(c.named)) << c.what;
        EXPECT_TRUE(record->steps().isEmpty()) << c.what;
        f.expectOnlyTheNameAndInTrash(c.inTrash, c.what);
    }
}

// Whether two changes of a file's status in a row get two status change
// times here (kernels that hand out coarse times give both the same one).
bool statusTimesTellChangesApart(const TempDir& dir) {
    const QByteArray path = dir.writeFile("probe", "x");
    for (int i = 0; i < 3; ++i) {
        struct ::stat before {
        }, after{};
        if (::stat(path.constData(), &before) != 0 ||
            ::chmod(path.constData(), 0600 | (i % 2 ? 040 : 0)) != 0 || ::stat(path.constData(), &after) != 0)
            return false;
        if (before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec)
            return false;
    }
    ::unlink(path.constData());
    return true;
}

// Another program saves in place (the very file the replacement read,
// truncated and written again) after it was read: longer, of the same size,
// or with its dates set back. Whether that lands before the replacement
// begins or at its last moment (just before the swap, or just before the old
// file goes to the Trash where no hard link can be made), on every road the
// other program's version keeps the name as it saved it, nothing of it goes
// to the Trash, nothing is left beside it, and the error says what happened.
TEST(FileReplacement, AVersionSavedInPlaceMeanwhileIsKept) {
    enum class Road { swap, trashLinking, trashWithoutLink };
    enum class When { afterReading, lastMoment };
    const struct {
        const char* what;
        QByteArray saved;
        bool keepDates;
    } saves[] = {
        {"longer", "their much longer version", false},
        {"of the same size", "new", false},
        {"with the dates set back", "new", true},
    };
    TempDir probe;
    const bool statusTimes = statusTimesTellChangesApart(probe);
    for (const Road road : {Road::swap, Road::trashLinking, Road::trashWithoutLink})
        for (const When when : {When::afterReading, When::lastMoment})
            for (const auto& save : saves) {
                // Only the status change time tells such a save apart, and
                // the swap itself moves that on: checked before it only.
                if (save.keepDates && (when == When::lastMoment || !statusTimes)) continue;
                const std::string what =
                    std::string(save.what) + ", road " + std::to_string(int(road)) +
                    (when == When::afterReading ? ", after reading" : ", at the last moment");
                ReplacementFixture f;
                f.dateBack();
                const auto saveNow = [&] { f.saveInPlace(save.saved, save.keepDates); };
                if (when == When::afterReading) saveNow();
                FileReplacement::Options options;
                if (when == When::lastMoment) options.beforeExchange = saveNow;
                const TrashCan folderTrash = TrashCan::folder(f.dir.url("Trash", true));
                const TrashCan noLink(
                    [&](const QUrl& item) {
                        if (when == When::lastMoment) saveNow();
                        return folderTrash(item);
                    },
                    [](const QUrl&) -> QUrl { throw OperationError::fromErrno(EXDEV); });
                const auto record = OperationRecord::make(OperationRecord::Kind::other);
                try {
                    if (road == Road::swap)
                        FileReplacement::replace(f.target, "stale edit", options);
                    else
                        FileReplacement::replaceTrashingOld(
                            f.dir.url("doc.txt"), f.target, "stale edit", *record,
                            road == Road::trashLinking ? folderTrash : noLink, options);
                    ADD_FAILURE() << "replaced a version saved in place: " << what;
                } catch (const OperationError& error) {
                    EXPECT_EQ(error.errorNumber(), EBUSY) << what;
                    EXPECT_EQ(error.description(),
                              QStringLiteral("\u201Cdoc.txt\u201D was changed by another "
                                             "program meanwhile, so it was left as that "
                                             "program saved it."))
                        << what;
                }
                EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), save.saved) << what;
                EXPECT_TRUE(record->steps().isEmpty()) << what;
                f.expectOnlyTheNameAndInTrash(nullptr, what.c_str());
            }
}

// Every temporary name is noted in the scratch journal before it is made:
// a replacement killed while its new file stands beside the old one leaves
// a name the launch recovery removes, and the file under the name is the
// one that was there.
TEST(FileReplacement, ATemporaryNameAKillLeavesIsRemovedAtTheNextLaunch) {
    TempDir journal;
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal.path());
    for (const bool trashing : {false, true}) {
        ReplacementFixture f;
        // Stopped for good with the new file beside the old one.
        ASSERT_TRUE(test::killWhereItStops([&](const std::function<void()>& stopHere) {
            FileReplacement::Options options;
            options.beforeExchange = stopHere;
            const TrashCan trash = TrashCan::folder(f.dir.url("Trash", true));
            const auto record = OperationRecord::make(OperationRecord::Kind::other);
            if (trashing)
                FileReplacement::replaceTrashingOld(f.dir.url("doc.txt"), f.target, "new", *record, trash,
                                                    options);
            else
                FileReplacement::replace(f.target, "new", options);
        })) << trashing;
        QList<QByteArray> names = f.names();
        names.removeAll("Trash");
        ASSERT_EQ(names.size(), 2) << trashing;

        EXPECT_EQ(ScratchJournal::recover(), 1) << trashing;
        names = f.names();
        names.removeAll("Trash");
        EXPECT_EQ(names, QList<QByteArray>{"doc.txt"}) << trashing;
        EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("old")) << trashing;
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty()) << trashing;
    }
    ScratchJournal::setDirectory(previous);
}

// Killed (SIGKILL) after any step of a replacement that sends the old
// version to the Trash, then put right by the launch recovery: the name
// holds the old or the new version whole, nothing is left beside it, and
// an old version off the name lies in the Trash. Where no hard link can be
// made, a kill while the name is empty leaves the new version under it.
TEST(FileReplacement, AKillAtAnyStepLeavesTheNameHoldingTheOldOrTheNewVersion) {
    using Step = FileReplacement::Options::Step;
    TempDir journal;
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal.path());
    const QByteArray oldBytes(300000, 'o'), newBytes(200000, 'n');
    const struct {
        const char* what;
        bool linking;
        Step killedAfter;
        const QByteArray& holds; // under the name after the recovery
    } cases[] = {
        {"linking: new file beside", true, Step::prepared, oldBytes},
        {"linking: old one linked into the Trash", true, Step::linkedInTrash, oldBytes},
        {"linking: swapped", true, Step::exchanged, newBytes},
        {"linking: done", true, Step::named, newBytes},
        {"no link: new file beside", false, Step::prepared, oldBytes},
        {"no link: old one moved to the Trash", false, Step::oldMovedToTrash, newBytes},
        {"no link: done", false, Step::named, newBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplacementFixture f(oldBytes);
        ASSERT_TRUE(test::killWhereItStops([&](const std::function<void()>& stopHere) {
            const TrashCan folderTrash = TrashCan::folder(f.dir.url("Trash", true));
            const TrashCan noLink([&](const QUrl& item) { return folderTrash(item); },
                                  [](const QUrl&) -> QUrl { throw OperationError::fromErrno(EXDEV); });
            FileReplacement::Options options;
            options.afterStep = [&](Step step) {
                if (step == c.killedAfter) stopHere();
            };
            const auto record = OperationRecord::make(OperationRecord::Kind::other);
            FileReplacement::replaceTrashingOld(f.dir.url("doc.txt"), f.target, newBytes, *record,
                                                c.linking ? folderTrash : noLink, options);
        }));

        ScratchJournal::recover();
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
        QList<QByteArray> names = f.names();
        names.removeAll("Trash");
        EXPECT_EQ(names, QList<QByteArray>{"doc.txt"});
        EXPECT_TRUE(replacementNameHolds(f.dir.path("doc.txt")) == c.holds);
        if (&c.holds == &newBytes) {
            EXPECT_TRUE(test::readFile(f.dir.path("Trash/doc.txt")) == oldBytes);
        }
    }
    ScratchJournal::setDirectory(previous);
}

} // namespace
