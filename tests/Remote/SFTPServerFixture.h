#pragma once

// The SFTP client's tests against a real sshd on loopback: the fixture and
// the helpers its test files share.
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/SFTPClient.h"
#include "LoopbackServers.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QRandomGenerator>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrove {
namespace sftptest {

using namespace std::chrono_literals;

inline QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.generate() & 0xff);
    return data;
}

template <typename F> bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The temporary names a transfer left in a folder (and the file of one).
inline QList<QByteArray> temporaries(const QByteArray& folder) {
    QList<QByteArray> names;
    for (const QByteArray& name : test::namesIn(folder))
        if (name.startsWith(".kestrove-")) names.append(name);
    return names;
}

inline QByteArray partialIn(const QByteArray& folder) {
    const QList<QByteArray> names = temporaries(folder);
    return names.size() == 1 ? folder + '/' + names.first() : QByteArray();
}

} // namespace sftptest

class SFTPServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Control sockets of this test only, in a short private folder.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path());
        ASSERT_TRUE(m_server.start()) << test::readFile(m_server.folder() + "/sshd.log").constData();
    }
    void TearDown() override {
        m_server.stop();
        qunsetenv("XDG_RUNTIME_DIR");
    }

    SFTPClient::Config config(const QString& root = QStringLiteral("data")) const {
        SFTPClient::Config c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = m_server.port();
        c.username = QStringLiteral("root");
        c.identityFile = QString::fromUtf8(m_server.clientKey());
        if (root == u"data")
            c.rootPath = QString::fromUtf8(m_server.dataFolder());
        else
            c.rootPath = root;
        return c;
    }
    SFTPClient client() const { return SFTPClient(config()); }
    // A client whose transfers run at about 1 MB/s, so that they can be paused.
    SFTPClient slowClient() const {
        SFTPClient::Config c = config();
        c.bytesPerSecond = 1000000;
        return SFTPClient(c);
    }
    QByteArray data(const QByteArray& relative) const { return m_server.dataFolder() + '/' + relative; }

    test::TempDir m_runtime;
    test::TempDir m_local;
    test::SshServer m_server;
    TransferContext m_context;
};

} // namespace kestrove
