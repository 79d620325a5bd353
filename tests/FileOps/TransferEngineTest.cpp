/*
 * Runs real transfers on temporary folders and compares three things with what is expected: the
 * record the engine returns, the progress it reports and the files left on disk. The fixture's run
 * helper builds a fresh engine for its one call, feeds it scripted conflict answers and logs the
 * questions in a list that the test reads afterwards. Tests that watch progress, cancel or pause
 * drive an engine of their own. Errors and badly timed changes are brought in through a hook on
 * the file calls, which stays installed as long as a guard object lives. Tests that need a second
 * volume or a special privilege skip themselves where it is not available.
 */
#include "FileOps/Transfer/TransferEngine.h"

#include "FileOps/Transfer/PlainError.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using test::exists;
using test::readFile;
using Step = OperationRecord::Step;
using Choice = ConflictChoice;

namespace {

// A failure's text alone, as a record read back gives it (no cause kept).
PlainError::Explanation explainText(const QString& reason) {
    // The empty URL and the neutral kind leave the reason as the one input that varies, so two
    // explanations can be compared by their text.
    return PlainError::explain(OperationRecord::Failure(QUrl(), reason), OperationRecord::Kind::other);
}

using test::hasTemporaryNames;
using test::namesIn;

QUrl url(const QByteArray& path) {
    return FileUrl::fromPath(path);
}

using test::statOf;

// The system text is fetched at run time, so the expectation follows the machine's own wording
// instead of a fixed string.
QString reasonFor(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

// The plain sentence a failure reason becomes, compared with the sentence of
// the system message it should carry.
void expectPlainSentence(const QString& reason, int error) {
    // Both sides go through the same explanation: a reason that wraps the system message in an
    // item's name must end up as the same sentence as the bare message.
    EXPECT_EQ(explainText(reason).text, explainText(reasonFor(error)).text) << reason.toStdString();
    // This rejects an explanation that merely hands the reason back unchanged.
    EXPECT_NE(explainText(reason).text, reason) << "no plain sentence for " << reason.toStdString();
}

// Ties the hook to a scope, so a failed ASSERT that returns early from a test can't leave it
// installed for the next one. The destructor clears the hook and does not restore an earlier one,
// so guards must not be nested: when the inner one ended, the outer one would be without its hook.
struct FaultHook {
    explicit FaultHook(FileCalls::FaultHook hook) { FileCalls::setFaultHook(std::move(hook)); }
    ~FaultHook() { FileCalls::setFaultHook({}); }
};

class TransferEngineTest : public ::testing::Test {
protected:
    // The order of these members matters: the trash path is built from the folder and the trash
    // from that path, and members are initialized in the order they are declared.
    test::TempDir dir;
    // Several tests take the absence of this folder as the sign that nothing was trashed, so it
    // must not be created up front.
    QByteArray trashPath = dir.path(".trash-for-test");
    TrashCan trash = TrashCan::folder(url(trashPath));
    // Collects the questions of all runs within one test. Each test gets a new fixture object, so
    // the list starts empty.
    QList<Conflict> asked;

    // The returned handler owns its copy of the answers and uses them up from the front, one for
    // each question. When none are left it answers stop, so an unplanned question ends the run as
    // cancelled and shows up in the checks. It writes to the fixture's list and so must not
    // outlive the fixture.
    TransferEngine::ConflictHandler answering(QList<ConflictAnswer> answers) {
        return [this, answers](const Conflict& c) mutable {
            asked.append(c);
            return answers.isEmpty() ? ConflictAnswer{Choice::stop, false} : answers.takeFirst();
        };
    }
    OperationRecordPtr run(TransferEngine::Mode mode, const QList<QByteArray>& sources,
                           const QByteArray& into, QList<ConflictAnswer> answers = {},
                           std::optional<bool> verify = false) {
        // The engine lives for this one call, so neither a cancel nor an answer given "for all"
        // can carry over into the next run of the same test.
        TransferEngine engine(trash, verify);
        QList<QUrl> urls;
        for (const QByteArray& s : sources)
            urls.append(url(s));
        return engine.run(mode, urls, url(into), answering(std::move(answers)));
    }
};

constexpr auto copyMode = TransferEngine::Mode::copy;
constexpr auto moveMode = TransferEngine::Mode::move;

} // namespace

// Run with the privilege to (as root), a copy keeps the trusted attributes
// of files and folders as `cp -a` does, beside the user ones.
TEST_F(TransferEngineTest, APrivilegedCopyKeepsTrustedAttributes) {
    // Without the privilege the attribute can't be written in the first place, so there would be
    // nothing to compare.
    if (!ExtendedAttributes::mayUseTrusted()) GTEST_SKIP() << "needs CAP_SYS_ADMIN";
    dir.writeFile("src/Tree/a.txt", "a");
    dir.makeFolder("dst");
    // The folder and the file each get their own source path as the value, so attributes that were
    // mixed up between items would show, not just missing ones.
    for (const char* item : {"src/Tree", "src/Tree/a.txt"}) {
        // The privilege alone is not enough, as the file system may not take these attributes.
        // That is a reason to skip, not a failure of the copy.
        if (!ExtendedAttributes::set(dir.path(item), "trusted.kestrove-test", QByteArray(item)))
            GTEST_SKIP() << "no trusted attributes here: " << ::strerror(errno);
        ASSERT_TRUE(ExtendedAttributes::set(dir.path(item), "user.kestrove-test", "u"));
    }

    const OperationRecordPtr record = run(copyMode, {dir.path("src/Tree")}, dir.path("dst"));
    ASSERT_TRUE(record->failures().isEmpty()) << record->failures()[0].reason.toStdString();
    for (const char* item : {"Tree", "Tree/a.txt"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(ExtendedAttributes::get(dir.path("dst/" + QByteArray(item)), "trusted.kestrove-test"),
                  "src/" + QByteArray(item));
        EXPECT_EQ(ExtendedAttributes::get(dir.path("dst/" + QByteArray(item)), "user.kestrove-test"), "u");
    }
}

// With no sources there is still a record of the right kind, and a listener still hears one
// report, equal to a default-constructed one. A caller that waits for a first report is therefore
// not left without one.
TEST_F(TransferEngineTest, EmptySourceListGivesAnEmptyRecordAndOneZeroReport) {
    TransferEngine engine(trash, false);
    QList<TransferProgress> reports;
    auto record = engine.run(moveMode, {}, url(dir.path()), answering({}),
                             [&](const TransferProgress& p) { reports.append(p); });
    EXPECT_EQ(record->kind(), OperationRecord::Kind::move);
    EXPECT_TRUE(record->isEmpty());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], TransferProgress{});
}

