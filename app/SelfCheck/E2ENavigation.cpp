// The self-check's navigation and pane-tree blocks: a pane goes into a
// folder and back out, through its history, measures a folder, tags and
// untags a file, searches, compresses and shows the inspector; the window
// splits, zooms, caps its panes at sixteen, opens a dropped folder below a
// pane, rebuilds a recorded layout, links and swaps panes. Everything is
// done through the menu items, keys, clicks and drops a user would use.
#include "Operations/OperationCenter.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/EdgeDrop.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "FileCore/FileTag.h"
#include "Inspector/InspectorView.h"
#include "Support/FolderSizes.h"
#include "Windows/ScenePicker.h"
#include "Windows/Scenes.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <algorithm>
#include <cstdlib>

using namespace kestrove;

namespace E2E {

Task<bool> selectByName(FolderViewController* pane, QString name) {
    // The view lists the item first (a name it doesn't list can't be
    // selected by typing); typing its name selects it (a second try once the
    // view's type-ahead has timed out).
    if (!co_await until(10, [&] { return visibleNames(pane).contains(name); })) co_return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        focusFileView(pane);
        type(name);
        if (co_await until(1.5, [&] { return selectedNames(pane) == QStringList{name}; })) co_return true;
    }
    co_return false;
}

namespace {

QByteArray lastComponent(const FolderViewController* pane) {
    return pane ? FileUrl::lastPathComponent(FileUrl::standardizedPath(FileUrl::path(pane->folder())))
                : QByteArray();
}

bool isAt(const FolderViewController* pane, const QByteArray& folder) {
    return pane &&
           FileUrl::standardizedPath(FileUrl::path(pane->folder())) == FileUrl::standardizedPath(folder);
}

QAction* submenuItem(QMenu* menu, const QString& submenu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == submenu)
            for (QAction* item : action->menu()->actions())
                if (item->text() == title) return item;
    return nullptr;
}

// The measured size the list's size cell draws for the row of that name.
std::optional<qint64> drawnSizeOf(FolderViewController* pane, const QString& name) {
    if (!pane) return std::nullopt;
    PaneItemModel& model = pane->itemModel();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.item(row).name == name) {
            const QVariant size = model.index(row, 0).data(PaneItemModel::measuredSizeRole);
            return size.isValid() ? std::optional<qint64>(size.toLongLong()) : std::nullopt;
        }
    return std::nullopt;
}

QStringList tagNames(const QByteArray& path) {
    QStringList names;
    for (const FileTag& tag : Tags::read(FileUrl::fromPath(path)))
        names.append(tag.name);
    return names;
}

// Drags `url` from outside onto `at` (in `target`'s coordinates) and drops
// it there, through the window as the window system delivers a drag.
Task<void> dragAndDrop(QWidget* target, QPoint at, QUrl url) {
    QWindow* window = target && target->window() ? target->window()->windowHandle() : nullptr;
    if (!window) co_return;
    QMimeData data;
    data.setUrls({url});
    const QPoint point = target->mapTo(target->window(), at);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    co_await wait(0.3);
    QDragMoveEvent move(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    co_await wait(0.3);
    QDropEvent drop(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
}

// The split view a pane sits in, when it sits in one.
PaneSplitView* splitOf(QWidget* pane) {
    return pane ? qobject_cast<PaneSplitView*>(pane->parentWidget()) : nullptr;
}

} // namespace

Task<std::optional<PaneLayout>> saveSceneFromMenu(BrowserWindowController* window, QString name) {
    if (!window || !chooseMenuItem(window, QStringLiteral("saveScene:"))) {
        diag(QStringLiteral("Save Layout as Scene… can't be chosen"));
        co_return std::nullopt;
    }
    QPointer<QLineEdit> field;
    co_await until(5, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* f = top->findChild<QLineEdit*>(QStringLiteral("SceneName")); f && f->isVisible())
                field = f;
        return field != nullptr;
    });
    QPushButton* save = nullptr;
    if (field) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, name);
        for (QPushButton* button : field->window()->findChildren<QPushButton*>())
            if (button->isVisible() && button->text().remove(u'&') == u"Save") save = button;
    }
    if (!save) {
        diag(QStringLiteral("the scene's question shows no name field and Save button"));
        co_return std::nullopt;
    }
    click(save);
    // What the store wrote, read back from its file.
    const QByteArray stored = FileUrl::joinPath(Scenes::shared().folder(), "scenes.json");
    std::optional<PaneLayout> layout;
    co_await until(10, [&] {
        Scenes::shared().waitForWrites(0);
        for (const Scenes::Scene& each :
             Scenes::decode(AtomicFile::read(stored, Scenes::readLimit).value_or(QByteArray())).scenes)
            if (each.name == name) layout = each.layout;
        return layout.has_value();
    });
    co_return layout;
}

