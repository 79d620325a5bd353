// The self-check's remote block: a local folder served as a test server
// opens in a pane, lists, titles, filters and sorts; local-only commands are
// off there and its context menu has the server's commands; navigation,
// new folder, rename and delete (after the question) work on it; copies go
// both ways with F5 and F6, a name already taken is asked about, and copies
// within the server are the server's; nothing of it enters the undo
// history. A short stretch then meets the loopback S3 server through the
// real S3 client over 127.0.0.1, and the run leaves no server listening.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2ELoopback.h"
#include "SelfCheck/E2ERemoteSupport.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/FolderContents.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Organize/OrganizeCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteEditing.h"
#include "Remote/RemotePreviews.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/ServerPane.h"
#include "Support/Desk.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/Scenes.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/Processes.h"
#include "platform/RegularFile.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QWindow>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolButton>

#include <ctime>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

// The suffix is the first eight characters of a fresh UUID. Without braces these are all hex
// digits, so "kestrove-e2e-local-" becomes something like "kestrove-e2e-local-3F2A91BC" and runs
// side by side in one temporary folder don't meet on a name.
QByteArray remoteFolderName(const QByteArray& stem) {
    return stem + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(8);
}

// The operation centre's rows of the work under way now; a command that
// starts a transfer adds its row before it returns.
QList<QPointer<ProgressPanelController::Job>> rowsNow() {
    // Guarded pointers, because the list is kept across waits during which a job may be destroyed;
    // such an entry then turns null instead of dangling.
    QList<QPointer<ProgressPanelController::Job>> rows;
    for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
        rows.append(job);
    return rows;
}

// Whether there were such rows and every one has left the operation centre.
bool rowsLeft(const QList<QPointer<ProgressPanelController::Job>>& rows) {
    // An empty list means the command started nothing. Answering true here would let a transfer
    // that never began pass as finished.
    if (rows.isEmpty()) return false;
    const QList<ProgressPanelController::Job*> now = OperationCenter::shared().progress().jobs();
    // A null entry is a job already destroyed and counts as gone. A live one counts as gone only
    // when the panel no longer lists it, so both tests are needed.
    for (const QPointer<ProgressPanelController::Job>& row : rows)
        if (row && now.contains(row.data())) return false;
    return true;
}

// Only an absolute TMPDIR is used. When it is unset, qgetenv gives an empty array, which doesn't
// start with a slash, and /tmp is taken; a relative value is passed over too, as it would depend
// on the working folder.
QByteArray temporaryRoot() {
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.startsWith('/') ? tmp : QByteArrayLiteral("/tmp");
}

// Later checks count on these names and sizes. The server's top holds exactly three items (Photos,
// alpha.txt, notes.txt) and Photos holds two (2026, pic.jpg). alpha.txt is on both sides with
// different text, "a" here and "old" on the server, so its contents tell whether an upload
// replaced it. A change here means changing the counts and texts expected in browseServer and
// transferSteps.
bool makeRemoteFixtures(const QByteArray& local, const QByteArray& server) {
    LocalFolder::makeFolders(FileUrl::joinPath(local, "Sub/Deep"));
    AtomicFile::write(FileUrl::joinPath(local, "alpha.txt"), "a", 0644);
    AtomicFile::write(FileUrl::joinPath(local, "gamma.txt"), "ggg", 0644);
    // Two folders down, so that its arrival on the server proves the upload went through every
    // level of Sub.
    AtomicFile::write(FileUrl::joinPath(local, "Sub/Deep/big.bin"), QByteArray(50000, '\0'), 0644);
    LocalFolder::makeFolders(FileUrl::joinPath(server, "Photos/2026"));
    AtomicFile::write(FileUrl::joinPath(server, "notes.txt"), "on the server", 0644);
    AtomicFile::write(FileUrl::joinPath(server, "alpha.txt"), "old", 0644);
    AtomicFile::write(FileUrl::joinPath(server, "Photos/pic.jpg"), QByteArray(3000, '\0'), 0644);
    return true;
}

