/*
 * Applies short lists of rule actions to real files and compares the returned OperationRecord with
 * what is on disk. The actions of a run work one after another on a current place: a rename or
 * move changes it, while a copy, a conversion or an archive leaves it at the source. A failure
 * ends the run, and so does the trash action, so tests put a further action behind these to see
 * that it isn't carried out. The picture converter and the fault hook are shared by the whole
 * process, so tests that set them must have them cleared again.
 */
#include "FileCore/FileTag.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/OperationError.h"
#include "FileOps/Rules/FolderRule.h"
#include "FileOps/NameTemplate.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;
using Action = Rule::Action;
using Step = OperationRecord::Step;

namespace {

// A fixed moment, noon UTC on 5 March 2024, handed to apply() so that names and expiry dates made
// from it can be computed in advance.
const Date now = Date::fromUnix(1709640000.0);

// Uses EXPECT because ASSERT can't return from a function that has a value. A path that gives no
// item marks the test as failed and yields an empty FileItem, so the optional isn't read while it
// is empty.
FileItem itemAt(const QByteArray& path) {
    const std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(path));
    EXPECT_TRUE(item) << path.toStdString();
    return item.value_or(FileItem());
}

// The tests call apply() directly on an item, so the actions are the one part of the rule that
// differs between them.
Rule ruleWith(QList<Action> actions) {
    return Rule("R", "/in", true, {Rule::Condition::words("")}, std::move(actions));
}

// gtest builds a new fixture for each test, so each starts with its own folder and trash. `dir`
// has to be declared before `trash`, whose place is taken from it. TearDown clears the converter
// because a test may have set a lambda that refers to its own local variables, which are gone by
// then.
struct ActionsTest : ::testing::Test {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("Trash", true));
    void TearDown() override { Rule::imageConverter = nullptr; }
};

} // namespace

// The move must pick up the file under the name that the rename gave it, or it would look for a
// "scan.pdf" that is no longer there.
TEST_F(ActionsTest, RenameThenMoveWorksOnTheNewName) {
    const QByteArray file = dir.writeFile("in/scan.pdf", "pdf");
    const QString home = FileName::decode(SupportPaths::home());
    const OperationRecordPtr record = ruleWith({Action::rename("{name} {date}"), Action::moveTo("~/Archive")})
                                          .apply(itemAt(file), now, trash);

    // The template names no extension, and the file keeps its ".pdf". The date is formatted by the
    // same function as in the rule, so the expected name holds in any time zone.
    const QString renamed = "scan " + NameTemplate::formatDate("yyyy-MM-dd", now) + ".pdf";
    const QUrl archive = FileUrl::fromPath(SupportPaths::home() + "/Archive", true);
    const QUrl finalPlace = FileUrl::appending(archive, renamed);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(record->kind(), OperationRecord::Kind::other);
    const QList<Step> steps = record->steps();
    ASSERT_EQ(steps.size(), 3);
    // The folder is recorded as a step of its own between the rename and the move. Without it the
    // undo would have no way to know that Archive was made by this run and may be removed.
    EXPECT_EQ(steps[0], Step::renamed(FileUrl::fromPath(file), dir.url("in/" + renamed.toUtf8())));
    EXPECT_EQ(steps[1], Step::madeFolder(archive));
    EXPECT_EQ(steps[2].type, Step::Case::moved);
    EXPECT_EQ(FileUrl::path(steps[2].to()), FileUrl::path(finalPlace));
    EXPECT_EQ(test::readFile(FileUrl::path(finalPlace)), "pdf");

    // One undo puts the file back under its old name and takes the folder away.
    const Undoer::Outcome outcome = Undoer::undo(*record, trash);
    EXPECT_TRUE(outcome.result.failures.isEmpty());
    EXPECT_TRUE(test::exists(file));
    EXPECT_FALSE(test::exists(FileUrl::path(archive)));
    test::removeTree(SupportPaths::home() + "/Archive");
}

