/*
 * Checks how receipts and invoices are read from plain text and written out as CSV. The tests
 * start with the small parsers for amounts and money, go on to the reading of a whole text, then
 * cover the seller and the dates, and end with the export. Amounts are whole hundredths
 * throughout, and an empty optional means that nothing fitting was found.
 */
#include "FileOps/Finders/Receipts.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Midday keeps the calendar day the same even if the clock is shifted by an hour.
Date noon(int y, int m, int d) {
    return Date::fromDateTime(QDateTime(QDate(y, m, d), QTime(12, 0), Qt::LocalTime));
}

// Takes hundredths as they are, so cents(5) is 0.05. The optional return type lets table rows mix
// it with nullopt.
std::optional<Amount> cents(int64_t hundredths) {
    return Amount{hundredths};
}

} // namespace

TEST(ReceiptsTest, AmountsReadWithEitherDecimalMarkAndPrintPlainly) {
    // When both marks occur, the last one is the decimal mark. A lone mark with two digits after
    // it is decimal too, but with three or four it only groups: “1.2345” is 12345 whole units, or
    // 1234500 hundredths. The run of twenty digits doesn't fit 64 bits and must be refused, not
    // wrapped.
    const std::pair<const char*, std::optional<Amount>> cases[] = {
        {"1.234,56", cents(123456)}, {"1,234.56", cents(123456)}, {"1,234", cents(123400)},
        {"1.234", cents(123400)},    {"12 345,67", cents(1234567)}, {"0,05", cents(5)},
        {"1.2345", cents(1234500)},  {"abc", std::nullopt},        {"", std::nullopt},
        {"12a", std::nullopt},       {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReceiptReader::parseAmount(QString::fromUtf8(text)), expected) << text;

    // Zeros at the end of the decimals are dropped, along with the mark if nothing is left. For
    // -310 both the quotient -3 and the remainder -10 are negative in C++, yet the sign may be
    // printed only once.
    const std::pair<int64_t, const char*> printed[] = {
        {123450, "1234.5"}, {1200, "12"}, {5, "0.05"}, {-310, "-3.1"}, {0, "0"}};
    for (const auto& [hundredths, text] : printed) EXPECT_EQ(Amount{hundredths}.toString(), text);
}

TEST(ReceiptsTest, MoneyNeedsDecimalsOrACurrency) {
    using Money = ReceiptReader::Money;
    auto usd = [](int64_t c) { return Money{Amount{c}, QStringLiteral("USD")}; };
    // A percent sign rules a number out even after a space, although 12.50 has decimals. “$40”
    // counts because of its currency, while “Qty 40” has neither sign. The letters before a dollar
    // sign decide which dollar it is, in either case of letter. Yen are held in hundredths like
    // the rest, so ¥300 is 30000.
    const std::pair<const char*, QList<Money>> cases[] = {
        {"VAT 12.50%", {}},
        {"VAT 12.50 %", {}},
        {"Paid $40 today", {usd(4000)}},
        {"Qty 40", {}},
        {"Total 40.00", {Money{Amount{4000}, std::nullopt}}},
        {"Total 1,234.56 EUR", {Money{Amount{123456}, QStringLiteral("EUR")}}},
        {"€1 234,56", {Money{Amount{123456}, QStringLiteral("EUR")}}},
        {"Rs. 500 and ₹ 20.00", {Money{Amount{50000}, QStringLiteral("INR")}, Money{Amount{2000}, QStringLiteral("INR")}}},
        {"US$12.00, A$3.50, c$ 1.00", {usd(1200), Money{Amount{350}, QStringLiteral("AUD")}, Money{Amount{100}, QStringLiteral("CAD")}}},
        {"£5 then ¥300", {Money{Amount{500}, QStringLiteral("GBP")}, Money{Amount{30000}, QStringLiteral("JPY")}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReceiptReader::money(QString::fromUtf8(text)), expected) << text;
}

TEST(ReceiptsTest, ReadsKindTotalCurrencyAndNumber) {
    struct Case {
        const char* what;
        const char* text;
        const char* fileName;
        std::optional<const char*> kind; // none: not a receipt
        // Not looked at in rows without a kind, since the loop moves on before comparing it.
        int64_t total = 0;
        std::optional<const char*> currency = std::nullopt;
        std::optional<const char*> number = std::nullopt;
    };
    // “Subtotal” contains “total” but must not count as one: 11.00 is expected, not 10.00. In the
    // notes row the heading, two list items and the code fence make four marked lines, one more
    // than a receipt may have. Rows that give no currency or number expect the reader to find
    // none.
    const Case cases[] = {
        {"subtotal skipped for total", "Receipt\nSubtotal $10.00\nTax $1.00\nTotal $11.00\n", "a.txt", "Receipt", 1100, "USD"},
        {"grand total wins over earlier total", "Invoice\nTotal 5.00 EUR\nShipping 2.00\nGrand Total 7.00 EUR\n", "a.txt",
         "Invoice", 700, "EUR"},
        {"amount on the next line", "Thanks for your order\nTotal\nUSD 45.00\n", "a.txt", "Receipt", 4500, "USD"},
        {"last amount of the line", "Receipt\nTotal: 3 items 12.00 15.50\n", "a.txt", "Receipt", 1550},
        {"currency from the first amount that has one", "Invoice no. INV-2024/17\nItem €3.00\nAmount due 9.00\n", "a.txt",
         "Invoice", 900, "EUR", "INV-2024/17"},
        {"both words make an invoice", "Receipt for your invoice\nTotal 1.00\n", "a.txt", "Invoice", 100},
        {"the file name gives the kind", "Acme\nTotal 2.50\n", "Receipt-March.pdf", "Receipt", 250},
        {"the file name gives the invoice kind", "Acme\nTotal 2.50\n", "INVOICE_7.pdf", "Invoice", 250},
        {"neither kind", "Acme\nTotal 2.50\n", "scan.pdf", std::nullopt},
        {"no total", "Receipt\nThank you\n", "a.txt", std::nullopt},
        {"a whole number without currency is no total", "Receipt\nTotal 12\n", "a.txt", std::nullopt},
        {"three list lines can be a receipt", "Receipt\n- a\n- b\n  - c\nTotal 1.00\n", "a.txt", "Receipt", 100},
        {"four list or heading lines are notes", "# Receipt\n- a\n- b\n```\nTotal 1.00\n", "a.txt", std::nullopt},
        {"order number", "Order confirmation\nOrder # 112-3345\nTotal paid: $9.99\n", "a.txt", "Receipt", 999, "USD",
         "112-3345"},
    };
    for (const Case& c : cases) {
        const auto receipt = ReceiptReader::read(QString::fromUtf8(c.text), QString::fromUtf8(c.fileName));
        // Stops the test when only one side has a value. Past the next line both are set, so
        // receipt and c.kind can be dereferenced.
        ASSERT_EQ(receipt.has_value(), c.kind.has_value()) << c.what;
        if (!receipt) continue;
        EXPECT_EQ(receipt->kind, QString::fromUtf8(*c.kind)) << c.what;
        EXPECT_EQ(receipt->total, Amount{c.total}) << c.what;
        // The expected text is turned into a QString first; comparing the char pointers would
        // compare addresses.
        EXPECT_EQ(receipt->currency, c.currency ? std::optional(QString::fromUtf8(*c.currency)) : std::nullopt) << c.what;
        EXPECT_EQ(receipt->number, c.number ? std::optional(QString::fromUtf8(*c.number)) : std::nullopt) << c.what;
    }
}

TEST(ReceiptsTest, LongTextsAreNoReceipts) {
    const QString head = QStringLiteral("Receipt\nTotal 1.00\n");
    // The head has 19 characters, so 11981 fillers bring the text to exactly 12000, the longest
    // still read. One more makes it too long.
    QString text = head + QString(12000 - head.size(), u'x');
    EXPECT_TRUE(ReceiptReader::read(text, {}));
    EXPECT_FALSE(ReceiptReader::read(text + u'x', {}));
    // Characters, not code units: a combining accent belongs to its letter.
    QString accented = head;
    while (accented.size() < 12000 * 2) accented += QStringLiteral("e\u0301");
    // A letter with its accent is two code units but one character. The cut leaves 19 + 11981 * 2
    // = 23981 units, which are 12000 characters, and falls between pairs, never inside one.
    EXPECT_TRUE(ReceiptReader::read(accented.left(head.size() + (12000 - head.size()) * 2), {}));
}

TEST(ReceiptsTest, SellerFromAPrefixOrTheFirstPlainLine) {
    // A prefix with nothing after it takes the next line. The long row lists what is passed over:
    // the kind, a page count, an address heading, a line with four digits, a bare number, two
    // letters and a web address. Two digits are still accepted, and 51 letters are too many for a
    // name.
    const std::pair<QStringList, std::optional<QString>> cases[] = {
        {{"INVOICE", "Sold by: Acme Trading Ltd.", "Total 4.00"}, "Acme Trading Ltd"},
        {{"  Merchant:   Corner Café  "}, "Corner Café"},
        {{"Sold by:", "Blue Shop"}, "Blue Shop"},
        {{"Invoice", "Page 1 of 2", "Ship to:", "12 High Street 45", "#42", "Ab", "www.shop.example", "Green Grocer"},
         "Green Grocer"},
        {{"Shop 24", "Invoice"}, "Shop 24"}, // a few digits are fine
        {{"1234 Main", "Receipt"}, std::nullopt},
        {{QString(51, u'a')}, std::nullopt},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(ReceiptReader::seller(lines), expected) << lines.join('|').toStdString();

    // Twelve lines that can't be a seller push the shop to the thirteenth.
    QStringList late(12, QStringLiteral("Total"));
    late << QStringLiteral("Blue Shop");
    EXPECT_EQ(ReceiptReader::seller(late), std::nullopt); // only the first 12 lines are looked at
}

TEST(ReceiptsTest, DatesInCommonForms) {
    // With slashes the month comes first, so 03/05 is 5 March, unless the first number can't be a
    // month, as in 25/12. A day that doesn't exist, such as 31 April, is refused instead of
    // rolling into May. A date followed by a further “/7” isn't cut out of the longer run.
    const std::pair<const char*, std::optional<Date>> cases[] = {
        {"on 2024-03-05 at 9", noon(2024, 3, 5)},
        {"2024/3/5", noon(2024, 3, 5)},
        {"03/05/2024", noon(2024, 3, 5)},
        {"25/12/2023", noon(2023, 12, 25)},
        {"25.12.23", noon(2023, 12, 25)},
        {"5 March 2024", noon(2024, 3, 5)},
        {"5th of Sept, 2024", noon(2024, 9, 5)},
        {"05-Mar-24", noon(2024, 3, 5)},
        {"March 5, 2024", noon(2024, 3, 5)},
        {"Dec 31st 2023", noon(2023, 12, 31)},
        {"31 April 2024", std::nullopt},
        {"Total 1,234.56", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"12/05/2024/7", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto found = TextDates::find(QString::fromUtf8(text));
        // find returns a list; only its first entry is compared, and an empty list counts as no
        // date.
        EXPECT_EQ(found.isEmpty() ? std::nullopt : std::optional(found.first().date), expected) << text;
    }
}

TEST(ReceiptsTest, TheIssueDateIsOnADateLineOrNotFarAhead) {
    // A fixed “now” keeps the results the same on whatever day the tests run.
    const Date now = noon(2024, 6, 10);
    // Without a date word, one day ahead is still accepted (11 June), while three days (13 June)
    // and ten (20 June) are not.
    const std::pair<const char*, std::optional<Date>> cases[] = {
        // Three days ahead without a date word is passed over for a later past date.
        {"Delivery 2024-06-13\nShipped 2024-06-01\n", noon(2024, 6, 1)},
        // On a date line it counts even further ahead.
        {"Shipped 2024-06-01\nDue date: 2024-07-01\n", noon(2024, 7, 1)},
        {"Paid on 02/06/2024", noon(2024, 2, 6)},
        {"Delivery 2024-06-11", noon(2024, 6, 11)},
        {"Delivery 2024-06-20", std::nullopt},
        {"nothing here", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReceiptReader::firstDate(QString::fromUtf8(text), now), expected) << text;

    // Dates are sought in the start of the text only.
    const QString late = QString(6000, u' ') + QStringLiteral("Date: 2024-06-01");
    EXPECT_EQ(ReceiptReader::firstDate(late, now), std::nullopt);
}

TEST(ReceiptsTest, CsvQuotesWhatNeedsIt) {
    ReceiptReader::Receipt first;
    first.kind = QStringLiteral("Invoice");
    first.seller = QStringLiteral("Smith, Jones & \"Co\"");
    first.date = noon(2024, 3, 5);
    first.total = Amount{123450};
    first.currency = QStringLiteral("EUR");
    first.number = QStringLiteral("A-1");
    // Seller, date, currency and number stay unset and must come out as empty columns, so that
    // later fields keep their places.
    ReceiptReader::Receipt second;
    second.kind = QStringLiteral("Receipt");
    second.total = Amount{700};
    const QString text = ReceiptReader::csv({{FileUrl::fromPath("/home/u/a,b.pdf"), first},
                                             {FileUrl::fromPath("/home/u/r.png"), second}});
    // A field with a comma or a quote is wrapped in quotes, and quotes inside it are doubled; the
    // path with a comma shows that this holds for the last column too. Amounts use the short form,
    // 1234.5 and 7.
    EXPECT_EQ(text, QStringLiteral("Date,Seller,Amount,Currency,Kind,Number,File\n"
                                   "2024-03-05,\"Smith, Jones & \"\"Co\"\"\",1234.5,EUR,Invoice,A-1,\"/home/u/a,b.pdf\"\n"
                                   ",,7,,Receipt,,/home/u/r.png\n"));
    // The heading is written even when there are no receipts.
    EXPECT_EQ(ReceiptReader::csv({}), QStringLiteral("Date,Seller,Amount,Currency,Kind,Number,File\n"));
}

// A seller read from a document is outside input: one a spreadsheet would
// take for a formula is written as text, with a leading apostrophe.
TEST(ReceiptsTest, CsvKeepsFormulaLikeFieldsAsText) {
    // The apostrophe goes in before the quoting, so in the first row it stands inside the outer
    // quotes. Only the first character matters: the “=” in the middle of a shop's name changes
    // nothing.
    const struct {
        const char* seller;
        const char* written;
    } cases[] = {
        {"=HYPERLINK(\"http://x.example\")", "\"'=HYPERLINK(\"\"http://x.example\"\")\""},
        {"+cmd|calc", "'+cmd|calc"},
        {"-Minus Store", "'-Minus Store"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTabbed", "'\tTabbed"},
        {"Corner Shop = Best", "Corner Shop = Best"},
    };
    for (const auto& c : cases) {
        ReceiptReader::Receipt receipt;
        receipt.kind = QStringLiteral("Receipt");
        receipt.seller = QString::fromUtf8(c.seller);
        receipt.total = Amount{700};
        // No date is set, so the row starts with a comma and the seller is the first text in it.
        EXPECT_EQ(ReceiptReader::csv({{FileUrl::fromPath("/home/u/r.pdf"), receipt}}),
                  QStringLiteral("Date,Seller,Amount,Currency,Kind,Number,File\n,") + QString::fromUtf8(c.written) +
                      QStringLiteral(",7,,Receipt,,/home/u/r.pdf\n"))
            << c.seller;
    }
}