bool removeRemoteFixture(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    // The tree is removed by its last name relative to the opened parent folder, so the parent has
    // to open first; if it doesn't, nothing is removed and the answer is false. The temporary
    // holding the name lives until the whole expression is done, which covers the call.
    return dir.isOpen() &&
           FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

// Asks for at most 1 << 20 = 1,048,576 bytes. A file that can't be read gives an empty array, the
// same as an empty file, so callers compare with text that isn't empty and a missing file simply
// fails the comparison.
QByteArray contentsOf(const QByteArray& path) {
    return AtomicFile::read(path, 1 << 20).value_or(QByteArray());
}

// No value means either no pane or a pane on a folder of this computer, so callers also use it to
// ask whether a pane shows a server at all.
std::optional<QString> serverPath(const FolderViewController* pane) {
    if (!pane) return std::nullopt;
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(pane->folder());
    if (!location) return std::nullopt;
    return location->path();
}

// True only once the listing is complete, not as soon as the address has changed, which makes it
// fit for polling after goTo. A negative count leaves the number of rows out of the test;
// otherwise it must match exactly, counting visible rows only.
bool showsServer(const FolderViewController* pane, const QString& path, qsizetype count) {
    const std::optional<QString> at = serverPath(pane);
    return at && *at == path && pane->isListed() && (count < 0 || pane->visibleItems().count() == count);
}

// Looks at visible rows only: an item that exists but is filtered out, or isn't listed yet, gives
// no value. That is why steps wait for a row before they select it.
std::optional<FileItem> visibleItem(const FolderViewController* pane, const QString& name) {
    if (!pane) return std::nullopt;
    for (const FileItem& item : pane->visibleItems())
        if (item.name == name) return item;
    return std::nullopt;
}

// Selects the named items of the pane's file view, as a click and
// Ctrl-clicks would.
bool selectNamed(FolderViewController* pane, const QStringList& names) {
    // All or nothing: if one name has no visible row, the view isn't touched and whatever was
    // selected before stays selected. The last comparison confirms that the view really took every
    // item.
    if (!pane || !pane->fileView()) return false;
    QList<QUrl> urls;
    for (const QString& name : names)
        if (const std::optional<FileItem> item = visibleItem(pane, name)) urls.append(item->url());
    if (urls.size() != names.size()) return false;
    pane->fileView()->select(urls, false);
    return pane->fileView()->selectedItems().size() == names.size();
}

// Titles come in menu order as the actions hold them. A submenu appears as its own title, without
// the items inside it.
QStringList remoteMenuTitles(QMenu* menu) {
    QStringList titles;
    if (!menu) return titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles.append(action->text());
    return titles;
}

// Whether something accepts connections on 127.0.0.1:port.
bool portAnswers(int port) {
    QTcpSocket socket;
    // QHostAddress::LocalHost is the IPv4 loopback address. waitForConnected blocks this thread
    // without needing the event loop, for at most two seconds.
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    return socket.waitForConnected(2000);
}

// The processes this one started that are still running (zombies not counted).
QList<pid_t> runningChildren() {
    return Processes::runningChildren();
}

// Drags the pane's item `name` onto its row `folder` and drops it there with
// `keys` held: the drag carries what a drag from the view carries, and its
// events go to the window as the window system delivers them. False when
// either row isn't shown.
bool dragOntoRow(FolderViewController* pane, const QString& name, const QString& folder,
                 Qt::KeyboardModifiers keys) {
    // Each step falls through to null when the one before found nothing, so a missing row, click
    // point or native window all end in the one test below, before any event is sent.
    const std::optional<FileItem> item = visibleItem(pane, name);
    const std::optional<FileItem> target = visibleItem(pane, folder);
    const std::optional<ClickPoint> at = target ? clickPoint(pane, target->url()) : std::nullopt;
    QWidget* widget = at ? at->widget.data() : nullptr;
    QWindow* window = widget && widget->window() ? widget->window()->windowHandle() : nullptr;
    if (!item || !window) {
        diag(u"no row of "_s + name + u" or "_s + folder + u" to drag between"_s);
        return false;
    }
    // The events carry only a bare pointer to this data, so it must outlive all three of them.
    // sendEvent returns after the event has been handled, which makes a local owner enough.
    std::unique_ptr<QMimeData> data(DragRules::dragData({*item}));
    // The click point is in the coordinates of the widget that shows the row, but the events go to
    // the native window, so the point has to be mapped to the top-level widget.
    const QPoint point = widget->mapTo(widget->window(), at->at);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Enter, move and drop must come in this order: Qt's widget window finds the widget under the
    // drag from the first two and hands the drop to that one.
    QDragEnterEvent enter(point, actions, data.get(), Qt::LeftButton, keys);
    // No rest over the row: a drag resting on a folder opens it, and a busy
    // machine could stretch any rest past that moment.
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(point, actions, data.get(), Qt::LeftButton, keys);
    QApplication::sendEvent(window, &move);
    QDropEvent drop(point, actions, data.get(), Qt::LeftButton, keys);
    QApplication::sendEvent(window, &drop);
    return true;
}

// Chooses the item of that title in the right-click menu of the pane's
// selection (or of its background); false when the menu has no such item or
// it is off.
bool chooseMenuItemOf(FolderViewController* pane, const QString& title, bool background) {
    // The background's menu with nothing selected: its item acts on the
    // folder shown, not on a folder a paste has just selected.
    if (background && pane) pane->clearSelection();
    // The menu belongs to this function and is destroyed on return, along with the actions it
    // owns, so the item is triggered while the menu still exists. An empty list of items asks for
    // the background's menu.
    std::unique_ptr<QMenu> menu(
        pane ? pane->contextMenu(background ? QList<FileItem>() : pane->selectedItems()) : nullptr);
    QAction* item = titledItem(menu.get(), title);
    if (!item || !item->isEnabled()) {
        diag(u"the right-click menu has no "_s + title + u" that is on"_s);
        return false;
    }
    item->trigger();
    return true;
}

namespace {

// A scene saved from the menu while one pane shows the server keeps, for
// that pane, the last folder of this computer it showed (read back from the
// scenes the store wrote).
Task<void> sceneOfAServerPane(RemoteState& s) {
    // A random part in the name lets the stored file be searched for exactly this scene, whatever
    // other scenes the store already holds.
    const QString name = u"Server scene %1"_s.arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    if (s.window) chooseMenuItem(s.window, u"saveScene:"_s);
    QLineEdit* field = nullptr;
    // The dialog is found by the object name of its field among all top-level windows, since the
    // menu command hands back no pointer to it.
    co_await until(15, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* f = top->findChild<QLineEdit*>(u"SceneName"_s); f && f->isVisible()) field = f;
        return field != nullptr;
    });
    QPushButton* save = nullptr;
    if (field) {
        // With everything selected, the typed name replaces any text the field already had instead
        // of being added to it.
        field->selectAll();
        QTest::keyClicks(field, name);
        // The ampersand marking a button's keyboard shortcut is taken out first, so "&Save" is
        // recognised as "Save". Without a field or a button nothing is clicked, no scene is found,
        // and the check below fails.
        for (QPushButton* button : field->window()->findChildren<QPushButton*>())
            if (button->isVisible() && button->text().remove(u'&') == u"Save") save = button;
    }
    if (save) click(save);
    const QByteArray stored = FileUrl::joinPath(Scenes::shared().folder(), "scenes.json");
    std::optional<Scenes::Scene> scene;
    co_await until(10, [&] {
        // The store's pending writes are waited for before the file is read, so the scene judged
        // is the one on disk and not the one in memory. The file is decoded again on each poll
        // until the name turns up.
        Scenes::shared().waitForWrites(0);
        for (const Scenes::Scene& each : Scenes::decode(contentsOf(stored)).scenes)
            if (each.name == name) scene = each;
        return scene.has_value();
    });
    // Starts true only for a split layout; each child must then be a plain pane with an absolute
    // path outside ".kestrove-remote". One child that fails keeps the result false, and a split
    // nested inside the split fails as well.
    bool local = scene && scene->layout.kind() == PaneLayout::Case::split;
    if (scene)
        for (const PaneLayout& child : scene->layout.children())
            local = local && child.kind() == PaneLayout::Case::pane && child.path().startsWith(u'/') &&
                    !child.path().contains(u".kestrove-remote"_s);
    check(QStringLiteral("a scene remembers a server pane as its last local folder"), local);
    // The scene was made only for this check, so it is taken out of the store again.
    if (scene) Scenes::shared().remove(*scene);
}

