#pragma once

namespace kestrove {

// For a catch block that deliberately carries on after an error (a folder
// that can't be read counts as empty, a best-effort clean-up): leaves the
// error's text in the log under "kestrove.ignored", so that nothing fails
// without a trace. Call it only inside a catch block. `expected` errors
// (the normal case of "unreadable reads as empty") go to the debug level,
// the others to the warning level.
void noteIgnoredError(const char* what, bool expected = false);

} // namespace kestrove
