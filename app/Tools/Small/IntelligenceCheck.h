#pragma once

#include <QString>

namespace kestrove {

// The "--intelligence-test" run: prints whether the on-device model can be
// used and why not, the search words of a fixed request, and for a file the
// text read from it (a picture's recognised text), a suggested name and a
// summary. Returns the program's exit code.
namespace IntelligenceCheck {
int run(const QString& file);
} // namespace IntelligenceCheck

} // namespace kestrove
