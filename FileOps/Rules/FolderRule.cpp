/*
 * Builds folder rules, describes them in plain words, and converts them to and from JSON. A
 * condition or action is stored as an object with one member, whose key names the case and whose
 * inner object holds the payload under "_0". Writing looks the key up by the case's number and
 * reading turns the key's position back into the case, so two name tables tie the enums to the
 * stored form. Reading goes from the rule down to its parts and stops at the first bad one,
 * passing up the error text set where the problem was found.
 */
#include "FileOps/Rules/FolderRule.h"

#include "FileCore/ByteCount.h"
#include "FileOps/Rules/RuleText.h"

#include <QJsonArray>
#include <array>
#include <cmath>

namespace kestrove {

namespace {

// The order must match Condition::Case: toJson uses the case's number as an index, and fromJson
// casts the position back. "sizeOver" stands at position 4 and Case::sizeOver is 4. A new case
// needs its name at the same position, and changing a name makes rules already stored under it
// unreadable.
constexpr std::array<const char*, 10> conditionNames{
    "nameContains", "nameMatches",   "extensionIs",    "kindIs", "sizeOver",
    "sizeUnder",    "olderThanDays", "downloadedFrom", "hasTag", "words",
};
// Bound to Action::Case in the same way, from "moveTo" at 0 to "deleteAfter" at 8.
constexpr std::array<const char*, 9> actionNames{
    "moveTo", "copyTo", "rename", "addTag", "trash", "convertImage", "compress", "notify", "deleteAfter",
};

const QString payloadKey = QStringLiteral("_0");
const QString keyCountError = QStringLiteral("Invalid number of keys found, expected one.");

template <size_t N>
std::optional<uint8_t> indexOf(const std::array<const char*, N>& names, const QString& name) {
    // Compares exactly, including upper and lower case, so "SizeOver" is not found.
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) return uint8_t(i);
    return std::nullopt;
}

// `error` may be null, and then the text is dropped. The callers here ignore the result and return
// none themselves.
bool fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

// The one member of a condition or action object that names a case, and its
// value. Members with other names are ignored.
template <size_t N>
std::optional<std::pair<uint8_t, QJsonValue>>
taggedMember(const QJsonValue& value, const std::array<const char*, N>& names, QString* error) {
    if (!value.isObject()) {
        fail(error, QStringLiteral("Expected an object."));
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    std::optional<std::pair<uint8_t, QJsonValue>> found;
    // Counts known names only: {"sizeOver":{…},"note":1} counts one and passes, while an empty
    // object counts zero and two known cases count two, and both are refused.
    int count = 0;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (const std::optional<uint8_t> index = indexOf(names, it.key())) {
            ++count;
            found = std::pair{*index, it.value()};
        }
    if (count != 1) {
        fail(error, keyCountError);
        return std::nullopt;
    }
    // The inner object is needed even for a case without payload: {"trash":{}} is read,
    // {"trash":true} is not.
    if (!found->second.isObject()) {
        fail(error, QStringLiteral("Expected an object for “%1”.").arg(QLatin1String(names[found->first])));
        return std::nullopt;
    }
    return found;
}

std::optional<QJsonValue> payload(const QJsonValue& caseValue, QString* error) {
    const QJsonValue value = caseValue.toObject().value(payloadKey);
    // Undefined means the key is absent. An explicit null gets through here and is refused by the
    // type checks of the callers.
    if (value.isUndefined()) {
        fail(error, QStringLiteral("No value for “_0”."));
        return std::nullopt;
    }
    return value;
}

std::optional<QString> textPayload(const QJsonValue& caseValue, QString* error) {
    const std::optional<QJsonValue> value = payload(caseValue, error);
    // payload has already set the error, so it is passed on unchanged.
    if (!value) return std::nullopt;
    if (!value->isString()) {
        fail(error, QStringLiteral("Expected text for “_0”."));
        return std::nullopt;
    }
    return value->toString();
}

// A JSON integer (a number without fraction within signed 64 bits).
std::optional<int64_t> integerPayload(const QJsonValue& caseValue, QString* error) {
    const std::optional<QJsonValue> value = payload(caseValue, error);
    if (!value) return std::nullopt;
    // NAN stands in for anything that isn't a number, so the one test below refuses it together
    // with infinities and fractions.
    const double number = value->isDouble() ? value->toDouble() : NAN;
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.3e18) {
        fail(error, QStringLiteral("Expected a whole number for “_0”."));
        return std::nullopt;
    }
    // The integer is fetched directly, since going through the double would round values beyond
    // 2^53, such as 9007199254740993. The limit of 9.3e18 above lies a little over the 64-bit
    // range, so 9.25e18 still arrives here; it doesn't fit, and toInteger returns the default.
    const qint64 integer = value->toInteger(INT64_MIN);
    // INT64_MIN is both the default for "doesn't fit" and a legal value. Comparing with the double
    // tells them apart, so -9223372036854775808 itself is accepted.
    if (integer == INT64_MIN && number != -9223372036854775808.0) {
        fail(error, QStringLiteral("Expected a whole number for “_0”."));
        return std::nullopt;
    }
    return integer;
}

QJsonObject tagged(const char* name, const QJsonValue& value) {
    QJsonObject inner;
    // An undefined value leaves the inner object empty: a number 5 gives {"sizeOver":{"_0":5}}, no
    // payload gives {"trash":{}}.
    if (!value.isUndefined()) inner.insert(payloadKey, value);
    return QJsonObject{{QLatin1String(name), inner}};
}

} // namespace

