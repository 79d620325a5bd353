// Network mounts through a real GVfs: its daemon, its FUSE helper and its
// sftp back end, on a session bus of this program's own (started before
// anything here speaks to a bus), so the daemon runs with the test's home
// and leaves nothing behind on the machine.

// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "platform/GvfsFiles.h"
#include "platform/NetworkMount.h"

#include "LoopbackServers.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <latch>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

constexpr const char* gvfsDaemon = "/usr/libexec/gvfsd";

// The FUSE folder of GVfs in this program's runtime folder.
QByteArray fuseFolder() { return qgetenv("XDG_RUNTIME_DIR") + "/gvfs"; }

bool fuseFolderMounted() {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    return table.readAll().contains(' ' + fuseFolder() + ' ');
}

// A session bus for this program alone; GVfs's daemon is started on it by
// activation, with this program's environment.
class PrivateBus : public ::testing::Environment {
public:
    static QString unavailable() { return s_unavailable; }

    void SetUp() override {
        if (!QFile::exists(QString::fromLatin1(gvfsDaemon))) {
            s_unavailable = QStringLiteral("GVfs is not installed");
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            s_unavailable = QStringLiteral("no /dev/fuse");
            return;
        }
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   m_dir.path().toUtf8() +
                   "</listen><servicedir>/usr/share/dbus-1/services</servicedir>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        const QByteArray runtime = QFile::encodeName(m_dir.filePath(QStringLiteral("runtime")));
        ::mkdir(runtime.constData(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        // The other test programs keep GIO to local files; this one (and the
        // daemons its bus starts) is about GVfs.
        ::unsetenv("GIO_USE_VFS");
        // Forked, the bus is the leader of a process group of its own, which
        // the daemons it starts join: the group is stopped at the end.
        QProcess starter;
        starter.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                                                      QStringLiteral("--print-pid=1"),
                                                      QStringLiteral("--config-file=") + config});
        if (!starter.waitForFinished(10000) || starter.exitCode() != 0) {
            s_unavailable = QStringLiteral("dbus-daemon could not start");
            return;
        }
        const QList<QByteArray> lines = starter.readAllStandardOutput().split('\n');
        if (lines.size() < 2) return;
        const QByteArray address = lines.at(0).trimmed();
        m_group = lines.at(1).trimmed().toInt();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    }

    void TearDown() override {
        if (m_group <= 0) return;
        // GIO ends a program whose session bus goes away; this one outlives its bus.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        ::kill(-m_group, SIGTERM);
        const bool ended = waitFor([this] { return ::kill(-m_group, 0) != 0; }, 10000);
        if (!ended) ::kill(-m_group, SIGKILL);
        waitFor([] { return !fuseFolderMounted(); }, 5000);
        if (fuseFolderMounted())
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), QFile::decodeName(fuseFolder())});
    }

private:
    static inline QString s_unavailable;
    QTemporaryDir m_dir;
    pid_t m_group = 0;
};

const auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs one mount and waits for its result, answering with the given askers.
struct MountRun {
    NetworkMount::Asker asker;
    std::optional<NetworkMount::Result> result;
    int passwordAsks = 0;
    int questions = 0;

    bool run(const QString& address, int ms = 30000) {
        QObject context;
        NetworkMount::mount(address, &context, asker, [this](NetworkMount::Result done) { result = done; });
        return waitFor([this] { return result.has_value(); }, ms);
    }
};

class NetworkMountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::unavailable().isEmpty()) GTEST_SKIP() << PrivateBus::unavailable().toStdString();
    }
};

TEST_F(NetworkMountTest, AMountedLocationOpensAsALocalFolder) {
    // GVfs's "localtest" back end shows a local folder as a network location.
    TempDir dir;
    dir.writeFile("report.txt", "hello");
    MountRun mount;
    ASSERT_TRUE(mount.run(QStringLiteral("localtest://") + QString::fromUtf8(dir.path())));
    ASSERT_EQ(mount.result->status, NetworkMount::Result::Status::mounted) << mount.result->message.toStdString();
    EXPECT_TRUE(mount.result->localPath.startsWith(fuseFolder())) << mount.result->localPath.toStdString();
    const QString folder = QFile::decodeName(mount.result->localPath);
    EXPECT_TRUE(waitFor([&] { return QDir(folder).entryList().contains(QStringLiteral("report.txt")); }, 5000))
        << folder.toStdString();

    // Asking again for a location already mounted gives the same folder.
    MountRun again;
    ASSERT_TRUE(again.run(QStringLiteral("localtest://") + QString::fromUtf8(dir.path())));
    EXPECT_EQ(again.result->status, NetworkMount::Result::Status::mounted);
    EXPECT_EQ(again.result->localPath, mount.result->localPath);
}

