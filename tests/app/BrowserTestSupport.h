#pragma once

namespace kestrove::test {

// Runs the event loop (and pending deletions) until every pane of every
// browser window has its listing: a pane reports a navigation once its
// folder is listed.
void settle();

} // namespace kestrove::test
