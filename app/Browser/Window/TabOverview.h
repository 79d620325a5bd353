#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QGridLayout;

namespace kestrove {

class BrowserWindowController;
class TabHost;

// "Show All Tabs": a grid of small live pictures of every tab of one browser
// window, laid over the window's tabs. A click on a picture shows that tab
// and ends the overview; Escape or the command again ends it. The pictures
// are taken again every second while it shows.
class TabOverview : public QWidget {
    Q_OBJECT
public:
    // The overview shown over the window, or none.
    static TabOverview* of(TabHost* host);
    // Shows the overview over the window, or ends the one shown.
    static void toggle(TabHost* host);

    // Picture width of a card (its height follows the tab's proportions).
    static constexpr int pictureWidth = 240;

    // The tab each card stands for, in tab order.
    QList<BrowserWindowController*> tabs() const;
    // Takes the pictures again.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit TabOverview(TabHost* host);
    void rebuild();
    void choose(BrowserWindowController* tab);

    QPointer<TabHost> m_host;
    QGridLayout* m_grid = nullptr;
    QList<QPointer<BrowserWindowController>> m_tabs;
    QTimer m_timer;
};

} // namespace kestrove
