// The PDF engine's ground floor: page-range text, errors, opening with
// stored passwords, scratch copies and putting a scratch copy in place.
#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Trash/TrashCan.h"
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "PdfToolsTestSupport.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;
using PdfTools::PageRange;
using PdfTools::PdfError;

namespace {

// One text to parse and what must come of it. With a null message the text has to parse and ranges
// is compared; otherwise message is the whole sentence the user would read, and ranges is not
// looked at.
struct RangeCase {
    const char* text;
    // The page count closes an open end and decides which pages exist: with 10 pages "8-" gives 8
    // to 10 and "12-" is an error.
    int64_t pageCount;
    QList<PageRange> ranges;
    const char* message; // when it fails
};

class PdfRangesTest : public ::testing::TestWithParam<RangeCase> {};

// A text with a message must throw PdfError with the badRanges code and exactly that sentence,
// because the wording tells the user which piece to mend.
TEST_P(PdfRangesTest, ReadsTheTextOrNamesTheFirstBadPiece) {
    const RangeCase& c = GetParam();
    // FAIL() records the failure and leaves the test body, so a bad text that parses can't pass
    // for one that threw.
    if (c.message) {
        try {
            PdfTools::parseRanges(QString::fromUtf8(c.text), c.pageCount);
            FAIL() << "accepted " << c.text;
        } catch (const PdfError& e) {
            EXPECT_EQ(e.code, PdfError::Code::badRanges);
            EXPECT_EQ(e.description(), QString::fromUtf8(c.message));
        }
    } else {
        EXPECT_EQ(PdfTools::parseRanges(QString::fromUtf8(c.text), c.pageCount), c.ranges) << c.text;
    }
}

// Commas, semicolons and line breaks (U+2028 too) part the pieces, and hyphen, en dash and em dash
// all make a range. Ranges keep the typed order and may overlap: "1-2, 2-3" stays two ranges,
// since each becomes a file of its own. Twenty nines don't fit in 64 bits and are reported as no
// page rather than wrapping round. "12-3" is both backwards and past the end of 10 pages; the
// missing page is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Texts, PdfRangesTest,
    ::testing::Values(
        RangeCase{"1-3, 5, 8-", 10, {{1, 3}, {5, 5}, {8, 10}}, nullptr},
        RangeCase{"-3", 10, {{1, 3}}, nullptr}, RangeCase{"2\u20134", 10, {{2, 4}}, nullptr},
        RangeCase{"2 \u2014 4", 10, {{2, 4}}, nullptr},
        RangeCase{"1-3,\n5;7", 10, {{1, 3}, {5, 5}, {7, 7}}, nullptr},
        RangeCase{"1-3\u20285", 10, {{1, 3}, {5, 5}}, nullptr}, RangeCase{"3-3", 10, {{3, 3}}, nullptr},
        RangeCase{"1-2, 2-3", 10, {{1, 2}, {2, 3}}, nullptr}, RangeCase{"\t007 ", 10, {{7, 7}}, nullptr},
        RangeCase{" , ;, ", 10, {}, "Type the pages for each new file, for example 1-3, 5, 8-"},
        RangeCase{"", 10, {}, "Type the pages for each new file, for example 1-3, 5, 8-"},
        RangeCase{"0", 10, {}, "\u201C0\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        RangeCase{
            "+2", 10, {}, "\u201C+2\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        RangeCase{"a", 10, {}, "\u201Ca\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        RangeCase{"1-2-3",
                  10,
                  {},
                  "\u201C1-2-3\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        RangeCase{"-", 10, {}, "\u201C-\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        RangeCase{
            "99999999999999999999",
            10,
            {},
            "\u201C99999999999999999999\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        RangeCase{"5-3", 10, {}, "\u201C5-3\u201D runs backwards. Put the lower page first."},
        RangeCase{"12-3", 10, {}, "There is no page 12: the PDF has 10 pages."},
        RangeCase{"12-", 10, {}, "There is no page 12: the PDF has 10 pages."},
        RangeCase{"3-12", 10, {}, "There is no page 12: the PDF has 10 pages."},
        RangeCase{"2", 1, {}, "There is no page 2: the PDF has 1 page."},
        // The first bad piece decides, even after good ones.
        RangeCase{"1, x, 99",
                  10,
                  {},
                  "\u201Cx\u201D isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"}));

// Each error that concerns a file puts its name in curly quotes inside the sentence. The texts are
// compared whole, so a change of wording has to be made here as well.
TEST(PdfErrorTest, DescriptionsNameTheFile) {
    EXPECT_EQ(PdfError::unreadable("a.pdf").description(),
              QString::fromUtf8("“a.pdf” couldn't be read as a PDF or picture."));
    EXPECT_EQ(
        PdfError::locked("a.pdf").description(),
        QString::fromUtf8("“a.pdf” is protected with a password, and the right password wasn't given."));
    EXPECT_EQ(PdfError::failed("a.pdf").description(), QString::fromUtf8("“a.pdf” couldn't be written."));
    EXPECT_EQ(
        PdfError::alreadySearchable("a.pdf").description(),
        QString::fromUtf8("“a.pdf” already has text on every page, so there was nothing to recognise."));
    EXPECT_EQ(PdfError::noTextFound("a.pdf").description(),
              QString::fromUtf8("No text was found in “a.pdf”."));
    EXPECT_EQ(PdfError::nothingToDo().description(), QStringLiteral("There was nothing to do."));
    // This one takes a finished sentence instead of a file name, which lets the range parser word
    // each bad piece in its own way.
    EXPECT_EQ(PdfError::badRanges("Say this.").description(), QStringLiteral("Say this."));
}

// The password store is shared by the whole process. It is emptied on both sides of each test, so
// a password stored by one can't open a file in another.
class PdfDocumentsTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { PdfPasswords::shared().clear(); }
    void TearDown() override { PdfPasswords::shared().clear(); }
};

// Follows one locked file through its states: no password stored, a wrong one stored, a failed
// unlock, then the right one. Plain, broken, empty and missing files stand beside it for contrast.
TEST_F(PdfDocumentsTest, OpensPlainAndProtectedFilesWithTheStoredPassword) {
    const QUrl plain = writePdf(dir, "plain.pdf", PdfSpec::of(3));
    const QUrl locked = writePdf(dir, "locked.pdf", PdfSpec::of(2).lock(QStringLiteral("s3cret")));
    // This has the PDF header and nothing behind it, so looking at the first bytes alone would
    // take it for a good file.
    dir.writeFile("broken.pdf", "%PDF-1.4 nothing here");
    dir.writeFile("empty.pdf");
    const QImage picture(4, 4, QImage::Format_RGB32);
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("p.png")), "PNG"));

    EXPECT_EQ(PdfTools::open(plain).pageCount, 3);
    EXPECT_FALSE(PdfTools::open(plain).password);
    EXPECT_EQ(PdfTools::pageCount(plain), 3);
    // pageCount doesn't throw: a locked or broken file counts as 0 pages, where open on the same
    // file throws and says which of the two it is.
    EXPECT_EQ(PdfTools::pageCount(locked), 0);
    EXPECT_EQ(PdfTools::pageCount(dir.url("broken.pdf")), 0);

    try {
        PdfTools::open(locked);
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e, PdfError::locked("locked.pdf"));
    }
    // A missing file gives the same error as a broken or an empty one; callers can't tell them
    // apart by it.
    for (const char* name : {"broken.pdf", "empty.pdf", "missing.pdf"}) {
        try {
            PdfTools::open(dir.url(name));
            FAIL() << name;
        } catch (const PdfError& e) {
            EXPECT_EQ(e, PdfError::unreadable(QString::fromUtf8(name)));
        }
    }

    // needsPassword: only for a locked PDF without a working stored password.
    EXPECT_FALSE(PdfTools::needsPassword(plain));
    EXPECT_FALSE(PdfTools::needsPassword(dir.url("broken.pdf")));
    // A picture is no PDF but can still be worked with, so it must not lead to a password prompt.
    EXPECT_FALSE(PdfTools::needsPassword(dir.url("p.png")));
    EXPECT_TRUE(PdfTools::needsPassword(locked));
    // set stores without trying the password. The next check shows that needsPassword tries what
    // is stored, not just whether something is.
    PdfPasswords::shared().set(QStringLiteral("wrong"), locked);
    EXPECT_TRUE(PdfTools::needsPassword(locked));

    // unlock tries the password first and stores it only when it opens the file. A failed try
    // therefore leaves the earlier entry, "wrong", as it was.
    EXPECT_FALSE(PdfTools::unlock(locked, QStringLiteral("nope")));
    EXPECT_EQ(PdfPasswords::shared().password(locked), QStringLiteral("wrong"));
    EXPECT_TRUE(PdfTools::unlock(locked, QStringLiteral("s3cret")));
    EXPECT_FALSE(PdfTools::needsPassword(locked));
    const PdfTools::Document opened = PdfTools::open(locked);
    EXPECT_EQ(opened.pageCount, 2);
    EXPECT_EQ(opened.password, QStringLiteral("s3cret"));
    // Drawing goes through another open call, which has to find the stored password as well.
    EXPECT_EQ(PdfTools::openForDrawing(locked)->pageCount(), 2);
}

