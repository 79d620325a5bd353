// The tools group's finders read one small folder of documents: Receipts &
// Invoices, Sensitive Files and Search by Meaning, as the pages show them.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/Finders/Receipts.h"
#include "Finders/MeaningSearchModel.h"
#include "Finders/ReceiptsModel.h"
#include "Finders/ReceiptsPage.h"
#include "Finders/SensitiveFiles.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <algorithm>
#include <climits>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

// Receipts & Invoices, Sensitive Files and Search by Meaning over one small
// folder of four documents: the invoice with its amount and CSV row, the card
// number and nothing else, and the lease for words it never uses.
Task<void> findersScenario(QPointer<BrowserWindowController> window, QByteArray root) {
    const QByteArray docs = FileUrl::joinPath(root, "Docs");
    auto writing = offThread([docs] {
        if (LocalFolder::makeFolders(docs) != 0) return false;
        const QList<std::pair<QByteArray, QByteArray>> files = {
            {"acme.eml", "Acme Cloud Services\nTAX INVOICE\nInvoice No: INV-77\nInvoice Date: 12 March 2026\n"
                         "Total  $47.20"},
            {"card.txt", "Card on file 4111 1111 1111 1111"},
            {"recipe.txt", "Mix flour, sugar and eggs, then bake the cake for thirty minutes."},
            {"lease.txt",
             "This tenancy agreement is between the landlord and the tenant. The tenant must give two "
             "months' warning before moving out of the flat."},
        };
        for (const auto& [name, text] : files)
            AtomicFile::write(FileUrl::joinPath(docs, name), text, 0644);
        return true;
    });
    co_await writing;
    const QUrl folder = FileUrl::fromPath(docs, true);
    const auto shownPage = [](const char* name) -> QWidget* {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
        return nullptr;
    };

    // Receipts & Invoices from the Tools menu, looking in the folder: the
    // page lists the invoice with its seller and amount, and Export CSV
    // writes its row.
    ReceiptsModel& receipts = ReceiptsModel::shared();
    const QList<QUrl> receiptFolders = receipts.folders;
    receipts.folders = {folder};
    const bool opened = window && chooseMenuItem(window, u"showReceipts:"_s);
    const auto tableRow = [shownPage]() -> QStringList {
        QWidget* page = shownPage("ReceiptsPage");
        auto* table = page ? page->findChild<QTableWidget*>(u"ReceiptsTable"_s) : nullptr;
        if (!table || !table->isVisible() || table->rowCount() != 1) return {};
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->item(0, column) ? table->item(0, column)->text() : QString());
        return cells;
    };
    bool invoice = false;
    auto pageShows = until(10, [&shownPage] { return shownPage("ReceiptsLookAgain") != nullptr; });
    const bool receiptsShown = co_await pageShows;
    if (opened && receiptsShown) {
        clickWhereShown(shownPage("ReceiptsLookAgain"));
        auto listed = until(30, [&tableRow] {
            const QStringList cells = tableRow();
            return cells.contains(u"Acme Cloud Services"_s) && cells.contains(u"USD 47.2"_s);
        });
        invoice = co_await listed;
    }
    check(u"Receipts finds the invoice with its amount"_s, invoice);
    const QByteArray csv = FileUrl::joinPath(root, "receipts.csv");
    // The save dialog answered with the path, as the user would type it.
    receipts.askSavePath = [csv](QWidget*, const QString&) { return QString::fromUtf8(csv); };
    bool exported = false;
    const QList<BrowserWindowController*> windowsBefore = BrowserWindowController::all();
    if (invoice) {
        QWidget* table = shownPage("ReceiptsTable");
        if (table) table->setFocus();
        press(Qt::Key_A, Qt::ControlModifier);
        clickWhereShown(shownPage("ReceiptsExport"));
        auto written = until(30, [&csv] {
            return AtomicFile::readRegular(csv).data.contains("Acme Cloud Services,47.2,USD,Invoice,INV-77");
        });
        exported = co_await written;
        // The export shows the file it wrote, in a tab of its own: closed
        // again, so the window is as it was.
        auto revealed = until(
            15, [&windowsBefore] { return BrowserWindowController::all().size() > windowsBefore.size(); });
        co_await revealed;
        QList<QPointer<BrowserWindowController>> opened;
        for (BrowserWindowController* shown : BrowserWindowController::all())
            if (!windowsBefore.contains(shown)) opened.append(shown);
        for (const QPointer<BrowserWindowController>& shown : opened)
            if (shown) shown->close();
        auto closed = until(5, [&opened] {
            return std::all_of(opened.begin(), opened.end(),
                               [](const auto& shown) { return shown.isNull(); });
        });
        co_await closed;
        if (window) window->window()->activateWindow();
    }
    check(u"its CSV has the row"_s, exported);
    receipts.askSavePath = nullptr;
    ToolWindow::close(ReceiptsModel::toolIdentifier);
    receipts.folders = receiptFolders;

    // Sensitive Files from the Tools menu lists the card number's file alone.
    const QList<QUrl> sensitiveFolders = SensitiveFiles::folders();
    SensitiveFiles::folders() = {folder};
    SensitiveFiles::model().set({}, true);
    const bool sensitiveOpened = window && chooseMenuItem(window, u"showSensitiveFiles:"_s);
    auto cardListed = until(30, [&shownPage] {
        QWidget* page = shownPage("SensitiveFilesPage");
        if (!page || SensitiveFiles::model().loading()) return false;
        QStringList names;
        // Each row's name: its first text with the whole name as its tip.
        for (ReviewRowView* row : page->findChildren<ReviewRowView*>()) {
            if (!row->isVisible()) continue;
            for (QLabel* label : row->findChildren<QLabel*>())
                if (!label->toolTip().isEmpty()) {
                    names.append(label->toolTip());
                    break;
                }
        }
        return names == QStringList{u"card.txt"_s};
    });
    const bool cardShown = co_await cardListed;
    const bool card = sensitiveOpened && cardShown;
    check(u"Sensitive Files finds the card number and nothing else"_s, card);
    ToolWindow::close(SensitiveFiles::toolIdentifier);
    SensitiveFiles::folders() = sensitiveFolders;
    SensitiveFiles::model().set({}, true);

    // Search by Meaning from the folder: the words typed into its field and
    // Search put the lease first.
    bool lease = false;
    bool inFolder = false;
    if (window && window->folder()) {
        auto going = goPane(window->folder(), folder);
        inFolder = co_await going;
    }
    const bool meaningOpened = inFolder && window && chooseMenuItem(window, u"showMeaningSearch:"_s);
    auto fieldShows = until(10, [&shownPage] { return shownPage("MeaningSearchField") != nullptr; });
    const bool fieldShown = co_await fieldShows;
    if (meaningOpened && fieldShown) {
        QWidget* field = shownPage("MeaningSearchField");
        click(field);
        field->setFocus();
        press(Qt::Key_A, Qt::ControlModifier);
        type(u"apartment rental contract"_s);
        clickWhereShown(shownPage("MeaningSearchButton"));
        auto ranked = until(30, [&shownPage] {
            QWidget* results = shownPage("MeaningSearchResults");
            if (!results) return false;
            // The first row shown, top to bottom.
            QLabel* first = nullptr;
            int top = INT_MAX;
            for (QLabel* name : results->findChildren<QLabel*>(u"MeaningHitName"_s)) {
                if (!name->isVisible()) continue;
                const int y = name->mapTo(results, QPoint()).y();
                if (y < top) {
                    top = y;
                    first = name;
                }
            }
            return first && first->text() == u"lease.txt"_s;
        });
        lease = co_await ranked;
    }
    check(u"Search by Meaning puts the lease first for \u201Capartment rental contract\u201D"_s, lease);
    ToolWindow::close(MeaningSearchModel::toolIdentifier);
    MeaningSearchModel& meaning = MeaningSearchModel::shared();
    meaning.text.clear();
    meaning.scope = FileUrl::fromPath(SupportPaths::home(), true);
}

} // namespace E2E
