#include "FileCore/ByteCount.h"

#include <gtest/gtest.h>
#include <limits>

using namespace kestrove;

// Sizes as rules, the library and the archives' messages write them: the
// unit changes at 999.5 of the smaller one, kilobytes are whole, megabytes
// keep one decimal and larger units two, with trailing zeros dropped.
TEST(ByteCount, PlainTextRoundsAsFileSizesAreWritten) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'250'000, "1.3 MB"},
        {3'450'000'000, "3.45 GB"},
        {2'000'000'000'000, "2 TB"},
        {-1, "-1 bytes"},
        {-2'500'000, "-2.5 MB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ByteCount::plain(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}
