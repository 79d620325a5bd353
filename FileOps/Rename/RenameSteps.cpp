/*
 * Works out what a single step makes of a single base name, as text alone and without touching the
 * disk. `RenamePlan::apply` picks the branch by the step's kind and either joins strings itself or
 * hands the name to a helper for replacing, casing or trimming. A template goes through `expand`,
 * which calls back for counters and dates, so `Numbering::text` and `dateText` run just for the
 * tokens it meets. `needsDate` finds tokens with the same expression as `expand`, so both agree on
 * what a date token is. That expression is the one piece of state kept between calls.
 */
#include "FileOps/Rename/RenameSteps.h"

#include "FileOps/Naming.h"
#include "FileOps/Rename/RenamePlan.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <limits>

namespace kestrove {

namespace {

// `{n:width}` lets a template ask for a huge width; without this cap the padding would allocate a
// string of that length.
constexpr int64_t widthLimit = 255;

// a + b and a × b held at the nearest 64-bit limit.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum overflows only when both operands have the same sign, so the sign of `b` alone tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t saturatingMul(int64_t a, int64_t b) {
    int64_t out;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    // Neither factor is zero after an overflow, so comparing signs gives the direction: the
    // smallest value times -1 is held at the maximum.
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

QString counterText(int64_t value, int64_t width) {
    // Negating as unsigned also works for the smallest 64-bit value, whose magnitude,
    // 9223372036854775808, doesn't fit in `int64_t`.
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QString digits = QString::number(magnitude);
    width = std::min(width, widthLimit);
    // Padding comes before the sign so that the width counts digits: -7 at width 3 gives "-007". A
    // width of zero or less adds nothing.
    if (width > digits.size()) digits.prepend(QString(qsizetype(width - digits.size()), QLatin1Char('0')));
    if (value < 0) digits.prepend(QLatin1Char('-'));
    return digits;
}


// Horizontal white space: tab and the space separators.
bool isBlank(QChar c) {
    // Line breaks are not blanks here, while a no-break space is one.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString replaceLiterally(const QString& name, const RenameStep::Replace& r) {
    const Qt::CaseSensitivity cs = r.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The name is tried as spelled first, so that an ordinary match doesn't recompose the rest of
    // it.
    if (name.contains(r.find, cs)) return QString(name).replace(r.find, r.with, cs);
    // Canonically equivalent spellings match too: compare composed forms. A
    // name without a match keeps its own form.
    const QString composedName = name.normalized(QString::NormalizationForm_C);
    const QString composedFind = r.find.normalized(QString::NormalizationForm_C);
    if (!composedName.contains(composedFind, cs)) return name;
    // Here the whole result is in composed form, not just the replaced part. This is how a `find`
    // of "é" as one code point matches an "e" followed by a combining accent.
    return QString(composedName).replace(composedFind, r.with, cs);
}

// Expands a replacement template for one match: "$n" is capture group n
// (the longest run of digits that names a group), "\x" is x.
void appendTemplate(QString& out, const QString& with, const QRegularExpressionMatch& match) {
    // `groups` is the last group that took part in this match, `declared` the number the
    // expression contains. References are read against `declared`, so the same template reads
    // alike for every match; a group beyond `groups` writes nothing.
    const int groups = match.lastCapturedIndex();
    const int declared = match.regularExpression().captureCount();
    for (qsizetype i = 0; i < with.size(); ++i) {
        const QChar c = with[i];
        // "\$1" therefore writes a plain "$1". A backslash at the very end has nothing to escape
        // and is copied.
        if (c == QLatin1Char('\\') && i + 1 < with.size()) {
            out += with[++i];
        } else if (c == QLatin1Char('$') && i + 1 < with.size() && with[i + 1].isDigit() &&
                   with[i + 1].unicode() < 128) {
            qsizetype j = i + 1;
            // The test above lets through ASCII digits alone, so subtracting '0' gives 0 to 9.
            // Group 0 is the whole match.
            int group = with[j].unicode() - '0';
            ++j;
            while (j < with.size() && with[j].unicode() >= '0' && with[j].unicode() <= '9') {
                const int longer = group * 10 + (with[j].unicode() - '0');
                // With one declared group, "$12" stops here at group 1 and the "2" is copied as
                // text; with twelve groups it is group 12. The check also keeps `group` too small
                // for the multiplication to overflow.
                if (longer > declared) break;
                group = longer;
                ++j;
            }
            if (group <= groups) out += match.captured(group);
            // Steps back by one because the loop's own increment moves on to the first unread
            // character.
            i = j - 1;
        } else {
            out += c;
        }
    }
}

QString replaceWithExpression(const QString& name, const RenameStep::Replace& r) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!r.caseSensitive) options |= QRegularExpression::CaseInsensitiveOption;
    const QRegularExpression expression(r.find, options);
    // An expression that doesn't compile leaves the name as it is.
    if (!expression.isValid()) return name;
    QString out;
    qsizetype last = 0;
    bool any = false;
    auto it = expression.globalMatch(name);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        any = true;
        // Copies the text between the previous match and this one. Empty matches work too: `x*`
        // replaced by "-" turns "ab" into "-a-b-".
        out += QStringView(name).mid(last, match.capturedStart() - last);
        appendTemplate(out, r.with, match);
        last = match.capturedEnd();
    }
    if (!any) return name;
    out += QStringView(name).mid(last);
    return out;
}

