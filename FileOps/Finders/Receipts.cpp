/*
 * Reads receipts and invoices out of plain document text and prints them as CSV. The reader first
 * turns away text that is too long, looks like markdown or has no invoice or receipt wording, then
 * looks for a total, and fills in currency, date, seller and number once a total is found. Amounts
 * go from a loose spelling through a plain decimal form into whole hundredths, so no floating
 * point touches money. Dates are gathered by several patterns and merged by position before one is
 * chosen as the issue date. The functions share no changing state, just constant word lists and
 * patterns built on first use.
 */
#include "FileOps/Finders/Receipts.h"

#include "platform/FileUrl.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <limits>

namespace kestrove {

// ---------------------------------------------------------------- Amount

QString Amount::toString() const {
    const bool negative = hundredths < 0;
    // Through unsigned so that the smallest value has a magnitude too.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(hundredths) : uint64_t(hundredths);
    // 123450 hundredths print as "1234.5" and 5 as "0.05": the tens digit is written whenever
    // there are cents, even as 0, and the last digit is left out when it is 0.
    QString text = QString::number(magnitude / 100);
    const uint64_t cents = magnitude % 100;
    if (cents != 0) {
        text += u'.';
        text += QChar(u'0' + char16_t(cents / 10));
        if (cents % 10 != 0) text += QChar(u'0' + char16_t(cents % 10));
    }
    return negative ? u'-' + text : text;
}

// Takes no sign, so the text of a negative amount from `toString` doesn't read back. One side of
// the dot may be empty before it (".5" is 50 hundredths), but not after it ("12." is refused).
std::optional<Amount> Amount::fromPlain(const QString& text) {
    const qsizetype dot = text.indexOf(u'.');
    const QString whole = dot < 0 ? text : text.left(dot);
    const QString decimals = dot < 0 ? QString() : text.mid(dot + 1);
    if (whole.isEmpty() && decimals.isEmpty()) return std::nullopt;
    // The split was made at the first dot, so a second one ends up in `decimals` and fails either
    // this length test or the digit test below.
    if (decimals.size() > 2 || (dot >= 0 && decimals.isEmpty())) return std::nullopt;
    auto allDigits = [](const QString& part) {
        return std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    if (!allDigits(whole) || !allDigits(decimals)) return std::nullopt;
    // One unit below the exact quotient, so that `units * 100 + cents` with up to 99 cents still
    // fits. The loop tests after each digit, which keeps the next multiplication by ten far from
    // overflow however long the text is.
    constexpr int64_t largest = std::numeric_limits<int64_t>::max() / 100 - 1;
    int64_t units = 0;
    for (QChar c : whole) {
        units = units * 10 + (c.unicode() - u'0');
        if (units > largest) return std::nullopt;
    }
    int64_t cents = 0;
    // The first decimal counts tenths: "1234.5" gives 50 cents and 123450 hundredths, while
    // "1234.05" gives 5 cents.
    if (!decimals.isEmpty()) cents = (decimals[0].unicode() - u'0') * 10;
    if (decimals.size() == 2) cents += decimals[1].unicode() - u'0';
    return Amount{units * 100 + cents};
}

// ---------------------------------------------------------------- TextDates

namespace TextDates {

namespace {

constexpr auto options =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// Longer names first, so that "sept" is not read as "sep" and a stray "t".
const char* const monthNames =
    "january|february|march|april|may|june|july|august|september|october|november|december|"
    "jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec";

// Three letters tell all the months apart, so "Sept" and "September" both give 9. An unknown name
// gives 0, which `noon` then refuses as a month.
int monthNumber(const QString& name) {
    static const std::array<const char*, 12> prefixes = {"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = name.left(3).toLower();
    for (size_t i = 0; i < prefixes.size(); ++i)
        if (lower == QLatin1String(prefixes[i])) return int(i) + 1;
    return 0;
}

// Two-digit years turn over at 70: "69" becomes 2069 and "70" becomes 1970. Longer text is taken
// as the year itself.
int fullYear(const QString& text) {
    const int year = text.toInt();
    if (text.size() > 2) return year;
    return year < 70 ? 2000 + year : 1900 + year;
}

// The one place where matched numbers are checked against the calendar. The patterns let through a
// month 13 or a 31 April, and those come back as none here.
std::optional<Date> noon(int year, int month, int day) {
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    const QDateTime moment(date, QTime(12, 0), Qt::LocalTime);
    if (!moment.isValid()) return std::nullopt;
    return Date::fromDateTime(moment);
}

// Not inside a longer word or number, and not one part of a longer run of
// numbers joined by separators.
const QString before = QStringLiteral("(?<![\\w])(?<![\\d][./\\-])");
// A full stop that ends a sentence is allowed, since only a separator followed by a digit blocks
// the match. In "1/2/3/2024" nothing is read: the part "2/3/2024" is stopped by the "1/" before
// it.
const QString after = QStringLiteral("(?![\\w])(?![./\\-]\\d)");

} // namespace

// Runs every pattern over the whole text on its own, so the raw list is grouped by pattern and may
// hold overlapping readings. Sorting and the last loop turn it into a list in text order without
// overlaps.
QList<Found> find(const QString& text) {
    enum class Form { yearFirst, numeric, dayMonth, monthDay };
    struct Pattern {
        Form form;
        QRegularExpression expression;
    };
    static const QString month = QStringLiteral("(%1)\\.?").arg(QLatin1String(monthNames));
    // The `\2` makes both separators the same, so "2024-03/05" is no date. Where two-digit years
    // are allowed, the four-digit form is tried first, so that "2024" isn't cut to "20". The
    // capture numbers used in the switch below depend on the groups here.
    static const std::array<Pattern, 4> patterns = {
        Pattern{Form::yearFirst, QRegularExpression(before + QStringLiteral("(\\d{4})([-/.])(\\d{1,2})\\2(\\d{1,2})") +
                                                        after,
                                                    options)},
        Pattern{Form::numeric, QRegularExpression(before +
                                                      QStringLiteral("(\\d{1,2})([-/.])(\\d{1,2})\\2(\\d{4}|\\d{2})") +
                                                      after,
                                                  options)},
        Pattern{Form::dayMonth,
                QRegularExpression(before + QStringLiteral("(\\d{1,2})(?:st|nd|rd|th)?(?:\\s+of)?[\\s\\-./]*") +
                                       month + QStringLiteral(",?[\\s\\-./]*(\\d{4}|\\d{2})") + after,
                                   options)},
        Pattern{Form::monthDay,
                QRegularExpression(before + month +
                                       QStringLiteral("\\s+(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})") + after,
                                   options)},
    };
    QList<Found> all;
    for (const Pattern& pattern : patterns) {
        auto matches = pattern.expression.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            std::optional<Date> date;
            switch (pattern.form) {
            case Form::yearFirst:
                date = noon(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
                break;
            case Form::numeric: {
                // "25/12/2024" is swapped to month 12, day 25, while "05/03/2024" stays 3 May.
                // With both numbers above 12 the month is still impossible after the swap and
                // `noon` drops the date.
                int first = m.captured(1).toInt(), second = m.captured(3).toInt();
                // Month first unless the first number can only be a day.
                if (first > 12) std::swap(first, second);
                date = noon(fullYear(m.captured(4)), first, second);
                break;
            }
            case Form::dayMonth:
                date = noon(fullYear(m.captured(3)), monthNumber(m.captured(2)), m.captured(1).toInt());
                break;
            case Form::monthDay:
                date = noon(m.captured(3).toInt(), monthNumber(m.captured(1)), m.captured(2).toInt());
                break;
            }
            // Impossible dates are left out before overlaps are settled, so they can't push out a
            // valid reading of the same characters.
            if (date) all.append({*date, m.capturedStart(), m.capturedLength()});
        }
    }
    // In text order; where two readings overlap the earlier (then longer) one stays.
    std::stable_sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
        return a.start != b.start ? a.start < b.start : a.length > b.length;
    });
    QList<Found> result;
    // Comparing with the last kept entry is enough because the list is sorted by start. After a
    // date at 0 with length 10, one starting at 2 is dropped and one starting at 10 is kept.
    for (const Found& found : all)
        if (result.isEmpty() || found.start >= result.last().start + result.last().length) result.append(found);
    return result;
}

} // namespace TextDates

// ---------------------------------------------------------------- ReceiptReader

namespace ReceiptReader {

namespace {

// The three limits have different units: user-perceived characters for the whole text, UTF-16
// units for the part searched for dates, and seconds (two days) for how far ahead a date may lie.
constexpr qsizetype longestText = 12000;
constexpr qsizetype dateSearchLength = 6000;
constexpr double dateLookAhead = 172800;

// The words in these lists are lower case and are looked for as substrings, so the text must be
// lowered before it is compared. A new entry with a capital letter would never match.
const QStringList invoiceWords = {"invoice", "bill to", "billed to", "amount due", "rechnung", "facture"};
const QStringList receiptWords = {"receipt",
                                  "order confirmation",
                                  "payment received",
                                  "payment confirmation",
                                  "amount paid",
                                  "thank you for your order",
                                  "thanks for your order"};
const QStringList totalWords = {"grand total", "total due",  "amount due",  "total amount", "amount paid",
                                "balance due", "total paid", "net payable", "total"};
const QStringList sellerPrefixes = {"sold by:", "sold by", "from:",      "seller:",
                                    "merchant:", "billed by:", "vendor:"};
const QStringList sellerSkipWords = {"invoice", "receipt", "tax",  "page",  "bill", "order", "date",
                                     "total",   "amount",  "paid", "thank", "to:",  "www.",  "http"};
const QStringList dateWords = {"date", "issued", "paid on", "dated"};

struct Symbol {
    const char16_t* token;
    const char* code;
};
const std::array<Symbol, 16> symbols = {{{u"US$", "USD"},
                                         {u"$", "USD"},
                                         {u"€", "EUR"},
                                         {u"£", "GBP"},
                                         {u"₹", "INR"},
                                         {u"¥", "JPY"},
                                         {u"rs.", "INR"},
                                         {u"rs", "INR"},
                                         {u"inr", "INR"},
                                         {u"usd", "USD"},
                                         {u"eur", "EUR"},
                                         {u"gbp", "GBP"},
                                         {u"aud", "AUD"},
                                         {u"cad", "CAD"},
                                         {u"a$", "AUD"},
                                         {u"c$", "CAD"}}};

// The token must equal an entry as a whole, so "$" can't be found inside "A$". The lowered form
// serves entries such as "eur", and the token as written serves "US$", the entry kept in capitals.
std::optional<QString> currencyCode(const QString& token) {
    const QString lower = token.toLower();
    for (const Symbol& symbol : symbols) {
        const QString candidate = QString::fromUtf16(symbol.token);
        if (candidate == lower || candidate == token) return QString::fromLatin1(symbol.code);
    }
    return std::nullopt;
}

// More than `limit` user-perceived characters, counting no further than needed.
bool longerThan(const QString& text, qsizetype limit) {
    // Each character takes at least one UTF-16 unit, so a text with no more units than the limit
    // can't be over it. That spares short texts the slower walk over character boundaries.
    if (text.size() <= limit) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        if (++count > limit) return true;
    return false;
}

QStringList splitLines(const QString& text) {
    // "\r\n" comes first so that it counts as one break and doesn't leave an empty line between
    // its two halves. Empty lines that are in the text are kept.
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    return text.split(breaks);
}

// Holds the same characters as the pattern in `splitLines`. Change both together, or the date
// search and the line-based searches will disagree on what a line is.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Covers no-break and other Unicode spaces, which often turn up in text taken from PDFs, but no
// line breaks.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

bool isPunctuation(QChar c) {
    return c.isPunct();
}

// Clears what is left around a name once its label is cut off: " - Acme" becomes "Acme". A closing
// full stop goes too.
QString trimmedBlanksAndPunctuation(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (isBlank(text[start]) || isPunctuation(text[start])))
        ++start;
    while (end > start && (isBlank(text[end - 1]) || isPunctuation(text[end - 1])))
        --end;
    return text.mid(start, end - start);
}

bool containsAny(const QString& haystack, const QStringList& words) {
    return std::any_of(words.begin(), words.end(), [&](const QString& word) { return haystack.contains(word); });
}

} // namespace

const QSet<QString>& fileTypes() {
    static const QSet<QString> types = {"pdf", "png", "jpg", "jpeg", "heic", "tiff", "tif", "webp", "eml"};
    return types;
}

// The last dot or comma marks decimals only if exactly two characters follow it. "1.234,56" splits
// at the comma, loses the dot and becomes "1234.56"; in "1,234" three digits follow, so the comma
// is grouping and the result is 1234.
std::optional<Amount> parseAmount(const QString& text) {
    QString compact = text;
    compact.remove(u' ');
    const qsizetype separator = std::max(compact.lastIndexOf(u'.'), compact.lastIndexOf(u','));
    QString plain;
    if (separator >= 0 && compact.size() - separator - 1 == 2) {
        QString before = compact.left(separator);
        before.remove(u',');
        before.remove(u'.');
        plain = before + u'.' + compact.mid(separator + 1);
    } else {
        plain = compact;
        plain.remove(u',');
        plain.remove(u'.');
    }
    return Amount::fromPlain(plain);
}

QList<Money> money(const QString& text) {
    // The first branch wants two decimals and takes an optional currency on either side, as in
    // "12.50 EUR"; it refuses percentages. The second takes whole numbers such as "$1,200", but
    // just with a currency in front, so that order numbers and quantities aren't read as money.
    // Groups 1 to 3 belong to the first branch, 4 and 5 to the second.
    static const QRegularExpression pattern(
        QStringLiteral("(?i)(US\\$|A\\$|C\\$|\\$|€|£|₹|¥|Rs\\.?|INR|USD|EUR|GBP|AUD|CAD)?\\s?"
                       "(\\d{1,3}(?:[,\\s]\\d{3})*(?:[.,]\\d{2})|\\d+(?:[.,]\\d{2}))\\b(?!\\s?%)\\s?"
                       "(USD|EUR|GBP|INR|AUD|CAD)?"
                       "|(US\\$|A\\$|C\\$|\\$|€|£|₹|¥|Rs\\.?|INR|USD|EUR|GBP)\\s?(\\d{1,3}(?:,\\d{3})+|\\d+)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression twoDecimals(QStringLiteral("[.,]\\d{2}$"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    QList<Money> found;
    if (!pattern.isValid()) return found;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        QString token = m.captured(1);
        if (token.isEmpty()) token = m.captured(3);
        if (token.isEmpty()) token = m.captured(4);
        QString amountText = m.captured(2);
        if (amountText.isEmpty()) amountText = m.captured(5);
        if (amountText.isEmpty()) continue;
        const std::optional<Amount> amount = parseAmount(amountText);
        if (!amount) continue;
        Money entry{*amount, std::nullopt};
        // An amount with a currency is kept as it is. Without one, two decimals are the only sign
        // that the number is money.
        if (!token.isEmpty())
            entry.currency = currencyCode(token);
        else if (!twoDecimals.match(amountText).hasMatch())
            continue;
        found.append(entry);
    }
    return found;
}

// Labelled lines win wherever they stand, so the whole text is searched for a prefix before the
// guess from the top lines is made.
std::optional<QString> seller(const QStringList& lines) {
    for (const QString& line : lines) {
        const QString trimmed = trimmedBlanks(line);
        const QString lower = trimmed.toLower();
        for (const QString& prefix : sellerPrefixes) {
            if (!lower.startsWith(prefix)) continue;
            const QString rest = trimmedBlanksAndPunctuation(trimmed.mid(prefix.size()));
            if (rest.size() > 1) return rest.left(60);
            // Once a prefix has matched, the line is finished: a label with nothing useful behind
            // it sends the search to the next line, not to another prefix.
            break;
        }
    }
    // Blank lines count towards the twelve. The tests below drop headings, labels, very short or
    // long lines and lines with common document words, and the first line left is taken as the
    // name.
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 12); ++i) {
        const QString trimmed = trimmedBlanks(lines[i]);
        if (trimmed.startsWith(u'#') || trimmed.endsWith(u':')) continue;
        if (trimmed.size() < 3 || trimmed.size() > 50) continue;
        if (std::none_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isLetter(); })) continue;
        if (containsAny(trimmed.toLower(), sellerSkipWords)) continue;
        const auto numbers = std::count_if(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isNumber(); });
        const bool hasDigit = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); });
        // A few digits may belong to a name: "Shop 365" has three and passes, while "Suite 2040"
        // has four and is skipped.
        if (hasDigit && numbers > 3) continue;
        return trimmed;
    }
    return std::nullopt;
}

