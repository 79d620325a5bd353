// Searching from a pane in a real browser window: a filter that finds
// nothing offers the subfolders, the scope a user picks stays with that
// window, a question is searched by its words, the computer is searched in
// the pane itself, and kestrove: links start searches and the palette.
#include "App/AppCommands.h"
#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class PaneSearch : public ::testing::Test {
protected:
    ShellWiring shell; // the shell's search driver and palette
    TempDir dir;
    BrowserWindowController* window = nullptr;

    void SetUp() override {
        ASSERT_TRUE(BrowserWindowController::all().isEmpty());
        dir.writeFile("Documents/Letter.txt", "Dear reader");
        dir.writeFile("Documents/Work/Invoice-2024-03.pdf", "%PDF-1.4");
        dir.writeFile("Documents/Trips/plan.md", "# Plan\nFerry to Zanzibar on Monday.\n");
        routeCommandsThroughWindows();
        window = BrowserWindowController::open(dir.url("Documents", true));
        window->window()->show();
        settle();
    }
    void TearDown() override {
        CommandPalette::shared().hide();
        closeWindowsAndForget();
    }

    FolderViewController* pane() const { return window->folder(); }
    HeaderView* header() const { return pane()->header(); }
    QString status() const { return pane()->findChild<QLabel*>(QStringLiteral("StatusLine"))->text(); }
    QString emptyTitle() const {
        if (pane()->findChild<QWidget*>(QStringLiteral("EmptyState"))->isHidden()) return {};
        return pane()->findChild<QLabel*>(QStringLiteral("EmptyStateTitle"))->text();
    }
    QStringList shownNames() const {
        QStringList names;
        for (const FileItem& item : pane()->visibleItems())
            names.append(item.name);
        names.sort();
        return names;
    }
    bool searchDone() const {
        return waitFor([&] { return pane()->session().search() && pane()->session().searchFinished(); });
    }
    void type(const QString& text) {
        focus(header()->filter());
        QTest::keyClicks(header()->filter(), text);
        settle();
    }
};

