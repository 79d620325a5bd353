// The self-check's tab titles as the tab bar draws them: the letters'
// colour against the tab, shortened names, and names shown as written.
#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "App/WorkspaceTabs.h"
#include "App/Workspaces.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/Theme.h"
#include "FileCore/PlacesLog.h"
#include "Operations/OperationCenter.h"
#include "Places/PlacesHistory.h"
#include "Places/RecentPlaces.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "Terminal/TerminalDrawer.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionTab>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

QTabBar* wsTabBar(BrowserWindowController* tab) {
    return tab && tab->host() ? tab->host()->tabWidget()->tabBar() : nullptr;
}

int wsTabIndex(BrowserWindowController* tab) {
    return tab && tab->host() ? tab->host()->tabWidget()->indexOf(tab->content()) : -1;
}

// A tab's text as the tab bar draws it: "&&" shows as "&", a lone "&" marks
// the next letter and is not drawn.
QString wsDrawnTabText(BrowserWindowController* tab) {
    QTabBar* bar = wsTabBar(tab);
    const int index = wsTabIndex(tab);
    if (!bar || index < 0) return {};
    const QString raw = bar->tabText(index);
    QString shown;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) == u'&' && i + 1 < raw.size())
            ++i;
        else if (raw.at(i) == u'&')
            continue;
        shown.append(raw.at(i));
    }
    return shown;
}

// A tab's tool tip as it shows: tool tips that look like markup are drawn as
// rich text.
QString wsShownToolTip(BrowserWindowController* tab) {
    QTabBar* bar = wsTabBar(tab);
    const int index = wsTabIndex(tab);
    if (!bar || index < 0) return {};
    const QString tip = bar->tabToolTip(index);
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The area where the tab bar draws a tab's title (without its dot and its
// close button), as the style lays the tab out.
QRect wsTitleArea(QTabBar* bar, int index) {
    QStyleOptionTab option;
    option.initFrom(bar);
    option.rect = bar->tabRect(index);
    option.text = bar->tabText(index);
    option.icon = bar->tabIcon(index);
    option.iconSize = bar->iconSize();
    option.shape = bar->shape();
    option.documentMode = bar->documentMode();
    if (QWidget* button = bar->tabButton(index, QTabBar::RightSide)) option.rightButtonSize = button->size();
    if (QWidget* button = bar->tabButton(index, QTabBar::LeftSide)) option.leftButtonSize = button->size();
    return bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar).intersected(option.rect);
}

// The colour a tab's title is drawn in, as a user sees it: the most common
// colour of its title area is the tab's background; the pixel farthest from
// it is the ink of the letters. Compared with `colour` laid over that
// background (a colour may be partly transparent).
struct WsInk {
    QColor background, ink;
    bool found = false;
};

WsInk wsTitleInk(BrowserWindowController* tab) {
    WsInk seen;
    QTabBar* bar = wsTabBar(tab);
    const int index = wsTabIndex(tab);
    if (!bar || index < 0 || !bar->isVisible()) return seen;
    const QRect area = wsTitleArea(bar, index);
    if (area.isEmpty()) return seen;
    const qreal ratio = bar->devicePixelRatioF();
    const QImage image = bar->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(int(x * ratio), int(y * ratio)) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    int farthest = 0;
    QRgb ink = background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const int distance = std::abs(qRed(it.key()) - qRed(background)) +
                             std::abs(qGreen(it.key()) - qGreen(background)) +
                             std::abs(qBlue(it.key()) - qBlue(background));
        if (distance > farthest) {
            farthest = distance;
            ink = it.key();
        }
    }
    seen.background = QColor(background);
    seen.ink = QColor(ink);
    seen.found = farthest > 60;
    return seen;
}

bool wsTitleDrawnIn(BrowserWindowController* tab, const QColor& colour) {
    const WsInk seen = wsTitleInk(tab);
    if (!seen.found) return false;
    const double a = colour.alphaF();
    const auto over = [a](int c, int b) { return int(std::lround(c * a + b * (1 - a))); };
    return std::abs(seen.ink.red() - over(colour.red(), seen.background.red())) +
               std::abs(seen.ink.green() - over(colour.green(), seen.background.green())) +
               std::abs(seen.ink.blue() - over(colour.blue(), seen.background.blue())) <=
           60;
}

QString wsTitleDiag(const char* which, BrowserWindowController* tab, const QColor& colour) {
    const WsInk seen = wsTitleInk(tab);
    return QStringLiteral("%1 tab: letters %2 on %3, expected %4 (alpha %5)")
        .arg(QLatin1String(which), seen.found ? seen.ink.name() : QStringLiteral("none"),
             seen.background.name(), colour.name())
        .arg(colour.alphaF(), 0, 'f', 2);
}

