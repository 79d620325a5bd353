// Reading the SFTP tool's long listings and their date columns.
#include "FileCore/Remote/SFTPClient.h"
#include "platform/FileName.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace kestrove {
namespace {

Date local(int year, int month, int day, int hour = 0, int minute = 0) {
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

TEST(SFTPListing, LinesBecomeItemsOfTheListedFolder) {
    const Date now = local(2025, 1, 10, 12);
    const QString text =
        QStringLiteral("total 12\n"
                       "-rw-r--r-    1 0        0            5 Mar  3  2021 short-mode\n"
                       "xrw-r--r--    1 0        0            5 Mar  3  2021 unknown-type\n"
                       "drwxr-xr-x    ? 0        0              96 Jan  5 09:30 Documents\n"
                       "-rw-r--r--    1 0        0            1234 Mar  3  2021   a  b\n"
                       "-rw-r--r--    1 0        0            5 Mar  3  2021 /home/sub/deep.txt\n"
                       "drwxr-xr-x    1 0        0            5 Mar  3  2021 trailing///\n"
                       "-rw-r--r--    1 0        0            xx Mar  3  2021 odd size\n"
                       "-rw-r--r--    1 0        0            -5 Mar  3  2021 negative size\n"
                       "drwxr-xr-x    2 0        0            4096 Jan  5 09:30 .\n"
                       "drwxr-xr-x    2 0        0            4096 Jan  5 09:30 ..\n"
                       "drwxr-xr-x    2 0        0            4096 Jan  5 09:30 ./..\n"
                       "prw-r--r--    1 0        0            0 Mar  3  2021 fifo\n"
                       // sftp prints no link targets: " -> " is part of a name.
                       "-rw-r--r--    1 0        0            7 Jan  5 09:30 latest -> current\n");
    const QList<RemoteItem> items = SFTPClient::parseListing(text, QStringLiteral("/home/"), now);
    QStringList paths;
    for (const RemoteItem& item : items)
        paths << item.path;
    EXPECT_EQ(paths, (QStringList{"/home/Documents", "/home/  a  b", "/home/deep.txt", "/home/trailing",
                                  "/home/odd size", "/home/negative size", "/home/fifo",
                                  "/home/latest -> current"}));
    ASSERT_EQ(items.size(), 8);
    EXPECT_TRUE(items[0].isFolder);
    EXPECT_EQ(items[0].size, 0);
    EXPECT_EQ(items[0].modified, local(2025, 1, 5, 9, 30));
    EXPECT_FALSE(items[0].etag);
    EXPECT_EQ(items[1].name(), QStringLiteral("  a  b")); // one separator blank removed
    EXPECT_EQ(items[1].size, 1234);
    EXPECT_EQ(items[1].modified, local(2021, 3, 3));
    EXPECT_TRUE(items[3].isFolder);
    EXPECT_EQ(items[4].size, 0);
    EXPECT_EQ(items[5].size, 0);
    EXPECT_EQ(items[7].size, 7);
}

TEST(SFTPListing, HostileNamesNeverLeaveTheFolder) {
    const QString text = QStringLiteral("-rw-r--r-- 1 0 0 5 Mar 3 2021 ../../etc/passwd\n"
                                        "-rw-r--r-- 1 0 0 5 Mar 3 2021 a/..\n"
                                        "-rw-r--r-- 1 0 0 5 Mar 3 2021 /\n");
    const QList<RemoteItem> items = SFTPClient::parseListing(text, QStringLiteral("/srv"), Date::now());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].path, QStringLiteral("/srv/passwd"));
}

// A line feed in a name is printed as it is: the name goes on on the next
// line, and only a line that can't be an entry is read that way.
TEST(SFTPListing, NamesGoOnAfterALineFeed) {
    const QString text = QStringLiteral("-rw-r--r-- 1 0 0 5 Mar 3 2021 nl\n"
                                        "second\n"
                                        "\n"
                                        "-rw-r--r-- 1 0 0 6 Mar 3 2021 tab\tcr\rend\n"
                                        "-rw-r--r-- 1 0 0 7 Mar 3 2021 ends in a line feed\n"
                                        "\n");
    const QList<SFTPClient::ListedLine> lines = SFTPClient::parseLines(text, Date::now());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].printed, QStringLiteral("nl\nsecond\n"));
    EXPECT_EQ(lines[0].size, 5);
    EXPECT_EQ(lines[1].printed, QStringLiteral("tab\tcr\rend"));
    EXPECT_EQ(lines[2].printed, QStringLiteral("ends in a line feed\n"));
    // A text that begins with a stray line is not glued to anything.
    EXPECT_EQ(SFTPClient::parseLines(QStringLiteral("stray\n-rw-r--r-- 1 0 0 5 Mar 3 2021 x\n"), Date::now())
                  .size(),
              1);
}

