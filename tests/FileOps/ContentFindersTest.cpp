#include "FileOps/Finders/ContentFinders.h"
#include "FileOps/Finders/PictureIndex.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// A home with receipts and sensitive papers among ordinary files. Only text
// files here: PDFs need the application's PDF reader (see the pages' tests).
struct FinderFixtureHome {
    TempDir dir;
    QList<QUrl> folders;
    PictureIndex pictures{dir.path("support/PictureIndex.json")};

    FinderFixtureHome() {
        // Receipts and invoices (saved e-mails are read for receipts).
        dir.writeFile("Downloads/order-confirmation.eml",
                      "Subject: Your order\n\nThank you for your order!\n"
                      "Sold by: Acme Books\nOrder number: 4471\nOrder date: 2024-02-01\nGrand total: $42.50\n");
        dir.writeFile("Documents/Bills/plumber-invoice.eml",
                      "Subject: Invoice 2023-118\n\nINVOICE\nHarbour Plumbing Ltd\nInvoice date: 1 May 2023\n"
                      "Kitchen tap replaced\nAmount due: EUR 180.00\n");
        dir.writeFile("Desktop/cafe-receipt.eml", "Receipt\nCorner Cafe\nFlat white\nTotal 3.20 GBP\n");
        // Sensitive papers.
        dir.writeFile("Documents/card.txt", "New card: 4111 1111 1111 1111, expires 12/27\n");
        dir.writeFile("Documents/statement.txt",
                      "Bank Statement\nAccount 1234\nClosing balance 1,204.33\nCard 4111111111111111\n");
        dir.writeFile("Desktop/passport-scan.txt", "Nationality: British\n");
        // The control set: nothing here is a receipt or a sensitive paper.
        dir.writeFile("Documents/ssh-key.txt",
                      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
                      "-----END OPENSSH PRIVATE KEY-----\n");
        dir.writeFile("Documents/passwords.txt", "mail: hunter2\nbank login password: Tr0ub4dor&3\n");
        dir.writeFile("Documents/wrong-card.txt", "Order 4111 1111 1111 1112 shipped\n");
        dir.writeFile("Documents/notes.md", "Card 4111 1111 1111 1111\nInvoice total 40\n");
        dir.writeFile("Documents/invoice-draft.txt", "INVOICE\nAmount due: 99.00\n"); // text files aren't receipts
        dir.writeFile("Documents/recipe.eml", "Subject: Cake\n\nLemon cake: 200 g flour, 3 eggs.\n");
        dir.writeFile("Documents/newsletter.eml", "Subject: News\n\nThank you for your order of our newsletter.\n");
        dir.writeFile("Documents/node_modules/pkg/receipt.eml", "Receipt\nTotal 5.00\n");
        dir.writeFile("Documents/.private/receipt.eml", "Receipt\nTotal 6.00\n");
        dir.writeFile("Documents/shopping.txt", "eggs, milk, bread\n");
        folders = {dir.url("Downloads", true), dir.url("Documents", true), dir.url("Desktop", true)};
    }
};

QString dayOf(const std::optional<Date>& date) {
    return date ? date->toDateTime().toLocalTime().date().toString(Qt::ISODate) : QStringLiteral("none");
}

} // namespace

