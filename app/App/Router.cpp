#include "App/Router.h"

#include "App/CommandPalette.h"
#include "App/DiskImages.h"
#include "App/Handoff.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/HeaderView.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Support/TrashPlace.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace kestrove::Router {

namespace {

// The parts below the shell reveal through `Reveal`.
const bool routerIsTheRevealRoute = (Reveal::setRoute(&reveal), true);

QUrl fileURLFor(const QString& path) {
    // Relative paths start from the working folder.
    return FileUrl::fromPath(FileName::encode(path));
}

void activate() {
    if (BrowserWindowController::all().isEmpty()) return;
    QWidget* window = BrowserWindowController::all().last()->window();
    window->raise();
    window->activateWindow();
}

double steadySeconds() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

bool OutsideRequests::admit(double now) {
    if (m_last && now > *m_last) m_left = std::min(capacity, m_left + (now - *m_last) / refillSeconds);
    if (!m_last || now > *m_last) m_last = now;
    if (m_left < 1) return false;
    m_left -= 1;
    return true;
}

OutsideRequests& OutsideRequests::shared() {
    static OutsideRequests requests;
    return requests;
}

FolderViewController* paneShowing(const QUrl& folder) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(folder));
    QList<BrowserWindowController*> windows = BrowserWindowController::all();
    if (BrowserWindowController* active = BrowserWindowController::active()) {
        windows.removeOne(active);
        windows.prepend(active);
    }
    for (BrowserWindowController* window : std::as_const(windows))
        for (FolderViewController* pane : window->panes())
            if (pane->folder().scheme() == folder.scheme() &&
                FileUrl::standardizedPath(FileUrl::path(pane->folder())) == path)
                return pane;
    return nullptr;
}

namespace {

// Whether the URL names a folder looks at the disk, which may hang: it is
// asked on the volume's pool, and `next` gets the answer on the main thread
// (nothing when `context` is gone by then).
void withKind(const QUrl& url, QObject* context, std::function<void(bool folder)> next) {
    WorkPools::run(
        WorkPools::forUrl(url), context,
        // The Trash place is one before anything was ever put in the Trash.
        [url] { return TrashPlace::isPlace(url) || FolderViewController::isFolder(url); }, std::move(next));
}

void bringForward(FolderViewController* pane, const QUrl& url, bool folder) {
    for (BrowserWindowController* window : BrowserWindowController::all())
        if (window->panes().contains(pane) && window->host()) window->host()->setCurrentTab(window);
    if (!folder) pane->selectWhenListed(url, 50);
    pane->focusFileView();
    pane->window()->raise();
    pane->window()->activateWindow();
}

void revealKnown(const QUrl& url, bool folder, FolderViewController* pane, bool forLaunch = false) {
    const QUrl target = folder ? url : FileUrl::parent(url);
    if (pane) {
        pane->goTo(target);
        if (!folder) pane->selectWhenListed(url, 50);
        pane->focusFileView();
        return;
    }
    BrowserWindowController* key = nullptr;
    for (BrowserWindowController* c : BrowserWindowController::all())
        if (c->window()->isActiveWindow()) key = c;
    // At launch the restored window may not be active yet: the place opens
    // in it all the same, not in a window of its own.
    if (!key && forLaunch) {
        if (TabHost* host = TabHost::mainHost()) key = host->currentTab();
        if (!key && !BrowserWindowController::all().isEmpty()) key = BrowserWindowController::all().last();
    }
    BrowserWindowController* window = BrowserWindowController::open(target, key, false);
    if (forLaunch) window->markOpenedForLaunch(target);
    if (!folder) window->folder()->selectWhenListed(url, 50);
}

} // namespace

bool admitted() {
    if (OutsideRequests::shared().admit(steadySeconds())) return true;
    qWarning("Kestrove: a request from outside to show a place was dropped (too many at once)");
    return false;
}

bool show(const QUrl& url, bool forLaunch) {
    // A pane shows only folders: one showing the place itself is brought
    // forward at once.
    if (FolderViewController* pane = paneShowing(url)) {
        bringForward(pane, url, true);
        return true;
    }
    // Asked again before the first answer came: that one shows it.
    static QSet<QByteArray> pending;
    const QByteArray key = FileUrl::standardizedPath(FileUrl::path(url));
    if (pending.contains(key)) return true;
    // Nothing shows the place or its folder: a new tab either way. Else a
    // file is selected in the pane of its folder, and a folder gets a tab.
    const bool parentShown = paneShowing(FileUrl::parent(url)) != nullptr;
    if (!parentShown && !admitted()) return false;
    pending.insert(key);
    withKind(url, QCoreApplication::instance(), [url, key, parentShown, forLaunch](bool folder) {
        pending.remove(key);
        // Shown meanwhile, or a file in the folder shown.
        if (FolderViewController* pane = paneShowing(folder ? url : FileUrl::parent(url))) {
            bringForward(pane, url, folder);
            return;
        }
        if (!parentShown || admitted()) revealKnown(url, folder, nullptr, forLaunch);
    });
    return true;
}

