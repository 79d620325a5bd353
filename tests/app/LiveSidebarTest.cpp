// Live searches in a window: the sidebar's Searches section, its row menus,
// the pane's save and run commands and the editor page.
#include "AlertAnswers.h"
#include "App/MenuWalk.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Sidebar/LiveSearchesPage.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarController.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A search driver that only notes what it was asked.
struct NotingSearch : SearchDriver {
    // An appended entry is the test's proof that a search reached the driver. The scope and folder
    // are overwritten on each call, so they describe the latest start and not the history.
    void start(const QString& text, Scope scope, const QUrl& folder) override {
        started.append(text);
        lastScope = scope;
        lastFolder = folder;
    }
    // A raw search lands in the same list as a plain one but leaves lastScope and lastFolder as
    // the last start() set them. A test that checks those two must know that its search came
    // through start().
    void startRaw(const QString& raw, const QStringList&) override { started.append(raw); }
    void stop() override {}
    QStringList started;
    Scope lastScope = Scope::filter;
    QUrl lastFolder;
};

// Leaving out the folder gives a search of the whole computer, which the tests compare with
// std::nullopt; a given folder is a decoded path and not a URL.
LiveSearch make(const QString& id, const QString& name, const QString& text,
                std::optional<QString> folder = std::nullopt) {
    return {id, name, text, std::move(folder)};
}

// A separator becomes an empty string, so one comparison checks the wording, the order and the
// place of the dividing lines. QString() compares equal to the "" in an expected list.
QStringList titles(const QList<QAction*>& actions) {
    QStringList result;
    for (const QAction* a : actions)
        result.append(a->isSeparator() ? QString() : a->text());
    return result;
}

// Runs each test against the process-wide search store with a predictable count engine, an empty
// list and alerts that answer themselves. Because the store, the engine and the alert answerer
// outlive a test, whatever SetUp replaces has to be put back in TearDown.
class LiveSidebarTest : public ::testing::Test {
protected:
    TempDir dir;
    // Not owned: it only remembers the engine that was installed before the test, so that TearDown
    // can hand it back.
    LiveSearches::Engine* savedEngine = nullptr;
    QStringList alerts;
    // A null string leaves the alert's field as the alert filled it, while a blank one such as "
    // " is still typed in. Tests of blank names depend on that difference.
    QString answer; // typed into an alert's field

    void SetUp() override {
        savedEngine = LiveSearches::engine();
        // Every search counts its text's length, at once. (It stays alive for
        // counts still running after the test.)
        struct Lengths final : LiveSearches::Engine {
            QString queryForm(const LiveSearch& s) override { return s.text; }
            // The cancel callback is ignored since the result is ready at once. For the text
            // "invoice" the count is 7, the number the sidebar test waits for.
            LiveSearches::Count count(const LiveSearch& s, const std::function<bool()>&) override {
                return LiveSearches::Count{qint64(s.text.size()), false};
            }
        };
        static Lengths lengths;
        LiveSearches::setEngine(&lengths);
        // Emptied after the engine is swapped, so anything the save sets going already meets the
        // test's engine. This also drops searches left in the shared store before the test.
        setList({});
        dir.makeFolder("Reports");
        // The closure holds this fixture's pointer and so must not outlive it; TearDown replaces
        // it with an empty answerer. It notes the message before answering, which lets tests check
        // both what was asked and that nothing was asked.
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            // The cast gives null for an alert without an accessory view or with one that isn't a
            // line edit, so such alerts are just confirmed.
            if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data()); field && !answer.isNull())
                field->setText(answer);
            return PaneAlert::firstButton;
        });
    }
    void TearDown() override {
        // The flag stays set through settle(), so closing work that is put off to the event loop
        // still runs under it.
        WindowState::frozen = true;
        // The loop walks its own copy of the list, because closing a window may change the one
        // that all() reports while it is being walked.
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        // Cleared only after the windows have closed, so an alert raised by closing still finds an
        // answer.
        test::answerAlerts({});
        setList({});
        settle();
        // Restored last, once the list is empty and pending events have run, so that leftovers of
        // the test don't reach the engine it borrowed the place of.
        LiveSearches::setEngine(savedEngine);
    }

    // Replaces the whole list instead of adding to it, and goes through save() as a real change
    // would. Calling it in the middle of a test therefore drops everything stored before.
    static void setList(QList<LiveSearch> searches) {
        LiveSearches& store = LiveSearches::shared();
        store.list = LiveSearchList(std::move(searches));
        store.save();
    }

    // A pane in a window at Reports whose searches go to a noting driver.
    FolderViewController* openPane(NotingSearch** driver) {
        // Events are settled before the pane is asked for. The returned pane belongs to the
        // window, which TearDown closes.
        BrowserWindowController* window = BrowserWindowController::open(dir.url("Reports", true));
        settle();
        FolderViewController* pane = window->folder();
        // The raw pointer is taken before the move because the session owns the driver from then
        // on. The caller may read it only while that session keeps this driver.
        auto noting = std::make_unique<NotingSearch>();
        *driver = noting.get();
        pane->session().setSearchDriver(std::move(noting));
        return pane;
    }
};

} // namespace

