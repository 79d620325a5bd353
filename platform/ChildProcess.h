#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <sys/types.h>
#include <utility>

namespace kestrove {

// A child program with its standard input, output and error connected to us,
// in a process group of its own (so that stopping it also stops the programs
// it starts). No shell and no PATH search: the program is a full path. File
// descriptors other than the three are not inherited. Every program this one
// starts is started here.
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

    // What run() tells.
    struct Outcome {
        bool started = false; // false: it could not be started (errno in `error`)
        int error = 0;
        int exitStatus = -1;    // -1 when it ended by a signal
        QByteArray errorOutput; // standard error, at most 64 KiB
        bool canceled = false;  // the cancel test answered true while it ran
    };

    // Where the child's standard streams go.
    enum class Streams {
        piped,        // input, output and error each a pipe of ours
        mergedOutput, // as piped, with standard error into the output's pipe
        // This process's own three, and its process group, so that the keys
        // of the terminal (Ctrl+C) reach the child as they reach us.
        inherited,
    };

    ChildProcess();
    ~ChildProcess(); // a child still running is killed and reaped

    // The full path of a program found on PATH (the standard folders when
    // PATH is unset), for start(); empty when none is executable.
    static QByteArray findProgram(const QByteArray& name);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // This process's environment as "NAME=value" entries, with the
    // variables of `changes` set (unset for a null value).
    static QList<QByteArray> environment(const QList<std::pair<QByteArray, QByteArray>>& changes = {});

    // `environment` holds "NAME=value" entries. False when it could not be
    // started (also when the working folder can't be entered); error() is
    // the errno then.
    bool start(const QByteArray& program, const QList<QByteArray>& arguments,
               const QList<QByteArray>& environment);
    // Before start(): the folder the child runs in (bytes, so a name that is
    // not UTF-8 is kept); this process's own when empty.
    void setWorkingFolder(const QByteArray& folder) { m_workingFolder = folder; }
    void setStreams(Streams streams) { m_streams = streams; }
    // Before communicate(): standard input stays open once `input` is
    // written, until closeInput() or the child's end, for a child that takes
    // the end of its input as the word to stop.
    void setInputKeptOpen(bool on) { m_inputKeptOpen = on; }
    // Before start(): standard input is the null device (not a pipe whose
    // end a child may take as the word to stop).
    void setInputFromNull(bool on) { m_inputFromNull = on; }
    // On communicate()'s thread (from its tick): closes standard input.
    void closeInput();
    // Before communicate(): at most this many bytes of standard output are
    // kept; the rest is read and dropped, and the child goes on.
    void setOutputKept(qsizetype bytes) { m_outputKept = bytes; }

    // Starts `program` (a full path) detached from us: in a session and so a
    // process group of its own, reparented when its starter ends (nothing is
    // left for us to wait for), with default signal dispositions, in
    // `folder` (this process's own when empty), with its standard streams
    // ours and no other descriptor of ours. `environment` as for start().
    // 0 once the program runs, or the errno of a start that failed (the
    // folder or the program missing among them). Returns as soon as the
    // program has been started, without waiting for it.
    static int startDetached(const QByteArray& program, const QList<QByteArray>& arguments,
                             const QByteArray& folder, const QList<QByteArray>& environment);

    // Runs `program` (a full path) to its end with this process's
    // environment, standard input the null device and standard output
    // dropped. With
    // `cancelled`, standard input is kept open and `cancelled` asked about
    // every `pollMs` milliseconds; once it answers true the input is closed
    // (a program that watches its input sees the end, also one that runs
    // with other rights) and the program is ended where that is permitted;
    // the call still waits for it to end.
    static Outcome run(const QByteArray& program, const QList<QByteArray>& arguments,
                       const std::function<bool()>& cancelled = {}, int pollMs = 100);
    // Before start(): the child is killed (SIGKILL) as soon as the thread
    // that starts it ends, and so whenever this program ends, even killed.
    // For a child the starting thread waits for, as communicate() does.
    void setEndsWithParent(bool on) { m_endsWithParent = on; }
    // Before start(): the child only reads a file for this program's own
    // look at it (a video's frame, a file's facts), so a file it holds open
    // is not one another program is using (see FileInUse).
    void setReadsForDisplay(bool on) { m_readsForDisplay = on; }
    // The process ids of the children started with setReadsForDisplay that
    // have not been reaped yet; safe from any thread.
    static QList<pid_t> displayReaders();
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
        // SIGKILL to the group, at once.
        void kill() const;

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
    bool m_readsForDisplay = false;
    bool m_inputKeptOpen = false;
    bool m_inputFromNull = false;
    Streams m_streams = Streams::piped;
    qsizetype m_outputKept = std::numeric_limits<qsizetype>::max();
    QByteArray m_workingFolder;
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
