#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <spawn.h>
#include <sys/types.h>

namespace kestrove {

// The posix_spawn attributes of every child we start: a process group of its
// own (so that stopping it also stops what it starts), no signal blocked, and
// the signals a parent may catch or ignore back at their defaults.
class GroupSpawnAttributes {
public:
    GroupSpawnAttributes();
    ~GroupSpawnAttributes();
    GroupSpawnAttributes(const GroupSpawnAttributes&) = delete;
    GroupSpawnAttributes& operator=(const GroupSpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// A child program with its standard input, output and error connected to us,
// in a process group of its own (so that stopping it also stops the programs
// it starts). No shell and no PATH search: the program is a full path. File
// descriptors other than the three are not inherited.
//
// One thread runs communicate(); any thread may call stop(), resume() and
// terminate() meanwhile. They act only while the child has not been reaped,
// so a signal never reaches a process that took over its id.
class ChildProcess {
    struct State;

public:
    struct Result {
        int exitStatus = -1; // -1 when it ended by a signal
        int termSignal = 0;
        QByteArray output;
        QByteArray errorOutput;
        // The child wrote more than `outputLimit` to standard output: it was
        // ended, and `output` holds only what came before.
        bool outputOverLimit = false;
    };

    ChildProcess();
    ~ChildProcess(); // a child still running is killed and reaped

    // The full path of a program found on PATH (the standard folders when
    // PATH is unset), for start(); empty when none is executable.
    static QByteArray findProgram(const QByteArray& name);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `environment` holds "NAME=value" entries. False when it could not be
    // started; error() is the errno then.
    bool start(const QByteArray& program, const QList<QByteArray>& arguments,
               const QList<QByteArray>& environment);
    // Before start(): the child is killed (SIGKILL) as soon as the thread
    // that starts it ends, and so whenever this program ends, even killed.
    // For a child the starting thread waits for, as communicate() does.
    void setEndsWithParent(bool on) { m_endsWithParent = on; }
    // Before communicate(): called on its thread with each piece of standard
    // output as it is read (also the pieces past `outputLimit`).
    void setOutputObserver(std::function<void(QByteArrayView)> observer) {
        m_outputObserver = std::move(observer);
    }
    int error() const { return m_error; }
    pid_t pid() const;

    // SIGSTOP / SIGCONT to the group; terminate() continues and then ends it
    // (SIGCONT, SIGTERM), and kills it when it is still there after a while.
    void stop();
    void resume();
    void terminate();

    // The same three calls for code that may run after this object is gone,
    // such as a pause or cancel hook racing with the end of the call that
    // started the child: the handle shares the child's state and does nothing
    // once the child has been reaped.
    class Handle {
    public:
        Handle() = default;
        void stop() const;
        void resume() const;
        void terminate() const;

    private:
        friend class ChildProcess;
        explicit Handle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };
    Handle handle() const { return Handle(m_state); }

    // Writes `input` to standard input and closes it, reads standard output
    // and error to their ends (at the same time, so neither side blocks) and
    // waits for the child to exit. `tick` runs on this thread about every
    // `tickMs`. Standard error is kept up to `errorLimit` bytes; standard
    // output up to `outputLimit`, past which the child is ended (terminate()).
    Result communicate(const QByteArray& input, const std::function<void()>& tick = {}, int tickMs = 250,
                       qsizetype errorLimit = 1 << 20,
                       qsizetype outputLimit = std::numeric_limits<qsizetype>::max());

private:
    static void signalGroup(State& state, int signal);
    std::shared_ptr<State> m_state;
    int m_error = 0;
    bool m_endsWithParent = false;
    std::function<void(QByteArrayView)> m_outputObserver;
};

// A folder only its owner can use: a real folder (not a symbolic link), owned
// by this process's user, no access for group or others, below folders that
// nobody else can change.
namespace PrivateFolder {

// Where this user's private run-time folders go: $XDG_RUNTIME_DIR, or
// "/tmp/kestrove-<uid>" without one (then checked like any other level).
QByteArray runtimeFolder();

enum class Problem { none, cannotCreate, notAFolder, otherOwner, openToOthers };
// Creates the folder (mode 0700, and each missing folder above it) when
// missing, walking down from "/" without following a link, and checks every
// level: each folder above must belong to this user or to root and be
// writable by no one else (a sticky folder of root's, such as /tmp, aside,
// and one of the user's that only their own primary group may also write);
// the folder itself must be this user's with no access for others. A link
// or a file at any level is notAFolder. `error` gets errno for cannotCreate.
Problem ensure(const QByteArray& path, int* error = nullptr);
// Whether `path` is a regular file (not a link) owned by this user.
bool isOwnedRegularFile(const QByteArray& path);
// chmod without following a final symbolic link; 0 or errno.
int setMode(const QByteArray& path, int mode);

} // namespace PrivateFolder

} // namespace kestrove
