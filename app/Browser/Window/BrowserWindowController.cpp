/*
 * Runs one browser tab: its sidebar, its tree of panes and the record of which folder pane is
 * active. `open` builds the controller and then places it in a tab host, so the constructor has to
 * work without a host. Panes report back through callbacks set by `wire`, and keyboard focus
 * moving into another pane leads to `activate`, which updates cards, title, navigation bar and
 * listeners together. Commands that rebuild the tree hold `m_reshaping` so that passing focus
 * changes activate nothing. Closing goes through `windowWillClose`, which takes effect once and
 * leaves the deletion to the event loop. Pages, scenes and searches come from service slots that
 * may be empty, so they are tested before use.
 */
#include "Browser/Window/BrowserWindowController.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PanePages.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "Design/Stage.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "Support/Commands.h"
#include "Support/Format.h"
#include "Support/RunMode.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// The pointers are not owned. A controller adds itself at the end of its constructor and leaves
// when it closes, or at the latest in its destructor.
QList<BrowserWindowController*>& windows() {
    static QList<BrowserWindowController*> list;
    return list;
}

QString titleOf(const QUrl& folder) {
    return FolderSession::windowTitle(folder);
}

void centre(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame geometry includes the title bar and borders, so the whole window is centred in the
    // screen area left free by panels and docks.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace

const QList<BrowserWindowController*>& BrowserWindowController::all() {
    return windows();
}

BrowserWindowController* BrowserWindowController::open(const QUrl& folder,
                                                       BrowserWindowController* tabbedWith, bool separate) {
    // Read before a new host is shown and activated, since from then on the active window could be
    // the new one.
    QWidget* key = QApplication::activeWindow();
    auto* controller = new BrowserWindowController(folder);
    // A tab that is closing or has lost its host can't take a neighbour; the folder then opens in
    // a window of its own.
    if (tabbedWith && tabbedWith->m_host && !tabbedWith->m_closed) {
        TabHost* host = tabbedWith->m_host;
        controller->m_host = host;
        host->addTab(controller, tabbedWith);
        host->setCurrentTab(controller);
        host->show();
        host->raise();
        host->activateWindow();
        QPointer<BrowserWindowController> weak(controller);
        // The timer is bound to the controller, so it is dropped if the tab is deleted within the
        // 50 ms. A tab closed but not yet deleted is turned away by `refreshTabTitles`.
        QTimer::singleShot(50, controller, [weak] {
            if (weak) weak->refreshTabTitles();
        });
    } else {
        auto* host = new TabHost;
        controller->m_host = host;
        host->addTab(controller);
        if (!separate && key)
            host->move(key->frameGeometry().topLeft() + QPoint(24, 24));
        else
            centre(host);
        host->show();
        host->raise();
        host->activateWindow();
    }
    // The constructor could only store the title, as there was no host yet; this call hands it to
    // the tab bar.
    controller->setTabTitle(controller->m_tabTitle);
    controller->m_folder->focusFileView();
    // The set of windows changed.
    WindowState::save();
    return controller;
}

BrowserWindowController::Services BrowserWindowController::Services::of(PaneServices& services) {
    // The fields are references to the slots, so a service set or removed later is seen at the
    // next use. The order must follow the struct: `startPage` and `library` have the same type,
    // and swapping them would still compile.
    return {services.querySearches, services.startPage, services.library,
            services.scenes,        services.coverings, services.modules};
}

BrowserWindowController::BrowserWindowController(const QUrl& folder) {
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("BrowserContent"));
    // Keys nothing in the sidebar or the panes took come by here.
    m_content->installEventFilter(this);
    // Every window receives this signal; `showUndone` lets only the active one act on it.
    connect(&OperationCenter::shared(), &OperationCenter::undoStepFinished, this,
            [this](const QList<QUrl>& placed) { showUndone(placed); });
    m_split = new QSplitter(Qt::Horizontal, m_content);
    m_split->setObjectName(QStringLiteral("SidebarSplit"));
    m_split->setChildrenCollapsible(false);
    m_sidebar = PanePages::shared().makeSidebar(m_split);
    m_sidebar->setMinimumWidth(150);
    m_sidebar->setMaximumWidth(320);
    // The panes stand on the window's stage, which shows in the gaps between their cards.
    auto* stage = new StageView(m_split);
    m_panesHolder = new PanesViewController(stage);
    m_panesHolder->setMinimumWidth(300);
    auto* stageBox = new QVBoxLayout(stage);
    stageBox->setContentsMargins(0, 0, 0, 0);
    stageBox->addWidget(m_panesHolder);
    // `addWidget` moves a widget the splitter already holds to the end, so these two calls settle
    // the sidebar at index 0 and the stage at 1. The collapsible and stretch settings below rely
    // on those indexes.
    m_split->addWidget(m_sidebar);
    m_split->addWidget(stage);
    m_split->setCollapsible(0, true);
    m_split->setStretchFactor(1, 1);
    // Restored once both widgets are in, because the saved state holds sizes by position.
    if (const auto state = UserDefaults::standard().dataValue(sidebarSplitKey)) m_split->restoreState(*state);
    connect(m_split, &QSplitter::splitterMoved, this,
            [this] { UserDefaults::standard().setData(sidebarSplitKey, m_split->saveState()); });
    auto* box = new QHBoxLayout(m_content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_split);

    m_folder = new FolderViewController(folder, nullptr, m_paneServices);
    m_panes = {m_folder};
    m_panesHolder->set({m_folder});
    // The callback is stored in the pane holder, which is deleted separately from this object, so
    // it may hold only a weak pointer.
    QPointer<BrowserWindowController> self(this);
    m_panesHolder->onEdgeDrop = [self](FolderViewController* pane, PaneEdge edge, const QUrl& url) {
        if (self) self->split(pane, edge, url);
    };
    wire(m_folder);
    // The sidebar is given this window only now that `folder()` and `panes()` have something to
    // return.
    PanePages::shared().attachSidebar(m_sidebar, *this);
    m_tabTitle = titleOf(m_folder->folder());
    // The pane windows' list is made first, so it outlasts this one.
    opened();
    windows().append(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
}

BrowserWindowController::~BrowserWindowController() {
    windows().removeAll(this);
    closed();
}

bool BrowserWindowController::isLeftOutOfRestore() const {
    if (!m_openedForLaunch || !m_folder) return false;
    const QUrl shown = m_folder->folder();
    // Schemes are compared as well, because a local folder and a server folder can have the same
    // path.
    return shown.scheme() == m_openedForLaunch->scheme() &&
           FileUrl::standardizedPath(FileUrl::path(shown)) == FileUrl::standardizedPath(FileUrl::path(*m_openedForLaunch));
}

QMainWindow* BrowserWindowController::window() const {
    return m_host;
}

BrowserWindowController* BrowserWindowController::active() {
    // The cast gives null both when no window is active and when the active one is something else,
    // such as a dialog. `activeFolder` then falls back to the main host.
    auto* host = qobject_cast<TabHost*>(QApplication::activeWindow());
    return host ? host->currentTab() : nullptr;
}

FolderViewController* BrowserWindowController::activeFolder() {
    if (BrowserWindowController* window = active()) return window->folder();
    if (TabHost* host = TabHost::mainHost())
        if (BrowserWindowController* window = host->currentTab()) return window->folder();
    return nullptr;
}

// Every folder pane this window creates has to pass through here, or its navigation, titles and
// header drops go unnoticed. The callbacks live in the pane and its card, hence the weak pointers
// to both sides.
void BrowserWindowController::wire(FolderViewController* pane) {
    QPointer<BrowserWindowController> self(this);
    QPointer<FolderViewController> weak(pane);
    pane->onNavigated = [self, weak](const QUrl& previous, const QUrl& current) {
        if (self && weak) self->follow(weak, previous, current);
    };
    pane->onTitleChange = [self, weak](const QString& title, const QUrl& url) {
        if (self && weak) self->paneTitleChanged(weak, title, url);
    };
    // A pane's header dropped on this pane's card swaps the two.
    pane->card()->onPaneDrop = [self, weak](const QString& paneID) {
        if (self && weak) self->paneDropped(paneID, weak);
    };
}

void BrowserWindowController::paneTitleChanged(FolderViewController* pane, const QString& title,
                                               const QUrl& url) {
    // Titles of other panes are ignored here; `activate` sets the tab title afresh when one of
    // them becomes active.
    if (pane != m_folder) return;
    // A server folder's title names the server too.
    setTabTitle(FolderSession::isRemoteLocation(url) ? titleOf(url) : title);
    WindowState::save();
    Q_EMIT activePaneTitleChanged(pane);
}

// `m_recent` ends with the pane left last. Going from A to B to C gives [A, B]; returning to A
// appends C and drops A, leaving [B, C], so C is the one active before. `m_panes` must be up to
// date before the call, since panes missing from it are dropped from the history.
void BrowserWindowController::activate(FolderViewController* pane) {
    if (pane != m_folder) {
        m_recent.removeAll(m_folder);
        m_recent.append(m_folder);
    }
    m_recent.removeIf(
        [&](const QPointer<FolderViewController>& p) { return !p || p == pane || !m_panes.contains(p); });
    // Set before the cards are updated, because `showsActiveCard` compares against it.
    m_folder = pane;
    for (FolderViewController* each : std::as_const(m_panes))
        each->card()->setActive(showsActiveCard(each));
    setTabTitle(titleOf(pane->folder()));
    refreshModules();
    showNavigation();
    Q_EMIT activePaneChanged(pane);
}

void BrowserWindowController::showNavigation() {
    // The tabs of a host share one place for the navigation bar, so a tab in the background must
    // not put its own there.
    if (!m_host || m_host->currentTab() != this || !m_folder || !m_folder->header()) return;
    m_host->showNavigation(m_folder->header()->navBar());
}

bool BrowserWindowController::showsActiveCard(FolderViewController* pane) const {
    return pane == m_folder && m_panes.size() > 1;
}

void BrowserWindowController::focusChanged(QWidget* now) {
    // `now` is null when the application loses focus; the active pane then stays as it was. Focus
    // in the sidebar changes nothing either, because the sidebar lies inside the content but in
    // none of the panes.
    if (!now || m_closed || m_reshaping || !m_content->isAncestorOf(now)) return;
    for (FolderViewController* pane : std::as_const(m_panes)) {
        if (pane == now || pane->isAncestorOf(now)) {
            if (pane != m_folder) activate(pane);
            break;
        }
    }
    // A focused module gets its card marked without becoming the active pane: `m_folder` keeps
    // pointing at the last folder pane.
    for (ModulePaneController* module : std::as_const(m_modules))
        module->setCardActive(module == now || module->isAncestorOf(now));
}

void BrowserWindowController::setTabTitle(const QString& title) {
    // The title is kept as given, before `TabStyles` works on it, so that `refreshTabTitles` can
    // pass it through again after a style has changed.
    m_tabTitle = title;
    const TabStyle style = TabStyles::of(this);
    if (m_host)
        m_host->setTabTitle(this, TabStyles::shownTitle(this, title), TabStyles::toolTip(this, title),
                            style.colour ? toString(*style.colour) : QString());
    stripe()->show(style);
}

TabStripe* BrowserWindowController::stripe() {
    // Looked up among the holder's direct children instead of kept in a member. The first call
    // creates it, and the holder owns it as its parent.
    auto* stripe = m_panesHolder->findChild<TabStripe*>(QString(), Qt::FindDirectChildrenOnly);
    return stripe ? stripe : new TabStripe(m_panesHolder);
}

void BrowserWindowController::refreshTabTitles() {
    if (!m_host || m_closed) return;
    for (BrowserWindowController* tab : m_host->tabs())
        tab->setTabTitle(tab->m_tabTitle);
}

void BrowserWindowController::newWindowForTab() {
    open(m_folder->folder(), this, false);
}

void BrowserWindowController::toggleSidebarPane() {
    // `isHidden` reflects the sidebar's own setting. Visibility would also be false while the
    // whole tab is in the background, and the toggle would then go the wrong way.
    m_sidebar->setVisible(m_sidebar->isHidden());
}

void BrowserWindowController::close() {
    windowWillClose();
}

void BrowserWindowController::windowWillClose() {
    if (m_closed) return;
    // Set first, so that a second call caused by any step below returns at once, and focus changes
    // and title refreshes leave this tab alone.
    m_closed = true;
    windows().removeAll(this);
    closed();
    for (ModulePaneController* module : std::as_const(m_modules))
        module->paneWillClose();
    m_modules.clear();
    // The panes go with the content later, but the window (and the navigation bar
    // it holds) may go now: a listing that lands in between must not reach them.
    for (FolderViewController* pane : m_content->findChildren<FolderViewController*>())
        pane->session().onChange = nullptr;
    if (m_host) m_host->removeTab(this);
    m_content->hide();
    // Detached from its parent so that the host can go without taking the content along. Deletion
    // waits for the event loop, because the close may have been started by a widget inside the
    // content whose handler is still running.
    m_content->setParent(nullptr);
    m_content->deleteLater();
    // Saved after the window has left the list and its host, so the stored state no longer
    // includes it.
    WindowState::save();
    deleteLater();
}

// Pages over the active pane and scenes.

QString BrowserWindowController::tagQuery(const QString& tag) {
    QString escaped;
    for (QChar c : tag) {
        // Escaping in a single pass keeps the added backslashes from being escaped again. The tag
        // a"b becomes kMDItemUserTags == "a\"b".
        if (c == u'\\' || c == u'"') escaped += u'\\';
        escaped += c;
    }
    return QStringLiteral("kMDItemUserTags == \"") + escaped + u'"';
}

void BrowserWindowController::searchTag(const QString& tag, const QColor& color) {
    if (!m_services.querySearches) return;
    m_services.querySearches->startSearch(m_folder, tagQuery(tag), L("Tag: %1", tag));
    if (m_folder) m_folder->session().setSearchTagColor(color);
}

void BrowserWindowController::showStart() {
    if (!m_services.startPage) return;
    m_services.startPage->showOver(m_folder);
    // Kept by the page, so the folder's listing doesn't name the tab after the folder.
    if (m_folder->pages() && m_folder->pages()->isShowingStart())
        m_folder->pages()->reportPageTitle(L("Start"));
    else
        setTabTitle(L("Start"));
}

void BrowserWindowController::showLibrary() {
    if (!m_services.library) return;
    m_services.library->showOver(m_folder);
    if (m_folder->pages() && m_folder->pages()->isShowingLibrary())
        m_folder->pages()->reportPageTitle(L("Library"));
    else
        setTabTitle(L("Library"));
}

void BrowserWindowController::showStartIfWanted() {
    const QJsonValue wanted = UserDefaults::standard().storedValue(QStringLiteral("OpenOnStart"));
    // Only a stored false turns the page off; a missing value or one of another type counts as
    // wanted.
    if (wanted.isBool() && !wanted.toBool()) return;
    if (!RunMode::current().showsStartPage) return;
    showStart();
}

void BrowserWindowController::showUndone(const QList<QUrl>& placed) {
    if (active() != this || !m_folder || !m_folder->folder().isLocalFile()) return;
    // What an undo put back in the active pane's folder is selected there,
    // as a command selects what it made, so the keys act on it.
    const QByteArray folder = FileUrl::standardizedPath(FileUrl::path(m_folder->folder()));
    QList<QUrl> here;
    // An undo can put items back in several folders. With /a shown, restoring /a/x and /b/y
    // selects only x.
    for (const QUrl& url : placed)
        if (url.isLocalFile() && FileUrl::standardizedPath(FileUrl::parentPath(FileUrl::path(url))) == folder)
            here.append(url);
    if (!here.isEmpty()) m_folder->selectMade(here, false, 20);
    // The keys go back to the files when the undo left them nowhere.
    if (!QApplication::focusWidget()) m_folder->focusFileView();
}

bool BrowserWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_content || event->type() != QEvent::KeyPress || !m_folder)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Backspace that the sidebar or another part of the window left alone
    // moves the active pane as it does in the file view, unless it was typed
    // on a page laid over a pane.
    if (key->key() != Qt::Key_Backspace) return false;
    QWidget* focused = QApplication::focusWidget();
    // Pages over all panes are checked, not just the active pane's, since the focus can be in a
    // page while another pane is active.
    for (FolderViewController* pane : std::as_const(m_panes)) {
        PagePresenter* pages = pane->pages();
        QWidget* page = pages ? pages->overlay()->host.data() : nullptr;
        if (page && focused && page->isAncestorOf(focused)) return false;
    }
    // False lets the key travel on to its usual receivers; true, below, stops it here.
    if (!m_folder->handleKey(key)) return false;
    event->accept();
    return true;
}