// Looks without changing the server's files: opening, views, filter, sorting, menus, drag rules
// and navigation. It leaves the pane listed at the server's top, where changeServerFiles begins.
Task<void> browseServer(RemoteState& s) {
    FolderViewController* pane = s.pane;
    pane->session().goTo(s.root);
    check(QStringLiteral("a server opens in the pane"),
          co_await until(15, [&] { return showsServer(s.pane, u"/"_s, 3); }));
    // The steps below use the pane directly, so they can't run once it is gone.
    if (!s.pane) co_return;
    check(QStringLiteral("a server's folder shows as a list"),
          pane->viewMode() == ViewMode::list || pane->viewMode() == ViewMode::icons);
    check(QStringLiteral("the pane is titled with the server's name"),
          pane->session().title() == u"Test Server");
    const VisibleItems& items = pane->visibleItems();
    // The order of the tests matters: comparing the names first proves there are three rows before
    // rows 0 and 2 are read. Size 13 is the length of "on the server", the text of notes.txt.
    check(QStringLiteral("remote rows carry name, size and kind"),
          visibleNames(pane) == QStringList{u"Photos"_s, u"alpha.txt"_s, u"notes.txt"_s} &&
              items.count() == 3 && items.at(2).size == 13 && items.at(0).isContainer());

    focusFileView(pane);
    chooseMenuItem(s.window, u"showAsSizeMap:"_s);
    check(QStringLiteral("the size map works on a server"),
          pane->viewMode() == ViewMode::sizeMap && pane->fileView());
    // The map draws a folder's tile once the server has measured it: Photos
    // holds a 3,000-byte picture and an empty folder.
    const auto photosTile = [&] {
        SizeMapView* map = s.pane ? s.pane->findChild<SizeMapView*>() : nullptr;
        if (map && map->isVisible())
            for (const SizeMapView::Cell& cell : map->cells())
                if (!cell.gathered && cell.item.name == u"Photos") return map->toolTipOf(cell);
        return QString();
    };
    // The comma after the size closes the match, so only the complete size text for 3,000 bytes
    // fits, not a longer one that begins the same way.
    const QString photosSize = u"Photos — "_s + SizeMapView::sizeText(3000) + u',';
    const bool measured = co_await until(15, [&] { return photosTile().startsWith(photosSize); });
    if (!measured) diag(u"the size map's Photos tile: "_s + photosTile());
    check(QStringLiteral("…measuring a server folder's size on the server"), measured);
    focusFileView(pane);
    chooseMenuItem(s.window, u"showAsColumns:"_s);
    check(QStringLiteral("columns work on a server"),
          pane->viewMode() == ViewMode::columns && pane->fileView());
    focusFileView(pane);
    chooseMenuItem(s.window, u"showAsList:"_s);

    // Ctrl+F and typing narrow the list; the field emptied shows it all.
    co_await until(10, [&] { return visibleNames(s.pane).size() == 3; });
    focusFileView(pane);
    press(Qt::Key_F, Qt::ControlModifier);
    // The filter field is taken to be whichever line edit has the focus after Ctrl+F. If there is
    // none, nothing is typed and the check fails, rather than the letters landing in some other
    // widget.
    auto* filter = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!filter) diag(u"Ctrl+F put the keyboard focus in no field"_s);
    if (filter) type(u"note"_s);
    const bool filtered =
        filter && co_await until(10, [&] { return visibleNames(s.pane) == QStringList{u"notes.txt"_s}; });
    check(QStringLiteral("filter-as-you-type works on a server"), filtered);
    // The key press names no target, so the field must still hold the focus. Comparing the pointer
    // with the present focus widget also shows that the field still exists before it is used.
    if (filter && QApplication::focusWidget() == filter) {
        filter->selectAll();
        press(Qt::Key_Backspace);
    }
    co_await until(10, [&] { return visibleNames(s.pane).size() == 3; });
    // Right-click on the background › Sort By › Size, then › Name again.
    const auto sortBy = [&](const QString& title) {
        focusFileView(s.pane);
        std::unique_ptr<QMenu> background(s.pane ? s.pane->contextMenu({}) : nullptr);
        QMenu* sorts = background ? background->findChild<QMenu*>(u"sortMenu"_s) : nullptr;
        QAction* item = sorts ? titledItem(sorts, title) : nullptr;
        if (!item || !item->isEnabled()) {
            diag(u"the background menu has no Sort By › "_s + title);
            return false;
        }
        item->trigger();
        return true;
    };
    const bool bySize = sortBy(u"Size"_s);
    const bool sorted =
        bySize && co_await until(10, [&] {
            // The folder stays on top and the larger file comes first: notes.txt has 13 bytes,
            // alpha.txt has 3. By name the two files stand the other way round, so this order
            // can't be left over from before.
            return visibleNames(s.pane) == QStringList{u"Photos"_s, u"notes.txt"_s, u"alpha.txt"_s};
        });
    check(QStringLiteral("sorting works on a server"), sorted);
    if (!bySize || visibleNames(s.pane).value(1) != u"notes.txt")
        diag(u"listed: "_s + visibleNames(s.pane).join(u", "));
    // Back to name order, and waited for, so that the steps after this one start from the usual
    // list.
    sortBy(u"Name"_s);
    co_await until(10, [&] {
        const QStringList names = visibleNames(s.pane);
        return names.size() == 3 && names.first() == u"Photos" && names.last() == u"notes.txt";
    });

    // What a user can and can't do with a server item selected.
    focusFileView(pane);
    // An item is selected first so that commands that need a selection can't be off merely for
    // want of one.
    selectNamed(pane, {u"notes.txt"_s});
    bool localOff = true;
    for (const char* command : {"getInfo:", "newTextFile:", "openInTerminal:", "compressSelection:",
                                "makeAlias:", "repairPermissions:"})
        if (menuItemEnabled(s.window, QString::fromLatin1(command))) {
            info(QStringLiteral("on in a server pane: ") + QString::fromLatin1(command));
            localOff = false;
            break;
        }
    // Two guards against a hollow pass. selection() must be empty although notes.txt is selected
    // in the view, so server items don't reach commands through it; and New Folder must be on,
    // because menuItemEnabled also answers false when the window or the item isn't found.
    check(QStringLiteral("local-only commands are off in a remote pane"),
          localOff && pane->selection().isEmpty() && menuItemEnabled(s.window, u"newFolder:"_s));

    std::unique_ptr<QMenu> menu(pane->fileView() ? pane->contextMenu(pane->fileView()->selectedItems())
                                                 : nullptr);
    const QStringList titles = remoteMenuTitles(menu.get());
    // "Compress" is compared by its beginning only, so a title that goes on after that word is
    // caught too.
    const bool localTitle = std::any_of(titles.begin(), titles.end(), [](const QString& t) {
        return t == u"Get Info" || t == u"Move to Trash" || t == u"Tags" || t.startsWith(u"Compress");
    });
    check(QStringLiteral("the remote context menu has no local-only items"),
          titles.contains(u"Delete from Server…") && titles.contains(u"Download To…") &&
              titles.contains(u"Quick Look") && titles.contains(u"Edit on This Computer") && !localTitle);
    if (!titles.contains(u"Delete from Server…")) info(u"remote menu: "_s + titles.join(u" | "));
    menu.reset();

    // Dragging a server item carries its address.
    const std::optional<FileItem> notes = visibleItem(pane, u"notes.txt"_s);
    std::unique_ptr<QMimeData> drag(notes ? DragRules::dragData({*notes}) : nullptr);
    check(QStringLiteral("a dragged server item carries its address"),
          drag && notes && DragRules::remoteURLs(drag.get()) == QList<QUrl>{notes->url()});
    drag.reset();

    // s.root is the address registerServer returned, so it can be read as a server location
    // without a test. The flag given to url() is true for folders and false for files.
    const RemoteLocation rootLocation = *RemoteLocation::fromUrl(s.root);
    const QUrl notesUrl = rootLocation.child(u"notes.txt"_s).url(false);
    const QUrl photosUrl = rootLocation.child(u"Photos"_s).url(true);
    const QUrl yearUrl = rootLocation.child(u"Photos"_s).child(u"2026"_s).url(true);
    const QUrl localAlpha = FileUrl::fromPath(FileUrl::joinPath(s.local, "alpha.txt"));
    const QUrl localFolder = FileUrl::fromPath(s.local, true);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    struct Question {
        QList<QUrl> sources;
        QUrl destination;
        Qt::KeyboardModifiers keys;
        Qt::DropAction expected;
    };
    // The copy key of the keyboard profile in use: Ctrl as on the desktop,
    // or Alt in the other profile.
    const Qt::KeyboardModifiers copyKey =
        DragRules::currentDragKeys() == DragRules::DragKeys::desktop ? Qt::ControlModifier : Qt::AltModifier;
    // In order: notes.txt into Photos moves; the same with the copy key copies; a local file to
    // the server copies; a server file to this computer copies even with no key; Photos into its
    // own subfolder 2026 is refused; notes.txt into the folder it is already in is refused. The
    // number in a failure message is the row's place here, counted from 1.
    const Question questions[] = {
        {{notesUrl}, photosUrl, Qt::NoModifier, Qt::MoveAction},
        {{notesUrl}, photosUrl, copyKey, Qt::CopyAction},
        {{localAlpha}, s.root, Qt::NoModifier, Qt::CopyAction},
        {{notesUrl}, localFolder, Qt::NoModifier, Qt::CopyAction},
        {{photosUrl}, yearUrl, Qt::NoModifier, Qt::IgnoreAction},
        {{notesUrl}, s.root, Qt::NoModifier, Qt::IgnoreAction},
    };
    bool rules = true;
    int asked = 0;
    for (const Question& q : questions) {
        ++asked;
        const Qt::DropAction answer = DragRules::remoteOperation(q.sources, q.destination, offered, q.keys);
        if (answer != q.expected) {
            info(u"drag rule %1 answered %2, not %3"_s.arg(asked).arg(int(answer)).arg(int(q.expected)));
            rules = false;
            break;
        }
    }
    check(QStringLiteral("drag rules: a server's own items move, files from this computer copy, a folder "
                         "can't go into itself"),
          rules);

    // Into a folder, up, back and forward.
    if (const std::optional<FileItem> folder = visibleItem(pane, u"Photos"_s)) pane->open({*folder}, false);
    // Two rows are expected: the folder 2026 and pic.jpg.
    check(QStringLiteral("going into a server's folder"),
          co_await until(15, [&] { return showsServer(s.pane, u"/Photos"_s, 2); }));
    check(QStringLiteral("the title is the folder's name"), s.pane && s.pane->session().title() == u"Photos");
    focusFileView(pane);
    chooseMenuItem(s.window, u"goUp:"_s);
    check(QStringLiteral("up, on a server"),
          co_await until(15, [&] { return showsServer(s.pane, u"/"_s, 3); }));
    // The session and the menu are asked separately, as the command could stay on although the
    // session has nowhere to go.
    check(QStringLiteral("the top of a server has no enclosing folder"),
          s.pane && !s.pane->session().canGoUp() && !menuItemEnabled(s.window, u"goUp:"_s));
    // The pane went from the top to Photos and up to the top again. Going up counts as a visit of
    // its own, so Back leads to Photos and Forward returns to the top.
    chooseMenuItem(s.window, u"goBack:"_s);
    check(QStringLiteral("back, on a server"),
          co_await until(15, [&] { return showsServer(s.pane, u"/Photos"_s); }));
    chooseMenuItem(s.window, u"goForward:"_s);
    co_await until(15, [&] { return showsServer(s.pane, u"/"_s, 3); });
}

