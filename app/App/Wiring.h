#pragma once

namespace kestrove {

// Connects the parts of the application that reach each other through
// services (the application commands, the settings page …), once at launch.
namespace Wiring {
void install();
} // namespace Wiring

} // namespace kestrove
