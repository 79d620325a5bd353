#pragma once

namespace kestrove::SocketCalls {

// Ends both directions of a connected socket without closing its descriptor,
// so that whoever reads it sees the end of the stream and closes it in turn.
void shutdownBoth(int fd);

} // namespace kestrove::SocketCalls
