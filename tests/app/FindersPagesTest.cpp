#include "AlertAnswers.h"
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Appearance.h"
#include "Design/Modal.h"
#include "Design/Theme.h"
#include "DeskTestSupport.h"
#include "DrawnInk.h"
#include "FileCore/Library/ContentSearch.h"
#include "Finders/MeaningSearchModel.h"
#include "Finders/MeaningSearchPage.h"
#include "Finders/ReceiptsModel.h"
#include "Finders/ReceiptsPage.h"
#include "Finders/SensitiveFiles.h"
#include "Operations/OperationCenter.h"
#include "ShellWiring.h"
#include "Tools/ToolKit/ReviewList.h"
#include "common/TestSupport.h"
#include "common/ZipFixture.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>
#include <QtTest/QTest>
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A PDF whose text layer holds the given lines.
void writeFinderPdf(const TempDir& dir, const QByteArray& relative, const QStringList& lines) {
    const QByteArray path = dir.path(relative);
    dir.makeFolder(relative.left(relative.lastIndexOf('/')));
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    painter.setFont(font);
    int y = 40;
    for (const QString& line : lines) {
        painter.drawText(40, y, line);
        y += 18;
    }
}

// A word-processor document (zipped XML) whose paragraphs are the lines.
void writeDocx(const QByteArray& path, const QStringList& lines) {
    QByteArray xml =
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const QString& line : lines)
        xml += "<w:p><w:r><w:t>" + line.toHtmlEscaped().toUtf8() + "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    kestrove::test::writeZip(path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}});
}

