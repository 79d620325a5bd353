#include "Browser/Window/TabHost.h"

#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabStyle.h"
#include "Design/Appearance.h"
#include "Design/Stage.h"
#include "Design/Theme.h"
#include "Support/Commands.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <utility>

namespace kestrove {

namespace {

// A title as the tab bar takes it: a "&" would mark the next letter as the
// tab's shortcut and not be drawn. A folder's name may hold a line break, an
// escape sequence or a direction override: they are drawn as marks.
QString shownAsIs(const QString& title) {
    return DisplayName::visible(title).replace(u'&', QStringLiteral("&&"));
}

QPointer<TabHost>& lastActive() {
    static QPointer<TabHost> host;
    return host;
}

} // namespace

TabHost::TabHost() {
    setObjectName(QStringLiteral("BrowserWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Ready for a see-through window background before the window exists.
    WindowGlass::prepareWindow(this);
    setMinimumSize(minimumSize);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("BrowserTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setMovable(true);
    // A long title is shortened in the middle, so every tab stays in view.
    m_tabs->setElideMode(Qt::ElideMiddle);
    m_tabs->tabBar()->setUsesScrollButtons(false);
    // The selected tab's title is marked and bold; the others' are muted.
    m_tabs->tabBar()->setProperty(Appearance::marksSelectedTab, true);
    // The tab bar shows from two tabs on, unless "Show Tab Bar" keeps it.
    m_tabs->setTabBarAutoHide(!UserDefaults::standard().boolValue(QStringLiteral("ShowTabBar"), false));
    auto* add = new QToolButton(m_tabs);
    add->setObjectName(QStringLiteral("NewTabButton"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(L("New Tab"));
    add->setAccessibleName(L("New Tab"));
    add->setAutoRaise(true);
    m_tabs->setCornerWidget(add, Qt::TopRightCorner);
    connect(add, &QToolButton::clicked, this, [this] {
        if (BrowserWindowController* tab = currentTab()) tab->newWindowForTab();
    });
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int index) {
        for (BrowserWindowController* tab : tabs())
            if (indexOf(tab) == index) tab->close();
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        recolourTitles();
        if (BrowserWindowController* tab = currentTab()) {
            setWindowTitle(DisplayName::windowTitle(tabText(tab)));
            tab->showNavigation();
        }
    });
    auto* toolbar = addToolBar(QStringLiteral("Navigation"));
    toolbar->setObjectName(QStringLiteral("NavigationToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    m_navigation = new QStackedWidget(toolbar);
    m_navigation->setObjectName(QStringLiteral("NavigationBars"));
    toolbar->addWidget(m_navigation);
    setCentralWidget(m_tabs);
    setMenuBar(Commands::shared().makeMenuBar(this));

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(500);
    connect(&m_frameTimer, &QTimer::timeout, this, &TabHost::saveFrame);
    // A stored frame that cannot be read is left alone; the window takes the initial size.
    if (const auto frame = UserDefaults::standard().dataValue(frameKey); frame && restoreGeometry(*frame)) {
        m_hadSavedFrame = true;
        // A frame saved on a larger screen is held within this one.
        const QSize fitted = fittedToScreen(size());
        if (fitted != size()) resize(fitted);
        if (QScreen* shownOn = screen()) {
            const QRect free = shownOn->availableGeometry();
            QRect placed = geometry();
            placed.moveLeft(std::clamp(placed.left(), free.left(), std::max(free.left(), free.right() - placed.width())));
            placed.moveTop(std::clamp(placed.top(), free.top() + frameAllowance,
                                      std::max(free.top() + frameAllowance, free.bottom() - placed.height())));
            if (placed.topLeft() != geometry().topLeft()) move(placed.topLeft() - (geometry().topLeft() - pos()));
        }
    } else {
        resize(fittedToScreen(
            QSize(initialContentSize.width(), initialContentSize.height() + menuBar()->sizeHint().height())));
    }
}

QSize TabHost::fittedToScreen(const QSize& size) const {
    QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shownOn) return size;
    // Room for the window manager's title bar and borders, which a window
    // can't know before it is shown.
    const QSize room = shownOn->availableGeometry().size() - QSize(frameAllowance, 2 * frameAllowance);
    return size.boundedTo(room).expandedTo(minimumSize);
}

TabHost::~TabHost() = default;

QList<QWidget*> TabHost::tabStops() {
    struct Stop {
        QWidget* widget;
        std::array<int, 5> part; // the part of the window, the pane's place, the part of the pane
        QRect rect;              // in the window
        int row = 0;
        int chain = 0;
    };
    QList<Stop> stops;
    QWidget* toolbar = m_navigation->parentWidget();
    QTabBar* tabBar = m_tabs->tabBar();
    int chain = 0;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain(), ++chain) {
        // A widget that passes its focus on is not a stop; what takes it is.
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || !w->isEnabled() || w->window() != this ||
            !w->isVisibleTo(this))
            continue;
        int part = 4, inPane = 1;
        QWidget* pane = nullptr;
        bool placed = false; // in a part of a pane: the nearest one counts
        for (QWidget* a = w; a && a != this; a = a->parentWidget()) {
            if (!placed) {
                placed = true;
                if (a->inherits("kestrove::HeaderView"))
                    inPane = 0;
                else if (a->inherits("kestrove::InspectorView"))
                    inPane = 2;
                else if (a->inherits("kestrove::TerminalDrawer"))
                    inPane = 3;
                else
                    placed = false;
            }
            if (!pane && a->inherits("kestrove::PaneCard")) pane = a;
            if (a == tabBar || a == m_tabs->cornerWidget(Qt::TopRightCorner))
                part = 0;
            else if (a->inherits("kestrove::SidebarController"))
                part = 1;
            else if (a == toolbar)
                part = 2;
        }
        // The new-tab button goes with the tab bar.
        if (part == 0 && !tabBar->isVisible()) continue;
        if (pane && part == 4) part = 3;
        const QPoint paneAt = pane ? pane->mapTo(this, QPoint()) : QPoint();
        const std::array<int, 5> key = {part, part == 3 ? paneAt.y() : 0, part == 3 ? paneAt.x() : 0,
                                        part == 3 ? inPane : 0, 0};
        stops.append({w, key, QRect(w->mapTo(this, QPoint()), w->size()), 0, chain});
    }
    // Rows within each part: controls whose heights overlap share one.
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        return a.part != b.part ? a.part < b.part : a.rect.center().y() < b.rect.center().y();
    });
    for (qsizetype i = 0, row = 0, bottom = 0; i < stops.size(); ++i) {
        if (i == 0 || stops[i].part != stops[i - 1].part) {
            row = 0;
            bottom = stops[i].rect.bottom();
        } else if (stops[i].rect.top() > bottom) {
            ++row;
            bottom = stops[i].rect.bottom();
        } else {
            bottom = std::max<qsizetype>(bottom, stops[i].rect.bottom());
        }
        stops[i].row = int(row);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        if (a.part != b.part) return a.part < b.part;
        if (a.row != b.row) return a.row < b.row;
        if (a.rect.x() != b.rect.x()) return a.rect.x() < b.rect.x();
        return a.chain < b.chain;
    });
    QList<QWidget*> widgets;
    widgets.reserve(stops.size());
    for (const Stop& stop : std::as_const(stops))
        widgets.append(stop.widget);
    return widgets;
}

