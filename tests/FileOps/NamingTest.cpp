/*
 * Checks the rules for file names: which ones are refused, how a name divides into base and
 * extension, and how a free name is found for a copy. keepBoth and duplicate ask a caller-supplied
 * test whether a name exists, so these tests need no disk. Both build on the same split: the
 * number or the word "copy" goes before the extension of a file, but at the end of a folder's
 * name.
 */
#include "FileOps/Naming.h"

#include "platform/FileName.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The set moves into the returned function, which therefore owns its names and can outlive the
// argument. Names are compared exactly, case included.
Naming::ExistsTest taken(QSet<QString> names) {
    return [names = std::move(names)](const QString& n) { return names.contains(n); };
}
// Accepts the first candidate, so the result shows how that candidate is formed.
const Naming::ExistsTest nothingTaken = [](const QString&) { return false; };

} // namespace

// An empty optional means the name is acceptable. A name of spaces counts as empty, but a lone tab
// is allowed, as are leading dots, colons and outer spaces. The limit is 255 bytes, not
// characters: the euro sign takes three bytes in UTF-8, so 85 of them fit and 86 don't.
TEST(Naming, ProblemRulesInOrder) {
    struct Case {
        QString name;
        std::optional<QString> problem;
    } cases[] = {
        {QString(), QStringLiteral("A name can't be empty.")},
        {QStringLiteral("   "), QStringLiteral("A name can't be empty.")},
        {QStringLiteral("\t"), std::nullopt},
        {QStringLiteral("."), QStringLiteral("“.” is reserved by the system.")},
        {QStringLiteral(".."), QStringLiteral("“..” is reserved by the system.")},
        {QStringLiteral("a/b"), QStringLiteral("A name can't contain “/”.")},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), QStringLiteral("A name can't contain a NUL character.")},
        {QString(255, QLatin1Char('a')), std::nullopt},
        {QString(256, QLatin1Char('a')), QStringLiteral("That name is too long.")},
        {QString(86, QChar(0x20AC)), QStringLiteral("That name is too long.")}, // 258 UTF-8 bytes
        {QString(85, QChar(0x20AC)), std::nullopt},                             // 255 bytes
        {QStringLiteral(" .hidden: x "), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Naming::problem(c.name), c.problem) << c.name.toStdString();
}

// The length has to be measured on the bytes that encoding back would produce. Measuring the
// decoded text as ordinary UTF-8 could refuse a name that the disk already holds.
TEST(Naming, LengthCountsTheBytesOfNamesThatAreNotUtf8) {
    // 255 raw bytes that are not UTF-8 decode to 255 escape characters and
    // encode back to 255 bytes: allowed; one more is too long.
    const QString ok = FileName::decode(QByteArray(255, '\xff'));
    EXPECT_EQ(Naming::problem(ok), std::nullopt);
    EXPECT_EQ(Naming::problem(FileName::decode(QByteArray(256, '\xff'))),
              QStringLiteral("That name is too long."));
}

// The last dot divides a file name, unless it comes first (".bashrc") or last ("a."); then the
// whole name is the base. A folder name isn't divided, so "Reports 2024.old" stays whole.
TEST(Naming, SplitJoinAndDisplayName) {
    struct Case {
        QString name;
        bool folder;
        QString base, ext;
    } cases[] = {
        {QStringLiteral(".bashrc"), false, QStringLiteral(".bashrc"), {}},
        {QStringLiteral("a."), false, QStringLiteral("a."), {}},
        {QStringLiteral("a.b"), false, QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("archive.tar.gz"), false, QStringLiteral("archive.tar"), QStringLiteral("gz")},
        {QStringLiteral("Reports 2024.old"), true, QStringLiteral("Reports 2024.old"), {}},
        {QStringLiteral("notes"), false, QStringLiteral("notes"), {}},
    };
    for (const Case& c : cases) {
        const auto parts = Naming::split(c.name, c.folder);
        EXPECT_EQ(parts.base, c.base) << c.name.toStdString();
        EXPECT_EQ(parts.ext, c.ext) << c.name.toStdString();
        // Joining must give back the exact name. With an empty extension no dot is added, which is
        // why "a." has to keep its dot in the base.
        EXPECT_EQ(Naming::join(parts.base, parts.ext), c.name);
    }
    EXPECT_EQ(Naming::displayName(QStringLiteral("photo.jpg")), QStringLiteral("photo"));
    EXPECT_EQ(Naming::displayName(QStringLiteral(".profile")), QStringLiteral(".profile"));
}

