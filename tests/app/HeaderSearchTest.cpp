/*
 * Drives the header's search field with simulated keys and clicks and checks which callbacks it
 * makes, and in what order. The fixture attaches a log to the header's three callbacks, so a test
 * compares plain strings. What typing does depends on the scope: filtering reports at once, folder
 * and computer searches wait on a delay timer, and asking waits for Return. Tests of delayed
 * searches therefore run the event loop until something is logged or the timer has stopped.
 */
#include "Design/HeaderView.h"

#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// What the header reported, in order.
struct Calls {
    // Entries read "filter:<text>", "search:<text>:<scope number>" or "done"; a folder search for
    // pdf is "search:pdf:1".
    QStringList log;
    // The callbacks capture this object's address, so it must stay where it is while the header
    // can still call them.
    void attach(HeaderView& header) {
        header.onFilter = [this](const QString& text) { log.append(QStringLiteral("filter:") + text); };
        header.onSearch = [this](const QString& text, SearchScope scope) {
            log.append(QStringLiteral("search:%1:%2").arg(text).arg(int(scope)));
        };
        header.onFilterDone = [this] { log.append(QStringLiteral("done")); };
    }
};

// Waits on the event loop for at most two seconds.
void settleUntil(const std::function<bool()>& condition, int ms = 2000) {
    (void)QTest::qWaitFor(condition, ms);
}

// Whether a search waits for the typing to rest: once none does, none can
// run later.
bool searchPending(const HeaderView& header) {
    // The timer is looked up by its object name, which has to match the one the header gives it;
    // if none is found, nothing counts as pending.
    const auto* delay = header.findChild<QTimer*>(QStringLiteral("searchDelay"));
    return delay && delay->isActive();
}

class HeaderSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.attach(header);
        header.navBar()->show();
        field = header.filter();
    }
    HeaderView header;
    Calls calls;
    FilterField* field = nullptr;
};

TEST_F(HeaderSearchTest, TheFilterScopeReportsEveryKeystrokeAtOnce) {
    // No scope is set first: a new header starts out filtering.
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(calls.log, (QStringList{"filter:a", "filter:ab", "filter:abc"}));
}

TEST_F(HeaderSearchTest, TheFolderScopeSearchesOnceTheTextRests) {
    header.setScope(SearchScope::folder);
    QTest::keyClicks(field, QStringLiteral("pdf"));
    // The keys have been handled by now, so an empty log shows that typing alone reports nothing
    // here. The single entry below shows that the three keystrokes led to one search, for the
    // whole text.
    EXPECT_TRUE(calls.log.isEmpty());
    settleUntil([&] { return !calls.log.isEmpty(); });
    EXPECT_EQ(calls.log, QStringList{"search:pdf:1"});
    EXPECT_FALSE(searchPending(header));
}

TEST_F(HeaderSearchTest, AskingRunsOnReturnAndDownEndsTheField) {
    header.setScope(SearchScope::ask);
    QTest::keyClicks(field, QStringLiteral("big files"));
    EXPECT_TRUE(calls.log.isEmpty());
    // In this scope Return runs the search without ending the field; in the filter scope, where
    // the results are already showing, it ends it.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(calls.log, QStringList{"search:big files:3"});
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(calls.log.last(), QStringLiteral("done"));
    EXPECT_EQ(calls.log.size(), 2);
}