// Goes through the dates twice: first for one on a line with a date word, however far ahead it
// lies, then for the first within the look-ahead limit.
std::optional<Date> firstDate(const QString& text, Date now) {
    const QString searched = text.left(dateSearchLength);
    const QList<TextDates::Found> found = TextDates::find(searched);
    for (const TextDates::Found& date : found) {
        // The line is cut from `searched`, the text the positions refer to. A date can itself run
        // across a line break, so the range is widened from its start backwards and from its end
        // forwards.
        qsizetype lineStart = date.start;
        while (lineStart > 0 && !isLineBreak(searched[lineStart - 1]))
            --lineStart;
        qsizetype lineEnd = date.start + date.length;
        while (lineEnd < searched.size() && !isLineBreak(searched[lineEnd]))
            ++lineEnd;
        if (containsAny(searched.mid(lineStart, lineEnd - lineStart).toLower(), dateWords)) return date.date;
    }
    // There is no lower limit, so old dates pass. A date further ahead, such as the end of a
    // warranty, is passed over for the next one.
    for (const TextDates::Found& date : found)
        if (date.date.secondsSince(now) < dateLookAhead) return date.date;
    return std::nullopt;
}

std::optional<Date> firstDate(const QString& text) {
    return firstDate(text, Date::now());
}

