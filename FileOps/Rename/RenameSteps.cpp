#include "FileOps/Rename/RenameSteps.h"

#include "FileOps/Naming.h"
#include "FileOps/Rename/RenamePlan.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QVariant>
#include <limits>

namespace kestrove {

namespace {

constexpr int64_t widthLimit = 255;

template <typename E, size_t N>
std::optional<E> fromRaw(const QString& raw, const std::array<E, N>& all, QString (*name)(E)) {
    for (E e : all)
        if (name(e) == raw) return e;
    return std::nullopt;
}

QString caseStyleName(RenameStep::CaseStyle s) {
    return RenameStep::toString(s);
}
QString dateSourceName(RenameStep::DateSource s) {
    return RenameStep::toString(s);
}
QString numberPlaceName(RenameStep::NumberPlace p) {
    return RenameStep::toString(p);
}

// a + b and a × b held at the nearest 64-bit limit.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t saturatingMul(int64_t a, int64_t b) {
    int64_t out;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

QString counterText(int64_t value, int64_t width) {
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QString digits = QString::number(magnitude);
    width = std::min(width, widthLimit);
    if (width > digits.size()) digits.prepend(QString(qsizetype(width - digits.size()), QLatin1Char('0')));
    if (value < 0) digits.prepend(QLatin1Char('-'));
    return digits;
}


// Horizontal white space: tab and the space separators.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString replaceLiterally(const QString& name, const RenameStep::Replace& r) {
    const Qt::CaseSensitivity cs = r.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (name.contains(r.find, cs)) return QString(name).replace(r.find, r.with, cs);
    // Canonically equivalent spellings match too: compare composed forms. A
    // name without a match keeps its own form.
    const QString composedName = name.normalized(QString::NormalizationForm_C);
    const QString composedFind = r.find.normalized(QString::NormalizationForm_C);
    if (!composedName.contains(composedFind, cs)) return name;
    return QString(composedName).replace(composedFind, r.with, cs);
}

// Expands a replacement template for one match: "$n" is capture group n
// (the longest run of digits that names a group), "\x" is x.
void appendTemplate(QString& out, const QString& with, const QRegularExpressionMatch& match) {
    const int groups = match.lastCapturedIndex();
    const int declared = match.regularExpression().captureCount();
    for (qsizetype i = 0; i < with.size(); ++i) {
        const QChar c = with[i];
        if (c == QLatin1Char('\\') && i + 1 < with.size()) {
            out += with[++i];
        } else if (c == QLatin1Char('$') && i + 1 < with.size() && with[i + 1].isDigit() &&
                   with[i + 1].unicode() < 128) {
            qsizetype j = i + 1;
            int group = with[j].unicode() - '0';
            ++j;
            while (j < with.size() && with[j].unicode() >= '0' && with[j].unicode() <= '9') {
                const int longer = group * 10 + (with[j].unicode() - '0');
                if (longer > declared) break;
                group = longer;
                ++j;
            }
            if (group <= groups) out += match.captured(group);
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
    if (!expression.isValid()) return name;
    QString out;
    qsizetype last = 0;
    bool any = false;
    auto it = expression.globalMatch(name);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        any = true;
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
    return text.left(firstLength).toString().toUpper() + text.mid(firstLength).toString().toLower();
}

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
        const qsizetype first = name[i].isHighSurrogate() && i + 1 < end ? 2 : 1;
        out += capitalizeFirst(QStringView(name).mid(i, end - i), first);
        i = end;
    }
    return out;
}

QString sentenceCase(const QString& name) {
    if (name.isEmpty()) return name;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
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
        if (name[i] == QLatin1Char(' ') && !out.isEmpty() && out.back() == QLatin1Char(' ')) continue;
        out += name[i];
    }
    return out;
}

// ---- JSON ----

QString fail(QString* error, const QString& text) {
    if (error) *error = text;
    return text;
}

struct Reader {
    const QJsonObject& object;
    QString* error;
    bool ok = true;

