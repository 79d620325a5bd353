/*
 * Checks that a folder rule comes back from JSON as it was written, that malformed JSON is
 * refused, and that rules, conditions and actions describe themselves in the expected words.
 * everyKindOfRule() supplies the rule that is written, read back and then damaged one member at a
 * time, while parse() turns literals into the values given to the condition and action readers.
 * Those readers return an empty optional on failure and can also report the reason through a
 * string.
 */
#include "FileOps/Rules/FolderRule.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace kestrove;
using Condition = Rule::Condition;
using Action = Rule::Action;

namespace {

// The tests below pick conditions 2, 3 and 5 and action 8 by position, so new entries belong at
// the end of each list. Some payloads are odd on purpose: "^a(b" is not a valid regular expression
// and -5 is no real size, yet both have to survive the round trip unchanged. The false argument is
// matchAll.
Rule everyKindOfRule() {
    return Rule(QStringLiteral("Everything"), QStringLiteral("/home/u/Downloads"), false,
                {Condition::nameContains("inv"), Condition::nameMatches("^a(b"),
                 Condition::extensionIs({"jpg", "PNG"}), Condition::kindIs(SearchQuery::Kind::screenshot),
                 Condition::sizeOver(-5), Condition::sizeUnder(9000000000000000000),
                 Condition::olderThanDays(30), Condition::downloadedFrom("example.com"),
                 Condition::hasTag("Red"), Condition::words("pdfs")},
                {Action::rename("{name} {date}"), Action::moveTo("~/Archive"), Action::copyTo("/b"),
                 Action::addTag("Tax"), Action::convertImage("gif"), Action::compress(), Action::notify(),
                 Action::deleteAfter(7), Action::trash()});
}

// A Qt JSON document has an array or an object at its top, so the text is wrapped in brackets and
// the first element taken; this lets a bare string such as "moveTo" be tested too. The check on
// the document catches a mistyped literal, which would otherwise look like a proper refusal by the
// reader.
QJsonValue parse(const char* json) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    EXPECT_TRUE(document.isArray()) << json;
    return document.array().at(0);
}

} // namespace

TEST(FolderRuleTest, ANewRuleIsEnabledWithAFreshIdentity) {
    const Rule a("A", "/f", true, {}, {});
    const Rule b("A", "/f", true, {}, {});
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    // Equality takes in the id, so two rules made from the same arguments are still different
    // rules.
    EXPECT_NE(a, b);
}

TEST(FolderRuleTest, ARuleReadsBackAsWrittenInOrder) {
    Rule rule = everyKindOfRule();
    // The constructor sets enabled to true, so false is the value that shows whether the member is
    // really read back.
    rule.enabled = false;
    const QJsonObject json = rule.toJson();
    // QUuid gives lower-case text, whereas the stored form is upper case without braces; the
    // comparison is on the exact characters.
    EXPECT_EQ(json.value("id").toString(), rule.id.toString(QUuid::WithoutBraces).toUpper());
    // A case is stored as an object under its own name, with its payload under "_0". A case
    // without a payload holds an empty object.
    EXPECT_EQ(json.value("actions").toArray().at(8).toObject(), (QJsonObject{{"trash", QJsonObject{}}}));
    EXPECT_EQ(json.value("conditions").toArray().at(3).toObject(),
              (QJsonObject{{"kindIs", QJsonObject{{"_0", "screenshot"}}}}));
    EXPECT_EQ(json.value("conditions").toArray().at(2).toObject(),
              (QJsonObject{{"extensionIs", QJsonObject{{"_0", QJsonArray{"jpg", "PNG"}}}}}));
    const std::optional<Rule> read = Rule::fromJson(json);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, rule);
    // The 64-bit payload survives whole.
    EXPECT_EQ(read->conditions[5].number, 9000000000000000000);
}

TEST(FolderRuleTest, ConditionAndActionObjectsNameExactlyOneCase) {
    QString error;
    // Just the known case names are counted. Two of them are too many, and an object with none but
    // unknown keys counts as having zero, with the same message. An unknown key beside a known one
    // does no harm, as "note" shows further down.
    EXPECT_FALSE(Condition::fromJson(parse(R"({"nameContains":{"_0":"a"},"hasTag":{"_0":"b"}})"), &error));
    EXPECT_EQ(error, "Invalid number of keys found, expected one.");
    error.clear();
    EXPECT_FALSE(Condition::fromJson(parse(R"({"other":{"_0":"a"}})"), &error));
    EXPECT_EQ(error, "Invalid number of keys found, expected one.");
    EXPECT_FALSE(Action::fromJson(parse(R"({})"), &error));
    EXPECT_EQ(error, "Invalid number of keys found, expected one.");

    EXPECT_EQ(Condition::fromJson(parse(R"({"nameContains":{"_0":"a"},"note":1})")),
              Condition::nameContains("a"));
    // What is inside the object of a case without a payload is ignored, but the value must still
    // be an object: the array in the next list is refused.
    EXPECT_EQ(Action::fromJson(parse(R"({"trash":{"anything":[1,2]}})")), Action::trash());
    EXPECT_EQ(Action::fromJson(parse(R"({"notify":{}})")), Action::notify());

    // Numbers are not converted: neither the text "5" nor the fraction 1.5 is accepted as a count
    // of days.
    const char* broken[] = {
        R"({"trash":[]})",
        R"({"moveTo":{}})",
        R"({"moveTo":{"_0":5}})",
        R"({"deleteAfter":{"_0":"5"}})",
        R"({"deleteAfter":{"_0":1.5}})",
        R"("moveTo")",
    };
    for (const char* json : broken)
        EXPECT_FALSE(Action::fromJson(parse(json))) << json;
    // Kind names are matched with their case, so "Image" fails. One element that is not a string
    // makes the whole extension list fail instead of being dropped.
    const char* brokenConditions[] = {
        R"({"kindIs":{"_0":"picture"}})",  R"({"kindIs":{"_0":"Image"}})",
        R"({"extensionIs":{"_0":"jpg"}})", R"({"extensionIs":{"_0":["jpg",1]}})",
        R"({"sizeOver":{"_0":"10"}})",     R"({"words":{"_0":null}})",
    };
    for (const char* json : brokenConditions)
        EXPECT_FALSE(Condition::fromJson(parse(json))) << json;
}