class FinderPagesTest : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;
    QList<QUrl> encrypted;
    // Seals into the fixture's Documents, noting the folders encrypted.
    struct Sealing final : SensitiveFiles::Sealing {
        FinderPagesTest& test;
        explicit Sealing(FinderPagesTest& test) : test(test) {}
        QUrl documentsFolder() override { return test.dir.url("home/Documents", true); }
        void encrypt(const QUrl& folder) override { test.encrypted.append(folder); }
    } sealing{*this};
    QStringList alerts;

    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        wiring.emplace();
        routeCommandsThroughWindows();
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return PaneAlert::firstButton + 1;
        });
        // Receipts: a PDF and saved e-mails, with dates and amounts.
        writeFinderPdf(dir, "home/Downloads/hardware-receipt.pdf",
                       {QStringLiteral("RECEIPT"), QStringLiteral("Sold by: Ridge Hardware"),
                        QStringLiteral("Date: 2024-03-09"), QStringLiteral("Hammer 12.00"),
                        QStringLiteral("Total paid: EUR 12.50")});
        dir.writeFile("home/Documents/Bills/plumber-invoice.eml",
                      "Subject: Invoice 2026-041\n\nINVOICE\nHarbour Plumbing Ltd\nYour plumber: Dave Rees\n"
                      "Invoice date: 14 April 2026\nReplaced the kitchen tap.\nAmount due: EUR 180.00\n");
        dir.writeFile("home/Desktop/cafe-receipt.eml", "Receipt\nCorner Cafe\nTotal 3.20 GBP\n");
        // Sensitive papers, and the control set.
        dir.writeFile("home/Documents/card.txt", "New card: 4111 1111 1111 1111, expires 12/27\n");
        dir.writeFile("home/Documents/statement.txt",
                      "Bank Statement\nClosing balance 1,204.33\nCard 4111111111111111\n");
        dir.writeFile("home/Documents/ssh-key.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1r\n");
        dir.writeFile("home/Documents/passwords.txt", "bank login password: Tr0ub4dor&3\n");
        dir.writeFile("home/Documents/cake.txt", "Lemon cake. 200 g flour, 3 eggs, 150 g sugar.\n");
        dir.writeFile("home/Documents/lease.txt",
                      "Tenancy agreement between the landlord and the tenant. Two months' notice.\n");
        const QList<QUrl> folders{dir.url("home/Downloads", true), dir.url("home/Documents", true),
                                  dir.url("home/Desktop", true)};
        ReceiptsModel::shared().folders = folders;
        ReceiptsModel::shared().documentsFolder = [this] { return dir.url("home/Documents", true); };
        SensitiveFiles::folders() = folders;
        SensitiveFiles::setSealing(&sealing);
        window = BrowserWindowController::open(dir.url("home", true));
        window->window()->show();
        settle();
    }
    void TearDown() override {
        waitFor([] { return OperationCenter::shared().running() == 0; });
        waitFor([] {
            return !ReceiptsModel::shared().looking() && !SensitiveFiles::model().loading() &&
                   !MeaningSearchModel::shared().searching();
        });
        test::answerAlerts({});
        ReceiptsModel::shared().documentsFolder = {};
        ReceiptsModel::shared().askSavePath = {};
        SensitiveFiles::setSealing(nullptr);
        SensitiveFiles::model().set({}, false);
        closeWindowsAndForget();
    }
    QAction* menuItem(const QString& command, QMenu** holder) const {
        for (QAction* top : window->window()->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->objectName() == command) {
                        *holder = menu;
                        return action;
                    }
        return nullptr;
    }
    // Opens the item's menu and clicks the item, as a user does.
    void clickMenuItem(const QString& command) {
        QMenu* menu = nullptr;
        QAction* action = menuItem(command, &menu);
        ASSERT_TRUE(action) << command.toStdString();
        ASSERT_TRUE(popUpAndClick(menu, action, window->window(), QPoint(20, 20))) << command.toStdString();
        runFor(50);
    }
    template <typename T> T* page() const {
        for (T* p : window->window()->findChildren<T*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    // Looks for receipts, then opens the page from the menu as a user does:
    // the page once the look it may start on showing is done too.
    ReceiptsPage* scannedReceiptsPage() {
        ReceiptsModel& model = ReceiptsModel::shared();
        model.scan();
        if (!waitFor([&] { return !model.looking(); })) return nullptr;
        clickMenuItem(QStringLiteral("showReceipts:"));
        ReceiptsPage* view = nullptr;
        if (!waitFor([&] { return (view = page<ReceiptsPage>()) != nullptr; })) return nullptr;
        return waitFor([&] { return !model.looking(); }) ? view : nullptr;
    }
};

QStringList tableColumn(QTableWidget* table, int column) {
    QStringList cells;
    for (int row = 0; row < table->rowCount(); ++row)
        cells.append(table->item(row, column) ? table->item(row, column)->text() : QString());
    return cells;
}

} // namespace