TEST_F(PaneSearch, AFilterThatFindsNothingHereOffersTheSubfolders) {
    // One click on the offer, or Return in the field.
    for (const bool byReturn : {false, true}) {
        SCOPED_TRACE(byReturn ? "Return" : "button");
        header()->filter()->clear();
        header()->setScope(SearchScope::filter);
        pane()->search(QString(), SearchDriver::Scope::folder);
        settle();
        type(QStringLiteral("invoice"));
        EXPECT_EQ(emptyTitle(), QStringLiteral("No matches"));
        auto* offer = pane()->findChild<QPushButton*>(QStringLiteral("EmptyStateSearchSubfolders"));
        ASSERT_TRUE(offer);
        ASSERT_TRUE(offer->isVisible());
        EXPECT_EQ(offer->text(), QStringLiteral("Search Subfolders"));
        if (byReturn)
            QTest::keyClick(header()->filter(), Qt::Key_Return);
        else
            QTest::mouseClick(offer, Qt::LeftButton);
        ASSERT_TRUE(searchDone());
        EXPECT_EQ(pane()->session().search()->scope, SearchDriver::Scope::folder);
        EXPECT_EQ(header()->scope(), SearchScope::folder);
        EXPECT_EQ(shownNames(), QStringList{"Invoice-2024-03.pdf"});
        EXPECT_TRUE(status().startsWith(QStringLiteral("1 result in Documents"))) << status().toStdString();
    }

    // Where the filter finds something, Return only ends the field; a
    // server-less local folder is all that offers the subfolders.
    header()->filter()->clear();
    header()->setScope(SearchScope::filter);
    pane()->search(QString(), SearchDriver::Scope::folder);
    settle();
    type(QStringLiteral("letter"));
    QTest::keyClick(header()->filter(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(pane()->session().search());
    EXPECT_EQ(shownNames(), QStringList{"Letter.txt"});
}

// The field's scope and the results shown are one state: after "Search
// Subfolders" the filter key's next words filter the folder (not the old
// results), Escape over the files ends a search, and going to another
// folder, or back, leaves the search and the field's words behind.
TEST_F(PaneSearch, TheFieldsScopeAndTheResultsShownGoTogether) {
    CommandRouter& router = CommandRouter::shared();
    const auto searchSubfolders = [&] {
        header()->filter()->clear();
        header()->setScope(SearchScope::filter);
        type(QStringLiteral("invoice"));
        auto* offer = pane()->findChild<QPushButton*>(QStringLiteral("EmptyStateSearchSubfolders"));
        ASSERT_TRUE(offer && offer->isVisible());
        QTest::mouseClick(offer, Qt::LeftButton);
        ASSERT_TRUE(searchDone());
        ASSERT_EQ(shownNames(), QStringList{"Invoice-2024-03.pdf"});
    };

    // The filter key, then a word this folder holds.
    searchSubfolders();
    router.perform(QStringLiteral("focusFilter:"));
    EXPECT_EQ(header()->scope(), SearchScope::filter);
    type(QStringLiteral("letter"));
    EXPECT_TRUE(waitFor([&] { return shownNames() == QStringList{"Letter.txt"}; })) << shownNames().join(u' ').toStdString();
    EXPECT_FALSE(pane()->session().search());
    EXPECT_EQ(emptyTitle(), QString());

    // Escape over the results.
    searchSubfolders();
    focus(pane());
    pane()->clearSelection();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !pane()->session().search() && shownNames().size() == 3; }));
    EXPECT_EQ(header()->filter()->text(), QString());

    // Into another folder, then back.
    router.perform(QStringLiteral("focusSearch:"));
    type(QStringLiteral("plan"));
    ASSERT_TRUE(searchDone());
    ASSERT_EQ(shownNames(), QStringList{"plan.md"});
    pane()->goTo(dir.url("Documents/Work", true));
    EXPECT_TRUE(waitFor([&] { return shownNames() == QStringList{"Invoice-2024-03.pdf"}; }));
    EXPECT_FALSE(pane()->session().search());
    EXPECT_EQ(header()->filter()->text(), QString());
    EXPECT_EQ(header()->scope(), SearchScope::filter);

    router.perform(QStringLiteral("focusSearch:"));
    type(QStringLiteral("invoice"));
    ASSERT_TRUE(searchDone());
    pane()->goBack();
    EXPECT_TRUE(waitFor([&] { return !pane()->session().search() && shownNames().size() == 3; }))
        << shownNames().join(u' ').toStdString();
    EXPECT_EQ(FileUrl::path(pane()->session().url().adjusted(QUrl::StripTrailingSlash)), dir.path("Documents"));
    EXPECT_EQ(header()->filter()->text(), QString());
}

TEST_F(PaneSearch, TheFilterKeysKeepTheScopeChosenInTheirWindowOnly) {
    CommandRouter& router = CommandRouter::shared();
    // Before any choice the filter key filters.
    router.perform(QStringLiteral("focusFilter:"));
    EXPECT_EQ(header()->scope(), SearchScope::filter);

    // The user picks "This Folder" in the pop-up; the filter key keeps it.
    header()->scopeButton()->activated(int(SearchScope::folder));
    header()->setScope(SearchScope::filter); // as a scripted step might
    router.perform(QStringLiteral("focusFilter:"));
    EXPECT_EQ(header()->scope(), SearchScope::folder);
    EXPECT_EQ(QApplication::focusWidget(), header()->filter());

    // The field's own menu is a choice too.
    for (QAction* action : header()->filter()->searchMenu()->actions())
        if (action->data().isValid() && action->data().toInt() == int(SearchScope::mac)) action->trigger();
    header()->setScope(SearchScope::filter);
    router.perform(QStringLiteral("focusFilter:"));
    EXPECT_EQ(header()->scope(), SearchScope::mac);

    // Another window knows nothing of it.
    BrowserWindowController* other = BrowserWindowController::open(dir.url("Documents", true), nullptr, true);
    other->window()->show();
    settle();
    focus(other->folder());
    ASSERT_EQ(BrowserWindowController::active(), other);
    router.perform(QStringLiteral("focusFilter:"));
    EXPECT_EQ(other->folder()->header()->scope(), SearchScope::filter);
}

