/*
 * Offers the folder of the active pane to other computers through KDE Connect. Opening the submenu
 * runs fill(), which asks the daemon for devices with reachable() and adds an item for each;
 * choosing one goes through the command router to ContinueCommand, which sends the folder's
 * address with send(). All bus calls are asynchronous, so neither the menu nor the pane waits for
 * the daemon. Device ids come from outside and pass isUsableId() before they are listed or sent
 * to.
 */
#include "App/HandoffDevices.h"

#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "App/Handoff.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Operations/OperationCenter.h"
#include "Support/Commands.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMenu>
#include <QPointer>
#include <algorithm>

namespace kestrove::HandoffDevices {

namespace {

// After five seconds without a reply Qt delivers an error instead, so the menu ends with no
// devices and send() reports false.
constexpr int callTimeoutMs = 5000;

// Only builds the message; the callers send it, each with the time limit above.
QDBusMessage call(const QString& path, const char* interface, const char* method, const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(service), path, QLatin1String(interface), QLatin1String(method));
    message.setArguments(arguments);
    // Opening a menu never starts the service.
    message.setAutoStartService(false);
    return message;
}

// The place the active pane shows, when it is a local folder.
std::optional<Handoff::Place> shownPlace() {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    // A remote pane has no place to offer, which disables the device items and makes the command
    // do nothing.
    if (!pane || pane->session().isRemote()) return std::nullopt;
    return Handoff::place(pane->folder(), FileName::decode(SupportPaths::home()));
}

class ContinueCommand final : public CommandResponder {
public:
    static ContinueCommand& shared() {
        static ContinueCommand command;
        return command;
    }
    bool respondsTo(const QString& command) const override { return command == u"continueOnDevice:"; }
    // The item stands for the device (the argument is set only once it runs).
    bool validate(const QString&, QAction* item) override {
        // While a menu is being checked the id comes from the item itself; without an item, from
        // the argument of the running command.
        const QVariant device = item ? item->data() : Commands::shared().argument();
        return isUsableId(device.toString()) && shownPlace().has_value();
    }
    void perform(const QString&) override {
        const QString id = Commands::shared().argument().toString();
        // Read again at the moment of choosing, so what is sent is the folder shown now, not the
        // one shown when the menu was filled.
        const std::optional<Handoff::Place> place = shownPlace();
        if (!isUsableId(id) || !place) return;
        // Tied to the application, not to a window, so a failure is still reported after the
        // window is closed. Success stays silent.
        send(id, Handoff::address(*place), qApp, [](bool sent) {
            if (!sent)
                OperationCenter::shared().alert(
                    L("The folder couldn't be sent."),
                    L("KDE Connect didn't take it. Check that the other computer is paired and reachable."));
        });
    }
};

void fill(QMenu* menu) {
    menu->clear();
    menu->addAction(L("Looking for Devices…"))->setEnabled(false);
    // The answer can come up to five seconds later, when the menu may be gone.
    QPointer<QMenu> weak(menu);
    reachable(menu, [weak](const QList<Device>& devices) {
        if (!weak) return;
        // Removes the waiting line, and also the items of an earlier answer when the menu was
        // opened twice in quick succession, so no device is listed double.
        weak->clear();
        if (devices.isEmpty()) {
            weak->addAction(L("No Paired Computers Reachable"))->setEnabled(false);
            return;
        }
        // Without a folder to send, the devices stay listed but disabled.
        const bool canSend = shownPlace().has_value();
        for (const Device& device : devices) {
            // A device's name is outside text: its marks shown, "&" no mnemonic.
            QAction* action = weak->addAction(DisplayName::visible(device.name).replace(u'&', QStringLiteral("&&")));
            // The object name carries the command and the data the device id, which is where
            // validate() looks for it.
            action->setObjectName(QStringLiteral("continueOnDevice:"));
            action->setData(device.id);
            action->setEnabled(canSend);
            QObject::connect(action, &QAction::triggered, weak, [id = device.id] {
                CommandRouter::shared().perform(QStringLiteral("continueOnDevice:"), id);
            });
        }
    });
}

} // namespace

// The id becomes one element of a D-Bus object path in send(), and such an element may hold only
// ASCII letters, digits and "_". So "ab_12" passes, while "a-b", "a/b" and an empty id are
// refused; a slash would lead to a different object.
bool isUsableId(const QString& id) {
    if (id.isEmpty() || id.size() > 200) return false;
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

void reachable(QObject* context, std::function<void(QList<Device>)> done) {
    // The two flags ask for devices that are both reachable and paired.
    const QDBusMessage message =
        call(QLatin1String(daemonPath), daemonInterface, "deviceNames", {QVariant(true), QVariant(true)});
    // The context owns the watcher: if it is destroyed first, the request is dropped and `done`
    // isn't called.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, callTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         QList<Device> devices;
                         const QDBusMessage reply = watcher->reply();
                         // An error, a timeout or an empty reply leaves the list empty, and `done`
                         // is still called; the caller can't tell these from having no devices.
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                             QMap<QString, QString> names;
                             const QVariant first = reply.arguments().first();
                             // The signature is checked before extracting, since reading a map out
                             // of an argument of another type would not give usable names.
                             if (first.canConvert<QDBusArgument>() &&
                                 first.value<QDBusArgument>().currentSignature() == u"a{ss}")
                                 first.value<QDBusArgument>() >> names;
                             // A device without a name is shown by its id.
                             for (auto it = names.cbegin(); it != names.cend(); ++it)
                                 if (isUsableId(it.key()))
                                     devices.append({it.key(), it.value().isEmpty() ? it.key() : it.value()});
                         }
                         std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
                             const int order = QString::localeAwareCompare(a.name, b.name);
                             // Two devices of the same name are ordered by id, so they keep their
                             // places from one opening to the next.
                             return order != 0 ? order < 0 : a.id < b.id;
                         });
                         done(devices);
                     });
}

void send(const QString& deviceId, const QUrl& address, QObject* context, std::function<void(bool)> done) {
    if (!isUsableId(deviceId)) {
        // Here `done` runs before send() returns; on the other way out it runs later, from the
        // event loop.
        done(false);
        return;
    }
    // For the id "ab12" the path ends in "/devices/ab12/share".
    const QString path = QLatin1String(daemonPath) + QStringLiteral("/devices/") + deviceId + QStringLiteral("/share");
    // Fully encoded, so that escaped bytes of a file name stay escaped on their way.
    const QDBusMessage message =
        call(path, shareInterface, "shareUrl", {address.toString(QUrl::FullyEncoded)});
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, callTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        // True means that the daemon accepted the call, not that the other computer has opened the
        // folder.
        done(!watcher->isError());
    });
}

void install() {
    QList<CommandResponder*>& others = AppCommands::shared().services().others;
    // The check keeps a second call from adding the responder twice.
    if (!others.contains(&ContinueCommand::shared())) others.append(&ContinueCommand::shared());
    CommandRouter::shared().setLiveMenuProvider(QStringLiteral("continueOnDevice"), fill);
}

} // namespace kestrove::HandoffDevices