// Each change is checked in the folder on disk behind the server and in the pane's rows, since
// either can be right without the other. It expects the pane listed at the server's top.
Task<void> changeServerFiles(RemoteState& s) {
    FolderViewController* pane = s.pane;
    const QByteArray untitled = FileUrl::joinPath(s.server, "untitled folder");
    const QByteArray inbox = FileUrl::joinPath(s.server, "Inbox");
    focusFileView(pane);
    chooseMenuItem(s.window, u"newFolder:"_s);
    check(QStringLiteral("new folder on a server"), co_await until(15, [&] {
              return exists(untitled) && visibleItem(s.pane, u"untitled folder"_s).has_value();
          }));
    // The new folder's name is typed in place, as after Rename.
    const auto editing = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };
    const bool inPlace = co_await until(10, [&] { return editing() != nullptr; });
    // If no editor opened by itself, the Rename command is used, so that renaming is still tried.
    if (!inPlace && selectNamed(s.pane, QStringList{QStringLiteral("untitled folder")})) {
        chooseMenuItem(s.window, QStringLiteral("renameSelection:"));
        co_await until(10, [&] { return editing() != nullptr; });
    }
    // Recorded before Return is pressed, since that closes the editor and the question couldn't be
    // answered afterwards.
    const bool typed = editing() != nullptr;
    if (QLineEdit* field = editing()) {
        // Select all first, so that "Inbox" replaces "untitled folder" instead of being added to
        // it.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, u"Inbox"_s);
        QTest::keyClick(field, Qt::Key_Return);
    }
    const bool renamedOnServer =
        typed && co_await until(15, [&] {
            return exists(inbox) && !exists(untitled) && visibleItem(s.pane, u"Inbox"_s).has_value();
        });
    check(QStringLiteral("rename on a server"), renamedOnServer);

    // Stands in for the answer to the delete question: false is a no and true further down is a
    // yes. It has to be set before the command that asks.
    ServerPane::confirmsRemoteDeleteForTesting = false;
    focusFileView(pane);
    selectNamed(pane, {u"Inbox"_s});
    chooseMenuItem(s.window, u"moveToTrash:"_s);
    // A deletion runs on a worker and then lists the folder anew: given the
    // time a busy machine takes for that, the folder must still be there and
    // listed.
    co_await wait(3.0);
    co_await untilSettled(10, [] { return true; });
    check(QStringLiteral("declining the question deletes nothing"),
          exists(inbox) && visibleItem(s.pane, u"Inbox"_s).has_value());
    ServerPane::confirmsRemoteDeleteForTesting = true;
    selectNamed(pane, {u"Inbox"_s});
    chooseMenuItem(s.window, u"moveToTrash:"_s);
    check(QStringLiteral("delete on a server (after the question)"),
          co_await until(15, [&] { return !exists(inbox) && !visibleItem(s.pane, u"Inbox"_s).has_value(); }));
    // Takes the prepared answer away, so that a later deletion gets neither a yes nor a no from
    // here.
    ServerPane::confirmsRemoteDeleteForTesting.reset();
}

