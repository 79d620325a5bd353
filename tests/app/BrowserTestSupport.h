#pragma once

class QWidget;

namespace kestrove::test {

// Runs the event loop (and pending deletions) until every pane of every
// browser window has its listing: a pane reports a navigation once its
// folder is listed.
void settle();

// Gives a pane (or another widget) the keyboard focus as a click into it
// would, then settles.
void focus(QWidget* widget);

// What a test that opened real windows leaves behind is put away: every
// window closed (without saving the window state), the stored window state
// and keyboard profile removed, the command router's chain unset.
void closeWindowsAndForget();
// The router sends commands to the application and then to the active
// window's panes, as the running program does.
void routeCommandsThroughWindows();

} // namespace kestrove::test