TEST_F(FinderPagesTest, ReceiptsFromTheMenuListFilterExportAndGather) {
    clickMenuItem(QStringLiteral("showReceipts:"));
    ReceiptsPage* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<ReceiptsPage>()) != nullptr; }));
    ReceiptsModel& model = ReceiptsModel::shared();
    ASSERT_TRUE(waitFor([&] { return !model.looking(); }));
    EXPECT_EQ(tableColumn(view->table(), 4),
              (QStringList{"plumber-invoice.eml", "hardware-receipt.pdf", "cafe-receipt.eml"}));
    EXPECT_EQ(tableColumn(view->table(), 1),
              (QStringList{"Harbour Plumbing Ltd", "Ridge Hardware", "Corner Cafe"}));
    EXPECT_EQ(tableColumn(view->table(), 3), (QStringList{"Invoice", "Receipt", "Receipt"}));
    EXPECT_EQ(tableColumn(view->table(), 0), (QStringList{"Apr 14, 2026", "Mar 9, 2024", "\u2014"}));
    EXPECT_TRUE(view->subtitle()->text().startsWith("3 found in Downloads, Documents and Desktop."));
    EXPECT_EQ(view->totalsLabel()->text(), QStringLiteral("3 shown \u00B7 total EUR 192.5, GBP 3.2"));
    EXPECT_FALSE(view->emptyBox()->isVisible());
    EXPECT_TRUE(view->lookAgainButton()->isVisible());

    // The year 2024: one row, the totals follow, the subtitle still counts all.
    QComboBox* years = view->yearPicker();
    ASSERT_EQ(years->count(), 3); // All years, 2026, 2024
    years->setFocus();
    QTest::keyClick(years, Qt::Key_Down);
    QTest::keyClick(years, Qt::Key_Down);
    ASSERT_EQ(model.year(), 2024);
    EXPECT_EQ(tableColumn(view->table(), 4), QStringList{"hardware-receipt.pdf"});
    EXPECT_EQ(view->totalsLabel()->text(), QStringLiteral("1 shown \u00B7 total EUR 12.5"));
    EXPECT_TRUE(view->subtitle()->text().startsWith("3 found"));

    // Export: the desktop's save dialog proposes a name that carries the
    // year; the shown rows are written where it says.
    const QByteArray exported = dir.path("export.csv");
    model.askSavePath = {};
    test::AnsweringDesk desk;
    desk.saveAnswers = {FileUrl::fromPath(exported)};
    // It is written off the main thread, where a slow disk would stall the page.
    std::atomic<int> writtenOnMain{0};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    MountStall::setHook([&](const QByteArray& path) {
        if (path == exported && QThread::currentThreadId() == mainThread) ++writtenOnMain;
    });
    QTest::mouseClick(view->exportButton(), Qt::LeftButton);
    ASSERT_EQ(desk.savesAsked.size(), 1);
    EXPECT_EQ(desk.savesAsked.first().title, QStringLiteral("Export CSV"));
    EXPECT_EQ(FileUrl::lastPathComponent(FileUrl::path(desk.savesAsked.first().proposed)),
              QByteArray("Receipts 2024.csv"));
    ASSERT_TRUE(waitFor([&] { return exists(exported); }));
    MountStall::setHook({});
    EXPECT_EQ(writtenOnMain.load(), 0);
    const QByteArray csv = readFile(dir.path("export.csv"));
    EXPECT_TRUE(
        csv.startsWith("Date,Seller,Amount,Currency,Kind,Number,File\n2024-03-09,Ridge Hardware,12.5,EUR,"));
    EXPECT_EQ(csv.count('\n'), 2);

    // Gather: the year's receipt moves into Documents/Receipts 2024 and the row follows it.
    QTest::mouseClick(view->gatherButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return exists(dir.path("home/Documents/Receipts 2024/hardware-receipt.pdf")); }));
    ASSERT_TRUE(waitFor([&] {
        return model.shown().size() == 1 &&
               model.shown().first().url == dir.url("home/Documents/Receipts 2024/hardware-receipt.pdf");
    }));
    EXPECT_FALSE(exists(dir.path("home/Downloads/hardware-receipt.pdf")));
    // Again: already there, nothing moves.
    const int before = int(OperationCenter::shared().history().size());
    model.gather(model.shown());
    runFor(100);
    EXPECT_EQ(int(OperationCenter::shared().history().size()), before);

    // All years again; a page opened again shows the same list and starts no scan.
    model.setYear(std::nullopt);
    ReceiptsPage::show();
    EXPECT_FALSE(model.looking());
    EXPECT_EQ(view->table()->rowCount(), 3);
}

// Of two receipts whose names differ only in bytes that aren't UTF-8, the
// selected one alone is exported or gathered.
TEST_F(FinderPagesTest, OnlyTheSelectedOfTwoReceiptsNamedAlikeIsChosen) {
    dir.writeFile("home/Desktop/caf\xE9.eml", "Receipt\nCorner Cafe\nTotal 3.20 GBP\n");
    dir.writeFile("home/Desktop/caf\xE8.eml", "Receipt\nCorner Cafe\nTotal 4.10 GBP\n");
    ReceiptsPage* const view = scannedReceiptsPage();
    ASSERT_TRUE(view);
    const QList<ReceiptsModel::Found> shown = ReceiptsModel::shared().shown();
    const QUrl wanted = dir.url("home/Desktop/caf\xE9.eml");
    const auto at =
        std::find_if(shown.begin(), shown.end(), [&](const auto& row) { return row.url == wanted; });
    ASSERT_NE(at, shown.end());
    view->table()->selectRow(int(at - shown.begin()));
    const QList<ReceiptsModel::Found> chosen = view->chosen(shown);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().url, wanted);
}

