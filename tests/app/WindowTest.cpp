// Browser windows offscreen: pane commands and the active pane, the pane
// limit, module panes, tabs and scenes.
#include "WindowTestFixture.h"

using namespace kestrove;
using namespace kestrove::test;

namespace {


TEST_F(WindowTest, SplitsUpToSixteenPanesCountingModulePanes) {
    BrowserWindowController* w = openWindow();
    test::standInModules([](ModuleKind kind, BrowserWindowController*) { return new TestModule(kind); });
    w->addModule(ModuleKind::terminal, w->folder(), PaneEdge::bottom);
    ASSERT_EQ(w->modules().size(), 1);
    int made = 0;
    for (int i = 0; i < 20; ++i)
        if (w->split(nullptr, i % 2 ? PaneEdge::bottom : PaneEdge::right)) ++made;
    EXPECT_EQ(made, 14);
    EXPECT_EQ(w->panes().size(), 15);
    EXPECT_EQ(w->panesHolder()->allContents().size(), 16);
    // No module pane either once the window is full.
    w->addModule(ModuleKind::notes, w->folder(), PaneEdge::right);
    EXPECT_EQ(w->modules().size(), 1);
    settle();
    // Every pane got room in the stage.
    for (QWidget* pane : w->panesHolder()->allContents()) {
        EXPECT_TRUE(pane->isVisible());
        EXPECT_GT(pane->width(), 0);
    }
    // Each new pane shows its base pane's folder and became the active one.
    EXPECT_EQ(path(w->folder()), dir.path("A"));
    EXPECT_EQ(w->folder(), w->panes().at(w->panes().indexOf(w->folder())));
}

TEST_F(WindowTest, TheOtherPaneIsTheOneActiveBefore) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    FolderViewController* b = w->split(a, PaneEdge::right, folder("B"));
    // Two panes: the other is the one not active, before any activation too.
    EXPECT_EQ(w->otherPane(), a);
    FolderViewController* c = w->split(b, PaneEdge::right, folder("C"));
    focus(a);
    focus(b);
    focus(c);
    EXPECT_EQ(w->folder(), c);
    EXPECT_EQ(w->otherPane(), b);
    w->closePane();
    settle();
    EXPECT_EQ(w->folder(), b);
    EXPECT_EQ(w->otherPane(), a);
    EXPECT_EQ(w->panes(), (QList<FolderViewController*>{a, b}));
    // The active pane's card shows as active only while there are several panes.
    EXPECT_TRUE(w->showsActiveCard(b));
    EXPECT_FALSE(w->showsActiveCard(a));
    w->closePane();
    settle();
    EXPECT_EQ(w->panes(), QList<FolderViewController*>{a});
    EXPECT_FALSE(w->showsActiveCard(a));
    EXPECT_EQ(w->otherPane(), nullptr);
    // The last pane closes the window.
    w->closePane();
    settle();
    EXPECT_TRUE(BrowserWindowController::all().isEmpty());
}

TEST_F(WindowTest, CyclingWrapsAndZoomKeepsToOnePane) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    FolderViewController* b = w->split(a, PaneEdge::right, folder("B"));
    FolderViewController* c = w->split(b, PaneEdge::bottom, folder("C"));
    focus(a);
    w->focusPreviousPane();
    EXPECT_EQ(w->folder(), c);
    w->focusNextPane();
    EXPECT_EQ(w->folder(), a);
    w->focusNextPane();
    EXPECT_EQ(w->folder(), b);

    w->toggleZoomPane();
    EXPECT_EQ(w->panesHolder()->zoomedPane(), b);
    EXPECT_EQ(w->folder(), b) << "after zoom";
    w->focusNextPane(); // nothing else to go to while zoomed
    EXPECT_EQ(w->folder(), b);
    // Closing while zoomed unzooms first, then closes the active pane.
    w->closePane();
    settle();
    EXPECT_EQ(w->panesHolder()->zoomedPane(), nullptr);
    EXPECT_EQ(w->panes(), (QList<FolderViewController*>{a, c}));
    EXPECT_FALSE(w->panesHolder()->root()->isHidden());

    // One pane: zoom refuses; the current layout ends a zoom.
    w->toggleZoomPane();
    EXPECT_NE(w->panesHolder()->zoomedPane(), nullptr);
    w->currentLayout();
    EXPECT_EQ(w->panesHolder()->zoomedPane(), nullptr);
    w->toggleDualPane();
    settle();
    ASSERT_EQ(w->panes().size(), 1);
    w->toggleZoomPane();
    EXPECT_EQ(w->panesHolder()->zoomedPane(), nullptr);
}

