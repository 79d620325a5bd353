#pragma once

#include "platform/Date.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <compare>
#include <cstdint>
#include <optional>
#include <utility>

namespace kestrove {

// An exact amount of money in hundredths (receipt amounts carry at most two
// decimals), so that totals compare and print without rounding.
struct Amount {
    int64_t hundredths = 0;

    // A plain decimal number: "." before the decimals, no grouping, no
    // trailing zeros ("1234.5", "12", "0.05", "-3.1").
    QString toString() const;
    // Digits with at most one "." and at most two decimals after it; none
    // for anything else or a number too large to hold.
    static std::optional<Amount> fromPlain(const QString& text);
    auto operator<=>(const Amount&) const = default;
};

// Dates written in ordinary text: "2024-03-05", "05/03/2024", "5 March 2024",
// "March 5, 2024", "05-Mar-24", "5th of March 2024" and the like. A date
// without a time of day is noon, local time.
namespace TextDates {

struct Found {
    Date date;
    qsizetype start = 0; // in UTF-16 units of the searched text
    qsizetype length = 0;
};
// Every date written in the text, in text order. Numeric dates with the
// month and day both 12 or less are read month first; a first number above
// 12 is the day. Impossible dates (31 April) are not dates.
QList<Found> find(const QString& text);

} // namespace TextDates

// Tells receipts and invoices from other documents by their text and reads
// their kind, seller, date, total, currency and number with fixed word lists
// and patterns. Pure functions: safe on any thread.
namespace ReceiptReader {

struct Money {
    Amount amount;
    std::optional<QString> currency; // ISO 4217
    bool operator==(const Money&) const = default;
};

struct Receipt {
    QString kind; // "Invoice" or "Receipt"
    std::optional<QString> seller;
    std::optional<Date> date;
    std::optional<Amount> total;
    std::optional<QString> currency;
    std::optional<QString> number;
    bool operator==(const Receipt&) const = default;
};

// The extensions of the files worth reading for receipts.
const QSet<QString>& fileTypes();

// The receipt in a document's text (the file name helps tell its kind), or
// none when the text isn't a receipt or invoice or shows no total.
std::optional<Receipt> read(const QString& text, const QString& fileName);

// The receipts as CSV: a header line, then one line per receipt with its
// date, seller, amount, currency, kind, number and the file's path.
QString csv(const QList<std::pair<QUrl, Receipt>>& receipts);

// Every amount of money in the text, in order.
QList<Money> money(const QString& text);
// "1.234,56" and "1,234.56" are 1234.56; "1,234" and "1.234" are 1234.
std::optional<Amount> parseAmount(const QString& text);
// Who issued the document: a line such as "Sold by: …", else the first
// plain line near the top that reads like a name.
std::optional<QString> seller(const QStringList& lines);
// The issue date: the first date on a line that says "date", "issued",
// "paid on" or "dated", else the first date not more than two days ahead.
std::optional<Date> firstDate(const QString& text);
// As `firstDate`, with the present moment given.
std::optional<Date> firstDate(const QString& text, Date now);

} // namespace ReceiptReader
} // namespace kestrove
