// Handing the browsed folder to another computer through KDE Connect: a
// stand-in of its daemon's D-Bus interface, on a bus connection of its own,
// lists paired devices and records what is shared with them.
#include "App/CommandRouter.h"
#include "App/Handoff.h"
#include "App/HandoffDevices.h"
#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

using Names = QMap<QString, QString>;

// KDE Connect's daemon as far as handing over uses it: deviceNames(bb) and
// each device's share plugin's shareUrl(s).
class FakeDaemon final : public QDBusVirtualObject {
public:
    // Device id to display name, as the deviceNames reply carries it. Its keys also decide which
    // ids shareUrl accepts, so a test fills it before it asks or sends.
    Names devices;
    QStringList sharedWith; // "<device id> <url>"
    QList<QVariantList> askedNames;
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells QtDBus the call has been dealt with, so both answering branches send
    // their own reply first. False leaves QtDBus to send its generic error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.path() == u"/modules/kdeconnect" && message.interface() == u"org.kde.kdeconnect.daemon" &&
            message.member() == u"deviceNames") {
            askedNames.append(message.arguments());
            // The map goes out under its own type, which QtDBus can marshal because StandInDaemon
            // registers Names before the object is reachable.
            connection.send(message.createReply(QVariantList{QVariant::fromValue(devices)}));
            return true;
        }
        const QString prefix = QStringLiteral("/modules/kdeconnect/devices/");
        if (message.path().startsWith(prefix) && message.path().endsWith(u"/share") &&
            message.interface() == u"org.kde.kdeconnect.device.share" && message.member() == u"shareUrl") {
            // For "/modules/kdeconnect/devices/desk_2/share" the prefix goes first, leaving
            // "desk_2/share"; chopping the six characters of "/share" leaves "desk_2".
            const QString id = message.path().mid(prefix.size()).chopped(6);
            if (!devices.contains(id)) {
                // An id missing from the map gets an error reply and leaves no entry in
                // sharedWith; this is how sending to "gone_9" comes to report false.
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                         QStringLiteral("no such device")));
                return true;
            }
            // Recorded before the reply goes out, so a sender that has heard of success finds its
            // entry here. A call without arguments would be logged with an empty address.
            sharedWith.append(id + u' ' + message.arguments().value(0).toString());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

// Puts the fake on the bus for as long as this object lives. The members are initialised in the
// order they are declared, and registered uses both bus and fake, so it has to stay last.
struct StandInDaemon {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kdeconnect"));
    FakeDaemon fake;
    // The comma registers the map type first and then yields whether the bus is connected; each &&
    // stops at the first failure, leaving registered false. The object is in place before the
    // service name is claimed, so whoever sees the name can already call it. SubPath also brings
    // the fake calls to paths below its own, such as devices/desk_2/share.
    bool registered = (qDBusRegisterMetaType<Names>(), bus.isConnected()) &&
                      bus.registerVirtualObject(QStringLiteral("/modules/kdeconnect"), &fake,
                                                QDBusConnection::SubPath) &&
                      bus.registerService(QStringLiteral("org.kde.kdeconnect"));
    // Undone in the reverse order: the name goes first, then the object, then the connection. The
    // object must be unregistered here, as fake is destroyed before bus and the connection would
    // otherwise still point to it.
    ~StandInDaemon() {
        bus.unregisterService(QStringLiteral("org.kde.kdeconnect"));
        bus.unregisterObject(QStringLiteral("/modules/kdeconnect"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("kdeconnect"));
    }
};

// Turns the callback into a return value by waiting until it has run. The optional tells an empty
// answer from none at all: without an answer the test fails and the list comes back empty.
QList<HandoffDevices::Device> reachableNow() {
    QObject context;
    std::optional<QList<HandoffDevices::Device>> found;
    HandoffDevices::reachable(&context, [&](QList<HandoffDevices::Device> devices) { found = devices; });
    EXPECT_TRUE(waitFor([&] { return found.has_value(); }));
    return found.value_or(QList<HandoffDevices::Device>{});
}

// Waits as reachableNow does, but hands the optional on. A missing answer stays nullopt, which
// equals neither true nor false, so a check against false passes only on a real refusal.
std::optional<bool> sendNow(const QString& id, const QUrl& address) {
    QObject context;
    std::optional<bool> sent;
    HandoffDevices::send(id, address, &context, [&](bool ok) { sent = ok; });
    EXPECT_TRUE(waitFor([&] { return sent.has_value(); }));
    return sent;
}

} // namespace

