// Window tabs, their names and colours, scenes and workspaces, through the
// command router and real keys and clicks: moving between tabs and windows,
// the overview of all tabs, naming and colouring a tab, the styles kept
// across a restart, a window's layout saved and brought back in a new
// window, and the workspace offer.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "App/WorkspaceTabs.h"
#include "App/Workspaces.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabOverview.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Appearance.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "Design/Theme.h"
#include "DrawnInk.h"
#include "Modules/ModulePane.h"
#include "PaneStandIns.h"
#include "Start/StartPage.h"
#include "Support/KeyboardProfile.h"
#include "Terminal/TerminalDrawer.h"
#include "Windows/ScenePicker.h"
#include "Windows/Scenes.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QUuid>
#include <gtest/gtest.h>

namespace kestrove::Wiring {
// Declared by hand here, so namespace, name and parameters must match the definition; a mismatch
// only shows when linking.
void installTabsAndScenes();
}

using namespace kestrove;
using namespace kestrove::test;

namespace {

bool drawerShown(FolderViewController* pane) {
    const TerminalDrawer* drawer = PaneCommands::of(*pane).terminal().drawer();
    return drawer && !drawer->isHidden();
}

// Each test gets its own folders A to D and its own workspace store, but tab styles, scenes, the
// offer and the alert answers are shared by the whole program. SetUp points them at this fixture
// and TearDown clears them, so anything new a test changes in shared state must be undone there
// too.
class TabsTest : public ::testing::Test {
protected:
    TempDir dir;
    UserDefaults workspaces{QStringLiteral("test.tabs.") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces)};
    // What the alerts asked, and the text typed into their field before the first button.
    QStringList asked;
    // Filled in step with asked: the entry at one index in both lists belongs to the same alert.
    QStringList informed;
    // While this is empty an alert's field keeps the text it came with. A value stays in force for
    // every later alert until the test changes it.
    std::optional<QString> typed;

    void SetUp() override {
        for (const char* name : {"A", "B", "C", "D"})
            dir.makeFolder(name);
        ModulePane::install();
        Wiring::installTabsAndScenes();
        test::standInStartPage([](FolderViewController* pane) { StartPage::show(pane); });
        // The program now holds a pointer to a member of this fixture, which is why TearDown must
        // set it back to null before the fixture is destroyed.
        Workspaces::setStoreForTesting(&workspaces);
        // The tests press the keys of the desktop profile, so it is set here whatever an earlier
        // test left behind.
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        // Every alert is answered at once with its first button, so no test waits on a dialog. The
        // handler captures this fixture, and TearDown must take it away.
        test::answerAlerts([this](PaneAlert& alert) {
            asked.append(alert.messageText);
            informed.append(alert.informativeText);
            // Text is typed only if the alert carries a line edit and the test has set one; other
            // alerts are just recorded and answered.
            if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data()); field && typed)
                field->setText(*typed);
            return PaneAlert::firstButton;
        });
    }
    void TearDown() override {
        test::answerAlerts({});
        closeWindowsAndForget();
        Workspaces::setStoreForTesting(nullptr);
        // Styles are kept in the standard defaults, not in the test's own store, so they have to
        // be removed by key or the next test would find them.
        UserDefaults::standard().remove(TabStyleState::key);
        // The loop runs over a copy because remove() changes the list that all() gives.
        for (const Scenes::Scene& scene : QList<Scenes::Scene>(Scenes::shared().all()))
            Scenes::shared().remove(scene);
        WorkspaceOffer::shared().resetForTesting();
    }

    QUrl folder(const char* name) const { return dir.url(name, true); }
    QString text(const char* name) const { return FileName::decode(dir.path(name)); }
    // The pane's folder as plain text without closing slashes, so that it compares equal to
    // text(): "/tmp/x/A/" becomes "/tmp/x/A". The size check keeps the root "/" from turning into
    // an empty text.
    static QString pathOf(FolderViewController* pane) {
        QString path = FileName::decode(FileUrl::path(pane->folder()));
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        return path;
    }

    // A window at A with tabs at B and C, shown and active, its first tab current.
    BrowserWindowController* windowWithTabs() {
        BrowserWindowController* a = BrowserWindowController::open(folder("A"), nullptr, true);
        // Each tab is opened from the one before it, which gives the order A, B, C that the tests
        // count on when they use positions.
        BrowserWindowController* b = BrowserWindowController::open(folder("B"), a);
        BrowserWindowController::open(folder("C"), b);
        a->host()->setCurrentTab(a);
        settle();
        activate(a);
        return a;
    }
    // Commands go to the active window, so tests call this before perform() or enabled() whenever
    // they have switched tab or window.
    static void activate(BrowserWindowController* tab) {
        tab->window()->show();
        focus(tab->folder());
    }
    static void press(BrowserWindowController* tab, QKeyCombination key) {
        QTest::keyClick(tab->window(), key.key(), key.keyboardModifiers());
        settle();
    }
    static BrowserWindowController* current(TabHost* host) { return host->currentTab(); }
    // Returns whether the router carried the command out. The settle() lets the work the command
    // set off finish, so that callers can check its outcome straight away.
    static bool perform(const char* command, const QVariant& argument = {}) {
        const bool done = CommandRouter::shared().perform(QString::fromLatin1(command), argument);
        settle();
        return done;
    }
    // The router knows a command by its action's object name, so a bare action with that name is
    // enough to ask whether the menu item would be enabled, without running it.
    static bool enabled(const char* command) {
        QAction probe;
        probe.setObjectName(QString::fromLatin1(command));
        return CommandRouter::shared().validate(&probe);
    }
};

