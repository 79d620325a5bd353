// The screenshot driver's words for panes, views, layout, windows, dialogs,
// appearance and the rename and move pages (the words Snapshot.cpp does not
// take itself).
#include "App/Snapshot.h"
#include "App/SnapshotScenes.h"

#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/SettingsPage.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/BusySheet.h"
#include "Design/FolderStylePicker.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "Design/Stage.h"
#include "Design/ThemePreset.h"
#include "Design/ThemeSettingsPage.h"
#include "FileCore/Library/LibraryFile.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "Library/LibraryCenter.h"
#include "Library/LibrarySearch.h"
#include "Library/LibraryView.h"
#include "Modules/ModulePane.h"
#include "Modules/NotesModule.h"
#include "Modules/TerminalModule.h"
#include "Organize/OrganizeCenter.h"
#include "Pdf/PdfActions.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteSidebar.h"
#include "Rules/RulesWindow.h"
#include "Share/PhonePanel.h"
#include "Support/FolderStyles.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalView.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/OrganizeView.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QUuid>
#include <memory>

namespace kestrove::Snapshot {

namespace {

// Only a lone "~" or a leading "~/" is replaced. "~/Documents" loses its first character and
// becomes the home path plus "/Documents"; a "~" anywhere else, or a path already absolute, comes
// back unchanged.
QString swExpand(const QString& path) {
    const QString home = FileName::decode(SupportPaths::home());
    if (path == u"~") return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + path.mid(1);
    return path;
}

// Turns a path from a word into a folder URL, going through FileName::encode after the "~" is
// expanded. A relative path is not resolved here.
QUrl swFolderUrl(const QString& path) {
    return FileUrl::fromPath(FileName::encode(swExpand(path)), true);
}

// A command as the menu would send it to this pane (or its window).
void swSend(BrowserWindowController* window, FolderViewController* pane, const char* command) {
    const QString id = QString::fromLatin1(command);
    // The pane is asked first, then the window, and the shared router takes what neither answers
    // to. Each step returns once it has performed the command, so it runs once even when both pane
    // and window respond to it.
    if (pane && pane->respondsTo(id)) {
        pane->perform(id);
        return;
    }
    if (window && window->respondsTo(id)) {
        window->perform(id);
        return;
    }
    CommandRouter::shared().perform(id);
}

// A panel over everything, not activated (the picture takes the first such window).
QWidget* swFloat(QWidget* content, const QString& title) {
    // The panel has no parent, so nothing else deletes it: WA_DeleteOnClose makes closing it the
    // end of its life, and of the content's, which the layout makes its child.
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setWindowTitle(title);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // At least 320 by 200, and larger where the content asks for it: a hint of 280 by 460 gives
    // 320 by 460. The size must be set before the move below, which centres by the panel's own
    // rectangle.
    panel->resize(panel->sizeHint().expandedTo(QSize(320, 200)));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    panel->show();
    panel->raise();
    return panel;
}

// Prints one line for the widget, indented two spaces per level, then goes depth first through its
// children, leaving out those that are not widgets. Positions are relative to the parent, as
// geometry() gives them. `hidden` adds each widget's own hidden flag to its line.
void swPrintTree(QTextStream& out, QWidget* w, int depth, int maxDepth, bool hidden) {
    const QRect f = w->geometry();
    out << QString(depth * 2, u' ') << w->metaObject()->className() << " (" << f.x() << ".0, " << f.y() << ".0, "
        << f.width() << ".0, " << f.height() << ".0)";
    if (hidden) out << " hidden=" << (w->isHidden() ? "true" : "false");
    out << '\n';
    // Checked after printing, so widgets at maxDepth itself are still listed: a limit of 13 shows
    // the root at level 0 and thirteen levels below it.
    if (depth >= maxDepth) return;
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child)) swPrintTree(out, cw, depth + 1, maxDepth, hidden);
}