Task<bool> openSceneFromPicker(BrowserWindowController* window, QString name) {
    if (window && window->folder()) focusFileView(window->folder());
    if (!window || !chooseMenuItem(window, QStringLiteral("showScenes:"))) {
        diag(QStringLiteral("Scenes… can't be chosen"));
        co_return false;
    }
    // The scene's card on the picker, scrolled into view and clicked.
    QAbstractButton* card = nullptr;
    co_await until(5, [&] {
        card = nullptr;
        ScenePicker* picker = ScenePicker::current();
        if (!picker || !picker->isVisible()) return false;
        for (QAbstractButton* each : picker->cards())
            if (auto* scene = qobject_cast<SceneCard*>(each); scene && scene->scene().name == name)
                card = each;
        return card != nullptr;
    });
    if (card)
        for (QWidget* up = card->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(card);
                break;
            }
    co_await wait(0.1);
    if (!card || !clickWhereShown(card)) {
        diag(QStringLiteral("the Scenes picker shows no card of “%1” to click").arg(name));
        if (ScenePicker* picker = ScenePicker::current()) picker->close();
        co_return false;
    }
    co_return true;
}

void forgetScene(const QString& name) {
    for (const Scenes::Scene& scene : QList<Scenes::Scene>(Scenes::shared().all()))
        if (scene.name == name) Scenes::shared().remove(scene);
}

Task<void> navigationScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    BrowserWindowController* const window = run.window;
    if (!pane || !window) co_return;
    const QByteArray root = run.root;
    chooseMenuItem(window, QStringLiteral("showAsList:"));

    // Into Sub (File ▸ Open), up, back, forward.
    co_await selectByName(pane, QStringLiteral("Sub"));
    chooseMenuItem(window, QStringLiteral("openSelection:"));
    check(QStringLiteral("go into a folder"),
          co_await until(5, [&] { return lastComponent(pane) == "Sub"; }));
    chooseMenuItem(window, QStringLiteral("goUp:"));
    check(QStringLiteral("enclosing folder"), co_await until(5, [&] { return isAt(pane, root); }));
    chooseMenuItem(window, QStringLiteral("goBack:"));
    check(QStringLiteral("back"), co_await until(5, [&] { return lastComponent(pane) == "Sub"; }));
    chooseMenuItem(window, QStringLiteral("goForward:"));
    check(QStringLiteral("forward"), co_await until(5, [&] { return isAt(pane, root); }));

    // The list measures the folders it shows.
    const QUrl sub = FileUrl::fromPath(FileUrl::joinPath(root, "Sub"), true);
    check(QStringLiteral("folder size measured"), co_await until(5, [&] {
              const std::optional<FolderSizer::Result> size = FolderSizes::shared().sizeOf(sub);
              return size && size->bytes == 50000 && drawnSizeOf(pane, QStringLiteral("Sub")) == 50000;
          }));

    // Tags ▸ Red from alpha.txt's context menu, then Edit ▸ Undo.
    const QByteArray alpha = run.path("alpha.txt");
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    {
        QMenu* menu = pane->contextMenu(pane->selectedItems());
        if (QAction* red = submenuItem(menu, QStringLiteral("Tags"), QStringLiteral("Red"))) red->trigger();
        if (menu) menu->deleteLater();
    }
    // Written, and recorded by the operation centre (so Undo takes it back).
    check(QStringLiteral("tag applied"), co_await until(10, [&] {
              return tagNames(alpha) == QStringList{"Red"} && OperationCenter::shared().changesRunning() == 0;
          }));
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
    check(QStringLiteral("tag undone"), co_await until(10, [&] { return tagNames(alpha).isEmpty(); }));

    // Search This Folder (Find), typing, then Escape.
    chooseMenuItem(window, QStringLiteral("focusSearch:"));
    type(QStringLiteral("txt"));
    check(QStringLiteral("search finds the .txt files"), co_await until(8, [&] {
              const QStringList names = visibleNames(pane);
              return pane->session().search().has_value() && names.contains(QStringLiteral("alpha.txt")) &&
                     names.contains(QStringLiteral("gamma.txt"));
          }));
    press(Qt::Key_Escape);
    check(QStringLiteral("ending search returns to the folder"), co_await until(5, [&] {
              return !pane->session().search().has_value() &&
                     visibleNames(pane).contains(QStringLiteral("Sub"));
          }));

    // File ▸ Compress on beta.md.
    co_await selectByName(pane, QStringLiteral("beta.md"));
    chooseMenuItem(window, QStringLiteral("compressSelection:"));
    check(QStringLiteral("compress makes a zip"),
          co_await untilSettled(20, [&] { return exists(run.path("beta.md.zip")); }));

    // View ▸ Show Inspector, and again to hide it.
    auto* inspector = pane->findChild<InspectorView*>();
    if (inspector && !inspector->isVisible()) chooseMenuItem(window, QStringLiteral("toggleInspector:"));
    inspector = pane->findChild<InspectorView*>();
    check(QStringLiteral("inspector shows"), inspector && inspector->isVisible());
    chooseMenuItem(window, QStringLiteral("toggleInspector:"));
}

