/*
 * Listens for pane navigation and matches the folder a pane has entered against the saved
 * workspaces. A match that passes the checks in navigated puts a bar over that pane's card, and
 * its Open button looks the workspace up again by name and opens it. Paths are compared as
 * standardized text. The last folder and the bar are kept per pane, keyed by the pane's address,
 * and dropped when the pane is destroyed, while the names already offered are shared by the panes.
 */
#include "App/WorkspaceOffer.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/ColorViews.h"
#include "Design/HeaderView.h"
#include "Design/Stage.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

const QColor orange = QColor::fromRgb(249, 115, 22);

// Compares addresses only, so a notification about a pane that is no longer in a window yields
// null and its pointer is never dereferenced.
FolderViewController* paneAt(const void* object) {
    for (BrowserWindowController* window : BrowserWindowController::all())
        for (FolderViewController* pane : window->panes())
            if (pane == object) return pane;
    return nullptr;
}

QString folderPath(FolderViewController* pane) {
    return WorkspaceOffer::standardized(FileName::decode(FileUrl::path(pane->session().url())));
}

// The folders that bring the offer, and those that must be open for the workspace to count as open.
QStringList roots(const Workspaces::Workspace& workspace) {
    // A tab brings its own path and the first folder of its layout. With path /p and layout
    // folders /q and /r, entering /p or /q matches, entering /r does not.
    QStringList result;
    if (workspace.tabs) {
        for (const QList<Workspaces::Tab>& window : *workspace.tabs)
            for (const Workspaces::Tab& tab : window) {
                result.append(tab.value(QStringLiteral("path")).toString());
                // The tab's own path is already in the list here, so an unreadable layout costs
                // only the layout's folder.
                try {
                    const QJsonValue layout = tab.value(QStringLiteral("layout"));
                    if (layout.isObject())
                        if (const QStringList folders = PaneLayout::fromJson(layout).folders();
                            !folders.isEmpty())
                            result.append(folders.first());
                } catch (const PaneLayout::DecodingError&) {
                    noteIgnoredError("A saved window layout couldn't be read");
                }
            }
    } else {
        for (const QStringList& window : workspace.windows)
            result += window;
    }
    return result;
}

// Takes the tabs' own paths without their layout folders, so a tab on /p with a second pane on /q
// counts as open once /p is.
QStringList mustBeOpen(const Workspaces::Workspace& workspace) {
    QStringList result;
    if (workspace.tabs) {
        for (const QList<Workspaces::Tab>& window : *workspace.tabs)
            for (const Workspaces::Tab& tab : window)
                result.append(tab.value(QStringLiteral("path")).toString());
    } else {
        for (const QStringList& window : workspace.windows)
            result += window;
    }
    return result;
}

} // namespace

// The bar.

WorkspaceOfferBar::WorkspaceOfferBar(const QString& name, const QString& summary, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("WorkspaceOfferBar"));
    const QString shown = DisplayName::visible(name);
    setAccessibleName(L("Open the %1 workspace?", shown));
    auto* row = new QHBoxLayout(this);
    // The first 12 in each margin is the transparent rim in which paintEvent draws the shadow; the
    // rest is padding inside the card. Both numbers must change together with the 12 there and the
    // 24 in the width limits.
    row->setContentsMargins(12 + 10, 12 + 9, 12 + 12, 12 + 9);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedSize(30, 30);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(Symbols::icon(QStringLiteral("rectangle.3.group.fill")).pixmap(14, 14));
    icon->setStyleSheet(QStringLiteral("background: rgba(249,115,22,0.14); border-radius: 8px;"));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title =
        new QLabel(QStringLiteral("Open the \u2018") + shown + QStringLiteral("\u2019 workspace?"), this);
    title->setObjectName(QStringLiteral("WorkspaceOfferTitle"));
    // Plain text keeps a workspace name that contains markup from being rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setPixelSize(13);
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    auto* line = new QLabel(summary, this);
    line->setTextFormat(Qt::PlainText);
    QFont small = line->font();
    small.setPixelSize(11);
    line->setFont(small);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText());
    line->setPalette(palette);
    texts->addWidget(title);
    texts->addWidget(line);
    row->addLayout(texts);
    row->addSpacing(16);
    row->addStretch();
    m_notNow = new QPushButton(L("Not Now"), this);
    m_notNow->setObjectName(QStringLiteral("WorkspaceOfferNotNow"));
    m_open = new QPushButton(L("Open"), this);
    m_open->setObjectName(QStringLiteral("WorkspaceOfferOpen"));
    m_open->setDefault(true);
    row->addWidget(m_notNow);
    row->addWidget(m_open);
    setMinimumWidth(380 + 24);
    setMaximumWidth(560 + 24);
}

void WorkspaceOfferBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(12, 12, -12, -12);
    QPainterPath path;
    path.addRoundedRect(shape, 13, 13);
    // Four faint layers, each a pixel larger, overlap most near the card, so the shadow fades
    // outwards. The lowest reaches 4 + 4 = 8 pixels below the card and stays within the 12 pixel
    // rim.
    for (int i = 1; i <= 4; ++i) {
        QPainterPath shadow;
        shadow.addRoundedRect(shape.translated(0, 4).adjusted(-i, -i, i, i), 13 + i, 13 + i);
        painter.fillPath(shadow, QColor(0, 0, 0, 8));
    }
    painter.fillPath(path, Theme::panel());
    painter.strokePath(path, QPen(Theme::cardBorder(), 1));
}

// The offer.

WorkspaceOffer& WorkspaceOffer::shared() {
    static WorkspaceOffer* offer = new WorkspaceOffer; // kept until quit
    return *offer;
}

// Works on the text alone: the disk is not read and symbolic links are not resolved. A ".." at the
// top is dropped, so "/../a//./b" gives "/a/b".
QString WorkspaceOffer::standardized(const QString& path) {
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return u'/' + parts.join(u'/');
}

void WorkspaceOffer::start() {
    if (m_started) return;
    m_started = true;
    NotificationCenter::shared().addObserver(
        FolderViewController::paneDidNavigate,
        [this](const Notification& note) {
            if (FolderViewController* pane = paneAt(note.object)) navigated(pane);
        },
        this);
}

void WorkspaceOffer::markOffered(const QString& name) {
    m_offered.insert(name);
}

// Runs while the pane is being destroyed, so the pointer serves only as a key. Without the
// removal, a new pane at the same address would inherit the old folder and not count as being on
// its first.
void WorkspaceOffer::forget(QObject* pane) {
    auto* key = static_cast<FolderViewController*>(pane);
    m_lastPath.remove(key);
    if (QPointer<WorkspaceOfferBar> bar = m_bars.take(key)) bar->deleteLater();
}

void WorkspaceOffer::navigated(FolderViewController* pane) {
    // Leaves before the last folder is recorded, so going from /a to a server and back to /a
    // counts as a return to the same folder.
    if (pane->session().isRemote()) return;
    const QString path = folderPath(pane);
    const auto previous = m_lastPath.constFind(pane);
    const bool first = previous == m_lastPath.constEnd();
    // Copied before the insert below overwrites the value the iterator points to.
    const QString before = first ? QString() : *previous;
    if (first) connect(pane, &QObject::destroyed, this, &WorkspaceOffer::forget, Qt::UniqueConnection);
    m_lastPath.insert(pane, path);
    if (WorkspaceOfferBar* bar = m_bars.value(pane); bar && bar->path != path) removeBar(pane);
    if (first || before == path) return;
    // The folder is already recorded by now, so ending the search in that same folder brings no
    // offer later.
    if (pane->session().search()) return;
    for (const Workspaces::Workspace& workspace : Workspaces::all()) {
        if (m_offered.contains(workspace.name)) continue;
        bool matches = false;
        for (const QString& root : roots(workspace))
            if (standardized(root) == path) matches = true;
        if (!matches) continue;
        // Ends the search through the workspaces without marking this one as offered, so a later
        // visit can still offer it once its folders are closed elsewhere.
        if (isOpen(workspace, pane)) return;
        m_offered.insert(workspace.name);
        show(workspace, pane, path);
        return;
    }
}