// How a tab's title is drawn, read from the painted pixels of its title
// area: whether a bar stands before it (an ink column whose unbroken run is
// about the line's whole height, taller than any letter's stem), and how
// thick its letters' strokes are (the mean length of the rows' ink runs,
// the bar's columns left out): a bold title's are thicker than the same
// title's when plain.
struct WsLook {
    bool drawn = false;
    bool marked = false;
    double stroke = 0;
};

WsLook wsTitleLook(BrowserWindowController* tab) {
    WsLook look;
    QTabBar* bar = wsTabBar(tab);
    const int index = wsTabIndex(tab);
    const WsInk seen = wsTitleInk(tab);
    if (!bar || index < 0 || !seen.found) return look;
    // The whole tab: the bar may stand left of where a plain title starts.
    const QRect area = bar->tabRect(index).intersected(wsTitleArea(bar, index).adjusted(-24, 0, 0, 0));
    const qreal ratio = bar->devicePixelRatioF();
    const QImage image = bar->grab().toImage();
    const auto distance = [](QRgb a, const QColor& b) {
        return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
    };
    const int full = distance(seen.ink.rgb(), seen.background);
    const auto ink = [&](int x, int y) {
        const QRgb pixel = image.pixel(int(x * ratio), int(y * ratio));
        // The letters' colour, not the dot's: nearer the ink than the background.
        return distance(pixel, seen.background) * 2 >= full && distance(pixel, seen.ink) * 2 < full;
    };
    const int lineHeight = bar->fontMetrics().height();
    QSet<int> barColumns;
    for (int x = area.left(); x <= area.right(); ++x) {
        int run = 0, longest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            run = ink(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest * 10 >= lineHeight * 8) barColumns.insert(x);
    }
    look.marked = !barColumns.isEmpty();
    int runs = 0, inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int run = 0;
        for (int x = area.left(); x <= area.right() + 1; ++x) {
            const bool on = x <= area.right() && !barColumns.contains(x) && ink(x, y);
            if (on) {
                ++run;
            } else if (run > 0) {
                ++runs;
                inked += run;
                run = 0;
            }
        }
    }
    look.drawn = runs > 0;
    look.stroke = runs > 0 ? double(inked) / runs : 0;
    return look;
}

QString wsLookDiag(const char* which, const WsLook& look) {
    return QStringLiteral("%1 tab: %2, strokes %3 px")
        .arg(QLatin1String(which), look.marked ? QStringLiteral("a bar before it") : QStringLiteral("no bar"))
        .arg(look.stroke, 0, 'f', 2);
}

// Clicks a tab in its window's tab bar, as choosing it with the mouse does.
void wsClickTab(BrowserWindowController* tab) {
    QTabBar* bar = wsTabBar(tab);
    const int index = wsTabIndex(tab);
    if (bar && index >= 0) click(bar, bar->tabRect(index).center());
}

// The tab bar as a user sees it with two tabs: W named "Acme Ltd" in blue,
// a second tab on Dest without a style; which tab is current shows in the
// titles' colours; a long name is shortened so the other tab stays in view;
// a folder whose name looks like markup or holds "&" shows it as it is.
} // namespace

