// Combining, splitting, turning and rebuilding PDFs page by page.
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "PdfToolsTestSupport.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using PdfTools::PagePlan;
using PdfTools::PdfError;

namespace {

// Runs combine, split, rotate and organise on small PDFs in a temporary folder and reads the
// results back. Source pages carry the text “Page 1 words”, “Page 2 words” and so on, so the text
// of a written page tells where it came from. combine() and split() work out file names themselves
// and return the URLs, while rotate() and organise() write to the URL they are given. Refusals
// arrive as PdfError values through errorOf(). Passwords accepted by unlock() are shared state,
// cleared around each test.
class PdfPagesTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { PdfPasswords::shared().clear(); }
    void TearDown() override { PdfPasswords::shared().clear(); }

    static PdfError errorOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const PdfError& e) {
            return e;
        }
        // Needed because the value returned below is itself an expected error in several tests;
        // without the failure, work that threw nothing would pass there.
        ADD_FAILURE() << "no error";
        return PdfError::nothingToDo();
    }
};

TEST_F(PdfPagesTest, CombinesPdfsAndPicturesInListOrderBesideTheFirst) {
    dir.makeFolder("one");
    const QUrl a = writePdf(dir, "one/a.pdf", PdfSpec::of(2));
    const QUrl b = writePdf(dir, "b.pdf", PdfSpec::of(3));
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("pic.png")), "PNG"));

    // The name is cleaned up: outer white space goes, “/” and “:” become “-”, and the typed “.PDF”
    // gives way to “.pdf”. With no folder given the result lands beside the first source, in
    // “one”.
    const QUrl out = PdfTools::combine({a, dir.url("pic.png"), b}, QStringLiteral("  Both/Parts: v1.PDF \n"));
    EXPECT_EQ(out, dir.url("one/Both-Parts- v1.pdf"));
    const QStringList texts = pageTexts(FileUrl::path(out));
    // Two pages from a, one for the picture and three from b, in list order. The picture's page,
    // at index 2, has no text.
    ASSERT_EQ(texts.size(), 6);
    EXPECT_EQ(texts[0], QStringLiteral("Page 1 words"));
    EXPECT_EQ(texts[1], QStringLiteral("Page 2 words"));
    EXPECT_EQ(texts[2], QString());
    EXPECT_EQ(texts[3], QStringLiteral("Page 1 words"));
    EXPECT_EQ(texts[5], QStringLiteral("Page 3 words"));

    // An empty name gives Combined, then the next free name; a given folder is used.
    EXPECT_EQ(PdfTools::combine({b}, QStringLiteral(" "), dir.url("one", true)), dir.url("one/Combined.pdf"));
    EXPECT_EQ(PdfTools::combine({b}, QString(), dir.url("one", true)), dir.url("one/Combined 2.pdf"));
}

TEST_F(PdfPagesTest, CombineRefusesWhatItCantTakeAndWritesNothing) {
    const QUrl a = writePdf(dir, "a.pdf");
    dir.writeFile("broken.png", "not a picture");
    dir.writeFile("broken.pdf", "not a PDF");
    EXPECT_EQ(errorOf([&] { PdfTools::combine({}, "x"); }), PdfError::nothingToDo());
    // The first file is good, so the refusal comes from the second, and the error names that one.
    EXPECT_EQ(errorOf([&] {
                  PdfTools::combine({a, dir.url("broken.png")}, "x");
              }),
              PdfError::unreadable("broken.png"));
    EXPECT_EQ(errorOf([&] {
                  PdfTools::combine({a, dir.url("broken.pdf")}, "x");
              }),
              PdfError::unreadable("broken.pdf"));
    const QUrl locked = writePdf(dir, "locked.pdf", PdfSpec::of(1).lock(QStringLiteral("pw")));
    EXPECT_EQ(errorOf([&] { PdfTools::combine({a, locked}, "x"); }), PdfError::locked("locked.pdf"));
    // The attempts above all used the name “x”, so this one check covers them.
    EXPECT_FALSE(exists(dir.path("x.pdf")));
}

TEST_F(PdfPagesTest, CombiningAProtectedPdfKeepsItsPassword) {
    const QUrl plain = writePdf(dir, "plain.pdf", PdfSpec::of(1));
    const QUrl locked = writePdf(dir, "locked.pdf", PdfSpec::of(2).lock(QStringLiteral("pw")));
    ASSERT_TRUE(PdfTools::unlock(locked, QStringLiteral("pw")));
    // The plain file comes first, yet the result is protected: one locked source is enough to pass
    // its password on to all 3 pages.
    const QUrl out = PdfTools::combine({plain, locked}, QStringLiteral("Both"));
    EXPECT_FALSE(factsOf(FileUrl::path(out)).opened);
    const PdfFacts facts = factsOf(FileUrl::path(out), QStringLiteral("pw"));
    EXPECT_TRUE(facts.encrypted);
    EXPECT_EQ(facts.pages, 3);
}

