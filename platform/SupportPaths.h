#pragma once

#include <QByteArray>

namespace kestrove {

// Per-user folders, read from the XDG environment on every call so that tests
// and the self-check's private home take effect at once. All paths are bytes.
namespace SupportPaths {

QByteArray home();             // $HOME
QByteArray dataHome();         // $XDG_DATA_HOME or ~/.local/share
QByteArray configHome();       // $XDG_CONFIG_HOME or ~/.config
QByteArray cacheHome();        // $XDG_CACHE_HOME or ~/.cache
QByteArray supportFolder();    // dataHome/Kestrove (not created)
QByteArray cacheFolder();      // cacheHome/Kestrove (not created)
QByteArray settingsFolder();   // configHome/Kestrove (not created)
// The process's private temporary folder (mode 0700, made with mkdtemp under
// $XDG_RUNTIME_DIR, else /tmp), created on first use; empty when it can't be
// (then `error`, when given, has the errno).
QByteArray privateTempFolder(int* error = nullptr);
// Creates the folder and its parents (mode 0700 for new ones); true when it exists.
bool makeFolders(const QByteArray& path, int mode = 0700);

} // namespace SupportPaths
} // namespace kestrove