// Passwords are kept under a key made from the file's resolved folder. Stored through real/, the
// password is found through link/ and link/./ too; were the typed path the key, the user would be
// asked again for the same file.
TEST_F(PdfDocumentsTest, APasswordIsFoundAgainThroughALinkedFolder) {
    dir.makeFolder("real");
    const QUrl locked = writePdf(dir, "real/locked.pdf", PdfSpec::of(1).lock(QStringLiteral("pw")));
    dir.makeSymlink("link", "real");
    ASSERT_TRUE(PdfTools::unlock(locked, QStringLiteral("pw")));
    EXPECT_EQ(PdfPasswords::shared().password(dir.url("link/locked.pdf")), QStringLiteral("pw"));
    EXPECT_EQ(PdfTools::pageCount(dir.url("link/./locked.pdf")), 1);
    EXPECT_EQ(PdfPasswords::key(dir.url("link/locked.pdf")), PdfPasswords::key(locked));
    PdfPasswords::shared().clear();
    EXPECT_FALSE(PdfPasswords::shared().password(locked));
}

TEST_F(PdfDocumentsTest, KindsAndSizes) {
    // None of these three files exists: the kind is judged from the name alone, and the case of
    // the extension doesn't matter.
    EXPECT_TRUE(PdfTools::isPdf(dir.url("Scan.PDF")));
    EXPECT_TRUE(PdfTools::isImage(dir.url("a.heic")));
    EXPECT_FALSE(PdfTools::isPdf(dir.url("notes.txt")));
    dir.writeFile("five", "12345");
    EXPECT_EQ(PdfTools::size(dir.url("five")), 5);
    // A file that can't be measured counts as 0 bytes and raises no error.
    EXPECT_EQ(PdfTools::size(dir.url("missing")), 0);
}