// A number after the last space is raised by one if it is at least 2; otherwise " 2" is added. So
// "report 2" gives "report 3", but "report 1" gives "report 1 2". "+7" is read as 7 and loses its
// sign, while "-7" is below 2. The twenty-digit number doesn't fit a 64-bit integer and is treated
// as plain text. "report " already ends in a space, hence the two spaces in its result.
TEST(Naming, KeepBothContinuesATrailingNumber) {
    struct Case {
        QString name;
        bool folder;
        QString expected;
    } cases[] = {
        {QStringLiteral("report.pdf"), false, QStringLiteral("report 2.pdf")},
        {QStringLiteral("report 2.pdf"), false, QStringLiteral("report 3.pdf")},
        {QStringLiteral("report 1.pdf"), false, QStringLiteral("report 1 2.pdf")},
        {QStringLiteral("report 0.pdf"), false, QStringLiteral("report 0 2.pdf")},
        {QStringLiteral("report +7.pdf"), false, QStringLiteral("report 8.pdf")},
        {QStringLiteral("report -7.pdf"), false, QStringLiteral("report -7 2.pdf")},
        {QStringLiteral("report .pdf"), false, QStringLiteral("report  2.pdf")},
        {QStringLiteral("Reports 2024.old"), true, QStringLiteral("Reports 2024.old 2")},
        {QStringLiteral("Reports 2024.old"), false, QStringLiteral("Reports 2025.old")},
        {QStringLiteral("v 99999999999999999999"), false, QStringLiteral("v 99999999999999999999 2")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Naming::keepBoth(c.name, c.folder, nothingTaken), c.expected) << c.name.toStdString();
    // Candidates are tried upward from 2; with 2 and 3 taken the answer is 4.
    EXPECT_EQ(Naming::keepBoth(QStringLiteral("report.pdf"), false,
                               taken({QStringLiteral("report 2.pdf"), QStringLiteral("report 3.pdf")})),
              QStringLiteral("report 4.pdf"));
    // The given name is never offered, even when it is free.
    EXPECT_EQ(Naming::keepBoth(QStringLiteral("a 5"), false, nothingTaken), QStringLiteral("a 6"));
}

// Adds " copy" to the base and numbers it from 2 when that name is taken. Unlike keepBoth it
// doesn't continue what is there: "photo copy" becomes "photo copy copy", and "Photos 2021" keeps
// its number and gains the word.
TEST(Naming, DuplicateAddsCopy) {
    EXPECT_EQ(Naming::duplicate(QStringLiteral("photo.jpg"), false, nothingTaken),
              QStringLiteral("photo copy.jpg"));
    EXPECT_EQ(
        Naming::duplicate(QStringLiteral("photo.jpg"), false, taken({QStringLiteral("photo copy.jpg")})),
        QStringLiteral("photo copy 2.jpg"));
    EXPECT_EQ(Naming::duplicate(QStringLiteral("Photos"), true, nothingTaken), QStringLiteral("Photos copy"));
    EXPECT_EQ(Naming::duplicate(QStringLiteral("photo copy.jpg"), false, nothingTaken),
              QStringLiteral("photo copy copy.jpg"));
    EXPECT_EQ(Naming::duplicate(QStringLiteral("Photos 2021"), true, nothingTaken),
              QStringLiteral("Photos 2021 copy"));
}