// "{name}" yields the name the file already has, which counts neither as a step nor as a failure.
// Tags compare without regard to case: "red" becomes the coloured "Red", "RED" adds nothing to it,
// and "Tax" has no colour. Adding tags leaves no step either, so the record stays empty although
// the file has changed.
TEST_F(ActionsTest, ARenameToTheSameNameDoesNothingAndTheRunGoesOn) {
    const QByteArray file = dir.writeFile("in/a.txt");
    const OperationRecordPtr record = ruleWith({Action::rename("{name}"), Action::addTag("red"),
                                                Action::addTag("RED"), Action::addTag("Tax")})
                                          .apply(itemAt(file), now, trash);
    EXPECT_TRUE(record->steps().isEmpty());
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(Tags::read(FileUrl::fromPath(file)),
              (QList<FileTag>{FileTag("Red", FileTag::Color::red), FileTag("Tax", FileTag::Color::none)}));
}

TEST_F(ActionsTest, ATakenNameGetsTheNextFreeNumber) {
    // Report.txt exists in all three cases and the middle column adds further files. "Report 3"
    // counts on to 4, but a 1 at the end belongs to the name, so "Report 1" becomes "Report 1 2".
    const std::tuple<const char*, QList<QByteArray>, const char*> cases[] = {
        {"Report", {}, "Report 2.txt"},
        {"Report 3", {"Report 3.txt"}, "Report 4.txt"},
        {"Report 1", {"Report 1.txt"}, "Report 1 2.txt"},
    };
    for (const auto& [nameTemplate, more, expected] : cases) {
        TempDir local;
        local.writeFile("Report.txt");
        for (const QByteArray& name : more)
            local.writeFile(name);
        const QByteArray file = local.writeFile("source.txt");
        const OperationRecordPtr record =
            ruleWith({Action::rename(nameTemplate)}).apply(itemAt(file), now, trash);
        EXPECT_TRUE(record->failures().isEmpty()) << nameTemplate;
        EXPECT_TRUE(test::exists(local.path(expected))) << expected;
    }
}

TEST_F(ActionsTest, ARefusedRenameNamesTheChosenNameAndEndsTheRun) {
    const QByteArray file = dir.writeFile("in/a.txt");
    // With ".txt" the name comes to 304 bytes, above the 255 that Linux file systems usually
    // allow, so it is the system that refuses it. The failure holds the file's old URL and the
    // full name that was tried, and the trash action behind it must not run.
    const QString tooLong = QString(300, u'x');
    const OperationRecordPtr record =
        ruleWith({Action::rename(tooLong), Action::trash()}).apply(itemAt(file), now, trash);
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(record->failures()[0],
              OperationRecord::Failure(FileUrl::fromPath(file), "Couldn't rename to " + tooLong + ".txt."));
    EXPECT_TRUE(test::exists(file));
    EXPECT_TRUE(record->steps().isEmpty());
}

// A template that leaves nothing of the name (or only "." or "..") would
// hide the file as ".txt" or "..txt"; such a result is an invalid name.
TEST_F(ActionsTest, ATemplateYieldingNoNameIsRefusedAndHidesNothing) {
    // The name is judged before the extension is added, and a name of spaces counts as empty.
    // Judged afterwards, ".txt" would pass as a valid name.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Couldn't rename: A name can't be empty."},
        {"  ", "Couldn't rename: A name can't be empty."},
        {".", "Couldn't rename: “.” is reserved by the system."},
        {"..", "Couldn't rename: “..” is reserved by the system."},
    };
    for (const auto& [nameTemplate, reason] : cases) {
        SCOPED_TRACE(nameTemplate);
        TempDir local;
        const QByteArray file = local.writeFile("in/a.txt");
        const OperationRecordPtr record =
            ruleWith({Action::rename(nameTemplate), Action::trash()}).apply(itemAt(file), now, trash);
        ASSERT_EQ(record->failures().size(), 1);
        EXPECT_EQ(record->failures()[0], OperationRecord::Failure(FileUrl::fromPath(file), reason));
        EXPECT_TRUE(record->steps().isEmpty());
        // Lists the whole folder instead of asking for a.txt, so a hidden file that had been made
        // beside it would show up too.
        EXPECT_EQ(test::namesIn(local.path("in")), QList<QByteArray>{"a.txt"});
    }
}