void BrowserWindowController::showScenes() {
    if (m_services.scenes) m_services.scenes->showPicker(this);
}

QString BrowserWindowController::suggestedSceneName() const {
    QStringList names;
    // A server folder below the root is named by itself alone (its window
    // title adds the server's name).
    for (FolderViewController* pane : m_panes.mid(0, 3)) {
        const auto location = RemoteLocation::fromUrl(pane->folder());
        names.append(location && !location->isRoot() ? location->name() : titleOf(pane->folder()));
    }
    return names.join(QStringLiteral(" + "));
}

void BrowserWindowController::saveScene() {
    if (!m_services.scenes) return;
    // The text names the key that opens the scenes now (the keyboard
    // profile or the user may have moved it, or taken it away).
    const std::optional<CommandRegistration> scenes =
        Commands::shared().command(QStringLiteral("showScenes:"));
    const QString key = scenes ? scenes->key.toString(QKeySequence::NativeText) : QString();
    const QString information =
        key.isEmpty() ? L("A scene remembers the panes, their folders and each pane's view. Reopen it from "
                          "View \u203A Panes \u203A Scenes.")
                      : L("A scene remembers the panes, their folders and each pane's view. Reopen it from "
                          "View \u203A Panes \u203A Scenes (%1).",
                          key);
    askForName({L("Save this layout as a scene"), information, suggestedSceneName(), L("Scene name"),
                QStringLiteral("SceneName"), QStringLiteral("Save")},
               [](BrowserWindowController* self, const QString& name) { self->saveScene(name); });
}

