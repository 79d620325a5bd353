#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

namespace kestrove {

// Runs a program with an argument list of raw bytes (no shell, no PATH
// search: the program is a full path), with standard input and output on the
// null device, and waits for it to end.
namespace SpawnProcess {

struct Outcome {
    bool started = false; // false: it could not be started (errno in `error`)
    int error = 0;
    int exitStatus = -1;    // -1 when it ended by a signal
    QByteArray errorOutput; // standard error, at most 64 KiB
    bool canceled = false;  // the cancel test answered true while it ran
};

// `arguments` excludes the program itself (argv[0] is the program path).
Outcome run(const QByteArray& program, const QList<QByteArray>& arguments);

// The same, but standard input is a pipe that stays open while the program
// runs, and `cancelled` is asked about every `pollMs` milliseconds. Once it
// answers true the pipe is closed (a program that watches its input sees
// the end, also one that runs with other rights) and the program is sent
// SIGTERM where that is permitted; the call still waits for it to end.
Outcome run(const QByteArray& program, const QList<QByteArray>& arguments,
            const std::function<bool()>& cancelled, int pollMs = 100);

} // namespace SpawnProcess
} // namespace kestrove