// The first character's full upper-case form and the rest in lower case.
QString capitalizeFirst(QStringView text, qsizetype firstLength) {
    // `firstLength` counts UTF-16 units. The upper-case form can be longer than its source: "ßa"
    // becomes "SSa".
    return text.left(firstLength).toString().toUpper() + text.mid(firstLength).toString().toLower();
}

// Words end at white space alone, so "new-york  CITY" becomes "New-york  City", with both spaces
// kept.
QString titleCase(const QString& name) {
    QString out;
    out.reserve(name.size());
    qsizetype i = 0;
    while (i < name.size()) {
        if (name[i].isSpace()) {
            out += name[i++];
            continue;
        }
        qsizetype end = i;
        while (end < name.size() && !name[end].isSpace())
            ++end;
        // A character outside the basic plane takes two units; half of a surrogate pair has no
        // upper case of its own.
        const qsizetype first = name[i].isHighSurrogate() && i + 1 < end ? 2 : 1;
        out += capitalizeFirst(QStringView(name).mid(i, end - i), first);
        i = end;
    }
    return out;
}

QString sentenceCase(const QString& name) {
    if (name.isEmpty()) return name;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // Taking a whole grapheme keeps a letter and its combining marks together. It is used up even
    // when it isn't a letter: "2 CATS" becomes "2 cats".
    const qsizetype first = graphemes.toNextBoundary();
    return capitalizeFirst(name, first > 0 ? first : 1);
}

QString trimmed(const QString& name) {
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isBlank(name[begin]))
        ++begin;
    while (end > begin && isBlank(name[end - 1]))
        --end;
    QString out;
    out.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        // Only runs of the plain space shrink; tabs and other blanks inside the name stay. "  a
        // b " becomes "a b", and a name of nothing but blanks becomes empty.
        if (name[i] == QLatin1Char(' ') && !out.isEmpty() && out.back() == QLatin1Char(' ')) continue;
        out += name[i];
    }
    return out;
}

const QRegularExpression& tokenExpression() {
    // Group 1 is the token's word, group 2 the text after the colon, which ends at the first "}"
    // and so can't contain one. An unknown word such as "{foo}" doesn't match and stays in the
    // result as typed.
    static const QRegularExpression expression(QStringLiteral(R"(\{(name|ext|folder|n|date)(?::([^}]*))?\})"),
                                               QRegularExpression::CaseInsensitiveOption);
    return expression;
}

} // namespace

// ---- Names of cases ----

QString RenameStep::toString(CaseStyle style) {
    switch (style) {
    case CaseStyle::lower:
        return QStringLiteral("lower");
    case CaseStyle::upper:
        return QStringLiteral("upper");
    case CaseStyle::title:
        return QStringLiteral("title");
    case CaseStyle::sentence:
        return QStringLiteral("sentence");
    }
    return {};
}

QString RenameStep::toString(DateSource source) {
    switch (source) {
    case DateSource::created:
        return QStringLiteral("created");
    case DateSource::modified:
        return QStringLiteral("modified");
    case DateSource::today:
        return QStringLiteral("today");
    case DateSource::taken:
        return QStringLiteral("taken");
    case DateSource::pdfCreated:
        return QStringLiteral("pdfCreated");
    case DateSource::best:
        return QStringLiteral("best");
    }
    return {};
}

QString RenameStep::toString(NumberPlace place) {
    switch (place) {
    case NumberPlace::before:
        return QStringLiteral("before");
    case NumberPlace::after:
        return QStringLiteral("after");
    case NumberPlace::instead:
        return QStringLiteral("instead");
    }
    return {};
}

QString RenameStep::toString(Case c) {
    // Indexed by the case's number, so the order must follow `Case`; a case added there without a
    // name here would read past the end.
    static const char* const names[] = {"replace", "add",  "format",  "changeCase",
                                        "addDate", "trim", "pattern", "number"};
    return QLatin1String(names[int(c)]);
}

QString RenameStep::Numbering::text(int64_t index, std::optional<int64_t> width) const {
    // With start 10, step 5 and 4 digits, index 3 gives 10 + 5 × 3 = 25, written "0025". A given
    // width replaces `digits` even when it is smaller: width 1 gives "25".
    return counterText(saturatingAdd(start, saturatingMul(step, index)), width.value_or(digits));
}

