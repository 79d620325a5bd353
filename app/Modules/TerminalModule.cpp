/*
 * Embeds tabbed terminals in a module pane and ties them to the folder pane named by the latest
 * context. That context is the shared state: show() stores it, the terminals pull their folder
 * from it through the `folder` callback, and `navigate` uses it to send the folder pane elsewhere.
 * The follow setting is held outside this class, so the button is redrawn from the setting's
 * change signal, not by its own click handler.
 */
#include "Modules/TerminalModule.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Menus/CopyPath.h"
#include "Support/Preferences.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalSettings.h"
#include "Terminal/TerminalView.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Two missing folders count as the same and a missing one differs from a present one; this line
// also guards the dereferences below.
bool sameFolder(const std::optional<QUrl>& a, const std::optional<QUrl>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

} // namespace

TerminalModule::TerminalModule(QWidget* parent) : ModuleContent(parent) {
    setObjectName(QStringLiteral("TerminalModule"));
    m_pane = new PaneTerminal(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(m_pane);

    // The callbacks are kept by the child widget, so they hold a guarded pointer and test it
    // before reaching into the context.
    QPointer<TerminalModule> self(this);
    m_pane->folder = [self]() -> std::optional<QUrl> {
        if (!self) return std::nullopt;
        return self->m_context.folder;
    };
    m_pane->navigate = [self](const QUrl& folder) {
        if (!self || !self->m_context.pane) return;
        FolderViewController* pane = self->m_context.pane;
        pane->hideOverlay();
        pane->goTo(folder);
    };

    const QString help = L("Pane follows the shell’s folder");
    m_followButton = HeaderView::iconButton(QStringLiteral("arrow.triangle.swap"), help);
    m_followButton->setObjectName(QStringLiteral("TerminalFollowButton"));
    m_followButton->setAccessibleName(help);
    connect(m_followButton, &QAbstractButton::clicked, this, [this] { toggleFollow(); });
    connect(&TerminalFollow::notifier(), &TerminalFollow::Notifier::changed, this, &TerminalModule::showFollow);
    showFollow();
}

// The guarded pointer is null if the header destroyed the button first, and deleting null does
// nothing.
TerminalModule::~TerminalModule() {
    // The button lives in the pane's header, not under this view.
    delete m_followButton.data();
}

TerminalView* TerminalModule::terminal() const {
    return m_pane->currentTab();
}

void TerminalModule::show(const ModuleContext& context) {
    // Compared before the context is overwritten; afterwards the two folders would always match
    // and no change would be noticed.
    const bool unchanged = sameFolder(context.folder, m_context.folder);
    // Stored first: the terminals read their folder from it.
    m_context = context;
    // A context that differs in something other than the folder leaves the shells alone.
    if (!unchanged) m_pane->folderChanged();
}

QString TerminalModule::subtitle() const {
    if (!m_context.folder) return {};
    return CopyPath::text(*m_context.folder, CopyPath::Style::tilde, SupportPaths::home());
}

QList<QWidget*> TerminalModule::accessories() {
    return {m_followButton};
}

void TerminalModule::showFollow() {
    const bool on = TerminalFollow::paneFollowsShell();
    m_followButton->setContentTint(on ? Theme::accent() : Theme::secondaryText());
    m_followButton->setToolTip(on ? L("The pane follows the shell’s folder (click to turn off)")
                                  : L("Make the pane follow the shell’s folder as you cd"));
    m_followButton->setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
}

void TerminalModule::toggleFollow() {
    TerminalFollow::setPaneFollowsShell(!TerminalFollow::paneFollowsShell());
    // Turning the setting off moves nothing; the rest is the immediate jump after turning it on.
    if (!TerminalFollow::paneFollowsShell()) return;
    TerminalView* view = terminal();
    PseudoTerminal* pty = view ? view->session().pty() : nullptr;
    if (!pty) return;
    const std::optional<QByteArray> directory = pty->currentDirectory();
    if (!directory) return;
    const QUrl shellFolder = FileUrl::fromPath(*directory, true);
    if (!m_context.folder) return;
    QPointer<PaneTerminal> pane(m_pane);
    // The guarded pointer makes the callback do nothing if the terminal widget is gone by the time
    // it runs.
    TerminalSession::whenDifferent(this, shellFolder, *m_context.folder, [pane, shellFolder] {
        if (pane && pane->navigate) pane->navigate(shellFolder);
    });
}

void TerminalModule::focusContent() {
    if (!window()) return;
    if (TerminalView* view = terminal()) view->setFocus(Qt::OtherFocusReason);
}

void TerminalModule::shutDown() {
    for (TerminalView* tab : m_pane->tabs())
        tab->session().close();
}

} // namespace kestrove