TEST_F(FinderPagesTest, AnEmptyReceiptsScanShowsTheEmptyState) {
    ReceiptsModel& model = ReceiptsModel::shared();
    const QList<QUrl> saved = model.folders;
    model.folders = {dir.url("home/nothing-here", true)};
    // Nothing found: showing the page scans again.
    ReceiptsPage* const view = scannedReceiptsPage();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->subtitle()->text().startsWith("0 found in"));
    EXPECT_TRUE(view->emptyBox()->isVisible());
    EXPECT_FALSE(view->gatherButton()->isEnabled());
    EXPECT_FALSE(view->exportButton()->isEnabled());
    EXPECT_EQ(view->totalsLabel()->text(), QStringLiteral("0 shown"));
    model.folders = saved;
}

// The year and its buttons sit beside the heading in a wide window and under
// it in an 800-wide one, where beside it they left the heading's text a
// column a few words wide.
TEST_F(FinderPagesTest, TheReceiptsYearGoesUnderTheHeadingInANarrowWindow) {
    clickMenuItem(QStringLiteral("showReceipts:"));
    ReceiptsPage* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<ReceiptsPage>()) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return !ReceiptsModel::shared().looking(); }));
    QWidget* top = view->window();
    for (const auto& [width, under] : {std::pair{800, true}, std::pair{1400, false}}) {
        top->resize(width, 600);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QLabel* text = view->subtitle();
        const QRect shown(text->mapTo(view, QPoint(0, 0)), text->size());
        const QPoint at = view->yearPicker()->mapTo(view, QPoint(0, 0));
        EXPECT_EQ(at.y() > shown.bottom(), under) << width;
        EXPECT_EQ(at.x() > shown.right(), !under) << width;
        // The text keeps most of the page's width.
        EXPECT_GE(text->width(), view->width() / 2) << width;
    }
}

// The folder and Search sit beside the field in a wide window and under it
// in an 800-wide one, where beside them the field had a third of the row.
TEST_F(FinderPagesTest, TheMeaningFolderGoesUnderTheFieldInANarrowWindow) {
    clickMenuItem(QStringLiteral("showMeaningSearch:"));
    MeaningSearchPage* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<MeaningSearchPage>()) != nullptr; }));
    QWidget* top = view->window();
    for (const auto& [width, under] : {std::pair{800, true}, std::pair{1400, false}, std::pair{800, true}}) {
        top->resize(width, 600);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QLineEdit* field = view->field();
        const QRect shown(field->mapTo(view, QPoint(0, 0)), field->size());
        const QRect folders(view->folderMenu()->mapTo(view, QPoint(0, 0)), view->folderMenu()->size());
        const QRect search(view->searchButton()->mapTo(view, QPoint(0, 0)), view->searchButton()->size());
        EXPECT_EQ(folders.y() > shown.bottom(), under) << width;
        EXPECT_EQ(folders.x() > shown.right(), !under) << width;
        EXPECT_EQ(search.top(), folders.top()) << width;
        EXPECT_LE(search.right(), view->width()) << width;
        // The field keeps most of the page's width.
        EXPECT_GE(field->width(), view->width() / 2) << width;
    }
}

// The kind and file columns take the grey of the scheme shown when it
// changes while the page is open: they kept the other scheme's, which on
// this one's list could hardly be read.
TEST_F(FinderPagesTest, TheReceiptsGreyFollowsASwitchOfScheme) {
    const Appearance::Scheme before = Appearance::shared().scheme();
    Appearance::shared().force(Appearance::Scheme::light);
    clickMenuItem(QStringLiteral("showReceipts:"));
    ReceiptsPage* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<ReceiptsPage>()) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return !ReceiptsModel::shared().looking(); }));
    ASSERT_GT(view->table()->rowCount(), 0);
    for (const auto scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        Appearance::shared().force(scheme);
        for (const int column : {3, 4})
            EXPECT_EQ(view->table()->item(0, column)->foreground().color(), Theme::secondaryText())
                << column << (scheme == Appearance::Scheme::dark ? " dark" : " light");
    }
    Appearance::shared().force(before);
}

