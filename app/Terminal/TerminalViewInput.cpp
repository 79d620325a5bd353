/*
 * Turns key presses, input-method text, pasted data and menu commands into bytes for the shell or
 * into actions of the view itself. Qt first offers a key as a ShortcutOverride, where the view
 * decides whether the window may have it; a key the view keeps returns as a press and runs through
 * keyPressEvent, handleShortcut and handleKey to type(). The first two stages must agree on which
 * Ctrl+Shift keys belong to the view. Scroll offset, selection ends and composing text are shared
 * by these paths, and typing resets the first two before writing. The context menu and the menus'
 * edit commands end in the same copy, paste and select methods.
 */
#include "Terminal/TerminalSettings.h"
#include "Terminal/TerminalView.h"

#include "Browser/Session/PaneServices.h"
#include "Design/OpenWith.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalInput.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Terminal/TerminalFindBar.h"
#include "Terminal/TerminalSession.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QThreadPool>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove {

namespace {

// Leaves out flags such as KeypadModifier, so that exact tests like mods == Qt::ShiftModifier also
// hold for keys on the number pad.
constexpr Qt::KeyboardModifiers relevantModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Gives none for a key without an encoding of its own; handleKey then goes on to the character the
// key produces.
std::optional<TerminalInput::Key> specialKey(int key) {
    using K = TerminalInput::Key;
    switch (key) {
    case Qt::Key_Up:
        return K::up();
    case Qt::Key_Down:
        return K::down();
    case Qt::Key_Left:
        return K::left();
    case Qt::Key_Right:
        return K::right();
    case Qt::Key_Home:
        return K::home();
    case Qt::Key_End:
        return K::end();
    case Qt::Key_PageUp:
        return K::pageUp();
    case Qt::Key_PageDown:
        return K::pageDown();
    case Qt::Key_Delete:
        return K::delete_();
    case Qt::Key_Insert:
    case Qt::Key_Help:
        return K::insert();
    case Qt::Key_Backspace:
        return K::backspace();
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return K::tab();
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return K::enter();
    case Qt::Key_Escape:
        return K::escape();
    default:
        break;
    }
    // Relies on Qt numbering the function keys in sequence: F1 gives 1 and F12 gives 12. F13 and
    // above give none.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return K::function(key - Qt::Key_F1 + 1);
    return std::nullopt;
}

// Meta is dropped here: TerminalInput gets to see Shift, Alt (as option) and Control.
TerminalInput::Modifiers inputModifiers(Qt::KeyboardModifiers modifiers) {
    TerminalInput::Modifiers result;
    if (modifiers & Qt::ShiftModifier) result.insert(TerminalInput::Modifiers::shift);
    if (modifiers & Qt::AltModifier) result.insert(TerminalInput::Modifiers::option);
    if (modifiers & Qt::ControlModifier) result.insert(TerminalInput::Modifiers::control);
    return result;
}

// The character a key gives without Control and Alt (Shift kept): printable
// ASCII only, else none.
std::optional<char32_t> plainCharacter(const QKeyEvent* event) {
    const int key = event->key();
    if (key < 0x20 || key > 0x7E) return std::nullopt;
    char32_t c = char32_t(key);
    // Qt reports letter keys by their capital whether or not Shift is down, so the A key alone has
    // to be lowered to 'a' and Shift+A stays 'A'. Caps Lock plays no part, as only the Shift flag
    // is looked at.
    if (c >= 'A' && c <= 'Z' && !(event->modifiers() & Qt::ShiftModifier)) c = c - 'A' + 'a';
    return c;
}

// Qt reports Shift+Tab as Key_Backtab, so a test for Key_Tab alone would miss it.
bool isTabKey(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

// Ctrl+Shift stands for the view's own shortcuts.
bool isCommand(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
}

// Must list the Ctrl+Shift keys that handleShortcut acts on. A key handled there but absent here
// would be left to the window's shortcuts by isShortcut. H is missing on purpose: isShortcut
// decides it by whether the find bar is shown.
bool isCommandKey(int key) {
    switch (key) {
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_A:
    case Qt::Key_K:
    case Qt::Key_T:
    case Qt::Key_W:
    case Qt::Key_F:
    case Qt::Key_G:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Backspace:
        return true;
    default:
        return false;
    }
}

// A stored size counts only from 8 to 32; with nothing stored, or a value outside that range,
// stepping starts from 12. A stored 14 stepped up gives 15, and a missing value gives 13.
void stepFontSize(int direction) {
    const QJsonValue stored = UserDefaults::standard().storedValue(TerminalView::fontSizeKey);
    const double s = stored.isDouble() ? stored.toDouble() : 0;
    const double size = (s >= 8 && s <= 32) ? s + direction : 12 + direction;
    TerminalView::setFontSize(size);
}

} // namespace

// ---- Events

bool TerminalView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        windowMoved();
        break;
    case QEvent::ShortcutOverride: {
        // Keys belong to the shell, not to window shortcuts, except the
        // Ctrl+Shift combinations the view does not use itself and the
        // program's menu keys a shell would also read.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting makes Qt deliver the key as an ordinary press; left unaccepted, it may trigger
        // a matching shortcut of the window. The view sends nothing to the shell at this stage, or
        // the key would arrive twice.
        if (!isShortcut(key) && !isProgramMenuKey(key)) event->accept();
        return true;
    }
    case QEvent::KeyPress: {
        // Tab and Backtab would otherwise move the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (isTabKey(key->key())) {
            keyPressEvent(key);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

// True means the window may have the key. The drawer test comes first because F4 has no Ctrl+Shift
// and would fail the isCommand test below.
bool TerminalView::isShortcut(QKeyEvent* event) const {
    const Qt::KeyboardModifiers mods = event->modifiers() & relevantModifiers;
    // The window's key for the terminal drawer (F4) closes the drawer from
    // inside it as well: the shell never gets it.
    if (QWidget* top = window()) {
        const QKeySequence pressed(QKeyCombination(mods, Qt::Key(event->key())));
        // The key is compared with the action's current shortcuts rather than a fixed code, so it
        // follows a change of the shortcut. While the action is disabled, the key is treated like
        // any other.
        for (const QAction* toggle : top->findChildren<QAction*>(QStringLiteral("toggleDrawer:")))
            if (toggle->isEnabled() && toggle->shortcuts().contains(pressed)) return true;
    }
    // Ctrl+Shift+Tab is held back from the window because handleShortcut offers it to onTabCommand
    // first.
    if (!isCommand(mods) || isTabKey(event->key())) return false;
    // With Alt or Meta added, the combination is not the view's own; handleShortcut turns it down
    // in the same way.
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return true;
    // Ctrl+Shift+H is the window's (Home) unless it steps back through matches.
    if (event->key() == Qt::Key_H) return !isFindShown();
    return !isCommandKey(event->key());
}

// Complements isShortcut, which keeps both of these keys for the view: Ctrl+Q lacks Shift, and G
// is in isCommandKey. They go to the window only while menuKeysWin() says so.
bool TerminalView::isProgramMenuKey(QKeyEvent* event) const {
    if (!TerminalFollow::menuKeysWin()) return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & relevantModifiers;
    // Quit.
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_Q) return true;
    // Go to Folder…, while the find bar doesn't step with it.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_G) return !isFindShown();
    return false;
}

// Refusing to move on keeps the keyboard focus in the terminal, where Tab is input for the shell.
bool TerminalView::focusNextPrevChild(bool) {
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    // Keys the find field leaves alone come here too: only the view's own
    // Ctrl+Shift shortcuts apply to them, nothing goes to the shell.
    QWidget* focused = QApplication::focusWidget();
    // Qt passes a key that a child widget ignored on to its parent, so the focus can still be in
    // the find field when this runs.
    const bool fromChild = focused && focused != this && isAncestorOf(focused);
    if (fromChild && !isCommand(event->modifiers() & relevantModifiers)) {
        event->ignore();
        return;
    }
    if (handleShortcut(event))
        event->accept();
    else
        event->ignore();
}

// True means the key was used, including keys handed to handleKey. False makes keyPressEvent
// ignore the event, so Qt offers it to the parent widget.
bool TerminalView::handleShortcut(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & relevantModifiers;
    const int key = event->key();

    // Ctrl+Tab and Ctrl+Shift+Tab switch tabs when the owner takes them.
    if (isTabKey(key) && (mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::MetaModifier))) {
        const bool backwards = key == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
        if (onTabCommand && onTabCommand(backwards ? TabCommand::previous : TabCommand::next)) return true;
        // Without an owner, or when the owner declines, the key goes to the shell as a Tab with
        // its modifiers.
        handleKey(event);
        return true;
    }
    if (!isCommand(mods)) {
        handleKey(event);
        return true;
    }
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return false;