TEST(FolderRuleTest, ARuleMissingAnyMemberOrHoldingABadPartDoesNotRead) {
    // Each check changes a fresh copy of this readable object in one place, so a refusal can be
    // put down to that change alone.
    const QJsonObject good = everyKindOfRule().toJson();
    for (const char* member : {"id", "name", "folder", "enabled", "matchAll", "conditions", "actions"}) {
        QJsonObject missing = good;
        missing.remove(QLatin1String(member));
        EXPECT_FALSE(Rule::fromJson(missing)) << member;
    }
    QJsonObject extra = good;
    extra.insert("comment", "ignored");
    EXPECT_TRUE(Rule::fromJson(extra));
    QJsonObject wrongType = good;
    wrongType.insert("enabled", "yes");
    EXPECT_FALSE(Rule::fromJson(wrongType));
    QJsonObject badId = good;
    badId.insert("id", "not-a-uuid");
    EXPECT_FALSE(Rule::fromJson(badId));
    QJsonObject badAction = good;
    badAction.insert("actions", QJsonArray{QJsonObject{{"explode", QJsonObject{}}}});
    EXPECT_FALSE(Rule::fromJson(badAction));
}

TEST(FolderRuleTest, ConditionTexts) {
    // Sizes use decimal units and are rounded: 5000000 bytes read as 5 MB, and 1500 bytes as 2 KB.
    const std::pair<Condition, const char*> cases[] = {
        {Condition::nameContains("inv"), "name contains “inv”"},
        {Condition::nameMatches("^inv"), "name matches /^inv/"},
        {Condition::extensionIs({"jpg", "png"}), "extension is .jpg or .png"},
        {Condition::extensionIs({}), "extension is "},
        {Condition::kindIs(SearchQuery::Kind::pdf), "kind is pdf"},
        {Condition::sizeOver(5000000), "size over 5 MB"},
        {Condition::sizeUnder(1500), "size under 2 KB"},
        {Condition::sizeUnder(1), "size under 1 byte"},
        {Condition::olderThanDays(1), "not changed for 1 days"},
        {Condition::olderThanDays(30), "not changed for 30 days"},
        {Condition::downloadedFrom("example.com"), "downloaded from example.com"},
        {Condition::hasTag("Red"), "tagged Red"},
        {Condition::words("pdfs"), "it is “pdfs”"},
        {Condition::words(""), "any file"},
    };
    for (const auto& [condition, text] : cases)
        EXPECT_EQ(condition.summary(), QString::fromUtf8(text));
}

TEST(FolderRuleTest, ActionTexts) {
    const QString home = FileName::decode(SupportPaths::home());
    // The home folder is shortened to "~" just where a path component ends. The path home +
    // "x/Archive" begins with the same characters but names another folder, so it is shown in
    // full.
    const std::pair<Action, QString> cases[] = {
        {Action::moveTo(home + "/Archive"), "move to ~/Archive"},
        {Action::moveTo(home), "move to ~"},
        {Action::moveTo(home + "x/Archive"), "move to " + home + "x/Archive"},
        {Action::copyTo("/srv/backup"), "copy to /srv/backup"},
        {Action::rename("{name} {date}"), "rename to “{name} {date}”"},
        {Action::addTag("Tax"), "tag Tax"},
        {Action::trash(), "move to the Trash"},
        {Action::convertImage("heic"), "convert to HEIC"},
        {Action::compress(), "compress"},
        {Action::notify(), "notify me"},
        {Action::deleteAfter(1), "move to the Trash after 1 day"},
        {Action::deleteAfter(0), "move to the Trash after 0 days"},
        {Action::deleteAfter(2), "move to the Trash after 2 days"},
    };
    for (const auto& [action, text] : cases)
        EXPECT_EQ(action.summary(), text);
}

TEST(FolderRuleTest, RuleTextsJoinConditionsByTheirCombination) {
    Rule rule("R", "/f", false, {Condition::extensionIs({"pdf"}), Condition::nameContains("inv")},
              {Action::moveTo("/x"), Action::notify()});
    EXPECT_EQ(rule.summary(), "When extension is .pdf or name contains “inv”: move to /x, then notify me");
    rule.matchAll = true;
    EXPECT_EQ(rule.summary(), "When extension is .pdf and name contains “inv”: move to /x, then notify me");
    // With no conditions the sentence keeps its frame, leaving nothing between "When " and the
    // colon.
    rule.conditions.clear();
    EXPECT_EQ(rule.summary(), "When : move to /x, then notify me");
}

TEST(FolderRuleTest, OnlyAPictureConversionWaitsForItsPerformer) {
    // The converter is a static member, so this assignment holds for the whole process and not for
    // one rule or action.
    Rule::imageConverter = nullptr;
    EXPECT_FALSE(Action::convertImage("jpeg").isAvailable());
    EXPECT_TRUE(Action::compress().isAvailable());
    EXPECT_TRUE(Action::moveTo("/x").isAvailable());
}

