#pragma once

#include <QByteArray>

namespace kestrove::SocketCalls {

// Ends both directions of a connected socket without closing its descriptor,
// so that whoever reads it sees the end of the stream and closes it in turn.
void shutdownBoth(int fd);

// Connects to the Unix-domain stream socket at `path` (in a folder only the
// user can write, such as the runtime folder), writes all of `data` and
// closes. Blocks for at most `timeoutMs` in all; 0 when written, else the
// errno of the failure (ETIMEDOUT for a peer that didn't take it in time).
int sendToLocalSocket(const QByteArray& path, const QByteArray& data, int timeoutMs);

} // namespace kestrove::SocketCalls