// The cheap refusals come first and the order matters for the result too: without a total nothing
// is returned, so a receipt from here has its `total` set.
std::optional<Receipt> read(const QString& text, const QString& fileName) {
    if (longerThan(text, longestText)) return std::nullopt;
    const QStringList lines = splitLines(text);
    int markdown = 0;
    for (const QString& line : lines) {
        const QString trimmed = trimmedBlanks(line);
        if (trimmed.startsWith(u'#') || trimmed.startsWith(QStringLiteral("```")) ||
            trimmed.startsWith(QStringLiteral("- ")))
            ++markdown;
    }
    // Four or more lines that start like a markdown heading, code fence or list item mark notes or
    // documentation. Up to three are accepted, since a receipt may list a few items with dashes.
    if (markdown >= 4) return std::nullopt;

    const QString haystack = text.toLower();
    const QString name = fileName.toLower();
    // The file name alone is enough to pass this test, but a total must still be found in the
    // text. When both kinds match, the kind is "Invoice".
    const bool invoice = containsAny(haystack, invoiceWords) || name.contains(QStringLiteral("invoice"));
    const bool receipt = containsAny(haystack, receiptWords) || name.contains(QStringLiteral("receipt"));
    if (!invoice && !receipt) return std::nullopt;

    std::optional<Money> total;
    // The word is the outer loop, so the order of `totalWords` is a ranking. With "Total 90.00" on
    // an early line and "Grand total 108.00" further down, the result is 108.00. The bare "total"
    // has to stay last.
    for (const QString& word : totalWords) {
        for (qsizetype i = 0; i < lines.size() && !total; ++i) {
            const QString lower = lines[i].toLower();
            if (!lower.contains(word)) continue;
            // Just the bare word needs this guard, because it is also found inside "subtotal" and
            // in item counts.
            if (word == u"total" && (lower.contains(QStringLiteral("subtotal")) ||
                                     lower.contains(QStringLiteral("sub total")) ||
                                     lower.contains(QStringLiteral("total items"))))
                continue;
            // Where a line has several amounts the last one is taken: "Total 18.00 118.00" gives
            // 118.00. If the label stands alone, as when columns are split into lines, the next
            // line is tried.
            QList<Money> amounts = money(lines[i]);
            if (amounts.isEmpty() && i + 1 < lines.size()) amounts = money(lines[i + 1]);
            if (!amounts.isEmpty()) total = amounts.last();
        }
        if (total) break;
    }
    if (!total) return std::nullopt;

    Receipt result;
    result.kind = invoice ? QStringLiteral("Invoice") : QStringLiteral("Receipt");
    result.total = total->amount;
    result.currency = total->currency;
    // The total line often has no currency, so the first amount in the document that shows one
    // supplies it.
    if (!result.currency)
        for (const Money& each : money(text))
            if (each.currency) {
                result.currency = each.currency;
                break;
            }
    result.date = firstDate(text);
    result.seller = seller(lines);
    // A label such as "no", "number", "#" or "id" must follow the word. "Invoice No: INV-2024/17"
    // gives "INV-2024/17"; the number has 3 to 31 characters and starts with a letter or digit.
    static const QRegularExpression number(
        QStringLiteral("(?i)(?:invoice|order|receipt)\\s*(?:no\\.?|number|#|id)\\s*[:#]?\\s*([A-Z0-9][A-Z0-9\\-/]{2,30})"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (const QRegularExpressionMatch m = number.match(text); m.hasMatch()) result.number = m.captured(1);
    return result;
}

namespace {

QString csvField(QString field) {
    // A field that a spreadsheet would run as a formula (a seller line
    // reading "=HYPERLINK(…)" in a document someone sent) is kept as text.
    if (!field.isEmpty() && QStringView(u"=+-@\t\r").contains(field.front())) field.prepend(u'\'');
    // Tested after the apostrophe was added, so that it ends up inside the quotes: =A1,"x" is
    // written as "'=A1,""x""".
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    QString escaped = field;
    escaped.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

} // namespace

// Missing values become empty fields, so each line keeps seven columns. The order of `fields` must
// follow the header. Dates are written in local time, which gives back the day that was read, as
// they were stored at local noon.
QString csv(const QList<std::pair<QUrl, Receipt>>& receipts) {
    QString out = QStringLiteral("Date,Seller,Amount,Currency,Kind,Number,File\n");
    for (const auto& [url, receipt] : receipts) {
        const QStringList fields = {
            receipt.date ? receipt.date->toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) : QString(),
            receipt.seller.value_or(QString()),
            receipt.total ? receipt.total->toString() : QString(),
            receipt.currency.value_or(QString()),
            receipt.kind,
            receipt.number.value_or(QString()),
            FileUrl::displayPath(url),
        };
        QStringList quoted;
        for (const QString& field : fields)
            quoted << csvField(field);
        out += quoted.join(u',') + u'\n';
    }
    return out;
}

} // namespace ReceiptReader
} // namespace kestrove
