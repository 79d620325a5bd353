// The terminal view: mouse, selection and scrolling, find, links and its shell.
#include "PaneStandIns.h"
#include "Terminal/TerminalSettings.h"
#include "TerminalViewTestSupport.h"
#include "platform/UserDefaults.h"

#include <QtCore/QTimer>

#include <optional>

using namespace kestrove;
using namespace kestrove::test::terminal;
using kestrove::test::waitFor;

// ---- Mouse

TEST(TerminalViewMouse, PositionsClampToTheGridAndAllowTheEndColumn) {
    Fixture f;
    const int first = int(f.screen().scrollback().size());
    EXPECT_EQ(f.view->position({2, 9}, true), (Position{first, 0}));
    const QSizeF cell = f.view->cell();
    // The column may equal columns(), one past the last cell, because a selection's end is
    // exclusive and must be able to take in the last cell. 200 cells to the right is cut back to
    // that value, and one and a half cells down lands on the second row.
    EXPECT_EQ(f.view->position({10 + 200 * cell.width(), 8 + 1.5 * cell.height()}, true),
              (Position{first + 1, f.screen().columns()}));
    // With false the column is not clamped: a point left of the text gives a negative column
    // instead of 0.
    EXPECT_EQ(f.view->position({2, 2}, false).column, -2);
    EXPECT_EQ(f.view->position({20, 1000}, true).line, first + f.screen().rows() - 1);
}

// Positions are half-open: the anchor is the first selected cell and the head lies one past the
// last. In the sample line the path starts at column 3 and is 19 characters long, so its head is
// at 22.
TEST(TerminalViewMouse, DoubleClickSelectsAWordTripleClickTheLine) {
    Fixture f;
    f.feed("ls /usr/local/bin-path now");
    struct Case {
        int column;
        int clicks;
        qint64 from;
        qint64 to; // exclusive
    } cases[] = {
        {8, 2, 3, 22},   // slash, hyphen and full stop are word characters
        {2, 2, 2, 3},    // a space selects itself
        {85, 2, 79, 80}, // past the end of the line: its last cell
        {5, 3, 0, -1},   // the whole line, to column 0 of the next
    };
    std::optional<QPointF> last;
    for (const Case& c : cases) {
        // Each case clicks far from the last one: its first click counts one,
        // however soon it comes.
        if (last) {
            // The nearest neighbouring cases are columns 8 and 2, six cells apart. A new row must
            // keep more than the drag distance from the row before it, or its clicks would be
            // counted on from the previous ones.
            ASSERT_GT((f.point(0, c.column) - *last).manhattanLength(), QApplication::startDragDistance());
        }
        last = f.point(0, c.column);
        // The clicks land on one point in quick succession, so the count climbs to two or three
        // and the last click decides what is selected.
        for (int i = 0; i < c.clicks; ++i)
            f.click(f.point(0, c.column));
        ASSERT_TRUE(f.view->anchor() && f.view->head());
        if (c.to < 0) {
            // The head at column 0 of the next line takes in the whole first line, however long
            // its text is.
            EXPECT_EQ(*f.view->anchor(), (Position{0, 0}));
            EXPECT_EQ(*f.view->head(), (Position{1, 0}));
        } else {
            EXPECT_EQ(*f.view->anchor(), (Position{0, c.from})) << c.column;
            EXPECT_EQ(*f.view->head(), (Position{0, c.to})) << c.column;
        }
    }
}