TEST_F(ActionsTest, CopyKeepsWorkingOnTheSourceAndTrashEndsTheRun) {
    const QByteArray file = dir.writeFile("in/a.txt", "A");
    // The trash action must take the source and not the copy in Backup, since a copy doesn't
    // change the current place. The move behind it has nothing left to work on; it is skipped
    // without a failure.
    const OperationRecordPtr record = ruleWith({Action::copyTo(FileName::decode(dir.path("Backup"))),
                                                Action::trash(), Action::moveTo("/never")})
                                          .apply(itemAt(file), now, trash);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::readFile(dir.path("Backup/a.txt")), "A");
    EXPECT_FALSE(test::exists(file));
    EXPECT_TRUE(test::exists(dir.path("Trash/a.txt")));
    const QList<Step> steps = record->steps();
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[0].type, Step::Case::madeFolder);
    EXPECT_EQ(steps[1].type, Step::Case::created);
    EXPECT_EQ(steps[2].type, Step::Case::trashed);
    EXPECT_FALSE(test::exists("/never"));
}

TEST_F(ActionsTest, AMoveIntoAFolderThatHoldsTheNameKeepsBoth) {
    // The two files differ in their contents, which shows that the newcomer took the number and
    // the file already in Out was not replaced.
    const QByteArray file = dir.writeFile("in/a.txt", "new");
    dir.writeFile("Out/a.txt", "old");
    const OperationRecordPtr record =
        ruleWith({Action::moveTo(FileName::decode(dir.path("Out")))}).apply(itemAt(file), now, trash);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::readFile(dir.path("Out/a.txt")), "old");
    EXPECT_EQ(test::readFile(dir.path("Out/a 2.txt")), "new");
}

TEST_F(ActionsTest, AFolderIsNeverMovedIntoItself) {
    dir.writeFile("in/Project/file.txt");
    // The destination lies below the item that is to be moved, which no file system can carry out.
    // It is reported like other failed moves, with the destination as the rule gives it, and the
    // folder stays where it is.
    const QString inside = FileName::decode(dir.path("in/Project/Sub"));
    const OperationRecordPtr record = ruleWith({Action::moveTo(inside), Action::notify()})
                                          .apply(itemAt(dir.path("in/Project")), now, trash);
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(record->failures()[0].reason, "Couldn't move to " + inside + ".");
    EXPECT_TRUE(test::exists(dir.path("in/Project/file.txt")));
}

TEST_F(ActionsTest, NamesThatAreNotUtf8KeepTheirBytes) {
    const QByteArray file = dir.writeFile("in/bad-\xff\xfe.txt", "x");
    // The name passes through a QString for the template and back to bytes for the rename, then
    // through the move. The two bytes that aren't valid UTF-8 must survive this unchanged and not
    // turn into replacement characters.
    const OperationRecordPtr record =
        ruleWith({Action::rename("{name} 1"), Action::moveTo(FileName::decode(dir.path("Out")))})
            .apply(itemAt(file), now, trash);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(test::namesIn(dir.path("Out")), QList<QByteArray>{"bad-\xff\xfe 1.txt"});
}

TEST_F(ActionsTest, PictureConversionNeedsAKnownFormatAndItsPerformer) {
    const QByteArray picture = dir.writeFile("in/p.png", "png");
    // Unknown format, or no converter in this build: a failure, never a pretend success.
    for (const char* format : {"gif", "jpeg"}) {
        const OperationRecordPtr record =
            ruleWith({Action::convertImage(format), Action::trash()}).apply(itemAt(picture), now, trash);
        ASSERT_EQ(record->failures().size(), 1);
        EXPECT_EQ(record->failures()[0].reason, QStringLiteral("Couldn't convert to %1.").arg(format));
        EXPECT_TRUE(record->steps().isEmpty());
        EXPECT_TRUE(test::exists(picture));
    }
    QString asked;
    // Stands in for the real converter: it notes what it was asked for, makes a file and returns
    // its URL. The action was given a format but no quality, so the 0.85 seen here is the default.
    Rule::imageConverter = [&](const QUrl& source, const QString& format, double quality) {
        asked = format + QString::number(quality);
        EXPECT_EQ(source, FileUrl::fromPath(picture));
        return FileUrl::fromPath(dir.writeFile("in/p.png.jpg"));
    };
    const OperationRecordPtr record =
        ruleWith({Action::convertImage("jpeg"), Action::addTag("Done")}).apply(itemAt(picture), now, trash);
    EXPECT_EQ(asked, "jpeg0.85");
    // The step names the file that the converter returned. The tag lands on the original picture,
    // which shows that a conversion doesn't make its result the current place.
    EXPECT_EQ(record->steps(), QList<Step>{Step::created(FileUrl::fromPath(picture + ".jpg"))});
    EXPECT_EQ(Tags::read(FileUrl::fromPath(picture)).size(), 1);
}

