#pragma once

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace kestrove {

// This process and the programs it starts, for what ChildProcess (a child
// spoken to through pipes) doesn't cover.
namespace Processes {

// This process's id.
pid_t currentId();
// Whether a process of that id exists (also one of another user).
bool exists(pid_t pid);
// The processor time this thread has used, in milliseconds.
double threadCpuMilliseconds();
// The computer's memory in bytes; 0 when unknown.
uint64_t physicalMemory();
// Hands the memory freed since back to the system (the allocator keeps it
// otherwise, in every thread's arena): after work that held much of it.
void giveBackFreedMemory();
// The user at the other end of a connected local socket; none when the
// system doesn't tell.
std::optional<uid_t> peerUser(int socket);
// The processes this one started that are still running (zombies not
// counted).
QList<pid_t> runningChildren();
// The current working folder as bytes; "/" when it can't be read.
QByteArray workingFolder();
// Whether the stream writes to a terminal.
bool writesToTerminal(FILE* stream);

// Starts `program` (a full path; no shell, no PATH search) with `arguments`
// (argv[1]…), detached from us: in a session of its own, reparented when
// its starter ends, in the working folder `folder` (bytes, so a name that is
// not UTF-8 is kept), with no descriptor of ours but the standard three.
// The program gets this process's environment with the variables of
// `environment` set (unset for a null value).
// 0, or the errno of a start that failed here (the program not being found
// shows only in the child, which then exits with 127).
int startDetached(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray& folder,
                  const QList<std::pair<QByteArray, QByteArray>>& environment = {});

// Replaces this process with a new run of its own program, with `argv` (as
// main() got it) and the current environment. Returns only when that
// failed, with the errno.
int runAgain(char** argv);
// Runs its own program again as a child, with `argv` and the current
// environment, and waits for it: the child's exit status (128 + the signal
// that ended it), or -1 when it couldn't be started.
int runAgainAndWait(char** argv);

// A program run to its end with standard output and error in one stream, in
// a working folder, in a process group of its own (so that killing it also
// ends what it starts), with this process's environment. One thread runs
// run(); any thread may call kill(), which acts only while the child has not
// been reaped, so a signal never reaches a process that took over its id.
class CombinedRun {
public:
    struct Result {
        int error = 0;       // nonzero: it never started (ECANCELED: killed before it started)
        int exitStatus = -1; // -1 when it ended by a signal
        int termSignal = 0;
        bool killed = false; // kill() came before it ended
        QByteArray output; // the first `keep` bytes of standard output and error
    };

    CombinedRun();
    ~CombinedRun();
    CombinedRun(const CombinedRun&) = delete;
    CombinedRun& operator=(const CombinedRun&) = delete;

    Result run(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray& folder,
               qsizetype keep);
    // SIGKILL to its group; a run that hasn't started yet never starts.
    void kill();
    bool killed() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Processes
} // namespace kestrove
