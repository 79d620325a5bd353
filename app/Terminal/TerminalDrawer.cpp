#include "Terminal/TerminalDrawer.h"

#include "Design/ColorViews.h"
#include "Terminal/PaneTerminal.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"

#include <QPointer>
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
    m_pane = new PaneTerminal(this);
    column->addWidget(m_pane, 1);
    setFolder([] { return FileUrl::fromPath(SupportPaths::home(), true); });

    QPointer<TerminalDrawer> weak(this);
    m_observer = NotificationCenter::shared().addObserver(
        paneDidNavigate,
        [weak](const Notification& note) {
            if (!weak || weak->isHidden()) return;
            // Only the pane this drawer stands in: a widget that holds it.
            bool ours = false;
            for (const QWidget* up = weak->parentWidget(); up && !ours; up = up->parentWidget())
                ours = dynamic_cast<const void*>(up) == note.object;
            if (ours) weak->m_pane->folderChanged();
        },
        this);
}

TerminalDrawer::~TerminalDrawer() {
    NotificationCenter::shared().removeObserver(m_observer);
}

void TerminalDrawer::setFolder(std::function<QUrl()> folder) {
    m_folder = std::move(folder);
    QPointer<TerminalDrawer> weak(this);
    m_pane->folder = [weak]() -> std::optional<QUrl> {
        if (!weak || !weak->m_folder) return std::nullopt;
        return weak->m_folder();
    };
}

void TerminalDrawer::focus() {
    if (window() && isVisible())
        if (TerminalView* tab = m_pane->currentTab()) tab->setFocus(Qt::OtherFocusReason);
    m_pane->folderChanged();
}

int TerminalDrawer::heightIn(int columnHeight) {
    return std::clamp(int(std::lround(0.34 * columnHeight)), 160, 320);
}

} // namespace kestrove
