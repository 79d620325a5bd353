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
// the files it gives, one path per line (escaped on a terminal), or each
// ended by a NUL byte with "-0".
namespace AutomationCommand {

struct Request {
    QString name;
    QList<QByteArray> arguments; // as given, bytes
    // "-0" or "--null" among the words: the paths printed end with a NUL
    // byte each, as they are, in place of a line each.
    bool nul = false;
    bool operator==(const Request&) const = default;
};

// The words after "--action"; none when the arguments hold no "--action".
std::optional<Request> parse(const QList<QByteArray>& arguments);

// A path as a terminal shows it: control characters (C0, DEL, C1), bytes
// that are not UTF-8 and the marks that reorder text (U+202A–U+202E,
// U+2066–U+2069) as escapes ("\n", "\t", "\r", "\xNN", "\u202E"), and
// a backslash as "\\"; every other character as it is.
QByteArray terminalText(const QByteArray& path);

// The text printed for a request that is not understood.
QString usage();

// Runs the request; the exit status (0 done, 1 failed, 2 not understood).
// `program` is started when an action must show something and no Kestrove
// runs. Relative paths count from `workingFolder`.
int run(const Request& request, const QByteArray& workingFolder, const QByteArray& program, FILE* out,
        FILE* err);

} // namespace AutomationCommand
} // namespace kestrove