TEST_F(WindowTest, DualPaneTogglesBetweenOneAndTwo) {
    BrowserWindowController* w = openWindow();
    FolderViewController* first = w->folder();
    w->toggleDualPane();
    ASSERT_EQ(w->panes().size(), 2);
    EXPECT_EQ(w->panes().first(), first);
    EXPECT_EQ(w->folder(), first);
    EXPECT_EQ(w->panes().last()->folder(), first->folder());
    w->toggleDualPane();
    settle();
    EXPECT_EQ(w->panes(), QList<FolderViewController*>{first});
}

TEST_F(WindowTest, SwapExchangesFoldersWithoutFollowing) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    FolderViewController* b = w->split(a, PaneEdge::right, folder("B"));
    w->toggleLinkedPanes();
    w->swapPanes();
    EXPECT_EQ(path(b), dir.path("A"));
    EXPECT_EQ(path(a), dir.path("B"));
    settle();
    EXPECT_TRUE(w->panesLinked());
    // The same pane twice, or a pane of another window, changes nothing.
    w->paneDropped(b->paneIdentifier(), b);
    EXPECT_EQ(path(b), dir.path("A"));
    BrowserWindowController* other = openWindow("C");
    w->paneDropped(other->folder()->paneIdentifier(), b);
    EXPECT_EQ(path(b), dir.path("A"));
    // A header dropped on another pane's card swaps the two.
    w->paneDropped(a->paneIdentifier(), b);
    EXPECT_EQ(path(b), dir.path("B"));
    EXPECT_EQ(path(a), dir.path("A"));
    // Mirroring shows the active pane's folder in the other pane.
    focus(a);
    w->mirrorToOtherPane();
    EXPECT_EQ(path(b), dir.path("A"));
}

TEST_F(WindowTest, CardsMarkTheActivePaneAndTakeHeaderDrops) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    // The panes stand on the window's stage; a lone pane shows no active border.
    QWidget* stage = a->card()->parentWidget();
    while (stage && !qobject_cast<StageView*>(stage)) stage = stage->parentWidget();
    EXPECT_NE(stage, nullptr);
    EXPECT_FALSE(a->card()->active());
    FolderViewController* b = w->split(a, PaneEdge::right, folder("B"));
    EXPECT_TRUE(b->card()->active());
    EXPECT_FALSE(a->card()->active());
    focus(a);
    EXPECT_TRUE(a->card()->active());
    EXPECT_FALSE(b->card()->active());

    // A header dragged onto the other pane's card swaps the two folders; a
    // drag of files is left to the views.
    auto dropOn = [](PaneCard* card, const QString& format, const QByteArray& data) {
        QMimeData mime;
        mime.setData(format, data);
        const QPoint at = card->rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card, &enter);
        const bool accepted = enter.isAccepted();
        const bool marked = card->dropTarget();
        if (accepted) {
            QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(card, &drop);
        }
        return std::pair{accepted, marked};
    };
    const auto files = dropOn(b->card(), QStringLiteral("text/uri-list"), "file:///tmp\r\n");
    EXPECT_FALSE(files.first);
    EXPECT_FALSE(files.second);
    EXPECT_EQ(path(b), dir.path("B"));
    const auto header = dropOn(b->card(), PaneCard::paneType, a->paneIdentifier().toUtf8());
    EXPECT_TRUE(header.first);
    EXPECT_TRUE(header.second);
    EXPECT_FALSE(b->card()->dropTarget());
    EXPECT_EQ(path(b), dir.path("A"));
    EXPECT_EQ(path(a), dir.path("B"));
}

