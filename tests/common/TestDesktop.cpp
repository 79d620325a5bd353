#include "TestDesktop.h"

#include <cstdlib>
#include <sys/stat.h>

namespace kestrove::test {

void useOwnDesktop(const QByteArray& base) {
    // The build's data folder holds a MIME database made from
    // shared-mime-info's own definitions and the icon themes the application
    // falls back to; tests add their applications under XDG_DATA_HOME.
    ::setenv("XDG_DATA_DIRS", KESTROVE_TEST_DESKTOP "/share", 1);
    // No system-wide MIME defaults or settings.
    const QByteArray config = base + "/xdg";
    ::mkdir(config.constData(), 0755);
    ::setenv("XDG_CONFIG_DIRS", config.constData(), 1);
    // Only the DejaVu fonts, with fixed family aliases.
    ::setenv("FONTCONFIG_FILE", KESTROVE_TEST_DESKTOP "/fonts.conf", 1);
    // No desktop's Qt theme, style or scaling; no desktop-specific entries;
    // GIO stays with local files and in-memory settings (no daemons).
    for (const char* name :
         {"QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
          "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
          "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "GTK_THEME"})
        ::unsetenv(name);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // No system bus: the machine's services (disks, the network's file
    // servers, power) never show in a result.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + base + "/no-system-bus").constData(), 1);
    // Maps ask no tile server outside the machine: nothing listens on this port.
    ::setenv("KESTROVE_TILE_SERVER", "http://127.0.0.1:9/{z}/{x}/{y}.png", 1);
    // One language and time zone everywhere (as on the CI machine).
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                             "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_MEASUREMENT"})
        ::unsetenv(name);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
}

} // namespace kestrove::test
