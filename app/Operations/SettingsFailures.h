#pragma once

namespace kestrove {

// Settings are written on their own thread a moment after a change; a
// settings file that can't be written is told with one plain warning (with
// the reason), once until a write of it succeeds again.
namespace SettingsFailures {
void install();
} // namespace SettingsFailures

} // namespace kestrove
