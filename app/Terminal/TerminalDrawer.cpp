/*
 * Builds the terminal panel under a folder pane and keeps it in step with that pane. The
 * constructor stacks the title bar, the away bar and the tabbed terminals, then wires two
 * triggers: a tab reporting a new shell folder, which rewords the away bar, and the pane's
 * navigation notice, which also sends the folder on to the shell. The folder is pulled, not
 * stored: the tabs ask through a callback that calls m_folder each time. The callbacks handed to
 * the tabs and to the notification centre hold the drawer weakly.
 */
#include "Terminal/TerminalDrawer.h"

#include "Design/ColorViews.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalSession.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrove {

namespace {
// Posted by a folder pane, with the pane as object, after it navigated.
const QString paneDidNavigate = QStringLiteral("KestrovePaneDidNavigate");
} // namespace

TerminalDrawer::TerminalDrawer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TerminalDrawer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* hairline = new ColorView(this);
    hairline->setObjectName(QStringLiteral("TerminalDrawerHairline"));
    hairline->setColor(Theme::Role::hairline);
    hairline->setFixedHeight(1);
    column->addWidget(hairline);
    // A title bar of its own sets the drawer apart from the files above it:
    // its prompt never reads as one more row of the list.
    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("TerminalDrawerTitleBar"));
    titleBar->setAutoFillBackground(true);
    QPalette titlePalette = titleBar->palette();
    titlePalette.setColor(QPalette::Window, Theme::panel());
    titleBar->setPalette(titlePalette);
    titleBar->setFixedHeight(26);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(10, 0, 4, 0);
    titleRow->setSpacing(6);
    auto* symbol = new QLabel(titleBar);
    symbol->setPixmap(Symbols::icon(QStringLiteral("terminal")).pixmap(14, 14));
    titleRow->addWidget(symbol);
    auto* title = new QLabel(L("Terminal"), titleBar);
    title->setFont(Theme::systemFont(11.5, QFont::DemiBold));
    useSecondaryText(title);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    m_close = new QToolButton(titleBar);
    m_close->setObjectName(QStringLiteral("TerminalDrawerClose"));
    m_close->setAutoRaise(true);
    m_close->setIcon(Symbols::icon(QStringLiteral("xmark")));
    m_close->setIconSize(QSize(12, 12));
    // A click on the button leaves the keyboard where it was, for instance in the shell.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setToolTip(L("Hide the terminal (its shells keep running)"));
    m_close->setAccessibleName(L("Hide Terminal"));
    connect(m_close, &QToolButton::clicked, this, [this] {
        // Looked up at the click, so it may be set or replaced after construction; while it is
        // unset, the click does nothing.
        if (onClose) onClose();
    });
    titleRow->addWidget(m_close);
    column->addWidget(titleBar);
    auto* underTitle = new ColorView(this);
    underTitle->setColor(Theme::Role::hairline);
    underTitle->setFixedHeight(1);
    column->addWidget(underTitle);
    m_awayBar = new QLabel(this);
    m_awayBar->setObjectName(QStringLiteral("TerminalDrawerAwayBar"));
    m_awayBar->setWordWrap(true);
    // The text carries folder and server names, so a name that looks like HTML must show as
    // written, not be read as markup.
    m_awayBar->setTextFormat(Qt::PlainText);
    m_awayBar->setContentsMargins(10, 5, 10, 5);
    m_awayBar->setAutoFillBackground(true);
    QPalette barPalette = m_awayBar->palette();
    barPalette.setColor(QPalette::Window, Theme::color(Theme::Role::accentSoft));
    m_awayBar->setPalette(barPalette);
    m_awayBar->hide();
    column->addWidget(m_awayBar);
    m_pane = new PaneTerminal(this);
    // The stretch gives the terminals all the height that the bars above leave over.
    column->addWidget(m_pane, 1);
    // Needs m_pane, because setFolder() writes the pane's callback as well as m_folder.
    setFolder([] { return FileUrl::fromPath(SupportPaths::home(), true); });
    QPointer<TerminalDrawer> self(this);
    m_pane->shellFolderChanged = [self] {
        if (self) self->updateAwayBar();
    };

    QPointer<TerminalDrawer> weak(this);
    m_observer = NotificationCenter::shared().addObserver(
        paneDidNavigate,
        [weak](const Notification& note) {
            if (!weak) return;
            // Only the pane this drawer stands in: a widget that holds it.
            bool ours = false;
            // The cast to void yields the start of the complete object, so the comparison with the
            // posted address doesn't depend on where QWidget sits inside the pane's class. The
            // walk starts at the parent and stops at the first match or at the top-level widget.
            for (const QWidget* up = weak->parentWidget(); up && !ours; up = up->parentWidget())
                ours = dynamic_cast<const void*>(up) == note.object;
            if (!ours) return;
            weak->updateAwayBar();
            // The bar is kept up to date even while the drawer is hidden, but the shell is moved
            // only while it is not. isHidden() asks about the drawer itself, so one inside an
            // invisible window still follows.
            if (!weak->isHidden()) weak->m_pane->folderChanged();
        },
        this);
}

TerminalDrawer::~TerminalDrawer() {
    NotificationCenter::shared().removeObserver(m_observer);
}

// The tabs get a callback that looks up m_folder on each call, not a copy of the function. An
// empty function gives them no folder, whereas updateAwayBar() then falls back to the home folder.
void TerminalDrawer::setFolder(std::function<QUrl()> folder) {
    m_folder = std::move(folder);
    QPointer<TerminalDrawer> weak(this);
    m_pane->folder = [weak]() -> std::optional<QUrl> {
        if (!weak || !weak->m_folder) return std::nullopt;
        return weak->m_folder();
    };
}

// Focus moves only when the drawer is visible, but the folder is sent to the current shell either
// way.
void TerminalDrawer::focus() {
    if (window() && isVisible())
        if (TerminalView* tab = m_pane->currentTab()) tab->setFocus(Qt::OtherFocusReason);
    m_pane->folderChanged();
}

void TerminalDrawer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The server can change without a navigation notice, and the bar starts out hidden, so its
    // state is worked out afresh at each show.
    updateAwayBar();
}

void TerminalDrawer::updateAwayBar() {
    // No value means this computer and hides the bar. An empty name still means a server and picks
    // the wording without a name.
    const std::optional<QString> name = server ? server() : std::nullopt;
    if (!name) {
        m_awayBar->hide();
        return;
    }
    // The folder the shell was last seen in; before it starts, the one it
    // starts in.
    TerminalView* tab = m_pane->currentTab();
    std::optional<QByteArray> folder = tab ? tab->session().directory() : std::nullopt;
    if (!folder)
        folder = FileUrl::path(m_folder ? m_folder() : FileUrl::fromPath(SupportPaths::home(), true));
    const QString shown = DisplayName::visible(FileName::decode(*folder));
    m_awayBar->setText(
        name->isEmpty()
            ? L("This shell runs on this computer, in “%1”, not on the server.", shown)
            : L("This shell runs on this computer, in “%1”, not on the server “%2”.", shown, *name));
    m_awayBar->show();
}

// Rounds first, then clamps: a column of 700 gives 238, one of 400 gives 136 and so 160, one of
// 1000 gives 340 and so 320.
int TerminalDrawer::heightIn(int columnHeight) {
    return std::clamp(int(std::lround(0.34 * columnHeight)), 160, 320);
}

} // namespace kestrove