bool TabHost::focusNextPrevChild(bool next) {
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) return QMainWindow::focusNextPrevChild(next);
    // The stop that holds the focus: the focused widget or the one it is part of.
    qsizetype at = -1;
    for (QWidget* w = focusWidget(); w && w != this && at < 0; w = w->parentWidget())
        at = stops.indexOf(w);
    const qsizetype count = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : ((at + (next ? 1 : -1)) % count + count) % count;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TabHost::showNavigation(QWidget* bar) {
    if (!bar) return;
    if (m_navigation->indexOf(bar) < 0) m_navigation->addWidget(bar);
    m_navigation->setCurrentWidget(bar);
    // A window without a saved frame gets its initial content size below
    // the toolbar once the toolbar has its height.
    if (!m_hadSavedFrame && !std::exchange(m_sizedBelowToolbar, true)) {
        const int toolbar =
            m_navigation->parentWidget() ? m_navigation->parentWidget()->sizeHint().height() : 0;
        resize(fittedToScreen(QSize(initialContentSize.width(),
                                    initialContentSize.height() + menuBar()->sizeHint().height() + toolbar)));
    }
}

void TabHost::keepNavigation(QWidget* bar) {
    if (bar && m_navigation->indexOf(bar) < 0) m_navigation->addWidget(bar);
}

int TabHost::indexOf(BrowserWindowController* tab) const {
    return tab ? m_tabs->indexOf(tab->content()) : -1;
}

