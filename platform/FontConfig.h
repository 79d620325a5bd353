#pragma once

namespace kestrove::FontConfig {

// Loads the system's font configuration (its files and the font cache) on
// the calling thread, unless it is loaded already: a worker at launch, while
// the main thread connects to the display, so that the window's first text
// finds it loaded. Safe from any thread.
void readAhead();

} // namespace kestrove::FontConfig