// The pane that has just navigated is left out, since its arrival would otherwise make a workspace
// with a single folder count as open and never be offered.
bool WorkspaceOffer::isOpen(const Workspaces::Workspace& workspace, FolderViewController* besides) const {
    QSet<QString> open;
    for (BrowserWindowController* window : BrowserWindowController::all())
        for (FolderViewController* pane : window->panes())
            if (pane != besides) open.insert(folderPath(pane));
    const QStringList needed = mustBeOpen(workspace);
    // With nothing to look for, the loop below would find nothing lacking and report the workspace
    // as open.
    if (needed.isEmpty()) return false;
    for (const QString& folder : needed)
        if (!open.contains(standardized(folder))) return false;
    return true;
}

void WorkspaceOffer::show(const Workspaces::Workspace& workspace, FolderViewController* pane,
                          const QString& path) {
    removeBar(pane);
    auto* bar = new WorkspaceOfferBar(workspace.name, Workspaces::summary(workspace), pane->card()->body());
    bar->workspace = workspace.name;
    bar->path = path;
    // The handlers are tied to the shared offer, not to the pane, so they hold the pane weakly.
    // The name is copied because the workspace reference ends with navigated's loop.
    QPointer<FolderViewController> weak(pane);
    const QString name = workspace.name;
    connect(bar->openButton(), &QPushButton::clicked, this, [this, weak, name] {
        if (weak) removeBar(weak);
        accept(name);
    });
    connect(bar->notNowButton(), &QPushButton::clicked, this, [this, weak] {
        if (weak) removeBar(weak);
    });
    m_bars.insert(pane, bar);
    // Qt keeps one entry per filter object, so a second bar on the same pane doesn't make resizes
    // arrive twice.
    pane->card()->body()->installEventFilter(this);
    place(pane);
    bar->show();
    bar->raise();
}

void WorkspaceOffer::place(FolderViewController* pane) {
    WorkspaceOfferBar* bar = m_bars.value(pane);
    if (!bar) return;
    QWidget* body = pane->card()->body();
    int top = 0;
    if (QWidget* header = pane->header(); header && body->isAncestorOf(header))
        top = header->mapTo(body, QPoint(0, header->height())).y() - 2;
    // The visible card keeps 16 pixels to each side. In a body 500 wide the limit is 492; a bar
    // that wide starts at 4, and its 12 pixel rim puts the card's edge at 16.
    const int width = qBound(bar->minimumWidth(), bar->sizeHint().width(),
                             qMin(bar->maximumWidth(), body->width() - 32 + 24));
    bar->setGeometry((body->width() - width) / 2, top, width, bar->sizeHint().height());
    bar->raise();
}

bool WorkspaceOffer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize)
        for (auto it = m_bars.constBegin(); it != m_bars.constEnd(); ++it)
            if (it.key()->card()->body() == watched) place(it.key());
    return QObject::eventFilter(watched, event);
}

void WorkspaceOffer::removeBar(FolderViewController* pane) {
    // May run inside the clicked signal of the bar's own button, so the bar is hidden at once but
    // deleted only when control is back in the event loop.
    if (QPointer<WorkspaceOfferBar> bar = m_bars.take(pane)) {
        bar->hide();
        bar->deleteLater();
    }
}

// Reads the saved workspaces afresh, so changes made while the bar was showing count. If the name
// is gone, nothing opens.
void WorkspaceOffer::accept(const QString& name) {
    for (const Workspaces::Workspace& workspace : Workspaces::all())
        if (workspace.name == name) {
            Workspaces::open(workspace);
            return;
        }
}

std::optional<QString> WorkspaceOffer::offerShown(FolderViewController* pane) const {
    if (WorkspaceOfferBar* bar = m_bars.value(pane)) return bar->workspace;
    return std::nullopt;
}

WorkspaceOfferBar* WorkspaceOffer::bar(FolderViewController* pane) const {
    return m_bars.value(pane);
}

// Forgets only the names offered. Last folders and bars stay, so a pane must still change folder
// to get an offer.
void WorkspaceOffer::resetForTesting() {
    m_offered.clear();
}

} // namespace kestrove