TEST(SFTPListing, PrintedNamesAndTheirReadings) {
    // How sftp prints bytes: printable ASCII, tab, line feed and carriage
    // return as they are, everything else as an octal escape.
    EXPECT_EQ(SFTPClient::printedName(QByteArray("a\\b\t\n\r\x01\x1b\x7f\x81\xc3\xa9", 12)),
              QStringLiteral("a\\b\t\n\r\\001\\033\\177\\201\\303\\251"));

    struct Case {
        const char* printed;
        QList<QByteArray> readings; // the likeliest first
    };
    const Case cases[] = {
        {"plain", {"plain"}},
        // Printable bytes are never escaped: "\101" can only be itself.
        {"x\\101", {"x\\101"}},
        {"x\\134", {"x\\134"}},
        {"x\\011", {"x\\011"}},
        {"x\\000", {"x\\000"}},
        {"x\\400", {"x\\400"}},
        {"x\\20", {"x\\20"}},
        {"x\\201", {"x\x81", "x\\201"}},
        {"x\\\\201", {"x\\\x81", "x\\\\201"}},
        {"caf\\303\\251", {"caf\xc3\xa9", "caf\\303\\251", "caf\\303\xa9", "caf\xc3\\251"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        const QString printed = QString::fromLatin1(c.printed);
        EXPECT_EQ(SFTPClient::readings(printed), c.readings);
        for (const QByteArray& reading : c.readings)
            EXPECT_EQ(SFTPClient::printedName(reading), printed);
    }
    // Many escapes: a bounded number of readings, the two plain ones first.
    const QString many = QString(QStringLiteral("\\377")).repeated(30);
    const QList<QByteArray> readings = SFTPClient::readings(many, 16);
    ASSERT_GE(readings.size(), 2);
    EXPECT_LE(readings.size(), 16);
    EXPECT_EQ(readings[0], QByteArray(30, '\xff'));
    EXPECT_EQ(readings[1], many.toLatin1());
}

// Read from the text alone, a name with more than one reading, or printed
// on two lines, isn't guessed: it is left to a listing that confirms it.
TEST(SFTPListing, NamesThatCanBeReadTwoWaysAreNotGuessed) {
    const QString text = QStringLiteral("-rw-r--r-- 1 0 0 1 Mar 3 2021 x\\101\n"
                                        "-rw-r--r-- 1 0 0 2 Mar 3 2021 xA\n"
                                        "-rw-r--r-- 1 0 0 3 Mar 3 2021 x\\201\n"
                                        "-rw-r--r-- 1 0 0 4 Mar 3 2021 twice\n"
                                        "-rw-r--r-- 1 0 0 5 Mar 3 2021 twice\n");
    QStringList names;
    for (const RemoteItem& item : SFTPClient::parseListing(text, QStringLiteral("/"), Date::now()))
        names << item.name();
    EXPECT_EQ(names, (QStringList{"x\\101", "xA"}));
}

TEST(SFTPListing, DatesFollowTheYearRule) {
    const Date now = local(2025, 1, 10, 12);
    struct Case {
        const char* month;
        const char* day;
        const char* timeOrYear;
        std::optional<Date> expected;
    };
    const Case cases[] = {
        {"Dec", "31", "23:59", local(2024, 12, 31, 23, 59)},
        {"Jan", "11", "10:00", local(2025, 1, 11, 10)}, // 22 hours ahead: within the grace day
        {"Jan", "12", "10:00", local(2024, 1, 12, 10)},
        {"Mar", "3", "2021", local(2021, 3, 3)},
        {"Jan", "5", "7:", local(2025, 1, 5, 7)},
        {"Jan", "+5", "09:30", std::nullopt},
        {"Jan", "99999999999", "10:00", std::nullopt},
        {"jan", "5", "10:00", std::nullopt},
        {"Jan", "x", "10:00", std::nullopt},
        {"Jan", "", "10:00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.month) + " " + c.day + " " + c.timeOrYear);
        EXPECT_EQ(SFTPClient::parseDate(QString::fromLatin1(c.month), QString::fromLatin1(c.day),
                                        QString::fromLatin1(c.timeOrYear), now),
                  c.expected);
    }
}

} // namespace
} // namespace kestrove