TEST_F(ActionsTest, CompressAndDeleteAfterWorkOnTheCurrentPlace) {
    const QByteArray file = dir.writeFile("in/a.txt", "text");
    const OperationRecordPtr record = ruleWith({Action::compress(), Action::deleteAfter(3), Action::notify()})
                                          .apply(itemAt(file), now, trash);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(record->steps(), QList<Step>{Step::created(dir.url("in/a.txt.zip"))});
    // The date is set on a.txt and not on the archive made just before: three days of 86400
    // seconds after `now`, which is 1709899200. Neither this nor the notification adds a step, so
    // the archive is the single one recorded.
    EXPECT_EQ(Expiry::date(FileUrl::fromPath(file)), Date::fromUnix(1709640000.0 + 3 * 86400.0));
}

// A move to another disk copies, then removes the original only when it is
// still as it was copied: a file written to meanwhile stays whole where it
// was, the copy goes (nothing of it is left on the other disk to be split
// off as "download 2.bin" later), and the run says it is tried again.
TEST_F(ActionsTest, AMoveAcrossDisksKeepsAnOriginalThatChangedDuringTheCopy) {
    // A move within one file system is a plain rename and copies nothing, so the case needs a
    // second one and is skipped where there is none.
    test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    const QByteArray file = dir.writeFile("in/download.bin", QByteArray(256 * 1024, 'd'));
    bool written = false;
    // Called before the data is copied. It appends four bytes once, so the file grows from 262144
    // to 262148 bytes after the move has begun. Returning 0 lets the copy itself go ahead.
    FileCalls::setFaultHook([&](FileCalls::Call call, const char*) {
        if (call == FileCalls::Call::copyData && !written) {
            written = true; // the writer goes on while the copy runs
            const int fd = ::open(file.constData(), O_WRONLY | O_APPEND);
            (void)!::write(fd, "rest", 4);
            ::close(fd);
        }
        return 0;
    });
    const OperationRecordPtr record =
        ruleWith({Action::moveTo(QString::fromUtf8(other.path("Sorted")))}).apply(itemAt(file), now, trash);
    // The hook refers to local variables, so it is cleared before the ASSERT below can leave the
    // test, and before the second move.
    FileCalls::setFaultHook(nullptr);
    ASSERT_TRUE(written);
    EXPECT_EQ(test::readFile(file), QByteArray(256 * 1024, 'd') + "rest");
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_TRUE(record->failures()[0].reason.contains("changed while it was being moved"))
        << record->failures()[0].reason.toStdString();
    // The folder was made before the copy began and remains, with its step, although the file
    // didn't arrive.
    EXPECT_EQ(record->steps(), QList<Step>{Step::madeFolder(FileUrl::fromPath(other.path("Sorted"), true))});
    EXPECT_TRUE(test::namesIn(other.path("Sorted")).isEmpty());

    // Once it holds still it moves whole.
    const OperationRecordPtr again =
        ruleWith({Action::moveTo(QString::fromUtf8(other.path("Sorted")))}).apply(itemAt(file), now, trash);
    EXPECT_TRUE(again->failures().isEmpty()) << again->failures().value(0).reason.toStdString();
    EXPECT_FALSE(test::exists(file));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both contents of 256 KiB.
    EXPECT_TRUE(test::readFile(other.path("Sorted/download.bin")) == QByteArray(256 * 1024, 'd') + "rest");
    EXPECT_EQ(test::namesIn(other.path("Sorted")), QList<QByteArray>{"download.bin"});
    // Copying and removing the original are recorded as one move, just as on a single disk. Sorted
    // is left from the first run, so no folder step appears this time.
    EXPECT_EQ(again->steps(), QList<Step>{Step::moved(FileUrl::fromPath(file),
                                                      FileUrl::fromPath(other.path("Sorted/download.bin")))});
}
