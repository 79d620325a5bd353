// Icons chosen for files, kept by the desktop's real metadata service
// (gvfsd-metadata), on a session bus of this program's own that is started
// before anything here speaks to a bus, with the test's private home: the
// service keeps its store there and leaves nothing behind on the machine.

// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "FileCore/DirectoryLister.h"
#include "FileCore/FileItem.h"
#include "platform/CustomIcon.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

constexpr const char* metadataDaemon = "/usr/libexec/gvfsd-metadata";

class PrivateBus : public ::testing::Environment {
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

const auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

class CustomIconStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::unavailable().isEmpty()) GTEST_SKIP() << PrivateBus::unavailable().toStdString();
    }

    static QString listedIcon(const QUrl& folder, const QString& name) {
        for (const FileItem& item : DirectoryLister::list(folder))
            if (item.name == name) return item.customIcon;
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return {};
    }
};

TEST_F(CustomIconStoreTest, AStoredIconIsListedWithItsItemUntilItIsRemoved) {
    TempDir dir;
    const QByteArray picture = dir.writeFile("icon.png", "picture");
    const QByteArray uri = CustomIcon::uriOf(picture);
    const struct {
        QByteArray name;
        bool folder;
    } items[] = {{"report.txt", false}, {"Projects", true}, {"caf\xe9.txt", false}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.name.toStdString());
        const QByteArray path = item.folder ? dir.makeFolder(item.name) : dir.writeFile(item.name, "x");
        const QString name = FileUrl::lastComponent(FileUrl::fromPath(path));
        EXPECT_TRUE(listedIcon(dir.url({}, true), name).isEmpty());

        EXPECT_EQ(CustomIcon::write(path, uri), std::nullopt);
        EXPECT_EQ(CustomIcon::read(path), QString::fromLatin1(uri));
        EXPECT_EQ(listedIcon(dir.url({}, true), name), QString::fromLatin1(uri));
        const std::optional<FileItem> made = FileItem::make(FileUrl::fromPath(path, item.folder));
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->customIcon, QString::fromLatin1(uri));

        EXPECT_EQ(CustomIcon::write(path, {}), std::nullopt);
        EXPECT_TRUE(CustomIcon::read(path).isEmpty());
        EXPECT_TRUE(listedIcon(dir.url({}, true), name).isEmpty());
    }
    // The other entries of the folder carry no icon of their own.
    EXPECT_TRUE(listedIcon(dir.url({}, true), QStringLiteral("icon.png")).isEmpty());
}

} // namespace
