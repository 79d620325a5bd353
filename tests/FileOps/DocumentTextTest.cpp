/*
 * Checks how files are sorted by kind and turned into text, and above all when they give none. The
 * tests start with functions that need only a name, bytes or a string, and go on to reads of files
 * made in a temporary folder, with links, a pipe and a device among them. No text is std::nullopt
 * from DocumentText, while PictureReader::text gives an empty string. The PDF reader stays set
 * between tests, so the PDF test needs to start without one and removes its own at the end.
 */
#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Documents/PictureReader.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;

TEST(DocumentTextTest, TheKindComesFromTheExtensionAlone) {
    struct Case {
        const char* name;
        DocumentText::Kind kind;
    };
    // A file named just png has no extension and is no picture. The paths need not exist, as only
    // the name is looked at.
    const Case cases[] = {
        {"report.pdf", DocumentText::Kind::pdf},    {"SCAN.PDF", DocumentText::Kind::pdf},
        {"photo.png", DocumentText::Kind::picture}, {"IMG_1.JPG", DocumentText::Kind::picture},
        {"page.tiff", DocumentText::Kind::picture}, {"notes.txt", DocumentText::Kind::other},
        {"main.cpp", DocumentText::Kind::other},    {"README", DocumentText::Kind::other},
        {"png", DocumentText::Kind::other},         {"archive.zip", DocumentText::Kind::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentText::kindOf(FileUrl::fromPath(QByteArray("/tmp/") + c.name)), c.kind) << c.name;
    EXPECT_TRUE(PictureReader::canRead(FileUrl::fromPath("/x/a.pdf")));
    EXPECT_TRUE(PictureReader::canRead(FileUrl::fromPath("/x/a.webp")));
    EXPECT_FALSE(PictureReader::canRead(FileUrl::fromPath("/x/a.txt")));
    EXPECT_FALSE(PictureReader::canRead(FileUrl::fromPath("/x/jpg")));
}

TEST(DocumentTextTest, OnlyTextInUtf8IsText) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool truncated;
        std::optional<QString> expected;
    };
    // The truncated flag decides between two results for the same bytes: E2 82 opens a three-byte
    // sequence, which a prefix may cut and then simply loses, while a whole file that ends there
    // is not UTF-8. The NUL case gives its length, as the array would otherwise end at that byte.
    const Case cases[] = {
        {"plain", "hello\nworld", false, QString("hello\nworld")},
        {"byte-order mark dropped", "\xEF\xBB\xBFhi", false, QString("hi")},
        {"accents", "caf\xC3\xA9", false, QString("caf\u00E9")},
        {"a sequence cut by the end of the prefix", "ab\xE2\x82", true, QString("ab")},
        {"the same sequence in a whole file", "ab\xE2\x82", false, std::nullopt},
        {"a complete sequence at the end of a prefix", "ab\xE2\x82\xAC", true, QString("ab\u20AC")},
        {"invalid bytes", "ab\xFF\xFE", false, std::nullopt},
        {"Latin-1", "caf\xE9 ol\xE9", false, std::nullopt},
        {"a NUL byte", QByteArray("ab\0cd", 5), false, std::nullopt},
        {"nothing", "", false, QString("")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentText::decodeText(c.bytes, c.truncated), c.expected) << c.what;
}

TEST(DocumentTextTest, CharactersAreWhatPeopleSeeAsOne) {
    // Three letters with a combining accent, a thumb with a skin tone and an exclamation mark make
    // 5 characters, although they take 11 UTF-16 units (6 + 4 + 1).
    const QString text = QString("e\u0301").repeated(3) + QStringLiteral("\U0001F44D\U0001F3FD!");
    EXPECT_EQ(DocumentText::characterCount(text), 5);
    EXPECT_EQ(DocumentText::firstCharacters(text, 2), QString("e\u0301").repeated(2));
    EXPECT_EQ(DocumentText::firstCharacters(text, 4),
              QString("e\u0301").repeated(3) + QStringLiteral("\U0001F44D\U0001F3FD"));
    EXPECT_EQ(DocumentText::firstCharacters(text, 100), text);
    EXPECT_EQ(DocumentText::firstCharacters(text, 0), QString());
}

