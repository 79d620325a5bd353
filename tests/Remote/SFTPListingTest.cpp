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
        QStringLiteral("drwxr-xr-x    ? 0        0              96 Jan  5 09:30 Documents\n"
                       "lrwxrwxrwx    1 0        0               7 Jan  5 09:30 latest -> current\n"
                       "-rw-r--r--    1 0        0            1234 Mar  3  2021   a  b\n"
                       "-rw-r--r--    1 0        0            5 Mar  3  2021 /home/sub/deep.txt\n"
                       "drwxr-xr-x    1 0        0            5 Mar  3  2021 trailing///\n"
                       "-rw-r--r--    1 0        0            xx Mar  3  2021 odd size\n"
                       "drwxr-xr-x    2 0        0            4096 Jan  5 09:30 .\n"
                       "drwxr-xr-x    2 0        0            4096 Jan  5 09:30 ..\n"
                       "drwxr-xr-x    2 0        0            4096 Jan  5 09:30 ./..\n"
                       "total 12\n"
                       "-rw-r--r--    1 0        0            5 Mar  3\n"
                       "-rw-r--r-    1 0        0            5 Mar  3  2021 short-mode\n"
                       "xrw-r--r--    1 0        0            5 Mar  3  2021 unknown-type\n"
                       "prw-r--r--    1 0        0            0 Mar  3  2021 fifo\n"
                       "Can't ls: \"/x\" not found\n");
    const QList<RemoteItem> items = SFTPClient::parseListing(text, QStringLiteral("/home/"), now);
    QStringList paths;
    for (const RemoteItem& item : items)
        paths << item.path;
    EXPECT_EQ(paths, (QStringList{"/home/Documents", "/home/latest", "/home/  a  b", "/home/deep.txt",
                                  "/home/trailing", "/home/odd size", "/home/fifo"}));
    ASSERT_EQ(items.size(), 7);
    EXPECT_TRUE(items[0].isFolder);
    EXPECT_EQ(items[0].size, 0);
    EXPECT_EQ(items[0].modified, local(2025, 1, 5, 9, 30));
    EXPECT_FALSE(items[0].etag);
    EXPECT_FALSE(items[1].isFolder); // a link is a file, whatever it points to
    EXPECT_EQ(items[1].size, 7);
    EXPECT_EQ(items[2].name(), QStringLiteral("  a  b")); // one separator blank removed
    EXPECT_EQ(items[2].size, 1234);
    EXPECT_EQ(items[2].modified, local(2021, 3, 3));
    EXPECT_TRUE(items[4].isFolder);
    EXPECT_EQ(items[5].size, 0);
}

TEST(SFTPListing, HostileNamesNeverLeaveTheFolder) {
    const QString text = QStringLiteral("-rw-r--r-- 1 0 0 5 Mar 3 2021 ../../etc/passwd\n"
                                        "-rw-r--r-- 1 0 0 5 Mar 3 2021 a/..\n"
                                        "-rw-r--r-- 1 0 0 5 Mar 3 2021 /\n");
    const QList<RemoteItem> items = SFTPClient::parseListing(text, QStringLiteral("/srv"), Date::now());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].path, QStringLiteral("/srv/passwd"));
}

TEST(SFTPListing, EscapedBytesOfNamesAreReadBack) {
    const QString text = QStringLiteral("-rw-r--r-- 1 0 0 5 Mar 3 2021 caf\\303\\251 \\x\n"
                                        "-rw-r--r-- 1 0 0 5 Mar 3 2021 raw\\377\\400\n");
    const QList<RemoteItem> items = SFTPClient::parseListing(text, QStringLiteral("/"), Date::now());
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name(), QStringLiteral("caf\u00e9 \\x"));
    EXPECT_EQ(FileName::encode(items[1].name()), QByteArray("raw\xff\\400"));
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
        {"Jan", "+5", "09:30", local(2025, 1, 5, 9, 30)},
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
