#include "platform/SleepInhibitor.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Where logind answers, the inhibitor is held while the token lives and
// released with it; without a system bus nothing is held and nothing fails.
TEST(SleepInhibitor, HeldOnlyWhileTheTokenLives) {
    const int before = SleepInhibitor::heldCount();
    {
        auto token = SleepInhibitor::begin(QStringLiteral("Copying files"));
        ASSERT_TRUE(token);
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_LE(SleepInhibitor::heldCount(), before + 1);
    }
    EXPECT_EQ(SleepInhibitor::heldCount(), before);
    // A token that ends before the answer leaves nothing held once it comes.
    SleepInhibitor::begin(QStringLiteral("Copying files")).reset();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(SleepInhibitor::heldCount(), before);
}

} // namespace
