// Giving scanned pages an invisible text layer.
#include "FileCore/Remote/TransferContext.h"
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "PdfToolsTestSupport.h"
#include "RecognitionTestSupport.h"
#include "platform/FileUrl.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>

using namespace kestrove;
using namespace kestrove::test;
using PdfTools::PdfError;
using PdfTools::Recognised;

namespace {

// Each test writes its sources to a temporary folder, runs makeSearchable on them and reads the
// result back through a PDF reader or qpdf. The shared password store is emptied on both sides.
class PdfSearchableTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { PdfPasswords::shared().clear(); }
    void TearDown() override { PdfPasswords::shared().clear(); }
};

TEST_F(PdfSearchableTest, ScannedPagesGetTextThatLooksTheSame) {
    // Page 2 has text of its own and is left alone.
    const QUrl scan = writePdf(dir, "scan.pdf", PdfSpec::of(1).scan().turn(QList<int>{90}));
    const QUrl text = writePdf(dir, "text.pdf", PdfSpec::of(1));
    const QUrl combined = PdfTools::combine({scan, text}, QStringLiteral("mixed"));
    // Records the progress calls. The page number is 1-based and comes with the total, and
    // returning true lets the work go on.
    QList<std::pair<int, int>> calls;
    const Recognised result =
        PdfTools::makeSearchable(combined, dir.url("out.pdf"), {}, [&](int page, int count) {
            calls.append({page, count});
            return true;
        });
    EXPECT_EQ(result.pages, 1);
    // The page that already had text is counted apart from the recognised one, yet it still gets a
    // progress call, so the calls run up to the full page count.
    EXPECT_EQ(result.alreadyText, 1);
    // A lower bound and not an exact count, because recognition may divide the picture into words
    // differently.
    EXPECT_GE(result.words, 3);
    EXPECT_EQ(calls, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));

    const QStringList texts = pageTexts(dir.path("out.pdf"));
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("HELLO"))) << texts[0].toStdString();
    EXPECT_EQ(texts[1], QStringLiteral("Page 1 words"));
    // The turned page keeps its turn, and its picture is still there unchanged.
    EXPECT_EQ(factsOf(dir.path("out.pdf")).rotations, (QList<int>{90, 0}));
    const std::unique_ptr<PdfPages::Document> before = openPdfPages(FileUrl::path(combined));
    const std::unique_ptr<PdfPages::Document> after = openPdfPages(dir.path("out.pdf"));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->pagePointSize(0), before->pagePointSize(0));
    // Both versions of the scanned page are drawn at the same size and compared pixel by pixel, so
    // a text layer that left any visible mark at this size would fail.
    const QImage a = before->render(0, QSize(200, 140)), b = after->render(0, QSize(200, 140));
    EXPECT_EQ(a, b);
}

TEST_F(PdfSearchableTest, LinksAndBookmarksOfAScannedPageStillWork) {
    // A scan whose page has a link, and a bookmark that opens it.
    {
        const QByteArray bytes = pdfBytes(PdfSpec::of(1).scan());
        // qpdf reads from this buffer without copying it, so bytes has to outlive pdf; declaring
        // it first ensures that.
        QPDF pdf;
        pdf.processMemoryFile("scan", bytes.constData(), size_t(bytes.size()));
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
        page.replaceKey("/Annots",
                        QPDFObjectHandle::parse("[ << /Type /Annot /Subtype /Link /Rect [0 0 100 100] "
                                                "/A << /S /URI /URI (https://example.com/) >> >> ]"));
        // The outline root and its item refer to each other through /First, /Last and /Parent.
        // They must be indirect objects, since a direct object can't hold such a cycle.
        QPDFObjectHandle outlines =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Start) >>"));
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        // The destination holds a reference to the page object itself, not a page number. It keeps
        // working only if that object is still the page in the finished file.
        dest.appendItem(page);
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", dest);
        item.replaceKey("/Parent", outlines);
        outlines.replaceKey("/First", item);
        outlines.replaceKey("/Last", item);
        pdf.getRoot().replaceKey("/Outlines", outlines);
        QPDFWriter writer(pdf, dir.path("linked.pdf").constData());
        writer.write();
    }
    PdfTools::makeSearchable(dir.url("linked.pdf"), dir.url("out.pdf"));

    QPDF out;
    out.processFile(dir.path("out.pdf").constData());
    QPDFObjectHandle page = QPDFPageDocumentHelper(out).getAllPages().at(0).getObjectHandle();
    QPDFObjectHandle annots = page.getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    ASSERT_EQ(annots.getArrayNItems(), 1);
    EXPECT_EQ(annots.getArrayItem(0).getKey("/A").getKey("/URI").getStringValue(), "https://example.com/");
    // Follows the bookmark from the document root down to the page it opens.
    QPDFObjectHandle target =
        out.getRoot().getKey("/Outlines").getKey("/First").getKey("/Dest").getArrayItem(0);
    // Comparing object and generation numbers proves that the bookmark points at the page in the
    // page tree. Had the page been swapped for a new object, the bookmark would lead to one that
    // is no longer shown, even if both looked alike.
    EXPECT_EQ(target.getObjGen(), page.getObjGen());
    EXPECT_TRUE(pageTexts(dir.path("out.pdf")).value(0).contains(QStringLiteral("HELLO")));
}