bool RenameStep::needsDate() const {
    if (std::holds_alternative<AddDate>(value)) return true;
    if (const auto* p = std::get_if<Pattern>(&value)) {
        auto it = tokenExpression().globalMatch(p->pattern);
        while (it.hasNext())
            if (it.next().captured(1).compare(QLatin1String("date"), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// ---- What a step does ----

QString RenamePlan::apply(const RenameStep& step, const QString& name, const QString& ext, int64_t index,
                          const QUrl& url, const DateLookup& date) {
    using S = RenameStep;
    // `kind()` is the variant's index cast to `Case`, so the `std::get` calls below rely on both
    // being declared in the same order; otherwise they would throw.
    switch (step.kind()) {
    case S::Case::replace: {
        const auto& r = std::get<S::Replace>(step.value);
        // An empty `find` would match at every position of the name.
        if (r.find.isEmpty()) return name;
        return r.regex ? replaceWithExpression(name, r) : replaceLiterally(name, r);
    }
    case S::Case::add: {
        const auto& a = std::get<S::Add>(step.value);
        return a.atEnd ? name + a.text : a.text + name;
    }
    case S::Case::format: {
        const auto& f = std::get<S::Format>(step.value);
        // The current name is dropped and the counter's step is fixed at 1: "Trip", separator " ",
        // start 1 and 2 digits give "Trip 01" at index 0.
        const QString counter = S::Numbering{f.start, 1, f.digits}.text(index);
        return f.counterFirst ? counter + f.separator + f.name : f.name + f.separator + counter;
    }
    case S::Case::changeCase:
        switch (std::get<S::ChangeCase>(step.value).style) {
        case S::CaseStyle::lower:
            return name.toLower();
        case S::CaseStyle::upper:
            return name.toUpper();
        case S::CaseStyle::title:
            return titleCase(name);
        case S::CaseStyle::sentence:
            return sentenceCase(name);
        }
        return name;
    case S::Case::addDate: {
        const auto& a = std::get<S::AddDate>(step.value);
        const QString text = dateText(date(a.source), a.format);
        return a.atEnd ? name + QLatin1Char(' ') + text : text + QLatin1Char(' ') + name;
    }
    case S::Case::trim:
        return trimmed(name);
    case S::Case::pattern: {
        const auto& p = std::get<S::Pattern>(step.value);
        // The folder comes from the item's URL, so earlier steps don't affect it.
        const QString folder = FileUrl::lastComponent(FileUrl::parent(url));
        return expand(
            p.pattern, name, ext, folder,
            [&](std::optional<int64_t> width) { return p.numbering.text(index, width); },
            [&](const std::optional<QString>& format) {
                // The date is looked up when a token asks for it. The token's own pattern wins
                // over the step's `dateFormat`, and if that is empty too, `dateText` uses its
                // default.
                return dateText(date(p.date), format.value_or(p.dateFormat));
            });
    }
    case S::Case::number: {
        const auto& n = std::get<S::Number>(step.value);
        const QString counter = n.numbering.text(index);
        switch (n.place) {
        case S::NumberPlace::before:
            return counter + n.separator + name;
        case S::NumberPlace::after:
            return name + n.separator + counter;
        case S::NumberPlace::instead:
            return counter;
        }
        return name;
    }
    }
    return name;
}

QString RenamePlan::expand(const QString& pattern, const QString& name, const QString& ext,
                           const QString& folder, const NumberCallback& number,
                           const DateTextCallback& date) {
    QString out;
    qsizetype last = 0;
    // Matches are sought in the template, not in the text being built, so a name that itself
    // contains "{n}" is inserted as it stands.
    auto it = tokenExpression().globalMatch(pattern);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(pattern).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString word = match.captured(1).toLower();
        // The start is -1 when the token has no colon, which tells "{n}" from "{n:}".
        const bool hasArgument = match.capturedStart(2) >= 0;
        const QString argument = match.captured(2);
        if (word == QLatin1String("name")) {
            out += name;
        } else if (word == QLatin1String("ext")) {
            out += ext;
        } else if (word == QLatin1String("folder")) {
            out += folder;
        } else if (word == QLatin1String("n")) {
            out += number(hasArgument ? Naming::parseInteger(argument) : std::nullopt);
        } else {
            // "{date:}" counts as "{date}", since an empty pattern is passed on as none.
            out += date(hasArgument && !argument.isEmpty() ? std::optional<QString>(argument) : std::nullopt);
        }
    }
    out += QStringView(pattern).mid(last);
    // Done after filling in, so it also covers slashes from a date pattern or counter text:
    // "{date:yyyy/MM}" can give "2024-05". A slash left in would split the name into path
    // components.
    out.replace(QLatin1Char('/'), QLatin1Char('-'));
    // "{name}.{ext}" for an item "notes" without an extension first gives "notes." and ends as
    // "notes".
    if (ext.isEmpty() && out.endsWith(QLatin1Char('.'))) out.chop(1);
    return out;
}

} // namespace kestrove
