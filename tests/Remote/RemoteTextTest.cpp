/*
 * Checks two strict text parsers against tables of inputs and expected results, where an empty
 * optional means that the input must be refused as a whole and not read in part.
 */
#include "FileCore/Remote/RemoteText.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

TEST(RemoteText, PercentDecodingIsStrict) {
    struct Case {
        const char* text;
        bool plusIsSpace;
        std::optional<QByteArray> decoded;
    };
    // The case with %00 gives its length, 3, because a QByteArray built from a bare char pointer
    // would end at the null byte.
    const Case cases[] = {
        {"plain", false, QByteArray("plain")},
        {"a%2Fb%20c", false, QByteArray("a/b c")},
        {"%e2%9c%93", false, QByteArray("\xe2\x9c\x93")},
        {"%FF%00x", false, QByteArray("\xff\0x", 3)},
        {"a+b", false, QByteArray("a+b")},
        {"a+b", true, QByteArray("a b")},
        {"%", false, std::nullopt},
        {"%4", false, std::nullopt},
        {"%4G", false, std::nullopt},
        {"ab%", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteText::percentDecode(QByteArrayView(c.text), c.plusIsSpace), c.decoded) << c.text;
}

TEST(RemoteText, CountsAreWholeNonNegativeNumbers) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
    };
    // Both overloads must agree. 9223372036854775807 is the largest int64_t and passes; one more
    // has to be refused, not wrapped round.
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteText::parseCount(QByteArrayView(c.text)), c.value) << c.text;
        EXPECT_EQ(RemoteText::parseCount(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

} // namespace