TEST_F(HeaderSearchTest, ReturnInTheFilterScopeEndsTheField) {
    QTest::keyClicks(field, QStringLiteral("x"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(calls.log, (QStringList{"filter:x", "done"}));
}

TEST_F(HeaderSearchTest, EscapeEmptiesTheFieldAndCancelsAPendingSearch) {
    struct Case {
        SearchScope scope;
        QStringList expected;
    };
    const Case cases[] = {
        {SearchScope::filter, {"filter:a", "filter:", "done"}},
        {SearchScope::mac, {"search::2", "done"}},
    };
    for (const Case& c : cases) {
        // From the second round on the field is already empty, so clearing it and changing the
        // scope add nothing to the log, and the expected lists hold just the typing and Escape.
        calls.log.clear();
        field->clear();
        header.setScope(c.scope);
        QTest::keyClicks(field, QStringLiteral("a"));
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_FALSE(searchPending(header)); // the delayed search never runs
        EXPECT_EQ(calls.log, c.expected);
    }
}

TEST_F(HeaderSearchTest, TheClearButtonEndsTheSearch) {
    header.setScope(SearchScope::folder);
    QTest::keyClicks(field, QStringLiteral("x"));
    // This is the object name Qt itself gives a line edit's clear action. The button belonging to
    // it has no name to go by, so it is found through its default action.
    auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    ASSERT_NE(clear, nullptr);
    QToolButton* button = nullptr;
    for (QToolButton* b : field->findChildren<QToolButton*>())
        if (b->defaultAction() == clear) button = b;
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(field->text().isEmpty());
    // The emptied field's search runs once the delay is over, then the end.
    settleUntil([&] { return !searchPending(header); });
    // The click comes before the delay for "x" is over, so x itself is never searched for.
    EXPECT_EQ(calls.log, (QStringList{"search::1", "done"}));
}

TEST_F(HeaderSearchTest, ChangingTheScopeReappliesTheTextAndShowsTheScope) {
    QTest::keyClicks(field, QStringLiteral("q"));
    calls.log.clear();
    header.setScope(SearchScope::mac);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search this Computer"));
    EXPECT_EQ(header.scopeButton()->currentIndex(), 2);
    QStringList checked;
    for (QAction* action : field->searchMenu()->actions())
        if (action->isChecked()) checked.append(action->text());
    EXPECT_EQ(checked, QStringList{"Search This Computer"});
    settleUntil([&] { return !calls.log.isEmpty(); });
    EXPECT_EQ(calls.log, QStringList{"search:q:2"});

    calls.log.clear();
    header.setScope(SearchScope::filter);
    // Going back to filtering reports the text within setScope, with no wait. Changing to ask then
    // adds nothing, as a question needs Return, and the count stays at one.
    EXPECT_EQ(calls.log, QStringList{"filter:q"});
    header.setScope(SearchScope::ask);
    EXPECT_EQ(calls.log.size(), 1);

    // An empty field changes only what shows.
    field->clear();
    calls.log.clear();
    header.setScope(SearchScope::folder);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search this folder and below"));
    EXPECT_FALSE(searchPending(header));
    EXPECT_TRUE(calls.log.isEmpty());
}

TEST_F(HeaderSearchTest, ThePopUpAndTheMenuPickTheScope) {
    // Emits the signal a user's pick would send; setting the current index from code would not
    // emit it.
    header.scopeButton()->activated(1);
    EXPECT_EQ(header.scope(), SearchScope::folder);
    QStringList popUp;
    for (int i = 0; i < header.scopeButton()->count(); ++i)
        popUp.append(header.scopeButton()->itemText(i));
    EXPECT_EQ(popUp, (QStringList{"Filter", "This Folder", "This Computer", "Ask"}));
    // The menu's first four items follow the pop-up's order, so index 3 is Ask in both.
    field->searchMenu()->actions()[3]->trigger();
    EXPECT_EQ(header.scope(), SearchScope::ask);
    EXPECT_EQ(header.scopeButton()->currentIndex(), 3);
    const QList<QAction*> items = field->searchMenu()->actions();
    EXPECT_FALSE(items.last()->isEnabled());
    // A tag that matches none of the four scopes falls back to filtering.
    EXPECT_EQ(searchScopeFromTag(7), SearchScope::filter);
}

TEST_F(HeaderSearchTest, AHeaderThatGoesCancelsItsDelayedSearch) {
    int searches = 0;
    {
        // Destroyed at the end of this block with its search still waiting. The counter lives
        // outside the block, so a late call would still be counted.
        HeaderView doomed;
        doomed.onSearch = [&](const QString&, SearchScope) { ++searches; };
        doomed.navBar()->show();
        doomed.setScope(SearchScope::folder);
        QTest::keyClicks(doomed.filter(), QStringLiteral("x"));
    }
    // A timer started after it that outlasts the search delay: by the time
    // it fires, a search the header left behind would have run.
    QTimer outlasting;
    outlasting.setSingleShot(true);
    // The 400 ms must stay above the header's search delay, or the count would be checked too
    // early. The 5000 ms below is only the limit for waiting.
    outlasting.start(400);
    settleUntil([&] { return !outlasting.isActive(); }, 5000);
    EXPECT_EQ(searches, 0);
}

} // namespace
