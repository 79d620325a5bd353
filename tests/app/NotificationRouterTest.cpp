// Notifications as the desktop's notification service receives them: a
// stand-in server on the session bus records each call.
#include "Support/NotificationRouter.h"
#include "Design/Symbols.h"
#include "common/TestSupport.h"

#include "platform/WorkPools.h"
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QIcon>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Answers Notify with the next id and keeps the arguments of the calls this
// process makes (the tests' bus is shared by every suite running at once:
// another one's notifications are answered, not kept).
class FakeServer final : public QDBusVirtualObject {
public:
    QList<QVariantList> calls;
    QDBusConnection* bus = nullptr;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != u"Notify") return false;
        ++answered;
        if (message.service() == QDBusConnection::sessionBus().baseService()) calls.append(message.arguments());
        connection.send(message.createReply(QVariantList{answered}));
        return true;
    }

private:
    uint answered = 0;
};

// The desktop's notification service, played on a bus connection of its
// own for as long as it lives.
struct StandInServer {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"));
    FakeServer fake;
    bool registered = bus.isConnected() &&
                      bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake) &&
                      bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    ~StandInServer() {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }
};

} // namespace

TEST(NotificationRouter, NotificationsNameTheDesktopEntryAndAnInstalledIcon) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    StandInServer server;
    ASSERT_TRUE(server.registered);
    FakeServer& fake = server.fake;

    NotificationRouter::shared().post(QStringLiteral("Copied"), QStringLiteral("a <b> & c"), std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return !fake.calls.isEmpty(); }));
    const QVariantList args = fake.calls.first();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args.at(0).toString(), QStringLiteral("Kestrove"));
    EXPECT_EQ(args.at(2).toString(), QStringLiteral("system-file-manager"));
    EXPECT_EQ(args.at(3).toString(), QStringLiteral("Copied"));
    EXPECT_EQ(args.at(4).toString(), QStringLiteral("a &lt;b&gt; &amp; c"));
    const QVariantMap hints = qdbus_cast<QVariantMap>(args.at(6));
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("app.kestrove.Kestrove"));
    // The icon is one the icon themes install.
    Symbols::install();
    EXPECT_TRUE(QIcon::hasThemeIcon(args.at(2).toString()));
}

// The names a notification quotes reach the server with their control
// characters and direction overrides as marks, each name isolated.
TEST(NotificationRouter, QuotedNamesReachTheServerAsMarks) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    StandInServer server;
    ASSERT_TRUE(server.registered);
    FakeServer& fake = server.fake;

    NotificationRouter::shared().post(QStringLiteral("New in \u201C\x1b]0;pwned\x07\u201D"),
                                      QStringLiteral("\u201Ctwo\nlines\u202Etxt.exe\u201D arrived"),
                                      std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return !fake.calls.isEmpty(); }));
    const QVariantList args = fake.calls.first();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args.at(3).toString(), QStringLiteral("New in \u201C\u2068\u241B]0;pwned\u2407\u2069\u201D"));
    EXPECT_EQ(args.at(4).toString(),
              QStringLiteral("\u201C\u2068two\u240Alines\u27E8RLO\u27E9txt.exe\u2069\u201D arrived"));
}

// The first reach of the session bus waits for the bus: it is made on a
// worker, never on the window's thread. What is posted meanwhile goes out
// once the bus is there, in the order posted, and then what is posted goes
// out at once; without a bus, none is sent.
TEST(NotificationRouter, WhatIsPostedBeforeTheBusIsReachedGoesOutInOrderOnceItIs) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    StandInServer server;
    ASSERT_TRUE(server.registered);
    FakeServer& fake = server.fake;
    struct Case {
        const char* name;
        bool bus;
        QStringList sent;
    };
    const Case cases[] = {
        {"a bus", true, {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}},
        {"no bus", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        std::atomic<bool> answer{false};
        std::atomic<int> onWindowThread{0};
        const bool bus = c.bus;
        NotificationRouter router([&answer, &onWindowThread, bus] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onWindowThread;
            // The bus answers when the test says so (bounded: a fault can't hang the test).
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!answer && std::chrono::steady_clock::now() < giveUp)
                QThread::msleep(5);
            return bus ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("kestrove-no-bus"));
        });
        router.post(QStringLiteral("One"), QStringLiteral("first"), std::nullopt);
        router.post(QStringLiteral("Two"), QStringLiteral("second"),
                    QUrl::fromLocalFile(QStringLiteral("/tmp")));
        router.post(QStringLiteral("Three"), QStringLiteral("third"), std::nullopt);
        test::runFor(300);
        EXPECT_TRUE(fake.calls.isEmpty());

        answer = true;
        ASSERT_TRUE(WorkPools::waitForDone(20000));
        QCoreApplication::processEvents();
        router.post(QStringLiteral("Four"), QStringLiteral("fourth"), std::nullopt);
        QStringList sent = c.sent;
        if (c.bus) {
            sent.append(QStringLiteral("Four"));
            EXPECT_TRUE(test::waitFor([&] { return fake.calls.size() >= sent.size(); }));
        } else {
            test::runFor(300);
        }
        QStringList titles;
        for (const QVariantList& args : std::as_const(fake.calls))
            titles.append(args.value(3).toString());
        EXPECT_EQ(titles, sent);
        EXPECT_EQ(onWindowThread.load(), 0);
    }
}
