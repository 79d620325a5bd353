/*
 * Lays a widget over a browser window's central area, with one clickable picture card per tab.
 * toggle creates it as a child of the host; the constructor fills the grid through rebuild, which
 * ends in refresh. After that a one-second timer runs refresh, and a change of the current tab
 * runs rebuild. Grid item i and entry i of m_tabs stand for the same tab, and refresh relies on
 * this. A click on a card, Escape and a second toggle hide the overview at once and leave its
 * deletion to the event loop.
 */
#include "Browser/Window/TabOverview.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/Theme.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

constexpr int columns = 3;

// One tab's card: its picture and title; a click chooses it.
// A tab's title as a button takes it: a "&" would mark the next letter as a
// shortcut and not be drawn.
QString asWritten(QString title) {
    // Works on the by-value copy: "R & D" becomes "R && D", which the button draws as "R & D".
    return title.replace(u'&', QStringLiteral("&&"));
}

// The current tab's card is checked and keeps its frame; the others are flat until hovered.
QToolButton* card(const QString& title, bool current) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("TabOverviewCard"));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setText(asWritten(title));
    button->setAutoRaise(!current);
    button->setCheckable(true);
    button->setChecked(current);
    // 240 × 150 until refresh takes the first picture and sets the size from it.
    button->setIconSize(QSize(TabOverview::pictureWidth, TabOverview::pictureWidth * 5 / 8));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The overview is a direct child of its host, so the child list is the only record needed to find
// it.
TabOverview* TabOverview::of(TabHost* host) {
    return host ? host->findChild<TabOverview*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TabOverview::toggle(TabHost* host) {
    if (!host) return;
    if (TabOverview* shown = of(host)) {
        shown->deleteLater();
        shown->hide();
        return;
    }
    auto* overview = new TabOverview(host);
    overview->show();
    overview->raise();
    // Without the focus, Escape would not reach keyPressEvent.
    overview->setFocus();
}

TabOverview::TabOverview(TabHost* host) : QWidget(host), m_host(host) {
    setObjectName(QStringLiteral("TabOverview"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    m_grid = new QGridLayout(inner);
    m_grid->setContentsMargins(24, 24, 24, 24);
    m_grid->setSpacing(16);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    scroll->setWidget(inner);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(scroll);
    host->installEventFilter(this);
    // No layout places the overview, so its geometry is set by hand, here and in eventFilter
    // whenever the host is resized.
    setGeometry(host->centralWidget() ? host->centralWidget()->geometry() : host->rect());
    rebuild();
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TabOverview::refresh);
    m_timer.start();
    connect(host->tabWidget(), &QTabWidget::currentChanged, this, &TabOverview::rebuild);
}

QList<BrowserWindowController*> TabOverview::tabs() const {
    QList<BrowserWindowController*> result;
    for (const QPointer<BrowserWindowController>& tab : m_tabs)
        if (tab) result.append(tab);
    return result;
}

void TabOverview::rebuild() {
    // takeAt hands over the layout item, which does not own its widget, so both are deleted.
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_tabs.clear();
    if (!m_host) return;
    const QList<BrowserWindowController*> tabs = m_host->tabs();
    for (int i = 0; i < tabs.size(); ++i) {
        BrowserWindowController* tab = tabs.at(i);
        QToolButton* button = card(m_host->tabText(tab), tab == m_host->currentTab());
        // A card can outlast its tab; the weak pointer then makes a click do nothing.
        QPointer<BrowserWindowController> weak(tab);
        connect(button, &QToolButton::clicked, this, [this, weak] {
            if (weak) choose(weak);
        });
        // With three columns, i = 4 lands in row 1, column 1.
        m_grid->addWidget(button, i / columns, i % columns);
        m_tabs.append(tab);
    }
    refresh();
}

void TabOverview::refresh() {
    if (!m_host) return;
    for (int i = 0; i < m_grid->count() && i < m_tabs.size(); ++i) {
        auto* button = qobject_cast<QToolButton*>(m_grid->itemAt(i)->widget());
        BrowserWindowController* tab = m_tabs.at(i);
        if (!button || !tab || !tab->content()) continue;
        QWidget* content = tab->content();
        // Tabs not shown keep the size of the one shown.
        if (content->size() != m_host->tabWidget()->currentWidget()->size())
            content->resize(m_host->tabWidget()->currentWidget()->size());
        const QPixmap picture = content->grab();
        if (picture.isNull()) continue;
        QImage small = picture.toImage().scaledToWidth(pictureWidth, Qt::SmoothTransformation);
        // scaledToWidth counts device pixels and keeps the ratio of the grab. On a 2× screen the
        // 240-pixel image would count as 120 wide; a ratio of 1 keeps it at 240.
        small.setDevicePixelRatio(1);
        button->setIconSize(small.size());
        button->setIcon(QIcon(QPixmap::fromImage(small)));
        button->setText(asWritten(m_host->tabText(tab)));
    }
}

void TabOverview::choose(BrowserWindowController* tab) {
    TabHost* host = m_host;
    hide();
    // Deletion waits for the event loop, so this object stays valid for the rest of the call.
    deleteLater();
    if (!host) return;
    host->setCurrentTab(tab);
    tab->folder()->focusFileView();
}

void TabOverview::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        deleteLater();
        if (m_host)
            if (BrowserWindowController* tab = m_host->currentTab()) tab->folder()->focusFileView();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TabOverview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize && m_host)
        setGeometry(m_host->centralWidget() ? m_host->centralWidget()->geometry() : m_host->rect());
    return QWidget::eventFilter(watched, event);
}

void TabOverview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::stage());
}

} // namespace kestrove