    QJsonValue member(const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() && ok) {
            fail(error, QStringLiteral("No value associated with key “%1”.").arg(QLatin1String(key)));
            ok = false;
        }
        return v;
    }
    void mismatch(const char* key, const char* type) {
        if (ok)
            fail(error,
                 QStringLiteral("Expected %1 for key “%2”.").arg(QLatin1String(type), QLatin1String(key)));
        ok = false;
    }
    QString string(const char* key) {
        const QJsonValue v = member(key);
        if (!ok) return {};
        if (!v.isString()) mismatch(key, "a string");
        return v.toString();
    }
    bool boolean(const char* key) {
        const QJsonValue v = member(key);
        if (!ok) return false;
        if (!v.isBool()) mismatch(key, "a boolean");
        return v.toBool();
    }
    int64_t integer(const char* key) {
        const QJsonValue v = member(key);
        if (!ok) return 0;
        // Integers that fit 64 bits are kept exact by the parser; a fraction
        // or a larger number arrives as a double.
        if (!v.isDouble() || v.toVariant().typeId() != QMetaType::LongLong) {
            mismatch(key, "an integer within 64 bits");
            return 0;
        }
        return v.toInteger();
    }
    template <typename E, size_t N>
    E enumeration(const char* key, const std::array<E, N>& all, QString (*name)(E)) {
        const QString raw = string(key);
        if (!ok) return all[0];
        const auto value = fromRaw(raw, all, name);
        if (!value) {
            fail(error, QStringLiteral("Cannot initialize from invalid value “%1” for key “%2”.")
                            .arg(raw, QLatin1String(key)));
            ok = false;
            return all[0];
        }
        return *value;
    }
    RenameStep::Numbering numbering(const char* key) {
        const QJsonValue v = member(key);
        if (!ok) return {};
        if (!v.isObject()) {
            mismatch(key, "an object");
            return {};
        }
        const QJsonObject inner = v.toObject();
        Reader r{inner, error};
        RenameStep::Numbering n;
        n.start = r.integer("start");
        n.step = r.integer("step");
        n.digits = r.integer("digits");
        ok = r.ok;
        return n;
    }
};

QJsonObject numberingJson(const RenameStep::Numbering& n) {
    return QJsonObject{{QStringLiteral("start"), qint64(n.start)},
                       {QStringLiteral("step"), qint64(n.step)},
                       {QStringLiteral("digits"), qint64(n.digits)}};
}

constexpr std::array<RenameStep::Case, 8> allCases{RenameStep::Case::replace, RenameStep::Case::add,
                                                   RenameStep::Case::format,  RenameStep::Case::changeCase,
                                                   RenameStep::Case::addDate, RenameStep::Case::trim,
                                                   RenameStep::Case::pattern, RenameStep::Case::number};

const QRegularExpression& tokenExpression() {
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
    static const char* const names[] = {"replace", "add",  "format",  "changeCase",
                                        "addDate", "trim", "pattern", "number"};
    return QLatin1String(names[int(c)]);
}

QString RenameStep::Numbering::text(int64_t index, std::optional<int64_t> width) const {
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

// ---- JSON ----

QJsonObject RenameStep::toJson() const {
    QJsonObject payload;
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Replace>) {
                payload = {{QStringLiteral("find"), s.find},
                           {QStringLiteral("with"), s.with},
                           {QStringLiteral("regex"), s.regex},
                           {QStringLiteral("caseSensitive"), s.caseSensitive}};
            } else if constexpr (std::is_same_v<T, Add>) {
                payload = {{QStringLiteral("text"), s.text}, {QStringLiteral("atEnd"), s.atEnd}};
            } else if constexpr (std::is_same_v<T, Format>) {
                payload = {{QStringLiteral("name"), s.name},
                           {QStringLiteral("start"), qint64(s.start)},
                           {QStringLiteral("digits"), qint64(s.digits)},
                           {QStringLiteral("separator"), s.separator},
                           {QStringLiteral("counterFirst"), s.counterFirst}};
            } else if constexpr (std::is_same_v<T, ChangeCase>) {
                payload = {{QStringLiteral("_0"), toString(s.style)}};
            } else if constexpr (std::is_same_v<T, AddDate>) {
                payload = {{QStringLiteral("_0"), toString(s.source)},
                           {QStringLiteral("format"), s.format},
                           {QStringLiteral("atEnd"), s.atEnd}};
            } else if constexpr (std::is_same_v<T, Trim>) {
            } else if constexpr (std::is_same_v<T, Pattern>) {
                payload = {{QStringLiteral("_0"), s.pattern},
                           {QStringLiteral("numbering"), numberingJson(s.numbering)},
                           {QStringLiteral("date"), toString(s.date)},
                           {QStringLiteral("dateFormat"), s.dateFormat}};
            } else if constexpr (std::is_same_v<T, Number>) {
                payload = {{QStringLiteral("_0"), numberingJson(s.numbering)},
                           {QStringLiteral("place"), toString(s.place)},
                           {QStringLiteral("separator"), s.separator}};
            }
        },
        value);
    return QJsonObject{{toString(kind()), payload}};
}