TEST_F(LiveSidebarTest, RowURLsAndTheSection) {
    // "add" shares the scheme with real searches but is reserved for the add row, so it gives no
    // id. Other schemes give none either, and an id keeps its case, as "6F1B-22" shows.
    const struct {
        const char* url;
        std::optional<QString> id;
    } cases[] = {
        {"kestrove-live:6F1B-22", QStringLiteral("6F1B-22")},
        {"kestrove-live:pdfs-week", QStringLiteral("pdfs-week")},
        {"kestrove-live:add", std::nullopt},
        {"file:///tmp/x", std::nullopt},
        {"kestrove-remote:abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiveSidebar::id(QUrl(QString::fromLatin1(c.url))), c.id) << c.url;
    EXPECT_EQ(LiveSidebar::url(QStringLiteral("A1")), QUrl(QStringLiteral("kestrove-live:A1")));

    // Without searches the section still offers the add row.
    const QList<SidebarPlace> empty = LiveSidebar::places(LiveSearchList());
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty.first().url, LiveSidebar::addURL());
    EXPECT_EQ(empty.first().title, "Add Search…");
    EXPECT_EQ(empty.first().symbol, "live-search-add");

    const QList<SidebarPlace> rows = LiveSidebar::places(LiveSearchList(
        {make("a", "Invoices", "invoice"), make("b", "Week", "pdfs this week", QStringLiteral("/tmp"))}));
    // Two searches make three rows: the searches in list order, then the add row at the end.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0).url, LiveSidebar::url("a"));
    EXPECT_EQ(rows.at(0).title, "Invoices");
    EXPECT_EQ(rows.at(0).symbol, "live-search");
    EXPECT_EQ(rows.at(1).title, "Week");
    EXPECT_EQ(rows.at(2).url, LiveSidebar::addURL());
}

TEST_F(LiveSidebarTest, TheWindowsSidebarShowsTheSearchesWithTheirCounts) {
    // Stored before the window opens, so the section has its row from the sidebar's first fill.
    setList({make("a", "Invoices", "invoice")});
    NotingSearch* driver = nullptr;
    FolderViewController* pane = openPane(&driver);
    SidebarController* sidebar = pane->window()->findChild<SidebarController*>();
    ASSERT_TRUE(sidebar);
    // The sidebar may fill after the window has opened, so the section is polled for; reading it
    // straight away could find nothing.
    ASSERT_TRUE(waitFor([&] { return sidebar->contentsForTesting().contains("Searches"); }));
    EXPECT_EQ(sidebar->contentsForTesting().value("Searches"), QStringList({"Invoices", "Add Search…"}));
    ASSERT_TRUE(waitFor([] { return LiveSidebar::count(LiveSidebar::url("a")) == QStringLiteral("7"); }));

    // Deleting through the store takes the row away.
    LiveSearches::shared().remove("a");
    // Nobody tells the sidebar directly: the removal goes only to the store, and the row has to
    // follow from there. The add row remains.
    ASSERT_TRUE(waitFor(
        [&] { return sidebar->contentsForTesting().value("Searches") == QStringList({"Add Search…"}); }));
}

TEST_F(LiveSidebarTest, RowMenus) {
    setList({make("a", "Invoices", "invoice")});
    QObject parent;
    const QList<QAction*> row = LiveSidebar::menuItems(LiveSidebar::url("a"), &parent);
    EXPECT_EQ(titles(row),
              QStringList({"Open “Invoices”", "Rename…", "Edit Searches…", "", "Delete “Invoices”"}));

    // A row whose search is gone gets the add row's menu.
    const QList<QAction*> add = LiveSidebar::menuItems(LiveSidebar::url("gone"), &parent);
    EXPECT_EQ(titles(add), QStringList({"New Live Search…", "Add a Suggested Search"}));
    ASSERT_TRUE(add.at(1)->menu());
    EXPECT_TRUE(add.at(1)->isEnabled());
    // One entry for each suggestion while none is listed.
    EXPECT_EQ(add.at(1)->menu()->actions().size(), LiveSearch::suggestions().size());

    // Choosing a suggestion adds it; with all of them listed the item is off.
    add.at(1)->menu()->actions().first()->trigger();
    EXPECT_TRUE(LiveSearches::shared().list.contains(LiveSearch::suggestions().first()));
    // The list now holds exactly the suggestions, which leaves nothing to offer. The menu is built
    // again because its enabled state is checked on fresh items.
    setList(LiveSearch::suggestions());
    const QList<QAction*> full = LiveSidebar::menuItems(LiveSidebar::addURL(), &parent);
    EXPECT_FALSE(full.at(1)->isEnabled());

    // Rename asks; a blank answer keeps the name. Delete asks nothing.
    setList({make("a", "Invoices", "invoice")});
    // The spaces around the answer are trimmed, so "  Bills " is stored as "Bills".
    answer = QStringLiteral("  Bills ");
    LiveSidebar::rename("a");
    EXPECT_EQ(LiveSearches::shared().search("a")->name, "Bills");
    answer = QStringLiteral("   ");
    LiveSidebar::rename("a");
    EXPECT_EQ(LiveSearches::shared().search("a")->name, "Bills");
    // Both renames have left their messages here. Without clearing them, the final check could not
    // show that deleting asked nothing.
    alerts.clear();
    LiveSidebar::menuItems(LiveSidebar::url("a"), &parent).last()->trigger();
    EXPECT_FALSE(LiveSearches::shared().search("a"));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(LiveSidebarTest, ARowMenuShowsANameWithAnAmpersandWhole) {
    setList({make("a", "Bills & Receipts", "invoice")});
    QObject parent;
    const QList<QAction*> row = LiveSidebar::menuItems(LiveSidebar::url("a"), &parent);
    ASSERT_FALSE(row.isEmpty());
    // In an action's text a single "&" marks a shortcut letter and disappears on display, so a
    // name has to be escaped when the item is made. MenuWalk::title gives the text as the user
    // reads it, which is why titles() isn't used here.
    EXPECT_EQ(MenuWalk::title(row.first()), QStringLiteral("Open \u201CBills & Receipts\u201D"));
    EXPECT_EQ(MenuWalk::title(row.last()), QStringLiteral("Delete \u201CBills & Receipts\u201D"));
}

TEST_F(LiveSidebarTest, APanesSearchIsSavedOnceWithItsFolder) {
    NotingSearch* driver = nullptr;
    FolderViewController* pane = openPane(&driver);

    // Nothing to save without a search.
    EXPECT_EQ(LiveSidebar::saveNow(pane, "x"), std::nullopt);
    EXPECT_TRUE(LiveSearches::shared().list.items.isEmpty());

    pane->search(QStringLiteral("pdfs this week"), SearchDriver::Scope::folder);
    // A name of only blanks counts as no name, and the search gets the default one made from its
    // text.
    const std::optional<QString> first = LiveSidebar::saveNow(pane, QStringLiteral(" \t"));
    ASSERT_TRUE(first);
    std::optional<LiveSearch> saved = LiveSearches::shared().search(*first);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, LiveSearch::defaultName("pdfs this week"));
    EXPECT_EQ(saved->text, "pdfs this week");
    EXPECT_EQ(saved->folder, FileName::decode(FileUrl::path(dir.url("Reports", true))));

    // The same text in another case is the same live search.
    pane->search(QStringLiteral("PDFS this week"), SearchDriver::Scope::folder);
    // The first search's id comes back although another name was given. That the first keeps its
    // name shows further down, where asking for that name again yields a numbered one.
    EXPECT_EQ(LiveSidebar::saveNow(pane, QStringLiteral("Other")), first);
    EXPECT_EQ(LiveSearches::shared().list.items.size(), 1);

    // A search of the whole computer has no folder; a taken name gets a number.
    pane->search(QStringLiteral("invoice"), SearchDriver::Scope::mac);
    // save() asks for the name in an alert, unlike saveNow(), which is handed one. The answer is
    // the name already taken, so the second search ends in " 2".
    answer = saved->name;
    LiveSidebar::save(pane);
    ASSERT_EQ(LiveSearches::shared().list.items.size(), 2);
    const LiveSearch& second = LiveSearches::shared().list.items.last();
    EXPECT_EQ(second.folder, std::nullopt);
    EXPECT_EQ(second.name, saved->name + " 2");
    EXPECT_EQ(alerts.last(), "Save as a live search");
}

TEST_F(LiveSidebarTest, OpeningARowRunsItsSearchInThePane) {
    NotingSearch* driver = nullptr;
    FolderViewController* pane = openPane(&driver);
    const QString folder = FileName::decode(FileUrl::path(dir.url("Reports", true)));
    setList({make("a", "Week", "pdfs this week", folder), make("b", "All", "invoice")});

    // The result says whether the URL belongs to the section and not whether a search ran: a file
    // URL gives false, a row whose search is gone gives true. Neither reaches the driver.
    EXPECT_FALSE(LiveSidebar::open(dir.url("Reports", true), pane)); // not ours
    EXPECT_TRUE(LiveSidebar::open(LiveSidebar::url("gone"), pane));  // ours, does nothing
    EXPECT_TRUE(driver->started.isEmpty());

    EXPECT_TRUE(LiveSidebar::open(LiveSidebar::url("a"), pane));
    ASSERT_EQ(driver->started.size(), 1);
    EXPECT_EQ(driver->started.last(), "pdfs this week");
    EXPECT_EQ(driver->lastScope, SearchDriver::Scope::folder);
    EXPECT_EQ(driver->lastFolder, dir.url("Reports", true));
    // The pane's header must follow as well, or the user would see results without the text and
    // scope that produced them.
    EXPECT_EQ(pane->header()->filter()->text(), "pdfs this week");
    EXPECT_EQ(pane->header()->scope(), SearchScope::folder);

    EXPECT_TRUE(LiveSidebar::open(LiveSidebar::url("b"), pane));
    EXPECT_EQ(driver->started.last(), "invoice");
    // A search without a folder runs over the whole computer, replacing the folder scope that the
    // row before it had set.
    EXPECT_EQ(driver->lastScope, SearchDriver::Scope::mac);
    EXPECT_EQ(pane->header()->scope(), SearchScope::mac);

    // The add row opens the editor over the pane.
    EXPECT_TRUE(LiveSidebar::open(LiveSidebar::addURL(), pane));
    EXPECT_TRUE(ToolWindow::window(LiveSearchesModel::toolID));
}

TEST_F(LiveSidebarTest, TheEditorAddsShowsAndForgetsSearches) {
    NotingSearch* driver = nullptr;
    FolderViewController* pane = openPane(&driver);
    LiveSidebar::showEditor(pane);
    settle();
    auto* view = pane->findChild<LiveSearchesView*>();
    ASSERT_TRUE(view);
    LiveSearchesModel* model = view->model();
    ASSERT_TRUE(model->folder); // no search and a local folder: the choice is there
    // It names the whole computer and the folder.
    auto* where = view->findChild<QComboBox*>();
    ASSERT_TRUE(where);
    EXPECT_EQ(where->itemText(0), QStringLiteral("This Computer"));
    EXPECT_EQ(where->itemText(1), QStringLiteral("In \u201CReports\u201D"));
    EXPECT_TRUE(view->findChild<QLabel*>("NoLiveSearches"));
    EXPECT_EQ(view->findChildren<QPushButton*>("SuggestionAdd").size(), LiveSearch::suggestions().size());

    // What the text asks for, before it can be added.
    model->setText(QStringLiteral("   "));
    EXPECT_FALSE(model->canAdd());
    EXPECT_FALSE(view->addButton()->isEnabled());
    EXPECT_EQ(view->understoodLabel()->text(), "Not sure what to look for yet.");
    // Called directly, past the disabled button: the model itself has to refuse blank text.
    model->add();
    EXPECT_TRUE(LiveSearches::shared().list.items.isEmpty());
    model->setText(QStringLiteral("pdfs last 7 days"));
    EXPECT_TRUE(model->canAdd());
    EXPECT_EQ(view->understoodLabel()->text(), "Looks for:");
    EXPECT_FALSE(model->understood().isEmpty());

    // Added in the folder, then over the whole computer.
    model->setInFolder(true);
    model->add();
    // Adding clears the text for the next search but keeps the choice of place.
    EXPECT_TRUE(model->text.isEmpty());
    EXPECT_TRUE(model->inFolder);
    ASSERT_EQ(LiveSearches::shared().list.items.size(), 1);
    EXPECT_EQ(LiveSearches::shared().list.items.first().folder,
              FileName::decode(FileUrl::path(dir.url("Reports", true))));
    // The store has the search at once, while the model's own copy follows later, so the view is
    // checked only after waiting for that copy.
    ASSERT_TRUE(waitFor([&] { return model->items.size() == 1; }));
    settle();
    // findChild also finds hidden widgets, so the empty notice has to be deleted and not just
    // hidden.
    EXPECT_FALSE(view->findChild<QLabel*>("NoLiveSearches"));

    // A suggestion's card turns to "Added", and back when it is deleted.
    const LiveSearch suggestion = LiveSearch::suggestions().first();
    model->addSuggestion(suggestion);
    ASSERT_TRUE(waitFor([&] { return model->isAdded(suggestion); }));
    settle();
    EXPECT_EQ(view->findChildren<QLabel*>("SuggestionAdded").size(), 1);
    // Each row says where it looks: its folder, or the whole computer.
    QStringList places;
    // A row's label joins its parts with " · ", and section(…, 1) keeps what follows the first
    // one. Sorting makes the check independent of the order in which the labels are found.
    for (const QLabel* label : view->findChildren<QLabel*>())
        if (label->text().contains(u" · ")) places.append(label->text().section(QStringLiteral(" · "), 1));
    places.sort();
    EXPECT_EQ(places, (QStringList{QStringLiteral("in Reports"), QStringLiteral("this computer")}));
    // The suggestion was added second, so it is the last in the list; the search in Reports stays
    // for the renaming below.
    model->remove(LiveSearches::shared().list.items.last().id);
    ASSERT_TRUE(waitFor([&] { return !model->isAdded(suggestion); }));

    // Renaming in place; "Show" closes the page and runs the search in the pane.
    const QString id = LiveSearches::shared().list.items.first().id;
    view->beginRename(id);
    auto* field = view->findChild<QLineEdit*>("LiveSearchRename");
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("Recent PDFs"));
    // Emitting the signal stands in for the Return key, which would need the field to have the
    // focus.
    Q_EMIT field->returnPressed();
    EXPECT_EQ(LiveSearches::shared().search(id)->name, "Recent PDFs");
    EXPECT_FALSE(view->renaming());
    model->show(*LiveSearches::shared().search(id));
    settle();
    EXPECT_FALSE(ToolWindow::window(LiveSearchesModel::toolID));
    ASSERT_FALSE(driver->started.isEmpty());
    EXPECT_EQ(driver->started.last(), "pdfs last 7 days");
}

