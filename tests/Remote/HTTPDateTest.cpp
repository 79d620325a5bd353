/*
 * Checks that the date parser reads several spellings of one moment as the same Unix time, and
 * gives no value for text it can't read as a full date with a time and zone.
 */
#include "FileCore/Remote/HTTPDate.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kestrove;

TEST(HTTPDate, ReadsTheHttpAndIsoForms) {
    const double nov6 =
        double(QDateTime::fromString(QStringLiteral("1994-11-06T08:49:37Z"), Qt::ISODate).toSecsSinceEpoch());
    // Each row is 784111777 seconds, but for the one with .250, which adds a quarter. With an
    // offset, 10:49:37 less two hours is 08:49:37 UTC.
    const struct {
        const char* text;
        double unix;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
        {" \tSun, 06 Nov 1994 08:49:37 GMT\t ", nov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
        {"Sun Nov  6 08:49:37 1994", nov6},
        {"1994-11-06T08:49:37Z", nov6},
        {"1994-11-06T08:49:37.250Z", nov6 + 0.25},
        {"1994-11-06T10:49:37+02:00", nov6},
        {"\n1994-11-06T08:49:37Z\n", nov6},
        // Read as libcurl reads them: without the day's name, with an offset.
        {"06 Nov 1994 08:49:37 GMT", nov6},
        {"Sun, 06 Nov 1994 10:49:37 +0200", nov6},
    };
    for (const auto& c : cases) {
        const auto d = HTTPDate::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(d) << c.text;
        EXPECT_DOUBLE_EQ(d->unixSeconds(), c.unix) << c.text;
    }
}

// A date alone, a time without a zone, and a day, hour or month out of range are refused, not
// adjusted.
TEST(HTTPDate, RejectsOtherForms) {
    for (const char* text :
         {"", "yesterday", "1994-11-06", "1994-11-06T08:49:37", "Sun, 32 Nov 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT"})
        EXPECT_FALSE(HTTPDate::parse(QString::fromLatin1(text))) << text;
}