Task<void> transferSteps(RemoteState& s) {
    FolderViewController* pane = s.pane;
    FolderViewController* other = s.other;
    // These give paths in the folders on disk, so the checks see what really happened and not only
    // what a pane shows.
    const auto server = [&](const char* name) { return FileUrl::joinPath(s.server, name); };
    const auto local = [&](const char* name) { return FileUrl::joinPath(s.local, name); };

    // Uploads, with a name that is taken on the server.
    RemoteTransfers::answerForTesting = RemoteTransfers::Answer::skip;
    // The focused pane is the source. Uploads therefore focus the local pane first, and downloads
    // the server's.
    focusFileView(other);
    selectNamed(other, {u"alpha.txt"_s, u"gamma.txt"_s});
    chooseMenuItem(s.window, u"copyToOtherPane:"_s);
    // The upload's end is its row leaving the operation centre; only then
    // is what it did to alpha.txt read.
    const QList<QPointer<ProgressPanelController::Job>> uploading = rowsNow();
    if (uploading.isEmpty()) diag(u"F5 started no transfer in the operation centre"_s);
    const bool uploaded = co_await untilSettled(20, [&] { return rowsLeft(uploading); });
    // The transfer's end and the new row are waited for separately, because the pane lists the
    // folder anew in its own time.
    const bool listed = co_await until(15, [&] { return visibleItem(s.pane, u"gamma.txt"_s).has_value(); });
    check(QStringLiteral("F5 uploads to the server"), uploaded && listed && exists(server("gamma.txt")));
    check(QStringLiteral("an existing item isn't replaced without a yes"),
          contentsOf(server("alpha.txt")) == "old");
    // The server's file changes from "old" to "a" only if the upload replaces it, so the contents
    // alone prove the yes was followed.
    RemoteTransfers::answerForTesting = RemoteTransfers::Answer::replace;
    focusFileView(other);
    selectNamed(other, {u"alpha.txt"_s});
    chooseMenuItem(s.window, u"copyToOtherPane:"_s);
    check(QStringLiteral("replacing on the server after a yes"),
          co_await until(20, [&] { return contentsOf(server("alpha.txt")) == "a"; }));
    // The folder Sub isn't on the server yet, so no question is expected and no answer is
    // prepared.
    RemoteTransfers::answerForTesting.reset();
    focusFileView(other);
    selectNamed(other, {u"Sub"_s});
    chooseMenuItem(s.window, u"copyToOtherPane:"_s);
    check(QStringLiteral("a folder uploads with what's inside"),
          co_await untilSettled(20, [&] { return exists(server("Sub/Deep/big.bin")); }));

    // Downloads.
    co_await until(10, [&] { return visibleItem(s.pane, u"Photos"_s).has_value(); });
    focusFileView(pane);
    selectNamed(pane, {u"notes.txt"_s, u"Photos"_s});
    chooseMenuItem(s.window, u"copyToOtherPane:"_s);
    check(QStringLiteral("F5 downloads from the server"), co_await until(20, [&] {
              return contentsOf(local("notes.txt")) == "on the server" && exists(local("Photos/pic.jpg"));
          }));
    check(QStringLiteral("the download is still on the server"),
          exists(server("notes.txt")) && exists(server("Photos/pic.jpg")));

    // Within the server: a file dragged onto the Photos row is copied there
    // with the copy key held, and moved without it.
    const Qt::KeyboardModifiers copyKey =
        DragRules::currentDragKeys() == DragRules::DragKeys::desktop ? Qt::ControlModifier : Qt::AltModifier;
    co_await until(10, [&] { return visibleItem(s.pane, u"gamma.txt"_s).has_value(); });
    const bool copyDropped = dragOntoRow(s.pane, u"notes.txt"_s, u"Photos"_s, copyKey);
    // The original must still be there as well; that is what tells this copy from a move.
    const bool copiedByServer = copyDropped && co_await untilSettled(15, [&] {
                                    return exists(server("Photos/notes.txt")) && exists(server("notes.txt"));
                                });
    check(QStringLiteral("a copy within the server is made by the server"), copiedByServer);
    const bool moveDropped = dragOntoRow(s.pane, u"gamma.txt"_s, u"Photos"_s, Qt::NoModifier);
    // The file must be in Photos, gone from the top on disk, and gone from the pane's rows, so the
    // pane has caught up before the next step selects something.
    const bool movedOnServer = moveDropped && co_await untilSettled(15, [&] {
                                   return exists(server("Photos/gamma.txt")) &&
                                          !exists(server("gamma.txt")) &&
                                          !visibleItem(s.pane, u"gamma.txt"_s).has_value();
                               });
    check(QStringLiteral("a move within the server"), movedOnServer);

    focusFileView(pane);
    selectNamed(pane, {u"notes.txt"_s});
    chooseMenuItem(s.window, u"duplicate:"_s);
    check(QStringLiteral("duplicate on the server"),
          co_await untilSettled(20, [&] { return exists(server("notes copy.txt")); }));
    // The file is on the server before the pane has its row, and only a visible row can be
    // selected.
    co_await until(10, [&] { return visibleItem(s.pane, u"notes copy.txt"_s).has_value(); });
    focusFileView(pane);
    selectNamed(pane, {u"notes copy.txt"_s});
    chooseMenuItem(s.window, u"moveToOtherPane:"_s);
    check(QStringLiteral("F6 moves from the server to this computer"), co_await until(20, [&] {
              return exists(local("notes copy.txt")) && !exists(server("notes copy.txt"));
          }));
    // The other pane selects what came in once it has listed it; later, that
    // change of selection would show in a Quick Look panel opened meanwhile.
    co_await until(10, [&] {
        const QList<QUrl> selected = s.other ? s.other->selectedURLs() : QList<QUrl>();
        return selected.size() == 1 && FileUrl::lastComponent(selected.first()) == u"notes copy.txt"_s;
    });
    // Compared with the count remoteScenarios took before the first step, so it covers browsing,
    // the changes and all transfers up to here. Anything undoable done on this computer in between
    // would change the count too.
    check(QStringLiteral("nothing done on the server is in the undo history"),
          OperationCenter::shared().history().size() == s.history);
    // Comes while the window is split with the server on one side and a local folder on the other,
    // which the scene needs.
    co_await sceneOfAServerPane(s);
}

