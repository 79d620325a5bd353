#pragma once

#include <QByteArray>

namespace kestrove::test {

// Points every desktop lookup at the tests' own data before Qt starts:
// applications, MIME types and defaults, icon themes, fonts and desktop
// settings. What is installed on the machine (other file managers, their
// MIME defaults, icon themes, fonts, a desktop's Qt theme) never changes a
// result. `base` is the run's temporary folder.
void useOwnDesktop(const QByteArray& base);

} // namespace kestrove::test
