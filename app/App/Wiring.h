#pragma once

namespace kestrove {

// Connects the parts of the application that reach each other through
// services (the application commands, the settings page …), once at launch.
namespace Wiring {
void install();
// The readers through which searches look into documents (office files,
// PDFs, web pages); part of `install`, and of an action answered without a
// window.
void installDocumentReaders();
} // namespace Wiring

} // namespace kestrove