std::optional<RenameStep> RenameStep::fromJson(const QJsonValue& json, QString* error) {
    if (!json.isObject()) {
        fail(error, QStringLiteral("Expected to decode a step object."));
        return std::nullopt;
    }
    const QJsonObject object = json.toObject();
    std::optional<Case> found;
    int keys = 0;
    for (Case c : allCases) {
        if (object.contains(toString(c))) {
            found = c;
            ++keys;
        }
    }
    if (keys != 1) {
        fail(error, QStringLiteral("Invalid number of keys found, expected one."));
        return std::nullopt;
    }
    const QJsonValue payloadValue = object.value(toString(*found));
    if (!payloadValue.isObject()) {
        fail(error, QStringLiteral("Expected an object for key “%1”.").arg(toString(*found)));
        return std::nullopt;
    }
    const QJsonObject payload = payloadValue.toObject();
    Reader r{payload, error};
    RenameStep step{Trim{}};
    switch (*found) {
    case Case::replace: {
        Replace s;
        s.find = r.string("find");
        s.with = r.string("with");
        s.regex = r.boolean("regex");
        s.caseSensitive = r.boolean("caseSensitive");
        step.value = s;
        break;
    }
    case Case::add: {
        Add s;
        s.text = r.string("text");
        s.atEnd = r.boolean("atEnd");
        step.value = s;
        break;
    }
    case Case::format: {
        Format s;
        s.name = r.string("name");
        s.start = r.integer("start");
        s.digits = r.integer("digits");
        s.separator = r.string("separator");
        s.counterFirst = r.boolean("counterFirst");
        step.value = s;
        break;
    }
    case Case::changeCase:
        step.value = ChangeCase{r.enumeration("_0", allCaseStyles, caseStyleName)};
        break;
    case Case::addDate: {
        AddDate s;
        s.source = r.enumeration("_0", allDateSources, dateSourceName);
        s.format = r.string("format");
        s.atEnd = r.boolean("atEnd");
        step.value = s;
        break;
    }
    case Case::trim:
        step.value = Trim{};
        break;
    case Case::pattern: {
        Pattern s;
        s.pattern = r.string("_0");
        s.numbering = r.numbering("numbering");
        s.date = r.enumeration("date", allDateSources, dateSourceName);
        s.dateFormat = r.string("dateFormat");
        step.value = s;
        break;
    }
    case Case::number: {
        Number s;
        s.numbering = r.numbering("_0");
        s.place = r.enumeration("place", allNumberPlaces, numberPlaceName);
        s.separator = r.string("separator");
        step.value = s;
        break;
    }
    }
    if (!r.ok) return std::nullopt;
    return step;
}

QJsonArray RenameStep::toJson(const QList<RenameStep>& steps) {
    QJsonArray array;
    for (const RenameStep& step : steps)
        array.append(step.toJson());
    return array;
}

std::optional<QList<RenameStep>> RenameStep::listFromJson(const QJsonValue& value, QString* error) {
    if (!value.isArray()) {
        fail(error, QStringLiteral("Expected to decode an array of steps."));
        return std::nullopt;
    }
    QList<RenameStep> steps;
    for (const QJsonValue& v : value.toArray()) {
        auto step = fromJson(v, error);
        if (!step) return std::nullopt;
        steps.append(std::move(*step));
    }
    return steps;
}

QByteArray RenameStep::listToJsonText(const QList<RenameStep>& steps) {
    return QJsonDocument(toJson(steps)).toJson(QJsonDocument::Compact);
}

std::optional<QList<RenameStep>> RenameStep::listFromJsonText(const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        fail(error, parseError.errorString());
        return std::nullopt;
    }
    if (!doc.isArray()) {
        fail(error, QStringLiteral("Expected to decode an array of steps."));
        return std::nullopt;
    }
    return listFromJson(doc.array(), error);
}

// ---- What a step does ----

QString RenamePlan::apply(const RenameStep& step, const QString& name, const QString& ext, int64_t index,
                          const QUrl& url, const DateLookup& date) {
    using S = RenameStep;
    switch (step.kind()) {
    case S::Case::replace: {
        const auto& r = std::get<S::Replace>(step.value);
        if (r.find.isEmpty()) return name;
        return r.regex ? replaceWithExpression(name, r) : replaceLiterally(name, r);
    }
    case S::Case::add: {
        const auto& a = std::get<S::Add>(step.value);
        return a.atEnd ? name + a.text : a.text + name;
    }
    case S::Case::format: {
        const auto& f = std::get<S::Format>(step.value);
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
        const QString folder = FileUrl::lastComponent(FileUrl::parent(url));
        return expand(
            p.pattern, name, ext, folder,
            [&](std::optional<int64_t> width) { return p.numbering.text(index, width); },
            [&](const std::optional<QString>& format) {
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
    auto it = tokenExpression().globalMatch(pattern);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(pattern).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString word = match.captured(1).toLower();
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
            out += date(hasArgument && !argument.isEmpty() ? std::optional<QString>(argument) : std::nullopt);
        }
    }
    out += QStringView(pattern).mid(last);
    out.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (ext.isEmpty() && out.endsWith(QLatin1Char('.'))) out.chop(1);
    return out;
}

} // namespace kestrove
