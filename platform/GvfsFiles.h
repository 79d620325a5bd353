#pragma once

// GIO's file and mount objects, as the C headers name them (GLib's headers
// stay out of this one: Qt's macros clash with them).
typedef struct _GFile GFile;
typedef struct _GMount GMount;

namespace kestrove {

// Making and letting go of GIO's files and mounts where GVfs may stand
// behind them (network locations, and local paths inside GVfs's FUSE
// folder).
//
// GVfs's client keeps one shared record for all the files of one network
// location, and it doesn't make and drop that record safely on several
// threads at once: a file of a location made on one thread while another
// thread lets go of the last file of that location can keep a freed record,
// and the program crashes when it is used. So every such file and mount
// this program makes or lets go of goes through here, one at a time. What is
// done with a file in between (queries, D-Bus calls that can wait) isn't
// held up by this.
//
// Never on the main thread: the first use of GVfs in the program reaches its
// daemon (and may start it), and making a file for a path inside the FUSE
// folder can ask the daemon which mount it is.
namespace GvfsFiles {

// A new file (owned by the caller: let go of it with release) for a URI or
// an absolute local path.
GFile* fileForUri(const char* uri);
GFile* fileForPath(const char* path);

// The root folder of `mount`, owned by the caller.
GFile* rootOf(GMount* mount);

// Lets go of a file or mount made through here or handed out by GIO (a
// GObject; null is ignored).
void release(void* object);

} // namespace GvfsFiles
} // namespace kestrove