    switch (key) {
    case Qt::Key_C:
        copy();
        return true;
    case Qt::Key_V:
        paste();
        return true;
    case Qt::Key_A:
        selectAll();
        return true;
    case Qt::Key_K:
        clearBuffer();
        return true;
    case Qt::Key_T:
        // If the owner declines, the break leads to the second switch, which has no case for T or
        // W, and the key is reported as unused.
        if (onTabCommand && onTabCommand(TabCommand::newTab)) return true;
        break;
    case Qt::Key_W:
        if (onTabCommand && onTabCommand(TabCommand::close)) return true;
        break;
    case Qt::Key_F:
        showFind();
        return true;
    case Qt::Key_G:
        // The key counts as used even while the find bar is hidden, so it does nothing then
        // instead of travelling on.
        if (isFindShown()) step(1);
        return true;
    case Qt::Key_H:
        // Ctrl+Shift+G is already Next: Previous takes the key next to it.
        if (!isFindShown()) return false;
        step(-1);
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        stepFontSize(1);
        return true;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        stepFontSize(-1);
        return true;
    default:
        break;
    }
    // These send the control characters that common shell line editors bind by default: Ctrl+E
    // moves to the end of the line, Ctrl+A to its start, and Ctrl+U deletes back from the cursor.
    switch (key) {
    case Qt::Key_Right:
        type(QByteArray(1, '\x05'));
        return true;
    case Qt::Key_Left:
        type(QByteArray(1, '\x01'));
        return true;
    case Qt::Key_Backspace:
        type(QByteArray(1, '\x15'));
        return true;
    default:
        return false;
    }
}

