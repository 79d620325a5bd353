/*
 * Checks that a sleep inhibition lasts no longer than the token returned by begin, first against
 * whatever the system bus offers and then against a fake desktop portal. The portal test runs
 * where logind does not answer, with the fake registered on a second session bus connection that
 * records the calls it gets. Both tests watch the process-wide held count relative to its value at
 * the start. The answers come asynchronously, so the tests run the event loop or wait on a
 * condition before they judge.
 */
#include "platform/SleepInhibitor.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// Where logind answers, the inhibitor is held while the token lives and
// released with it; without a system bus nothing is held and nothing fails.
TEST(SleepInhibitor, HeldOnlyWhileTheTokenLives) {
    const int before = SleepInhibitor::heldCount();
    {
        auto token = SleepInhibitor::begin(QStringLiteral("Copying files"));
        ASSERT_TRUE(token);
        // A fixed number of rounds, not a wait for the count to rise: without a system bus it
        // never rises, so the check below accepts both before and before + 1.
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

// A stand-in for the desktop portal: Inhibit answers with a request object,
// whose Close ends the inhibition.
class FakePortal final : public QDBusVirtualObject {
public:
    // Its size after an append also numbers the request paths, so the first call is answered with
    // a path ending in t1 and the second with t2.
    QList<QVariantList> inhibits;
    QStringList closed;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == u"Inhibit") {
            inhibits.append(message.arguments());
            const QString path =
                QStringLiteral("/org/freedesktop/portal/desktop/request/1/t%1").arg(inhibits.size());
            connection.send(message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(path))}));
            return true;
        }
        if (message.member() == u"Close" && message.interface() == u"org.freedesktop.portal.Request") {
            closed.append(message.path());
            connection.send(message.createReply());
            return true;
        }
        // False tells QtDBus that the message was not handled here.
        return false;
    }
};

bool logindAnswers() {
    QDBusConnection system = QDBusConnection::systemBus();
    // The order matters: the bus is asked about the name only once the connection is known to
    // stand.
    return system.isConnected() &&
           system.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value();
}

// Without logind the desktop portal inhibits suspend and idle while the
// token lives, also when the token ends before the portal answers.
TEST(SleepInhibitor, ThePortalStandsInWhereLogindCantBeReached) {
    if (logindAnswers()) GTEST_SKIP() << "logind answers here";
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    // A named connection of its own gives the fake portal a separate place on the bus, apart from
    // the shared session connection.
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal;
    // SubPath routes calls for paths below this one to the same object, which is how Close on a
    // request path reaches handleMessage.
    ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                                QDBusConnection::SubPath));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    const int before = SleepInhibitor::heldCount();
    {
        auto token = SleepInhibitor::begin(QStringLiteral("Copying files"));
        ASSERT_TRUE(waitFor([&] { return SleepInhibitor::heldCount() == before + 1; }));
        ASSERT_EQ(portal.inhibits.size(), 1);
        const QVariantList args = portal.inhibits.first();
        ASSERT_EQ(args.size(), 3);
        // The flags are combined bits: 4 | 8 is 12, compared as an unsigned number.
        EXPECT_EQ(args.at(1).toUInt(), 4u | 8u); // suspend and idle
        EXPECT_EQ(qdbus_cast<QVariantMap>(args.at(2)).value(QStringLiteral("reason")).toString(),
                  QStringLiteral("Copying files"));
        EXPECT_TRUE(portal.closed.isEmpty());
    }
    EXPECT_EQ(SleepInhibitor::heldCount(), before);
    // The held count has already dropped when the token ends, but the Close call still has to
    // travel over the bus, so it is waited for.
    EXPECT_TRUE(waitFor([&] { return portal.closed.size() == 1; }));
    EXPECT_EQ(portal.closed.value(0), QStringLiteral("/org/freedesktop/portal/desktop/request/1/t1"));

    // The token is gone before the event loop has run again, so a second Close shows that the late
    // answer was still followed up and released.
    SleepInhibitor::begin(QStringLiteral("Copying files")).reset();
    EXPECT_TRUE(waitFor([&] { return portal.closed.size() == 2; }));
    EXPECT_EQ(SleepInhibitor::heldCount(), before);

    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                               QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
}

} // namespace