TEST_F(PdfPagesTest, SplitsEveryPageWithPaddedNumbers) {
    // Page numbers are padded to the digits of the source's page count: 9 pages give “page 1”, 10
    // pages give “page 01”.
    const QUrl nine = writePdf(dir, "Nine.pdf", PdfSpec::of(9));
    const QList<QUrl> pieces = PdfTools::split(nine, PdfTools::SplitMode::everyPage());
    ASSERT_EQ(pieces.size(), 9);
    EXPECT_EQ(FileUrl::lastComponent(pieces.first()), QStringLiteral("Nine (page 1).pdf"));
    EXPECT_EQ(pageTexts(FileUrl::path(pieces[8])), QStringList{QStringLiteral("Page 9 words")});

    const QUrl ten = writePdf(dir, "Ten.pdf", PdfSpec::of(10));
    const QList<QUrl> tens = PdfTools::split(ten, PdfTools::SplitMode::everyPage(), dir.url("", true));
    EXPECT_EQ(FileUrl::lastComponent(tens.first()), QStringLiteral("Ten (page 01).pdf"));
    EXPECT_EQ(FileUrl::lastComponent(tens.last()), QStringLiteral("Ten (page 10).pdf"));

    const QUrl twelve = writePdf(dir, "Report.pdf", PdfSpec::of(12));
    // Takes the name the second piece would get. split() must move on to “… (page 12) 2.pdf” and
    // leave this file's content alone.
    dir.writeFile("Report (page 12).pdf", "taken");
    // Ranges count from 1 and include both ends, so {1, 3} is three pages. A range of a single
    // page is named “page”, not “pages”.
    const QList<QUrl> ranges = PdfTools::split(twelve, PdfTools::SplitMode::byRanges({{1, 3}, {12, 12}}));
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(FileUrl::lastComponent(ranges[0]), QStringLiteral("Report (pages 01-03).pdf"));
    EXPECT_EQ(FileUrl::lastComponent(ranges[1]), QStringLiteral("Report (page 12) 2.pdf"));
    EXPECT_EQ(factsOf(FileUrl::path(ranges[0])).pages, 3);
    EXPECT_EQ(readFile(dir.path("Report (page 12).pdf")), "taken");
}

TEST_F(PdfPagesTest, SplitRefusesRangesBeyondTheDocumentBeforeWriting) {
    const QUrl five = writePdf(dir, "Five.pdf", PdfSpec::of(5));
    EXPECT_EQ(
        errorOf([&] {
            // The first range fits and only {4, 6} goes past page 5. The whole request is refused
            // before the first piece is written, as the folder listing at the end shows.
            PdfTools::split(five, PdfTools::SplitMode::byRanges({{1, 1}, {4, 6}}));
        }),
        PdfError::badRanges(QString::fromUtf8("“Five.pdf” has 5 pages, fewer than the ranges ask for.")));
    // No ranges at all is nothing to do, not a bad range.
    EXPECT_EQ(errorOf([&] { PdfTools::split(five, PdfTools::SplitMode::byRanges({})); }),
              PdfError::nothingToDo());
    const QUrl one = writePdf(dir, "One.pdf", PdfSpec::of(1));
    EXPECT_EQ(errorOf([&] {
                  PdfTools::split(one, PdfTools::SplitMode::byRanges({{2, 2}}));
              }),
              PdfError::badRanges(QString::fromUtf8("“One.pdf” has 1 page, fewer than the ranges ask for.")));
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"Five.pdf", "One.pdf"}));
}

TEST_F(PdfPagesTest, SplitKeepsThePasswordOfItsSource) {
    const QUrl locked = writePdf(dir, "L.pdf", PdfSpec::of(2).lock(QStringLiteral("pw")));
    ASSERT_TRUE(PdfTools::unlock(locked, QStringLiteral("pw")));
    // Each piece is protected like the source: it doesn't open without the password, and with it
    // shows its one page.
    const QList<QUrl> pieces = PdfTools::split(locked, PdfTools::SplitMode::everyPage());
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_FALSE(factsOf(FileUrl::path(pieces[0])).opened);
    EXPECT_EQ(factsOf(FileUrl::path(pieces[0]), QStringLiteral("pw")).pages, 1);
}

