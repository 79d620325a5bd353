// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "platform/GvfsFiles.h"

#include <mutex>

namespace kestrove::GvfsFiles {

namespace {

// Held only while a file or mount is made or let go of, which doesn't wait
// on GVfs's daemons once GIO's file layer is set up.
std::mutex& recordsLock() {
    static std::mutex lock;
    return lock;
}

// Sets up GIO's file layer (loading GVfs's client, which reaches its daemon)
// outside the lock: GLib does that once, and other first users wait for it.
void setUp() { g_vfs_get_default(); }

} // namespace

GFile* fileForUri(const char* uri) {
    setUp();
    const std::lock_guard hold(recordsLock());
    return g_file_new_for_uri(uri);
}

GFile* fileForPath(const char* path) {
    setUp();
    const std::lock_guard hold(recordsLock());
    return g_file_new_for_path(path);
}

GFile* rootOf(GMount* mount) {
    const std::lock_guard hold(recordsLock());
    return g_mount_get_root(mount);
}

void release(void* object) {
    if (!object) return;
    const std::lock_guard hold(recordsLock());
    g_object_unref(object);
}

} // namespace kestrove::GvfsFiles
