#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace kestrove {

// Starting Kestrove when the user logs in: an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart, as every desktop reads it.
namespace LoginItem {
QByteArray entryPath();
// On when our entry is there and neither hidden nor switched off.
bool isEnabled();
// Writes or removes the entry; false (with a beep by the caller) when that failed.
bool set(bool enabled);
// The entry's text for a program path (quoted for the Exec key).
QByteArray entryText(const QByteArray& program);
} // namespace LoginItem

// Kestrove as the desktop's folder handler, through xdg-mime (which knows
// where each desktop keeps its defaults). The calls start a child process:
// run them off the main thread.
namespace DefaultViewer {
inline constexpr const char* desktopId = "app.kestrove.Kestrove.desktop";
// The entry's name before it took the reverse-DNS form: a role given to it
// then is still Kestrove's.
inline constexpr const char* earlierDesktopId = "kestrove.desktop";
inline constexpr const char* folderType = "inode/directory";
// The desktop entry that opens folders now; empty when unknown.
QByteArray currentHandler();
bool isKestrove();
// Makes Kestrove the folder handler (remembering the one before), or gives
// the role back to the remembered one; "Show in folder" from other apps
// (org.freedesktop.FileManager1) follows. False when xdg-mime failed.
bool set(bool kestrove);
} // namespace DefaultViewer

// Kestrove as the desktop's handler of disk images (.iso, .img), the same
// way; the previous handler of CD images is the one given back.
namespace DiskImageHandler {
inline constexpr const char* cdImageType = "application/x-cd-image";
inline constexpr const char* rawImageType = "application/x-raw-disk-image";
QByteArray currentHandler();
bool isKestrove();
// False when xdg-mime failed, or when nothing is remembered to give back.
bool set(bool kestrove);
} // namespace DiskImageHandler

} // namespace kestrove
