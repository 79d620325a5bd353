#pragma once

#include "Support/ScriptedSteps.h"

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <optional>

// The self-check (`kestrove --e2e`): once the launch is over, one script on
// the GUI thread drives the real window, panes and views on scratch folders
// in the private home's temporary folder. Every check prints one line
// ("PASS  " or "FAIL  " and its label), flushed at once; the last line says
// how many passed and failed, and the process ends with status 1 when any
// check failed, else 0.
namespace E2E {

// The script's steps are coroutines of the program's scripted steps.
using kestrove::ScriptedSteps::OffThread;
using kestrove::ScriptedSteps::offThread;
using kestrove::ScriptedSteps::Pause;
using kestrove::ScriptedSteps::Task;
using kestrove::ScriptedSteps::wait;

// The whole script: fixtures, the first window, the scenario blocks in
// order (or the selected groups), the clean-up.
Task<void> run();

// Prints "PASS  " + label when `holds`, else "FAIL  " + label, and counts it.
// It never stops the run. A result made with `a && co_await …` is named
// before the call: GCC 12 runs a co_await in a call's argument even when
// the `&&` before it is already false (the wait runs out, and its condition
// reads what `a` said isn't there).
void check(const QString& label, bool holds);

// How long a wait of `seconds` may last now: less once a check has failed
// (its group's later steps, and the later groups, no longer wait out their
// whole time; less again after failures in a row, or on a command a check
// has failed for) and nothing once the run's time is spent. Every wait for a
// check goes through this, `until` and the loops that poll by hand alike.
double waitLimit(double seconds);

// The waits from here to the next check (or group) wait on what a user's
// command (Undo) does. Once a check that waited on a command has failed, the
// later waits on it wait at most 1 s: a broken command shouldn't have every
// later check that uses it wait out its time.
void awaitCommand(const QString& command);

// Polls `condition` every 0.1 s until it holds or `limitSeconds` (wall clock)
// have passed; it is evaluated at least once, and once more at the limit.
Task<bool> until(double limitSeconds, std::function<bool()> condition);

// As `until`, and also waits for the work it started to end: no operation
// of the operation centre, nor a PDF tool, is running. A check that reads
// what an operation made waits for this, not for the name to appear.
Task<bool> untilSettled(double limitSeconds, std::function<bool()> condition);

// Lines that don't count: "SKIP  ", "INFO  " and "DIAG " texts. A skip's
// text is the skipped check's label, ": " and the reason it can't run here.
// A skip for a reason PlatformGaps.txt doesn't list is a check that never
// ran: the run's end fails it.
void skip(const QString& text);
// The steps from here on form one group (its name for the log): once one of
// its checks fails, its later waits are cut short, since they build on it.
// Every wait is also bounded by the run's whole time (KESTROVE_E2E_BUDGET
// seconds, 1200 unless set).
void beginGroup(const QString& name);
void info(const QString& text);
// "DIAG " + text: what a failing check saw, printed just before it.
void diag(const QString& text);

int64_t passed();
int64_t failed();
// "<passed> passed, <failed> failed".
QByteArray summaryLine();
int exitStatus();

// The scenario groups named by KESTROVE_E2E_ONLY: none (a full run) when the
// variable is unset or empty; else its value split at every ",", empty
// pieces dropped, the rest taken unchanged (not trimmed, case kept).
std::optional<QSet<QString>> selection(const std::optional<QByteArray>& onlyVariable);

} // namespace E2E
