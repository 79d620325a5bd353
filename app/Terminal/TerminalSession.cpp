#include "Terminal/TerminalSession.h"

#include "Browser/Session/PaneServices.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalInput.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kestrove {

struct TerminalSession::Inbox {
    std::mutex lock;
    QByteArray bytes;       // received, not yet fed to the screen
    bool scheduled = false; // a drain is queued on the main thread
    bool closed = false;    // the session was closed; a waiting reader gives up
    bool held = false;      // the reader waits for the main thread to drain
};

namespace {

// Sessions with a live shell, each with the action that hangs it up at quit.
QHash<const TerminalSession*, std::function<void()>>& live() {
    static QHash<const TerminalSession*, std::function<void()>> sessions;
    return sessions;
}

void installQuitObserver() {
    static bool installed = false;
    if (installed || !QCoreApplication::instance()) return;
    installed = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { TerminalSession::closeAllForQuit(); });
}

bool isFolder(const QByteArray& path) {
    return PathCalls::isFolder(path);
}

// The path with symbolic links resolved, or the standardised path itself when
// it cannot be resolved.
QByteArray resolved(const QUrl& url) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    const QByteArray real = FileCalls::realPath(path);
    if (!real.isEmpty()) return FileUrl::standardizedPath(real);
    return path;
}

} // namespace

TerminalSession::TerminalSession()
    : m_screen(std::make_unique<TerminalScreen>(80, 24)), m_inbox(std::make_shared<Inbox>()) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMilliseconds);
    connect(&m_settle, &QTimer::timeout, this, [this] { settle(); });
    // The screen's replies go to the shell of the moment; none: dropped.
    QPointer<TerminalSession> weak(this);
    m_screen->respond = [weak](const QByteArray& reply) {
        if (weak && weak->m_pty) weak->m_pty->write(reply);
    };
    installQuitObserver();
}

TerminalSession::~TerminalSession() {
    {
        std::lock_guard guard(m_inbox->lock);
        m_inbox->closed = true;
    }
    leaveLive();
    if (m_pty) {
        m_pty->close();
        m_pty.reset();
    }
    m_screen->respond = nullptr;
}

// What a worker made for a start: the shell running, or why there is none.
struct TerminalSession::Launch {
    std::shared_ptr<PseudoTerminal> pty;
    QByteArray shell;   // the program
    QByteArray folder;  // the folder it was started in
    QByteArray failure; // why it didn't start; empty when it did
    int columns = 0;    // the terminal's size at the start
    int rows = 0;
};

void TerminalSession::start(const QUrl& folder, int columns, int rows) {
    if (m_pty) return;
    m_screen->resize(columns, rows);
    if (m_starting) return; // the shell takes the screen's size when it comes
    m_starting = true;
    m_pendingFolder.reset(); // a folder meant for an earlier shell
    const quint64 ask = ++m_startAsk;
    TerminalHost* const host = PaneServices::application().terminal;
    const QByteArray asked = folder.isEmpty() ? QByteArray() : FileUrl::path(folder);
    const int startColumns = m_screen->columns();
    const int startRows = m_screen->rows();
    // The folder may lie on a mount that hangs, the password database may be a
    // directory service slow to answer: the shell is worked out and started on
    // the pool of the folder's volume, and only handed over here.
    WorkPools::run(
        WorkPools::forPath(FileUrl::standardizedPath(asked)), this,
        [host, asked, startColumns, startRows] {
            Launch launch;
            const PseudoTerminal::Shell shell = host ? host->loginShell() : PseudoTerminal::loginShell();
            launch.shell = shell.path;
            launch.folder = isFolder(asked) ? asked : SupportPaths::home();
            launch.columns = startColumns;
            launch.rows = startRows;
            try {
                launch.pty = std::make_shared<PseudoTerminal>(shell.path, shell.arguments,
                                                              PseudoTerminal::shellEnvironment("Kestrove"),
                                                              launch.folder, startColumns, startRows);
            } catch (const PseudoTerminal::Failure& failure) {
                launch.failure = failure.description().toUtf8();
            }
            return launch;
        },
        [this, ask](Launch launch) { launched(ask, std::move(launch)); });
}