// The order of the tests matters: an ended shell takes nothing but Return, composing text blocks
// the rest, special keys come before characters, and Control comes before Alt as Meta.
void TerminalView::handleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & relevantModifiers;
    const int key = event->key();
    const TerminalScreen& s = screen();

    if (shellEnded()) {
        // Return or Enter starts a new shell in the folder startFolder names, or with an empty URL
        // if no callback is set. Other keys are swallowed, since there is no shell to read them.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_scrollOffset = 0;
            m_session->restart(startFolder ? startFolder() : QUrl());
            update();
        }
        return;
    }
    // While the input method composes, its keys are its own.
    if (!m_marked.isEmpty()) return;

    if (std::optional<TerminalInput::Key> special = specialKey(key)) {
        // Pages through the scrollback, keeping one line of the previous page in sight: 24 rows
        // move by 23, and a single row still moves by 1. On the alternate screen the key goes to
        // the program instead.
        if (mods == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown) &&
            !s.isAlternateScreen()) {
            const qint64 page = std::max(s.rows() - 1, 1);
            scrollBy(key == Qt::Key_PageUp ? page : -page);
            return;
        }
        TerminalInput::Modifiers modifiers = inputModifiers(mods);
        // Backtab already implies Shift, but the event's modifiers need not say so; without this
        // it could be encoded as a plain Tab.
        if (key == Qt::Key_Backtab) modifiers.insert(TerminalInput::Modifiers::shift);
        // The cursor-key mode is read at each press because programs switch it: Up is commonly ESC
        // [ A in normal mode and ESC O A in application mode.
        type(TerminalInput::encode(*special, modifiers, s.applicationCursorKeys()));
        return;
    }

    const std::optional<char32_t> plain = plainCharacter(event);
    if (mods & Qt::ControlModifier) {
        if (plain) {
            // A character with no control byte falls through to the text Qt supplies. With Alt
            // also down, ESC goes first: Ctrl+Alt+C sends ESC and then the control byte for 'c',
            // whatever the Meta setting is.
            if (const std::optional<uint8_t> byte = TerminalInput::control(*plain)) {
                QByteArray bytes;
                if (mods & Qt::AltModifier) bytes.append('\x1b');
                bytes.append(char(*byte));
                type(bytes);
                return;
            }
        }
    }
    // Alt+B sends ESC and 'b', Alt+Shift+B sends ESC and 'B'. With the setting off, or for a key
    // outside printable ASCII, the text below is used, so Alt can still compose characters.
    if (optionAsMeta() && (mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && plain) {
        QByteArray bytes(1, '\x1b');
        bytes.append(char(*plain));
        type(bytes);
        return;
    }
    const QString text = event->text();
    // Keys that produce no text, such as a modifier pressed by itself, send nothing.
    if (!text.isEmpty()) type(text.toUtf8());
}

