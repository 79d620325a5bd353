// The pane's terminal commands: the terminal drawer under its files, a
// command line run in that drawer, and the folder opened in the user's
// terminal application.

#include "Browser/PaneCommands/PaneTerminalCommands.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Design/OpenWith.h"
#include "Operations/OperationCenter.h"

#include "FileCore/Terminal/PseudoTerminal.h"
#include "Support/Preferences.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalDrawer.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalView.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QSplitter>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <QFile>

namespace kestrove {

namespace {

constexpr int drawerMinimumHeight = 120;
constexpr int startAttempts = 50;
constexpr int startRetryMilliseconds = 100;

// Waits (without blocking) for the drawer's current terminal to run its
// shell, then types the command line into it, to run in the folder. Nothing
// is written when it never starts.
void typeWhenStarted(QPointer<FolderViewController> pane, QList<QByteArray> words, QUrl folder, int attempt) {
    if (!pane) return;
    TerminalDrawer* drawer = PaneCommands::of(*pane).terminal().drawer();
    TerminalView* view = drawer ? drawer->pane()->currentTab() : nullptr;
    if (!view) return;
    if (!view->session().hasStarted()) {
        if (QLayout* layout = drawer->layout()) layout->activate();
        view->startNow();
    }
    if (!view->session().hasStarted()) {
        if (attempt + 1 < startAttempts)
            QTimer::singleShot(startRetryMilliseconds, pane, [pane, words, folder, attempt] {
                typeWhenStarted(pane, words, folder, attempt + 1);
            });
        return;
    }
    view->session().run(words, folder);
}

} // namespace

QWidget* PaneTerminalCommands::buildDrawerColumn(QWidget* content) {
    m_drawerColumn = new QSplitter(Qt::Vertical, &m_pane);
    m_drawerColumn->setObjectName(QStringLiteral("DrawerColumn"));
    m_drawerColumn->setChildrenCollapsible(false);
    m_drawerColumn->setHandleWidth(1);
    m_drawerColumn->addWidget(content);
    m_drawerColumn->setStretchFactor(0, 1);
    return m_drawerColumn;
}

TerminalDrawer* PaneTerminalCommands::ensureDrawer() {
    // Made on first use: a pane that never shows its drawer never pays for it.
    if (m_drawer || !m_drawerColumn) return m_drawer;
    m_drawer = new TerminalDrawer(m_drawerColumn);
    m_drawer->setMinimumHeight(drawerMinimumHeight);
    m_drawer->hide();
    m_drawerColumn->addWidget(m_drawer);
    m_drawerColumn->setStretchFactor(1, 0);
    QPointer<FolderViewController> weak(&m_pane);
    m_drawer->setFolder([weak] {
        if (!weak) return FileUrl::fromPath(SupportPaths::home(), true);
        if (weak->session().isRemote()) return weak->session().localURL();
        return weak->targetFolder();
    });
    m_drawer->onClose = [this, weak] {
        if (weak && m_drawer && !m_drawer->isHidden()) toggleDrawer();
    };
    m_drawer->pane()->navigate = [weak](const QUrl& url) {
        if (weak) weak->goTo(url);
    };
    // Over a server's files the drawer's shell still runs here: it says so.
    m_drawer->server = [weak, &serverNames = m_serverNames]() -> std::optional<QString> {
        if (!weak || !weak->session().isRemote()) return std::nullopt;
        const QUrl url = weak->session().url();
        ServerNames* const names = serverNames;
        return (names ? names->serverName(url) : std::nullopt).value_or(QString());
    };
    return m_drawer;
}

void PaneTerminalCommands::toggleDrawer() {
    TerminalDrawer* drawer = ensureDrawer();
    if (!drawer) return;
    const bool show = drawer->isHidden();
    const QWidget* focused = QApplication::focusWidget();
    const bool hadKeys = focused && drawer->isAncestorOf(focused);
    drawer->setVisible(show);
    if (!show) {
        // Its shells keep running; the keys it had go back to the files.
        if (hadKeys) m_pane.focusFileView();
        return;
    }
    QPointer<FolderViewController> weak(&m_pane);
    QTimer::singleShot(0, &m_pane, [this, weak] {
        if (!weak || !m_drawer || m_drawer->isHidden()) return;
        QSplitter* column = m_drawerColumn;
        if (QLayout* layout = weak->layout()) layout->activate();
        const int height = column->height();
        const int drawerHeight = TerminalDrawer::heightIn(height);
        column->setSizes({std::max(0, height - drawerHeight - column->handleWidth()), drawerHeight});
        m_drawer->focus();
    });
}

TerminalSession* PaneTerminalCommands::drawerSession() const {
    if (!m_drawer || m_drawer->isHidden()) return nullptr;
    TerminalView* view = m_drawer->pane()->currentTab();
    return view ? &view->session() : nullptr;
}

void PaneTerminalCommands::runInDrawer(const QStringList& words, const QUrl& folder) {
    m_pane.hideOverlay();
    if (!m_drawer || m_drawer->isHidden()) toggleDrawer();
    // Its job is to type into the user's own shell, which quotes the folder
    // and every word in its own way.
    QList<QByteArray> bytes;
    for (const QString& word : words)
        bytes.append(word.toUtf8());
    QPointer<FolderViewController> weak(&m_pane);
    QTimer::singleShot(0, &m_pane, [weak, bytes, folder] { typeWhenStarted(weak, bytes, folder, 0); });
}

void PaneTerminalCommands::openInTerminal() {
    QUrl folder = m_pane.session().url();
    for (const FileItem& item : m_pane.selectedItems())
        if (item.kind == FileItem::Kind::folder) {
            folder = item.url();
            break;
        }
    const QString program = Preferences::shared().terminalApp();
    const QByteArray path = FileUrl::path(folder);
    // Asked for as the user acts: what lets the terminal's window come to the front.
    const QByteArray startupId = OpenWith::newStartupId();
    // Looking the program up and starting it touch the disk: off the main thread.
    QPointer<FolderViewController> pane(&m_pane);
    WorkPools::system()->start([program, path, startupId, start = m_terminalApp, pane] {
        const QString executable = QStandardPaths::findExecutable(program);
        if (executable.isEmpty()) {
            // Not installed: the person is told which program is missing.
            QMetaObject::invokeMethod(qApp, [pane, program] {
                const QString title = L("Kestrove can't find the terminal “%1”.", program);
                const QString text = L("Install it, or choose another terminal in Settings.");
                if (pane && pane->services().alerts)
                    pane->services().alerts->alert(title, text);
                else
                    OperationCenter::shared().alert(title, text);
            });
            return;
        }
        if (start) {
            start->startTerminal(executable, path);
            return;
        }
        // No shell: the program is run with itself as its only argument.
        ChildProcess::startDetached(QFile::encodeName(executable), {}, path,
                                    ChildProcess::environment(OpenWith::focusEnvironment(startupId)));
    });
}

bool PaneTerminalCommands::handles(const QString& command) const {
    return command == u"toggleDrawer:" || command == u"openInTerminal:";
}

bool PaneTerminalCommands::isDrawerOpen() const {
    return m_drawer && !m_drawer->isHidden();
}

bool PaneTerminalCommands::validate(const QString& command, QAction* item) {
    // Neither opens on a server location (its shell would run here); an open
    // drawer can always be closed.
    const bool remote = m_pane.session().isRemote();
    if (item && command == u"toggleDrawer:") {
        item->setCheckable(true);
        item->setChecked(isDrawerOpen());
        // The greyed item says why.
        const QString why = remote && !isDrawerOpen()
                                ? L("The drawer's shell runs on this computer, so it doesn't open under a "
                                    "server's folder.")
                                : QString();
        item->setToolTip(why);
        item->setStatusTip(why);
    }
    if (command == u"toggleDrawer:" && isDrawerOpen()) return true;
    return !remote;
}

void PaneTerminalCommands::perform(const QString& command) {
    if (command == u"toggleDrawer:") {
        if (isDrawerOpen() || !m_pane.session().isRemote()) toggleDrawer();
    } else if (command == u"openInTerminal:" && !m_pane.session().isRemote()) {
        openInTerminal();
    }
}

} // namespace kestrove
