// Compressing PDFs: the levels, the size arithmetic and the written copy.
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "PdfToolsTestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using PdfTools::Compression;
using PdfTools::PdfError;
using PdfTools::Sizes;

namespace {

TEST(PdfCompressionLevelTest, RawValuesAndSizes) {
    EXPECT_EQ(PdfTools::toString(Compression::balanced), QStringLiteral("balanced"));
    EXPECT_EQ(PdfTools::allCompressions(),
              (QList<Compression>{Compression::smallest, Compression::balanced, Compression::sharp}));

    struct Case {
        int64_t before, after;
        bool smaller;
        int percent;
    };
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
        for (const QByteArray& name : namesIn(SupportPaths::privateTempFolder()))
            if (name.startsWith("kestrove-") && !name.startsWith("kestrove-pdf-")) found.append(name);
        return found;
    }
};

TEST_F(PdfCompressTest, ShrinksPicturesAndReportsBothSizes) {
    const QUrl source = writePdf(dir, "scan.pdf", PdfSpec::of(2).scan());
    const Sizes sizes = PdfTools::compress(source, Compression::smallest, dir.url("out.pdf"));
    EXPECT_EQ(sizes.before, PdfTools::size(source));
    EXPECT_EQ(sizes.after, PdfTools::size(dir.url("out.pdf")));
    EXPECT_GT(sizes.after, 0);
    EXPECT_EQ(factsOf(dir.path("out.pdf")).pages, 2);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfCompressTest, AProtectedSourceGivesACopyWithTheSamePassword) {
    const QUrl source = writePdf(dir, "locked.pdf", PdfSpec::of(1).lock(QStringLiteral("pw")));
    EXPECT_EQ(
        [&] {
            try {
                PdfTools::compress(source, Compression::balanced, dir.url("out.pdf"));
            } catch (const PdfError& e) {
                return e;
            }
            return PdfError::nothingToDo();
        }(),
        PdfError::locked("locked.pdf"));
    ASSERT_TRUE(PdfTools::unlock(source, QStringLiteral("pw")));
    PdfTools::compress(source, Compression::balanced, dir.url("out.pdf"));
    EXPECT_FALSE(factsOf(dir.path("out.pdf")).opened);
    EXPECT_EQ(factsOf(dir.path("out.pdf"), QStringLiteral("pw")).pages, 1);
    // The decrypted copy for the compressor is gone.
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfCompressTest, AnUnreadableSourceWritesNothing) {
    dir.writeFile("broken.pdf", "no");
    EXPECT_THROW(PdfTools::compress(dir.url("broken.pdf"), Compression::sharp, dir.url("out.pdf")), PdfError);
    EXPECT_FALSE(exists(dir.path("out.pdf")));
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