TEST(TerminalViewMouse, ClicksAndDragsSelectShiftExtendsAndABareClickLeavesNothing) {
    Fixture f;
    f.feed("hello world");
    f.click(f.point(0, 3));
    // A press and release without movement must not leave an empty selection behind; the anchor
    // stays unset.
    EXPECT_FALSE(f.view->anchor());

    f.mouse(QEvent::MouseButtonPress, f.point(0, 1));
    f.mouse(QEvent::MouseMove, f.point(0, 5));
    f.mouse(QEvent::MouseButtonRelease, f.point(0, 5));
    // The drag runs from column 1 to column 5 with the end excluded, so columns 1 to 4 are
    // selected: "ello".
    EXPECT_EQ(f.view->selectedText(), QStringLiteral("ello"));

    // Far from the drag's press: a click of its own, however soon it comes.
    ASSERT_GT((f.point(0, 8) - f.point(0, 1)).manhattanLength(), QApplication::startDragDistance());
    // Shift keeps the drag's anchor at column 1 and moves the head to column 8, so the text grows
    // to columns 1 to 7, "ello wo".
    f.click(f.point(0, 8), Qt::ShiftModifier);
    EXPECT_EQ(f.view->selectedText(), QStringLiteral("ello wo"));
}

TEST(TerminalViewMouse, DraggingAboveTheViewScrollsBackOneLinePerEvent) {
    Fixture f;
    // Enough lines to fill the scrollback; without it there would be nothing to scroll back to.
    printLines(f.screen(), 100);
    f.mouse(QEvent::MouseButtonPress, f.point(5, 2));
    // The distance above the edge does not matter: -5 and -9 each scroll by one line, which makes
    // an offset of 2. The offset counts lines back from the newest output.
    f.mouse(QEvent::MouseMove, QPointF(20, -5));
    f.mouse(QEvent::MouseMove, QPointF(20, -9));
    EXPECT_EQ(f.view->scrollOffset(), 2);
    // Below the bottom edge the same rule works the other way, one line towards the newest output
    // per event, so 2 becomes 1.
    f.mouse(QEvent::MouseMove, QPointF(20, 400));
    EXPECT_EQ(f.view->scrollOffset(), 1);
    f.mouse(QEvent::MouseButtonRelease, QPointF(20, 400));
    EXPECT_TRUE(f.view->selectedText());
}