void TerminalSession::launched(quint64 ask, Launch launch) {
    if (ask != m_startAsk) { // closed while it started: it goes at once
        if (launch.pty) launch.pty->close();
        return;
    }
    m_starting = false;
    if (!launch.pty) {
        m_pendingFolder.reset();
        m_screen->feed("Kestrove couldn't start " + launch.shell + ": " + launch.failure + "\r\n");
        m_hasExited = true;
        if (onUpdate) onUpdate();
        return;
    }
    const std::shared_ptr<PseudoTerminal> pty = std::move(launch.pty);
    // The view may have changed its size meanwhile.
    if (m_screen->columns() != launch.columns || m_screen->rows() != launch.rows)
        pty->resize(m_screen->columns(), m_screen->rows());
    {
        // A closed session that starts again takes output again.
        std::lock_guard guard(m_inbox->lock);
        if (m_inbox->closed) m_inbox = std::make_shared<Inbox>();
    }

    QPointer<TerminalSession> weak(this);
    pty->onOutput = [weak, inbox = m_inbox](std::string_view chunk) {
        bool wasScheduled;
        {
            std::lock_guard guard(inbox->lock);
            if (inbox->closed) return;
            inbox->bytes.append(chunk.data(), qsizetype(chunk.size()));
            wasScheduled = inbox->scheduled;
            inbox->scheduled = true;
        }
        if (!wasScheduled)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (weak) weak->drain();
                },
                Qt::QueuedConnection);
        // Back-pressure: while more than the limit waits for the main thread,
        // reading stops, and the shell blocks on its full terminal.
        for (;;) {
            {
                std::lock_guard guard(inbox->lock);
                inbox->held = inbox->bytes.size() > inboxLimit && !inbox->closed;
                if (!inbox->held) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    std::weak_ptr<PseudoTerminal> weakPty = pty;
    pty->onExit = [weak, weakPty](int32_t) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, weakPty] {
                const std::shared_ptr<PseudoTerminal> ended = weakPty.lock();
                if (weak && ended) weak->shellEnded(ended.get());
            },
            Qt::QueuedConnection);
    };
    m_pty = pty;
    m_shell = launch.shell;
    m_hasExited = false;
    m_hasStarted = true;
    m_lastDirectory = launch.folder;
    live().insert(this, [weakPty] {
        if (const auto running = weakPty.lock()) running->closeAndWait();
    });
    pty->start();

    // Some shells draw their first prompt before they know the size: nudge them.
    for (const int delay : {800, 2500})
        QTimer::singleShot(delay, this, [weakPty] {
            if (const auto running = weakPty.lock()) running->signalWindowChange();
        });
}

void TerminalSession::restart(const QUrl& folder) {
    if (!m_hasExited || m_starting) return;
    m_screen->feed("\x1b"
                   "c");
    m_screen->clearScrollback();
    start(folder, m_screen->columns(), m_screen->rows());
    if (onUpdate) onUpdate();
}

void TerminalSession::resize(int columns, int rows) {
    if (columns == m_screen->columns() && rows == m_screen->rows()) return;
    m_screen->resize(columns, rows);
    if (m_pty) m_pty->resize(m_screen->columns(), m_screen->rows());
    if (onUpdate) onUpdate();
}

void TerminalSession::drain() {
    QByteArray bytes;
    {
        std::lock_guard guard(m_inbox->lock);
        bytes.swap(m_inbox->bytes);
        m_inbox->scheduled = false;
    }
    if (bytes.isEmpty()) return;
    m_screen->feed(bytes);
    if (onUpdate) onUpdate();
    m_settle.start(); // a stream of output settles after its last batch
}

void TerminalSession::settle() {
    if (!m_pty || !m_pty->isRunning() || !m_pty->isShellInForeground()) return;
    if (m_pendingFolder) {
        const QUrl folder = *m_pendingFolder;
        m_pendingFolder.reset();
        follow(folder);
        return;
    }
    const std::optional<QByteArray> directory = m_pty->currentDirectory();
    if (!directory || directory == m_lastDirectory) return;
    m_lastDirectory = directory;
    if (onDirectory) onDirectory(FileUrl::fromPath(*directory, true));
}

void TerminalSession::follow(const QUrl& folder) {
    if (m_starting) {
        m_pendingFolder = folder; // delivered once the new shell is at its prompt
        return;
    }
    if (!m_pty || !m_pty->isRunning()) return;
    if (!m_pty->isShellInForeground()) {
        m_pendingFolder = folder; // delivered once the shell has the terminal again
        return;
    }
    m_pendingFolder.reset();
    const std::optional<QByteArray> current = m_pty->currentDirectory();
    const quint64 ask = ++m_followAsk;
    // Whether the shell is there already and the folder is one looks at the
    // disk (the folder may be on a mount that hangs): off the main thread.
    WorkPools::run(
        WorkPools::forUrl(folder), this,
        [current, folder] {
            if (current && same(FileUrl::fromPath(*current, true), folder)) return false;
            return isFolder(FileUrl::path(folder));
        },
        [this, ask, folder](bool move) {
            if (move && ask == m_followAsk) moveShellTo(folder);
        });
}