// The staged sheet and alert; let go of before the application ends.
void swReleaseAtQuit();

// Hands out the slot itself, so callers can fill, use or reset it. Whoever touches the slot first
// also arranges its release at quit.
std::unique_ptr<BusySheet>& swBusy() {
    static std::unique_ptr<BusySheet> sheet;
    swReleaseAtQuit();
    return sheet;
}

// The same kind of slot for the alert. It keeps the alert alive after the word that staged it has
// returned.
std::unique_ptr<PaneAlert>& swAlert() {
    static std::unique_ptr<PaneAlert> alert;
    swReleaseAtQuit();
    return alert;
}

// Empties both slots on aboutToQuit, while the application object still exists. Left to static
// destruction they would go after main() returns, too late for anything that belongs to the user
// interface.
void swReleaseAtQuit() {
    static bool connected = false;
    if (connected) return;
    // Set before connecting, so there is one connection however often the slots are used. The
    // handler calls swBusy() and swAlert(), which come back into this function and return at the
    // check above.
    connected = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        swBusy().reset();
        swAlert().reset();
    });
}

// Types the line into the terminal once its shell runs (a shell starts on a
// worker); nothing when it is not running within about five seconds.
void swTypeWhenRunning(QPointer<TerminalView> terminal, QByteArray line, int attempts) {
    // The view may have been closed between two tries; the QPointer is null then and the retries
    // end.
    if (!terminal) return;
    if (PseudoTerminal* pty = terminal->session().pty()) {
        pty->write(line);
        return;
    }
    // Another try makes sense only while the shell is still starting. If it has ended or failed to
    // start, the line is dropped at once instead of using up the remaining attempts.
    if (attempts <= 0 || !terminal->session().isStarting()) return;
    // The terminal is also the timer's context object, so a pending try is cancelled when the view
    // is destroyed. The caller's 50 attempts at 100 ms apart make the five seconds.
    QTimer::singleShot(100, terminal,
                       [terminal, line, attempts] { swTypeWhenRunning(terminal, line, attempts - 1); });
}

// Finds the first module in the window whose content is a T, in the order modules() lists them.
// Null when there is no window or no such module, so a word that uses a module does nothing until
// one has been added, for example with "module:".
template <typename T> T* swModule(BrowserWindowController* window) {
    if (!window) return nullptr;
    for (ModulePaneController* m : window->modules())
        if (auto* pane = dynamic_cast<ModulePane*>(m))
            if (auto* content = dynamic_cast<T*>(pane->content())) return content;
    return nullptr;
}

} // namespace

// Words that open windows and pages, set the appearance and fill tool pages;
// false when the word is none of them.
bool dispatchWindows(const QString& word, double* pause, BrowserWindowController* window,
                     FolderViewController* pane);

