// The tools group's finders read one small folder of documents: Receipts &
// Invoices, Sensitive Files and Search by Meaning, as the pages show them.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "FileOps/Receipts.h"
#include "Finders/MeaningSearchModel.h"
#include "Finders/ReceiptsModel.h"
#include "Finders/ReceiptsPage.h"
#include "Finders/SensitiveFiles.h"
#include "Tools/ReviewList.h"
#include "Tools/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

// Receipts & Invoices, Sensitive Files and Search by Meaning over one small
// folder of four documents: the invoice with its amount and CSV row, the card
// number and nothing else, and the lease for words it never uses.
Task<void> findersScenario(QByteArray root) {
    const QByteArray docs = FileUrl::joinPath(root, "Docs");
    auto writing = offThread([docs] {
        if (LocalFolder::makeFolders(docs) != 0) return false;
        const QList<std::pair<QByteArray, QByteArray>> files = {
            {"acme.eml", "Acme Cloud Services\nTAX INVOICE\nInvoice No: INV-77\nInvoice Date: 12 March 2026\n"
                         "Total  $47.20"},
            {"card.txt", "Card on file 4111 1111 1111 1111"},
            {"recipe.txt", "Mix flour, sugar and eggs, then bake the cake for thirty minutes."},
            {"lease.txt", "This tenancy agreement is between the landlord and the tenant. The tenant must give two "
                          "months' warning before moving out of the flat."},
        };
        for (const auto& [name, text] : files)
            AtomicFile::write(FileUrl::joinPath(docs, name), text, 0644);
        return true;
    });
    co_await writing;
    const QUrl folder = FileUrl::fromPath(docs, true);

    ReceiptsModel& receipts = ReceiptsModel::shared();
    const QList<QUrl> receiptFolders = receipts.folders;
    receipts.folders = {folder};
    ReceiptsPage::show();
    receipts.scan();
    const bool invoice = co_await until(30, [&receipts] {
        return !receipts.looking() && receipts.found().size() == 1 && receipts.found().first().receipt.total &&
               receipts.found().first().receipt.total->hundredths == 4720;
    });
    check(u"Receipts finds the invoice with its amount"_s, invoice);
    QList<std::pair<QUrl, ReceiptReader::Receipt>> rows;
    for (const ReceiptsModel::Found& found : receipts.found())
        rows.append({found.url, found.receipt});
    check(u"its CSV has the row"_s,
          ReceiptReader::csv(rows).contains(u"Acme Cloud Services,47.2,USD,Invoice,INV-77"_s));
    ToolWindow::close(ReceiptsModel::toolIdentifier);
    receipts.folders = receiptFolders;

    const QList<QUrl> sensitiveFolders = SensitiveFiles::folders();
    SensitiveFiles::folders() = {folder};
    SensitiveFiles::model().set({}, true);
    SensitiveFiles::show();
    const bool card = co_await until(30, [] {
        const ReviewModel& model = SensitiveFiles::model();
        if (model.loading() || model.rows().size() != 1) return false;
        return FileUrl::lastComponent(model.rows().first().url) == u"card.txt";
    });
    check(u"Sensitive Files finds the card number and nothing else"_s, card);
    ToolWindow::close(SensitiveFiles::toolIdentifier);
    SensitiveFiles::folders() = sensitiveFolders;
    SensitiveFiles::model().set({}, true);

    MeaningSearchModel& meaning = MeaningSearchModel::shared();
    meaning.scope = folder;
    meaning.text = u"apartment rental contract"_s;
    meaning.search();
    const bool lease = co_await until(30, [&meaning] {
        return !meaning.searching() && !meaning.hits().isEmpty() &&
               FileUrl::lastComponent(meaning.hits().first().url) == u"lease.txt";
    });
    check(u"Search by Meaning puts the lease first for \u201Capartment rental contract\u201D"_s, lease);
    meaning.text.clear();
    meaning.scope = FileUrl::fromPath(SupportPaths::home(), true);
}

} // namespace E2E