TEST(HandoffDevices, ListsThePairedComputersAndSharesTheAddressWithOne) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    // Without KDE Connect on the bus there is nobody to hand over to.
    EXPECT_TRUE(reachableNow().isEmpty());
    // Failure has to be reported through the callback too, even when the service has no owner on
    // the bus.
    EXPECT_EQ(sendNow(QStringLiteral("desk_2"), QUrl(QStringLiteral("kestrove://continue?path=/x"))), false);

    StandInDaemon daemon;
    ASSERT_TRUE(daemon.registered);
    // An id that can't name an object is never used as one.
    daemon.fake.devices = {{QStringLiteral("desk_2"), QStringLiteral("Desk")},
                           {QStringLiteral("a1b2_c3"), QStringLiteral("Ann's laptop")},
                           {QStringLiteral("x/../../y"), QStringLiteral("Odd")},
                           {QStringLiteral("nameless"), QString()}};
    const QList<HandoffDevices::Device> devices = reachableNow();
    // The id with slashes and dots is left out, and the device with an empty name is shown by its
    // id. The lists are compared in order.
    EXPECT_EQ(devices, (QList<HandoffDevices::Device>{{QStringLiteral("a1b2_c3"), QStringLiteral("Ann's laptop")},
                                                      {QStringLiteral("desk_2"), QStringLiteral("Desk")},
                                                      {QStringLiteral("nameless"), QStringLiteral("nameless")}}));
    // Only the paired devices it reaches now are asked for.
    ASSERT_FALSE(daemon.fake.askedNames.isEmpty());
    EXPECT_EQ(daemon.fake.askedNames.first(), (QVariantList{true, true}));

    const QUrl address(QStringLiteral("kestrove://continue?path=/home/ann/Plans&fromHome=Plans"));
    EXPECT_EQ(sendNow(QStringLiteral("desk_2"), address), true);
    EXPECT_EQ(sendNow(QStringLiteral("gone_9"), address), false);
    // The fake does list this id, so its lookup would have accepted it; the false comes from the
    // id being unfit for a D-Bus object path, whose elements allow only letters, digits and
    // underscores.
    EXPECT_EQ(sendNow(QStringLiteral("x/../../y"), address), false);
    // One entry for three sends: the two refused ones never got as far as being recorded. The
    // address arrives in its fully encoded form.
    EXPECT_EQ(daemon.fake.sharedWith, QStringList{QStringLiteral("desk_2 ") + address.toString(QUrl::FullyEncoded)});
}