TEST(TerminalViewMouse, ReportsGoToTheProgramUnlessAltIsHeld) {
    Fixture f;
    // Mode 1002 asks for presses, releases and motion with a button held; mode 1006 selects the
    // SGR form of the reports, "button;column;row" ending in M for a press or motion and m for a
    // release.
    f.feed("ESC[?1002hESC[?1006h");
    f.mouse(QEvent::MouseButtonPress, f.point(0, 0));
    f.mouse(QEvent::MouseMove, f.point(2, 3));
    f.mouse(QEvent::MouseButtonRelease, f.point(2, 3));
    // Reports count from 1 and put the column first, so row 2, column 3 becomes 4;3. Motion adds
    // 32 to the button number, giving 32 for the left button.
    EXPECT_EQ(f.written, esc("ESC[<0;1;1MESC[<32;4;3MESC[<0;4;3m"));
    // Events that go to the program must not also start a selection.
    EXPECT_FALSE(f.view->anchor());

    f.written.clear();
    // The press alone produces both the press and the release report; no release event is sent
    // here. The right button is number 2.
    f.mouse(QEvent::MouseButtonPress, f.point(0, 0), Qt::RightButton);
    EXPECT_EQ(f.written, esc("ESC[<2;1;1MESC[<2;1;1m"));

    // The middle button is the program's too; with Shift it pastes instead.
    f.written.clear();
    // Button 1 is the middle one, again reported with press and release together. Row 1, column 2
    // becomes 3;2.
    f.mouse(QEvent::MouseButtonPress, f.point(1, 2), Qt::MiddleButton);
    EXPECT_EQ(f.written, esc("ESC[<1;3;2MESC[<1;3;2m"));

    f.written.clear();
    // Alt keeps the mouse for the view even while the program has reporting on: nothing is written
    // and the drag selects as usual.
    f.mouse(QEvent::MouseButtonPress, f.point(0, 1), Qt::LeftButton, Qt::AltModifier);
    f.mouse(QEvent::MouseMove, f.point(0, 4), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(f.written, QByteArray());
    EXPECT_TRUE(f.view->anchor());
}

// The second argument tells a trackpad's pixel deltas from a wheel's line deltas. Pixels are
// divided by the line height, and the fraction left over stays in the caller's carry until it adds
// up to a whole line.
TEST(TerminalViewMouse, WheelLinesCarryTrackpadFractionsAndRoundWheelSteps) {
    double carry = 0;
    // Three moves of 0.4 lines add up to 0.4, 0.8 and 1.2: the first two scroll nothing, the third
    // scrolls one line and leaves 0.2 to carry.
    EXPECT_EQ(TerminalView::wheelLines(0.4 * 16, true, 16, carry), 0);
    EXPECT_EQ(TerminalView::wheelLines(0.4 * 16, true, 16, carry), 0);
    EXPECT_EQ(TerminalView::wheelLines(0.4 * 16, true, 16, carry), 1);
    EXPECT_NEAR(carry, 0.2, 1e-9);
    // Wheel steps are rounded away from zero, so even a slight turn of 0.3 moves one line and 2.5
    // moves three. Zero stays zero.
    struct Case {
        double delta;
        qint64 lines;
    } cases[] = {{0, 0}, {0.3, 1}, {-0.2, -1}, {2.5, 3}, {-2.5, -3}, {25, 25}};
    for (const Case& c : cases) {
        double unused = 0;
        EXPECT_EQ(TerminalView::wheelLines(c.delta, false, 16, unused), c.lines) << c.delta;
    }
}

TEST(TerminalViewMouse, WheelScrollsTheScrollbackOrSendsArrowsOnTheAlternateScreen) {
    Fixture f;
    printLines(f.screen(), 100);
    // Sends a wheel event with an angle but no pixel delta and no scroll phase, as a plain notched
    // wheel does. Qt measures the angle in eighths of a degree, 120 to a notch.
    auto wheel = [&](int angle) {
        QWheelEvent event(f.point(1, 1), f.view->mapToGlobal(f.point(1, 1)), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.get(), &event);
    };
    wheel(120); // one notch: three lines
    EXPECT_EQ(f.view->scrollOffset(), 3);
    wheel(-120);
    EXPECT_EQ(f.view->scrollOffset(), 0);

    f.feed("ESC[?1049h");
    // Mode 1049 has put the terminal on the alternate screen; the view is told of the change
    // before the next wheel event.
    f.view->screenChanged();
    // 1000 / 120 notches at three lines each make 25 lines, but one event sends at most ten arrow
    // keys.
    wheel(1000); // 25 lines, sent as ten Ups
    EXPECT_EQ(f.written, esc("ESC[A").repeated(10));
    EXPECT_EQ(f.view->scrollOffset(), 0);
}

// ---- Find

TEST(TerminalViewFind, SearchStepsAndKeepsItsPlaceAsOutputArrives) {
    Fixture f;
    f.feed("a Find-Me\r\nb FIND-ME\r\nc find-me\r\n");
    // The search ignores case. Matches are numbered from the oldest, and a new search starts at
    // the newest, so index 2 of three is current.
    f.view->search(QStringLiteral("find-me"), false);
    EXPECT_EQ(f.view->matches().size(), 3);
    EXPECT_EQ(f.view->currentMatch(), 2);
    // Stepping wraps at both ends: forwards from the last match goes to the first, and backwards
    // from there returns to the last.
    f.view->step(1);
    EXPECT_EQ(f.view->currentMatch(), 0);
    f.view->step(-1);
    EXPECT_EQ(f.view->currentMatch(), 2);
    f.view->step(-1);
    // True repeats the search after new output and keeps the current match. With false the place
    // would jump back to the newest, index 2, instead of staying at 1.
    f.view->search(QStringLiteral("find-me"), true);
    EXPECT_EQ(f.view->currentMatch(), 1);

    // The current occurrence disappears: the newest becomes current.
    f.feed("ESC[2;1HESC[2K");
    f.view->search(QStringLiteral("find-me"), true);
    EXPECT_EQ(f.view->matches().size(), 2);
    EXPECT_EQ(f.view->currentMatch(), 1);

    // An empty search text clears the matches, and -1 stands for no current match.
    f.view->search(QString(), false);
    EXPECT_EQ(f.view->currentMatch(), -1);
    f.view->step(1); // beeps, changes nothing
    EXPECT_EQ(f.view->currentMatch(), -1);
}

TEST(TerminalViewFind, ShowFindTakesAShortOneLineSelectionAndCloseFindForgetsTheMatches) {
    Fixture f;
    f.feed("twelve chars and more\r\nsecond line");
    const int top = int(f.screen().scrollback().size());
    // The end column is exclusive, so 0 to 12 covers exactly "twelve chars".
    f.view->setSelection(Position{top, 0}, Position{top, 12});
    f.view->showFind();
    ASSERT_TRUE(f.view->isFindShown());
    EXPECT_EQ(f.view->findBar()->field()->text(), QStringLiteral("twelve chars"));
    EXPECT_EQ(f.view->matches().size(), 1);
    EXPECT_EQ(f.view->findBar()->count()->text(), QStringLiteral("1 of 1"));
    // The bar keeps to the top right corner: 10 from the right edge of the 400 wide view and 6
    // from the top, so its left edge is at 90.
    EXPECT_EQ(f.view->findBar()->geometry(), QRect(400 - 10 - 300, 6, 300, f.view->findBar()->height()));

    // Two lines: the field keeps its text.
    f.view->setSelection(Position{top, 3}, Position{top + 1, 2});
    f.view->showFind();
    EXPECT_EQ(f.view->findBar()->field()->text(), QStringLiteral("twelve chars"));

    f.view->closeFind();
    EXPECT_FALSE(f.view->isFindShown());
    EXPECT_TRUE(f.view->matches().isEmpty());
    EXPECT_EQ(f.view->currentMatch(), -1);
}

TEST(TerminalViewFind, TheBarsFieldSearchesStepsAndCloses) {
    Fixture f;
    f.feed("xx yy xx yy xx");
    f.view->showFind();
    TerminalFindBar* bar = f.view->findBar();
    // The field searches as text is typed, with no Return needed, and the newest match becomes
    // current.
    QTest::keyClicks(bar->field(), QStringLiteral("xx"));
    EXPECT_EQ(bar->count()->text(), QStringLiteral("3 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(bar->count()->text(), QStringLiteral("1 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar->count()->text(), QStringLiteral("3 of 3"));
    // The button steps back just as Shift+Return does: from the third match to the second, index
    // 1.
    bar->previousButton()->click();
    EXPECT_EQ(f.view->currentMatch(), 1);
    // The text is now "xxz", which occurs nowhere. A search without matches shows "None", unlike
    // an empty field, which shows nothing.
    QTest::keyClicks(bar->field(), QStringLiteral("z"));
    EXPECT_EQ(bar->count()->text(), QStringLiteral("None"));
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(f.view->isFindShown());

    // The arguments are the number of matches, the current index and whether the search text is
    // empty. The index counts from 0 and the display from 1, so 2 of 12 reads "3 of 12".
    EXPECT_EQ(TerminalFindBar::countText(0, -1, true), QString());
    EXPECT_EQ(TerminalFindBar::countText(12, 2, false), QStringLiteral("3 of 12"));
}

// Ctrl+Shift+G and Ctrl+Shift+H step forwards and backwards, typed in the view
// or in the bar's field; without the bar Ctrl+Shift+H is left to the window.
TEST(TerminalViewFind, CtrlShiftGAndHStepThroughTheMatchesWhileTheBarIsShown) {
    Fixture f;
    f.feed("xx yy xx yy xx");
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    // Whether the view keeps a key from the window's shortcuts.
    const auto takes = [&](QWidget* to, Qt::Key key) {
        // Qt sends ShortcutOverride to the focused widget before it looks for a shortcut.
        // Accepting it makes the key arrive as an ordinary key press; ignoring it lets the
        // window's shortcut run.
        QKeyEvent override(QEvent::ShortcutOverride, key, command);
        QApplication::sendEvent(to, &override);
        return override.isAccepted();
    };
    EXPECT_FALSE(takes(f.view.get(), Qt::Key_H));
    QTest::keyClick(f.view.get(), Qt::Key_H, command);
    EXPECT_EQ(f.view->currentMatch(), -1);

    QTest::keyClick(f.view.get(), Qt::Key_F, command);
    ASSERT_TRUE(f.view->isFindShown());
    TerminalFindBar* bar = f.view->findBar();
    QTest::keyClicks(bar->field(), QStringLiteral("xx"));
    ASSERT_EQ(f.view->currentMatch(), 2);
    // The rows build on one another: starting at index 2, each expects the match reached from the
    // row before, so their order matters.
    struct Case {
        QWidget* to;
        Qt::Key key;
        qint64 current;
    } cases[] = {
        {bar->field(), Qt::Key_H, 1}, // typed in the field
        {bar->field(), Qt::Key_H, 0}, // back again
        {bar->field(), Qt::Key_H, 2}, // round to the last
        {bar->field(), Qt::Key_G, 0}, // round to the first
        {f.view.get(), Qt::Key_H, 2}, // typed in the view
        {f.view.get(), Qt::Key_G, 0}, // and forwards
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(takes(c.to, c.key)) << c.key;
        QTest::keyClick(c.to, c.key, command);
        EXPECT_EQ(f.view->currentMatch(), c.current) << c.key;
        EXPECT_EQ(bar->count()->text(), QStringLiteral("%1 of 3").arg(c.current + 1));
    }
    // Stepping keys typed in the view must not reach the shell as input.
    EXPECT_EQ(f.written, QByteArray());
    EXPECT_EQ(bar->previousButton()->toolTip(), QStringLiteral("Previous (Ctrl+Shift+H)"));

    f.view->closeFind();
    // Closing the bar gives the key back to the window at once.
    EXPECT_FALSE(takes(f.view.get(), Qt::Key_H));
}

// The program's menu keys that a shell would also read go to the menus,
// unless the user gives them to the terminal; the shell's own keys stay its.
TEST(TerminalViewFind, MenuKeysGoToTheMenusUnlessTheTerminalIsGivenThem) {
    Fixture f;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    const auto takes = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
        QApplication::sendEvent(f.view.get(), &override);
        return override.isAccepted();
    };
    // Ctrl+Q and Ctrl+Shift+G follow the setting, except that the view takes Ctrl+Shift+G while
    // the find bar is shown, since it then steps through the matches. Ctrl+C, Ctrl+W and
    // Ctrl+Shift+C stay with the terminal even when menu keys win.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool findShown;
        bool menuKeysWin;
        bool terminalTakes;
    } cases[] = {
        {Qt::Key_Q, ctrl, false, true, false},    {Qt::Key_Q, ctrl, false, false, true},
        {Qt::Key_G, command, false, true, false}, {Qt::Key_G, command, false, false, true},
        {Qt::Key_G, command, true, true, true},   {Qt::Key_C, ctrl, false, true, true},
        {Qt::Key_W, ctrl, false, true, true},     {Qt::Key_C, command, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString() + (c.findShown ? " find" : "") +
                     (c.menuKeysWin ? " menu keys win" : ""));
        UserDefaults::standard().setValue(TerminalFollow::menuKeysWinKey, c.menuKeysWin);
        // The view is shared by the rows, so the bar is opened or closed when its state differs
        // from what the row needs.
        if (c.findShown && !f.view->isFindShown()) f.view->showFind();
        if (!c.findShown && f.view->isFindShown()) f.view->closeFind();
        EXPECT_EQ(takes(c.key, c.modifiers), c.terminalTakes);
    }
    // The defaults are shared by the whole process, so the key is removed to keep the last row's
    // value from reaching other tests.
    UserDefaults::standard().remove(TerminalFollow::menuKeysWinKey);
}