TEST_F(PdfSearchableTest, TextOnlyAndBlankDocumentsSayWhy) {
    const QUrl text = writePdf(dir, "text.pdf", PdfSpec::of(3));
    int calls = 0;
    try {
        // The callback only counts: the incremented value is above 0, so it doesn't stop the work.
        // All three pages are visited before the error is thrown.
        PdfTools::makeSearchable(text, dir.url("out.pdf"), {}, [&](int, int) { return ++calls > 0; });
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e, PdfError::alreadySearchable("text.pdf"));
    }
    EXPECT_EQ(calls, 3);

    // An all-white page has no text of its own and nothing to recognise. Because of it the
    // document isn't text on every page, so the error must be noTextFound instead of
    // alreadySearchable.
    QImage blank(300, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(QString::fromUtf8(dir.path("blank.png")), "PNG"));
    const QUrl mixed = PdfTools::combine({text, dir.url("blank.png")}, QStringLiteral("mixed"));
    try {
        PdfTools::makeSearchable(mixed, dir.url("out.pdf"));
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e, PdfError::noTextFound("mixed.pdf"));
    }
    // Both failing calls were given this same path, so neither may have created it.
    EXPECT_FALSE(exists(dir.path("out.pdf")));
}

TEST_F(PdfSearchableTest, StoppingBeforeAPageWritesNothing) {
    const QUrl text = writePdf(dir, "five.pdf", PdfSpec::of(5));
    QList<int> asked;
    // The callback is asked before each page. It agrees to page 1 and refuses page 2, so pages 3
    // to 5 are not asked about. Stopping throws CancelledError, which callers can tell apart from
    // a PdfError.
    EXPECT_THROW(PdfTools::makeSearchable(text, dir.url("out.pdf"), {},
                                          [&](int page, int) {
                                              asked.append(page);
                                              return page < 2;
                                          }),
                 CancelledError);
    EXPECT_EQ(asked, (QList<int>{1, 2}));
    EXPECT_FALSE(exists(dir.path("out.pdf")));
}

TEST_F(PdfSearchableTest, AProtectedScanStaysProtected) {
    const QUrl scan = writePdf(dir, "locked.pdf", PdfSpec::of(1).scan().lock(QStringLiteral("pw")));
    // Stores the password, which makeSearchable then uses both to read the scan and to lock the
    // copy.
    ASSERT_TRUE(PdfTools::unlock(scan, QStringLiteral("pw")));
    const Recognised result = PdfTools::makeSearchable(scan, dir.url("out.pdf"));
    EXPECT_EQ(result.pages, 1);
    EXPECT_FALSE(factsOf(dir.path("out.pdf")).opened);
    // value(0) gives an empty string when no page could be read, so the check fails instead of
    // reading past the end of the list.
    EXPECT_TRUE(
        pageTexts(dir.path("out.pdf"), QStringLiteral("pw")).value(0).contains(QStringLiteral("SCAN")));
}

TEST_F(PdfSearchableTest, WordsOfAnyInstalledLanguageKeepTheirLetters) {
    // Recognition data of one language that has letters outside Latin-1.
    std::optional<Recognised> result;
    {
        const test::PrivateTessdata data(dir, {QStringLiteral("rus")});
        // Without the language data nothing could be recognised, so the test is skipped and not
        // failed.
        if (data.missing) GTEST_SKIP() << "Tesseract's Russian data is not installed";
        ASSERT_TRUE(test::saveCyrillicSign(dir.path("scan.png"), 400));
        const QUrl scan = PdfTools::combine({dir.url("scan.png")}, QStringLiteral("scan"));
        // The error is reported with its code and text here. The check on result after the block
        // then stops the test, since the later steps need the output file.
        try {
            result = PdfTools::makeSearchable(scan, dir.url("out.pdf"));
        } catch (const PdfError& e) {
            ADD_FAILURE() << int(e.code) << " " << e.text.toStdString();
        }
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->pages, 1);
    const QString text = pageTexts(dir.path("out.pdf")).value(0);
    EXPECT_TRUE(text.contains(QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u'?')) << text.toStdString();

    // The layer's font is in the file, and a font library can load it.
    QPDF out;
    out.processFile(dir.path("out.pdf").constData());
    QPDFObjectHandle fonts = QPDFPageDocumentHelper(out)
                                 .getAllPages()
                                 .at(0)
                                 .getObjectHandle()
                                 .getKey("/Resources")
                                 .getKey("/Font");
    ASSERT_TRUE(fonts.isDictionary());
    QByteArray program;
    // Only composite fonts have /DescendantFonts, and the others are passed over. A composite font
    // keeps its embedded TrueType program under the descendant's descriptor, in /FontFile2.
    for (const std::string& key : fonts.getKeys()) {
        QPDFObjectHandle descendants = fonts.getKey(key).getKey("/DescendantFonts");
        if (!descendants.isArray()) continue;
        QPDFObjectHandle file = descendants.getArrayItem(0).getKey("/FontDescriptor").getKey("/FontFile2");
        ASSERT_TRUE(file.isStream());
        const std::shared_ptr<Buffer> data = file.getStreamData();
        // The bytes are copied into program, because the buffer goes away at the end of each turn
        // of the loop.
        program = QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
    }
    // Also catches a page with no composite font at all, in which case the loop above would have
    // checked nothing.
    ASSERT_FALSE(program.isEmpty());
    const QRawFont font(program, 12);
    EXPECT_TRUE(font.isValid());
}

} // namespace