// Returns at once; the answer arrives later through the callback. The alert has no other owner, so
// the callback must delete it for every answer, not only for the first button.
void BrowserWindowController::askForName(const NameQuestion& question,
                                         std::function<void(BrowserWindowController*, QString)> done) {
    auto* alert = new PaneAlert;
    alert->messageText = question.message;
    alert->informativeText = question.information;
    auto* field = new QLineEdit(question.text);
    field->setObjectName(question.fieldName);
    field->setPlaceholderText(question.placeholder);
    field->setFixedSize(260, 24);
    alert->accessoryView = field;
    alert->addButton(question.button);
    alert->addButton(QStringLiteral("Cancel"));
    alert->layout();
    field->setFocus();
    // The window or the field may be gone by the time the sheet is answered, and then `done` isn't
    // called.
    QPointer<BrowserWindowController> self(this);
    QPointer<QLineEdit> kept(field);
    alert->beginSheetModal(m_host, [alert, self, kept, done = std::move(done)](int answer) {
        // The text is read before the alert is deleted, as the field is its accessory.
        if (answer == PaneAlert::firstButton && self && kept) done(self, kept->text());
        delete alert;
    });
}

void BrowserWindowController::saveScene(const QString& name) {
    if (!m_services.scenes) return;
    qsizetype begin = 0, end = name.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Two spaces, "My scene" and a tab make 11 characters: begin stops at 2, end at 10, and 8
    // characters remain. A name of blanks alone ends with begin equal to end and saves nothing.
    while (begin < end && blank(name.at(begin)))
        ++begin;
    while (end > begin && blank(name.at(end - 1)))
        --end;
    const QString trimmed = name.mid(begin, end - begin);
    if (trimmed.isEmpty()) return;
    // A statement of its own because it ends a zoom, which has to happen before the thumbnail is
    // taken. As two arguments of one call, their order would be left to the compiler.
    const PaneLayout layout = currentLayout();
    m_services.scenes->save(trimmed, layout, m_panesHolder->thumbnail(480));
}

