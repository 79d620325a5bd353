// A session bus of the test program's own on which the desktop's metadata
// service (gvfsd-metadata) is started by activation, with the test's
// private home: the service keeps its store there and leaves nothing behind
// on the machine. Installed as a global test environment, it is up before
// anything in the program speaks to a bus or to GIO.
#pragma once

// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "common/TestSupport.h"
#include "platform/CustomIcon.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace kestrove::test {

inline constexpr const char* metadataDaemon = "/usr/libexec/gvfsd-metadata";

class MetadataBus : public ::testing::Environment {
public:
    static QString unavailable() { return s_unavailable; }

    void SetUp() override {
        if (!QFile::exists(QString::fromLatin1(metadataDaemon))) {
            s_unavailable = QStringLiteral("gvfsd-metadata is not installed (package gvfs-daemons)");
            return;
        }
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            s_unavailable = QStringLiteral("no room for the bus's configuration");
            return;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   m_dir.path().toUtf8() +
                   "</listen><servicedir>/usr/share/dbus-1/services</servicedir>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        // The other test programs keep GIO to plain local files; this one is
        // about the desktop's file layer and its metadata.
        ::unsetenv("GIO_USE_VFS");
        // Forked, the bus leads a process group of its own, which the
        // services it starts join: the group is stopped at the end.
        QProcess starter;
        starter.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--print-pid=1"), QStringLiteral("--config-file=") + config});
        if (!starter.waitForFinished(10000) || starter.exitCode() != 0) {
            s_unavailable = QStringLiteral("dbus-daemon could not start");
            return;
        }
        const QList<QByteArray> lines = starter.readAllStandardOutput().split('\n');
        if (lines.size() < 2) {
            s_unavailable = QStringLiteral("dbus-daemon gave no address");
            return;
        }
        m_group = lines.at(1).trimmed().toInt();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", lines.at(0).trimmed().constData(), 1);
        if (!CustomIcon::storeAvailable())
            s_unavailable = QStringLiteral("GIO offers no metadata store here");
    }

    void TearDown() override {
        if (m_group <= 0) return;
        // GIO ends a program whose session bus goes away; this one outlives its bus.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        ::kill(-m_group, SIGTERM);
        if (!waitFor([this] { return ::kill(-m_group, 0) != 0; }, 10000)) ::kill(-m_group, SIGKILL);
    }

private:
    static inline QString s_unavailable;
    QTemporaryDir m_dir;
    pid_t m_group = 0;
};

} // namespace kestrove::test
