#include "App/WorkspaceTabs.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Browser/PaneLayout.h"
#include "Browser/PaneTree.h"
#include "Browser/TabHost.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <memory>

namespace kestrove::WorkspaceTabs {

namespace {

const QString pathKey = QStringLiteral("path");
const QString layoutKey = QStringLiteral("layout");
const QString activeKey = QStringLiteral("active");

// How long opening waits for the folders' answers before it goes on with
// the unanswered ones taken as there (ms).
constexpr int answerWait = 300;

// An absolute path of a folder that wasn't found missing, as a folder URL.
std::optional<QUrl> existingFolder(const QString& text, const Found& found) {
    const QByteArray path = FileName::encode(text);
    if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
    if (!found.value(path, true)) return std::nullopt;
    return FileUrl::fromPath(path, true);
}

std::optional<PaneLayout> layoutOf(const Workspaces::Tab& tab) {
    if (!tab.value(layoutKey).isObject()) return std::nullopt;
    try {
        return PaneLayout::fromJson(tab.value(layoutKey));
    } catch (const PaneLayout::DecodingError&) {
        return std::nullopt;
    }
}

// Lays the tab's panes out as recorded when every folder of the layout is
// still there; otherwise the tab keeps its one pane.
void restoreLayout(BrowserWindowController* controller, const Workspaces::Tab& tab, const Found& found) {
    const std::optional<PaneLayout> layout = layoutOf(tab);
    if (!layout || layout->folders().isEmpty()) return;
    for (const QString& folder : layout->folders())
        if (!existingFolder(folder, found)) return;
    controller->openScene(*layout);
    // The layout starts at its first folder pane; step on to the recorded one.
    const int active = tab.value(activeKey).toInt(-1);
    if (active > 0 && active < controller->panes().size())
        for (int step = 0; step < active && controller->folder() != controller->panes().at(active); ++step)
            controller->focusNextPane();
}

} // namespace

Workspaces::Tab capture(BrowserWindowController* tab) {
    Workspaces::Tab record;
    FolderViewController* pane = tab->folder();
    record.insert(pathKey, FileName::decode(FileUrl::path(pane->session().localURL())));
    if (PanesViewController* holder = tab->panesHolder()) {
        // Reading the layout ends a zoom: zoom the same pane again after.
        QWidget* zoomed = holder->zoomedPane();
        const PaneLayout layout = holder->layout();
        if (zoomed) holder->zoom(zoomed);
        record.insert(layoutKey, layout.toJson());
    }
    const qsizetype active = tab->panes().indexOf(pane);
    if (active >= 0) record.insert(activeKey, int(active));
    return record;
}

QList<QList<Workspaces::Tab>> capture() {
    QList<QList<Workspaces::Tab>> result;
    QSet<TabHost*> seen;
    const QList<BrowserWindowController*> all = BrowserWindowController::all();
    for (BrowserWindowController* controller : all) {
        TabHost* host = controller->host();
        if (!host || seen.contains(host)) continue;
        seen.insert(host);
        QList<Workspaces::Tab> window;
        for (BrowserWindowController* tab : host->tabs())
            if (all.contains(tab) && tab->folder()) window.append(capture(tab));
        result.append(window);
    }
    return result;
}

std::optional<QUrl> openingFolder(const Workspaces::Tab& tab, const Found& found) {
    if (const auto own = existingFolder(tab.value(pathKey).toString(), found)) return own;
    if (const std::optional<PaneLayout> layout = layoutOf(tab))
        for (const QString& folder : layout->folders())
            if (const auto url = existingFolder(folder, found)) return url;
    return std::nullopt;
}

namespace {

// The absolute paths a workspace names.
QList<QByteArray> pathsOf(const Workspaces::Workspace& workspace) {
    QStringList texts;
    if (workspace.tabs) {
        for (const QList<Workspaces::Tab>& window : *workspace.tabs)
            for (const Workspaces::Tab& tab : window) {
                texts.append(tab.value(pathKey).toString());
                if (const std::optional<PaneLayout> layout = layoutOf(tab)) texts += layout->folders();
            }
    }
    for (const QStringList& window : workspace.windows)
        texts += window;
    QSet<QByteArray> paths;
    for (const QString& text : std::as_const(texts)) {
        const QByteArray path = FileName::encode(text);
        if (path.startsWith('/') && !path.contains('\0')) paths.insert(path);
    }
    return paths.values();
}

void openNow(const Workspaces::Workspace& workspace, const Found& found) {
    for (BrowserWindowController* controller :
         QList<BrowserWindowController*>(BrowserWindowController::all()))
        controller->close();
    QList<BrowserWindowController*> firsts;
    for (qsizetype w = 0; w < workspace.windows.size(); ++w) {
        BrowserWindowController* last = nullptr;
        auto add = [&](const QUrl& url) {
            BrowserWindowController* opened = BrowserWindowController::open(url, last, last == nullptr);
            if (!last) firsts.append(opened);
            last = opened;
            return opened;
        };
        if (workspace.tabs && w < workspace.tabs->size()) {
            for (const Workspaces::Tab& tab : workspace.tabs->at(w))
                if (const auto url = openingFolder(tab, found)) restoreLayout(add(*url), tab, found);
        } else {
            for (const QString& path : workspace.windows.at(w))
                if (const auto url = existingFolder(path, found)) add(*url);
        }
    }
    for (BrowserWindowController* first : firsts) {
        if (!BrowserWindowController::all().contains(first)) continue;
        if (QMainWindow* window = first->window()) {
            window->raise();
            window->activateWindow();
        }
    }
}

} // namespace

void open(const Workspaces::Workspace& workspace, std::function<void()> done) {
    struct Check {
        Found found;
        qsizetype unanswered = 0;
        bool finished = false;
    };
    auto check = std::make_shared<Check>();
    const QList<QByteArray> paths = pathsOf(workspace);
    check->unanswered = paths.size();
    const auto finish = [workspace, check, done] {
        if (check->finished) return;
        check->finished = true;
        openNow(workspace, check->found);
        if (done) done();
    };
    if (paths.isEmpty()) return finish();
    WorkPools::statusOfEach(qApp, paths,
                            [check, finish](const QByteArray& path, const std::optional<FileStatus>& status) {
                                if (check->finished) return;
                                check->found.insert(path, status && status->isDirectory());
                                if (--check->unanswered == 0) finish();
                            });
    QTimer::singleShot(answerWait, qApp, finish);
}

} // namespace kestrove::WorkspaceTabs