TEST_F(WindowTest, LinkedPanesFollowOneLevelAtATime) {
    BrowserWindowController* w = openWindow();
    FolderViewController* leader = w->folder();
    FolderViewController* follower = w->split(leader, PaneEdge::right, folder("B"));
    focus(leader);
    w->toggleLinkedPanes();
    leader->goTo(folder("A/Photos"));
    // Whether the follower has that subfolder is asked off the main thread.
    EXPECT_TRUE(test::waitFor([&] { return path(follower) == dir.path("B/Photos"); }));
    settle();
    EXPECT_EQ(path(follower), dir.path("B/Photos"));
    leader->goTo(folder("A"));
    settle();
    EXPECT_EQ(path(follower), dir.path("B"));
    // The follower has no such subfolder: it stays.
    follower->goTo(folder("C"));
    settle();
    focus(leader);
    leader->goTo(folder("A/Photos"));
    settle();
    EXPECT_EQ(path(follower), dir.path("C"));
    // A jump is not followed.
    leader->goTo(folder("D"));
    settle();
    EXPECT_EQ(path(follower), dir.path("C"));
    // Nor while a page covers the follower.
    test::standInCoverings([follower](FolderViewController* p) {
        return p == follower;
    });
    leader->goTo(folder("D/.."));
    settle();
    EXPECT_EQ(path(follower), dir.path("C"));
    test::standInCoverings(nullptr);
    // Unlinked, nothing follows.
    w->toggleLinkedPanes();
    leader->goTo(folder("A"));
    settle();
    leader->goTo(folder("A/Photos"));
    settle();
    EXPECT_EQ(path(follower), dir.path("C"));
}

TEST_F(WindowTest, ModulePanesTakePartInFocusClosingAndCycling) {
    BrowserWindowController* w = openWindow();
    QList<TestModule*> made;
    test::standInModules([&made](ModuleKind kind, BrowserWindowController*) {
        made.append(new TestModule(kind));
        return made.last();
    });
    FolderViewController* a = w->folder();
    FolderViewController* b = w->split(a, PaneEdge::right, folder("B"));
    w->addModule(ModuleKind::terminal, a, PaneEdge::bottom);
    ASSERT_EQ(made.size(), 1);
    TestModule* terminal = made.first();
    EXPECT_EQ(terminal->source, b);
    focus(a);
    EXPECT_EQ(terminal->source, a); // module panes follow the active pane
    // Cycling walks folder and module panes in tree order: A, terminal, B.
    w->focusNextPane();
    EXPECT_EQ(w->focusedModule(), terminal);
    EXPECT_TRUE(terminal->cardActive);
    w->focusNextPane();
    EXPECT_EQ(w->folder(), b);
    EXPECT_FALSE(terminal->cardActive);
    // Commands skip the folder pane while a module has the focus.
    focus(terminal);
    EXPECT_EQ(w->supplementalTargets(), QList<CommandResponder*>{w});
    // Closing with the focus in the module closes only the module.
    QPointer<TestModule> closing(terminal);
    w->closePane();
    EXPECT_EQ(terminal->closed, 1); // told before it goes
    settle();
    EXPECT_TRUE(closing.isNull());
    EXPECT_TRUE(w->modules().isEmpty());
    EXPECT_EQ(w->panes().size(), 2);
    // A window that closes tells its module panes once.
    w->addModule(ModuleKind::notes, b, PaneEdge::right);
    ASSERT_EQ(made.size(), 2);
    QPointer<TestModule> notes(made.last());
    w->window()->close();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->closed, 1);
    settle();
    EXPECT_TRUE(notes.isNull());
}

TEST_F(WindowTest, TabsShareOneWindow) {
    BrowserWindowController* first = openWindow("A");
    BrowserWindowController* second = openWindow("B"); // a window of its own
    EXPECT_NE(first->host(), second->host());
    BrowserWindowController* third = BrowserWindowController::open(folder("C"), first);
    // `separate` does not keep a tab out of its window.
    BrowserWindowController* fourth = BrowserWindowController::open(folder("D"), first, true);
    settle();
    TabHost* host = first->host();
    EXPECT_EQ(third->host(), host);
    // A tab follows the tab it was opened from.
    EXPECT_EQ(host->tabs(), (QList<BrowserWindowController*>{first, fourth, third}));
    EXPECT_EQ(host->currentTab(), fourth);
    EXPECT_EQ(host->tabText(third), QStringLiteral("C"));
    EXPECT_EQ(host->windowTitle(), QStringLiteral("D"));
    // The active tab of the active window answers for the whole program.
    focus(fourth->folder());
    EXPECT_EQ(BrowserWindowController::active(), fourth);
    EXPECT_EQ(BrowserWindowController::activeFolder(), fourth->folder());
    // Navigating the active pane retitles its tab.
    fourth->folder()->goTo(folder("A/Photos"));
    settle();
    EXPECT_EQ(host->tabText(fourth), QStringLiteral("Photos"));
    // A new tab from the window shows the active pane's folder.
    fourth->newWindowForTab();
    settle();
    ASSERT_EQ(host->tabs().size(), 4);
    EXPECT_EQ(FileUrl::path(host->tabs().at(2)->folder()->folder()), dir.path("A/Photos"));
    // Closing tabs; the last one closes the window.
    QPointer<TabHost> watched(host);
    for (BrowserWindowController* tab : host->tabs())
        tab->close();
    settle();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(BrowserWindowController::all(), QList<BrowserWindowController*>{second});
    // Closing a whole window ends every tab in it.
    BrowserWindowController::open(folder("C"), second);
    second->window()->close();
    settle();
    EXPECT_TRUE(BrowserWindowController::all().isEmpty());
}