// The loopback S3 server, started here and stopped here: the real S3
// client lists a bucket over 127.0.0.1 in a pane and uploads into it.
Task<void> s3Stretch(RemoteState& s) {
    // Shared, because the worker that stops the server holds its own reference to it.
    auto server = std::make_shared<LoopbackS3Server>();
    if (!server->start()) {
        check(QStringLiteral("the loopback S3 server starts on 127.0.0.1"), false);
        co_return;
    }
    // Read while the server runs, so that the same port can be tried after it has stopped.
    const int port = server->port();
    // The slash in the key makes a folder: "shelf/readme.txt" lists as one item inside /shelf, the
    // single row expected below.
    server->putObject(u"bucket"_s, u"shelf/readme.txt"_s, "stored in a bucket");
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.name = u"Test Bucket"_s;
    record.kind = RemoteServer::Kind::s3;
    record.endpoint = server->endpoint().toString();
    record.bucket = u"bucket"_s;
    record.region = server->options().region;
    // The bucket goes into the path and not in front of the host name, which wouldn't work with an
    // address such as 127.0.0.1.
    record.pathStyle = true;
    record.username = server->options().accessKey;
    std::shared_ptr<RemoteFileSystem> client;
    // A client that can't be made is reported and leaves the pointer null. The pane steps are then
    // passed over, but the server is still stopped below.
    try {
        client = record.makeFileSystem(server->options().secretKey);
    } catch (const Error& error) {
        info(u"S3 client: "_s + error.description());
    }
    if (client) {
        const QUrl bucketRoot = RemoteConnections::shared().registerServer(record, client);
        s.pane->session().goTo(RemoteLocation::fromUrl(bucketRoot)->child(u"shelf"_s).url(true));
        check(QStringLiteral("a bucket on the loopback S3 server lists in the pane"),
              co_await until(20, [&] { return showsServer(s.pane, u"/shelf"_s, 1); }));
        focusFileView(s.other);
        selectNamed(s.other, {u"gamma.txt"_s});
        // If gamma.txt has no row in the local pane, alpha.txt is sent instead. The name is read
        // back from the real selection, so the check looks for what was truly chosen; with nothing
        // selected it stays empty and the check fails.
        if (!visibleItem(s.other, u"gamma.txt"_s)) selectNamed(s.other, {u"alpha.txt"_s});
        const QString sent = s.other && !s.other->selectedItems().isEmpty()
                                 ? s.other->selectedItems().first().name
                                 : QString();
        chooseMenuItem(s.window, u"copyToOtherPane:"_s);
        check(QStringLiteral("…F5 uploads into the bucket"), co_await until(20, [&] {
                  // For gamma.txt the object's key is "shelf/gamma.txt". Both the server's store
                  // and the pane's row must show it.
                  return !sent.isEmpty() && server->objectData(u"bucket"_s, u"shelf/"_s + sent).has_value() &&
                         visibleItem(s.pane, sent).has_value();
              }));
    }
    // The pane leaves the bucket before the server stops, so it isn't left showing a folder that
    // no longer answers.
    s.pane->session().goTo(s.root);
    co_await until(15, [&] { return showsServer(s.pane, u"/"_s); });
    auto stopping = offThread([server] {
        server->stop();
        return true;
    });
    co_await stopping;
    // A connection is tried only once the server says it has stopped. It goes to the port number
    // saved earlier, so a listener left behind would be found.
    check(QStringLiteral("the loopback S3 server is stopped and nothing listens on its port"),
          !server->isRunning() && !portAnswers(port));
}

} // namespace

