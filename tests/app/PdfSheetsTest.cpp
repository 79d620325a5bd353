// The combine, split and compress sheets: their lists, checks and answers,
// driven through the alert they show (answered here) on PDFs made here.
#include "Design/Modal.h"
#include "AlertAnswers.h"
#include "Pdf/CombineSheet.h"
#include "Pdf/CompressSheet.h"
#include "Pdf/PdfActions.h"
#include "Pdf/SplitSheet.h"
#include "PdfTestFixtures.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Writes small PDFs into a temporary folder and lets each sheet run against them. Sheets are
// either driven directly through their methods or opened with ask(), where a handler set by
// answerAlerts() acts as the user and returns the button pressed. Those handlers refer to locals
// of the test, so TearDown removes the last one.
class PdfSheetsTest : public ::testing::Test {
protected:
    TempDir dir;
    void TearDown() override { test::answerAlerts({}); }
    QUrl pdf(const QByteArray& name, int pages) {
        EXPECT_TRUE(writePdf(dir.path(name), pages));
        return dir.url(name);
    }
    // Names the files by position: pdfs({3, 4}) writes p1.pdf with 3 pages and p2.pdf with 4.
    // Numbering starts again with each call, so a second call in the same test overwrites the
    // first files.
    QList<QUrl> pdfs(std::initializer_list<int> pageCounts) {
        QList<QUrl> urls;
        int n = 0;
        for (int pages : pageCounts)
            urls.append(pdf("p" + QByteArray::number(++n) + ".pdf", pages));
        return urls;
    }
    QStringList names(const QList<QUrl>& urls) {
        QStringList list;
        for (const QUrl& url : urls)
            list.append(FileUrl::lastComponent(url));
        return list;
    }
};

// Scratch folders of PDF work still on disk.
// The compressed copies under temporary names in a folder, and the scratch
// folders of the private temporary folder.
int scratchCopies(const QByteArray& folder) {
    // The private temporary folder isn't made for one test and may hold other scratch folders, so
    // callers compare with a count taken beforehand, not with zero.
    int count = 0;
    for (const QByteArray& name : namesIn(folder))
        if (name.startsWith(".kestrove-")) ++count;
    for (const QByteArray& name : namesIn(SupportPaths::privateTempFolder()))
        if (name.startsWith("kestrove-pdf-")) ++count;
    return count;
}

// The drag data belongs to the caller. Its text is the number of the dragged row.
QMimeData* rowDrag(const QByteArray& text) {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(CombineSheet::rowType), text);
    return data;
}

} // namespace

TEST_F(PdfSheetsTest, CombineListsFilesPagesAndWhatCanMove) {
    QList<QUrl> urls = pdfs({3, 4});
    ASSERT_TRUE(writePicture(dir.path("pic.jpg"), "JPEG"));
    urls.append(dir.url("pic.jpg"));
    dir.writeFile("broken.pdf", "not a PDF");
    urls.append(dir.url("broken.pdf"));

    CombineSheet sheet(urls);
    // 3 and 4 pages, 1 for the picture and none for the file that can't be read make 8.
    EXPECT_EQ(sheet.summary()->text(), "4 files, 8 pages");
    bool bad = false;
    EXPECT_EQ(sheet.detail(0, &bad), "3 pages");
    EXPECT_FALSE(bad);
    EXPECT_EQ(sheet.detail(2, &bad), "picture");
    EXPECT_EQ(sheet.detail(3, &bad), "can't be read");
    EXPECT_TRUE(bad);

    // Row 0 is selected at first.
    EXPECT_EQ(sheet.selectedRow(), 0);
    EXPECT_FALSE(sheet.upButton()->isEnabled());
    EXPECT_TRUE(sheet.downButton()->isEnabled());
    EXPECT_TRUE(sheet.removeButton()->isEnabled());
    sheet.moveUp(); // the first row stays where it is
    EXPECT_EQ(sheet.urls(), urls);
    // The selection follows the file that moves, so p1.pdf is still selected, now in row 1.
    sheet.moveDown();
    EXPECT_EQ(names(sheet.urls()), QStringList({"p2.pdf", "p1.pdf", "pic.jpg", "broken.pdf"}));
    EXPECT_EQ(sheet.selectedRow(), 1);

    // Leaving out never goes below two files.
    sheet.selectRow(3);
    // Takes away the unreadable file, so the page count stays at 8. The selection moves to the new
    // last row, the picture.
    sheet.leaveOut();
    EXPECT_EQ(sheet.summary()->text(), "3 files, 8 pages");
    EXPECT_EQ(sheet.selectedRow(), 2);
    EXPECT_FALSE(sheet.downButton()->isEnabled());
    // The picture goes, and with it one page: 3 + 4 = 7.
    sheet.leaveOut();
    EXPECT_EQ(sheet.urls().size(), 2);
    EXPECT_EQ(sheet.summary()->text(), "2 files, 7 pages");
    EXPECT_FALSE(sheet.removeButton()->isEnabled());
    // Called directly although the button is disabled: the limit of two files is kept by
    // leaveOut() itself.
    sheet.leaveOut();
    EXPECT_EQ(sheet.urls().size(), 2);
}