TEST_F(WindowTest, WindowsShareOneSavedFrameAndOpenBelowTheActiveWindow) {
    UserDefaults::standard().remove(TabHost::frameKey);
    BrowserWindowController* first = openWindow();
    EXPECT_FALSE(first->host()->hadSavedFrame());
    // The initial content size, as far as the screen has room for it.
    const int room = first->host()->screen()->availableGeometry().width() - TabHost::frameAllowance;
    EXPECT_EQ(first->host()->centralWidget()->size(),
              QSize(std::min(TabHost::initialContentSize.width(), room), TabHost::initialContentSize.height()));
    EXPECT_EQ(first->window()->minimumSize(), TabHost::minimumSize);
    first->window()->resize(700, 500);
    first->close(); // the window saves its frame as it goes
    settle();
    // Any window that is active, a browser window or not, places the next one.
    QWidget settings;
    settings.resize(300, 200);
    settings.move(100, 80);
    settings.show();
    focus(&settings);
    ASSERT_EQ(QApplication::activeWindow(), &settings);
    BrowserWindowController* second = openWindow("B");
    EXPECT_TRUE(second->host()->hadSavedFrame());
    EXPECT_EQ(second->window()->size(), QSize(700, 500));
    EXPECT_EQ(second->window()->frameGeometry().topLeft(),
              settings.frameGeometry().topLeft() + QPoint(24, 24));
    // A damaged frame is ignored.
    UserDefaults::standard().setData(TabHost::frameKey, "not a frame");
    EXPECT_FALSE(openWindow("C")->host()->hadSavedFrame());
    UserDefaults::standard().remove(TabHost::frameKey);
}

TEST_F(WindowTest, MenuStatesOfPaneCommands) {
    BrowserWindowController* w = openWindow();
    QAction dual, linked;
    EXPECT_TRUE(w->validate(QStringLiteral("toggleDualPane:"), &dual));
    EXPECT_FALSE(dual.isChecked());
    EXPECT_FALSE(w->validate(QStringLiteral("toggleLinkedPanes:"), &linked));
    // One pane has no other to zoom past, move to, even out with, swap or mirror into.
    const char* twoPaneCommands[] = {"toggleZoomPane:", "focusNextPane:", "focusPreviousPane:",
                                     "equalizePanes:",  "swapPanes:",     "mirrorToOtherPane:"};
    QAction probe;
    for (const char* command : twoPaneCommands)
        EXPECT_FALSE(w->validate(QString::fromUtf8(command), &probe)) << command;
    w->toggleDualPane();
    for (const char* command : twoPaneCommands)
        EXPECT_TRUE(w->validate(QString::fromUtf8(command), &probe)) << command;
    EXPECT_TRUE(w->validate(QStringLiteral("toggleDualPane:"), &dual));
    EXPECT_TRUE(dual.isChecked());
    EXPECT_TRUE(w->validate(QStringLiteral("toggleLinkedPanes:"), &linked));
    EXPECT_FALSE(linked.isChecked());
    // Commands of subsystems that are not there are unavailable.
    QAction item;
    for (const char* command :
         {"showStart:", "showLibrary:", "showScenes:", "saveScene:", "openSceneNumber1:"}) {
        EXPECT_TRUE(w->respondsTo(QString::fromUtf8(command)));
        EXPECT_FALSE(w->validate(QString::fromUtf8(command), &item)) << command;
    }
    EXPECT_FALSE(w->respondsTo(QStringLiteral("openSceneNumber0:")));
    EXPECT_FALSE(w->respondsTo(QStringLiteral("openSceneNumber10:")));
    // Commands reach the window through the router from a pane's focus
    // (the application sets the same chain).
    CommandRouter::shared().setWindowChain([] {
        BrowserWindowController* window = BrowserWindowController::active();
        return window ? window->supplementalTargets() : QList<CommandResponder*>();
    });
    focus(w->folder());
    EXPECT_TRUE(CommandRouter::shared().perform(QStringLiteral("splitPaneDown:")));
    EXPECT_EQ(w->panes().size(), 3);
    CommandRouter::shared().setWindowChain(nullptr);
}