TEST_F(PdfDocumentsTest, BesideNamesAreFreeAndScratchFoldersGoWhenEmpty) {
    const QUrl report = writePdf(dir, "Report.pdf");
    EXPECT_EQ(FileUrl::lastComponent(PdfTools::besideUrl(report, "smaller")),
              QStringLiteral("Report (smaller).pdf"));
    // Taking the first suggestion makes the next call number it, with the 2 after the bracket and
    // before the extension.
    dir.writeFile("Report (smaller).pdf", "x");
    EXPECT_EQ(FileUrl::lastComponent(PdfTools::besideUrl(report, "smaller")),
              QStringLiteral("Report (smaller) 2.pdf"));

    // The scratch copy keeps the name of its original and gets a new folder around it, so two
    // copies of files with the same name can't collide.
    const QUrl scratch = PdfTools::scratchUrl(report);
    EXPECT_EQ(FileUrl::lastComponent(scratch), QStringLiteral("Report.pdf"));
    const QByteArray folder = FileUrl::parentPath(FileUrl::path(scratch));
    EXPECT_TRUE(FileUrl::lastPathComponent(folder).startsWith("kestrove-pdf-"));
    // Mode 0700 keeps other users of the computer out of a document that may have been protected.
    EXPECT_EQ(statOf(folder).st_mode & 0777, 0700u);
    writeFileAt(FileUrl::path(scratch), "data");
    // Removes the copy and then its folder, but the folder only when nothing else is in it.
    PdfTools::discardScratch(scratch);
    EXPECT_FALSE(exists(folder));

    // A folder that still holds something else stays.
    const QUrl other = PdfTools::scratchUrl(report);
    const QByteArray otherFolder = FileUrl::parentPath(FileUrl::path(other));
    writeFileAt(FileUrl::path(other), "data");
    writeFileAt(otherFolder + "/keep", "k");
    PdfTools::discardScratch(other);
    EXPECT_FALSE(exists(FileUrl::path(other)));
    EXPECT_TRUE(exists(otherFolder + "/keep"));
    PdfTools::discardScratch(other); // nothing left to remove: no complaint
}

class PdfReplaceTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir trashDir;
    // This must come after trashDir: members are initialised in the order they are declared, and
    // this one takes its path from it.
    TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));
};

// The order of the work shows in the record: first the original is trashed, then the new file is
// created under its name. Both steps carry the original address.
TEST_F(PdfReplaceTest, TheOriginalGoesToTheTrashAndTheCopyTakesItsPlace) {
    dir.writeFile("doc.pdf", "old");
    ::chmod(dir.path("doc.pdf").constData(), 0640);
    const QUrl scratch = PdfTools::scratchUrl(dir.url("doc.pdf"));
    writeFileAt(FileUrl::path(scratch), "new");
    OperationRecord record(OperationRecord::Kind::other);
    // replace uses up the scratch file but not its folder; discardScratch afterwards clears that
    // away, with the file itself already gone.
    PdfTools::replace(dir.url("doc.pdf"), scratch, record, trash);
    PdfTools::discardScratch(scratch);

    EXPECT_EQ(readFile(dir.path("doc.pdf")), "new");
    // The new file takes over the permissions of the one it replaces, here 0640, not those of the
    // scratch copy.
    EXPECT_EQ(statOf(dir.path("doc.pdf")).st_mode & 0777, 0640u);
    const QList<OperationRecord::Step> steps = record.steps();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].type, OperationRecord::Step::Case::trashed);
    EXPECT_EQ(steps[0].original(), dir.url("doc.pdf"));
    EXPECT_EQ(readFile(FileUrl::path(steps[0].inTrash())), "old");
    EXPECT_EQ(steps[1], OperationRecord::Step::created(dir.url("doc.pdf")));
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>{"doc.pdf"});
    EXPECT_FALSE(exists(FileUrl::parentPath(FileUrl::path(scratch))));
}

TEST_F(PdfReplaceTest, AFailureLeavesTheOriginalInPlace) {
    dir.writeFile("doc.pdf", "old");
    // The Trash refuses: nothing changes.
    {
        const QUrl scratch = PdfTools::scratchUrl(dir.url("doc.pdf"));
        writeFileAt(FileUrl::path(scratch), "new");
        OperationRecord record(OperationRecord::Kind::other);
        // A Trash whose move function throws stands in for a place that has none.
        const TrashCan refusing([](const QUrl&) -> QUrl { throw OperationError::system("No Trash here."); });
        EXPECT_THROW(PdfTools::replace(dir.url("doc.pdf"), scratch, record, refusing), Error);
        PdfTools::discardScratch(scratch);
        EXPECT_EQ(readFile(dir.path("doc.pdf")), "old");
        EXPECT_TRUE(record.steps().isEmpty());
    }
    // A scratch copy that isn't there: the original stays.
    {
        OperationRecord record(OperationRecord::Kind::other);
        // Here the Trash would work, but there is nothing to put in place. The original has to be
        // where it was afterwards and the record empty, or an undo would act on steps that didn't
        // last.
        EXPECT_THROW(PdfTools::replace(dir.url("doc.pdf"), dir.url("gone/doc.pdf"), record, trash), Error);
        EXPECT_EQ(readFile(dir.path("doc.pdf")), "old");
        EXPECT_TRUE(record.steps().isEmpty());
    }
    // Counts every name in the folder, so a half-made copy left by either failure would show.
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>{"doc.pdf"});
}

// A rename can't cross file systems, so the copy has to be written anew beside the original. The
// outcome is the same as on one volume: the scratch file is gone and two steps are recorded.
TEST_F(PdfReplaceTest, ACopyOnAnotherVolumeIsCopiedIn) {
    OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system here";
    dir.writeFile("doc.pdf", "old");
    const QByteArray scratch = other.path("doc.pdf");
    writeFileAt(scratch, "new");
    OperationRecord record(OperationRecord::Kind::other);
    PdfTools::replace(dir.url("doc.pdf"), FileUrl::fromPath(scratch), record, trash);
    EXPECT_EQ(readFile(dir.path("doc.pdf")), "new");
    EXPECT_FALSE(exists(scratch));
    EXPECT_EQ(record.steps().size(), 2);
}

} // namespace
