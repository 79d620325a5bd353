#pragma once

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <optional>
#include <sys/types.h>

namespace kestrove {

// Facts about this process and the programs it started (ChildProcess
// starts them).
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

// Replaces this process with a new run of its own program, with `argv` (as
// main() got it) and the current environment. Returns only when that
// failed, with the errno.
int runAgain(char** argv);

} // namespace Processes
} // namespace kestrove