void TabHost::addTab(BrowserWindowController* tab, BrowserWindowController* after) {
    m_controllers.append(tab);
    const int position = after && indexOf(after) >= 0 ? indexOf(after) + 1 : m_tabs->count();
    m_tabs->insertTab(position, tab->content(), shownAsIs(tab->tabTitle()));
}

void TabHost::removeTab(BrowserWindowController* tab) {
    const int index = indexOf(tab);
    m_controllers.removeAll(tab);
    if (index >= 0) m_tabs->removeTab(index);
    if (m_tabs->count() == 0 && !m_closing) close();
}

QList<BrowserWindowController*> TabHost::tabs() const {
    QList<BrowserWindowController*> result;
    for (int i = 0; i < m_tabs->count(); ++i)
        for (const QPointer<BrowserWindowController>& tab : m_controllers)
            if (tab && tab->content() == m_tabs->widget(i)) result.append(tab);
    return result;
}

BrowserWindowController* TabHost::currentTab() const {
    for (const QPointer<BrowserWindowController>& tab : m_controllers)
        if (tab && tab->content() == m_tabs->currentWidget()) return tab;
    return nullptr;
}

void TabHost::setCurrentTab(BrowserWindowController* tab) {
    if (const int index = indexOf(tab); index >= 0) m_tabs->setCurrentIndex(index);
}

void TabHost::setTabTitle(BrowserWindowController* tab, const QString& title) {
    const int index = indexOf(tab);
    if (index < 0) return;
    m_tabs->setTabText(index, shownAsIs(title));
    if (index == m_tabs->currentIndex()) setWindowTitle(DisplayName::windowTitle(DisplayName::visible(title)));
}

void TabHost::setTabTitle(BrowserWindowController* tab, const QString& title, const QString& toolTip,
                          const QString& colourName) {
    const int index = indexOf(tab);
    if (index < 0) return;
    QTabBar* bar = m_tabs->tabBar();
    bar->setTabData(index, colourName);
    const std::optional<TabColour> colour = tabColourFromString(colourName);
    m_tabs->setTabIcon(index, colour ? dot(*colour) : QIcon());
    // A tip that looks like markup would be drawn as rich text.
    const QString tip = DisplayName::visible(toolTip);
    m_tabs->setTabToolTip(index, Qt::mightBeRichText(tip) ? QStringLiteral("<p style=\"white-space:pre\">") +
                                                                tip.toHtmlEscaped() + QStringLiteral("</p>")
                                                          : tip);
    setTabTitle(tab, title);
    recolourTitles();
}

void TabHost::recolourTitles() {
    QTabBar* bar = m_tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        const std::optional<TabColour> colour = tabColourFromString(bar->tabData(i).toString());
        if (i == bar->currentIndex())
            bar->setTabTextColor(i, colour ? displayColour(*colour) : Theme::accent());
        else
            bar->setTabTextColor(i, Theme::inactiveTabText());
    }
}

void TabHost::takeTab(BrowserWindowController* tab) {
    const int index = indexOf(tab);
    m_controllers.removeAll(tab);
    if (index >= 0) m_tabs->removeTab(index);
    if (m_tabs->count() == 0 && !m_closing) {
        // Nothing of the tab is left here to end with the window.
        m_closing = true;
        close();
    }
}

void TabHost::selectTab(int step) {
    const int count = m_tabs->count();
    if (count < 2) return;
    m_tabs->setCurrentIndex(((m_tabs->currentIndex() + step) % count + count) % count);
}

QString TabHost::tabText(BrowserWindowController* tab) const {
    const int index = indexOf(tab);
    if (index < 0) return {};
    QString text = m_tabs->tabText(index);
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

TabHost* TabHost::mainHost() {
    return lastActive();
}

void TabHost::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    saveFrame();
    m_closing = true;
    // Each tab ends as a window of its own would.
    for (BrowserWindowController* tab : tabs())
        tab->windowWillClose();
}

void TabHost::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) lastActive() = this;
    // Titles carry colours of the scheme they were drawn in: a light or dark
    // switch gives them the new scheme's.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        recolourTitles();
}

void TabHost::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    saveFrameSoon();
}

void TabHost::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    saveFrameSoon();
}

void TabHost::saveFrameSoon() {
    if (isVisible()) m_frameTimer.start();
}

void TabHost::saveFrame() {
    m_frameTimer.stop();
    if (isVisible()) UserDefaults::standard().setData(frameKey, saveGeometry());
}

} // namespace kestrove
