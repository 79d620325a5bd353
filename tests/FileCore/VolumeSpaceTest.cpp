/*
 * Checks the rule that picks a volume's free-space figure on made-up readings, then reads the real
 * volume under a temporary folder, where only relations between the figures can be asserted.
 */
#include "FileCore/VolumeSpace.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

TEST(VolumeSpace, FreeRule) {
    using V = VolumeSpace::Values;
    // The first figure wins when it is above zero. At 0, -1 or missing, the second is used, and 0
    // with no second stays 0.
    const struct {
        V values;
        std::optional<int64_t> expected;
    } cases[] = {
        {V{500, 300, {}}, 500},      {V{0, 300, {}}, 300},
        {V{-1, 300, {}}, 300},       {V{std::nullopt, 300, {}}, 300},
        {V{0, std::nullopt, {}}, 0}, {V{std::nullopt, std::nullopt, 1000}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeSpace::free(c.values), c.expected);
}

TEST(VolumeSpace, ReadsTheVolumeOfAUrl) {
    TempDir dir;
    const auto values = VolumeSpace::read(dir.url());
    ASSERT_TRUE(values);
    ASSERT_TRUE(values->available && values->capacity);
    EXPECT_GE(*values->available, 0);
    EXPECT_LE(*values->available, *values->capacity);
    EXPECT_LE(VolumeSpace::freeAt(dir.url()).value_or(-1), *values->capacity);
    // A path not there yet is on its nearest folder's volume.
    EXPECT_TRUE(VolumeSpace::freeAt(dir.url("not/yet/there")));
    EXPECT_FALSE(VolumeSpace::freeAt(QUrl(QStringLiteral("https://example.com/x"))));
}
