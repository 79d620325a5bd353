/*
 * Turns file names from bytes into text and file URLs and back, and checks that no byte is lost
 * even where a name isn't valid UTF-8. Such bytes are carried as escapes inside the text, which
 * isLossless reports and displayText replaces for showing. The remaining tests cover folder URLs
 * and the clean-up of dot components.
 */
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

struct RoundTrip {
    const char* label;
    QByteArray bytes;
    // What isLossless must say about the decoded text. False doesn't mean that bytes get lost, as
    // encode must restore them in either case.
    bool lossless;
};

class FileNameRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The URL must give back the same bytes, and its last component the same text as decoding the name
// directly, so both routes have to use the same escapes.
TEST_P(FileNameRoundTrip, DecodesAndEncodesToTheSameBytes) {
    const RoundTrip& c = GetParam();
    const QString text = FileName::decode(c.bytes);
    EXPECT_EQ(FileName::encode(text), c.bytes) << c.label;
    EXPECT_EQ(FileName::isLossless(text), c.lossless) << c.label;
    // Through a file URL and back.
    const QUrl url = FileUrl::fromPath("/tmp/" + c.bytes);
    EXPECT_EQ(FileUrl::path(url), "/tmp/" + c.bytes) << c.label;
    EXPECT_EQ(FileUrl::lastComponent(url), text) << c.label;
}

// The reserved case is valid UTF-8 for U+F780, yet it must count as not lossless: kept as it is,
// it would look like the escape of a raw byte.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameRoundTrip,
    ::testing::Values(RoundTrip{"ascii", "report.pdf", true},
                      RoundTrip{"utf8", QByteArray("r\xc3\xa9sum\xc3\xa9.txt"), true},
                      RoundTrip{"emoji", QByteArray("\xf0\x9f\x98\x80 smile"), true},
                      RoundTrip{"latin1 byte", QByteArray("caf\xe9"), false},
                      RoundTrip{"lone continuation", QByteArray("a\x80z"), false},
                      RoundTrip{"truncated sequence", QByteArray("a\xe2\x82"), false},
                      RoundTrip{"overlong slash", QByteArray("a\xc0\xaf"), false},
                      RoundTrip{"encoded surrogate", QByteArray("\xed\xa0\x80"), false},
                      RoundTrip{"reserved code point itself", QByteArray("\xef\x9e\x80x"), false},
                      RoundTrip{"url specials", QByteArray("a#b?c%d e;f"), true},
                      RoundTrip{"all high bytes", QByteArray("\xff\xfe\xfd"), false}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "latin1 byte" becomes
        // "latin1_byte". The cast keeps isalnum from getting a negative value.
        std::string s = info.param.label;
        for (char& ch : s)
            if (!isalnum(uchar(ch))) ch = '_';
        return s;
    });

TEST(FileName, DisplayTextMarksEscapedBytes) {
    EXPECT_EQ(FileName::displayText(FileName::decode(QByteArray("caf\xe9"))), QStringLiteral("caf\uFFFD"));
    EXPECT_EQ(FileName::displayText(QStringLiteral("plain")), QStringLiteral("plain"));
}

// The slash marks a folder in the URL only: path drops it, except for the root, where it is the
// whole path.
TEST(FileUrl, FolderUrlsEndInSlashAndPathsDoNot) {
    const QUrl folder = FileUrl::fromPath("/home/user/Docs", true);
    EXPECT_TRUE(FileUrl::isDirectoryUrl(folder));
    EXPECT_EQ(FileUrl::path(folder), "/home/user/Docs");
    EXPECT_EQ(FileUrl::path(FileUrl::fromPath("/")), "/");
    EXPECT_EQ(FileUrl::path(FileUrl::parent(folder)), "/home/user");
    EXPECT_EQ(FileUrl::path(FileUrl::appending(folder, QStringLiteral("a b"))), "/home/user/Docs/a b");
}

TEST(FileUrl, StandardizesDotComponents) {
    struct Case {
        QByteArray in, out;
    } cases[] = {{"/a/./b/../c", "/a/c"}, {"//a//b/", "/a/b"}, {"/..", "/"}, {"/a/b/..", "/a"}};
    // In the first case the single dot goes and the two dots cancel b, leaving /a/c. At the root
    // there is nothing to go up to, so /.. stays /.
    for (const Case& c : cases) EXPECT_EQ(FileUrl::standardizedPath(c.in), c.out) << c.in.constData();
    EXPECT_EQ(FileUrl::path(FileUrl::standardized(FileUrl::fromPath("/x/./y/", true))), "/x/y");
}

} // namespace