TEST(TerminalViewFind, RevealCentresAMatchOutsideTheVisibleLines) {
    Fixture f;
    QByteArray out;
    // Every line ends in a line break, so the cursor finishes on an empty last row. The screen
    // then holds rows - 1 lines, exactly 1000 have scrolled off, and the number in a row's text
    // equals its line position.
    for (int i = 0; i < 1000 + f.screen().rows() - 1; ++i)
        out +=
            "row " + QByteArray::number(i) + (i == 500 ? " needle" : "") + (i == 10 ? " pin" : "") + "\r\n";
    f.screen().feed(out);
    ASSERT_EQ(f.screen().scrollback().size(), 1000);
    const int rows = f.screen().rows();

    f.view->search(QStringLiteral("needle"), false);
    EXPECT_EQ(1000 - f.view->scrollOffset(), 500 - rows / 2);
    f.view->search(QStringLiteral("pin"), false);
    EXPECT_EQ(f.view->scrollOffset(), 1000); // limited to the very top
    // A match already visible does not move the view.
    f.view->scrollBy(-1000);
    f.view->search(QStringLiteral("row 1020"), false);
    EXPECT_EQ(f.view->scrollOffset(), 0);
}

// ---- Links

TEST(TerminalViewLinks, DetectorFindsWebAndMailAddressesOnly) {
    struct Case {
        const char* text;
        const char* url; // empty: none of the allowed kinds
    } cases[] = {
        {"go to https://example.org/a?b=1.", "https://example.org/a?b=1"},
        {"(see http://x.io/wiki/A_(b))", "http://x.io/wiki/A_(b)"},
        {"visit example.com/docs today", "http://example.com/docs"},
        {"www.kestrove.test", "http://www.kestrove.test"},
        {"mail me@example.net", "mailto:me@example.net"},
        {"ftp://files.example.org/x", "ftp://files.example.org/x"},
        {"open file:///tmp/x.com now", ""},
        {"notes.txt and a.b", ""},
    };
    for (const Case& c : cases) {
        QString found;
        // The detector may also return other kinds, such as the file address, so the schemes are
        // filtered here. This list is wider than what the view opens: ftp passes here, but open()
        // refuses it.
        for (const TerminalView::DetectedLink& link : TerminalView::detectLinks(QString::fromUtf8(c.text)))
            if (QStringList{"http", "https", "ftp", "mailto"}.contains(link.url.scheme()))
                found = link.url.toString();
        EXPECT_EQ(found, QString::fromUtf8(c.url)) << c.text;
    }
}

