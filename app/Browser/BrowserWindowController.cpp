/*
 * Pairs each browser window with a controller that builds it, titles it and lives as long as it
 * does. The constructor enters the controller in a shared list and the destructor takes it out;
 * `all` and `active` read that list. An accepted close deletes the window through Qt and the
 * controller through `deleteLater`.
 */
#include "Browser/BrowserWindowController.h"

#include "Browser/FolderViewController.h"
#include "Support/Format.h"
#include "platform/FileName.h"

#include <QCloseEvent>

namespace kestrove {

namespace {

QList<BrowserWindowController*>& windows() {
    static QList<BrowserWindowController*> list;
    return list;
}

// The window tells its controller when it closes.
class BrowserWindow : public QMainWindow {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        // The base class goes first because it may refuse the close; the controller must outlive a
        // window that stays open.
        QMainWindow::closeEvent(event);
        if (event->isAccepted() && onClose) onClose();
    }
};

} // namespace

const QList<BrowserWindowController*>& BrowserWindowController::all() {
    return windows();
}

// The caller does not own the result, as the controller deletes itself once its window closes.
BrowserWindowController* BrowserWindowController::open(const QUrl& folder, BrowserWindowController*, bool) {
    auto* controller = new BrowserWindowController(folder);
    controller->m_window->show();
    controller->m_window->raise();
    controller->m_window->activateWindow();
    return controller;
}

BrowserWindowController::BrowserWindowController(const QUrl& folder) {
    auto* window = new BrowserWindow;
    window->setObjectName(QStringLiteral("BrowserWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Deferred because `perform` closes the window from inside a controller method, which must
    // return before the object goes. Until then `all` still lists it.
    window->onClose = [this] { deleteLater(); };
    m_window = window;
    m_pane = new FolderViewController(folder, window);
    window->setCentralWidget(m_pane);
    window->setMenuBar(CommandRouter::shared().makeMenuBar(window));
    auto updateTitle = [window](const QUrl& url) {
        window->setWindowTitle(FileName::displayText(Format::folderTitle(url)));
    };
    connect(m_pane, &FolderViewController::folderChanged, window, updateTitle);
    // Called once by hand, as the signal only reports changes made after the connection.
    updateTitle(m_pane->folder());
    window->resize(1100, 700);
    windows().append(this);
}

BrowserWindowController::~BrowserWindowController() {
    windows().removeAll(this);
}

BrowserWindowController* BrowserWindowController::active() {
    for (BrowserWindowController* c : windows())
        if (c->m_window->isActiveWindow()) return c;
    // Reached when no browser window has the focus, so callers must expect null.
    return nullptr;
}

bool BrowserWindowController::respondsTo(const QString& command) const {
    return command == u"performClose:";
}

void BrowserWindowController::perform(const QString& command) {
    if (command == u"performClose:") m_window->close();
}

void BrowserWindowController::showStartIfWanted() {
    // The start page arrives with the pane overlays; until then a new window shows its folder.
}

} // namespace kestrove
