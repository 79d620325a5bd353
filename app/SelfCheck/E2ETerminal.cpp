// The self-check's terminal stretches: the shell and the folder pane follow
// each other (never typing into a running program), a resized terminal
// tells its program the new size, find walks the matches, links written by
// a program or as plain text are found under the text, long lines rewrap,
// an inline picture lands on the screen, tabs keep their own shells, and
// the drawer under a pane is a terminal in the pane's folder.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneTree.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalDrawer.h"
#include "Terminal/TerminalFindBar.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalSettings.h"
#include "Terminal/TerminalView.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSplitter>

using namespace kestrove;

namespace E2E {

namespace {

// Drives a live terminal view with synthetic keys and mouse drags, then polls the screen text, the
// pseudo-terminal and the pane's folder until the expected state shows. The scenarios share one
// ModuleRun, which carries the window, the pane, the terminal and the two folders.
// terminalFollowScenarios must come before terminalFindScenarios in the same terminal, because it
// prints the find-me lines and the LINKED line that the latter searches, clicks under and rewraps.
// Settings, window size and divider are put back after use, so that a later step starts from the
// state it expects.
const QString linkAddress = QStringLiteral("https://example.com/e2e");
// Its host has 13 characters, so the printed line is 34 characters long.
const QString plainAddress = QStringLiteral("https://kestrove.test/x");
// The line as the screen shows it once the escape sequences are consumed: 11 characters of text
// and 23 of address make the 34 that the rewrap step compares column counts with.
const QString linkedLine = QStringLiteral("LINKED see ") + plainAddress;

// No terminal gives an empty string, so a poll for some text simply stays false.
QString screenText(const TerminalView* terminal) {
    return terminal ? terminal->session().screen().fullText() : QString();
}

// A missing terminal or pseudo-terminal also counts as true; false means that a shell is known to
// hold the foreground.
bool programInForeground(const TerminalView* terminal) {
    const PseudoTerminal* pty = terminal ? terminal->session().pty() : nullptr;
    return !pty || !pty->isShellInForeground();
}

// Both paths are standardized first, so two spellings of one folder compare equal. No pane gives
// false.
bool paneIsIn(const FolderViewController* pane, const QByteArray& folder) {
    return pane &&
           FileUrl::standardizedPath(FileUrl::path(pane->folder())) == FileUrl::standardizedPath(folder);
}

// The newest line that begins with LINKED: its index, or -1.
int linkedLineIndex(const TerminalScreen& screen) {
    // Goes from the bottom up so that the latest output wins. Matching only the start of a line
    // passes over the echoed printf command, where LINKED stands in the middle.
    for (int i = screen.totalLines() - 1; i >= 0; --i)
        if (screen.line(i).text().startsWith(QStringLiteral("LINKED"))) return i;
    return -1;
}

// Drags the divider before `pane` in its split view by `dx` points.
void dragDivider(QWidget* pane, int dx) {
    auto* split = pane ? qobject_cast<QSplitter*>(pane->parentWidget()) : nullptr;
    const int index = split ? split->indexOf(pane) : -1;
    // A splitter's handle i lies between widgets i - 1 and i, and handle 0 is always hidden, so
    // the first widget has no divider to drag. The -1 for a pane outside a splitter ends here too.
    if (index < 1) return;
    QSplitterHandle* handle = split->handle(index);
    const QPoint from = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    // The halfway move gives the splitter a real drag with motion before the end point. A positive
    // dx moves the divider to the right and so narrows the pane after it.
    QTest::mouseMove(handle, from + QPoint(dx / 2, 0));
    QTest::mouseMove(handle, from + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(dx, 0));
}

// A 16 x 8 picture, every pixel red, as PNG in Base64.
QByteArray redPicture() {
    QImage image(16, 8, QImage::Format_RGB888);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Base64 uses only letters, digits, +, / and =, so the result can stand inside a single-quoted
    // printf format without any escaping.
    return buffer.data().toBase64();
}

} // namespace

Task<void> terminalFollowScenarios(ModuleRun& m) {
    FolderViewController* const pane = m.folderPane;
    if (!pane || !m.terminal) co_return;
    const QByteArray root = m.root;
    const QByteArray other = m.other;

    pane->session().goTo(FileUrl::fromPath(other, true));
    check(QStringLiteral("the shell follows the pane into another folder"),
          co_await until(15, [&] { return shellIsIn(m.terminal, other); }));

    // The terminal menu's "Pane Follows the Shell's Folder", then a cd.
    const auto togglePaneFollows = [] {
        QObject owner;
        for (QAction* item : TerminalFollow::menuItems(&owner))
            if (item->objectName() == u"PaneFollowsShell") item->trigger();
    };
    togglePaneFollows();
    co_await until(5, [&] { return shellAtPrompt(m.terminal); });
    QString quotedRoot = QString::fromUtf8(root);
    quotedRoot.replace(u'\'', QStringLiteral("'\\''"));
    typeInto(m.terminal, QStringLiteral(" cd '") + quotedRoot + QStringLiteral("'\r"));
    check(QStringLiteral("with Pane Follows the Shell on, a cd in the shell takes the pane there"),
          co_await until(15, [&] { return paneIsIn(pane, root); }));
    togglePaneFollows();
    co_await until(5, [&] { return shellAtPrompt(m.terminal) && shellIsIn(m.terminal, root); });

    // A program in the foreground: following the pane must type nothing.
    typeInto(m.terminal, QStringLiteral("cat\r"));
    const bool programRuns = co_await until(10, [&] { return programInForeground(m.terminal); });
    // The screen as it stands once the echo of the command has settled.
    QString snapshot = screenText(m.terminal);
    for (int i = 0; i < 20; ++i) {
        co_await wait(0.3);
        const QString now = screenText(m.terminal);
        if (now == snapshot) break;
        snapshot = now;
    }
    pane->session().goTo(FileUrl::fromPath(other, true));
    co_await until(5, [&] { return FileUrl::lastPathComponent(FileUrl::path(pane->folder())) == "Other"; });
    co_await wait(0.8);
    check(QStringLiteral("while a program runs in the terminal, following the pane types nothing into it"),
          programRuns && programInForeground(m.terminal) && screenText(m.terminal) == snapshot);
    if (m.terminal) QTest::keyClick(m.terminal, Qt::Key_C, Qt::ControlModifier);
    check(QStringLiteral("once the shell is back at its prompt it catches up with the pane"),
          co_await until(15, [&] { return shellIsIn(m.terminal, other); }));

    // The window gets narrower and shorter: the terminal's program is told.
    pane->session().goTo(FileUrl::fromPath(root, true));
    co_await until(15, [&] { return paneIsIn(pane, root) && shellIsIn(m.terminal, root); });
    QMainWindow* top = m.window ? m.window->window() : nullptr;
    const QRect frame = top ? top->geometry() : QRect();
    const auto size = [&] {
        const TerminalScreen& screen = m.terminal->session().screen();
        return QSize(screen.columns(), screen.rows());
    };
    const QSize before = m.terminal ? size() : QSize();
    if (top) top->resize(frame.width() - 120, frame.height() - 90);
    co_await until(5, [&] { return m.terminal && size() != before; });
    co_await until(5, [&] { return shellAtPrompt(m.terminal); });
    const QSize now = m.terminal ? size() : QSize();
    const QString expected = QStringLiteral("%1 %2").arg(now.height()).arg(now.width());
    typeInto(m.terminal, QStringLiteral("stty size\r"));
    const bool told = co_await until(10, [&] { return screenText(m.terminal).contains(expected); });
    check(QStringLiteral("resizing the terminal tells the program its new size"), now != before && told);
    if (top) top->setGeometry(frame);
    co_await until(5, [&] { return m.terminal && size() == before; });
    co_await until(5, [&] { return shellAtPrompt(m.terminal); });

    // Output for find and links: three numbered lines, then a link.
    typeInto(m.terminal, QStringLiteral("for i in 1 2 3; do echo find-me-$i; done; printf '\\033]8;;") +
                             linkAddress + QStringLiteral("\\033\\\\LINKED\\033]8;;\\033\\\\ see ") +
                             plainAddress + QStringLiteral("\\n'\r"));
    co_await until(10, [&] {
        const QString text = screenText(m.terminal);
        return text.contains(QStringLiteral("find-me-3\n")) && text.contains(QStringLiteral("LINKED see"));
    });
}

Task<void> terminalFindScenarios(ModuleRun& m) {
    if (!m.terminal) co_return;
    TerminalView* const terminal = m.terminal;

    // Ctrl+Shift+F, then the text into the find field.
    terminal->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(terminal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QLineEdit* field = terminal->findBar() ? terminal->findBar()->field() : nullptr;
    if (field) QTest::keyClicks(field, QStringLiteral("find-me-"));
    check(QStringLiteral("Ctrl+Shift+F in the terminal finds every match, newest current"), co_await until(10, [&] {
              return terminal->isFindShown() && terminal->matches().size() >= 3 &&
                     terminal->currentMatch() == terminal->matches().size() - 1;
          }));
    const qint64 newest = terminal->currentMatch();
    if (field) QTest::keyClick(field, Qt::Key_Return);
    check(QStringLiteral("the next match goes round to the first"),
          newest > 0 && terminal->currentMatch() == 0);
    if (field) QTest::keyClick(field, Qt::Key_Escape);
    check(QStringLiteral("closing find clears the matches"),
          co_await until(10, [&] { return !terminal->isFindShown() && terminal->matches().isEmpty(); }));

    // What a click would open under the link's text and under the plain address.
    const TerminalScreen& screen = terminal->session().screen();
    const int linked = linkedLineIndex(screen);
    const std::optional<QUrl> link = linked >= 0 ? terminal->linkAt({linked, 2}) : std::nullopt;
    check(QStringLiteral("a program's OSC 8 link is found under its text"),
          link && link->toString() == linkAddress);
    const qsizetype https =
        linked >= 0 ? std::max<qsizetype>(0, screen.line(linked).text().indexOf(QStringLiteral("https"))) : 0;
    const std::optional<QUrl> plain = linked >= 0 ? terminal->linkAt({linked, https + 4}) : std::nullopt;
    check(QStringLiteral("a web address written in the text is a link too"),
          plain && plain->host() == QUrl(plainAddress).host());

    // The terminal menu's "Use Alt as Meta Key": once ticked, Alt+B reaches
    // the program as Escape and "b" (a line read and shown byte by byte).
    const auto chooseMeta = [terminal] {
        std::unique_ptr<QMenu> menu(terminal->menuFor(QPointF(4, 4)));
        for (QAction* action : menu->actions())
            if (action->text() == L("Use Alt as Meta Key")) {
                action->trigger();
                return true;
            }
        return false;
    };
    const bool metaBefore = TerminalView::optionAsMeta();
    bool metaChosen = true;
    if (!metaBefore) metaChosen = chooseMeta();
    co_await until(5, [&] { return shellAtPrompt(terminal); });
    // Read by a program of its own, so that the keys wait for it in the
    // terminal once it is in the foreground, not in the shell's line editor.
    typeInto(terminal, QStringLiteral("sh -c 'read -r x; printf %s \"$x\" | od -An -c'\r"));
    co_await until(10, [&] { return programInForeground(terminal); });
    QTest::keyClick(terminal, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(terminal, Qt::Key_Return);
    const bool escaped =
        co_await until(5, [&] { return screenText(terminal).contains(QStringLiteral("033   b")); });
    check(QStringLiteral("Alt as Meta can be switched on"), metaChosen && escaped);
    co_await until(5, [&] { return shellAtPrompt(terminal); });
    if (TerminalView::optionAsMeta() != metaBefore) chooseMeta();

    // The divider dragged until the terminal is narrower than the line, then back.
    QWidget* module = m.terminalPane;
    const int columns = screen.columns();
    const int cell = std::max(1, terminal->width() / std::max(1, columns));
    const int narrowBy = std::max(0, terminal->width() - 26 * cell);
    dragDivider(module, narrowBy);
    const bool narrowed = co_await until(10, [&] { return terminal->session().screen().columns() < 34; });
    bool wrapped = false;
    const TerminalScreen& narrow = terminal->session().screen();
    for (int i = 0; narrowed && i < narrow.totalLines() && !wrapped; ++i)
        wrapped = narrow.line(i).wrapped;
    dragDivider(module, -narrowBy);
    const bool widened = co_await until(10, [&] { return terminal->session().screen().columns() >= 34; });
    check(QStringLiteral("narrowing the terminal rewraps long lines and widening joins them back"),
          narrowed && wrapped && widened && screenText(terminal).contains(linkedLine));

    co_await until(5, [&] { return shellAtPrompt(m.terminal); });
    typeInto(m.terminal, QStringLiteral("printf '\\033]1337;File=inline=1:") +
                             QString::fromLatin1(redPicture()) + QStringLiteral("\\a\\n'\r"));
    check(
        QStringLiteral("an inline picture from the shell is placed in the terminal"),
        co_await until(10, [&] { return m.terminal && !m.terminal->session().screen().images().isEmpty(); }));
}

Task<void> terminalTabScenarios(ModuleRun& m) {
    if (!m.terminal) co_return;
    auto* tabs = qobject_cast<PaneTerminal*>(m.terminal->parentWidget());
    // The tab holder may be several levels above the view, so the parents are climbed until one is
    // a PaneTerminal.
    for (QWidget* up = m.terminal; up && !tabs; up = up->parentWidget())
        tabs = qobject_cast<PaneTerminal*>(up);
    if (!tabs) co_return;
    // These become null when the widget is deleted, which can happen while the coroutine is
    // suspended.
    QPointer<TerminalView> first = m.terminal;
    QPointer<PaneTerminal> holder = tabs;

    QTest::keyClick(first, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    const auto current = [&]() -> TerminalView* { return holder ? holder->currentTab() : nullptr; };
    // Exactly two tabs are expected, so the scenario has to start with one.
    check(QStringLiteral("Ctrl+Shift+T opens a second terminal tab with its own shell"), co_await until(15, [&] {
              TerminalView* now = current();
              return holder && holder->tabs().size() == 2 && now && now != first && now->session().pty() &&
                     now->session().pty()->isRunning();
          }));
    check(QStringLiteral("the shell in a new tab starts in the pane's folder"), co_await until(15, [&] {
              return current() && current() != first && shellIsIn(current(), m.root);
          }));
    // Stays null if no second tab came up; the keys meant for it are then not sent.
    QPointer<TerminalView> second = current() != first ? current() : nullptr;
    // Ctrl+Shift+Tab back to the first tab.
    if (second) QTest::keyClick(second, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    // Qt reports Shift+Tab as Key_Backtab, which is why the key sent above isn't Key_Tab.
    check(QStringLiteral("…and switching tabs brings the first back"),
          current() == first && first && first->isVisible());
    // Ctrl+Shift+W in the second tab closes it.
    if (holder && second) {
        // The first tab is current at this point, so the second is selected before it gets the
        // closing key.
        holder->select(int(holder->tabs().indexOf(second)));
        QTest::keyClick(second, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    }
    check(QStringLiteral("closing a tab ends its shell and keeps the other"), co_await until(10, [&] {
              return holder && holder->tabs().size() == 1 && current() == first && first->session().pty() &&
                     first->session().pty()->isRunning();
          }));
}

Task<void> terminalDrawerScenario(ModuleRun& m) {
    FolderViewController* const pane = m.folderPane;
    if (!pane || !m.window) co_return;
    focusFileView(pane);
    // The command is a toggle: the same item at the end closes what this opens.
    chooseMenuItem(m.window, QStringLiteral("toggleDrawer:"));
    co_await wait(0.3);
    QPointer<TerminalDrawer> drawer = pane->findChild<TerminalDrawer*>();
    QPointer<TerminalView> tab = drawer && drawer->pane() ? drawer->pane()->currentTab() : nullptr;
    if (tab) tab->startNow();
    const bool found = drawer && tab;
    bool running = false;
    if (found)
        running = co_await until(15, [&] {
            return drawer && drawer->isVisible() && tab && tab->session().pty() &&
                   tab->session().pty()->isRunning() && shellIsIn(tab, m.root);
        });
    check(QStringLiteral("the drawer is a terminal in the pane's folder"), found && running);
    if (tab && tab->session().pty()) m.shells.append(tab->session().pty()->pid());
    // The pane goes into a folder and back out: the drawer's shell goes
    // with it each time.
    const QByteArray sub = FileUrl::joinPath(m.root, "Sub");
    bool followed = false;
    // Without a running shell the moves are skipped and followed stays false, so the check below
    // fails.
    if (found && running) {
        co_await showFolder(pane, sub, 1);
        const bool inSub = co_await until(15, [&] { return tab && shellIsIn(tab, sub); });
        pane->goTo(FileUrl::fromPath(m.root, true));
        const bool outAgain = co_await until(15, [&] { return tab && shellIsIn(tab, m.root); });
        // Being in the root afterwards counts only together with having been in Sub, since a shell
        // that never moved would be in the root too.
        followed = inSub && outAgain;
    }
    check(QStringLiteral("the drawer's shell follows the pane into a folder and back"), followed);
    focusFileView(pane);
    chooseMenuItem(m.window, QStringLiteral("toggleDrawer:"));
}

} // namespace E2E
