#include "App/DiskImages.h"

#include "App/Router.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Design/Modal.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace kestrove::DiskImages {

namespace {

QString extensionOf(const QUrl& url) {
    const QString name = FileUrl::lastComponent(url);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

bool isAppleImage(const QUrl& url) {
    const QString extension = extensionOf(url);
    return extension == u"dmg" || extension == u"sparseimage";
}

// The bus set on the main thread; workers are handed its type.
QDBusConnection::BusType busType = QDBusConnection::SystemBus;

QDBusConnection connection(QDBusConnection::BusType type) {
    return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}

void finish(QPointer<BrowserWindowController> window, const QUrl& image, const DiskImageMount::Result& result);

// Asks for the passphrase of an encrypted image's volume and tries it; the
// image is let go when the user gives up.
void askPassphrase(QPointer<BrowserWindowController> window, const QUrl& image,
                   const DiskImageMount::Result& locked) {
    const QString name = FileName::displayText(FileUrl::lastComponent(image));
    PaneAlert alert;
    alert.symbol = QStringLiteral("lock.fill");
    alert.messageText = locked.failure == DiskImageMount::Failure::wrongPassphrase
                            ? L("That password doesn't unlock \u201C%1\u201D.", name)
                            : L("Unlock \u201C%1\u201D", name);
    alert.informativeText = L("The disk image is encrypted. Type its password.");
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(L("Password"));
    field->setObjectName(QStringLiteral("DiskImagePassword"));
    field->setFixedSize(260, 24);
    alert.accessoryView = field;
    alert.addButton(L("Unlock"));
    alert.addButton(L("Cancel"));
    alert.panel()->initialFirstResponder = field;
    const QDBusConnection::BusType type = busType;
    if (alert.run(window ? window->window() : nullptr) != PaneAlert::firstButton || field->text().isEmpty()) {
        WorkPools::run(WorkPools::system(), [locked, type] { DiskImageMount::release(locked, connection(type)); });
        return;
    }
    const QByteArray passphrase = field->text().toUtf8();
    WorkPools::run(
        WorkPools::system(), qApp,
        [locked, passphrase, type] { return DiskImageMount::unlock(locked, passphrase, connection(type)); },
        [window, image](const DiskImageMount::Result& result) { finish(window, image, result); });
}

void finish(QPointer<BrowserWindowController> window, const QUrl& image, const DiskImageMount::Result& result) {
    if (result.failure == DiskImageMount::Failure::locked ||
        result.failure == DiskImageMount::Failure::wrongPassphrase) {
        askPassphrase(window, image, result);
        return;
    }
    if (!result.ok()) {
        QString text = DiskImageMount::describe(result);
        if (!result.detail.isEmpty()) text += QStringLiteral("\n\n") + result.detail;
        OperationCenter::shared().alert(
            L("The disk image \u201C%1\u201D couldn't be opened.", FileName::displayText(FileUrl::lastComponent(image))),
            text);
        return;
    }
    // The pane that is active when the volume is there shows it.
    if (window && window->folder()) window->folder()->goTo(FileUrl::fromPath(result.mountPoint, true));
}

} // namespace

bool isImage(const QUrl& url) {
    if (!url.isLocalFile() || url.path().endsWith(QLatin1Char('/'))) return false;
    const QString extension = extensionOf(url);
    return extension == u"iso" || extension == u"img" || isAppleImage(url);
}

void setBus(QDBusConnection::BusType type) {
    busType = type;
}

void open(const QUrl& image) {
    BrowserWindowController* chosen = nullptr;
    for (BrowserWindowController* window : BrowserWindowController::all()) {
        if (window->window() && window->window()->isVisible()) {
            chosen = window;
            break;
        }
    }
    if (!chosen) chosen = BrowserWindowController::open(FileUrl::asDirectory(FileUrl::parent(image)));
    if (!chosen) return;
    chosen->window()->raise();
    chosen->window()->activateWindow();

    const QString name = FileName::displayText(FileUrl::lastComponent(image));
    if (isAppleImage(image)) {
        OperationCenter::shared().alert(L("\u201C%1\u201D can't be opened.", name),
                                        L("Apple disk images (.dmg, .sparseimage) can't be opened on Linux."));
        return;
    }
    const QByteArray path = FileUrl::path(image);
    const QDBusConnection::BusType type = busType;
    WorkPools::run(
        WorkPools::system(), qApp, [path, type] { return DiskImageMount::attach(path, connection(type)); },
        [window = QPointer<BrowserWindowController>(chosen), image](const DiskImageMount::Result& result) {
            if (result.failure == DiskImageMount::Failure::folder) {
                Router::show(FileUrl::asDirectory(image));
                return;
            }
            finish(window, image, result);
        });
}

} // namespace kestrove::DiskImages