// Words for panes, views and layout; false when the word is none of them.
bool dispatchPanes(const QString& word, double* pause, BrowserWindowController* window, FolderViewController* pane) {
    Q_UNUSED(pause);
    // The return value tells whether the word was recognised, not whether it had an effect. A
    // known word with no pane or window to act on still gives true, so it is not passed on to
    // later handlers and reported as unknown.
    if (word == u"inspector") {
        swSend(window, pane, "toggleInspector:");
        return true;
    }
    if (word == u"drawer") {
        swSend(window, pane, "toggleDrawer:");
        return true;
    }
    if (word.startsWith(QStringLiteral("filter:"))) {
        if (!pane) return true;
        const QString text = word.mid(7);
        {
            // The field is filled for the picture only. Its signals are held back so that its own
            // handlers don't react to the text as typing; the session gets the filter directly,
            // once, below.
            const QSignalBlocker quiet(pane->header()->filter());
            pane->header()->filter()->setText(text);
        }
        pane->session().setFilter(text);
        pane->updateSpectrum();
        return true;
    }
    if (word.startsWith(QStringLiteral("search:"))) {
        // The scope, then everything after the next colon (colons included).
        const QString rest = word.mid(7);
        const qsizetype colon = rest.indexOf(u':');
        // Both scope and query must be non-empty. "search:mac:a:b" leaves "mac:a:b", with the
        // colon at 3, and gives the query "a:b"; "search:mac:" has its colon at the end and is
        // refused. The false returned here skips dispatchWindows as well.
        if (colon <= 0 || colon + 1 >= rest.size()) return false;
        // Any scope other than "mac" means the folder, including a misspelt one.
        const bool mac = rest.left(colon) == u"mac";
        const QString query = rest.mid(colon + 1);
        if (!pane) return true;
        // The scope is set twice, on the header for what is shown and in startSearch() for what is
        // searched; the two must agree.
        pane->header()->setScope(mac ? SearchScope::mac : SearchScope::folder);
        {
            const QSignalBlocker quiet(pane->header()->filter());
            pane->header()->filter()->setText(query);
        }
        pane->session().startSearch(query, mac ? SearchDriver::Scope::mac : SearchDriver::Scope::folder);
        return true;
    }
    if (word == u"collapsegroups") {
        if (pane)
            if (auto* list = dynamic_cast<ListViewController*>(pane->fileView())) list->collapseAllGroups();
        return true;
    }
    if (word.startsWith(QStringLiteral("group:"))) {
        // A name that fromString does not know turns grouping off instead of keeping the current
        // mode. The setting is not tied to this pane, so the word works without one.
        GroupBy::setCurrent(GroupBy::fromString(word.mid(6)).value_or(GroupBy::Mode::none));
        return true;
    }
    if (word == u"scrollend") {
        if (!window) return true;
        QAbstractScrollArea* tallest = nullptr;
        // Starts below zero so that even an area with a height of 0 is taken when it is the only
        // one.
        int height = -1;
        // A std::function because the lambda calls itself. Hidden widgets are passed over with
        // everything inside them.
        std::function<void(QWidget*)> look = [&](QWidget* w) {
            for (QObject* child : w->children()) {
                auto* cw = qobject_cast<QWidget*>(child);
                if (!cw || !cw->isVisible()) continue;
                if (auto* area = qobject_cast<QAbstractScrollArea*>(cw)) {
                    // The scroll range plus the visible part stands for the full height of the
                    // content: a maximum of 900 with a viewport of 600 counts as 1500. On a tie
                    // the area found first stays.
                    const int h = area->verticalScrollBar()->maximum() + area->viewport()->height();
                    if (h > height) {
                        height = h;
                        tallest = area;
                    }
                    // Doesn't look inside a scroll area, so a scrolling widget nested in another
                    // is not a candidate.
                    continue;
                }
                look(cw);
            }
        };
        look(window->content());
        if (tallest) tallest->verticalScrollBar()->setValue(tallest->verticalScrollBar()->maximum());
        return true;
    }
    if (word.startsWith(QStringLiteral("split:")) || word.startsWith(QStringLiteral("splitdown:"))) {
        // "splitdown:" does not begin with "split:", so the two prefixes can't be confused. The
        // path starts after 10 or 6 characters, the length of the prefix including its colon.
        const bool down = word.startsWith(QStringLiteral("splitdown:"));
        if (window) window->split(pane, down ? PaneEdge::bottom : PaneEdge::right, swFolderUrl(word.mid(down ? 10 : 6)));
        return true;
    }
    if (word == u"splitright" || word == u"splitdown" || word == u"nextpane" || word == u"equalize" ||
        word == u"dual") {
        if (!window) return true;
        if (word == u"splitright") window->splitPaneRight();
        if (word == u"splitdown") window->splitPaneDown();
        if (word == u"nextpane") window->focusNextPane();
        if (word == u"equalize") window->equalizePanes();
        if (word == u"dual") window->toggleDualPane();
        return true;
    }
    if (word == u"newtab") {
        if (!window) return true;
        const QUrl documents = FileUrl::fromPath(FileUrl::joinPath(SupportPaths::home(), "Documents"), true);
        BrowserWindowController::open(documents, window, false);
        // Makes the window the word was sent to the current tab again, so that the words that
        // follow and the picture keep showing it beside the new tab.
        if (window->host()) window->host()->setCurrentTab(window);
        QPointer<BrowserWindowController> weak = window;
        // The titles are refreshed 100 ms later, from the event loop. The window may be closed by
        // then, hence the weak pointer.
        QTimer::singleShot(100, qApp, [weak] {
            if (weak) weak->refreshTabTitles();
        });
        return true;
    }
    if (word == u"start") {
        if (window) window->showStart();
        return true;
    }
    if (word.startsWith(QStringLiteral("library:"))) {
        // The prefix is 8 characters, so 9 or more means that a path follows. A bare "library:"
        // shows the library with the places it already has. This is the one word here that writes
        // to `pause`, which must therefore not be null.
        if (word.size() >= 9) LibraryCenter::shared().use(LibraryCenter::Places::under(swFolderUrl(word.mid(8))));
        if (window) window->showLibrary();
        *pause = 2.0;
        return true;
    }
    if (word.startsWith(QStringLiteral("libsearch:")) || word.startsWith(QStringLiteral("libtab:"))) {
        if (!pane) return true;
        // The view is searched for among the pane's descendants, so the library has to be showing
        // in this pane already; otherwise the word has no effect. An unknown tab name leaves the
        // tab as it is.
        LibraryView* view = pane->findChild<LibraryView*>();
        LibrarySearch* search = view ? view->search() : nullptr;
        if (!search) return true;
        if (word.startsWith(QStringLiteral("libsearch:")))
            search->setText(word.mid(10));
        else if (const auto tab = LibraryTabs::fromString(word.mid(7)))
            search->setTab(*tab);
        return true;
    }
    if (word.startsWith(QStringLiteral("module:"))) {
        if (const auto kind = moduleKindFromString(word.mid(7)); kind && window)
            window->addModule(*kind, nullptr, PaneEdge::right);
        return true;
    }
    if (word.startsWith(QStringLiteral("term:"))) {
        if (auto* module = swModule<TerminalModule>(window))
            if (TerminalView* terminal = module->terminal()) {
                terminal->startNow();
                // The carriage return is what the Enter key sends, so the shell runs the line
                // instead of leaving it at the prompt.
                swTypeWhenRunning(terminal, word.mid(5).toUtf8() + '\r', 50);
            }
        return true;
    }
    if (word.startsWith(QStringLiteral("note:"))) {
        if (auto* notes = swModule<NotesModule>(window))
            notes->type(word.mid(5).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        return true;
    }
    if (word.startsWith(QStringLiteral("open:"))) {
        if (!pane) return true;
        // Matches the full name, case included, against the items now visible, and opens the first
        // match. An item that is filtered out, or not loaded yet, is not found.
        for (const FileItem& item : pane->visibleItems())
            if (item.name == word.mid(5)) {
                pane->open({item}, false);
                break;
            }
        return true;
    }
    if (word == u"f5") {
        if (pane) PaneCommands::of(*pane).files().sendToOtherPane(TransferEngine::Mode::copy);
        return true;
    }
    if (word == u"dumptabs") {
        QTextStream out(stdout);
        if (window && window->host()) swPrintTree(out, window->host()->tabWidget()->tabBar(), 0, 13, false);
        // Two buffers have to be emptied: the stream's own into stdout, then the C library's.
        // Without the second, the text could come out late or out of order when stdout is a pipe.
        out.flush();
        std::fflush(stdout);
        return true;
    }
    // Tried last, so a word taken above never reaches dispatchWindows.
    return dispatchWindows(word, pause, window, pane);
}

bool dispatchWindows(const QString& word, double* pause, BrowserWindowController* window,
                     FolderViewController* pane) {
    Q_UNUSED(pause);
    // Null without a browser window. The palette and the busy sheet are still staged with it; the
    // alerts are not.
    QWidget* top = window ? window->window() : nullptr;
    if (word == u"palette") {
        CommandPalette::shared().show(top);
        return true;
    }
    if (word == u"settings") {
        SettingsPage::show(nullptr);
        return true;
    }
    if (word.startsWith(QStringLiteral("settingstab:"))) {
        // Goes by object name through all widgets of the application, so the settings must have
        // been opened before. Text that is not a number converts to 0 and selects the first tab.
        for (QWidget* w : QApplication::allWidgets())
            if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && tabs->objectName() == u"settingsTabs")
                tabs->setCurrentIndex(word.mid(12).toInt());
        return true;
    }
    if (word == u"scenes") {
        if (window) window->showScenes();
        return true;
    }
    if (word == u"rules") {
        RulesWindow::shared().showWindow();
        return true;
    }
    if (word == u"organize") {
        if (pane) OrganizeWindow::show(pane->folder());
        // Posted 800 ms after the window is asked for, since a notification reaches only those
        // already observing when it is sent.
        QTimer::singleShot(800, qApp, [] { NotificationCenter::shared().post(OrganizeView::expandFirstNotification); });
        return true;
    }
    if (word == u"pdf:combine" || word == u"pdf:split" || word == u"pdf:compress") {
        PdfActions& pdf = PdfActions::shared();
        // Set before the null check, so a run without a pane also clears the host an earlier word
        // left behind.
        pdf.hostForTesting = pane;
        if (!pane) return true;
        if (word == u"pdf:combine") pdf.combineSelection();
        if (word == u"pdf:split") pdf.splitSelection();
        if (word == u"pdf:compress") pdf.compressSelection();
        return true;
    }
    if (word.startsWith(QStringLiteral("phone:"))) {
        const QUrl file = FileUrl::fromPath(FileName::encode(word.mid(6)));
        PhonePanel::shared().open({file}, FileUrl::parent(file), nullptr);
        // The address is also written to a fixed file name in the temporary folder, where another
        // process can read it. With no address nothing is written, and a file from an earlier run
        // stays as it was.
        if (const auto address = PhonePanel::shared().address)
            AtomicFile::write(QFile::encodeName(QDir::tempPath()) + "/kestrove-phone-address", address->toUtf8(),
                              0644);
        return true;
    }
    if (word == u"modal:ruleslog") {
        if (RulesView* view = RulesWindow::shared().view()) view->showLog();
        return true;
    }
    if (word == u"modal:busy") {
        // The new sheet is built before the old one in the slot is destroyed. Text and progress
        // are fixed samples; no work runs behind them.
        swBusy() = std::make_unique<BusySheet>(QStringLiteral("Combining 3 files into one PDF"), top);
        swBusy()->update(QStringLiteral("Reading \u201Creport.pdf\u201D, page 3 of 12"), 0.35);
        return true;
    }
    if (word.startsWith(QStringLiteral("alert:"))) {
        if (!top) return true;
        const QString kind = word.mid(6);
        auto alert = std::make_unique<PaneAlert>();
        if (kind == u"prompt") {
            alert->messageText = QStringLiteral("New folder in \u201CDocuments\u201D");
            auto* field = new QLineEdit(QStringLiteral("untitled folder"));
            field->setFixedSize(260, 24);
            alert->accessoryView = field;
            alert->addButton(QStringLiteral("Create"));
            alert->addButton(QStringLiteral("Cancel"));
            alert->showsSuppressionButton = true;
            alert->suppressionButton()->setText(QStringLiteral("Add it to the sidebar"));
        } else if (kind == u"delete") {
            alert->messageText = QStringLiteral("Delete \u201Creport.pdf\u201D from the server?");
            alert->informativeText = QStringLiteral("A server has no Trash. It is deleted from the server straight "
                                                    "away, and that can't be undone.");
            alert->alertStyle = PaneAlert::Style::critical;
            alert->addButton(QStringLiteral("Delete"))->setHasDestructiveAction(true);
            alert->addButton(QStringLiteral("Cancel"));
        } else {
            // Any kind other than "prompt" and "delete" gets this name conflict alert, the one
            // with the most buttons.
            alert->messageText = QStringLiteral("\u201CInvoices\u201D already exists in \u201CDocuments\u201D");
            alert->informativeText = QStringLiteral("The one here was changed yesterday and is 2 MB; the one you're "
                                                    "copying was changed today and is 3 MB.");
            alert->alertStyle = PaneAlert::Style::warning;
            for (const char* title : {"Keep Both", "Stop", "Replace", "Skip", "Merge"})
                alert->addButton(QString::fromLatin1(title));
            alert->showsSuppressionButton = true;
            alert->suppressionButton()->setText(QStringLiteral("Apply to all"));
        }
        // The answer is ignored, as the alert is only there to be seen. It must be shown before
        // the move below, which leaves `alert` empty; the slot then keeps it alive and drops any
        // earlier one.
        alert->beginSheetModal(top, [](int) {});
        swAlert() = std::move(alert);
        return true;
    }
    if (word.startsWith(QStringLiteral("addserver:"))) {
        RemoteSidebar::showAddSheetForSnapshot(word.mid(10));
        return true;
    }
    if (word == u"remote") {
        RemoteSidebar::openFirstServer();
        return true;
    }
    if (word.startsWith(QStringLiteral("webdav:"))) {
        const QUrl url(word.mid(7), QUrl::StrictMode);
        // The scheme and host are checked separately because a bare word or path is a valid URL
        // without them. Such input is ignored, yet the word counts as handled.
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return true;
        RemoteServer server;
        // A new id each time, so repeating the word registers another server instead of reusing
        // the last one's id.
        server.id = QUuid::createUuid();
        server.name = QStringLiteral("Test Server");
        server.kind = RemoteServer::Kind::webdav;
        server.endpoint = url.toString();
        auto client = std::make_shared<WebDAVClient>(WebDAVClient::Config{url, {}, {}});
        // Registration comes first because it returns the location the pane goes to. It takes
        // place even when there is no pane.
        const QUrl location = RemoteConnections::shared().registerServer(server, client);
        if (pane) pane->goTo(location);
        return true;
    }
    if (word.startsWith(QStringLiteral("theme:"))) {
        if (const auto preset = ThemePreset::withID(word.mid(6))) ThemePreset::apply(*preset);
        return true;
    }
    if (word.startsWith(QStringLiteral("glass:"))) {
        // Empty parts are dropped, so the mode can't be left out: in "glass::0.5" the 0.5 moves up
        // and is read as the mode, not the tint.
        const QStringList parts = word.split(u':', Qt::SkipEmptyParts);
        if (parts.size() < 2) return false;
        if (parts.size() >= 3) {
            bool ok = false;
            const double tint = parts[2].toDouble(&ok);
            // Tint and mode are independent: a tint that is not a number, or an unknown mode,
            // leaves that setting alone and the other still applies.
            if (ok) WindowGlass::setTint(tint);
        }
        if (const auto mode = WindowGlass::modeFromString(parts[1])) WindowGlass::setMode(*mode);
        return true;
    }
    if (word == u"appearance") {
        auto* settings = new ThemeSettings;
        // The minimum size feeds the panel's size hint, so the panel opens at 520 by 460 or more,
        // not at swFloat's smaller floor.
        settings->setMinimumSize(520, 460);
        swFloat(settings, QStringLiteral("Appearance"));
        return true;
    }
    if (word == u"stylepicker") {
        if (!pane) return true;
        // Takes the first folder in the selection and passes over files; with no folder selected
        // no panel opens.
        for (const FileItem& item : pane->selectedItems())
            if (item.kind == FileItem::Kind::folder) {
                swFloat(new FolderStylePicker(item.url(), [] {}), QStringLiteral("Folder Style"));
                break;
            }
        return true;
    }
    if (word.startsWith(QStringLiteral("folderstyle:"))) {
        if (!pane) return true;
        // The form is name, colour and an optional symbol: "folderstyle:Invoices:red" gives three
        // parts and no symbol. Parts after the fourth are cut off, and a folder name containing a
        // colon can't be given.
        const QStringList parts = word.split(u':', Qt::SkipEmptyParts).mid(0, 4);
        if (parts.size() < 3) return true;
        const QUrl folder = FileUrl::appending(pane->folder(), parts[1], true);
        // "reset" in the colour's place removes the folder's style; anything else is stored as the
        // colour without a check here.
        if (parts[2] == u"reset") {
            FolderStyles::set(std::nullopt, folder);
        } else {
            FolderStyles::Style style;
            style.color = parts[2];
            if (parts.size() > 3) style.symbol = parts[3];
            FolderStyles::set(style, folder);
        }
        return true;
    }
    if (word.startsWith(QStringLiteral("renamemode:")) || word.startsWith(QStringLiteral("renamepattern:")) ||
        word.startsWith(QStringLiteral("renamefind:"))) {
        // There is a model only while a rename is under way, so the rename page has to be opened
        // first. Holding the shared pointer keeps the model alive through the change.
        const std::shared_ptr<BulkRenameModel> model = BulkRename::current();
        if (!model) return true;
        // An unknown mode name falls back to pattern mode instead of keeping the current one.
        if (word.startsWith(QStringLiteral("renamemode:")))
            model->setMode(BulkRenameModel::modeFromString(word.mid(11)).value_or(BulkRenameModel::Mode::pattern));
        else if (word.startsWith(QStringLiteral("renamepattern:")))
            model->set(model->pattern, word.mid(14));
        else
            model->set(model->find, word.mid(11));
        return true;
    }
    if (word.startsWith(QStringLiteral("moverules:")) || word == u"movesave") {
        const std::shared_ptr<MoveByRuleModel> model = MoveByRule::current();
        if (!model) return true;
        if (word == u"movesave") {
            model->naming = true;
            // Writing the member above tells nobody, so the signal is sent by hand to make the
            // page show the naming step.
            Q_EMIT model->changed();
        } else {
            // Semicolons stand for line breaks, one rule to a line. Empty rules are dropped:
            // "a;;b" becomes two lines, "a" and "b".
            model->setText(word.mid(10).split(u';', Qt::SkipEmptyParts).join(u'\n'));
        }
        return true;
    }
    if (word.startsWith(QStringLiteral("polish:"))) {
        SnapshotPolish::run(word.mid(7), pane);
        return true;
    }
    if (word.startsWith(QStringLiteral("tool:"))) {
        // At most the word, the name and one argument are kept, so an argument ends at its first
        // colon. A leading "~" in it is expanded whichever tool it is for.
        const QStringList parts = word.split(u':', Qt::SkipEmptyParts).mid(0, 3);
        if (parts.size() < 2) return false;
        const std::optional<QString> argument =
            parts.size() > 2 ? std::optional<QString>(swExpand(parts[2])) : std::nullopt;
        // run() also gives false when no browser window is open, so that case ends in fail() as
        // well as a misspelt name.
        if (!SnapshotTools::run(parts[1], argument, window, pane)) fail(QStringLiteral("snapshot: unknown tool ") + parts[1]);
        return true;
    }
    // Asked last, so its words can't take the place of any handled above. The false after it tells
    // the caller that nobody knew the word.
    if (WorkspaceSnapshots::handles(word)) {
        WorkspaceSnapshots::run(word);
        return true;
    }
    return false;
}

} // namespace kestrove::Snapshot