// Typing returns the view to the bottom and drops the selection before the bytes go out. Focus
// reports and pastes call writeToShell directly, since they must not clear the selection.
void TerminalView::type(const QByteArray& bytes) {
    if (m_scrollOffset != 0) {
        m_scrollOffset = 0;
        update();
    }
    if (m_anchor) {
        m_anchor.reset();
        m_head.reset();
        update();
    }
    writeToShell(bytes);
}

// ---- Input methods

void TerminalView::insertText(const QString& text) {
    m_marked.clear();
    if (!text.isEmpty()) type(text.toUtf8());
    update();
}

// One event may commit text and begin a new composition. The commit is handled first because
// insertText clears m_marked; the other order would wipe the new preedit text. An event with both
// strings empty cancels the composition: insertText clears m_marked and types nothing.
void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() || event->preeditString().isEmpty())
        insertText(event->commitString());
    if (!event->preeditString().isEmpty() || !m_marked.isEmpty()) {
        m_marked = event->preeditString();
        update();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const TerminalScreen& s = screen();
        // Scrolling back moves the cursor's row down in the view: a cursor on row 5 with an offset
        // of 3 is drawn on row 8. The input method places its window by this rectangle.
        const qint64 row = s.cursorY() + m_scrollOffset;
        return QRectF(m_inset.width() + s.cursorX() * m_cell.width(),
                      m_inset.height() + row * m_cell.height(), m_cell.width(), m_cell.height())
            .toRect();
    }
    case Qt::ImFont:
        return m_faces ? m_faces->regular : font();
    // The shell's line is not text the input method can edit, so it is told of an empty text with
    // the cursor at 0.
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// ---- Focus

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (screen().focusReporting()) writeToShell(QByteArrayLiteral("\x1b[I"));
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (screen().focusReporting()) writeToShell(QByteArrayLiteral("\x1b[O"));
    update();
}

// ---- Selection text and clipboard

std::optional<QString> TerminalView::selectedText() const {
    // The ends may lie in either order, since a selection can be dragged backwards. Equal ends are
    // a mere click and count as no selection.
    if (!m_anchor || !m_head || *m_anchor == *m_head) return std::nullopt;
    const Position start = std::min(*m_anchor, *m_head);
    const Position end = std::max(*m_anchor, *m_head);
    const QString text =
        screen().text(int(start.line), int(start.column), int(end.line), int(end.column - 1));
    if (text.isEmpty()) return std::nullopt;
    return text;
}

void TerminalView::copy() {
    const std::optional<QString> text = selectedText();
    if (!text) {
        QApplication::beep();
        return;
    }
    QGuiApplication::clipboard()->setText(*text);
}

