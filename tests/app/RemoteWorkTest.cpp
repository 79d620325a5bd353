#include "Remote/RemoteWork.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "common/TestSupport.h"
#include "platform/WorkPools.h"

#include <QUuid>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace kestrove::test {
namespace {

// A server that stops answering: its calls wait until the test lets them go.
TEST(RemoteWork, AServerThatStopsAnsweringHoldsBackOnlyItsOwnWork) {
    const QUrl hung = RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true);
    const QUrl other = RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true);
    std::promise<void> letGo;
    const std::shared_future<void> answered = letGo.get_future().share();
    std::atomic<int> waiting{0};
    int hungDone = 0;
    // More calls than the program ever gave all servers' work together.
    constexpr int calls = 20;
    for (int i = 0; i < calls; ++i)
        RemoteWork::run(
            hung,
            [answered, &waiting] {
                ++waiting;
                answered.wait();
            },
            [&hungDone](std::exception_ptr) { ++hungDone; });
    ASSERT_TRUE(waitFor([&] { return waiting.load() >= WorkPools::forUrl(hung)->maxThreadCount(); }));

    bool otherDone = false;
    RemoteWork::run(
        other, [] {}, [&otherDone](std::exception_ptr error) { otherDone = !error; });
    EXPECT_TRUE(waitFor([&] { return otherDone; }));
    EXPECT_EQ(hungDone, 0);

    letGo.set_value();
    EXPECT_TRUE(waitFor([&] { return hungDone == calls; }));
}

} // namespace
} // namespace kestrove::test