TEST_F(LiveSidebarTest, TheEditorOffersNoFolderOverASearch) {
    NotingSearch* driver = nullptr;
    FolderViewController* pane = openPane(&driver);
    pane->search(QStringLiteral("invoice"), SearchDriver::Scope::folder);
    LiveSidebar::showEditor(pane);
    settle();
    auto* view = pane->findChild<LiveSearchesView*>();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->model()->folder);
    // The pane already shows a search, so the model has no folder. Asking for one with
    // setInFolder(true) changes nothing, and the search is saved for the whole computer.
    view->model()->setText(QStringLiteral("invoice"));
    view->model()->setInFolder(true);
    view->model()->add();
    ASSERT_EQ(LiveSearches::shared().list.items.size(), 1);
    EXPECT_EQ(LiveSearches::shared().list.items.first().folder, std::nullopt);
}

// The suggestions take as many columns as cards of at least 220 fit across,
// and a card's lines that don't fit end in an ellipsis within the card.
TEST_F(LiveSidebarTest, SuggestionCardsFitTheirColumns) {
    // At 560, two cards need 440 and three would need 660, so two fit. At 900, four would need 880
    // and leave only 20 for gaps and margins, so it stays at three; at 480 a second card fails in
    // the same way.
    for (const auto& [width, columns] : {std::pair{480, 1}, std::pair{560, 2}, std::pair{900, 3}}) {
        SCOPED_TRACE(width);
        QWidget pane;
        pane.setFixedSize(width, 900);
        auto* view = new LiveSearchesView(new LiveSearchesModel(std::nullopt), &pane);
        view->setGeometry(pane.rect());
        pane.show();
        // Sizes and positions mean something only after the layout has run, so the events are
        // processed before measuring.
        QCoreApplication::processEvents();
        const QList<QWidget*> cards = view->findChildren<QWidget*>(QStringLiteral("SuggestionCard"));
        ASSERT_EQ(cards.size(), LiveSearch::suggestions().size());
        QSet<int> lefts;
        for (QWidget* card : cards) {
            // Cards in one column share a left edge, so the number of different edges is the
            // number of columns. They are mapped to the view because their own x counts from their
            // parent.
            lefts.insert(card->mapTo(view, QPoint(0, 0)).x());
            EXPECT_GE(card->width(), 220);
            for (QLabel* label : card->findChildren<QLabel*>()) {
                // Measures the text the label really holds, so shortened text has to be set on the
                // label itself. The next check keeps the label's right edge within the card.
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
                EXPECT_LE(label->mapTo(card, QPoint(label->width(), 0)).x(), card->width());
            }
        }
        EXPECT_EQ(lefts.size(), columns);
    }
}
