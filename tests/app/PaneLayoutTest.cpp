// The stored form of a window's pane layout: one case key per node, a round
// trip through JSON, and the errors of values that are not a layout.
#include "Browser/Window/PaneLayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "common/TestSupport.h"
#include <gtest/gtest.h>

namespace kestrove {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// PaneLayout. With it a failed comparison prints the two layouts as compact JSON; without it
// GoogleTest would fall back to a dump of raw bytes.
inline void PrintTo(const PaneLayout& layout, std::ostream* out) {
    *out << QJsonDocument(layout.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
} // namespace kestrove

using namespace kestrove;

namespace {

// A JSON value from its text (an object, an array, a number …).
QJsonValue valueOf(const QByteArray& json) {
    QJsonParseError error{};
    // The brackets let any JSON value be parsed, since a document's top level must be an object or
    // an array. The text "pane" in quotes becomes a one-element array and at(0) takes the string
    // out again; [1] becomes [[1]] and comes back as the array [1].
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // Malformed text is reported here but does not stop the helper: the array is then empty and
    // the caller gets an undefined value.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    return document.array().at(0);
}

// The layout as text and read back, as a workspace file keeps it.
PaneLayout reread(const PaneLayout& layout) {
    // Going through bytes, not just through the QJsonObject, also puts the writing and parsing of
    // numbers and strings to the test.
    return PaneLayout::fromJson(valueOf(QJsonDocument(layout.toJson()).toJson(QJsonDocument::Compact)));
}

// Other tests rely on this shape: child 0 is a pane, child 1 an inner split whose child 1 is the
// module. The outer fractions add up to 0.998, so the round trip also shows that they are not
// rescaled to 1.
PaneLayout sample() {
    // Documents on the left; on the right Downloads above a terminal.
    return PaneLayout::split(
        true,
        {PaneLayout::pane(QStringLiteral("/home/u/Documents"), QStringLiteral("list")),
         PaneLayout::split(false,
                           {PaneLayout::pane(QStringLiteral("/home/u/Downloads"), QStringLiteral("icons")),
                            PaneLayout::module(QStringLiteral("terminal"))},
                           {0.6, 0.4})},
        {0.499, 0.499});
}

TEST(PaneLayout, RoundTripsThroughJson) {
    // The odd ones matter: a split without children, a mode no view has to know, and one child
    // with three fractions. Reading must neither reject nor repair them.
    const PaneLayout layouts[] = {
        sample(),
        PaneLayout::pane(QStringLiteral("/"), QStringLiteral("mosaic")),
        PaneLayout::module(QStringLiteral("notes")),
        PaneLayout::split(false, {}, {}),
        // A name that is not valid UTF-8 decodes to reserved code points and must survive.
        PaneLayout::pane(QString::fromUtf16(u"/tmp/a\uF7FFb"), QStringLiteral("unknownMode")),
        PaneLayout::split(true, {PaneLayout::module(QStringLiteral("shelf"))}, {0.1, 0.2, 0.7}),
    };
    for (const PaneLayout& layout : layouts)
        EXPECT_EQ(reread(layout), layout);
}

TEST(PaneLayout, EachNodeIsAnObjectWithOneCaseKey) {
    const QJsonObject root = sample().toJson();
    // Comparing the whole key list also catches a second key beside "split". Below, a missing key
    // or index yields an empty value, so a wrong shape ends in a failed expectation and not in a
    // crash.
    ASSERT_EQ(root.keys(), QStringList{QStringLiteral("split")});
    const QJsonObject split = root.value(QStringLiteral("split")).toObject();
    EXPECT_TRUE(split.value(QStringLiteral("vertical")).toBool());
    EXPECT_EQ(split.value(QStringLiteral("fractions")).toArray().size(), 2);
    const QJsonObject pane = split.value(QStringLiteral("children")).toArray().at(0).toObject();
    EXPECT_EQ(pane.value(QStringLiteral("pane")).toObject().value(QStringLiteral("mode")).toString(),
              u"list");
    const QJsonObject inner = split.value(QStringLiteral("children")).toArray().at(1).toObject();
    const QJsonObject module = inner.value(QStringLiteral("split"))
                                   .toObject()
                                   .value(QStringLiteral("children"))
                                   .toArray()
                                   .at(1)
                                   .toObject();
    EXPECT_EQ(module.value(QStringLiteral("module")).toObject().value(QStringLiteral("kind")).toString(),
              u"terminal");
    // Numbers are written as the shortest text that reads back the same.
    EXPECT_TRUE(QJsonDocument(sample().toJson()).toJson(QJsonDocument::Compact).contains("0.499"));
}

TEST(PaneLayout, DerivedValues) {
    // Only leaves count, and a module is one of them: Documents, Downloads and the terminal make
    // 3, the two splits add nothing.
    EXPECT_EQ(sample().paneCount(), 3);
    // Folders come in the order of the children, outer before inner here; the terminal contributes
    // none.
    EXPECT_EQ(sample().folders(), (QStringList{"/home/u/Documents", "/home/u/Downloads"}));
    EXPECT_EQ(sample().moduleKinds(), QStringList{"terminal"});
    EXPECT_EQ(PaneLayout::split(true, {}, {}).paneCount(), 0);
    EXPECT_EQ(PaneLayout::module(QStringLiteral("x")).paneCount(), 1);
    EXPECT_TRUE(PaneLayout::module(QStringLiteral("x")).folders().isEmpty());
    // Equality looks at every field.
    EXPECT_NE(PaneLayout::split(true, {}, {0.5}), PaneLayout::split(true, {}, {0.6}));
    EXPECT_NE(PaneLayout::split(true, {}, {}), PaneLayout::split(false, {}, {}));
    EXPECT_NE(PaneLayout::pane("/a", "list"), PaneLayout::module("list"));
}

TEST(PaneLayout, DecodingRules) {
    struct Case {
        const char* json;
        const char* error; // none: decodes
    };
    // No known key, and two known keys, give this same message. An unknown key is not counted:
    // "other" alone fails, while "note" beside "pane" decodes.
    const char* invalidKeys = "Invalid number of keys found, expected one.";
    const Case cases[] = {
        {R"({"pane":{"path":"/a","mode":"list"},"split":{"vertical":true,"children":[],"fractions":[]}})",
         invalidKeys},
        {R"({})", invalidKeys},
        {R"({"other":{}})", invalidKeys},
        {R"({"pane":{"path":"/a","mode":"list"},"note":1})", nullptr},
        {R"({"pane":{"path":"/a","mode":"list","extra":true}})", nullptr},
        {R"({"pane":{"path":"/a"}})", "No value associated with key \"mode\"."},
        {R"({"pane":{"path":"/a","mode":"nonsense"}})", nullptr},
        {R"({"pane":{"path":7,"mode":"list"}})", "Expected to decode a string."},
        {R"({"pane":[]})", "Expected to decode a keyed container."},
        {R"({"module":{"kind":"radio"}})", nullptr},
        {R"({"split":{"vertical":"yes","children":[],"fractions":[]}})", "Expected to decode a Boolean."},
        {R"({"split":{"vertical":true,"children":[{}],"fractions":[]}})", invalidKeys},
        {R"({"split":{"vertical":true,"children":[],"fractions":["a"]}})", "Expected to decode a number."},
        {R"({"split":{"vertical":true,"children":[]}})", "No value associated with key \"fractions\"."},
        {R"([1])", "Expected to decode a layout node."},
        {R"("pane")", "Expected to decode a layout node."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (!c.error) {
            EXPECT_NO_THROW(PaneLayout::fromJson(valueOf(c.json)));
            continue;
        }
        try {
            PaneLayout::fromJson(valueOf(c.json));
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const PaneLayout::DecodingError& e) {
            EXPECT_EQ(e.detail, QString::fromUtf8(c.error));
        }
    }
    // The failing node is named by its path.
    try {
        PaneLayout::fromJson(valueOf(
            R"({"split":{"vertical":true,"children":[{"pane":{"path":"/a","mode":"list"}},{}],"fractions":[]}})"));
        ADD_FAILURE() << "decoded";
    } catch (const PaneLayout::DecodingError& e) {
        // Child 0 is valid and child 1 is the empty object, so the path ends in 1: indexes count
        // from zero.
        EXPECT_EQ(e.codingPath, QStringLiteral("split.children.1"));
    }
}

} // namespace