// --- Conditions ---

Rule::Condition Rule::Condition::withText(Case type, const QString& text) {
    // Text is stored as given; an expression or search text is not checked at this point.
    Condition condition;
    condition.type = type;
    condition.text = text;
    return condition;
}

// Serves sizeOver, sizeUnder and olderThanDays. The number's range is not checked, so zero and
// negative values are kept.
Rule::Condition Rule::Condition::withNumber(Case type, int64_t number) {
    Condition condition;
    condition.type = type;
    condition.number = number;
    return condition;
}

Rule::Condition Rule::Condition::extensionIs(const QStringList& extensions) {
    Condition condition;
    condition.type = Case::extensionIs;
    // Kept as passed, without trimming a dot or changing case; the summary puts the dot in front.
    condition.extensions = extensions;
    return condition;
}

Rule::Condition Rule::Condition::kindIs(SearchQuery::Kind kind) {
    Condition condition;
    condition.type = Case::kindIs;
    condition.kind = kind;
    return condition;
}

// Gives a phrase without a leading capital or full stop, because Rule::summary joins several into
// one sentence.
QString Rule::Condition::summary() const {
    switch (type) {
    case Case::nameContains:
        return QStringLiteral("name contains “") + text + QStringLiteral("”");
    case Case::nameMatches:
        return QStringLiteral("name matches /") + text + QStringLiteral("/");
    case Case::extensionIs: {
        // The list "jpg", "png" reads "extension is .jpg or .png".
        QStringList dotted;
        for (const QString& extension : extensions)
            dotted.append(QStringLiteral(".") + extension);
        return QStringLiteral("extension is ") + dotted.join(QStringLiteral(" or "));
    }
    case Case::kindIs:
        return QStringLiteral("kind is ") + RuleText::kindName(kind);
    case Case::sizeOver:
        return QStringLiteral("size over ") + ByteCount::plain(number);
    case Case::sizeUnder:
        return QStringLiteral("size under ") + ByteCount::plain(number);
    case Case::olderThanDays:
        return QStringLiteral("not changed for %1 days").arg(number);
    case Case::downloadedFrom:
        return QStringLiteral("downloaded from ") + text;
    case Case::hasTag:
        return QStringLiteral("tagged ") + text;
    case Case::words:
        return text.isEmpty() ? QStringLiteral("any file")
                              : QStringLiteral("it is “") + text + QStringLiteral("”");
    }
    // Every case returns above; this line serves a value outside the enum.
    return {};
}

// The switch picks which field is the payload, and it must agree with the one in fromJson or a
// stored condition won't read back.
QJsonObject Rule::Condition::toJson() const {
    const char* name = conditionNames[size_t(type)];
    switch (type) {
    case Case::extensionIs:
        return tagged(name, QJsonArray::fromStringList(extensions));
    case Case::kindIs:
        // Kinds are stored by name rather than number, so kindName and kindFromName have to stay
        // each other's inverse for stored rules to load.
        return tagged(name, RuleText::kindName(kind));
    case Case::sizeOver:
    case Case::sizeUnder:
    case Case::olderThanDays:
        // The cast selects the integer constructor of QJsonValue; int64_t can be a different type
        // from qint64, which would make the call ambiguous.
        return tagged(name, qint64(number));
    case Case::nameContains:
    case Case::nameMatches:
    case Case::downloadedFrom:
    case Case::hasTag:
    case Case::words:
        return tagged(name, text);
    }
    return {};
}

