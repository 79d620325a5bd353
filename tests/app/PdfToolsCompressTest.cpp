// Compressing PDFs: the levels, the size arithmetic and the written copy.
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "PdfToolsTestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrove;
using namespace kestrove::test;
using PdfTools::Compression;
using PdfTools::PdfError;
using PdfTools::Sizes;

namespace {

// Checks PDF compression first as plain values, then on files. compressBeside() takes a source and
// a level and gives an unpublished copy in the source's folder along with both sizes; publish()
// then gives that copy its final name. A protected source has to go through unlock() first, and
// since accepted passwords are remembered in the shared PdfPasswords, the fixture empties it
// before and after each test.
TEST(PdfCompressionLevelTest, RawValuesAndSizes) {
    EXPECT_EQ(PdfTools::toString(Compression::balanced), QStringLiteral("balanced"));
    EXPECT_EQ(PdfTools::allCompressions(),
              (QList<Compression>{Compression::smallest, Compression::balanced, Compression::sharp}));

    struct Case {
        int64_t before, after;
        bool smaller;
        int percent;
    };
    // The saving is rounded: 1000 to 875 saves 12.5 percent, shown as 13. A copy that is equal or
    // larger saves 0, never a negative figure, and a size of zero or below counts as no result
    // rather than as a full saving.
    for (const Case& c :
         {Case{1000000, 750000, true, 25}, Case{1000, 875, true, 13}, Case{1000, 1000, false, 0},
          Case{1000, 0, false, 0}, Case{1000, 1200, false, 0}, Case{1000, -5, false, 0}}) {
        const Sizes sizes{c.before, c.after};
        EXPECT_EQ(sizes.isSmaller(), c.smaller) << c.before << " " << c.after;
        EXPECT_EQ(sizes.savedPercent(), c.percent) << c.before << " " << c.after;
    }
}

class PdfCompressTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { PdfPasswords::shared().clear(); }
    void TearDown() override { PdfPasswords::shared().clear(); }

    // Files the compressor left in the private temporary folder.
    static QList<QByteArray> leftovers() {
        QList<QByteArray> found;
        // Names with “kestrove-pdf-” also begin with “kestrove-”, so they have to be excluded
        // separately.
        for (const QByteArray& name : namesIn(SupportPaths::privateTempFolder()))
            if (name.startsWith("kestrove-") && !name.startsWith("kestrove-pdf-")) found.append(name);
        return found;
    }
};

// Names in the test folder, sorted.
QList<QByteArray> sortedNames(const QByteArray& folder) {
    // Sorted so that tests can compare the whole folder with a fixed list, which also shows up
    // files nobody expected.
    QList<QByteArray> names = namesIn(folder);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PdfCompressTest, ShrinksPicturesIntoAnUnpublishedCopyBesideTheSource) {
    const QUrl source = writePdf(dir, "scan.pdf", PdfSpec::of(2).scan());
    PdfTools::Compressed made = PdfTools::compressBeside(source, Compression::smallest);
    ASSERT_TRUE(made.file.isValid());
    // Taken before publish(), while the copy still has its temporary name.
    const QUrl copy = made.file.url();
    EXPECT_EQ(FileUrl::parent(copy), FileUrl::parent(source));
    EXPECT_NE(copy, source);
    // Both reported sizes must agree with the files on disk.
    EXPECT_EQ(made.sizes.before, PdfTools::size(source));
    EXPECT_EQ(made.sizes.after, PdfTools::size(copy));
    EXPECT_GT(made.sizes.after, 0);
    EXPECT_EQ(factsOf(FileUrl::path(copy)).pages, 2);
    EXPECT_TRUE(leftovers().isEmpty());

    EXPECT_EQ(made.file.publish(dir.url("out.pdf")), dir.url("out.pdf"));
    EXPECT_EQ(factsOf(dir.path("out.pdf")).pages, 2);
    // Exactly two names: publishing moved the temporary copy and left none behind.
    EXPECT_EQ(sortedNames(dir.path("")), (QList<QByteArray>{"out.pdf", "scan.pdf"}));
}

TEST_F(PdfCompressTest, AProtectedSourceGivesACopyWithTheSamePassword) {
    const QUrl source = writePdf(dir, "locked.pdf", PdfSpec::of(1).lock(QStringLiteral("pw")));
    // The lambda turns the thrown error into a value to compare. If nothing is thrown it returns
    // nothingToDo, which differs from the expected error and fails the check.
    EXPECT_EQ(
        [&] {
            try {
                PdfTools::compressBeside(source, Compression::balanced);
            } catch (const PdfError& e) {
                return e;
            }
            return PdfError::nothingToDo();
        }(),
        PdfError::locked("locked.pdf"));
    // The refused attempt left no partial copy beside the source.
    EXPECT_EQ(sortedNames(dir.path("")), (QList<QByteArray>{"locked.pdf"}));
    ASSERT_TRUE(PdfTools::unlock(source, QStringLiteral("pw")));
    PdfTools::Compressed made = PdfTools::compressBeside(source, Compression::balanced);
    made.file.publish(dir.url("out.pdf"));
    // Opening without a password must fail; the next check shows that the source's password opens
    // the copy.
    EXPECT_FALSE(factsOf(dir.path("out.pdf")).opened);
    EXPECT_EQ(factsOf(dir.path("out.pdf"), QStringLiteral("pw")).pages, 1);
    // The decrypted copy for the compressor is gone.
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfCompressTest, AnUnreadableSourceWritesNothing) {
    dir.writeFile("broken.pdf", "no");
    // Any PdfError will do here; what matters is that neither folder gains a file.
    EXPECT_THROW(PdfTools::compressBeside(dir.url("broken.pdf"), Compression::sharp), PdfError);
    EXPECT_EQ(sortedNames(dir.path("")), (QList<QByteArray>{"broken.pdf"}));
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