TEST_F(FinderPagesTest, SensitiveFilesShowKindsOnlyAndGoIntoTheEncryptedFolder) {
    clickMenuItem(QStringLiteral("showSensitiveFiles:"));
    ReviewListView* view = nullptr;
    ASSERT_TRUE(waitFor([&] {
        view = page<ReviewListView>();
        return view && view->objectName() == QStringLiteral("SensitiveFilesPage");
    }));
    ReviewModel& model = SensitiveFiles::model();
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    QHash<QString, QString> reasons;
    for (const ReviewModel::Row& row : model.rows())
        reasons.insert(FileUrl::lastComponent(row.url), row.reason);
    EXPECT_EQ(reasons, (QHash<QString, QString>{{"card.txt", "Card number"},
                                                {"statement.txt", "Bank statement, Card number"}}));
    EXPECT_TRUE(model.ticked().isEmpty());
    EXPECT_EQ(model.status(), QString());
    // Nothing of a card number is on the page.
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("1111"))) << label->text().toStdString();

    // With nothing ticked the actions wait.
    ASSERT_EQ(view->actionButtons().size(), 2);
    EXPECT_EQ(view->actionButtons()[0]->text(), QStringLiteral("Move into an Encrypted Folder\u2026"));
    EXPECT_FALSE(view->actionButtons()[0]->isEnabled());

    // The card goes into Documents/Private Documents, its row leaves, the folder is encrypted.
    int cardRow = -1;
    for (int i = 0; i < model.rows().size(); ++i)
        if (FileUrl::lastComponent(model.rows()[i].url) == "card.txt") cardRow = i;
    ASSERT_GE(cardRow, 0);
    QTest::mouseClick(view->rowView(cardRow)->tickBox(), Qt::LeftButton);
    QTest::mouseClick(view->actionButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !encrypted.isEmpty(); }));
    EXPECT_EQ(encrypted, QList<QUrl>{dir.url("home/Documents/Private Documents", true)});
    EXPECT_TRUE(exists(dir.path("home/Documents/Private Documents/card.txt")));
    ASSERT_EQ(model.rows().size(), 1);
    EXPECT_EQ(FileUrl::lastComponent(model.rows()[0].url), "statement.txt");

    // The statement to the Trash: its row leaves at once.
    QTest::mouseClick(view->rowView(0)->tickBox(), Qt::LeftButton);
    QTest::mouseClick(view->actionButtons()[1], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return model.rows().isEmpty(); }));
    EXPECT_FALSE(exists(dir.path("home/Documents/statement.txt")));
}

