#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace kestrove {

// One child program (in practice the user's login shell) on a pseudo-terminal.
// The child's output is read on a reading thread of its own ("Kestrove.pty.read")
// and handed on as raw bytes; writes are queued on a writing thread
// ("Kestrove.pty.write") and never block the caller. It knows nothing of escape
// sequences or drawing.
//
// Every descriptor it opens is close-on-exec, and the child closes every
// descriptor above 2 before it runs the program, so nothing of this process
// leaks into the shell. The environment is handed to execve as it stands:
// nothing is ever built into a shell line.
class PseudoTerminal {
public:
    // name → value; bytes, so that values which are not UTF-8 survive.
    using Environment = QMap<QByteArray, QByteArray>;

    // The error of creation. It has no sentence of its own: it prints as the
    // name of its case, `spawn` followed by the error number in parentheses.
    class Failure : public Error {
    public:
        enum class Code : uint8_t { spawn, noTerminal };
        static Failure spawn(int32_t errorNumber) { return Failure(Code::spawn, errorNumber); }
        static Failure noTerminal() { return Failure(Code::noTerminal, 0); }
        Code code() const { return m_code; }
        int32_t errorNumber() const { return m_errorNumber; }
        QString description() const override;

    private:
        Failure(Code code, int32_t errorNumber) : m_code(code), m_errorNumber(errorNumber) {}
        Code m_code;
        int32_t m_errorNumber;
    };

    struct Shell {
        QByteArray path;
        QList<QByteArray> arguments; // one element: "-" + the path's last component
    };

    // The user's login shell: the shell the password database gives this
    // user, else $SHELL, else "/bin/sh": the first that is executable. The
    // database may be a directory service that is slow to answer, and the
    // candidates are looked at on disk: not on the main thread.
    static Shell loginShell();
    // The same choice between a database shell and an environment shell.
    static Shell loginShell(const QByteArray& databaseShell, const QByteArray& environmentShell);
    // This process's environment prepared for a terminal program of that name.
    // The user's locale variables pass as they are; none is made up. Without
    // $HOME it asks the password database: not on the main thread.
    static Environment shellEnvironment(const QByteArray& program);
    // The current working folder of any process, read from /proc; absent when
    // it cannot be read.
    static std::optional<QByteArray> currentDirectory(pid_t pid);

    // Starts the child at once. `arguments` is the full argument list (the first
    // element is what the child sees as its name); `environment` is complete
    // (nothing else is inherited). A `directory` that is not an existing folder
    // is replaced by the home folder; "PWD" names the folder used. Rows at
    // least 1, columns at least 2. Throws Failure. It looks at the program and
    // the folder on disk: not on the main thread.
    PseudoTerminal(const QByteArray& executable, const QList<QByteArray>& arguments,
                   const Environment& environment, const QByteArray& directory, int columns, int rows);
    // Without close(): hangs the child up and collects it in the background;
    // onExit is not called.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Both run on the reading thread. Set them before start(); they are read
    // without a lock. The bytes given to onOutput are valid only during the call.
    std::function<void(std::string_view bytes)> onOutput;
    std::function<void(int32_t status)> onExit;

    // Begins reading and watching for the child's end. Call once.
    void start();
    // Queues the bytes for the child and returns at once; empty does nothing.
    void write(const QByteArray& bytes);
    // Rows clamped to 1-1000, columns to 2-2000; nothing once the master is closed.
    void resize(int columns, int rows);
    // Sends the window-change signal to the terminal's foreground process group.
    void signalWindowChange();

    pid_t pid() const { return m_pid; }
    // When the child ended by a signal: the signal number plus 128; otherwise
    // its exit code. Absent until the child is collected.
    std::optional<int32_t> exitStatus() const;
    // -1 once the master is closed.
    pid_t foregroundProcessGroup() const;
    bool isShellInForeground() const;
    // The process name of the foreground group's leader.
    std::optional<QByteArray> foregroundProcessName() const;
    std::optional<QByteArray> currentDirectory() const { return currentDirectory(m_pid); }
    // The child has not been collected and close() has not begun.
    bool isRunning() const;

    // Ends the child and the terminal without waiting: hang-up now, collection
    // (and, after about a second, the kill signal) in the background. Once only.
    void close();
    // close(), then waits on this thread up to about 0.4 s for the child.
    void closeAndWait();

    // For tests: the master descriptor (-1 once closed).
    int masterForTesting() const;

    struct Core; // shared with the threads

private:
    std::shared_ptr<Core> m_core;
    pid_t m_pid = -1;
};

} // namespace kestrove