TEST_F(PdfSheetsTest, CombineRowsMoveByDroppingTheirNumberInAGap) {
    const QList<QUrl> urls = pdfs({1, 1, 1, 1});
    CombineSheet sheet(urls);
    struct Case {
        const char* text;
        int row;
        bool accepted;
        QStringList expected;
    };
    // The cases run on one sheet, each starting from the order the last one left. The row is a gap
    // counted before the move: dropping row 0 in gap 3 puts p1.pdf in front of p4.pdf, and gap 4
    // is the end of the list. "+1" is read as row 1. A text that is no number is refused and
    // changes nothing.
    const Case cases[] = {
        {"0", 3, true, {"p2.pdf", "p3.pdf", "p1.pdf", "p4.pdf"}},
        {"2", 0, true, {"p1.pdf", "p2.pdf", "p3.pdf", "p4.pdf"}},
        {"+1", 4, true, {"p1.pdf", "p3.pdf", "p4.pdf", "p2.pdf"}},
        {"x", 0, false, {"p1.pdf", "p3.pdf", "p4.pdf", "p2.pdf"}},
        {"", 0, false, {"p1.pdf", "p3.pdf", "p4.pdf", "p2.pdf"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMimeData> data(rowDrag(c.text));
        EXPECT_EQ(sheet.acceptDrop(data.get(), c.row), c.accepted) << c.text;
        EXPECT_EQ(names(sheet.urls()), c.expected) << c.text;
    }
}

TEST_F(PdfSheetsTest, CombineListHeightShowsThreeToEightRows) {
    // Between the limits a row adds 28: 90 for three rows, 118 for four, 90 + 5 · 28 = 230 for
    // eight. Shorter and longer lists keep the height of three and eight rows.
    const std::pair<int, int> cases[] = {{1, 90}, {3, 90}, {4, 118}, {8, 230}, {20, 230}};
    for (const auto& [count, height] : cases)
        EXPECT_EQ(CombineSheet::listHeight(count), height) << count;
}

TEST_F(PdfSheetsTest, CombineAnswersTheShownOrderAndTheNameAsTyped) {
    const QList<QUrl> urls = pdfs({1, 2, 3});
    // The first button confirms and the second cancels; after a cancel the callback must not run,
    // even though the order was changed.
    for (const int answer : {PaneAlert::firstButton, PaneAlert::firstButton + 1}) {
        auto sheet = std::make_shared<CombineSheet>(urls);
        std::optional<std::pair<QList<QUrl>, QString>> got;
        test::answerAlerts([&](PaneAlert& alert) {
            EXPECT_EQ(alert.messageText, "Combine into One PDF");
            EXPECT_TRUE(alert.buttons().first()->isEnabled());
            // Moves p3.pdf from row 2 to row 1, which gives the order p1, p3, p2 expected below.
            sheet->selectRow(2);
            sheet->moveUp();
            // An emptied name is handed on as it is; the sheet puts no default in its place.
            sheet->nameField()->setText(QString());
            return answer;
        });
        // The alert handler captures `sheet` by reference and adds no owner. Once the test drops
        // its own pointer, the sheet can live on only through what ask() keeps, so expiry shows
        // that nothing holds it for good.
        std::weak_ptr<CombineSheet> weak = sheet;
        sheet->ask(nullptr, [&](const QList<QUrl>& order, const QString& name) { got = {order, name}; });
        sheet.reset();
        if (answer == PaneAlert::firstButton) {
            ASSERT_TRUE(got);
            EXPECT_EQ(names(got->first), QStringList({"p1.pdf", "p3.pdf", "p2.pdf"}));
            EXPECT_EQ(got->second, QString());
        } else {
            EXPECT_FALSE(got);
        }
        EXPECT_TRUE(waitFor([&] { return weak.expired(); })); // let go once the dialog ended
    }
}

TEST_F(PdfSheetsTest, SplitChecksRangesAgainstTheShortestPdf) {
    SplitSheet one(pdfs({1}));
    EXPECT_EQ(one.informativeText(), "It has 1 page. The new files appear next to the original, which is kept.");

    // This writes p1.pdf again, now with 12 pages; the sheet above has been checked by then.
    SplitSheet sheet(pdfs({12, 5, 9}));
    EXPECT_EQ(sheet.fewest(), 5);
    EXPECT_EQ(sheet.informativeText(), "The same split is made in each. The shortest has 5 pages. The new files appear "
                                       "next to the original, which is kept.");
    // The sheet opens in the mode that makes a file of every page, which needs no typing, so the
    // field is disabled until ranges are chosen.
    EXPECT_TRUE(sheet.canSplit());
    EXPECT_FALSE(sheet.field()->isEnabled());
    sheet.some()->setChecked(true);
    EXPECT_TRUE(sheet.field()->isEnabled());

    struct Case {
        const char* text;
        bool canSplit;
        bool error;
        const char* hint;
    };
    // Checked against the 5 pages of the shortest file, so page 7 is refused although the other
    // two have one. An empty field blocks the split but shows a hint, not an error. An open range
    // runs to the last page: "5-" is just page 5 here.
    const Case cases[] = {
        {"", false, false, "Type the pages for each new file, for example 1-3, 5, 8-"},
        {"x", false, true, "“x” isn't a page or a range of pages. Use numbers like 1-3, 5, 8-"},
        {"1-3, 7", false, true, "There is no page 7: the PDF has 5 pages."},
        {"2-2", true, false, "Makes 1 file: page 2"},
        {"1-3, 4, 5-", true, false, "Makes 3 files: pages 1–3; page 4; page 5"},
    };
    for (const Case& c : cases) {
        sheet.field()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(sheet.canSplit(), c.canSplit) << c.text;
        EXPECT_EQ(sheet.hintIsError(), c.error) << c.text;
        EXPECT_EQ(sheet.hint()->text(), QString::fromUtf8(c.hint)) << c.text;
    }
    // preview() words the ranges it is given without checking them against a page count, so 8–10
    // is fine here.
    EXPECT_EQ(SplitSheet::preview({{1, 3}, {5, 5}, {8, 10}}), "Makes 3 files: pages 1–3; page 5; pages 8–10");

    // No page anywhere: every page can't be split either.
    dir.writeFile("broken.pdf", "not a PDF");
    SplitSheet none({dir.url("broken.pdf")});
    EXPECT_EQ(none.fewest(), 0);
    EXPECT_FALSE(none.canSplit());
}

TEST_F(PdfSheetsTest, SplitAnswersTheModeChosen) {
    const QList<QUrl> urls = pdfs({6});
    struct Case {
        bool ranges;
        const char* text;
        int answer;
        std::optional<PdfTools::SplitMode> expected;
    };
    // The open range "4-" is closed against the 6 pages and arrives as 4 to 6. In the last case
    // valid ranges are typed but the sheet is cancelled, so no mode is handed over.
    const Case cases[] = {
        {false, "", PaneAlert::firstButton, PdfTools::SplitMode::everyPage()},
        {true, "1-2, 4-", PaneAlert::firstButton, PdfTools::SplitMode::byRanges({{1, 2}, {4, 6}})},
        {true, "1-2", PaneAlert::firstButton + 1, std::nullopt},
    };
    for (const Case& c : cases) {
        auto sheet = std::make_shared<SplitSheet>(urls);
        test::answerAlerts([&](PaneAlert& alert) {
            EXPECT_EQ(alert.messageText, "Split “p1.pdf”");
            sheet->some()->setChecked(c.ranges);
            sheet->field()->setText(QString::fromLatin1(c.text));
            EXPECT_TRUE(alert.buttons().first()->isEnabled());
            return c.answer;
        });
        std::optional<PdfTools::SplitMode> got;
        sheet->ask(nullptr, [&](const PdfTools::SplitMode& mode) { got = mode; });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CompressSheetText, SummaryLinesForSmallerAndUnchangedCopies) {
    // Builds a result from a name and two sizes alone; no file is written, since describe() gets
    // its text from these.
    auto candidate = [](const char* name, int64_t before, int64_t after) {
        return PdfActions::Squeezed{QUrl(QStringLiteral("file:///f/") + QString::fromLatin1(name)), {}, {before, after}};
    };
    // Sizes use decimal units, and the saving is taken from the old size: 250,000 of 1,000,000 is
    // 25%.
    EXPECT_EQ(CompressSheet::describe({candidate("a.pdf", 1'000'000, 750'000)}, {}), "1 MB → 750 KB  (25% smaller)");
    // A copy that came out larger is reported like an unchanged one, with the size of the
    // original.
    EXPECT_EQ(CompressSheet::describe({candidate("a.pdf", 12'000, 14'000)}, {}), "12 KB: already small, left as it is");
    // An empty original has no size to take a percentage of, so it must end up in the unchanged
    // wording.
    EXPECT_EQ(CompressSheet::describe({candidate("a.pdf", 0, 0)}, {}), "Zero bytes: already small, left as it is");

    // Two files: names, and a total of those that got smaller.
    EXPECT_EQ(CompressSheet::describe({candidate("a.pdf", 2'000, 1'000), candidate("b.pdf", 3'000, 3'000)}, {}),
              "a.pdf:  2 KB → 1 KB  (50% smaller)\nb.pdf:  3 KB: already small, left as it is\n"
              "Together: 2 KB → 1 KB");

    // Fifteen files: twelve lines, the rest counted, three failures at most.
    QList<PdfActions::Squeezed> many;
    // The numbers are padded to two digits, f00 to f14, so the twelfth line is f11.pdf.
    for (int i = 0; i < 15; ++i)
        many.append(candidate(QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0')).toLatin1().constData(), 2'000, 1'000));
    QList<OperationRecord::Failure> failures;
    for (int i = 0; i < 4; ++i)
        failures.append({QUrl(QStringLiteral("file:///f/bad%1.pdf").arg(i)), QStringLiteral("No.")});
    const QStringList lines = CompressSheet::describe(many, failures).split(u'\n');
    ASSERT_EQ(lines.size(), 12 + 1 + 3 + 1);
    EXPECT_EQ(lines[11], "f11.pdf:  2 KB → 1 KB  (50% smaller)");
    EXPECT_EQ(lines[12], "…and 3 more");
    EXPECT_EQ(lines[15], "bad2.pdf: No.");
    EXPECT_EQ(lines[16], "Together: 30 KB → 15 KB");
}

TEST_F(PdfSheetsTest, CompressShowsOnlyTheLatestMeasurementAndLeavesNoScratchCopies) {
    const QList<QUrl> urls = pdfs({2});
    const int before = scratchCopies(dir.path());

    // Three levels chosen quickly: only the last one's sizes are shown; the
    // dialog cancelled afterwards keeps nothing.
    auto sheet = std::make_shared<CompressSheet>(urls);
    int shown = 0;
    sheet->onMeasured = [&] { ++shown; };
    bool handedOver = false;
    test::answerAlerts([&](PaneAlert& alert) {
        EXPECT_EQ(alert.messageText, "Compress “p1.pdf”");
        EXPECT_EQ(sheet->level(), PdfTools::Compression::balanced);
        // There is nothing to replace the original with until a measurement has ended.
        EXPECT_FALSE(alert.buttons().at(0)->isEnabled());
        sheet->setLevel(PdfTools::Compression::sharp);
        sheet->estimate();
        sheet->setLevel(PdfTools::Compression::smallest);
        sheet->estimate();
        EXPECT_EQ(sheet->sizes()->text(), "Working out the sizes…");
        EXPECT_TRUE(waitFor([&] { return shown > 0; }));
        // Gives the two overtaken measurements time to report as well; the count must still be 1
        // afterwards.
        runFor(300);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(sheet->made().size(), 1);
        EXPECT_EQ(sheet->detail()->text(), "For email and reading on screen. Pictures get visibly softer.");
        EXPECT_EQ(sheet->sizes()->text(), CompressSheet::describe(sheet->made(), {}));
        // Whether so small a PDF shrinks isn't fixed, so the button is compared with the result:
        // it is enabled only when the copy is smaller.
        EXPECT_EQ(alert.buttons().at(0)->isEnabled(), sheet->made().first().isSmaller());
        EXPECT_EQ(alert.buttons().at(0)->text(), "Replace Original");
        // Cancel is the third button here, not the second as in the combine and split sheets.
        return PaneAlert::firstButton + 2;
    });
    // The copies it made go on a worker, where a slow disk stalls no window.
    std::atomic<int> removedOnMain{0};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    const QByteArray folder = dir.path();
    // Set before ask(), so it covers the measuring as well as the removal of the copies. Paths
    // outside the test's folder are ignored.
    MountStall::setHook([&](const QByteArray& path) {
        if (path.startsWith(folder) && QThread::currentThreadId() == mainThread) ++removedOnMain;
    });
    sheet->ask(nullptr, [&](const QList<PdfActions::Squeezed>&, bool) { handedOver = true; });
    EXPECT_FALSE(handedOver);
    // The hook refers to locals of this test, so the workers finish before it is taken away.
    WorkPools::waitForDone(20000);
    EXPECT_TRUE(waitFor([&] { return scratchCopies(dir.path()) == before; }));
    MountStall::setHook({});
    EXPECT_EQ(removedOnMain.load(), 0);

    // Cancelled while it measures: the measurement is thrown away when it ends.
    auto quick = std::make_shared<CompressSheet>(urls);
    test::answerAlerts([](PaneAlert&) { return PaneAlert::firstButton + 2; });
    quick->ask(nullptr, [&](const QList<PdfActions::Squeezed>&, bool) { handedOver = true; });
    std::weak_ptr<CompressSheet> gone = quick;
    quick.reset();
    // Expected at once, without waiting: a measurement still running on a worker must not own the
    // sheet. Its copies have to disappear all the same, which the count below checks.
    EXPECT_TRUE(gone.expired());
    WorkPools::waitForDone(20000);
    EXPECT_TRUE(waitFor([&] { return scratchCopies(dir.path()) == before; }));
    EXPECT_FALSE(handedOver);
}
