#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QLocale>
#include <gtest/gtest.h>
#include <cstdio>
#include <sys/xattr.h>

using namespace kestrove;
using test::TempDir;

namespace {

const QByteArray attributeName = QByteArrayLiteral("user.app.kestrove.delete-after");

void writeRaw(const QByteArray& path, const QByteArray& value) {
    ASSERT_EQ(
        ::lsetxattr(path.constData(), attributeName.constData(), value.constData(), size_t(value.size()), 0),
        0);
}

QByteArray readRaw(const QByteArray& path) {
    char buffer[256];
    const ssize_t n = ::lgetxattr(path.constData(), attributeName.constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, n);
}

} // namespace

TEST(DeleteAfterTest, ADateIsStoredAsWholeSecondsSince1970AndReadBack) {
    TempDir dir;
    const QByteArray file = dir.writeFile("a.txt");
    const QUrl url = FileUrl::fromPath(file);
    EXPECT_EQ(Expiry::userAttribute(), attributeName);
    EXPECT_FALSE(Expiry::date(url).has_value());

    Expiry::set(Date::fromUnix(1700000000.75), url);
    EXPECT_EQ(readRaw(file), "1700000000");
    EXPECT_EQ(Expiry::date(url), Date::fromUnix(1700000000.0));

    // Toward 1970 before it, too.
    Expiry::set(Date::fromUnix(-1.5), url);
    EXPECT_EQ(readRaw(file), "-1");
    EXPECT_EQ(Expiry::date(url), Date::fromUnix(-1.0));

    Expiry::set(std::nullopt, url);
    EXPECT_FALSE(Expiry::date(url).has_value());
    EXPECT_TRUE(readRaw(file).isEmpty());
    // Removing again, or from something that isn't there, is no error.
    EXPECT_NO_THROW(Expiry::set(std::nullopt, url));
    EXPECT_NO_THROW(Expiry::set(std::nullopt, dir.url("gone.txt")));
}

