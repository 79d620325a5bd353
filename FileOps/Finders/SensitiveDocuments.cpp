/*
 * Guesses which kinds of sensitive document a text may be, from fixed words and number shapes.
 * Words are looked for in the lowered text joined with the file name, patterns in the text as
 * written. Each kind is tested on its own, so one document can get several. Most weak signs count
 * only in pairs, while card numbers must pass a checksum.
 */
#include "FileOps/Finders/SensitiveDocuments.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace kestrove::SensitiveFinder {

namespace {

// Matches case as written, so callers must pass the original text: the capital letters in the
// patterns would not be found in lowered text.
bool matches(const QString& text, const char* pattern) {
    const QRegularExpression expression(QString::fromLatin1(pattern),
                                        QRegularExpression::UseUnicodePropertiesOption);
    return expression.isValid() && expression.match(text).hasMatch();
}

bool hasAny(const QString& haystack, const QStringList& words) {
    return std::any_of(words.begin(), words.end(), [&](const QString& word) { return haystack.contains(word); });
}

} // namespace

QString toString(Kind kind) {
    switch (kind) {
    case Kind::passport:
        return QStringLiteral("Passport");
    case Kind::identity:
        return QStringLiteral("Identity card");
    case Kind::driving:
        return QStringLiteral("Driving licence");
    case Kind::bank:
        return QStringLiteral("Bank statement");
    case Kind::tax:
        return QStringLiteral("Tax document");
    case Kind::card:
        return QStringLiteral("Card number");
    case Kind::medical:
        return QStringLiteral("Medical record");
    }
    return {};
}

const QSet<QString>& fileTypes() {
    static const QSet<QString> types = {"pdf", "png", "jpg", "jpeg", "heic", "tiff", "tif",
                                        "webp", "doc", "docx", "rtf", "pages", "txt", "eml"};
    return types;
}

// Counts positions from the right and doubles every second digit: "18" gives 8 + 2 = 10 and
// passes. A doubled value above 9 loses 9, so 7 becomes 14 and then 5. Empty text passes with a
// sum of 0, so callers check the length first.
bool luhn(const QString& digits) {
    int sum = 0;
    int position = 0;
    for (qsizetype i = digits.size() - 1; i >= 0; --i, ++position) {
        const QChar c = digits[i];
        if (!c.isDigit()) return false;
        int value = c.digitValue();
        if (position % 2 == 1) {
            value *= 2;
            if (value > 9) value -= 9;
        }
        sum += value;
    }
    return sum % 10 == 0;
}

bool hasCardNumber(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\b(?:\\d[ -]?){13,19}\\b"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid()) return false;
    auto found = pattern.globalMatch(text);
    while (found.hasNext()) {
        const QString match = found.next().captured(0);
        QString digits;
        for (QChar c : match)
            if (c.isDigit()) digits += c;
        if (digits.size() < 13 || digits.size() > 19) continue;
        const int first = digits[0].digitValue();
        // About one in ten random numbers passes the checksum, so the first digit is used to rule
        // out more of them.
        if (first < 3 || first > 6) continue;
        if (luhn(digits)) return true;
    }
    return false;
}

QList<Kind> kinds(const QString& text, const QString& fileName) {
    const QString haystack = text.toLower() + u' ' + fileName.toLower();
    auto has = [&](const char* word) { return haystack.contains(QLatin1String(word)); };
    QList<Kind> found;

    if (matches(text, "P<[A-Z]{3}[A-Z<]{5,}") ||
        (has("passport") && hasAny(haystack, {"nationality", "date of birth", "passport no"})))
        found << Kind::passport;

    // Number shapes count only beside matching words, since twelve digits in groups of four could
    // be anything. The phrases in the last line are enough alone.
    if (((has("aadhaar") || has("unique identification")) && matches(text, "\\b\\d{4}\\s\\d{4}\\s\\d{4}\\b")) ||
        ((has("permanent account number") || has("income tax department")) &&
         matches(text, "\\b[A-Z]{5}\\d{4}[A-Z]\\b")) ||
        (has("social security") && matches(text, "\\b\\d{3}-\\d{2}-\\d{4}\\b")) ||
        hasAny(haystack, {"identity card", "national id", "voter id", "election commission"}))
        found << Kind::identity;

    if (hasAny(haystack, {"driving licence", "driving license", "driver license", "driver's license"}))
        found << Kind::driving;

    // The account shape is 16 to 32 characters without spaces: four, then three to seven groups of
    // four. Other codes look alike, so "iban" must appear too.
    if ((has("statement") && hasAny(haystack, {"account number", "a/c no", "opening balance", "closing balance"})) ||
        (matches(text, "\\b[A-Z]{2}\\d{2}(?:\\s?[A-Z0-9]{4}){3,7}\\b") && has("iban")))
        found << Kind::bank;

    if (hasAny(haystack, {"form 16", "itr-v", "form w-2", "form 1040", "tax return", "form 26as", "p60"}) ||
        (has("assessment year") && has("income")))
        found << Kind::tax;

    if (hasCardNumber(text)) found << Kind::card;

    // Needs both a patient label and a clinical word; short ones such as "rx" also occur inside
    // other words.
    if (hasAny(haystack, {"patient name", "patient id", "patient:"}) &&
        hasAny(haystack, {"diagnosis", "prescription", "lab report", "discharge summary", "rx", "dosage",
                          "test results", "blood group"}))
        found << Kind::medical;

    return found;
}

} // namespace kestrove::SensitiveFinder