std::optional<Rule::Condition> Rule::Condition::fromJson(const QJsonValue& value, QString* error) {
    const auto member = taggedMember(value, conditionNames, error);
    if (!member) return std::nullopt;
    Condition condition;
    // The cast stays within the enum because the index came from conditionNames.
    condition.type = Case(member->first);
    switch (condition.type) {
    case Case::extensionIs: {
        const std::optional<QJsonValue> list = payload(member->second, error);
        if (!list) return std::nullopt;
        if (!list->isArray()) {
            fail(error, QStringLiteral("Expected a list of texts for “_0”."));
            return std::nullopt;
        }
        // An empty list is accepted, but a single entry that isn't text fails the whole condition.
        for (const QJsonValue& entry : list->toArray()) {
            if (!entry.isString()) {
                fail(error, QStringLiteral("Expected a list of texts for “_0”."));
                return std::nullopt;
            }
            condition.extensions.append(entry.toString());
        }
        return condition;
    }
    case Case::kindIs: {
        const std::optional<QString> name = textPayload(member->second, error);
        if (!name) return std::nullopt;
        const std::optional<SearchQuery::Kind> kind = RuleText::kindFromName(*name);
        if (!kind) {
            fail(error, QStringLiteral("Unknown kind “%1”.").arg(*name));
            return std::nullopt;
        }
        condition.kind = *kind;
        return condition;
    }
    case Case::sizeOver:
    case Case::sizeUnder:
    case Case::olderThanDays: {
        // Any whole number passes, negative ones included; no range is set for sizes or days here.
        const std::optional<int64_t> number = integerPayload(member->second, error);
        if (!number) return std::nullopt;
        condition.number = *number;
        return condition;
    }
    case Case::nameContains:
    case Case::nameMatches:
    case Case::downloadedFrom:
    case Case::hasTag:
    case Case::words: {
        const std::optional<QString> text = textPayload(member->second, error);
        if (!text) return std::nullopt;
        condition.text = *text;
        return condition;
    }
    }
    return std::nullopt;
}

// --- Actions ---

Rule::Action Rule::Action::withText(Case type, const QString& text) {
    Action action;
    action.type = type;
    action.text = text;
    return action;
}

// For the cases without payload; text and number keep their defaults, so two such actions of the
// same case compare equal.
Rule::Action Rule::Action::bare(Case type) {
    Action action;
    action.type = type;
    return action;
}

Rule::Action Rule::Action::deleteAfter(int64_t days) {
    Action action;
    action.type = Case::deleteAfter;
    action.number = days;
    return action;
}

// Texts are shaped for display only: the home folder is shortened and a format shown in capitals,
// while the stored text stays as it was.
QString Rule::Action::summary() const {
    switch (type) {
    case Case::moveTo:
        return QStringLiteral("move to ") + RuleText::abbreviatingHome(text);
    case Case::copyTo:
        return QStringLiteral("copy to ") + RuleText::abbreviatingHome(text);
    case Case::rename:
        return QStringLiteral("rename to “") + text + QStringLiteral("”");
    case Case::addTag:
        return QStringLiteral("tag ") + text;
    case Case::trash:
        return QStringLiteral("move to the Trash");
    case Case::convertImage:
        return QStringLiteral("convert to ") + text.toUpper();
    case Case::compress:
        return QStringLiteral("compress");
    case Case::notify:
        return QStringLiteral("notify me");
    case Case::deleteAfter:
        // The plural depends on the number alone: 1 gives "1 day", while 0 and 3 give "0 days" and
        // "3 days".
        return QStringLiteral("move to the Trash after %1 day").arg(number) +
               (number == 1 ? QString() : QStringLiteral("s"));
    }
    return {};
}

bool Rule::Action::isAvailable() const {
    // Looks at the shared converter at each call, so the answer changes once one is set. The
    // format text isn't considered.
    return type != Case::convertImage || bool(Rule::imageConverter);
}

QJsonObject Rule::Action::toJson() const {
    const char* name = actionNames[size_t(type)];
    switch (type) {
    case Case::moveTo:
    case Case::copyTo:
    case Case::rename:
    case Case::addTag:
    case Case::convertImage:
        return tagged(name, text);
    case Case::deleteAfter:
        return tagged(name, qint64(number));
    case Case::trash:
    case Case::compress:
    case Case::notify:
        // Undefined has to be passed explicitly: a default QJsonValue is null, and tagged would
        // then write {"_0":null} instead of an empty object.
        return tagged(name, QJsonValue(QJsonValue::Undefined));
    }
    return {};
}