// Whether the window's menu item of the command is on, validated as its
// menu validates it when it opens (nothing is triggered).
bool menuItemEnabled(BrowserWindowController* window, const QString& command) {
    // Stays false when there is no window, when the window isn't a main window, or when it has no
    // such item. So false alone doesn't prove that the item exists and is off.
    bool enabled = false;
    readCommandItem(window ? qobject_cast<QMainWindow*>(window->window()) : nullptr, command,
                    [&](QAction* item) { enabled = item && item->isEnabled(); });
    return enabled;
}

// Makes the fixtures, registers the test server, then runs the blocks in an order they depend on:
// browsing and changes in one pane, transfers once a second pane is open, the S3 stretch last. The
// folder and view mode noted at the start are put back at the end, and the fixture folders are
// removed after that.
Task<void> remoteScenarios(Run& run) {
    RemoteState s;
    s.window = run.window;
    s.pane = s.window ? s.window->folder() : nullptr;
    if (!s.pane) {
        skip(QStringLiteral("remote: no browser window to drive"));
        co_return;
    }
    const QUrl back = s.pane->folder();
    s.local = FileUrl::joinPath(temporaryRoot(), remoteFolderName("kestrove-e2e-local-"));
    s.server = FileUrl::joinPath(temporaryRoot(), remoteFolderName("kestrove-e2e-server-"));
    // The paths are copied into the worker's function, and its end is awaited before a server is
    // registered on the folder it fills.
    auto making =
        offThread([local = s.local, server = s.server] { return makeRemoteFixtures(local, server); });
    co_await making;

    RemoteServer record;
    record.id = QUuid::createUuid();
    record.name = u"Test Server"_s;
    record.kind = RemoteServer::Kind::webdav;
    // Names ending in .invalid are reserved and never resolve. The files come from the object
    // handed to registerServer, which serves the folder on disk, so this address is never a real
    // host.
    record.endpoint = u"https://test-server.invalid/"_s;
    s.serverFiles = std::make_shared<PacedLoopback>(s.server);
    s.root = RemoteConnections::shared().registerServer(record, s.serverFiles);
    // The mark against which transferSteps checks that nothing was added to the undo history.
    s.history = OperationCenter::shared().history().size();
    s.startMode = s.pane->viewMode();

    co_await browseServer(s);
    if (s.pane) co_await changeServerFiles(s);

    // A second pane beside the server, on this computer.
    if (s.pane && s.window && s.window->panes().size() == 1) {
        focusFileView(s.pane);
        chooseMenuItem(s.window, u"toggleDualPane:"_s);
    }
    co_await until(10, [&] { return s.window && s.window->panes().size() == 2; });
    if (s.window && s.window->panes().size() == 2)
        for (FolderViewController* p : s.window->panes())
            if (p != s.pane) s.other = p;
    // Without a second pane the transfers and all that follows them are left out, but going back
    // to the first folder and the clean-up still run.
    if (!s.other) {
        check(QStringLiteral("a second pane beside the server"), false);
    } else {
        s.other->session().goTo(FileUrl::fromPath(s.local, true));
        // At least three rows: Sub, alpha.txt and gamma.txt. The first pane must still show the
        // server, as the transfers go between the two.
        check(QStringLiteral("a local folder sits beside the server"), co_await until(15, [&] {
                  return s.other && !RemoteLocation::isRemote(s.other->folder()) && s.other->isListed() &&
                         s.other->visibleItems().count() >= 3 && serverPath(s.pane).has_value();
              }));
        co_await transferSteps(s);
        if (s.pane) co_await previewsAndEditing(s);
        if (s.pane) co_await pausedAndOrganised(s);
        co_await s3Stretch(s);
        focusFileView(s.pane);
        chooseMenuItem(s.window, u"toggleDualPane:"_s);
        co_await until(10, [&] { return s.window && s.window->panes().size() == 1; });
    }

    // Back on this computer.
    if (s.window && s.window->folder()) {
        // Asked of the window again, since the pane left after closing the split need not be the
        // one the run began with.
        FolderViewController* pane = s.window->folder();
        pane->session().goTo(back);
        pane->setViewMode(s.startMode, false);
        check(QStringLiteral("back on this computer, local commands return"), co_await until(15, [&] {
                  return s.window && s.window->folder() &&
                         !RemoteLocation::isRemote(s.window->folder()->folder()) &&
                         s.window->folder()->isListed();
              }));
    }
    // Comes after the loopback server has stopped, so any child process still running was left by
    // a step above.
    auto looking = offThread([] { return runningChildren(); });
    const QList<pid_t> children = co_await looking;
    check(QStringLiteral("no server or helper is left running"), children.isEmpty());
    for (const pid_t pid : children)
        info(u"still running: "_s + QString::number(pid));
    // The prepared answers are dropped here as well, so that none reaches a later scenario when a
    // step ended before its own reset.
    RemoteTransfers::answerForTesting.reset();
    ServerPane::confirmsRemoteDeleteForTesting.reset();
    RemoteEditing::conflictAnswerForTesting.reset();
    RemoteEditing::opensAppsForTesting = true;
    // Last of all, when the pane has been sent back to its first folder and no longer needs these.
    // The local folder's removal is tried whatever came of the server's.
    auto removing = offThread([local = s.local, server = s.server] {
        removeRemoteFixture(server);
        return removeRemoteFixture(local);
    });
    co_await removing;
}

} // namespace E2E