// Fills the separate selection clipboard that X11 offers for middle-click pasting. Unlike copy(),
// it stays silent when nothing is selected or the platform has no such clipboard.
void TerminalView::offerSelection() {
    QClipboard* board = QGuiApplication::clipboard();
    if (!board->supportsSelection()) return;
    if (const std::optional<QString> text = selectedText()) board->setText(*text, QClipboard::Selection);
}

// Files win over text: if the clipboard holds file URLs, their quoted paths are pasted, otherwise
// its plain text. The selection argument picks the selection clipboard instead of the ordinary
// one.
void TerminalView::paste(bool selection) {
    QClipboard* board = QGuiApplication::clipboard();
    if (selection && !board->supportsSelection()) return;
    const QMimeData* data = board->mimeData(selection ? QClipboard::Selection : QClipboard::Clipboard);
    if (!data) return;
    const bool bracketed = screen().bracketedPaste();
    QByteArray bytes;
    QStringList words;
    for (const QUrl& url : data->urls()) {
        // Web addresses are skipped, so a clipboard with nothing but those ends up in the text
        // branch.
        if (url.scheme() != QLatin1String("file")) continue;
        // Quoted for the shell that runs; a name is never pasted with a byte
        // left out or changed.
        const std::optional<QByteArray> word =
            TerminalInput::shellWord(FileUrl::path(url), m_session->syntax());
        // One name that cannot be quoted stops the whole paste. Nothing has been written at this
        // point, so the shell never gets part of the list.
        if (!word) {
            QApplication::beep();
            m_session->explainUntypedPath("The names were not pasted");
            return;
        }
        words.append(FileName::decode(*word));
    }
    if (!words.isEmpty()) {
        // Names that are not UTF-8 travel as their escapes and come back as
        // their exact bytes.
        bytes = FileName::encode(
            QString::fromUtf8(TerminalInput::paste(words.join(QLatin1Char(' ')) + u' ', bracketed)));
    } else {
        const QString text = data->text();
        if (text.isEmpty()) return;
        bytes = TerminalInput::paste(text, bracketed);
    }
    m_scrollOffset = 0;
    update();
    writeToShell(bytes);
}

void TerminalView::selectAll() {
    const TerminalScreen& s = screen();
    m_anchor = Position{0, 0};
    // The head is one past the last column, as selectedText subtracts one from the end.
    m_head = Position{s.totalLines() - 1, s.columns()};
    update();
}

void TerminalView::clearBuffer() {
    // The selection has to go along with the scrollback: its line numbers count from the buffer's
    // first line and would point at other text afterwards.
    screen().clearScrollback();
    m_scrollOffset = 0;
    m_anchor.reset();
    m_head.reset();
    // Form feed is Ctrl+L, on which common shells clear the screen and redraw the prompt. It is
    // held back while another program is in the foreground, as that program would read it as
    // input.
    if (PseudoTerminal* pty = m_session->pty(); pty && pty->isShellInForeground())
        pty->write(QByteArray(1, '\x0c'));
    update();
}

void TerminalView::toggleOptionMeta() {
    UserDefaults::standard().setValue(optionAsMetaKey, !optionAsMeta());
}

// ---- Links

void TerminalView::openLinkItem(const QUrl& url) {
    if (!url.isEmpty()) open(url);
}

void TerminalView::copyLinkItem(const QUrl& url) {
    if (!url.isEmpty()) QGuiApplication::clipboard()->setText(url.toString(QUrl::FullyEncoded));
}

// Addresses outside isOpenable's schemes are refused with a beep. A desktop opener, if one is set,
// takes all the others; the steps after it apply only without one.
void TerminalView::open(const QUrl& url) {
    if (!isOpenable(url)) {
        QApplication::beep();
        return;
    }
    if (DesktopOpener* const desktop = PaneServices::application().desktop) {
        desktop->open(url);
        return;
    }
    if (url.scheme() != QLatin1String("file")) {
        OpenWith::openInDefaultApp(url);
        return;
    }
    // Whether the file exists is asked off the main thread (the path may lie
    // on a slow or hung file system).
    const QByteArray path = FileUrl::path(url);
    // The work function captures a copy of the path and touches no member of the view, since it
    // runs on another thread.
    WorkPools::run(
        WorkPools::forPath(path), this,
        [path] {
            struct ::stat st {};
            return FileCalls::statAt(AT_FDCWD, path.constData(), &st, true) == 0;
        },
        [url](bool exists) {
            if (exists)
                Reveal::reveal(url);
            else
                OpenWith::openInDefaultApp(url);
        });
}

