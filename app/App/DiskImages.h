#pragma once

#include <QDBusConnection>
#include <QUrl>

namespace kestrove {

class FolderViewController;

// Disk images handed to Kestrove (by the desktop, when Kestrove opens them,
// or on the command line): .iso and .img files are attached and mounted
// through the system's disk service, and the volume is shown in the front
// window's pane. Apple's .dmg images are first converted to a raw image in
// the program's cache (with a row in the progress panel that can stop it);
// sparse ones (.sparseimage) are named as not supported.
namespace DiskImages {

// Whether a URL handed in is a disk image file by its extension (any case).
bool isImage(const QUrl& url);

// Brings a window forward (a new one on the image's folder when none is
// visible), then opens the image and shows its volume in that window's
// active pane; failures are reported in an alert. An image handed in by
// another program (a browser opening a download) is opened only when the
// user says so: an alert names it and asks "Open" or "Cancel". One the user
// opened in a pane in the last two minutes is opened without asking.
void open(const QUrl& image);

// An image the user opened in a pane: attached (read-only) and mounted at
// once, without asking, and its volume shown in that pane's window.
void openInPane(const QUrl& image, FolderViewController* pane);

// Removes on a worker the converted images an earlier run left behind.
void removeLeftovers();

// Starts noting the files that panes open with the desktop (once).
void noteOpenings();

// The bus the disk service is asked on: the system bus, or the session bus
// where a test's stand-in answers. Main thread only.
void setBus(QDBusConnection::BusType type);

} // namespace DiskImages
} // namespace kestrove