Task<void> tabTitlesDrawn(BrowserWindowController* window, QUrl dest, QUrl oddName) {
    QPointer<BrowserWindowController> w = window;
    if (!w) co_return;
    // Named and coloured from the Window menu.
    if (!co_await nameTab(w, u"Acme Ltd"_s) || !co_await colourTab(w, u"blue"_s))
        diag(u"the tab couldn't be named and coloured from the Window menu"_s);
    if (!w) co_return;
    QPointer<BrowserWindowController> t2 = BrowserWindowController::open(dest, w, false);
    co_await until(
        5, [&] { return t2 && w && w->host() && t2->host() == w->host() && w->host()->currentTab() == t2; });
    if (t2 && w && w->host() && w->host()->currentTab() != t2) wsClickTab(t2);
    const QColor blue = displayColour(TabColour::blue);
    const QColor accent = Theme::accent();
    const QColor muted = Theme::inactiveTabText();
    // The selected tab has no colour of its own: its title is in the accent.
    const bool firstLook =
        co_await until(10, [&] { return wsTitleDrawnIn(t2, accent) && wsTitleDrawnIn(w, muted); });
    if (!firstLook) {
        diag(wsTitleDiag("selected", t2, accent));
        diag(wsTitleDiag("other", w, muted));
    }
    check(QStringLiteral(
              "the selected tab's title is drawn in its colour, the other's in the readable muted one"),
          firstLook);
    const WsLook selectedBefore = wsTitleLook(t2);
    const WsLook otherBefore = wsTitleLook(w);

    wsClickTab(w);
    const bool moved = co_await until(10, [&] {
        return w && w->host() && w->host()->currentTab() == w && wsTitleDrawnIn(w, blue) &&
               wsTitleDrawnIn(t2, muted);
    });
    if (!moved) {
        diag(wsTitleDiag("clicked", w, blue));
        diag(wsTitleDiag("left", t2, muted));
    }
    check(QStringLiteral("clicking the other tab moves the colour to it"), moved);
    // Each title is seen both ways: selected, and not.
    const WsLook selectedAfter = wsTitleLook(w);
    const WsLook otherAfter = wsTitleLook(t2);
    const auto bolder = [](const WsLook& selected, const WsLook& plain) {
        return selected.drawn && plain.drawn && selected.stroke >= plain.stroke * 1.15;
    };
    const bool markedAndBold = firstLook && selectedBefore.marked && !otherBefore.marked &&
                               bolder(selectedBefore, otherAfter);
    if (!markedAndBold) {
        diag(wsLookDiag("selected", selectedBefore) + u", "_s + wsLookDiag("the same unselected", otherAfter));
        diag(wsLookDiag("other", otherBefore));
    }
    check(QStringLiteral("the selected tab's title is marked and bold, the other's muted"), markedAndBold);
    const bool markMoved = moved && selectedAfter.marked && !otherAfter.marked && bolder(selectedAfter, otherBefore);
    if (!markMoved) {
        diag(wsLookDiag("chosen", selectedAfter) + u", "_s + wsLookDiag("the same unselected", otherBefore));
        diag(wsLookDiag("left", otherAfter));
    }
    check(QStringLiteral("choosing the other tab moves the mark"), markMoved);
    wsClickTab(t2);
    check(QStringLiteral("…and back again, each title in its own colour"), co_await until(10, [&] {
              return w && w->host() && w->host()->currentTab() == t2 && wsTitleDrawnIn(t2, accent) &&
                     wsTitleDrawnIn(w, muted);
          }));

    // A long name is shortened in the bar; the other tab stays in view.
    const QString longName =
        u"Acme Ltd - the quarterly accounts, the long-running tax correspondence, every "
        "invoice sent since the spring of 2019, the receipts of the Harbour Street office, the "
        "letters to and from the auditors and the board's minutes of every meeting"_s;
    if (!co_await nameTab(w, longName)) diag(u"the long name couldn't be given from the Window menu"_s);
    QTabBar* bar = wsTabBar(w);
    const bool fits = co_await until(10, [&] {
        if (!bar || !w || !t2) return false;
        const QRect all = bar->rect();
        const QRect mine = bar->tabRect(wsTabIndex(w));
        const QRect other = bar->tabRect(wsTabIndex(t2));
        return wsShownToolTip(w).startsWith(longName) && all.contains(mine) && all.contains(other) &&
               mine.width() < bar->fontMetrics().horizontalAdvance(longName);
    });
    if (!fits && bar && w && t2)
        diag(QStringLiteral("bar %1 px wide, long tab %2 px, other tab at %3–%4")
                 .arg(bar->width())
                 .arg(bar->tabRect(wsTabIndex(w)).width())
                 .arg(bar->tabRect(wsTabIndex(t2)).left())
                 .arg(bar->tabRect(wsTabIndex(t2)).right()));
    check(QStringLiteral("a long tab name is shortened and the other tab stays in view"), fits);
    check(QStringLiteral("…its whole name shows in the tab's tip"), wsShownToolTip(w).startsWith(longName));

    // A folder name that looks like markup or holds "&" shows as it is.
    if (!co_await nameTab(w, u"Acme & Co"_s)) diag(u"the tab couldn't be named from the Window menu"_s);
    co_await chooseTab(t2);
    co_await goPane(t2 ? t2->folder() : nullptr, oddName);
    const QString odd = FileUrl::lastComponent(oddName);
    check(QStringLiteral("a folder named with “&” and markup shows its name as it is in the tab"),
          co_await until(10, [&] { return wsDrawnTabText(t2) == odd && wsDrawnTabText(w) == u"Acme & Co"; }));
    if (!co_await nameTab(t2, u"<i>Client</i>"_s))
        diag(u"the other tab couldn't be named from the Window menu"_s);
    const bool plainTip = co_await until(10, [&] {
        return wsDrawnTabText(t2) == u"<i>Client</i>" && wsShownToolTip(t2).contains(odd) &&
               wsShownToolTip(t2).startsWith(u"<i>Client</i>");
    });
    if (!plainTip) diag(u"tab “%1”, tip “%2”"_s.arg(wsDrawnTabText(t2), wsShownToolTip(t2)));
    check(QStringLiteral("…and its tip shows the names as plain text"), plainTip);
    TabStyles::set(t2, TabStyle{});
    co_await goPane(t2 ? t2->folder() : nullptr, dest);
    if (t2) TabStyles::set(t2, TabStyle{std::nullopt, TabColour::green});
    wsClickTab(w);
    co_await until(10, [&] { return w && w->host() && w->host()->currentTab() == w; });
}

} // namespace E2E