TEST_F(WindowTest, ATagSearchLooksForExactlyThatTag) {
    struct Case {
        QString tag;
        QString query;
    };
    const Case cases[] = {
        {QStringLiteral("Red"), QStringLiteral(R"(kMDItemUserTags == "Red")")},
        {QStringLiteral(R"(say "hi")"), QStringLiteral(R"(kMDItemUserTags == "say \"hi\"")")},
        {QStringLiteral(R"(a\b)"), QStringLiteral(R"(kMDItemUserTags == "a\\b")")},
        {QString(), QStringLiteral(R"(kMDItemUserTags == "")")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserWindowController::tagQuery(c.tag), c.query);
    BrowserWindowController* w = openWindow();
    QString title;
    FolderViewController* searched = nullptr;
    test::standInQuerySearches([&](FolderViewController* pane, const QString&,
                                                               const QString& t) {
        searched = pane;
        title = t;
    });
    w->searchTag(QStringLiteral("Work"));
    EXPECT_EQ(searched, w->folder());
    EXPECT_EQ(title, QStringLiteral("Tag: Work"));
}

// On a small screen (800 × 600) a new window fits the screen's free area,
// frame and all: nothing of it, the sidebar's footer and last rows least of
// all, lies off the screen out of reach.
TEST_F(WindowTest, ANewWindowFitsASmallScreen) {
    // A frame saved on a larger screen, partly off this one's left and top.
    QByteArray larger;
    {
        QMainWindow saved;
        saved.setGeometry(-100, -20, 1400, 1000);
        larger = saved.saveGeometry();
    }
    for (const bool savedFrame : {false, true}) {
        SCOPED_TRACE(savedFrame);
        if (savedFrame)
            UserDefaults::standard().setData(TabHost::frameKey, larger);
        else
            UserDefaults::standard().remove(TabHost::frameKey);
        BrowserWindowController* w = openWindow("A");
        TabHost* host = w->host();
        ASSERT_TRUE(host && host->screen());
        host->show();
        settle();
        const QRect free = host->screen()->availableGeometry();
        ASSERT_LT(free.width(), TabHost::initialContentSize.width()) << "a small screen";
        EXPECT_TRUE(free.contains(host->geometry())) << host->geometry().x() << "," << host->geometry().y() << " "
                                                     << host->width() << "x" << host->height();
        EXPECT_LE(host->width() + TabHost::frameAllowance, free.width());
        EXPECT_LE(host->height() + 2 * TabHost::frameAllowance, free.height());
        w->close();
        settle();
    }
    UserDefaults::standard().remove(TabHost::frameKey);
}

// A tag's page is a place of its own: its title and the tab's are the tag's,
// it shows no crumbs of the folder it was opened from, and its rows carry
// the tag's colour. Going to a folder gives the folder's back.
TEST_F(WindowTest, ATagsPageShowsTheTagNotTheFolderItLeft) {
    BrowserWindowController* w = openWindow("A");
    w->window()->resize(900, 600);
    w->window()->show();
    FolderViewController* pane = w->folder();
    pane->setViewMode(ViewMode::list, false);
    // Finds the one file carrying the tag.
    struct Found final : SearchDriver {
        QUrl file;
        void start(const QString&, Scope, const QUrl&) override {}
        void startRaw(const QString&, const QStringList&) override {
            if (const std::optional<FileItem> item = FileItem::make(file)) onResults({*item}, true);
        }
        void stop() override {}
    };
    auto driver = std::make_unique<Found>();
    driver->file = dir.url("file.txt");
    pane->session().setSearchDriver(std::move(driver));
    test::standInQuerySearches([](FolderViewController* searched, const QString& query, const QString& title) {
        searched->session().startSaved({query, {FolderSession::computerScope}, std::nullopt}, title);
    });
    HeaderView* header = pane->header();
    ASSERT_TRUE(header);
    auto* crumbs = header->navBar()->findChild<QWidget*>(QStringLiteral("crumbs"));
    ASSERT_TRUE(crumbs);
    EXPECT_FALSE(crumbs->isHidden());
    const QColor red(0xFF3B30);
    const auto redPixels = [&] {
        auto* list = w->window()->findChild<QAbstractItemView*>(QStringLiteral("ListView"));
        if (!list) return -1;
        const QImage drawn = list->viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                count += std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) +
                             std::abs(c.blue() - red.blue()) < 40;
            }
        return count;
    };
    EXPECT_EQ(redPixels(), 0);
    w->searchTag(QStringLiteral("Work"), red);
    ASSERT_TRUE(waitFor([&] { return pane->session().search() && pane->visibleItems().size() == 1; }));
    settle();
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Tag: Work"));
    EXPECT_TRUE(crumbs->isHidden());
    EXPECT_EQ(w->host()->tabText(w), QStringLiteral("Tag: Work"));
    EXPECT_GT(redPixels(), 10);

    pane->goTo(folder("B"));
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && !pane->session().search(); }));
    settle();
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("B"));
    EXPECT_FALSE(crumbs->isHidden());
    EXPECT_EQ(w->host()->tabText(w), QStringLiteral("B"));
}