std::optional<Rule::Action> Rule::Action::fromJson(const QJsonValue& value, QString* error) {
    const auto member = taggedMember(value, actionNames, error);
    if (!member) return std::nullopt;
    Action action;
    action.type = Case(member->first);
    switch (action.type) {
    case Case::moveTo:
    case Case::copyTo:
    case Case::rename:
    case Case::addTag:
    case Case::convertImage: {
        const std::optional<QString> text = textPayload(member->second, error);
        if (!text) return std::nullopt;
        // The text isn't examined here, so a path to a missing folder still reads as a well-formed
        // action.
        action.text = *text;
        return action;
    }
    case Case::deleteAfter: {
        const std::optional<int64_t> number = integerPayload(member->second, error);
        if (!number) return std::nullopt;
        action.number = *number;
        return action;
    }
    case Case::trash:
    case Case::compress:
    case Case::notify:
        // The inner object isn't looked into, so {"trash":{"_0":5}} reads as a plain trash action.
        return action;
    }
    return std::nullopt;
}

// --- Rules ---

Rule::Rule(QString name, QString folder, bool matchAll, QList<Condition> conditions, QList<Action> actions)
    : id(QUuid::createUuid()), name(std::move(name)), folder(std::move(folder)), enabled(true),
      matchAll(matchAll), conditions(std::move(conditions)), actions(std::move(actions)) {}

// For two conditions of which any may hold, the result looks like "When tagged work or name
// contains “inv”: compress, then notify me".
QString Rule::summary() const {
    QStringList conditionTexts;
    for (const Condition& condition : conditions)
        conditionTexts.append(condition.summary());
    QStringList actionTexts;
    for (const Action& action : actions)
        actionTexts.append(action.summary());
    return QStringLiteral("When ") +
           conditionTexts.join(matchAll ? QStringLiteral(" and ") : QStringLiteral(" or ")) +
           QStringLiteral(": ") + actionTexts.join(QStringLiteral(", then "));
}

QJsonObject Rule::toJson() const {
    QJsonArray conditionArray;
    for (const Condition& condition : conditions)
        conditionArray.append(condition.toJson());
    // The array keeps the order of the list, which matters because actions are carried out in that
    // order.
    QJsonArray actionArray;
    for (const Action& action : actions)
        actionArray.append(action.toJson());
    return QJsonObject{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("folder"), folder},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("matchAll"), matchAll},
        {QStringLiteral("conditions"), conditionArray},
        {QStringLiteral("actions"), actionArray},
    };
}

std::optional<Rule> Rule::fromJson(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        fail(error, QStringLiteral("Expected an object."));
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    // A missing member comes back as undefined and fails the type checks below, so absent and
    // mistyped members share one error text.
    const QJsonValue id = object.value(u"id");
    const QJsonValue name = object.value(u"name");
    const QJsonValue folder = object.value(u"folder");
    const QJsonValue enabled = object.value(u"enabled");
    const QJsonValue matchAll = object.value(u"matchAll");
    const QJsonValue conditions = object.value(u"conditions");
    const QJsonValue actions = object.value(u"actions");
    if (!id.isString() || !name.isString() || !folder.isString() || !enabled.isBool() || !matchAll.isBool() ||
        !conditions.isArray() || !actions.isArray()) {
        fail(error, QStringLiteral("A rule member is missing or of the wrong type."));
        return std::nullopt;
    }
    Rule rule;
    const QString idText = id.toString();
    rule.id = QUuid::fromString(idText);
    // fromString gives a null id for text it can't parse, and also accepts the form in braces,
    // which has 38 characters. Requiring 36, that is 32 digits and four hyphens, leaves just the
    // form toJson writes; small letters are accepted too.
    if (rule.id.isNull() || idText.size() != 36) {
        fail(error, QStringLiteral("“%1” is not an identifier.").arg(idText));
        return std::nullopt;
    }
    rule.name = name.toString();
    rule.folder = folder.toString();
    rule.enabled = enabled.toBool();
    rule.matchAll = matchAll.toBool();
    // The first bad entry discards the whole rule, and `error` keeps the text set for that entry.
    // Empty lists are accepted.
    for (const QJsonValue& entry : conditions.toArray()) {
        std::optional<Condition> condition = Condition::fromJson(entry, error);
        if (!condition) return std::nullopt;
        rule.conditions.append(std::move(*condition));
    }
    for (const QJsonValue& entry : actions.toArray()) {
        std::optional<Action> action = Action::fromJson(entry, error);
        if (!action) return std::nullopt;
        rule.actions.append(std::move(*action));
    }
    return rule;
}

} // namespace kestrove
