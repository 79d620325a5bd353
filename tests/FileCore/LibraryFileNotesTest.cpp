/*
 * Checks what FileNotes can tell about a file beyond its content: a last-opened time packed into
 * bytes, a screenshot recognised by name, and download addresses kept in extended attributes. The
 * first two tests feed tables of literals to the parsing, while the later ones write real files in
 * a TempDir because attributes belong to the file system. The last test pins the answers for a
 * plain file that has none of these notes.
 */
#include "FileCore/Library/FileNotes.h"

#include "FileCore/Search/SearchQuery.h"
#include "platform/ExtendedAttributes.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Seconds go in the first eight bytes and nanoseconds in the next eight, both little-endian. Both
// offsets are fixed, so size must be at least 16; a larger size leaves zeros at the end.
QByteArray note(int64_t seconds, int64_t nanoseconds, qsizetype size = 16) {
    QByteArray bytes(size, '\0');
    qToLittleEndian<qint64>(seconds, bytes.data());
    qToLittleEndian<qint64>(nanoseconds, bytes.data() + 8);
    return bytes;
}

TEST(LibraryFileNotes, LastOpenedNote) {
    struct Case {
        QByteArray note;
        std::optional<Date> date;
    };
    // Both ends of the accepted range are exclusive: 631152000 is refused and 631152001 read,
    // 4102444799 is read and 4102444800 refused. Fifteen bytes are too few, while bytes past the
    // sixteenth are ignored.
    const Case cases[] = {
        {note(1700000000, 0).left(15), std::nullopt},
        {note(631152000, 0), std::nullopt},
        {note(631152001, 0), Date::fromUnix(631152001.0)},
        {note(4102444799, 0), Date::fromUnix(4102444799.0)},
        {note(4102444800, 0), std::nullopt},
        {note(-5, 0), std::nullopt},
        {note(1700000000, 500000000), Date::fromUnix(1700000000.5)},
        {note(1700000000, 0, 32), Date::fromUnix(1700000000.0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNotes::lastOpenedNote(c.note), c.date) << c.note.toHex().constData();
}

TEST(LibraryFileNotes, ScreenshotNames) {
    struct Case {
        const char* name;
        bool screenshot;
    };
    // A prefix must open the name, so "My screenshot.png" fails. Case, the apostrophe's shape and
    // the way an accent is composed do not matter, but leaving out the apostrophe and accent does.
    const Case cases[] = {
        {"Screenshot 2024-05-01 at 10.00.00.png", true},
        {"SCREEN SHOT 2019-01-01.png", true},
        {"Screen Recording 2024-05-01.mov", true},
        {"Bildschirmfoto 2024-05-01 um 10.00.00.png", true},
        {"Capture d\u2019\u00e9cran 2024.png", true},
        {"Capture d'e\u0301cran 2024.png", true}, // decomposed e-acute
        {"CAPTURA DE ECRA\u0303 1.png", true},    // decomposed and upper case
        {"\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8 2024-05-01.png", true},
        {"\u0421\u043d\u0438\u043c\u043e\u043a \u044d\u043a\u0440\u0430\u043d\u0430 1.png", true},
        {"Ekran Resmi 2024.png", true},
        {"IMG_1.png", false},
        {"My screenshot.png", false},
        {"Capture d ecran.png", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        // Nothing was created at this path, so the answer has to come from the name.
        EXPECT_EQ(FileNotes::isScreenshot(dir.path("none"), name), c.screenshot) << c.name;
    }
    // Adding or removing a prefix must change this number too.
    EXPECT_EQ(FileNotes::screenshotPrefixes().size(), 22);
}

TEST(LibraryFileNotes, WhereFromsReadTheBrowsersAttributes) {
    TempDir dir;
    const QByteArray both = dir.writeFile("both.zip");
    const QByteArray page = dir.writeFile("page-only.zip");
    const QByteArray empty = dir.writeFile("empty-origin.zip");
    const QByteArray none = dir.writeFile("none.zip");
    // This first write also probes for support: a file system that refuses user attributes skips
    // the test instead of failing it.
    if (!ExtendedAttributes::set(both, "user.xdg.origin.url", "https://files.example.com/a.zip"))
        GTEST_SKIP() << "no user attributes on this file system";
    ExtendedAttributes::set(both, "user.xdg.referrer.url", "https://example.com/downloads");
    ExtendedAttributes::set(page, "user.xdg.referrer.url", "https://example.com/page");
    // An empty origin counts as no origin, so whereFroms gives the referrer alone and attribute
    // gives nullopt, just as for a file without the attribute.
    ExtendedAttributes::set(empty, "user.xdg.origin.url", "");
    ExtendedAttributes::set(empty, "user.xdg.referrer.url", "https://example.com/p");
    const QByteArray link = dir.makeSymlink("link.zip", "both.zip");

    // Order matters here: the origin comes before the referrer.
    const QStringList expected{QStringLiteral("https://files.example.com/a.zip"),
                               QStringLiteral("https://example.com/downloads")};
    EXPECT_EQ(FileNotes::whereFroms(both), expected);
    EXPECT_EQ(FileNotes::whereFroms(page), QStringList{QStringLiteral("https://example.com/page")});
    EXPECT_EQ(FileNotes::whereFroms(empty), QStringList{QStringLiteral("https://example.com/p")});
    EXPECT_TRUE(FileNotes::whereFroms(none).isEmpty());
    EXPECT_TRUE(FileNotes::whereFroms(link).isEmpty()); // a link is not followed
    EXPECT_TRUE(FileNotes::whereFroms(dir.path("missing.zip")).isEmpty());
    // The search language reads the same attributes.
    EXPECT_EQ(DownloadSourceServices::whereFromsOf(both), expected);

    EXPECT_EQ(FileNotes::attribute("user.xdg.origin.url", both),
              QByteArray("https://files.example.com/a.zip"));
    EXPECT_EQ(FileNotes::attribute("user.xdg.origin.url", empty), std::nullopt);
    EXPECT_EQ(FileNotes::attribute("user.xdg.origin.url", none), std::nullopt);
}

TEST(LibraryFileNotes, NotesLinuxDoesNotKeep) {
    TempDir dir;
    const QByteArray file = dir.writeFile("Report.pdf");
    EXPECT_FALSE(FileNotes::isDataless(file));
    EXPECT_EQ(FileNotes::lastOpened(file), std::nullopt);
    EXPECT_EQ(FileNotes::quarantineAgent(file), std::nullopt);
    EXPECT_EQ(FileNotes::sourceOf(file), std::nullopt);
}

} // namespace
