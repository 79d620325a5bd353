/*
 * Runs a browser window whose tabs are each driven by a controller, matched to its page by the
 * content() widget. The tab widget holds the order on screen while m_controllers holds weak
 * pointers in the order of adding; tabs() and currentTab() join the two. Changing the current tab
 * recolours the titles, renames the window and has the new tab show its navigation bar in the
 * shared toolbar. Emptying the window closes it, and m_closing keeps that from happening again
 * during a close. Moves and resizes reach the stored frame through a timer.
 */
#include "Browser/TabHost.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/TabStyle.h"
#include "Design/Stage.h"
#include "Design/Theme.h"
#include "Support/Commands.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <utility>

namespace kestrove {

namespace {

// A title as the tab bar takes it: a "&" would mark the next letter as the
// tab's shortcut and not be drawn.
QString shownAsIs(QString title) {
    // "R&D" is handed over as "R&&D" and drawn as "R&D"; tabText() turns it back.
    return title.replace(u'&', QStringLiteral("&&"));
}

// Being weak, the pointer turns null when the window it names is destroyed.
QPointer<TabHost>& lastActive() {
    static QPointer<TabHost> host;
    return host;
}

} // namespace

TabHost::TabHost() {
    setObjectName(QStringLiteral("BrowserWindow"));
    // An accepted close deletes the window, so it has to be created on the heap.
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
    // The tab bar shows from two tabs on, unless "Show Tab Bar" keeps it.
    m_tabs->setTabBarAutoHide(!UserDefaults::standard().boolValue(QStringLiteral("ShowTabBar"), false));
    auto* add = new QToolButton(m_tabs);
    add->setObjectName(QStringLiteral("NewTabButton"));
    add->setText(QStringLiteral("+"));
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
            setWindowTitle(tabText(tab));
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
    } else {
        // The toolbar's height isn't counted yet; showNavigation() corrects the size when the
        // first bar is shown.
        resize(initialContentSize.width(), initialContentSize.height() + menuBar()->sizeHint().height());
    }
}

TabHost::~TabHost() = default;

void TabHost::showNavigation(QWidget* bar) {
    if (!bar) return;
    if (m_navigation->indexOf(bar) < 0) m_navigation->addWidget(bar);
    m_navigation->setCurrentWidget(bar);
    // A window without a saved frame gets its initial content size below
    // the toolbar once the toolbar has its height.
    if (!m_hadSavedFrame && !std::exchange(m_sizedBelowToolbar, true)) {
        const int toolbar =
            m_navigation->parentWidget() ? m_navigation->parentWidget()->sizeHint().height() : 0;
        resize(initialContentSize.width(),
               initialContentSize.height() + menuBar()->sizeHint().height() + toolbar);
    }
}

// Puts the bar in the stack without switching to it, except that Qt makes the first widget of an
// empty stack the current one.
void TabHost::keepNavigation(QWidget* bar) {
    if (bar && m_navigation->indexOf(bar) < 0) m_navigation->addWidget(bar);
}

// Gives -1 for null and for a tab that isn't in this window. Tabs can be dragged, so an index
// holds only until the next move, insertion or removal.
int TabHost::indexOf(BrowserWindowController* tab) const {
    return tab ? m_tabs->indexOf(tab->content()) : -1;
}

void TabHost::addTab(BrowserWindowController* tab, BrowserWindowController* after) {
    // Must come before insertTab(): the first page becomes current at once, and the currentChanged
    // handler finds its controller through this list.
    m_controllers.append(tab);
    // With three tabs and after at index 0 the new one goes to 1; without a usable after it goes
    // to the end, at 3.
    const int position = after && indexOf(after) >= 0 ? indexOf(after) + 1 : m_tabs->count();
    m_tabs->insertTab(position, tab->content(), shownAsIs(tab->tabTitle()));
}

void TabHost::removeTab(BrowserWindowController* tab) {
    const int index = indexOf(tab);
    // The index was read before this, and the controller leaves the list before its page does, so
    // a currentChanged sent by the removal can't find the leaving tab.
    m_controllers.removeAll(tab);
    if (index >= 0) m_tabs->removeTab(index);
    // If closeEvent() is already under way, m_closing is set and emptying the window doesn't start
    // a second close.
    if (m_tabs->count() == 0 && !m_closing) close();
}

// Follows the order on screen, not that of m_controllers, and skips controllers that no longer
// exist. The list is a copy, so callers may add or remove tabs while walking it.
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
    // The window title takes the plain text, since the doubled "&" is meant for the tab bar alone.
    if (index == m_tabs->currentIndex()) setWindowTitle(title);
}

void TabHost::setTabTitle(BrowserWindowController* tab, const QString& title, const QString& toolTip,
                          const QString& colourName) {
    const int index = indexOf(tab);
    if (index < 0) return;
    QTabBar* bar = m_tabs->tabBar();
    // The colour name is stored on the tab itself, so it moves along when the tab is dragged, and
    // recolourTitles() can read it back at any time.
    bar->setTabData(index, colourName);
    const std::optional<TabColour> colour = tabColourFromString(colourName);
    m_tabs->setTabIcon(index, colour ? dot(*colour) : QIcon());
    // A tip that looks like markup would be drawn as rich text.
    m_tabs->setTabToolTip(index, Qt::mightBeRichText(toolTip)
                                     ? QStringLiteral("<p style=\"white-space:pre\">") + toolTip.toHtmlEscaped() +
                                           QStringLiteral("</p>")
                                     : toolTip);
    setTabTitle(tab, title);
    recolourTitles();
}

void TabHost::recolourTitles() {
    QTabBar* bar = m_tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        const std::optional<TabColour> colour = tabColourFromString(bar->tabData(i).toString());
        // Only the current tab's title takes the tab's colour, or the accent if it has none; on
        // the others the dot alone shows it.
        if (i == bar->currentIndex())
            bar->setTabTextColor(i, colour ? displayColour(*colour) : Theme::accent());
        else
            bar->setTabTextColor(i, Theme::inactiveTabText());
    }
}

// Hands the tab over without ending it. Qt's removeTab() neither deletes the page nor changes its
// parent, so the page needs a new parent before this window is deleted.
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
    // The second remainder brings a negative result back into range: with three tabs, a step of -1
    // from 0 gives -1, then 2. The check above also keeps the count from being zero here.
    m_tabs->setCurrentIndex(((m_tabs->currentIndex() + step) % count + count) % count);
}

QString TabHost::tabText(BrowserWindowController* tab) const {
    const int index = indexOf(tab);
    if (index < 0) return {};
    QString text = m_tabs->tabText(index);
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The window last made active, even when none is active now; null if there has been none or it has
// been destroyed.
TabHost* TabHost::mainHost() {
    return lastActive();
}

void TabHost::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    // The window is still visible at this point, which saveFrame() requires; it also stops a
    // waiting timer.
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

// Each call starts the wait anew, so a drag is stored once, half a second after its last move.
// Changes made before the window is shown aren't stored.
void TabHost::saveFrameSoon() {
    if (isVisible()) m_frameTimer.start();
}

void TabHost::saveFrame() {
    m_frameTimer.stop();
    if (isVisible()) UserDefaults::standard().setData(frameKey, saveGeometry());
}

} // namespace kestrove
