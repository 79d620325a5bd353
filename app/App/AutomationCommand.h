#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace kestrove {

// `kestrove --action NAME ARGS…`: runs one automation action in the running
// Kestrove over the session bus, or, when none runs, the two that give files
// back itself without a window (the others start Kestrove first), and prints
// the files it gives, one path per line.
namespace AutomationCommand {

struct Request {
    QString name;
    QList<QByteArray> arguments; // as given, bytes
    bool operator==(const Request&) const = default;
};

// The words after "--action"; none when the arguments hold no "--action".
std::optional<Request> parse(const QList<QByteArray>& arguments);

// The text printed for a request that is not understood.
QString usage();

// Runs the request; the exit status (0 done, 1 failed, 2 not understood).
// `program` is started when an action must show something and no Kestrove
// runs. Relative paths count from `workingFolder`.
int run(const Request& request, const QByteArray& workingFolder, const QByteArray& program, FILE* out,
        FILE* err);

} // namespace AutomationCommand
} // namespace kestrove
