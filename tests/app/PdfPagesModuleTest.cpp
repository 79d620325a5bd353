// PDF pages drawn and read through the `pdf` module: what a written file
// holds comes back, pages that aren't there give nothing, a locked file
// opens only with its password, and bytes that are no PDF give nothing.
#include "PdfToolsTestSupport.h"

#include <QBuffer>
#include <QTimeZone>
#include <thread>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Two pages of text whose document names an author (padded with blanks)
// and a creation date.
QByteArray pdfWithFacts() {
    // QPDF reads from this memory without copying it, so the bytes are declared before `pdf` and
    // outlive it.
    const QByteArray plain = pdfBytes(PdfSpec::of(2));
    QPDF pdf;
    pdf.processMemoryFile("facts", plain.constData(), size_t(plain.size()));
    QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString("  Ada Writer "));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString("D:20240314092653Z"));
    pdf.getTrailer().replaceKey("/Info", info);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    // getBuffer() hands its buffer over to the caller. The shared pointer frees it after the
    // QByteArray has copied the bytes.
    std::shared_ptr<Buffer> out(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

// A missing module throws with its reason, so the test fails with a message where a null reader
// would crash it.
PdfPages::Reader& reader() {
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) throw std::runtime_error(PdfPages::missingReason().toStdString());
    return *reader;
}

} // namespace

TEST(PdfPagesModuleTest, AWrittenPdfGivesItsPagesTextAndFacts) {
    const QByteArray bytes = pdfWithFacts();
    // Starts as a failure, so `ready` below must have been set by openData().
    PdfPages::Status status = PdfPages::Status::unreadable;
    std::unique_ptr<PdfPages::Document> document = reader().openData(bytes, {}, &status);
    ASSERT_TRUE(document);
    EXPECT_EQ(status, PdfPages::Status::ready);
    EXPECT_EQ(document->pageCount(), 2);
    // Pages count from 0, so index 1 is the page that reads "Page 2 words". toSize() rounds, which
    // lets fractions of a point pass.
    EXPECT_EQ(document->pagePointSize(1).toSize(), QSize(595, 842));
    EXPECT_EQ(document->pageText(1).simplified(), QStringLiteral("Page 2 words"));
    // About a fifth of the page's size in points; the image must have exactly the size asked for.
    const QImage drawn = document->render(0, QSize(119, 168));
    EXPECT_EQ(drawn.size(), QSize(119, 168));
    // The blanks around the name in the file are gone.
    EXPECT_EQ(document->author(), QStringLiteral("Ada Writer"));
    // Compared in UTC, so the time zone of the machine doesn't matter: 20240314092653Z is 14 March
    // 2024, 09:26:53.
    EXPECT_EQ(document->creationDate().toUTC(), QDateTime(QDate(2024, 3, 14), QTime(9, 26, 53), QTimeZone::utc()));

    // The same read from a device the caller keeps, on another thread than
    // the one it was opened on.
    QBuffer device;
    device.setData(bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    document = reader().openDevice(&device, &status);
    ASSERT_TRUE(document);
    int pages = 0;
    QString text;
    std::thread other([&] {
        pages = document->pageCount();
        text = document->pageText(0).simplified();
    });
    // Joined before the results are read, so the two threads never touch `pages` and `text` at the
    // same time.
    other.join();
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(text, QStringLiteral("Page 1 words"));
}

TEST(PdfPagesModuleTest, PagesThatAreNotThereGiveNothing) {
    PdfPages::Status status;
    const std::unique_ptr<PdfPages::Document> document = reader().openData(pdfBytes(PdfSpec::of(1)), {}, &status);
    ASSERT_TRUE(document);
    // The file has one page, at index 0. So 1 is the first index past the end, -1 lies before the
    // start and 1000 is far outside.
    for (const int page : {-1, 1, 1000}) {
        EXPECT_TRUE(document->pagePointSize(page).isEmpty()) << page;
        EXPECT_TRUE(document->render(page, QSize(50, 50)).isNull()) << page;
        EXPECT_TRUE(document->pageText(page).isEmpty()) << page;
    }
    // The page exists here, but a size without width leaves nothing to draw.
    EXPECT_TRUE(document->render(0, QSize(0, 50)).isNull());
}

TEST(PdfPagesModuleTest, ALockedPdfOpensOnlyWithItsPassword) {
    const QByteArray bytes = pdfBytes(PdfSpec::of(2).lock(QStringLiteral("right")));
    struct Case {
        QString password;
        PdfPages::Status status;
    };
    // No password and a wrong one both give `locked` and no document, which sets a protected file
    // apart from a broken one. The missing document is counted as 0 pages below.
    for (const Case& c : {Case{QString(), PdfPages::Status::locked}, Case{QStringLiteral("wrong"), PdfPages::Status::locked},
                          Case{QStringLiteral("right"), PdfPages::Status::ready}}) {
        PdfPages::Status status = PdfPages::Status::unreadable;
        const std::unique_ptr<PdfPages::Document> document = reader().openData(bytes, c.password, &status);
        EXPECT_EQ(status, c.status) << c.password.toStdString();
        EXPECT_EQ(document ? document->pageCount() : 0, c.status == PdfPages::Status::ready ? 2 : 0)
            << c.password.toStdString();
    }
}

TEST(PdfPagesModuleTest, BytesThatAreNoPdfAreUnreadable) {
    // The first 24 bytes of a real PDF stand for a file that was cut off.
    const QByteArray start = pdfBytes(PdfSpec::of(1)).left(24);
    for (const QByteArray& bytes : {QByteArray(), QByteArrayLiteral("not a PDF at all"), start}) {
        // Starts as `ready`, so the failure must be written by the call. It is set again before
        // the device is tried, because the first call has already changed it.
        PdfPages::Status status = PdfPages::Status::ready;
        EXPECT_FALSE(reader().openData(bytes, {}, &status)) << bytes.toStdString();
        EXPECT_EQ(status, PdfPages::Status::unreadable) << bytes.toStdString();
        QBuffer device;
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        status = PdfPages::Status::ready;
        EXPECT_FALSE(reader().openDevice(&device, &status)) << bytes.toStdString();
        EXPECT_EQ(status, PdfPages::Status::unreadable) << bytes.toStdString();
    }
}