Task<void> paneLayoutScenarios(Run& run) {
    BrowserWindowController* const window = run.window;
    if (!window || !run.pane) co_return;
    const QByteArray root = run.root;
    const QByteArray otherPath = run.path("Other");
    const auto count = [window] { return window->panes().size(); };
    const auto command = [window](const char* name) {
        return chooseMenuItem(window, QString::fromLatin1(name));
    };

    // Dual pane, F5 to the other pane, dual pane off.
    command("toggleDualPane:");
    check(QStringLiteral("dual pane opens a second pane"), count() == 2);
    if (QPointer<FolderViewController> other = window->otherPane()) {
        other->session().goTo(FileUrl::fromPath(otherPath, true));
        co_await until(5, [&] { return lastComponent(other) == "Other"; });
        FolderViewController* first = window->folder();
        co_await selectByName(first, QStringLiteral("alpha.txt"));
        command("copyToOtherPane:");
        check(QStringLiteral("F5 copies to the other pane"),
              co_await untilSettled(20, [&] { return exists(FileUrl::joinPath(otherPath, "alpha.txt")); }));
    }
    command("toggleDualPane:");
    check(QStringLiteral("dual pane closes"), count() == 1);

    // Split right, split down, zoom, unzoom, next pane, close.
    command("splitPaneRight:");
    command("splitPaneDown:");
    check(QStringLiteral("split right then down makes three panes"), count() == 3);
    co_await wait(0.3);
    QPointer<FolderViewController> p = window->folder();
    check(QStringLiteral("split down stacks under the active pane"), splitOf(p) && !splitOf(p)->isVertical());
    // Zoom: the pane takes the whole of the panes' area, then gives it back.
    QWidget* area = window->panesHolder();
    const QSize before = p ? p->size() : QSize();
    const bool sharing = p && area && before.width() < area->width() * 3 / 4;
    const auto fills = [&] {
        return p && area && p->isVisible() && std::abs(p->width() - area->width()) <= 2 &&
               std::abs(p->height() - area->height()) <= 2;
    };
    command("toggleZoomPane:");
    const bool zoomed = co_await until(2, [&] { return sharing && fills() && count() == 3; });
    check(QStringLiteral("zoom fills the window with one pane"), zoomed);
    command("toggleZoomPane:");
    check(QStringLiteral("unzoom puts it back"), co_await until(2, [&] {
              return zoomed && splitOf(p) != nullptr && !fills() &&
                     std::abs(p->width() - before.width()) <= 2 &&
                     std::abs(p->height() - before.height()) <= 2;
          }));
    FolderViewController* q = window->folder();
    command("focusNextPane:");
    check(QStringLiteral("next pane moves focus"), window->folder() != q);
    command("closePane:");
    command("closePane:");
    check(QStringLiteral("closing panes folds the layout back to one"),
          count() == 1 && window->folder() && window->folder()->window() == window->window());

    // Twenty splits stop at sixteen panes.
    for (int i = 0; i < 20; ++i)
        command("splitPaneRight:");
    check(QStringLiteral("panes stop at 16"), count() == 16);
    // Dual pane off keeps the active pane: the run's, focused first.
    if (run.pane) run.pane->focusFileView();
    command("toggleDualPane:");
    check(QStringLiteral("dual pane off keeps only the active pane"), count() == 1);

    // A folder dropped on the pane's bottom edge opens below it.
    if (FolderViewController* active = window->folder()) {
        const QRect zone = EdgeDropView::zoneRect(PaneEdge::bottom, active->size());
        co_await dragAndDrop(active, zone.center(), FileUrl::fromPath(otherPath, true));
    }
    check(QStringLiteral("dropping a folder on a pane's bottom edge opens it below"),
          co_await until(2, [&] { return count() == 2 && lastComponent(window->folder()) == "Other"; }));
    command("closePane:");
    check(QStringLiteral("closing the dropped pane returns to the first"),
          count() == 1 && isAt(window->folder(), root));

    // A recorded layout, reopened as a scene.
    auto making =
        offThread([otherPath] { return LocalFolder::makeFolders(FileUrl::joinPath(otherPath, "Sub")); });
    co_await making;
    window->split(window->folder(), PaneEdge::right, FileUrl::fromPath(otherPath, true));
    co_await until(5, [&] { return count() == 2 && lastComponent(window->folder()) == "Other"; });
    co_await wait(0.3);
    // Saved from the menu under a name, and reopened from the Scenes picker.
    const QString sceneName = QStringLiteral("Two panes (self-check)");
    forgetScene(sceneName);
    auto saving = saveSceneFromMenu(window, sceneName);
    const std::optional<PaneLayout> layout = co_await saving;
    {
        QStringList names;
        for (const QString& folder : layout ? layout->folders() : QStringList())
            names.append(QString::fromUtf8(FileUrl::lastPathComponent(folder.toUtf8())));
        check(QStringLiteral("a layout records both panes and their folders"),
              layout && layout->paneCount() == 2 && names.contains(QStringLiteral("Other")));
    }
    command("closePane:");
    co_await until(5, [&] { return count() == 1; });
    bool picked = false;
    if (layout) {
        auto picking = openSceneFromPicker(window, sceneName);
        picked = co_await picking;
    }
    const bool rebuilt =
        picked && co_await until(10, [&] {
            if (count() != 2) return false;
            return std::any_of(window->panes().begin(), window->panes().end(),
                               [](FolderViewController* pane) { return lastComponent(pane) == "Other"; });
        });
    check(QStringLiteral("opening a scene rebuilds the panes"), rebuilt);
    co_await wait(0.3);
    QPointer<FolderViewController> a, b;
    for (FolderViewController* pane : window->panes()) {
        if (!a && lastComponent(pane) != "Other") a = pane;
        if (!b && lastComponent(pane) == "Other") b = pane;
    }
    if (a && b) {
        focusFileView(a);
        co_await until(5, [&] { return window->folder() == a; });
        // Window ▸ Link Panes, then into Sub and up again in A.
        if (!window->panesLinked()) command("toggleLinkedPanes:");
        co_await selectByName(a, QStringLiteral("Sub"));
        command("openSelection:");
        const bool wentIn = co_await until(5, [&] {
            return b && FileUrl::standardizedPath(FileUrl::path(b->folder())).endsWith("Other/Sub");
        });
        check(QStringLiteral("linked panes go into the same-named folder together"), wentIn);
        focusFileView(a);
        command("goUp:");
        // Only a pane that went down can show that it came up with the other.
        const bool wentUpTogether =
            wentIn && co_await until(5, [&] { return isAt(a, root) && lastComponent(b) == "Other"; });
        check(QStringLiteral("linked panes go up together"), wentUpTogether);
        if (window->panesLinked()) command("toggleLinkedPanes:");
        co_await until(5, [&] { return isAt(a, root); });
        command("swapPanes:");
        check(QStringLiteral("swapping panes exchanges their folders"),
              co_await until(5, [&] { return lastComponent(a) == "Other" && isAt(b, root); }));
        command("swapPanes:");
        co_await until(5, [&] { return lastComponent(b) == "Other"; });
        if (a) a->focusFileView();
        co_await until(5, [&] { return window->folder() == a; });
    }
    forgetScene(sceneName);
    command("toggleDualPane:");
    check(QStringLiteral("back to one pane on the test folder"),
          count() == 1 && isAt(window->folder(), root));
    // The scene replaced the run's pane: the pane left is the run's from now on.
    run.pane = window->folder();
}

} // namespace E2E