TEST_F(TabsTest, TabAndWindowKeysFollowTheLinuxConventions) {
    BrowserWindowController* a = windowWithTabs();
    TabHost* host = a->host();
    // A copy of the order at the start; the checks below compare the current tab with these
    // positions.
    const QList<BrowserWindowController*> tabs = host->tabs();
    ASSERT_EQ(tabs.size(), 3);
    press(a, Qt::CTRL | Qt::Key_PageDown);
    EXPECT_EQ(current(host), tabs.at(1));
    // The tab just shown takes the focus before the next key, which is sent to that tab's own
    // window.
    focus(current(host)->folder());
    // From position 1 the two presses go to 2 and then round to 0; the Page Up after them goes
    // back round to 2.
    press(current(host), Qt::CTRL | Qt::Key_PageDown);
    press(current(host), Qt::CTRL | Qt::Key_PageDown);
    EXPECT_EQ(current(host), tabs.at(0)) << "the last tab is followed by the first";
    press(current(host), Qt::CTRL | Qt::Key_PageUp);
    EXPECT_EQ(current(host), tabs.at(2));

    // The other key profiles keep their own keys.
    KeyboardProfiles::setCurrent(KeyboardProfile::finder);
    // Shortcuts are given to the actions when the menu bar is built, so the bar is replaced after
    // each change of profile, here and when the desktop profile comes back.
    CommandRouter::shared().replaceMenuBar(host);
    // Without this flag the test would pass if no menu held the action, since the check in the
    // loop would never run.
    bool found = false;
    for (QMenu* menu : host->menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->objectName() == u"selectNextTab:") {
                found = true;
                EXPECT_EQ(action->shortcut(), QKeySequence(Qt::META | Qt::Key_Tab));
            }
    EXPECT_TRUE(found);
    KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
    CommandRouter::shared().replaceMenuBar(host);

    // F11, Zoom and Minimise act on the window.
    activate(current(host));
    press(current(host), QKeyCombination(Qt::Key_F11));
    EXPECT_TRUE(host->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(enabled("performZoom:")) << "no zooming in full screen";
    press(current(host), QKeyCombination(Qt::Key_F11));
    EXPECT_FALSE(host->windowState() & Qt::WindowFullScreen);
    ASSERT_TRUE(perform("performZoom:"));
    EXPECT_TRUE(host->windowState() & Qt::WindowMaximized);
    // The same command undoes itself: the first call maximises the window and the second brings it
    // back.
    ASSERT_TRUE(perform("performZoom:"));
    EXPECT_FALSE(host->windowState() & Qt::WindowMaximized);
    ASSERT_TRUE(perform("performMiniaturize:"));
    EXPECT_TRUE(host->windowState() & Qt::WindowMinimized);
}

TEST_F(TabsTest, TabsMoveToANewWindowAndAllWindowsMergeIntoOne) {
    BrowserWindowController* a = windowWithTabs();
    TabHost* first = a->host();
    BrowserWindowController* b = first->tabs().at(1);
    first->setCurrentTab(b);
    activate(b);
    ASSERT_TRUE(perform("moveTabToNewWindow:"));
    ASSERT_NE(b->host(), first);
    EXPECT_EQ(b->host()->tabs(), QList<BrowserWindowController*>{b});
    EXPECT_EQ(first->tabs().size(), 2);
    // One list for each window, holding its tabs' folders in order: the first window keeps A and
    // C, and B stands alone in the new one.
    EXPECT_EQ(WindowState::currentGroups(), (QList<QStringList>{{text("A"), text("C")}, {text("B")}}));
    EXPECT_EQ(b->host()->tabText(b), QStringLiteral("B"));
    activate(b);
    EXPECT_FALSE(enabled("moveTabToNewWindow:")) << "the only tab of a window";
    EXPECT_FALSE(enabled("selectNextTab:"));

    BrowserWindowController* d = BrowserWindowController::open(folder("D"), nullptr, true);
    settle();
    // Merging gathers the tabs in the active window, so A's window is made active first. Its own
    // tabs stay in front and those of the others follow: A, C, then B, then D.
    first->setCurrentTab(a);
    activate(a);
    ASSERT_TRUE(perform("mergeAllWindows:"));
    EXPECT_EQ(a->host(), first);
    EXPECT_EQ(first->tabs().size(), 4);
    EXPECT_EQ(b->host(), first);
    EXPECT_EQ(d->host(), first);
    EXPECT_EQ(WindowState::currentGroups(),
              (QList<QStringList>{{text("A"), text("C"), text("B"), text("D")}}));
    EXPECT_EQ(current(first), a);
    activate(a);
    EXPECT_FALSE(enabled("mergeAllWindows:")) << "one window is left";
    // The moved tabs still work: their panes list and navigate.
    b->folder()->goTo(folder("C"));
    settle();
    EXPECT_EQ(pathOf(b->folder()), text("C"));
}

TEST_F(TabsTest, ShowAllTabsShowsEveryTabAndAClickShowsIt) {
    BrowserWindowController* a = windowWithTabs();
    TabHost* host = a->host();
    press(a, Qt::CTRL | Qt::SHIFT | Qt::Key_Backslash);
    TabOverview* overview = TabOverview::of(host);
    ASSERT_TRUE(overview);
    EXPECT_TRUE(overview->isVisible());
    EXPECT_EQ(overview->tabs(), host->tabs());
    QList<QAbstractButton*> cards;
    for (QAbstractButton* card : overview->findChildren<QAbstractButton*>(QStringLiteral("TabOverviewCard")))
        cards.append(card);
    // An ASSERT, because the click below reaches for the third card and must not run when there
    // are fewer.
    ASSERT_EQ(cards.size(), 3);
    for (QAbstractButton* card : cards)
        EXPECT_FALSE(card->icon().isNull()) << "each card shows a picture of its tab";
    QTest::mouseClick(cards.at(2), Qt::LeftButton);
    settle();
    EXPECT_EQ(current(host), host->tabs().at(2));
    // After a click the overview may be gone or merely hidden; both pass. After Escape and the
    // command the checks are stricter and want it gone.
    EXPECT_FALSE(TabOverview::of(host) && TabOverview::of(host)->isVisible());

    // Escape ends it too; so does the command again.
    activate(current(host));
    ASSERT_TRUE(perform("toggleTabOverview:"));
    ASSERT_TRUE(TabOverview::of(host));
    QTest::keyClick(TabOverview::of(host), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(TabOverview::of(host));
    ASSERT_TRUE(perform("toggleTabOverview:"));
    ASSERT_TRUE(perform("toggleTabOverview:"));
    EXPECT_FALSE(TabOverview::of(host));
}

TEST_F(TabsTest, NamingAndColouringATab) {
    BrowserWindowController* a = windowWithTabs();
    TabHost* host = a->host();
    // Only notices about tab a are counted, since the comparison adds 1 for it and 0 for another
    // tab.
    int changes = 0;
    const QMetaObject::Connection token =
        QObject::connect(&TabStyles::notifier(), &TabStyles::Notifier::changed,
                         [&](BrowserWindowController* tab) { changes += tab == a; });

    // White space is cut from both ends and kept inside, so the name becomes "My  Work" with its
    // two spaces.
    typed = QStringLiteral("  My  Work \n");
    ASSERT_TRUE(perform("nameThisTab:"));
    ASSERT_EQ(asked, QStringList{QStringLiteral("Name this tab")});
    EXPECT_EQ(TabStyles::of(a).name, QStringLiteral("My  Work"));
    EXPECT_EQ(host->tabText(a), QStringLiteral("My  Work"));
    EXPECT_EQ(host->tabWidget()->tabToolTip(0), QStringLiteral("My  Work \u2014 A"));
    EXPECT_EQ(host->windowTitle(), QStringLiteral("My  Work"));
    // isVisibleTo() asks whether the stripe would show if its holder did, so the answer does not
    // hang on the state of the window around it.
    EXPECT_TRUE(a->stripe()->isVisibleTo(a->panesHolder()));
    // The stripe has two parts: the badge goes with a name and the line with a colour. Only a name
    // is set so far.
    EXPECT_TRUE(a->stripe()->showsBadge());
    EXPECT_FALSE(a->stripe()->showsLine());
    EXPECT_EQ(a->stripe()->accessibleLabel(), QStringLiteral("Tab: My  Work"));
    // The name stays when the pane goes elsewhere.
    a->folder()->goTo(folder("D"));
    settle();
    EXPECT_EQ(host->tabText(a), QStringLiteral("My  Work"));
    EXPECT_EQ(host->tabWidget()->tabToolTip(0), QStringLiteral("My  Work \u2014 D"));

    // The Tab Colour submenu: ticked at the colour, keeping the name.
    QMenu* colours = host->menuBar()->findChild<QMenu*>(QStringLiteral("tabColour"));
    ASSERT_TRUE(colours);
    // The menu is never popped up here, so the signal that brings its ticks up to date is sent by
    // hand, and again after the colour has changed.
    Q_EMIT colours->aboutToShow();
    QStringList titles;
    QAction* blue = nullptr;
    QAction* none = nullptr;
    for (QAction* item : colours->actions()) {
        if (item->isSeparator()) continue;
        titles.append(item->text());
        if (item->text() == u"Blue") blue = item;
        if (item->text() == u"No Colour") none = item;
    }
    EXPECT_EQ(titles, (QStringList{"No Colour", "Red", "Orange", "Yellow", "Green", "Teal", "Blue", "Purple",
                                   "Pink", "Grey"}));
    ASSERT_TRUE(blue && none);
    EXPECT_TRUE(none->isChecked());
    blue->trigger();
    settle();
    EXPECT_EQ(TabStyles::of(a).colour, TabColour::blue);
    EXPECT_EQ(TabStyles::of(a).name, QStringLiteral("My  Work"));
    EXPECT_TRUE(a->stripe()->showsLine());
    // Tab a is at position 0, so the bar is asked about that position directly.
    EXPECT_EQ(host->tabWidget()->tabBar()->tabTextColor(0), displayColour(TabColour::blue));
    EXPECT_FALSE(host->tabWidget()->tabIcon(0).isNull()) << "a dot of the colour";
    Q_EMIT colours->aboutToShow();
    for (QAction* item : colours->actions())
        EXPECT_EQ(item->isChecked(), item->text() == u"Blue") << item->text().toStdString();

    // A blank name shows the folder's name again and keeps the colour.
    typed = QStringLiteral(" \t ");
    ASSERT_TRUE(perform("nameThisTab:"));
    EXPECT_EQ(TabStyles::of(a), (TabStyle{std::nullopt, TabColour::blue}));
    EXPECT_EQ(host->tabText(a), QStringLiteral("D"));
    EXPECT_EQ(a->stripe()->accessibleLabel(), QStringLiteral("Blue tab"));
    ASSERT_TRUE(perform("setTabColour:", QString()));
    EXPECT_FALSE(TabStyles::of(a).isStyled());
    EXPECT_FALSE(a->stripe()->isVisibleTo(a->panesHolder()));
    // The four are the name, the colour blue, the blank name and the colour taken away. Going to
    // folder D changes the tab's tip but not its style, so it does not count.
    EXPECT_EQ(changes, 4);
    // The notifier outlives this test and the handler writes to a local variable, so the
    // connection has to end here.
    QObject::disconnect(token);
}

// A folder's name reaches the window manager and the tab bar with its
// control characters and direction overrides as marks, so that no title can
// break a line, carry an escape sequence or turn the text around it.
TEST_F(TabsTest, HostileFolderNamesShowAsMarksInTitles) {
    struct Case {
        QByteArray name;
        QString shown;
    };
    // A control character shows as the mark at U+2400 plus its code, so 0x1b becomes U+241B and a
    // line feed, 0x0a, becomes U+240A. The bytes e2 80 ae are the right-to-left override U+202E,
    // and their literal is split because the "c" of "cod" would be read as one more hex digit. The
    // byte e9 before a space is not valid UTF-8 and shows as U+FFFD.
    const Case cases[] = {
        {"\x1b]0;pwned\x07", QStringLiteral("\u241B]0;pwned\u2407")},
        {"two\nlines", QStringLiteral("two\u240Alines")},
        {"\xe2\x80\xae"
         "cod.exe",
         QStringLiteral("\u27E8RLO\u27E9cod.exe")},
        {"caf\xe9 & co", QStringLiteral("caf\uFFFD & co")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The name goes to the disk as raw bytes, because not every case could be written as a
        // valid text.
        dir.makeFolder(c.name);
        BrowserWindowController* window =
            BrowserWindowController::open(FileUrl::fromPath(dir.path(c.name), true), nullptr, true);
        settle();
        TabHost* host = window->host();
        EXPECT_EQ(host->windowTitle(), c.shown);
        EXPECT_EQ(host->tabText(window), c.shown);
        EXPECT_TRUE(QKeySequence::mnemonic(host->tabWidget()->tabBar()->tabText(0)).isEmpty());
        // Each case has a window of its own, so the tab at position 0 is the one under test.
        window->close();
        settle();
    }
}

// Names are drawn as written: "&" is no shortcut marker and markup in a
// tab's tip is not drawn as rich text; a long name is shortened so that the
// other tabs stay in view.
TEST_F(TabsTest, TabNamesShowAsWrittenAndLongOnesAreShortened) {
    BrowserWindowController* a = windowWithTabs();
    TabHost* host = a->host();
    QTabBar* bar = host->tabWidget()->tabBar();
    // Gives the tip as the user reads it. Qt draws a tip as rich text when it looks like markup,
    // so such a tip is rendered and its plain text taken; escaped tags then come back as they were
    // written.
    const auto shownTip = [&](int index) {
        const QString tip = bar->tabToolTip(index);
        if (!Qt::mightBeRichText(tip)) return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    };
    for (const QString& name : {QStringLiteral("R&D"), QStringLiteral("Tom & Jerry"), QStringLiteral("&&"),
                               QStringLiteral("<b>Bold</b> & <i>more</i>"), QStringLiteral("a < b > c")}) {
        SCOPED_TRACE(name.toStdString());
        // Set directly and not through the question, so that the names are tested without its
        // trimming.
        TabStyles::set(a, TabStyle{name, std::nullopt});
        settle();
        EXPECT_EQ(host->tabText(a), name);
        EXPECT_EQ(host->windowTitle(), name);
        EXPECT_TRUE(QKeySequence::mnemonic(bar->tabText(0)).isEmpty()) << "no Alt shortcut from the name";
        EXPECT_EQ(shownTip(0), name + QStringLiteral(" \u2014 A"));
        // The overview of all tabs shows it as written too.
        ASSERT_TRUE(perform("toggleTabOverview:"));
        ASSERT_TRUE(TabOverview::of(host));
        QStringList shown;
        for (QAbstractButton* card :
             TabOverview::of(host)->findChildren<QAbstractButton*>(QStringLiteral("TabOverviewCard"))) {
            EXPECT_TRUE(QKeySequence::mnemonic(card->text()).isEmpty());
            // A button's text writes a plain "&" as "&&", and this turns it back. For the name
            // "&&" the card holds four, which become two again.
            shown.append(QString(card->text()).replace(QStringLiteral("&&"), QStringLiteral("&")));
        }
        EXPECT_TRUE(shown.contains(name)) << shown.join(u'|').toStdString();
        // The command is a switch, so the overview is closed here for the next name to open it
        // anew.
        ASSERT_TRUE(perform("toggleTabOverview:"));
    }

    TabStyles::set(a, TabStyle{QString(300, u'W'), std::nullopt});
    host->resize(700, 500);
    host->show();
    settle();
    // Every tab must lie wholly inside the bar, so none is scrolled away by the 300 letters of the
    // first.
    const QRect all = bar->rect();
    for (int i = 0; i < bar->count(); ++i)
        EXPECT_TRUE(all.contains(bar->tabRect(i))) << "tab " << i << " out of view";
    // A tab that showed the whole name would be at least as wide as its text, so a narrower one
    // proves that it was cut.
    EXPECT_LT(bar->tabRect(0).width(), bar->fontMetrics().horizontalAdvance(QString(300, u'W')))
        << "the long name is shortened";
}

// A light or dark switch while tabs are open gives their titles the new
// scheme's colours (the other tab's title was left in the old one's).
TEST_F(TabsTest, TabTitlesTakeTheColoursOfANewScheme) {
    BrowserWindowController* a = windowWithTabs();
    TabHost* host = a->host();
    QTabBar* bar = host->tabWidget()->tabBar();
    ASSERT_GE(bar->count(), 2);
    // Some tab that is not the current one, since the two kinds take different colours.
    const int other = bar->currentIndex() == 0 ? 1 : 0;
    const Appearance::Scheme before = Appearance::shared().scheme();
    // With both schemes forced in turn, at least one is a real change whichever was in use before.
    for (const Appearance::Scheme scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        Appearance::shared().force(scheme);
        settle();
        // The expected colours are asked for after the switch, so they are those of the new
        // scheme.
        EXPECT_EQ(bar->tabTextColor(other), Theme::inactiveTabText()) << int(scheme);
        EXPECT_EQ(bar->tabTextColor(bar->currentIndex()), Theme::accent()) << int(scheme);
    }
    Appearance::shared().force(before);
}

TEST_F(TabsTest, OpenInNewTabOpensTheSelectedFolderRightAfterItsTab) {
    dir.makeFolder("A/Inner");
    BrowserWindowController* a = windowWithTabs();
    TabHost* host = a->host();
    FolderViewController* pane = a->folder();
    // The listing has to arrive first, because the folder can only be selected once the pane shows
    // it.
    ASSERT_TRUE(waitFor([&] { return pane->visibleItems().size() == 1; }));
    pane->select({dir.url("A/Inner", true)}, false);
    focus(pane);
    // Chosen in the File menu, as a user does.
    QMenu* fileMenu = nullptr;
    QAction* item = nullptr;
    for (QMenu* menu : host->menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->objectName() == u"openInNewTab:") {
                fileMenu = menu;
                item = action;
            }
    ASSERT_TRUE(item);
    ASSERT_TRUE(enabled("openInNewTab:"));
    ASSERT_TRUE(popUpAndClick(fileMenu, item, a->window(), QPoint(20, 20)));
    ASSERT_TRUE(waitFor([&] { return host->tabs().size() == 4; }));
    // The new tab takes position 1, right behind A, and pushes B from 1 to 2.
    BrowserWindowController* opened = host->tabs().at(1);
    EXPECT_EQ(pathOf(opened->folder()), text("A/Inner"));
    EXPECT_EQ(pathOf(host->tabs().at(2)->folder()), text("B"));

    // Nothing to open with only a file selected.
    dir.writeFile("A/file.txt", "1");
    // The open pane has to notice the new file by itself before it can be selected.
    ASSERT_TRUE(waitFor([&] { return pane->visibleItems().size() == 2; }));
    pane->select({dir.url("A/file.txt")}, false);
    EXPECT_FALSE(enabled("openInNewTab:"));
}

TEST_F(TabsTest, TabStylesComeBackWithTheWindows) {
    BrowserWindowController* a = BrowserWindowController::open(folder("A"), nullptr, true);
    BrowserWindowController* a2 = BrowserWindowController::open(folder("A"), a);
    BrowserWindowController::open(folder("B"), nullptr, true);
    settle();
    WindowState::save();
    EXPECT_FALSE(UserDefaults::standard().dataValue(TabStyleState::key)) << "nothing styled, nothing kept";
    // Styles are written as they are set: the key is there below without another save().
    TabStyles::set(a, {QStringLiteral("First"), std::nullopt});
    TabStyles::set(a2, {QStringLiteral("Second"), TabColour::red});
    ASSERT_TRUE(UserDefaults::standard().dataValue(TabStyleState::key));

    // Frozen while the windows close, so that the closing does not overwrite the state that
    // restore() is to read.
    WindowState::frozen = true;
    // Closing a window changes the list behind all(), so the loop goes over a copy.
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    settle();
    WindowState::frozen = false;
    ASSERT_TRUE(WindowState::restore());
    settle();
    QList<TabStyle> styles;
    for (BrowserWindowController* c : BrowserWindowController::all())
        styles.append(TabStyles::of(c));
    // Styles are matched to tabs by more than the folder: two tabs at A come back with different
    // names, and the unstyled tab at B stays without a style.
    EXPECT_EQ(styles,
              (QList<TabStyle>{
                  {QStringLiteral("First"), std::nullopt}, {QStringLiteral("Second"), TabColour::red}, {}}));

    // Data that can't be read changes nothing.
    UserDefaults::standard().setData(TabStyleState::key, R"([[{"path":"x","style":{"name":3}}]])");
    TabStyleState::restore();
    EXPECT_EQ(TabStyles::of(BrowserWindowController::all().first()).name, QStringLiteral("First"));
}

TEST_F(TabsTest, ALayoutSavedAsSceneAndWorkspaceComesBackInANewWindow) {
    BrowserWindowController* w = BrowserWindowController::open(folder("A"), nullptr, true);
    settle();
    activate(w);
    FolderViewController* second = w->split(nullptr, PaneEdge::right, folder("B"));
    ASSERT_TRUE(second);
    w->addModule(ModuleKind::notes, second, PaneEdge::bottom);
    settle();
    PaneCommands::of(*second).terminal().toggleDrawer();
    settle();
    ASSERT_TRUE(drawerShown(second));
    PaneServices::application().startPage->showOver(w->panes().first());
    TabStyles::set(w, {QStringLiteral("Job"), TabColour::green});
    BrowserWindowController* other = BrowserWindowController::open(folder("C"), w);
    TabStyles::set(other, {std::nullopt, TabColour::pink});
    settle();

    // The layout as a scene, through the command and its question.
    w->host()->setCurrentTab(w);
    activate(w);
    typed = QStringLiteral("Job scene");
    ASSERT_TRUE(perform("saveScene:"));
    ASSERT_TRUE(waitFor([] { return !Scenes::shared().all().isEmpty(); }));
    EXPECT_EQ(Scenes::shared().all().last().name, QStringLiteral("Job scene"));
    // The question says where the scene comes back, with the key that opens the scenes.
    ASSERT_EQ(asked.last(), QStringLiteral("Save this layout as a scene"));
    EXPECT_EQ(
        informed.last(),
        QStringLiteral("A scene remembers the panes, their folders and each pane's view. Reopen it from "
                       "View \u203A Panes \u203A Scenes (%1).")
            .arg(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_L).toString(QKeySequence::NativeText)));
    const PaneLayout saved = Scenes::shared().all().last().layout;
    EXPECT_EQ(saved.folders(), (QStringList{text("A"), text("B")}));
    EXPECT_EQ(saved.moduleKinds(), QStringList{"notes"});

    // The whole window as a workspace.
    Workspaces::save(QStringLiteral("Job"));
    const Workspaces::Workspace workspace = Workspaces::all().last();
    closeWindowsAndForget();
    CommandRouter::shared().setApplicationResponder(&AppCommands::shared());
    CommandRouter::shared().setWindowChain([] {
        BrowserWindowController* active = BrowserWindowController::active();
        return active ? active->supplementalTargets() : QList<CommandResponder*>();
    });
    Workspaces::open(workspace);
    ASSERT_TRUE(waitFor([] { return BrowserWindowController::all().size() == 2; }));
    settle();
    BrowserWindowController* back = BrowserWindowController::all().first();
    ASSERT_EQ(back->host()->tabs().size(), 2);
    EXPECT_EQ(back->currentLayout().folders(), saved.folders());
    EXPECT_EQ(back->currentLayout().moduleKinds(), saved.moduleKinds());
    ASSERT_EQ(back->panes().size(), 2);
    EXPECT_TRUE(drawerShown(back->panes().at(1)));
    EXPECT_FALSE(drawerShown(back->panes().at(0)));
    EXPECT_TRUE(back->panes().at(0)->pages()->isShowingStart());
    EXPECT_FALSE(back->panes().at(1)->pages()->overlay()->isShowing());
    EXPECT_EQ(TabStyles::of(back), (TabStyle{QStringLiteral("Job"), TabColour::green}));
    EXPECT_EQ(back->host()->tabText(back), QStringLiteral("Job"));
    EXPECT_EQ(TabStyles::of(back->host()->tabs().at(1)), (TabStyle{std::nullopt, TabColour::pink}));
    EXPECT_TRUE(asked.filter(QStringLiteral("could not be opened")).isEmpty());

    // The scene's number opens it in another, new window.
    BrowserWindowController* fresh = BrowserWindowController::open(folder("D"), nullptr, true);
    settle();
    activate(fresh);
    ASSERT_TRUE(perform("openSceneNumber:", int(Scenes::shared().all().size())));
    ASSERT_TRUE(waitFor([&] { return fresh->panes().size() == 2; }));
    EXPECT_EQ(fresh->currentLayout().folders(), saved.folders());
    EXPECT_EQ(fresh->currentLayout().moduleKinds(), saved.moduleKinds());

    // A folder gone: the rest opens, and what was left out is told.
    ASSERT_TRUE(removeTree(dir.path("B")));
    asked.clear();
    Workspaces::open(workspace);
    ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
    settle();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Some of “Job” could not be opened")});
    EXPECT_TRUE(informed.last().contains(text("B") + QStringLiteral(" (the folder is not there)")));
    back = BrowserWindowController::all().first();
    EXPECT_EQ(back->currentLayout().folders(), QStringList{text("A")});
    EXPECT_EQ(back->currentLayout().moduleKinds(), QStringList{"notes"});
    EXPECT_EQ(TabStyles::of(back).name, QStringLiteral("Job"));
}

// The picker's titles read in either scheme, also when it changes while the
// picker is open: they kept the other scheme's text colour.
TEST_F(TabsTest, TheScenePickersTitlesReadAfterASwitchOfScheme) {
    using S = Appearance::Scheme;
    const S before = Appearance::shared().scheme();
    Appearance::shared().force(S::light);
    BrowserWindowController* w = BrowserWindowController::open(folder("A"), nullptr, true);
    settle();
    // The picker is opened only once the scenes are loaded, so that its empty page is the settled
    // one and not a passing state.
    ASSERT_TRUE(waitFor([] { return Scenes::shared().isLoaded(); }));
    ScenePicker* picker = ScenePicker::show(w);
    ASSERT_TRUE(picker);
    settle();
    // The test starts in light, so each of the three steps is a real change.
    for (const S scheme : {S::dark, S::light, S::dark}) {
        SCOPED_TRACE(scheme == S::dark ? "dark" : "light");
        Appearance::shared().force(scheme);
        settle();
        int titles = 0;
        for (QLabel* label : picker->findChildren<QLabel*>())
            if (label->isVisible() && (label->text() == u"Scenes" || label->text() == u"No scenes yet")) {
                ++titles;
                EXPECT_GE(labelInkContrast(label), 4.5) << label->text().toStdString();
            }
        // Both titles have to be found, or the loop above would pass without having measured
        // anything.
        EXPECT_EQ(titles, 2);
    }
    picker->close();
    Appearance::shared().force(before);
}

TEST_F(TabsTest, TheScenePickerOpensSavesAndDeletesScenes) {
    BrowserWindowController* w = BrowserWindowController::open(folder("A"), nullptr, true);
    settle();
    activate(w);
    ASSERT_TRUE(waitFor([] { return Scenes::shared().isLoaded(); }));
    press(w, Qt::CTRL | Qt::SHIFT | Qt::Key_L);
    ScenePicker* picker = ScenePicker::current();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->findChild<QWidget*>(QStringLiteral("ScenesEmpty"))->isVisible());
    // Save from the picker: the question, then a card.
    typed = QStringLiteral("Two");
    // The second pane is added before saving, so the scene holds A and B, which the card later
    // counts as "2 panes".
    w->split(nullptr, PaneEdge::right, folder("B"));
    settle();
    // The pointer is fetched anew after each show(), since an earlier picker may be gone.
    picker = ScenePicker::show(w);
    auto* save = picker->findChild<QPushButton*>(QStringLiteral("SaveCurrentLayout"));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QTest::mouseClick(save, Qt::LeftButton);
    settle();
    ASSERT_TRUE(waitFor([] { return Scenes::shared().all().size() == 1; }));
    EXPECT_FALSE(ScenePicker::current() && ScenePicker::current()->isVisible()) << "saving closes the picker";

    // Another window takes the scene from a card; the picker closes first.
    BrowserWindowController* fresh = BrowserWindowController::open(folder("C"), nullptr, true);
    settle();
    activate(fresh);
    ASSERT_TRUE(perform("showScenes:"));
    picker = ScenePicker::current();
    ASSERT_TRUE(picker);
    // This guards the call to first() and the cast below, which are only valid when a card is
    // there.
    ASSERT_EQ(picker->cards().size(), 1);
    auto* card = static_cast<SceneCard*>(picker->cards().first());
    EXPECT_EQ(card->number(), 1);
    EXPECT_EQ(SceneCard::paneCountText(card->scene().layout), QStringLiteral("2 panes"));
    QTest::mouseClick(card, Qt::LeftButton);
    settle();
    EXPECT_FALSE(ScenePicker::current() && ScenePicker::current()->isVisible());
    ASSERT_TRUE(waitFor([&] { return fresh->panes().size() == 2; }));
    EXPECT_EQ(pathOf(fresh->panes().at(1)), text("B"));

    // Delete from the card's menu: the page turns empty and stays open.
    picker = ScenePicker::show(fresh);
    card = static_cast<SceneCard*>(picker->cards().first());
    // Deleting is called directly in place of opening the card's menu. The card is not touched
    // afterwards, because it goes away with its scene.
    ASSERT_TRUE(card->onDelete);
    card->onDelete();
    settle();
    EXPECT_TRUE(Scenes::shared().all().isEmpty());
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(picker->cards().isEmpty());
    EXPECT_TRUE(picker->findChild<QWidget*>(QStringLiteral("ScenesEmpty"))->isVisible());
    picker->close();
}

TEST_F(TabsTest, TheWorkspaceOfferComesOnceForAFolderOfAClosedWorkspace) {
    // Both workspaces hold B, so their saved order decides which is offered. Job's path ends in a
    // slash on purpose: it must still match the pane's folder.
    Workspaces::setAll(
        {Workspaces::Workspace{QStringLiteral("Job"), {{text("B") + QStringLiteral("/"), text("C")}}, {}},
         Workspaces::Workspace{QStringLiteral("Other"), {{text("B")}}, {}}});
    BrowserWindowController* w = BrowserWindowController::open(folder("B"), nullptr, true);
    settle();
    activate(w);
    FolderViewController* pane = w->folder();
    EXPECT_FALSE(WorkspaceOffer::shared().offerShown(pane)) << "not for a pane's first folder";
    // The offer comes on arriving at a folder, so the pane has to leave B and return to it.
    pane->goTo(folder("A"));
    settle();
    pane->goTo(folder("B"));
    settle();
    ASSERT_EQ(WorkspaceOffer::shared().offerShown(pane), QStringLiteral("Job")) << "the first in saved order";
    WorkspaceOfferBar* bar = WorkspaceOffer::shared().bar(pane);
    ASSERT_TRUE(bar && bar->isVisible());
    QTest::mouseClick(bar->notNowButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(WorkspaceOffer::shared().offerShown(pane));
    pane->goTo(folder("A"));
    settle();
    pane->goTo(folder("B"));
    settle();
    // Job was turned down, so the next workspace that holds B takes its place.
    EXPECT_EQ(WorkspaceOffer::shared().offerShown(pane), QStringLiteral("Other"))
        << "Job is not offered again";
    pane->goTo(folder("A"));
    settle();
    EXPECT_FALSE(WorkspaceOffer::shared().offerShown(pane)) << "going elsewhere takes the bar away";

    // A workspace whose folders are open in other panes is not offered, nor marked.
    WorkspaceOffer::shared().resetForTesting();
    BrowserWindowController* c = BrowserWindowController::open(folder("C"), w);
    BrowserWindowController* b = BrowserWindowController::open(folder("B"), w);
    settle();
    Q_UNUSED(c);
    Q_UNUSED(b);
    // B and C are now open in other tabs, so all of Job is open. Other also holds B, but it is not
    // offered instead.
    pane->goTo(folder("B"));
    settle();
    EXPECT_FALSE(WorkspaceOffer::shared().offerShown(pane)) << "Job is open already, and it comes first";

    // "Open" replaces the windows by the workspace's.
    WorkspaceOffer::shared().resetForTesting();
    pane->goTo(folder("A"));
    settle();
    // With this tab closed only C is open elsewhere, so Job is no longer wholly open and can be
    // offered once more.
    b->close();
    settle();
    pane->goTo(folder("B"));
    settle();
    ASSERT_EQ(WorkspaceOffer::shared().offerShown(pane), QStringLiteral("Job"));
    QTest::mouseClick(WorkspaceOffer::shared().bar(pane)->openButton(), Qt::LeftButton);
    // The old window is destroyed along the way, so w is only compared from here on and must not
    // be used.
    ASSERT_TRUE(waitFor([&] { return !BrowserWindowController::all().contains(w); }));
    settle();
    ASSERT_EQ(BrowserWindowController::all().size(), 2);
    EXPECT_EQ(pathOf(BrowserWindowController::all().at(0)->folder()), text("B"));
    EXPECT_EQ(pathOf(BrowserWindowController::all().at(1)->folder()), text("C"));
}

} // namespace