TEST(DocumentTextTest, ReadsAreBoundedAndNeverHang) {
    TempDir dir;
    // A large text file gives its start only, without reading it whole.
    QByteArray big;
    big.reserve(20 * 1024 * 1024);
    while (big.size() < 20 * 1024 * 1024)
        big += "All work and no play makes a dull file.\n";
    dir.writeFile("big.txt", big);
    const std::optional<QString> start = DocumentText::read(dir.url("big.txt"), 100);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->size(), 100);
    EXPECT_TRUE(start->startsWith(QStringLiteral("All work and no play")));
    const std::optional<QByteArray> prefix = DocumentText::readPrefix(dir.path("big.txt"), 1000);
    ASSERT_TRUE(prefix.has_value());
    EXPECT_EQ(prefix->size(), 1000);

    // The literal is split because the E would otherwise be read as a further hex digit of the
    // escape. The length of 9 keeps the NUL bytes.
    dir.writeFile("binary.txt", QByteArray("\x7F"
                                           "ELF\x02\x01\x01\x00\x00",
                                           9));
    // Nothing writes to this pipe, so opening it for reading in the ordinary way would wait
    // forever.
    ASSERT_EQ(::mkfifo(dir.path("fifo.txt").constData(), 0600), 0);
    dir.makeSymlink("zero.txt", "/dev/zero");
    dir.writeFile("real.txt", "Readable text.");
    dir.makeSymlink("link.txt", dir.path("real.txt"));
    dir.makeFolder("folder.txt");

    QElapsedTimer timer;
    timer.start();
    for (const char* name : {"binary.txt", "fifo.txt", "zero.txt", "link.txt", "folder.txt", "missing.txt"}) {
        EXPECT_FALSE(DocumentText::read(dir.url(name), 1000).has_value()) << name;
        // binary.txt is left out, as it is a regular file and fails for its bytes, not for its
        // type.
        if (QByteArray(name) != "binary.txt") {
            EXPECT_FALSE(DocumentText::readPrefix(dir.path(name), 1000).has_value()) << name;
        }
    }
    EXPECT_FALSE(DocumentText::readPrefix("/dev/zero", 1000).has_value());
    EXPECT_EQ(DocumentText::read(dir.url("real.txt"), 1000), QStringLiteral("Readable text."));
    // A remote location is not read here.
    EXPECT_FALSE(
        DocumentText::read(QUrl(QStringLiteral("kestrove-remote://server/real.txt")), 1000).has_value());
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(DocumentTextTest, PdfsAreReadThroughTheInstalledReaderOnly) {
    TempDir dir;
    dir.writeFile("doc.pdf", "%PDF-1.4 not really");
    EXPECT_FALSE(DocumentText::read(dir.url("doc.pdf"), 100).has_value());

    QByteArray seen;
    qsizetype asked = 0;
    // Returns more than was asked for, so the cut to 8 characters must be made by read itself.
    DocumentText::setPdfTextReader([&](const QByteArray& data, qsizetype limit) -> std::optional<QString> {
        seen = data;
        asked = limit;
        return QStringLiteral("The text layer, longer than the limit.");
    });
    EXPECT_EQ(DocumentText::read(dir.url("doc.pdf"), 8), QStringLiteral("The text"));
    EXPECT_EQ(seen, QByteArray("%PDF-1.4 not really"));
    EXPECT_EQ(asked, 8);
    // A PDF's text is never taken from the bytes as text.
    DocumentText::setPdfTextReader([](const QByteArray&, qsizetype) { return std::optional<QString>(); });
    EXPECT_FALSE(DocumentText::read(dir.url("doc.pdf"), 100).has_value());
    DocumentText::setPdfTextReader({});
}

TEST(DocumentTextTest, PicturesThatCannotBeDecodedGiveNoText) {
    TempDir dir;
    dir.writeFile("fake.png", "this is not a picture at all");
    dir.writeFile("empty.jpg", "");
    // The png extension passes for a picture, so it is decoding the content that fails.
    EXPECT_EQ(PictureReader::text(dir.url("fake.png")), QString());
    EXPECT_FALSE(DocumentText::read(dir.url("fake.png"), 100).has_value());
    EXPECT_FALSE(DocumentText::read(dir.url("empty.jpg"), 100).has_value());
    // A text file is never run through recognition.
    dir.writeFile("notes.txt", "words");
    EXPECT_EQ(PictureReader::text(dir.url("notes.txt")), QString());
}
