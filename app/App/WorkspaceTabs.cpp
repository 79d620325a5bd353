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

#include <QSet>

namespace kestrove::WorkspaceTabs {

namespace {

const QString pathKey = QStringLiteral("path");
const QString layoutKey = QStringLiteral("layout");
const QString activeKey = QStringLiteral("active");

// An absolute path of an existing folder, as a folder URL.
std::optional<QUrl> existingFolder(const QString& text) {
    const QByteArray path = FileName::encode(text);
    if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
    const std::optional<FileStatus> status = FileStatus::read(path, true);
    if (!status || !status->isDirectory()) return std::nullopt;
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
void restoreLayout(BrowserWindowController* controller, const Workspaces::Tab& tab) {
    const std::optional<PaneLayout> layout = layoutOf(tab);
    if (!layout || layout->folders().isEmpty()) return;
    for (const QString& folder : layout->folders())
        if (!existingFolder(folder)) return;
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

std::optional<QUrl> openingFolder(const Workspaces::Tab& tab) {
    if (const auto own = existingFolder(tab.value(pathKey).toString())) return own;
    if (const std::optional<PaneLayout> layout = layoutOf(tab))
        for (const QString& folder : layout->folders())
            if (const auto url = existingFolder(folder)) return url;
    return std::nullopt;
}

void open(const Workspaces::Workspace& workspace) {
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
                if (const auto url = openingFolder(tab)) restoreLayout(add(*url), tab);
        } else {
            for (const QString& path : workspace.windows.at(w))
                if (const auto url = existingFolder(path)) add(*url);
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

} // namespace kestrove::WorkspaceTabs
