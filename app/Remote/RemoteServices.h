#pragma once

namespace kestrove {

// Puts the server services in place for the application: server folders are
// listed through the shared connections, transfers that involve a server go
// to the remote transfers, thumbnails, Quick Look and the mosaic view get
// server files through the preview copies, old preview copies are pruned at
// launch (outside scripted runs) and every edit session ends at quit.
namespace RemoteServices {

void install();

} // namespace RemoteServices
} // namespace kestrove