// ---- Context menu

QMenu* TerminalView::menuFor(const QPointF& point) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("terminalMenu"));
    QPointer<TerminalView> weak(this);
    if (const std::optional<QUrl> link = linkAt(position(point, true))) {
        // The address is copied into the actions, so output that scrolls the text while the menu
        // is open does not change which link they use.
        const QUrl url = *link;
        QAction* openLink = menu->addAction(L("Open Link"), this, [weak, url] {
            if (weak) weak->openLinkItem(url);
        });
        openLink->setData(url);
        QAction* copyLink = menu->addAction(L("Copy Link"), this, [weak, url] {
            if (weak) weak->copyLinkItem(url);
        });
        copyLink->setData(url);
        menu->addSeparator();
    }
    QAction* copyAction = menu->addAction(L("Copy"), this, &TerminalView::copy);
    copyAction->setEnabled(m_anchor && m_head && *m_anchor != *m_head);
    // The triggered signal's checked flag arrives as paste's selection argument. This action is
    // not checkable, so the flag is false and the ordinary clipboard is used.
    menu->addAction(L("Paste"), this, &TerminalView::paste);
    menu->addAction(L("Select All"), this, &TerminalView::selectAll);
    menu->addSeparator();
    menu->addAction(L("Clear"), this, &TerminalView::clearBuffer);
    menu->addAction(L("Find…"), this, &TerminalView::showFind);
    menu->addSeparator();
    QAction* meta = menu->addAction(L("Use Alt as Meta Key"), this, &TerminalView::toggleOptionMeta);
    meta->setCheckable(true);
    meta->setChecked(optionAsMeta());
    if (extraMenuItems) {
        const QList<QAction*> extra = extraMenuItems();
        if (!extra.isEmpty()) {
            menu->addSeparator();
            for (QAction* action : extra)
                menu->addAction(action);
        }
    }
    return menu;
}

// ---- The menus' edit commands

bool TerminalView::respondsTo(const QString& command) const {
    return command == u"copy:" || command == u"paste:" || command == u"selectAll:";
}

// Returns whether the command is available now and resets the item's title; item may be null.
// Every command but copy: and paste: is titled Select All, so respondsTo should be asked first.
bool TerminalView::validate(const QString& command, QAction* item) {
    // The item may still show a title a pane gave it ("Copy 2 Items").
    if (command == u"copy:") {
        if (item) item->setText(L("Copy"));
        return m_anchor && m_head && *m_anchor != *m_head;
    }
    if (item) item->setText(command == u"paste:" ? L("Paste") : L("Select All"));
    return true;
}

// Commands not listed in respondsTo are ignored without a sound.
void TerminalView::perform(const QString& command) {
    if (command == u"copy:")
        copy();
    else if (command == u"paste:")
        paste();
    else if (command == u"selectAll:")
        selectAll();
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    const TerminalScreen& s = screen();
    // A program that tracks the mouse gets the right click itself. Holding Alt brings up the menu
    // all the same, as do the keyboard's menu key and a shell that has ended.
    if (event->reason() == QContextMenuEvent::Mouse && s.mouseMode() != TerminalMouseMode::off &&
        !(event->modifiers() & Qt::AltModifier) && !shellEnded()) {
        event->accept(); // the press went to the program instead
        return;
    }
    QMenu* menu = menuFor(event->pos());
    // exec() returns once the menu is closed; deleting it then keeps old menus from piling up as
    // children of the view.
    menu->exec(event->globalPos());
    delete menu;
}

} // namespace kestrove
