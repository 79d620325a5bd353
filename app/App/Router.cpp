#include "App/Router.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>

namespace kestrove::Router {

namespace {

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

bool show(const QUrl& url) {
    const bool folder = FolderViewController::isFolder(url);
    const QUrl target = folder ? url : FileUrl::parent(url);
    if (FolderViewController* pane = paneShowing(target)) {
        for (BrowserWindowController* window : BrowserWindowController::all())
            if (window->panes().contains(pane) && window->host()) window->host()->setCurrentTab(window);
        if (!folder) pane->selectWhenListed(url, 50);
        pane->focusFileView();
        pane->window()->raise();
        pane->window()->activateWindow();
        return true;
    }
    if (!OutsideRequests::shared().admit(steadySeconds())) {
        qWarning("Kestrove: a request from outside to show a place was dropped (too many at once)");
        return false;
    }
    reveal(url);
    return true;
}

QString expandTilde(const QString& path, const QString& home) {
    if (path == u"~") return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + path.mid(1);
    return path;
}

void reveal(const QUrl& url, FolderViewController* pane) {
    const bool folder = FolderViewController::isFolder(url);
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
    BrowserWindowController* window = BrowserWindowController::open(target, key, false);
    if (!folder) window->folder()->selectWhenListed(url, 50);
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
        // Searching lands with the search service; until then the command shows its folder.
        if (BrowserWindowController::all().isEmpty())
            BrowserWindowController::open(Preferences::shared().newWindowFolder());
        FolderViewController* pane = BrowserWindowController::all().first()->folder();
        if (command->path && pane) pane->goTo(fileURLFor(*command->path));
    }
    activate();
}

void openURLs(const QList<QUrl>& urls) {
    for (const QUrl& url : urls)
        show(url);
}

} // namespace kestrove::Router