TEST(TerminalViewLinks, LinkAtFindsHyperlinksAndAddressesAcrossWraps) {
    Fixture f;
    // At 20 columns the second line, 35 characters long, breaks inside its address: the first 20
    // are on one row and the remaining 15 on the next.
    f.screen().resize(20, 6);
    f.feed("ESC]8;;file:///etc/hostsESC\\hostsESC]8;;ESC\\ plain\r\n"
           "look: https://example.org/long/path\r\n"
           "mail a@example.net");
    const int top = int(f.screen().scrollback().size());
    // Both halves of the wrapped address must give the whole URL. The last two rows lie before the
    // first line and just below the last of the six, where the answer must be no link and not an
    // access out of range.
    struct Case {
        Position at;
        const char* url;
    } cases[] = {
        {{top, 0}, "file:///etc/hosts"},
        {{top, 4}, "file:///etc/hosts"},
        {{top, 7}, ""},
        {{top + 1, 7}, "https://example.org/long/path"}, // before the wrap
        {{top + 2, 3}, "https://example.org/long/path"}, // after it
        {{top + 2, 18}, ""},                             // blanks after the text
        {{top + 3, 6}, "mailto:a@example.net"},
        {{-1, 0}, ""},
        {{top + 6, 0}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.view->linkAt(c.at).value_or(QUrl()).toString(), QString::fromUtf8(c.url))
            << c.at.line << "," << c.at.column;
}

TEST(TerminalViewLinks, CtrlClickOpensTheLinkUnderThePointer) {
    Fixture f;
    QList<QUrl> opened;
    test::standInDesktop([&opened](const QUrl& url) { opened.append(url); });
    f.feed("see https://example.org/x here");
    // Column 2 is in "see", column 8 in the address. Of the three clicks, just the one with Ctrl
    // on the address may open something.
    f.click(f.point(0, 2), Qt::ControlModifier);
    f.click(f.point(0, 8), Qt::ControlModifier);
    f.click(f.point(0, 9)); // without Ctrl: a click
    test::standInDesktop(nullptr);
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))}));
}

