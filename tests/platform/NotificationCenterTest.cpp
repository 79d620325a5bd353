#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kestrove;
using namespace std::chrono_literals;

namespace {

const QString kName = QStringLiteral("KestroveTestNotification");

TEST(NotificationCenter, RemovingWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    const auto token = center.addObserver(kName, [&](const Notification&) {
        entered.set_value();
        released.wait();
        finished = true;
    });
    std::thread poster([&] { center.post(kName); });
    entered.get_future().wait();

    std::atomic<bool> finishedWhenRemoved{false};
    auto removal = std::async(std::launch::async, [&] {
        center.removeObserver(token);
        finishedWhenRemoved = finished.load();
    });
    // The removal must not come back while the call still runs.
    removal.wait_for(100ms);
    release.set_value();
    removal.wait();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfAndIsNotCalledAgain) {
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::Token token = 0;
    token = center.addObserver(kName, [&](const Notification&) {
        ++calls;
        center.removeObserver(token);
    });
    // Run on a thread of its own, so a removal that waits for itself fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([&center, done] {
        center.post(kName);
        center.post(kName);
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready) << "removing from the own handler hangs";
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, AQueuedDeliveryOfARemovedObserverIsDropped) {
    NotificationCenter center;
    QObject context;
    int calls = 0;
    const auto token = center.addObserver(
        kName, [&](const Notification&) { ++calls; }, &context);
    std::thread([&] { center.post(kName); }).join();
    center.removeObserver(token);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);

    // A delivery queued before removal but still to come is the same case; a
    // kept observer gets its queued call.
    center.addObserver(
        kName, [&](const Notification&) { ++calls; }, &context);
    std::thread([&] { center.post(kName); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

} // namespace