TEST_F(PaneSearch, SearchThisComputerSearchesInThePaneItself) {
    focus(pane());
    const qsizetype windows = BrowserWindowController::all().size();
    CommandRouter::shared().perform(QStringLiteral("focusSearchMac:"));
    settle();
    EXPECT_EQ(BrowserWindowController::all().size(), windows);
    EXPECT_EQ(header()->scope(), SearchScope::mac);
    EXPECT_EQ(QApplication::focusWidget(), header()->filter());
}

TEST_F(PaneSearch, AQuestionIsSearchedByItsWordsAndTheStatusSaysWhich) {
    header()->setScope(SearchScope::ask);
    // Only small words: nothing is searched, and the pane says why.
    type(QStringLiteral("Where is my"));
    QTest::keyClick(header()->filter(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return header()->findChild<ElidedLabel*>(QStringLiteral("subtitle"))->text().startsWith(
            QStringLiteral("No search words"));
    }));
    EXPECT_FALSE(pane()->session().search());

    header()->filter()->clear();
    type(QStringLiteral("Where is my invoice?"));
    EXPECT_FALSE(pane()->session().search()); // typing alone asks nothing
    QTest::keyClick(header()->filter(), Qt::Key_Return);
    // While the words are worked out (the answer comes through the event
    // loop, which hasn't run yet) the status line says what is asked.
    EXPECT_EQ(header()->findChild<ElidedLabel*>(QStringLiteral("subtitle"))->text(),
              QStringLiteral("Understanding \u201CWhere is my invoice?\u201D\u2026"));
    ASSERT_TRUE(searchDone());
    EXPECT_EQ(pane()->session().search()->text, QStringLiteral("invoice"));
    EXPECT_EQ(shownNames(), QStringList{"Invoice-2024-03.pdf"});
    EXPECT_TRUE(status().contains(QStringLiteral("Searched for \u201Cinvoice\u201D")))
        << status().toStdString();
}

TEST_F(PaneSearch, SearchLinksRunInTheFirstWindowsPane) {
    const QString documents = QString::fromUtf8(dir.path("Documents"));
    const struct {
        QString link;
        SearchDriver::Scope scope;
        SearchScope shown;
    } cases[] = {
        {QStringLiteral("kestrove://search?q=zanzibar&scope=mac"), SearchDriver::Scope::mac,
         SearchScope::mac},
        // The scope word is compared exactly.
        {QStringLiteral("kestrove://search?q=zanzibar&scope=MAC"), SearchDriver::Scope::folder,
         SearchScope::folder},
        {QStringLiteral("kestrove://search?q=zanzibar"), SearchDriver::Scope::folder, SearchScope::folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        Router::handleURL(c.link);
        settle();
        ASSERT_TRUE(pane()->session().search());
        EXPECT_EQ(pane()->session().search()->text, QStringLiteral("zanzibar"));
        EXPECT_EQ(pane()->session().search()->scope, c.scope);
        EXPECT_EQ(header()->scope(), c.shown);
        EXPECT_EQ(header()->filter()->text(), QStringLiteral("zanzibar"));
    }
    // A folder search finds the word inside the notes below.
    Router::handleURL(QStringLiteral("kestrove://search?q=zanzibar&path=") + documents);
    ASSERT_TRUE(searchDone());
    EXPECT_EQ(shownNames(), QStringList{"plan.md"});

    // A path without a query moves the pane there and ends the search.
    Router::handleURL(QStringLiteral("kestrove://search?path=") + documents + QStringLiteral("/Work"));
    settle();
    EXPECT_FALSE(pane()->session().search());
    EXPECT_EQ(FileUrl::path(pane()->folder()), dir.path("Documents/Work"));
}

TEST_F(PaneSearch, ThePaletteLinkOpensThePalette) {
    ASSERT_FALSE(CommandPalette::shared().isVisible());
    Router::handleURL(QStringLiteral("kestrove://palette"));
    settle();
    EXPECT_TRUE(CommandPalette::shared().isVisible());
}

} // namespace