TEST_F(TransferEngineTest, CopiesATreeWithLinksModesTimesAndAttributes) {
    dir.writeFile("src/Tree/a.txt", "0123456789");
    dir.writeFile("src/Tree/sub/b.bin", QByteArray(20, 'b'));
    dir.makeFolder("src/Tree/empty");
    dir.makeSymlink("src/Tree/link", "sub");
    dir.makeFolder("dst");
    ::chmod(dir.path("src/Tree/a.txt").constData(), 0640);
    ::chmod(dir.path("src/Tree/sub").constData(), 0751);
    // The second entry is the modification time, which is the one compared below. Its nanoseconds
    // are not zero, so a copy that kept whole seconds only would fail. The times are set after the
    // content is written, because writing a file or adding an entry to a folder would change them
    // again.
    const struct timespec past[2] = {{1000000000, 5}, {1100000000, 123456789}};
    ::utimensat(AT_FDCWD, dir.path("src/Tree/a.txt").constData(), past, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, dir.path("src/Tree/sub").constData(), past, 0);
    // Not every file system takes user attributes. The result is kept so that only this one
    // comparison is dropped there, not the whole test.
    const bool attributes = ExtendedAttributes::set(dir.path("src/Tree/a.txt"), "user.test", "value");

    // Verification is on here, so a sound tree also has to get through the reading back of its
    // copies.
    TransferEngine engine(trash, true);
    QList<TransferProgress> reports;
    auto record = engine.run(copyMode, {url(dir.path("src/Tree"))}, url(dir.path("dst")), answering({}),
                             [&](const TransferProgress& p) { reports.append(p); });
    ASSERT_TRUE(record->failures().isEmpty()) << record->failures()[0].reason.toStdString();
    // The whole tree is one step, naming its top folder, not one step for each item inside.
    EXPECT_EQ(record->steps(), QList<Step>{Step::created(url(dir.path("dst/Tree")))});

    EXPECT_EQ(readFile(dir.path("dst/Tree/a.txt")), "0123456789");
    EXPECT_EQ(readFile(dir.path("dst/Tree/sub/b.bin")), QByteArray(20, 'b'));
    EXPECT_TRUE(S_ISDIR(statOf(dir.path("dst/Tree/empty")).st_mode));
    EXPECT_TRUE(S_ISLNK(statOf(dir.path("dst/Tree/link")).st_mode)); // copied as a link
    const auto file = statOf(dir.path("dst/Tree/a.txt"));
    EXPECT_EQ(file.st_mode & 07777, 0640u);
    EXPECT_EQ(file.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(file.st_mtim.tv_nsec, 123456789);
    const auto sub = statOf(dir.path("dst/Tree/sub"));
    EXPECT_EQ(sub.st_mode & 07777, 0751u); // real permissions only after the content
    // Writing b.bin into the new folder changes the folder's modification time, so this holds only
    // if the folder's time is set after its content is in place.
    EXPECT_EQ(sub.st_mtim.tv_sec, 1100000000);
    if (attributes) {
        EXPECT_EQ(ExtendedAttributes::get(dir.path("dst/Tree/a.txt"), "user.test"), "value");
    }
    // The tree must be the sole entry: no helper file or temporary name may stay beside it.
    EXPECT_EQ(namesIn(dir.path("dst")), QList<QByteArray>{"Tree"});

    // Totals: 30 bytes; items: Tree, a.txt, sub, b.bin, empty, link.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first().totalBytes, 30 + 3); // the link's own size is its target's length
    EXPECT_EQ(reports.first().totalItems, 6);
    EXPECT_EQ(reports.last().doneItems, 6);
    EXPECT_EQ(reports.last().doneBytes, 33);
    EXPECT_DOUBLE_EQ(reports.last().fraction(), 1.0);
}

TEST_F(TransferEngineTest, MeasuresTrees) {
    dir.makeFolder("empty");
    dir.writeFile("two/a", QByteArray(10, 'a'));
    dir.writeFile("two/b", QByteArray(20, 'b'));
    dir.makeFolder("two/sub");
    // A measure is bytes, then items, and the folder itself counts as an item. An empty folder
    // gives 0 and 1; "two" gives 10 + 20 = 30 bytes and 4 items: itself, a, b and sub.
    EXPECT_EQ(TransferEngine::measure(url(dir.path("empty"))), (TransferEngine::Measure{0, 1}));
    EXPECT_EQ(TransferEngine::measure(url(dir.path("two"))), (TransferEngine::Measure{30, 4}));
    // A missing item still counts as one item of no size, so measuring it raises no error.
    EXPECT_EQ(TransferEngine::measure(url(dir.path("missing"))), (TransferEngine::Measure{0, 1}));
    dir.makeSymlink("linkToFolder", "two");
    EXPECT_FALSE(TransferEngine::isRealFolder(url(dir.path("linkToFolder"))));
    // The link counts as itself. Following it would give the 4 items of "two".
    EXPECT_EQ(TransferEngine::measure(url(dir.path("linkToFolder"))).items, 1);
}

TEST_F(TransferEngineTest, RefusesAFolderIntoItselfAlsoThroughASymbolicLink) {
    dir.writeFile("Folder/sub/file", "x");
    dir.makeSymlink("viaLink", "Folder/sub");
    // Three ways into the folder, each for both modes: the folder itself, a folder inside it, and
    // a link elsewhere that leads inside. The last can't be found by comparing path texts, since
    // "viaLink" does not begin with "Folder".
    struct Case {
        TransferEngine::Mode mode;
        QByteArray destination;
    } cases[] = {{copyMode, "Folder"},     {moveMode, "Folder"},  {copyMode, "Folder/sub"},
                 {moveMode, "Folder/sub"}, {copyMode, "viaLink"}, {moveMode, "viaLink"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.constData());
        try {
            // This refusal is thrown out of the run, unlike the failure of a single item, which is
            // noted in the record. Reaching the next line means that the engine started the
            // transfer.
            run(c.mode, {dir.path("Folder")}, dir.path(c.destination));
            ADD_FAILURE() << "no error";
        } catch (const TransferError& e) {
            EXPECT_EQ(e, TransferError::intoItself(QStringLiteral("Folder")));
            EXPECT_EQ(e.description(), QStringLiteral("“Folder” can't be copied into itself."));
        }
    }
    // The refusal has to come before anything is created, or the copy would have left a new entry
    // here.
    EXPECT_EQ(namesIn(dir.path("Folder/sub")), QList<QByteArray>{"file"});
}

TEST_F(TransferEngineTest, RefusesToMoveTheHomeFolder) {
    try {
        // The source is not a folder made by this test, so the refusal must come before anything
        // is renamed or removed.
        run(moveMode, {SupportPaths::home()}, dir.path());
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), TransferError::Code::refused);
    }
    EXPECT_TRUE(exists(SupportPaths::home()));
}