TEST_F(NetworkMountTest, ALoginAsksForThePasswordAgainUntilItOpensOrIsCancelled) {
    PasswordUser user;
    if (!user.isReady()) GTEST_SKIP() << "no password user (needs root)";
    SshServer server;
    ASSERT_TRUE(server.start());
    const QString address = QStringLiteral("sftp://%1@127.0.0.1:%2/").arg(QLatin1String(PasswordUser::name)).arg(server.port());

    // A wrong password is asked again; cancelling then ends the mount as cancelled.
    MountRun wrong;
    wrong.asker.question = [&](const QString&, const QStringList& choices, auto answer) {
        ++wrong.questions;
        EXPECT_GE(choices.size(), 2);
        answer(0); // log in anyway
    };
    wrong.asker.password = [&](const NetworkMount::PasswordRequest& request, auto answer) {
        EXPECT_TRUE(request.needsPassword);
        if (++wrong.passwordAsks == 1)
            answer(NetworkMount::Credentials{PasswordUser::name, {}, QStringLiteral("not the password")});
        else
            answer(std::nullopt);
    };
    ASSERT_TRUE(wrong.run(address));
    EXPECT_EQ(wrong.result->status, NetworkMount::Result::Status::cancelled) << wrong.result->message.toStdString();
    EXPECT_LE(wrong.questions, 1); // an unknown host key is asked about when ssh asks
    EXPECT_EQ(wrong.passwordAsks, 2);

    // The right one mounts the server's folder; the host key is known by now.
    MountRun right;
    right.asker.question = [&](const QString&, const QStringList&, auto answer) {
        ++right.questions;
        answer(0);
    };
    right.asker.password = [&](const NetworkMount::PasswordRequest&, auto answer) {
        ++right.passwordAsks;
        answer(NetworkMount::Credentials{PasswordUser::name, {}, user.password()});
    };
    ASSERT_TRUE(right.run(address));
    ASSERT_EQ(right.result->status, NetworkMount::Result::Status::mounted) << right.result->message.toStdString();
    EXPECT_EQ(right.questions, 0);
    EXPECT_EQ(right.passwordAsks, 1);
    struct stat facts {};
    EXPECT_EQ(::stat(right.result->localPath.constData(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
}

TEST_F(NetworkMountTest, AFailureSaysWhy) {
    struct Case {
        const char* address;
    };
    const Case cases[] = {
        {"sftp://127.0.0.1:1/"},       // nothing listens there
        {"nosuchscheme://server/share"}, // no back end
    };
    for (const Case& c : cases) {
        MountRun mount;
        mount.asker.question = [](const QString&, const QStringList&, auto answer) { answer(std::nullopt); };
        mount.asker.password = [](const NetworkMount::PasswordRequest&, auto answer) { answer(std::nullopt); };
        ASSERT_TRUE(mount.run(QString::fromLatin1(c.address))) << c.address;
        EXPECT_EQ(mount.result->status, NetworkMount::Result::Status::failed) << c.address;
        EXPECT_FALSE(mount.result->message.isEmpty()) << c.address;
    }
}

TEST_F(NetworkMountTest, SeveralMountsOfOneLocationAtOnceOpenTheSameFolder) {
    // Each mount makes a file of the location on a mount thread while the
    // mounts before it let go of theirs.
    TempDir dir;
    const QString address = QStringLiteral("localtest://") + QString::fromUtf8(dir.path());
    for (int round = 0; round < 10; ++round) {
        constexpr int mounts = 12;
        QObject context;
        std::vector<std::optional<NetworkMount::Result>> results(mounts);
        int arrived = 0;
        for (auto& result : results)
            NetworkMount::mount(address, &context, {}, [&](NetworkMount::Result done) {
                result = done;
                ++arrived;
            });
        ASSERT_TRUE(waitFor([&] { return arrived == mounts; }, 60000));
        for (const auto& result : results) {
            ASSERT_EQ(result->status, NetworkMount::Result::Status::mounted) << result->message.toStdString();
            EXPECT_EQ(result->localPath, results.front()->localPath);
        }
    }
}

TEST_F(NetworkMountTest, FilesOfOneLocationAreMadeAndLetGoOfOnSeveralThreadsAtOnce) {
    // GVfs's client shares one record between the files of a location: here
    // files of it are made on some threads while others let go of the last
    // one, as the mount threads and the folder listing threads do.
    TempDir dir;
    const QByteArray uri = "localtest://" + dir.path();
    constexpr int threads = 3;
    constexpr int rounds = 20000;
    std::latch start(threads);
    std::atomic<int> wrongUris = 0;
    std::vector<std::thread> crew;
    for (int t = 0; t < threads; ++t)
        crew.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                GFile* file = GvfsFiles::fileForUri(uri.constData());
                char* made = g_file_get_uri(file);
                if (uri != made) ++wrongUris;
                g_free(made);
                GvfsFiles::release(file);
            }
        });
    for (std::thread& t : crew)
        t.join();
    EXPECT_EQ(wrongUris, 0);
}

TEST_F(NetworkMountTest, NothingArrivesOnceTheAskingWindowIsGone) {
    PasswordUser user;
    if (!user.isReady()) GTEST_SKIP() << "no password user (needs root)";
    SshServer server;
    ASSERT_TRUE(server.start());
    auto context = std::make_unique<QObject>();
    bool asked = false;
    bool delivered = false;
    NetworkMount::Asker asker;
    asker.question = [&](const QString&, const QStringList&, auto answer) { answer(0); };
    asker.password = [&](const NetworkMount::PasswordRequest&, auto) {
        asked = true;
        context.reset(); // the window closes while its dialog is up
    };
    NetworkMount::mount(QStringLiteral("sftp://%1@127.0.0.1:%2/").arg(QLatin1String(PasswordUser::name)).arg(server.port()),
                        context.get(), asker, [&](NetworkMount::Result) { delivered = true; });
    ASSERT_TRUE(waitFor([&] { return asked; }, 30000));
    waitFor([] { return false; }, 500);
    EXPECT_FALSE(delivered);
}

} // namespace