TEST_F(FinderPagesTest, SensitiveFilesAndTheLibraryReadOfficeDocumentsAndRichText) {
    // The card number is only in the documents' text, never in their bytes as they are.
    dir.makeFolder("home/Documents/Office");
    writeDocx(dir.path("home/Documents/Office/new-card.docx"),
              {QStringLiteral("Your new card"), QStringLiteral("4111 1111 1111 1111"),
               QStringLiteral("Valid 12/27")});
    dir.writeFile("home/Documents/Office/old-card.rtf",
                  R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Card {\b 4111} 1111 1111 1111 Zw\'f6lf\par})");
    clickMenuItem(QStringLiteral("showSensitiveFiles:"));
    ReviewModel& model = SensitiveFiles::model();
    ASSERT_TRUE(waitFor([&] { return page<ReviewListView>() && !model.loading(); }));
    QHash<QString, QString> reasons;
    for (const ReviewModel::Row& row : model.rows())
        reasons.insert(FileUrl::lastComponent(row.url), row.reason);
    EXPECT_EQ(reasons.value(QStringLiteral("new-card.docx")), QStringLiteral("Card number"));
    EXPECT_EQ(reasons.value(QStringLiteral("old-card.rtf")), QStringLiteral("Card number"));

    // The Library's look inside documents reads the same text.
    ContentSearch::clearCache();
    const QStringList folders{QString::fromUtf8(dir.path("home/Documents/Office"))};
    EXPECT_EQ(ContentSearch::paths({QStringLiteral("valid")}, folders, 100),
              (QSet<QString>{QString::fromUtf8(dir.path("home/Documents/Office/new-card.docx"))}));
    // Web pages and rich text by their words, not their markup.
    dir.writeFile("home/Documents/Office/page.html",
                  "<p>Quar<b>ter</b>ly &eacute;t&eacute; <i>figures</i></p>");
    EXPECT_EQ(
        ContentSearch::paths({QStringLiteral("quarterly"), QStringLiteral("\u00E9t\u00E9")}, folders, 100),
        (QSet<QString>{QString::fromUtf8(dir.path("home/Documents/Office/page.html"))}));
    EXPECT_EQ(ContentSearch::paths({QStringLiteral("zw\u00F6lf")}, folders, 100),
              (QSet<QString>{QString::fromUtf8(dir.path("home/Documents/Office/old-card.rtf"))}));
    EXPECT_TRUE(ContentSearch::paths({QStringLiteral("fonttbl")}, folders, 100).isEmpty());
}

TEST_F(FinderPagesTest, SearchByMeaningFromTheMenuFindsTheDescribedFile) {
    MeaningSearchModel& model = MeaningSearchModel::shared();
    model.neighbours = [](const QString& word) {
        return word == u"rental" ? QStringList{"lease", "letting"} : QStringList{};
    };
    clickMenuItem(QStringLiteral("showMeaningSearch:"));
    MeaningSearchPage* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<MeaningSearchPage>()) != nullptr; }));
    // Before a search: an empty list, a blank status; the pane's folder is the scope.
    EXPECT_EQ(view->results()->count(), 0);
    EXPECT_EQ(view->statusLabel()->text(), QString());
    EXPECT_FALSE(view->spinner()->isVisible());
    EXPECT_EQ(view->folderMenu()->currentText(), QStringLiteral("home"));

    QTest::mouseClick(view->field(), Qt::LeftButton);
    QTest::keyClicks(view->field(), QStringLiteral("the invoice from the plumber last spring"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    EXPECT_TRUE(model.searching());
    ASSERT_TRUE(waitFor([&] { return !model.searching(); }));
    ASSERT_GE(view->results()->count(), 1);
    EXPECT_EQ(FileUrl::lastComponent(model.hits().first().url), "plumber-invoice.eml");
    EXPECT_EQ(model.hits().first().why, QStringLiteral("Mentions \u201Cinvoice\u201D, \u201Cplumber\u201D"));
    // The reason reads in grey in the list, not in the list's black.
    QLabel* why = view->results()->findChild<QLabel*>(QStringLiteral("MeaningHitWhy"));
    ASSERT_TRUE(why);
    const QColor whyInk = test::drawnInk(why);
    EXPECT_TRUE(whyInk.red() == whyInk.blue() && whyInk.red() > 60 && whyInk.red() < 230)
        << whyInk.name().toStdString();
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("%1 closest of 9 files").arg(model.hits().size()));
    EXPECT_FALSE(view->spinner()->isVisible());
    for (const MeaningRank::Hit& hit : model.hits())
        EXPECT_NE(FileUrl::lastComponent(hit.url), "cake.txt");

    // The Search button does what Return does; nothing close says so.
    view->field()->clear();
    QTest::keyClicks(view->field(), QStringLiteral("zebra crossing"));
    QTest::mouseClick(view->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !model.searching(); }));
    EXPECT_EQ(view->results()->count(), 0);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Nothing close to that. Try other words."));
    model.neighbours = {};
}