TEST_F(PdfPagesTest, RotatesByQuarterTurns) {
    const QUrl source = writePdf(dir, "r.pdf", PdfSpec::of(3).turn(QList<int>{90, 0, 270}));
    // Whole turns change nothing, and 45 isn't a quarter turn; rotate() answers both with
    // nothingToDo. organise() differs: it reports 45 as a plan that doesn't fit.
    for (int degrees : {0, 360, -720, 45})
        EXPECT_EQ(errorOf([&] { PdfTools::rotate(source, degrees, std::nullopt, dir.url("never.pdf")); }),
                  PdfError::nothingToDo())
            << degrees;
    EXPECT_FALSE(exists(dir.path("never.pdf")));

    // The turn is added to the stored one and brought into 0 to 270: 90 - 180 = -90 becomes 270, 0
    // becomes 180, and 270 - 180 is 90.
    PdfTools::rotate(source, -180, std::nullopt, dir.url("all.pdf"));
    EXPECT_EQ(factsOf(dir.path("all.pdf")).rotations, (QList<int>{270, 180, 90}));
    // Only pages 2 and 3 turn: 0 becomes 90, and 270 + 90 = 360 becomes 0. Page 1 keeps its 90.
    PdfTools::rotate(source, 90, QList<PdfTools::PageRange>{{2, 3}}, dir.url("some.pdf"));
    EXPECT_EQ(factsOf(dir.path("some.pdf")).rotations, (QList<int>{90, 90, 0}));
    // The source is untouched.
    EXPECT_EQ(factsOf(FileUrl::path(source)).rotations, (QList<int>{90, 0, 270}));
}

TEST_F(PdfPagesTest, OrganisesByAPagePlanKeepingTheTitle) {
    const QUrl source =
        writePdf(dir, "o.pdf", PdfSpec::of(3).turn(QList<int>{0, 90, 0}).named(QStringLiteral("Minutes")));
    // Each entry is a source page counted from 0 and a turn added to the stored one. A page may
    // appear twice with different turns, as page 0 does here. The last entry takes the page stored
    // at 90, and 90 - 180 gives 270.
    PdfTools::organise(source, {{2, 0}, {0, 0}, {0, 90}, {1, -180}}, dir.url("out.pdf"));
    const PdfFacts facts = factsOf(dir.path("out.pdf"));
    EXPECT_EQ(facts.pages, 4);
    EXPECT_EQ(facts.rotations, (QList<int>{0, 0, 90, 270}));
    EXPECT_EQ(facts.title, QStringLiteral("Minutes"));
    EXPECT_EQ(pageTexts(dir.path("out.pdf")),
              (QStringList{"Page 3 words", "Page 1 words", "Page 1 words", "Page 2 words"}));
}

TEST_F(PdfPagesTest, OrganiseRefusesPlansThatDontFit) {
    const QUrl five = writePdf(dir, "Five.pdf", PdfSpec::of(5));
    const QString misfit = QString::fromUtf8("The page plan doesn't fit “Five.pdf”, which has 5 pages.");
    EXPECT_EQ(errorOf([&] { PdfTools::organise(five, {}, dir.url("x.pdf")); }),
              PdfError::badRanges(QStringLiteral("A PDF needs at least one page.")));
    // Every page in its place without a turn would only copy the source, so it is refused as
    // nothing to do.
    EXPECT_EQ(errorOf([&] { PdfTools::organise(five, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, dir.url("x.pdf")); }),
              PdfError::nothingToDo());
    EXPECT_EQ(errorOf([&] {
                  // Pages 0 to 4 exist. An index past the end, a negative one and a turn that
                  // isn't a quarter each give the same message.
                  PdfTools::organise(five, {{7, 0}}, dir.url("x.pdf"));
              }),
              PdfError::badRanges(misfit));
    EXPECT_EQ(errorOf([&] {
                  PdfTools::organise(five, {{-1, 0}}, dir.url("x.pdf"));
              }),
              PdfError::badRanges(misfit));
    EXPECT_EQ(errorOf([&] {
                  PdfTools::organise(five, {{0, 45}}, dir.url("x.pdf"));
              }),
              PdfError::badRanges(misfit));
    const QUrl one = writePdf(dir, "One.pdf", PdfSpec::of(1));
    EXPECT_EQ(
        errorOf([&] {
            // Index 1 is already outside a document of one page, because plans count from 0 while
            // split ranges count from 1.
            PdfTools::organise(one, {{1, 0}}, dir.url("x.pdf"));
        }),
        PdfError::badRanges(QString::fromUtf8("The page plan doesn't fit “One.pdf”, which has 1 page.")));
    EXPECT_FALSE(exists(dir.path("x.pdf")));
}

TEST(PagePlanTest, UnchangedPlans) {
    EXPECT_TRUE(PdfTools::isUnchanged({}, 0));
    // Whole turns in either direction count as no turn.
    EXPECT_TRUE(PdfTools::isUnchanged({{0, 360}, {1, -360}, {2, 0}}, 3));
    EXPECT_FALSE(PdfTools::isUnchanged({{0, 360}, {1, 90}}, 2));
    EXPECT_FALSE(PdfTools::isUnchanged({{1, 0}, {0, 0}}, 2));
    // Both entries of the previous plan were there but swapped; here one of two pages is missing.
    // Either makes the plan a change.
    EXPECT_FALSE(PdfTools::isUnchanged({{0, 0}}, 2));
}

} // namespace
