#pragma once

#include <QUrl>

namespace kestrove {

// The state of a scripted run that every part may read: whether this is a
// screenshot run on a fixture home, and which home the application shows.
namespace ScriptedRun {

// True when "--snapshot" is an argument and CFFIXED_USER_HOME is set (any
// value). Settled on first read.
bool demoDisks();
// The home the application shows: the fixture home of such a run (lexically
// standardised), else the user's home folder.
QUrl home();

} // namespace ScriptedRun
} // namespace kestrove