TEST_F(TransferEngineTest, DuplicatesIntoTheSameFolderAndMovesThereDoNothing) {
    dir.writeFile("notes.txt", "n");
    dir.writeFile("Photos 2021/p.jpg", "p");
    auto first = run(copyMode, {dir.path("notes.txt")}, dir.path());
    auto second = run(copyMode, {dir.path("notes.txt")}, dir.path());
    auto folder = run(copyMode, {dir.path("Photos 2021")}, dir.path());
    // The addition goes before the extension: "notes.txt" becomes "notes copy.txt", and as that is
    // then taken, the next one is "notes copy 2.txt". For the folder it goes at the end, and the
    // 2021 in its name is not counted on.
    EXPECT_EQ(first->steps(), QList<Step>{Step::created(url(dir.path("notes copy.txt")))});
    EXPECT_EQ(second->steps(), QList<Step>{Step::created(url(dir.path("notes copy 2.txt")))});
    EXPECT_EQ(folder->steps(), QList<Step>{Step::created(url(dir.path("Photos 2021 copy")))});
    EXPECT_EQ(readFile(dir.path("Photos 2021 copy/p.jpg")), "p");
    auto moved = run(moveMode, {dir.path("notes.txt")}, dir.path());
    // The item is already where it should go. Its name being taken there, by itself, is neither a
    // conflict to ask about nor a failure.
    EXPECT_TRUE(moved->isEmpty());
    EXPECT_TRUE(moved->failures().isEmpty());
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(TransferEngineTest, ADestinationReachedThroughALinkIsTheSamePlace) {
    // The folder is reached under another path: nothing is asked, nothing is
    // trashed, a move does nothing and a copy is a duplicate.
    dir.writeFile("real/doc.txt", "precious");
    dir.makeSymlink("alias", "real");
    for (Choice choice : {Choice::replace, Choice::merge}) {
        // Both answers are ones that would change files if the engine did ask. The source and the
        // "existing" item are one and the same file, so replacing would trash the very file being
        // moved.
        auto moved = run(moveMode, {dir.path("real/doc.txt")}, dir.path("alias"), {{choice, true}});
        EXPECT_TRUE(moved->isEmpty());
        EXPECT_TRUE(moved->failures().isEmpty());
    }
    auto copied = run(copyMode, {dir.path("real/doc.txt")}, dir.path("alias"), {{Choice::replace, true}});
    // The step names the new file through the alias, as the caller gave the destination, not
    // through the real folder.
    EXPECT_EQ(copied->steps(), QList<Step>{Step::created(url(dir.path("alias/doc copy.txt")))});
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(readFile(dir.path("real/doc.txt")), "precious");
    EXPECT_FALSE(exists(trashPath));
}

TEST_F(TransferEngineTest, ConflictAnswers) {
    dir.writeFile("src/report.pdf", "new");
    dir.writeFile("src/report 2.pdf", "new2");
    dir.writeFile("src/report 1.pdf", "new1");
    dir.writeFile("src/Reports 2024.old/x", "x");
    dir.writeFile("dst/report.pdf", "old");
    dir.writeFile("dst/report 2.pdf", "old2");
    dir.writeFile("dst/report 1.pdf", "old1");
    dir.writeFile("dst/Reports 2024.old/y", "y");
    // The order of the sources decides the names. report.pdf finds 2 taken and gets 3; report
    // 2.pdf then finds 3 taken as well and gets 4. In "report 1.pdf" the 1 is not treated as a
    // running number, so a 2 is added after it. The folder's ".old" is not treated as an
    // extension, so its 2 goes at the very end.
    const QList<QByteArray> sources{dir.path("src/report.pdf"), dir.path("src/report 2.pdf"),
                                    dir.path("src/report 1.pdf"), dir.path("src/Reports 2024.old")};
    // The one answer must serve all four items, the folder included. A second question would find
    // the list empty, be answered with stop and cut the results short.
    auto record = run(copyMode, sources, dir.path("dst"), {{Choice::keepBoth, true}});
    ASSERT_EQ(asked.size(), 1); // applied to all
    EXPECT_EQ(asked[0].source, url(dir.path("src/report.pdf")));
    EXPECT_EQ(asked[0].existing, url(dir.path("dst/report.pdf")));
    EXPECT_FALSE(asked[0].sourceIsFolder);
    EXPECT_TRUE(asked[0].existingModified.has_value());
    // "report 2.pdf" was taken before the run, so report.pdf gets "report 3.pdf";
    // report 2.pdf continues its number past the names now taken.
    EXPECT_EQ(record->results(),
              (QList<QUrl>{url(dir.path("dst/report 3.pdf")), url(dir.path("dst/report 4.pdf")),
                           url(dir.path("dst/report 1 2.pdf")), url(dir.path("dst/Reports 2024.old 2"))}));
    EXPECT_EQ(readFile(dir.path("dst/report.pdf")), "old");
}

TEST_F(TransferEngineTest, ReplaceSendsTheExistingItemToTheTrash) {
    dir.writeFile("src/a.txt", "new");
    dir.writeFile("dst/a.txt", "old");
    auto record = run(copyMode, {dir.path("src/a.txt")}, dir.path("dst"), {{Choice::replace, false}});
    ASSERT_EQ(record->steps().size(), 2);
    // The old item leaves its name first and the new one takes it afterwards, and the record keeps
    // the two steps in that order.
    EXPECT_EQ(record->steps()[0].type, Step::Case::trashed);
    EXPECT_EQ(record->steps()[0].original(), url(dir.path("dst/a.txt")));
    // The file is read through the address in the step, as its name inside the trash need not be
    // the one it had before.
    EXPECT_EQ(readFile(FileUrl::path(record->steps()[0].inTrash())), "old");
    EXPECT_EQ(record->steps()[1], Step::created(url(dir.path("dst/a.txt"))));
    EXPECT_EQ(readFile(dir.path("dst/a.txt")), "new");
    EXPECT_EQ(record->title(), QStringLiteral("Copy “a.txt”"));
}

TEST_F(TransferEngineTest, ReplaceFollowedByAFailedCopyLeavesTheExistingItem) {
    dir.writeFile("src/a.txt", "new");
    dir.writeFile("dst/a.txt", "old");
    // A hook that returns an error number makes the call fail with that error; zero lets it go on.
    // Only the copying of data fails here, so the engine gets as far as having started the new
    // copy.
    FaultHook hook(
        [](FileCalls::Call call, const char*) { return call == FileCalls::Call::copyData ? EIO : 0; });
    auto record = run(copyMode, {dir.path("src/a.txt")}, dir.path("dst"), {{Choice::replace, false}});
    EXPECT_TRUE(record->isEmpty());
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(record->failures()[0].url, url(dir.path("src/a.txt")));
    EXPECT_EQ(record->failures()[0].reason,
              TransferError::failed(QStringLiteral("a.txt"), EIO).description());
    EXPECT_EQ(namesIn(dir.path("dst")), QList<QByteArray>{"a.txt"});
    EXPECT_EQ(readFile(dir.path("dst/a.txt")), "old");
    // With no trash folder at all, the old item can't have been trashed and then brought back: it
    // has to stay in place until the new copy is complete.
    EXPECT_FALSE(exists(trashPath));
}

TEST_F(TransferEngineTest, SkipAndMergeRememberedAnswers) {
    dir.writeFile("src/A/f1", "s1");
    dir.writeFile("src/A/.hidden", "h");
    dir.writeFile("src/A/inner/g", "g");
    dir.writeFile("src/b.txt", "b");
    dir.writeFile("dst/A/f1", "d1");
    dir.writeFile("dst/A/.hidden", "dh");
    dir.writeFile("dst/A/inner/other", "o");
    dir.writeFile("dst/b.txt", "old b");
    // Merge for all: folders merge without asking, but a file meeting a file
    // is asked again (skipped here, the last one for all).
    auto record =
        run(moveMode, {dir.path("src/A"), dir.path("src/b.txt")}, dir.path("dst"),
            {{Choice::merge, true}, {Choice::skip, false}, {Choice::skip, false}, {Choice::skip, true}});
    ASSERT_EQ(asked.size(), 4);
    EXPECT_TRUE(asked[0].sourceIsFolder && asked[0].existingIsFolder);
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(asked[i].sourceIsFolder || asked[i].existingIsFolder);
    EXPECT_EQ(asked[3].source, url(dir.path("src/b.txt")));
    EXPECT_EQ(readFile(dir.path("dst/A/inner/g")), "g");
    EXPECT_EQ(readFile(dir.path("dst/A/inner/other")), "o");
    EXPECT_EQ(readFile(dir.path("dst/A/f1")), "d1");
    EXPECT_EQ(readFile(dir.path("dst/b.txt")), "old b");
    // The skipped hidden file keeps the source folder in place; the emptied
    // subfolder went.
    EXPECT_EQ(namesIn(dir.path("src/A")), (QList<QByteArray>{".hidden", "f1"}));
    // Merging A leaves no step of its own, as no folder was created or moved. Only g moved, and
    // after it the source's inner folder, now empty, was removed.
    EXPECT_EQ(record->steps(),
              (QList<Step>{Step::moved(url(dir.path("src/A/inner/g")), url(dir.path("dst/A/inner/g"))),
                           Step::removedFolder(url(dir.path("src/A/inner")))}));
}

TEST_F(TransferEngineTest, StopReturnsACancelledRecord) {
    dir.writeFile("src/1", "1");
    dir.writeFile("src/2", "2");
    dir.writeFile("dst/2", "old");
    auto record =
        run(copyMode, {dir.path("src/1"), dir.path("src/2")}, dir.path("dst"), {{Choice::stop, false}});
    EXPECT_TRUE(record->wasCancelled);
    // What was finished before the stop stays on disk and in the record, so the caller can still
    // see what was done.
    EXPECT_EQ(record->steps(), QList<Step>{Step::created(url(dir.path("dst/1")))});
}

TEST_F(TransferEngineTest, AMoveWithinOneVolumeIsOneRename) {
    dir.writeFile("src/Folder/deep/file", "x");
    dir.makeFolder("dst");
    // A rename keeps the inode. A copy made while the original still exists must have another one,
    // so comparing the two tells a rename from a copy followed by a removal.
    const ino_t inode = statOf(dir.path("src/Folder")).st_ino;
    QList<TransferProgress> reports;
    TransferEngine engine(trash, false);
    auto record = engine.run(moveMode, {url(dir.path("src/Folder"))}, url(dir.path("dst")), answering({}),
                             [&](const TransferProgress& p) { reports.append(p); });
    EXPECT_EQ(record->steps(),
              QList<Step>{Step::moved(url(dir.path("src/Folder")), url(dir.path("dst/Folder")))});
    EXPECT_EQ(statOf(dir.path("dst/Folder")).st_ino, inode);
    EXPECT_FALSE(exists(dir.path("src/Folder")));
    // No file data is copied in a rename, yet the last report must still reach the end.
    EXPECT_DOUBLE_EQ(reports.last().fraction(), 1.0);
}

TEST_F(TransferEngineTest, AMoveAcrossVolumesCopiesThenRemoves) {
    test::OtherVolumeDir shm;
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    dir.writeFile("src/Folder/a", QByteArray(100000, 'a'));
    dir.makeSymlink("src/Folder/l", "a");
    auto record = run(moveMode, {dir.path("src/Folder")}, shm.path());
    EXPECT_TRUE(record->failures().isEmpty());
    // Although the work is a copy followed by a removal, a move that succeeds whole is recorded as
    // one moved step, just like a rename.
    EXPECT_EQ(record->steps(),
              QList<Step>{Step::moved(url(dir.path("src/Folder")), url(shm.path() + "/Folder"))});
    EXPECT_EQ(readFile(shm.path() + "/Folder/a"), QByteArray(100000, 'a'));
    EXPECT_FALSE(exists(dir.path("src/Folder")));
    EXPECT_FALSE(hasTemporaryNames(shm.path()));
}

// The shared memory folder is a place for the user's own files: what they
// keep there moves out like any other file.
TEST_F(TransferEngineTest, FilesMoveOutOfTheSharedMemoryFolder) {
    test::OtherVolumeDir shm;
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    // The test is about this very place, so a helper folder elsewhere would make it pass without
    // checking anything.
    ASSERT_TRUE(shm.path().startsWith("/dev/shm/"));
    const QByteArray file = shm.path() + "/download.part";
    {
        // The file object lives in its own block so that it is flushed and closed before the move
        // reads the file.
        QFile out(QString::fromUtf8(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("bytes");
    }
    dir.makeFolder("dst");
    auto record = run(moveMode, {file}, dir.path("dst"));
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(readFile(dir.path("dst/download.part")), "bytes");
    EXPECT_FALSE(exists(file));
}

TEST_F(TransferEngineTest, AMoveAcrossVolumesKeepsWhatItCannotRemove) {
    test::OtherVolumeDir shm;
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    ::chmod(shm.path().constData(), 0777);
    // The file has to be written before its folder loses write permission. The top folder is
    // opened to 0755 so that the other user can pass through it to the item.
    dir.writeFile("locked/item.txt", "content");
    ::chmod(dir.path("locked").constData(), 0555); // the user can't remove its entries
    ::chmod(dir.path().constData(), 0755);
    // Permission bits don't hold root back, so the transfer runs as a user without privileges. The
    // result comes out as a number that tells which check failed: 1 for the steps, 2 for the count
    // of failures, 3 for the text.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        TransferEngine engine(TrashCan::folder(url(shm.path() + "/trash")), false);
        auto record =
            engine.run(moveMode, {url(dir.path("locked/item.txt"))}, url(shm.path()), [](const Conflict&) {
                return ConflictAnswer{Choice::stop, false};
            });
        // The original is still there, so the step says created, not moved. A moved step would
        // claim that the source is gone.
        if (record->steps() != QList<Step>{Step::created(url(shm.path() + "/item.txt"))}) return 1;
        if (record->failures().size() != 1) return 2;
        if (!record->failures()[0].reason.startsWith(
                QStringLiteral("Copied, but the original couldn't be removed: ")))
            return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(dir.path("locked/item.txt")), "content");
    EXPECT_EQ(readFile(shm.path() + "/item.txt"), "content");
    ::chmod(dir.path("locked").constData(), 0755);
}

TEST_F(TransferEngineTest, CancellingDuringALargeFileLeavesNoPartialCopy) {
    // Large enough that progress is reported while data is still being copied. A tiny file could
    // be finished before the cancel had any effect.
    dir.writeFile("big", QByteArray(48 * 1024 * 1024, 'z'));
    dir.makeFolder("dst");
    TransferEngine engine(trash, false);
    auto record = engine.run(copyMode, {url(dir.path("big"))}, url(dir.path("dst")), answering({}),
                             [&](const TransferProgress& p) {
                                 // The first report carries the totals with no bytes done. Waiting
                                 // for a count above zero places the cancel inside the copying,
                                 // from within the engine's own callback.
                                 if (p.doneBytes > 0) engine.cancel();
                             });
    EXPECT_TRUE(record->wasCancelled);
    EXPECT_TRUE(record->isEmpty());
    EXPECT_TRUE(namesIn(dir.path("dst")).isEmpty());
    EXPECT_TRUE(engine.isCancelled());
    // A cancelled engine stops every later run at its first source.
    auto later = engine.run(copyMode, {url(dir.path("big"))}, url(dir.path("dst")), answering({}));
    EXPECT_TRUE(later->wasCancelled);
}

TEST_F(TransferEngineTest, PauseHoldsTheRunUntilResumed) {
    dir.writeFile("a", "a");
    dir.makeFolder("dst");
    TransferEngine engine(trash, false);
    // Pausing before the run starts makes the place of the hold certain: the engine stops at the
    // first item instead of wherever a later pause happened to catch it.
    engine.pause();
    // Counted on the worker thread and read on this one, hence atomic.
    std::atomic<int> reports{0};
    std::thread worker([&] {
        engine.run(copyMode, {url(dir.path("a"))}, url(dir.path("dst")), answering({}),
                   [&](const TransferProgress&) { ++reports; });
    });
    // The wait has a limit, so an engine that never reports being held makes the test fail instead
    // of hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!engine.isHeld() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // These are EXPECT and not ASSERT on purpose: an early return would destroy a thread that has
    // not been joined, which ends the whole process.
    EXPECT_TRUE(engine.isHeld());
    EXPECT_EQ(reports.load(), 1); // only the totals: held before the first item
    EXPECT_FALSE(exists(dir.path("dst/a")));
    // The resume has to come before the join, or both threads would wait for ever.
    engine.resume();
    worker.join();
    EXPECT_EQ(readFile(dir.path("dst/a")), "a");
}

TEST_F(TransferEngineTest, VerificationRemovesABadCopyButRereadsBeforeJudging) {
    dir.writeFile("src/file", QByteArray(1000, 'x'));
    dir.makeFolder("dst");
    // The copy is corrupted after it was written: it fails and is removed.
    const QByteArray dst = dir.path("dst");
    // Changes the byte at offset 10 of the named file in the destination. The name is the one the
    // hook is given, so this works whatever the file is called at that moment. The ASSERTs here
    // leave only this lambda, not the test.
    auto corrupt = [&](const char* name, char byte) {
        const int fd = ::open((dst + '/' + name).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, &byte, 1, 10), 1);
        ::close(fd);
    };
    {
        // The byte is made wrong before every reading, so the second look finds the same mismatch
        // and the copy is judged bad.
        FaultHook hook([&](FileCalls::Call call, const char* name) {
            if (call == FileCalls::Call::readBack) corrupt(name, 'y');
            return 0;
        });
        auto record = run(copyMode, {dir.path("src/file")}, dst, {}, true);
        ASSERT_EQ(record->failures().size(), 1);
        EXPECT_EQ(record->failures()[0].reason,
                  TransferError::verifyFailed(QStringLiteral("file")).description());
        EXPECT_TRUE(namesIn(dst).isEmpty());
    }
    {
        // A mismatch that goes away when read again (a flaky read) keeps the copy.
        int calls = 0;
        FaultHook hook([&](FileCalls::Call call, const char* name) {
            // The first reading sees the wrong byte; before the second the right one is put back,
            // so the content matches and the copy stays.
            if (call == FileCalls::Call::readBack) corrupt(name, ++calls == 1 ? 'y' : 'x');
            return 0;
        });
        auto record = run(copyMode, {dir.path("src/file")}, dst, {}, true);
        EXPECT_TRUE(record->failures().isEmpty());
        // Exactly two readings: one that failed and one that settled it.
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(readFile(dst + "/file"), QByteArray(1000, 'x'));
        ::unlink((dst + "/file").constData());
    }
    {
        // A copy that can't be read back fails with its own reason.
        FaultHook hook(
            [](FileCalls::Call call, const char*) { return call == FileCalls::Call::readBack ? EIO : 0; });
        auto record = run(copyMode, {dir.path("src/file")}, dst, {}, true);
        ASSERT_EQ(record->failures().size(), 1);
        // Failing to read is not the same as reading something different, so the reason is the
        // system error and not the one for a failed verification.
        EXPECT_EQ(record->failures()[0].reason,
                  TransferError::failed(QStringLiteral("file"), EIO).description());
        expectPlainSentence(record->failures()[0].reason, EIO);
        EXPECT_TRUE(namesIn(dst).isEmpty());
    }
    EXPECT_EQ(readFile(dir.path("src/file")), QByteArray(1000, 'x'));
}

TEST_F(TransferEngineTest, CopiesToTheSystemDiskAreNotVerifiedByDefault) {
    EXPECT_FALSE(TransferEngine::shouldVerify(url(dir.path())));
}

TEST_F(TransferEngineTest, TextsOfErrors) {
    // The expected text is written out, so it relies on system messages that are not translated.
    EXPECT_EQ(TransferError::failed(QStringLiteral("a"), ENOSPC).description(),
              QStringLiteral("“a” couldn't be copied: No space left on device."));
    EXPECT_EQ(TransferError::cancelled().description(), QStringLiteral("Stopped."));
    EXPECT_EQ(TransferError::refused(QStringLiteral("No.")).description(), QStringLiteral("No."));
    // More bytes done than the total, 250 of 100, is held at 1.0, as happens when a file grows
    // while it is copied. With no bytes to count, the items decide: 1 of 4 is 0.25. With neither
    // there is no division by zero, just 0.
    EXPECT_EQ((TransferProgress{100, 250, 3, 1, {}}).fraction(), 1.0);
    EXPECT_EQ((TransferProgress{0, 0, 4, 1, {}}).fraction(), 0.25);
    EXPECT_EQ((TransferProgress{}).fraction(), 0.0);
}

TEST_F(TransferEngineTest, AMoveAcrossVolumesNeverRemovesWhatItDidNotCopy) {
    // A file written into the source folder while it is being copied is not
    // in the copy: removing the original must leave it (and its folder).
    test::OtherVolumeDir shm;
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    dir.writeFile("src/Folder/a", "a");
    const QByteArray late = dir.path("src/Folder/late.txt");
    // The hook injects no error and is used for its timing alone: the new file appears when data
    // is first being copied, after the run has begun. The check for its existence keeps it to one
    // writing.
    FaultHook hook([&](FileCalls::Call call, const char*) {
        if (call == FileCalls::Call::copyData && !exists(late)) dir.writeFile("src/Folder/late.txt", "new");
        return 0;
    });
    auto record = run(moveMode, {dir.path("src/Folder")}, shm.path());
    // The copy is complete but the source folder remains, so the step is created and the leftover
    // is reported as a failure beside it.
    EXPECT_EQ(record->steps(), QList<Step>{Step::created(url(shm.path() + "/Folder"))});
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_TRUE(record->failures()[0].reason.startsWith(
        QStringLiteral("Copied, but the original couldn't be removed: ")));
    EXPECT_EQ(readFile(late), "new");
    EXPECT_EQ(readFile(shm.path() + "/Folder/a"), "a");
}
