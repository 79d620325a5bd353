#pragma once

#include <QByteArray>
#include <QList>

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
};

// `arguments` excludes the program itself (argv[0] is the program path).
Outcome run(const QByteArray& program, const QList<QByteArray>& arguments);

} // namespace SpawnProcess
} // namespace kestrove
