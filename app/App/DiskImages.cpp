#include "App/DiskImages.h"

#include "App/Router.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/DiskImageMount.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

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

} // namespace

bool isImage(const QUrl& url) {
    if (!url.isLocalFile() || url.path().endsWith(QLatin1Char('/'))) return false;
    const QString extension = extensionOf(url);
    return extension == u"iso" || extension == u"img" || isAppleImage(url);
}

std::function<QDBusConnection()>& bus() {
    static std::function<QDBusConnection()> current = [] { return QDBusConnection::systemBus(); };
    return current;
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

    const QString name = FileUrl::lastComponent(image);
    if (isAppleImage(image)) {
        OperationCenter::shared().alert(L("\u201C%1\u201D can't be opened.", name),
                                        L("Apple disk images (.dmg, .sparseimage) can't be opened on Linux."));
        return;
    }
    QPointer<BrowserWindowController> window(chosen);
    const QByteArray path = FileUrl::path(image);
    const std::function<QDBusConnection()> connection = bus();
    WorkPools::run(
        WorkPools::system(), chosen,
        [path, connection] { return DiskImageMount::attach(path, connection()); },
        [window, name, image](const DiskImageMount::Result& result) {
            if (result.failure == DiskImageMount::Failure::folder) {
                Router::show(FileUrl::asDirectory(image));
                return;
            }
            if (!result.ok()) {
                QString text = DiskImageMount::describe(result);
                if (!result.detail.isEmpty()) text += QStringLiteral("\n\n") + result.detail;
                OperationCenter::shared().alert(L("The disk image \u201C%1\u201D couldn't be opened.", name), text);
                return;
            }
            // The pane that is active when the volume is there shows it.
            if (window && window->folder()) window->folder()->goTo(FileUrl::fromPath(result.mountPoint, true));
        });
}

} // namespace kestrove::DiskImages