// Through the window: Go › Continue on Device lists the computers and sends
// the active pane's folder; the address received opens the same place under
// this home.
TEST(HandoffDevices, TheGoMenuSendsTheFolderAndTheAddressOpensItHere) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    StandInDaemon daemon;
    ASSERT_TRUE(daemon.registered);
    daemon.fake.devices = {{QStringLiteral("desk_2"), QStringLiteral("Desk & Co")}};
    HandoffDevices::install();
    routeCommandsThroughWindows();
    const QByteArray home = SupportPaths::home();
    // The byte 0xe9 on its own is not valid UTF-8, so this name survives only where paths are
    // handled as bytes or through FileName::decode.
    const QByteArray folder = home + "/HandoffPlans/caf\xe9";
    ASSERT_TRUE(SupportPaths::makeFolders(folder));
    BrowserWindowController* window = BrowserWindowController::open(FileUrl::fromPath(folder, true));
    window->window()->show();
    settle();
    QMenu* menu = window->window()->menuBar()->findChild<QMenu*>(QStringLiteral("continueOnDevice"));
    ASSERT_TRUE(menu);
    // The active pane's folder is what gets sent, so the pane takes the focus and its window is
    // made active before the menu opens.
    focus(window->folder());
    QApplication::setActiveWindow(window->window());
    // popup() returns at once, where exec() would block the test. The devices are then polled for,
    // as their names arrive through the event loop.
    menu->popup(window->folder()->mapToGlobal(QPoint(20, 20)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* desk = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QAction* action : menu->actions())
            if (action->objectName() == u"continueOnDevice:" && action->data().toString() == u"desk_2") desk = action;
        return desk != nullptr;
    }));
    // In an action's text a single "&" marks a mnemonic and would vanish from the label; doubled,
    // it shows as one.
    EXPECT_EQ(desk->text(), QStringLiteral("Desk && Co"));
    EXPECT_TRUE(desk->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(desk).center());
    ASSERT_TRUE(waitFor([&] { return !daemon.fake.sharedWith.isEmpty(); }));
    const QString shared = daemon.fake.sharedWith.first();
    ASSERT_TRUE(shared.startsWith(u"desk_2 "));
    // "desk_2 " is seven characters long, so mid(7) leaves the address alone. The home passed in
    // differs from the real one, yet the path below must still be the sender's.
    const std::optional<Router::Command> command =
        Router::parseCommand(shared.mid(7), QStringLiteral("/home/other"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->name, QStringLiteral("continue"));
    EXPECT_EQ(command->path, FileName::decode(folder));
    EXPECT_EQ(command->query.value(QStringLiteral("fromHome")), FileName::decode("HandoffPlans/caf\xe9"));
    // Closed before the address is received, so that the window found below is one that handleURL
    // opened and not this one.
    window->close();
    settle();

    // Received here from a computer whose home is elsewhere: the same place under this home.
    const QString from = QStringLiteral("kestrove://continue?path=/home/elsewhere/HandoffPlans/caf%E9&fromHome=HandoffPlans/caf%E9");
    // The path names a folder under /home/elsewhere, so finding this home's folder open shows that
    // fromHome was joined to the local home. %E9 is the encoded form of the lone byte 0xe9.
    Router::handleURL(from);
    ASSERT_TRUE(waitFor([&] {
        for (BrowserWindowController* w : BrowserWindowController::all())
            if (w->folder() && FileUrl::path(w->folder()->folder()) == folder) return true;
        return false;
    }));
    closeWindowsAndForget();
}

// The address brings back the place it was made from, whatever bytes the
// names hold; a place outside the home carries no path from home.
TEST(HandoffAddress, CarriesThePlaceByteForByte) {
    struct Case {
        const char* path;
        // Three cases: nullopt is a place outside the home, an empty string is the home itself,
        // and other text is the path below it.
        std::optional<const char*> fromHome;
    };
    // The third path holds characters with a meaning of their own in a URL: unescaped, "&" would
    // end the value, "#" would start the fragment and "%" would start an escape.
    const Case cases[] = {
        {"/home/ann/Plans", "Plans"},
        {"/home/ann/caf\xe9/sub", "caf\xe9/sub"},
        {"/home/ann/a&b=c#d%e+f g", "a&b=c#d%e+f g"},
        {"/home/ann", ""},
        {"/media/Work", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Handoff::Place place{FileName::decode(c.path),
                                   c.fromHome ? std::optional(FileName::decode(*c.fromHome)) : std::nullopt};
        const QUrl address = Handoff::address(place);
        EXPECT_EQ(address.scheme(), QStringLiteral("kestrove"));
        const std::optional<Router::Command> command =
            Router::parseCommand(address.toString(QUrl::FullyEncoded), QStringLiteral("/home/bob"));
        ASSERT_TRUE(command);
        EXPECT_EQ(command->name, QStringLiteral("continue"));
        EXPECT_EQ(command->path, place.path);
        // Presence is checked apart from the value, because a missing key also reads as empty:
        // "/home/ann" must carry fromHome with nothing in it, "/media/Work" must not carry it.
        EXPECT_EQ(command->query.contains(QStringLiteral("fromHome")), place.fromHome.has_value());
        if (place.fromHome) {
            EXPECT_EQ(command->query.value(QStringLiteral("fromHome")), *place.fromHome);
        }
    }
}