TEST(ContentFindersTest, ReceiptsAreFoundSortedAndNothingElse) {
    FinderFixtureHome home;
    QStringList progress;
    int published = 0;
    ContentFinders::ReceiptHooks hooks;
    hooks.progress = [&](const QString& line) { progress.append(line); };
    hooks.found = [&](const QList<ContentFinders::Receipt>&) { ++published; };
    const auto found = ContentFinders::scanReceipts(home.folders, ContentFinders::indexedText(home.pictures),
                                                    &home.pictures, hooks);
    ASSERT_TRUE(found);
    struct Expected {
        const char* file;
        const char* kind;
        const char* seller;
        const char* date;
        const char* total;
        const char* currency;
    };
    const Expected expected[] = {
        {"order-confirmation.eml", "Receipt", "Acme Books", "2024-02-01", "42.5", "USD"},
        {"plumber-invoice.eml", "Invoice", "Harbour Plumbing Ltd", "2023-05-01", "180", "EUR"},
        {"cafe-receipt.eml", "Receipt", "Corner Cafe", "none", "3.2", "GBP"},
    };
    ASSERT_EQ(found->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ContentFinders::Receipt& r = (*found)[int(i)];
        const Expected& e = expected[i];
        EXPECT_EQ(FileUrl::lastComponent(r.url), e.file);
        EXPECT_EQ(r.receipt.kind, e.kind) << e.file;
        EXPECT_EQ(r.receipt.seller.value_or(QString()), e.seller) << e.file;
        EXPECT_EQ(dayOf(r.receipt.date), e.date) << e.file;
        ASSERT_TRUE(r.receipt.total) << e.file;
        EXPECT_EQ(r.receipt.total->toString(), e.total) << e.file;
        EXPECT_EQ(r.receipt.currency.value_or(QString()), e.currency) << e.file;
    }
    EXPECT_EQ(published, 3);
    // Five e-mails are read (the node_modules and hidden ones are not candidates).
    EXPECT_EQ(progress, QStringList{QStringLiteral("Reading 0 of 5\u2026")});
    EXPECT_EQ(ContentFinders::years(*found), (QList<int>{2024, 2023}));
    EXPECT_EQ(ContentFinders::ofYear(*found, 2023).size(), 1);
    EXPECT_EQ(ContentFinders::ofYear(*found, std::nullopt).size(), 3);
    EXPECT_TRUE(ContentFinders::ofYear(*found, 2019).isEmpty());
}

TEST(ContentFindersTest, AReceiptsScanStopsWhenCancelled) {
    FinderFixtureHome home;
    int published = 0;
    ContentFinders::ReceiptHooks hooks;
    hooks.isCancelled = [] { return true; };
    hooks.found = [&](const QList<ContentFinders::Receipt>&) { ++published; };
    EXPECT_FALSE(ContentFinders::scanReceipts(home.folders, ContentFinders::indexedText(home.pictures),
                                              &home.pictures, hooks));
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(test::exists(home.dir.path("support/PictureIndex.json")));
}

TEST(ContentFindersTest, UndatedReceiptsComeLastAndEqualDatesKeepTheirOrder) {
    auto receipt = [](const char* name, std::optional<Date> date) {
        ReceiptReader::Receipt r;
        r.kind = QStringLiteral("Receipt");
        r.date = date;
        r.total = Amount{100};
        return ContentFinders::Receipt{FileUrl::fromPath(QByteArray("/r/") + name), r};
    };
    const Date may = Date::fromDateTime(QDateTime(QDate(2023, 5, 1), QTime(12, 0)));
    const Date feb = Date::fromDateTime(QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
    const QList<ContentFinders::Receipt> sorted = ContentFinders::sortedByDate(
        {receipt("a", may), receipt("none1", std::nullopt), receipt("b", feb), receipt("c", may),
         receipt("none2", std::nullopt)});
    QStringList names;
    for (const auto& r : sorted)
        names.append(FileUrl::lastComponent(r.url));
    EXPECT_EQ(names, (QStringList{"b", "a", "c", "none1", "none2"}));
}

TEST(ContentFindersTest, SensitiveFilesAreNamedByKindNeverByContent) {
    FinderFixtureHome home;
    QStringList progress;
    const QList<ContentFinders::SensitiveFile> rows =
        ContentFinders::scanSensitive(home.folders, ContentFinders::indexedText(home.pictures), &home.pictures,
                                      [&](const QString& line) { progress.append(line); });
    QHash<QString, QString> reasons;
    for (const ContentFinders::SensitiveFile& row : rows) {
        reasons.insert(FileUrl::lastComponent(row.url), row.reason);
        EXPECT_FALSE(row.reason.contains(u'4')) << "no digits of a card in the reason";
    }
    const QHash<QString, QString> expected{
        {"card.txt", "Card number"},
        {"statement.txt", "Bank statement, Card number"},
        {"passport-scan.txt", "Passport"},
    };
    EXPECT_EQ(reasons, expected);
    for (const ContentFinders::SensitiveFile& row : rows)
        EXPECT_GT(row.bytes, 0);
    // The .md file is never read; .txt and .eml files are (14 in all).
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), QStringLiteral("Reading 0 of 13\u2026"));
    EXPECT_EQ(progress, (QStringList{"Reading 0 of 13\u2026", "Reading 10 of 13\u2026"}));
    // The picture index is written once at the end.
    EXPECT_TRUE(test::exists(home.dir.path("support/PictureIndex.json")));
}