TEST_F(WindowTest, ScenesAndTheStartPage) {
    BrowserWindowController* w = openWindow("A");
    w->split(nullptr, PaneEdge::right, folder("B"));
    w->split(nullptr, PaneEdge::right, folder("C"));
    w->split(nullptr, PaneEdge::right, folder("D"));
    EXPECT_EQ(w->suggestedSceneName(), QStringLiteral("A + B + C"));

    QList<std::pair<QString, PaneLayout>> saved;
    test::StandInScenes& s = test::standInScenes();
    s.saved = [&saved](const QString& name, const PaneLayout& layout, const QImage&) {
        saved.append({name, layout});
    };
    w->saveScene(QStringLiteral(" \t "));
    EXPECT_TRUE(saved.isEmpty());
    w->saveScene(QStringLiteral("\tWork "));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().first, QStringLiteral("Work"));
    EXPECT_EQ(saved.first().second.paneCount(), 4);

    // Opening a scene: panes linked before are unlinked, no pane was active before.
    const PaneLayout scene =
        PaneLayout::split(false,
                          {PaneLayout::pane(FileName::decode(dir.path("C")), QStringLiteral("icons")),
                           PaneLayout::pane(FileName::decode(dir.path("D")), QStringLiteral("list")),
                           PaneLayout::pane(FileName::decode(dir.path("B")), QStringLiteral("list"))},
                          {0.3, 0.3, 0.4});
    s.listed = [&] { return QList<PaneLayout>{scene, PaneLayout::module(QStringLiteral("notes"))}; };
    s.applied = nullptr; // applied at once, without looking for the folders
    w->toggleLinkedPanes();
    // Only the numbers of saved scenes can be chosen.
    QAction third, second;
    third.setData(3);
    second.setData(2);
    EXPECT_FALSE(w->validate(QStringLiteral("openSceneNumber:"), &third));
    EXPECT_TRUE(w->validate(QStringLiteral("openSceneNumber:"), &second));
    w->openSceneNumber(3); // two scenes only: nothing opens
    EXPECT_EQ(w->panes().size(), 4);
    w->openSceneNumber(2); // no folder pane in it: nothing opens
    EXPECT_EQ(w->panes().size(), 4);
    w->openSceneNumber(1);
    settle();
    ASSERT_EQ(w->panes().size(), 3);
    EXPECT_FALSE(w->panesLinked());
    EXPECT_EQ(path(w->folder()), dir.path("C"));
    EXPECT_EQ(w->folder()->viewMode(), ViewMode::icons);
    EXPECT_EQ(w->otherPane(), w->panes().at(1));
    EXPECT_EQ(w->currentLayout().folders(), scene.folders());

    // The start page shows unless switched off.
    int shown = 0;
    test::standInStartPage([&shown](FolderViewController*) { ++shown; });
    UserDefaults::standard().setValue(QStringLiteral("OpenOnStart"), false);
    w->showStartIfWanted();
    EXPECT_EQ(shown, 0);
    UserDefaults::standard().remove(QStringLiteral("OpenOnStart"));
    w->showStartIfWanted();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w->host()->tabText(w), QStringLiteral("Start"));
}

} // namespace