// A program can attach any URL to its output; only file, web and mail
// addresses are links, the rest is plain text that a click never opens.
TEST(TerminalViewLinks, OnlyFileWebAndMailHyperlinksOpen) {
    // The upper-case HTTPS row checks that the scheme is compared without regard to case.
    const struct {
        const char* target;
        bool opens;
    } cases[] = {
        {"file:///etc/hosts", true},    {"http://example.org/", true},   {"HTTPS://example.org/a", true},
        {"mailto:a@example.net", true}, {"ssh://host/", false},          {"smb://host/share", false},
        {"javascript:alert(1)", false}, {"x-scheme-handler:run", false}, {"ftp://example.org/", false},
        {"sftp://host/x", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        QList<QUrl> opened;
        test::standInDesktop([&opened](const QUrl& url) { opened.append(url); });
        // OSC 8 attaches the target to the word "link", so the visible text says nothing about
        // where it leads.
        f.feed((QByteArray("ESC]8;;") + c.target + "ESC\\linkESC]8;;ESC\\").constData());
        const std::optional<QUrl> link = f.view->linkAt({int(f.screen().scrollback().size()), 1});
        f.click(f.point(0, 1), Qt::ControlModifier);
        // Calling open() directly shows that it checks the scheme itself and does not rely on
        // linkAt() having done so. An allowed target is therefore opened twice, by the click and
        // by this call, and a refused one not at all.
        f.view->open(QUrl(QString::fromUtf8(c.target)));
        test::standInDesktop(nullptr);
        EXPECT_EQ(link.has_value(), c.opens) << c.target;
        EXPECT_EQ(opened.size(), c.opens ? 2 : 0) << c.target;
        // The caller owns the menu. "Open Link" comes first for an allowed target and is not the
        // first entry for a refused one.
        std::unique_ptr<QMenu> menu(f.view->menuFor(f.point(0, 1)));
        EXPECT_EQ(menu->actions()[0]->text() == QStringLiteral("Open Link"), c.opens) << c.target;
    }
}

// ---- The session's life (a real login shell)

TEST(TerminalViewSession, StartNowStartsOnceAtTheViewsSize) {
    TerminalView view;
    view.resize(500, 400);
    // Starts the shell without a window and without waiting for the size to settle.
    view.startNow();
    ASSERT_TRUE(waitFor([&] { return view.session().hasStarted(); }));
    const QSize expected = TerminalView::startSize(view.size(), view.cell());
    EXPECT_EQ(QSize(view.screen().columns(), view.screen().rows()), expected);

    // The view is never shown, and Qt holds back resize events for hidden widgets, so the grid
    // keeps its starting size. The second startNow() must not start over at the new size either.
    view.resize(300, 200);
    view.startNow(); // started already: nothing changes
    EXPECT_EQ(QSize(view.screen().columns(), view.screen().rows()), expected);
}

TEST(TerminalViewSession, SizeChangesWhileSettlingStartTheShellOnceAtTheLastSize) {
    QWidget window;
    auto* view = new TerminalView(&window);
    window.resize(700, 500);
    view->setGeometry(0, 0, 300, 200);
    window.show();
    view->resize(400, 300);
    view->resize(600, 400);
    // The start is queued, not done at once, so the sizes passed through during layout never reach
    // the shell. It begins when the event loop runs, with the grid for 600 by 400.
    EXPECT_TRUE(view->startQueued());
    EXPECT_FALSE(view->session().hasStarted());
    ASSERT_TRUE(waitFor([&] { return view->session().hasStarted(); }));
    const std::optional<QSize> grid = TerminalView::gridSize(QSizeF(600, 400), view->cell());
    EXPECT_EQ(QSize(view->screen().columns(), view->screen().rows()), *grid);

    // Later size changes resize the running shell.
    view->resize(500, 300);
    // Once the shell runs, a new size takes effect at once; there is no wait before the check.
    const std::optional<QSize> smaller = TerminalView::gridSize(QSizeF(500, 300), view->cell());
    EXPECT_EQ(QSize(view->screen().columns(), view->screen().rows()), *smaller);
}

TEST(TerminalViewSession, LeavingEveryWindowForASecondClosesTheShellMovingDoesNot) {
    QWidget first;
    QWidget second;
    auto* view = new TerminalView(&first);
    first.resize(500, 300);
    view->setGeometry(0, 0, 500, 300);
    first.show();
    second.resize(500, 300);
    second.show();
    // A non-null pty means that the shell is running.
    ASSERT_TRUE(waitFor([&] { return view->session().pty() != nullptr; }));

    // Out of every window, the close is pending; moved into another window
    // before it comes, it is called off and the shell stays.
    auto* pendingClose = view->findChild<QTimer*>(QStringLiteral("orphanCheck"));
    ASSERT_NE(pendingClose, nullptr);
    view->setParent(nullptr);
    EXPECT_TRUE(waitFor([&] { return pendingClose->isActive(); }));
    view->setParent(&second);
    // Changing the parent hides a widget in Qt, so it must be shown again.
    view->show();
    EXPECT_TRUE(waitFor([&] { return view->window() == &second && !pendingClose->isActive(); }));
    EXPECT_NE(view->session().pty(), nullptr);

    view->setParent(nullptr);
    // The close comes about a second after the view has left its window, hence the longer limit.
    ASSERT_TRUE(waitFor([&] { return view->session().pty() == nullptr; }, 5000));
    // Without a parent nothing else deletes the view.
    delete view;
}

TEST(TerminalViewSession, ClosingTheWindowClosesTheShell) {
    QWidget window;
    auto* view = new TerminalView(&window);
    window.resize(500, 300);
    view->setGeometry(0, 0, 500, 300);
    window.show();
    ASSERT_TRUE(waitFor([&] { return view->session().pty() != nullptr; }));
    // The window is closed but not destroyed: the view still exists as its child, so the shell
    // must end because of the closing and not through the view's destructor.
    window.close();
    ASSERT_TRUE(waitFor([&] { return view->session().pty() == nullptr; }, 5000));
}

TEST(TerminalViewSession, AfterTheShellEndsOnlyReturnStartsANewOne) {
    TerminalView view;
    view.resize(500, 300);
    view.startNow();
    ASSERT_TRUE(waitFor([&] { return view.session().hasStarted(); }));
    view.type("exit\r");
    ASSERT_TRUE(waitFor([&] { return view.session().hasExited(); }));

    // An ordinary key after the end must neither start a shell nor clear the exited state.
    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_TRUE(view.session().hasExited());
    EXPECT_EQ(view.session().pty(), nullptr);

    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view.session().pty() != nullptr; }));
    // The new shell starts afresh: the exited state is cleared and the scrollback is empty.
    EXPECT_FALSE(view.session().hasExited());
    EXPECT_TRUE(view.screen().scrollback().isEmpty());
}
