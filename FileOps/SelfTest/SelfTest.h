#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace kestrove {

// The file-operation library's self-test: proves its main operations on two
// freshly made scratch file systems (one that tells letter case apart, ext4,
// and one that ignores it, exFAT) instead of on the user's disks. Sixteen
// checks run on each volume through the library's public operations; every
// check logs one line ("PASS  name", "FAIL  name" or "SKIP  name: why"), and
// a summary ends the run.
namespace SelfTest {

using Log = std::function<void(const QString& line)>;

// Writes the line and a line feed to standard output.
void printLine(const QString& line);

// Runs the whole test: first removes what an earlier, interrupted run left
// (its folders carry ScratchVolume::prefix), then makes, tests and removes
// each volume. A volume that can't be made on this machine is logged as a
// SKIP line with the reason, and the other still runs. True when no check
// failed and at least one volume was tested. Blocks for the whole run.
bool run(const Log& log = printLine);

// The sixteen checks on a mounted volume's root folder (used by run();
// open to tests that bring their own folder). Adds to the counts.
struct Counts {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
};
void runChecks(const QByteArray& root, const Log& log, Counts& counts);

} // namespace SelfTest
} // namespace kestrove