QString expandTilde(const QString& path, const QString& home) {
    if (path == u"~") return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + path.mid(1);
    return path;
}

void reveal(const QUrl& url, FolderViewController* pane) {
    QObject* context = pane ? static_cast<QObject*>(pane) : QCoreApplication::instance();
    QPointer<FolderViewController> weak(pane);
    withKind(url, context, [url, weak](bool folder) { revealKnown(url, folder, weak); });
}

std::optional<Command> parseCommand(const QString& text, const QString& home) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    Command command;
    command.name = url.host();
    // Percent escapes decoded; a plus sign stays a plus sign.
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        if (!command.query.contains(name)) command.query.insert(name, value);
    // A path's escapes may spell bytes that are no UTF-8 (a name such as
    // "caf%E9"): they are kept as those bytes, not turned into U+FFFD.
    for (const QString& key : {QStringLiteral("path"), QStringLiteral("fromHome")}) {
        if (!command.query.contains(key)) continue;
        for (const auto& [name, value] : query.queryItems(QUrl::FullyEncoded))
            if (QUrl::fromPercentEncoding(name.toLatin1()) == key) {
                const QByteArray bytes = QByteArray::fromPercentEncoding(value.toLatin1());
                if (!QByteArrayView(bytes).isValidUtf8()) command.query.insert(key, FileName::decode(bytes));
                break;
            }
    }
    if (command.query.contains(QStringLiteral("path")))
        command.path = expandTilde(command.query.value(QStringLiteral("path")), home);
    return command;
}

void handleURL(const QString& text) {
    const auto command = parseCommand(text, FileName::decode(SupportPaths::home()));
    if (!command) return;
    if (command->name == u"open" || command->name == u"reveal") {
        if (command->path) show(fileURLFor(*command->path));
    } else if (command->name == u"search") {
        if (BrowserWindowController::all().isEmpty())
            BrowserWindowController::open(Preferences::shared().newWindowFolder());
        FolderViewController* pane = BrowserWindowController::all().first()->folder();
        if (pane) {
            if (command->path) pane->goTo(fileURLFor(*command->path));
            const QString text = command->query.value(QStringLiteral("q"));
            // Only this exact word means the whole computer.
            const bool computer = command->query.value(QStringLiteral("scope")) == u"mac";
            if (HeaderView* header = pane->header()) {
                header->filter()->setText(text);
                header->setScope(computer ? SearchScope::mac : SearchScope::folder);
                header->searchNow();
            } else {
                pane->session().startSearch(text, computer ? SearchDriver::Scope::mac
                                                           : SearchDriver::Scope::folder);
            }
        }
    } else if (command->name == u"continue") {
        // A folder handed over from another computer: the same place under
        // this home, else the nearest folder that exists here, found off
        // the main thread.
        QVariantMap info;
        if (command->path) info.insert(QStringLiteral("path"), *command->path);
        if (command->query.contains(QStringLiteral("fromHome")))
            info.insert(QStringLiteral("fromHome"), command->query.value(QStringLiteral("fromHome")));
        const QString home = FileName::decode(SupportPaths::home());
        WorkPools::run(
            WorkPools::forPath(SupportPaths::home()), qApp,
            [info, home] {
                return Handoff::receive(Handoff::activityType, info, home, [](const QString& path) {
                    const std::optional<FileStatus> status = FileStatus::read(FileName::encode(path), true);
                    return status && status->isDirectory();
                });
            },
            [](const std::optional<QString>& target) {
                if (!target) return;
                show(FileUrl::fromPath(FileName::encode(*target), true));
                activate();
            });
        return;
    } else if (command->name == u"palette") {
        // The palette's panel comes forward itself: bringing a window forward
        // after it would take the focus away and close it.
        CommandPalette::shared().show(QApplication::activeWindow());
        return;
    }
    activate();
}

void openURLs(const QList<QUrl>& urls) {
    // Disk images handed in are opened; everything else is shown.
    for (const QUrl& url : urls) {
        if (DiskImages::isImage(url))
            DiskImages::open(url);
        else
            show(url, true);
    }
}

} // namespace kestrove::Router