TEST(DeleteAfterTest, ValuesOtherToolsWroteAreReadOnlyWhenTheyAreANumberAndNothingElse) {
    TempDir dir;
    const QByteArray file = dir.writeFile("a.txt");
    const QUrl url = FileUrl::fromPath(file);
    const std::pair<QByteArray, std::optional<double>> cases[] = {
        {"1700000000", 1700000000.0},
        {"1700000000.5", 1700000000.5},
        {"1.7e9", 1.7e9},
        {"+12", 12.0},
        {"0x10", 16.0},
        {"-30", -30.0},
        {"1700000000\n", std::nullopt},
        {" 1700000000", std::nullopt},
        {"1700000000 ", std::nullopt},
        {"17 days", std::nullopt},
        {"soon", std::nullopt},
        {QByteArray("12\0", 3), std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        writeRaw(file, value);
        const std::optional<Date> read = Expiry::date(url);
        if (expected)
            EXPECT_EQ(read, Date::fromUnix(*expected)) << value.toStdString();
        else
            EXPECT_FALSE(read.has_value()) << value.toStdString();
    }
    // An empty value is no date.
    ASSERT_EQ(::lsetxattr(file.constData(), attributeName.constData(), "", 0, 0), 0);
    EXPECT_FALSE(Expiry::date(url).has_value());
}

// Linux keeps no user attributes on links: a link's date is kept in the
// settings, for that link only, and its target is never touched.
TEST(DeleteAfterTest, ALinkIsNeverFollowedAndKeepsItsDateInTheSettings) {
    TempDir dir;
    const QByteArray target = dir.writeFile("target.txt");
    const QByteArray link = dir.makeSymlink("link", "target.txt");
    Expiry::set(Date::fromUnix(2000000000.0), FileUrl::fromPath(target));
    Expiry::set(Date::fromUnix(100.9), FileUrl::fromPath(link));
    EXPECT_EQ(Expiry::date(FileUrl::fromPath(link)), Date::fromUnix(100.0));
    EXPECT_EQ(Expiry::date(FileUrl::fromPath(target)), Date::fromUnix(2000000000.0));
    EXPECT_TRUE(UserDefaults::standard().value(Expiry::linkDatesKey).toObject().contains(QString::fromUtf8(link)));

    // Another link put in its place (made while the first still was there) isn't the one dated.
    dir.writeFile("other.txt");
    const QByteArray other = dir.makeSymlink("new link", "other.txt");
    ASSERT_EQ(::rename(other.constData(), link.constData()), 0);
    EXPECT_FALSE(Expiry::date(FileUrl::fromPath(link)).has_value());

    // Removed, the date is forgotten.
    Expiry::set(Date::fromUnix(300.0), FileUrl::fromPath(link));
    EXPECT_EQ(Expiry::date(FileUrl::fromPath(link)), Date::fromUnix(300.0));
    Expiry::set(std::nullopt, FileUrl::fromPath(link));
    EXPECT_FALSE(Expiry::date(FileUrl::fromPath(link)).has_value());
    EXPECT_FALSE(UserDefaults::standard().value(Expiry::linkDatesKey).toObject().contains(QString::fromUtf8(link)));
    EXPECT_EQ(Expiry::date(FileUrl::fromPath(target)), Date::fromUnix(2000000000.0));
}

TEST(DeleteAfterTest, WritingToAMissingItemThrowsTheSystemError) {
    TempDir dir;
    try {
        Expiry::set(Date::fromUnix(100.0), dir.url("missing.txt"));
        FAIL();
    } catch (const ExpiryError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST(DeleteAfterTest, GuardedFoldersAreNeverGivenADate) {
    const QUrl home = FileUrl::fromPath(SupportPaths::home(), true);
    for (const QUrl& url : {home, FileUrl::fromPath("/usr", true), FileUrl::fromPath("/", true)}) {
        try {
            Expiry::set(Date::fromUnix(100.0), url);
            FAIL() << url.toString().toStdString();
        } catch (const ExpiryError& error) {
            EXPECT_EQ(error.code(), EPERM);
        }
    }
    EXPECT_FALSE(Expiry::date(home).has_value());
}

TEST(DeleteAfterTest, PhrasesCountCalendarDays) {
    const QTimeZone zone("Europe/Berlin");
    ASSERT_TRUE(zone.isValid());
    auto at = [&](int y, int m, int d, int h, int min) {
        return Date::fromDateTime(QDateTime(QDate(y, m, d), QTime(h, min), zone));
    };
    const Date now = at(2024, 3, 5, 23, 59);
    EXPECT_EQ(Expiry::describe(at(2024, 3, 6, 0, 1), now, zone), "tomorrow");
    EXPECT_EQ(Expiry::describe(at(2024, 3, 5, 1, 0), now, zone), "today");
    EXPECT_EQ(Expiry::describe(at(2023, 1, 1, 12, 0), now, zone), "today");
    EXPECT_EQ(Expiry::describe(at(2024, 3, 7, 0, 0), now, zone), "in 2 days");
    EXPECT_EQ(Expiry::describe(at(2024, 5, 3, 12, 0), now, zone), "in 59 days");
    // From 60 days on, the date itself in the user's medium date style.
    const Date sixty = at(2024, 5, 4, 12, 0);
    const QLocale before;
    for (const auto& [locale, expected] :
         {std::pair{"en_US", "on May 4, 2024"}, {"de_DE", "on 04.05.2024"}}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        EXPECT_EQ(Expiry::describe(sixty, now, zone), QString::fromUtf8(expected)) << locale;
    }
    QLocale::setDefault(before);
    // The clocks go forward on 31 March: still one calendar day each.
    EXPECT_EQ(Expiry::describe(at(2024, 4, 1, 0, 30), at(2024, 3, 30, 23, 30), zone), "in 2 days");
}

TEST(DeleteAfterTest, ThePresetLengths) {
    const QList<Expiry::Choice> expected{
        {"1 Day", 1}, {"7 Days", 7}, {"30 Days", 30}, {"90 Days", 90}, {"1 Year", 365}};
    EXPECT_EQ(Expiry::choices(), expected);
}
