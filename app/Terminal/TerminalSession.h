#pragma once

#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalInput.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class TerminalScreen;

// The shell a terminal starts; without one in the pane services, the user's
// login shell. Asked on a worker thread while the terminal starts.
class TerminalHost {
public:
    virtual ~TerminalHost() = default;
    virtual PseudoTerminal::Shell loginShell() = 0;
};

// One shell for one terminal view: the screen that interprets the shell's
// output, the pseudo-terminal that runs the user's login shell, and an inbox
// that carries the output from the reading thread to the main thread in
// batches. Tells its owner when the screen changed, when the shell's folder
// changed and when the shell ended; takes the shell to a folder on request once
// it is back at its prompt; restarts an ended shell. Every live shell is listed
// in a class-wide registry so that quitting hangs them all up.
//
// Main thread only (the inbox is the one thing the reading thread touches).
class TerminalSession : public QObject {
public:
    // Output not yet shown, shared between the reading thread and the main thread.
    struct Inbox;

    TerminalSession();
    ~TerminalSession() override;

    // The terminal's content (80 × 24 at first), kept across restarts.
    TerminalScreen& screen() const { return *m_screen; }
    // The running shell; none before the first start, after the shell ended and
    // after close().
    PseudoTerminal* pty() const { return m_pty.get(); }
    std::shared_ptr<PseudoTerminal> ptyShared() const { return m_pty; }

    // Set by owners after creation; called on the main thread.
    std::function<void()> onUpdate;                      // content or size changed
    std::function<void(const QUrl& folder)> onDirectory; // the shell's folder changed
    std::function<void()> onExit;                        // the shell ended
    std::function<void()> onSent;                        // the shell was sent to a folder

    // The shell ended, or the last start failed; cleared by a successful start.
    bool hasExited() const { return m_hasExited; }
    // A start succeeded at least once; never cleared.
    bool hasStarted() const { return m_hasStarted; }
    // A start was asked for and its shell is not there yet (nothing typed
    // meanwhile reaches a shell).
    bool isStarting() const { return m_starting; }

    // Starts the login shell in the folder (none, or one that is not a folder:
    // the home folder) on a terminal of that size. The shell, its environment
    // and the folder are worked out on the pool of the folder's volume, never
    // on the main thread; the shell starts when they are known. While a shell
    // is attached it does nothing; while one is starting it only takes the
    // size. A failure is written into the screen.
    void start(const QUrl& folder, int columns, int rows);
    // Only after the shell ended: resets the screen, empties its scrollback and
    // starts a new shell in the folder at the current size.
    void restart(const QUrl& folder);
    // Resizes the screen and the pseudo-terminal when the size differs.
    void resize(int columns, int rows);
    // Takes the shell to the folder now, or once it is back at its prompt
    // (also the prompt of a shell still starting).
    // The folder is quoted the way the shell reads it and only printable
    // bytes are typed; a shell whose quoting is not known follows only plain
    // names, and says on the screen why it didn't follow another.
    void follow(const QUrl& folder);
    // Types a command line to run in the folder at the prompt; false (with a
    // notice on the screen) when it can't be typed safely: the command holds
    // control bytes, or the folder has no word for this shell.
    bool run(const QByteArray& command, const QUrl& folder);
    // The same for a program and its arguments: each word is quoted the way
    // this shell reads it (a word from a project's file runs as itself and
    // nothing more); false when one has no word for this shell.
    bool run(const QList<QByteArray>& words, const QUrl& folder);
    // The program the shell was started from (empty before the first start).
    const QByteArray& shell() const { return m_shell; }
    // How that shell reads what is typed at its prompt.
    TerminalInput::ShellSyntax syntax() const { return TerminalInput::shellSyntax(m_shell); }
    // The folder the shell was last seen in or sent to (none before the start).
    const std::optional<QByteArray>& directory() const { return m_lastDirectory; }
    // Shows on the screen, on a line of its own, why a path was not typed
    // for this shell (see TerminalInput::shellWord).
    void explainUntypedPath(const QByteArray& action);
    // Stops the settle check, closes the inbox, leaves the registry and hangs
    // up the shell, or the shell still starting. Again does nothing more.
    void close();

    // Whether both URLs name the same folder (symbolic links resolved). It
    // looks at the disk: not on the main thread.
    static bool same(const QUrl& a, const QUrl& b);
    // Runs `then` on the thread of `context` when the URLs name different
    // folders; `same` is asked off the main thread first. Nothing runs when
    // the context is gone by then.
    static void whenDifferent(QObject* context, const QUrl& a, const QUrl& b, std::function<void()> then);
    // Hangs up every live shell and waits for each (at most about 0.4 s each).
    static void closeAllForQuit();
    // The number of sessions with a live shell.
    static int liveCountForTesting();

    // For tests: the settle delay and the back-pressure limit of the inbox.
    static constexpr int settleMilliseconds = 200;
    static constexpr qsizetype inboxLimit = 1048576;
    qsizetype pendingBytesForTesting() const;
    // Whether the reader waits, held by the output the main thread hasn't drained.
    bool readerHeldForTesting() const;
    // For tests of a view without a shell: the program shell() names.
    void setShellForTesting(const QByteArray& shell) { m_shell = shell; }

private:
    struct Launch; // what a worker made for a start
    void launched(quint64 ask, Launch launch);
    void drain();
    void settle();
    void shellEnded(PseudoTerminal* ended);
    void leaveLive();
    void notice(const QByteArray& text);
    // Types the change of folder (the checks that look at the disk done).
    void moveShellTo(const QUrl& folder);

    std::unique_ptr<TerminalScreen> m_screen;
    std::shared_ptr<PseudoTerminal> m_pty;
    QByteArray m_shell;
    bool m_hasExited = false;
    bool m_hasStarted = false;
    bool m_starting = false;
    quint64 m_startAsk = 0; // the latest start asked for
    std::optional<QUrl> m_pendingFolder;
    std::optional<QByteArray> m_lastDirectory;
    quint64 m_followAsk = 0; // the latest follow whose checks are under way
    QTimer m_settle;
    std::shared_ptr<Inbox> m_inbox;
};

} // namespace kestrove