void BrowserWindowController::openSceneNumber(int number) {
    const QList<PaneLayout> layouts = m_services.scenes ? m_services.scenes->layouts() : QList<PaneLayout>();
    // Numbers count from 1, so with three scenes 0 and 4 both beep. Without a scene store the list
    // is empty, and every number does.
    if (number < 1 || number > layouts.size()) {
        QApplication::beep();
        return;
    }
    if (m_services.scenes)
        m_services.scenes->apply(this, layouts.at(number - 1));
    else
        openScene(layouts.at(number - 1));
}

void BrowserWindowController::openScene(const PaneLayout& layout) {
    if (layout.folders().isEmpty()) return;
    // Linking belonged to the panes that are about to be replaced, so it doesn't carry over to the
    // new ones.
    m_panesLinked = false;
    // Focus jumps about while old panes leave and new ones arrive; without this flag
    // `focusChanged` could activate a pane on its way out. The old value returns on every way out
    // of the function.
    const QScopedValueRollback reshaping(m_reshaping, true);
    m_panesHolder->apply(
        layout, [this](ModuleKind kind) { return makeModule(kind); },
        [this](const QUrl& url, ViewMode mode) {
            auto* pane = new FolderViewController(url, nullptr, m_paneServices);
            wire(pane);
            pane->setViewMode(mode, false);
            return pane;
        });
    // The old lists hold plain pointers to replaced panes, so they are read again from the tree
    // before anything uses them.
    m_panes = m_panesHolder->allPanes();
    m_modules = m_panesHolder->modules();
    m_recent.clear();
    // The check for empty folders at the top is what allows `first` here. Setting `m_folder`
    // before `activate` keeps the replaced pane out of the fresh history.
    m_folder = m_panes.first();
    activate(m_folder);
    // The flag is still set at this point, so this focus change activates nothing; that is why
    // `activate` is called directly above.
    m_folder->focusFileView();
}

QList<CommandResponder*> BrowserWindowController::supplementalTargets() {
    // While a module has the focus the folder pane is left out, so a command meant for the module
    // doesn't fall through to the files.
    if (focusedModule()) return {this};
    return {m_folder, this};
}

} // namespace kestrove