void TerminalSession::moveShellTo(const QUrl& folder) {
    if (!m_pty || !m_pty->isRunning()) return;
    if (!m_pty->isShellInForeground()) {
        m_pendingFolder = folder;
        return;
    }
    const QByteArray path = FileUrl::path(folder);
    // The path goes as its bytes, so a name that is not UTF-8 reaches the
    // shell intact; one the shell can't be given safely is not typed.
    const std::optional<QByteArray> line = TerminalInput::changeDirectory(path, syntax());
    if (!line) {
        explainUntypedPath("The shell didn't follow the folder");
        return;
    }
    m_lastDirectory = path;
    m_pty->write(*line);
    if (onSent) onSent();
}

bool TerminalSession::run(const QByteArray& command, const QUrl& folder) {
    if (!m_pty || !m_pty->isRunning()) return false;
    if (TerminalInput::hasControlBytes(command)) {
        notice("The command was not typed: it holds control characters.");
        return false;
    }
    const std::optional<QByteArray> word = TerminalInput::shellWord(FileUrl::path(folder), syntax());
    if (!word) {
        explainUntypedPath("The command was not typed");
        return false;
    }
    // Control-U clears whatever is typed on the line first.
    m_pty->write("\x15"
                 "cd " +
                 *word + " && " + command + '\r');
    return true;
}

bool TerminalSession::run(const QList<QByteArray>& words, const QUrl& folder) {
    if (!m_pty || !m_pty->isRunning()) return false;
    QByteArray line;
    for (const QByteArray& word : words) {
        std::optional<QByteArray> typed;
        if (!word.isEmpty() && TerminalInput::isPlainPath(word))
            typed = word;
        else
            typed = TerminalInput::shellWord(word, syntax());
        if (!typed) {
            explainUntypedPath("The command was not typed");
            return false;
        }
        if (!line.isEmpty()) line += ' ';
        line += *typed;
    }
    return run(line, folder);
}

void TerminalSession::explainUntypedPath(const QByteArray& action) {
    if (syntax() != TerminalInput::ShellSyntax::unknown) {
        // Only a POSIX shell refuses a path, one that ends in a line feed.
        notice(action + ": the name ends in a line break.");
        return;
    }
    QByteArray name = m_shell.mid(m_shell.lastIndexOf('/') + 1);
    name.removeIf([](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; });
    notice(action + ": Kestrove doesn't know how " + name +
           " reads quoted names, so it types only names made of letters, digits and "
           "\xe2\x80\x9c/._-\xe2\x80\x9d "
           "for it.");
}

void TerminalSession::notice(const QByteArray& text) {
    m_screen->feed("\r\n\x1b[0m[" + text + "]\r\n");
    if (onUpdate) onUpdate();
}

void TerminalSession::shellEnded(PseudoTerminal* ended) {
    if (m_pty.get() != ended) return; // a replaced shell's late end
    drain();                          // its last output shows first
    m_hasExited = true;
    leaveLive();
    const std::shared_ptr<PseudoTerminal> pty = std::move(m_pty);
    pty->close();
    m_screen->feed("\r\n\x1b[0m\x1b[?25l[The shell ended. Press Return to start a new one.]");
    if (onUpdate) onUpdate();
    if (onExit) onExit();
}

void TerminalSession::close() {
    m_settle.stop();
    m_starting = false;
    m_pendingFolder.reset();
    ++m_startAsk; // a shell still starting is hung up when it comes
    {
        std::lock_guard guard(m_inbox->lock);
        m_inbox->closed = true;
    }
    leaveLive();
    if (m_pty) {
        const std::shared_ptr<PseudoTerminal> pty = std::move(m_pty);
        pty->close();
    }
}

void TerminalSession::leaveLive() {
    live().remove(this);
}

bool TerminalSession::same(const QUrl& a, const QUrl& b) {
    return resolved(a) == resolved(b);
}

void TerminalSession::whenDifferent(QObject* context, const QUrl& a, const QUrl& b,
                                    std::function<void()> then) {
    WorkPools::run(
        WorkPools::forUrls({a, b}), context, [a, b] { return same(a, b); },
        [then = std::move(then)](bool isSame) {
            if (!isSame) then();
        });
}

void TerminalSession::closeAllForQuit() {
    const auto sessions = std::exchange(live(), {});
    for (const auto& hangUp : sessions)
        hangUp();
}

int TerminalSession::liveCountForTesting() {
    return int(live().size());
}

qsizetype TerminalSession::pendingBytesForTesting() const {
    std::lock_guard guard(m_inbox->lock);
    return m_inbox->bytes.size();
}

bool TerminalSession::readerHeldForTesting() const {
    std::lock_guard guard(m_inbox->lock);
    return m_inbox->held;
}

} // namespace kestrove
