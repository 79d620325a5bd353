#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

class QStackedWidget;
class QTabWidget;

namespace kestrove {

class BrowserWindowController;

// One top-level browser window holding one or more tabs; each tab is a
// BrowserWindowController with its own pane tree. The tab bar shows from two
// tabs on. Closing the window closes every tab; closing the last tab closes
// the window. Every browser window starts from the frame saved last by any
// of them.
class TabHost : public QMainWindow {
    Q_OBJECT
public:
    // Settings key of the shared frame.
    static inline const QString frameKey = QStringLiteral("KestroveBrowser");
    static constexpr QSize initialContentSize{1000, 660};
    static constexpr QSize minimumSize{480, 300};
    // A new window's size, held within the screen's free area less what the
    // window manager's frame may take: a window larger than a small screen
    // (800 × 600) would hide its bottom, the sidebar's last rows and its
    // footer with it, out of reach.
    QSize fittedToScreen(const QSize& size) const;
    static constexpr int frameAllowance = 24;

    TabHost();
    ~TabHost() override;

    // Adds a tab; `after` places it right after that tab, else at the end.
    void addTab(BrowserWindowController* tab, BrowserWindowController* after = nullptr);
    // Takes a tab out (its controller has ended); the window closes with its last tab.
    void removeTab(BrowserWindowController* tab);
    QList<BrowserWindowController*> tabs() const;
    BrowserWindowController* currentTab() const;
    void setCurrentTab(BrowserWindowController* tab);
    void setTabTitle(BrowserWindowController* tab, const QString& title);
    // The tab's title with its style: a tool tip (none when empty) and a
    // colour, which shows as a dot and colours the title while the tab is
    // current (the accent without a colour; other tabs' titles are dimmed).
    void setTabTitle(BrowserWindowController* tab, const QString& title, const QString& toolTip,
                     const QString& colourName);
    // Takes a tab out without ending it (it moves to another window); the
    // window closes when that was its last tab.
    void takeTab(BrowserWindowController* tab);
    // Selects the tab `step` places on, wrapping around.
    void selectTab(int step);
    QString tabText(BrowserWindowController* tab) const;
    QTabWidget* tabWidget() const { return m_tabs; }
    // The window's toolbar shows this navigation bar (back, forward, the
    // breadcrumbs and the search field of the current tab's active pane).
    void showNavigation(QWidget* bar);
    // Keeps a pane's navigation bar in this window without showing it (its
    // tab came from another window).
    void keepNavigation(QWidget* bar);
    // Whether the window took a saved frame when it was made.
    bool hadSavedFrame() const { return m_hadSavedFrame; }

    // The browser window the user used last (the active one, else the one before).
    static TabHost* mainHost();

    // Where Tab and Shift+Tab go, in order: the tab bar (when shown), the
    // sidebar, the navigation bar, then pane by pane (top to bottom, left to
    // right) its header, its view, its inspector and its drawer; each part in
    // reading order. Only controls shown, enabled and taking Tab are stops.
    QList<QWidget*> tabStops();

protected:
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrameSoon();
    void saveFrame();
    int indexOf(BrowserWindowController* tab) const;
    void recolourTitles();

    QTabWidget* m_tabs = nullptr;
    QStackedWidget* m_navigation = nullptr;
    bool m_sizedBelowToolbar = false;
    QList<QPointer<BrowserWindowController>> m_controllers; // in the order the tabs were added
    QTimer m_frameTimer;
    bool m_hadSavedFrame = false;
    bool m_closing = false;
};

} // namespace kestrove
