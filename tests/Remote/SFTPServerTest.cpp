// The SFTP client against a real sshd on loopback: key and password logins,
// host keys, transfers with pause, resume and cancel, and the operations.
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/SFTPClient.h"
#include "LoopbackServers.h"
#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/SpawnProcess.h"

#include <QRandomGenerator>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kestrove {
namespace {

using namespace std::chrono_literals;

QByteArray randomBytes(qsizetype size) {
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
        c.extraOptions = {QStringLiteral("-l"), QStringLiteral("8000")};
        return SFTPClient(c);
    }
    QByteArray data(const QByteArray& relative) const { return m_server.dataFolder() + '/' + relative; }

    test::TempDir m_runtime;
    test::TempDir m_local;
    test::SshServer m_server;
    TransferContext m_context;
};

TEST_F(SFTPServerTest, FirstConnectionShowsTheHostKeyAndTrustsItOnlyWhenConfirmed) {
    SFTPClient sftp = client();
    QString fingerprint;
    try {
        sftp.list(QStringLiteral("/"), m_context);
        FAIL() << "an unknown host key was accepted";
    } catch (const SFTPHostKeyError& error) {
        fingerprint = error.fingerprint;
        EXPECT_EQ(error.fingerprint, m_server.hostKeyFingerprint());
        EXPECT_TRUE(error.description().contains(m_server.hostKeyFingerprint()));
        EXPECT_EQ(error.keyType, QStringLiteral("ssh-ed25519"));
    }
    EXPECT_FALSE(test::exists(SFTPClient::knownHostsFile()));
    EXPECT_THROW(sftp.trustHostKey(QStringLiteral("SHA256:not-the-key"), m_context), RemoteError);
    EXPECT_FALSE(test::exists(SFTPClient::knownHostsFile()));

    sftp.trustHostKey(fingerprint, m_context);
    EXPECT_TRUE(test::readFile(SFTPClient::knownHostsFile()).contains(m_server.hostKeyLine()));
    EXPECT_TRUE(sftp.list(QStringLiteral("/"), m_context).isEmpty());
    EXPECT_EQ(sftp.stat(QStringLiteral("/"), m_context), RemoteItem(QStringLiteral("/"), true, 0));

    // A server whose key then changes is refused with the host-key sentence.
    ASSERT_TRUE(m_server.changeHostKey());
    try {
        sftp.list(QStringLiteral("/"), m_context);
        FAIL() << "a changed host key was accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::process);
        EXPECT_TRUE(error.text.startsWith(QStringLiteral("The server's host key has changed")))
            << error.what();
    }
}

TEST_F(SFTPServerTest, OperationsOnARealServer) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    // Names that sftp's command parser would otherwise split, glob or unescape.
    const QString tricky = QStringLiteral("a b#[1]*?'\"\\ caf\u00e9 -x.txt");
    const QByteArray content = randomBytes(100000);
    const QUrl source = FileUrl::fromPath(m_local.writeFile("source", content));

    sftp.makeFolder(QStringLiteral("/docs"), m_context);
    try {
        sftp.makeFolder(QStringLiteral("/docs/"), m_context);
        ADD_FAILURE() << "an existing folder was made again";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::exists(QStringLiteral("/docs/")));
    }
    sftp.upload(source, QStringLiteral("/docs/") + tricky, {}, m_context);
    EXPECT_EQ(test::readFile(data("docs/" + tricky.toUtf8())), content);
    sftp.upload(source, QStringLiteral("/-dash"), {}, m_context);
    EXPECT_TRUE(test::exists(data("-dash")));

    const QList<RemoteItem> listed = sftp.list(QStringLiteral("/docs/"), m_context);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].path, QStringLiteral("/docs/") + tricky);
    EXPECT_EQ(listed[0].size, content.size());
    EXPECT_FALSE(listed[0].isFolder);
    ASSERT_TRUE(listed[0].modified);
    EXPECT_LT(std::abs(listed[0].modified->secondsSince(Date::now())), 120.0);
    EXPECT_EQ(sftp.stat(QStringLiteral("/docs"), m_context).isFolder, true);
    EXPECT_EQ(sftp.stat(QStringLiteral("/docs/") + tricky, m_context), listed[0]);

    QList<std::pair<int64_t, int64_t>> reports;
    const QUrl target = FileUrl::fromPath(m_local.path("copy of it"));
    sftp.download(
        QStringLiteral("/docs/") + tricky, target,
        [&](int64_t done, int64_t total) {
            reports.append({done, total});
        },
        m_context);
    EXPECT_EQ(test::readFile(m_local.path("copy of it")), content);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), std::make_pair(int64_t(content.size()), int64_t(content.size())));
    EXPECT_FALSE(test::exists(m_local.path(".copy of it.kestrove-part")));

    const QString renamed = QStringLiteral("/docs/renamed [2]");
    sftp.move(QStringLiteral("/docs/") + tricky, renamed, m_context);
    try {
        sftp.stat(QStringLiteral("/docs/") + tricky, m_context);
        ADD_FAILURE() << "the old name is still there";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/docs/") + tricky));
    }
    sftp.upload(source, QStringLiteral("/docs/other"), {}, m_context);
    EXPECT_THROW(sftp.move(QStringLiteral("/docs/other"), renamed, m_context), RemoteError);
    EXPECT_THROW(sftp.move(renamed, renamed, m_context), RemoteError);
    EXPECT_EQ(test::readFile(data("docs/renamed [2]")), content);

    // A missing item is reported with its server path.
    try {
        sftp.download(QStringLiteral("/nothing here"), FileUrl::fromPath(m_local.path("none")), {},
                      m_context);
        ADD_FAILURE() << "a missing file was downloaded";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/nothing here")));
    }
    EXPECT_FALSE(test::exists(m_local.path("none")));
    EXPECT_FALSE(test::exists(m_local.path(".none.kestrove-part")));
    // A file where a folder is asked for is the tool's failure, not "exists".
    try {
        sftp.makeFolder(QStringLiteral("/docs/other"), m_context);
        ADD_FAILURE() << "mkdir over a file succeeded";
    } catch (const RemoteError& error) {
        EXPECT_NE(error.code, RemoteError::Code::exists);
    }

    // A whole tree goes in one batch.
    sftp.makeFolder(QStringLiteral("/docs/b"), m_context);
    sftp.upload(source, QStringLiteral("/docs/b/y"), {}, m_context);
    sftp.deleteItem(sftp.stat(QStringLiteral("/docs"), m_context), m_context);
    EXPECT_FALSE(test::exists(data("docs")));
    sftp.deleteItem(RemoteItem(QStringLiteral("/-dash"), false, 0), m_context);
    EXPECT_TRUE(sftp.list(QStringLiteral("/"), m_context).isEmpty());
}

TEST_F(SFTPServerTest, LoginFolderAndMissingRoot) {
    m_server.trustHostKey();
    m_local.writeFile("f", "x");
    SFTPClient::Config c = config(QString());
    SFTPClient(c).upload(FileUrl::fromPath(m_local.path("f")), QStringLiteral("/in-login-folder"), {},
                         m_context);
    EXPECT_TRUE(test::exists(data("in-login-folder")));
    c.rootPath = QString::fromUtf8(m_server.dataFolder() + "/missing");
    try {
        SFTPClient(c).stat(QStringLiteral("/"), m_context);
        ADD_FAILURE() << "a missing root was entered";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::notFound);
    }
}

TEST_F(SFTPServerTest, UnknownKeyIsRefused) {
    m_server.trustHostKey();
    ASSERT_EQ(SpawnProcess::run("/usr/bin/ssh-keygen",
                                {"-q", "-t", "ed25519", "-N", "", "-f", m_local.path("stranger")})
                  .exitStatus,
              0);
    SFTPClient::Config c = config();
    c.identityFile = QString::fromUtf8(m_local.path("stranger"));
    try {
        SFTPClient(c).list(QStringLiteral("/"), m_context);
        FAIL() << "a stranger's key was accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unauthorized());
    }
}

TEST_F(SFTPServerTest, PasswordLogin) {
    test::PasswordUser user;
    if (!user.isReady()) GTEST_SKIP() << "needs root to make the test user";
    m_server.trustHostKey();
    ASSERT_EQ(::chown(m_server.dataFolder().constData(), user.uid(), user.gid()), 0);
    SFTPClient::Config c = config();
    c.username = QString::fromLatin1(test::PasswordUser::name);
    c.identityFile.clear();
    c.password = QStringLiteral("wrong") + user.password();
    try {
        SFTPClient(c).list(QStringLiteral("/"), m_context);
        FAIL() << "a wrong password was accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unauthorized());
    }
    c.password = user.password();
    SFTPClient sftp(c);
    const QByteArray content("by password");
    sftp.upload(FileUrl::fromPath(m_local.writeFile("f", content)), QStringLiteral("/p.txt"), {}, m_context);
    const QList<RemoteItem> items = sftp.list(QStringLiteral("/"), m_context);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].size, content.size());
    struct stat st {};
    ASSERT_EQ(::stat(data("p.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid());
    // The password is in no file of ours.
    EXPECT_FALSE(test::readFile(SFTPClient::askpassScript()).contains(user.password().toUtf8()));
    // A refused file operation is not a refused login.
    m_local.writeFile("g", "x");
    ASSERT_EQ(::chmod(m_server.dataFolder().constData(), 0555), 0);
    try {
        sftp.upload(FileUrl::fromPath(m_local.path("g")), QStringLiteral("/g"), {}, m_context);
        ADD_FAILURE() << "wrote into a read-only folder";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::process) << error.what();
    }
}

TEST_F(SFTPServerTest, DownloadsReplaceOnlyCompleteFilesAndNeverFolders) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    m_local.writeFile("remote", "new content");
    sftp.upload(FileUrl::fromPath(m_local.path("remote")), QStringLiteral("/f"), {}, m_context);

    m_local.writeFile("target", "old");
    sftp.download(QStringLiteral("/f"), FileUrl::fromPath(m_local.path("target")), {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("target")), QByteArray("new content"));

    m_local.writeFile("folder/keep", "kept");
    EXPECT_THROW(
        sftp.download(QStringLiteral("/f"), FileUrl::fromPath(m_local.path("folder")), {}, m_context), Error);
    EXPECT_EQ(test::readFile(m_local.path("folder/keep")), QByteArray("kept"));
    EXPECT_FALSE(test::exists(m_local.path(".folder.kestrove-part")));

    // A link left at the partial file's name is not written through.
    m_local.writeFile("victim", "untouched");
    m_local.makeSymlink(".t2.kestrove-part", m_local.path("victim"));
    sftp.download(QStringLiteral("/f"), FileUrl::fromPath(m_local.path("t2")), {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("victim")), QByteArray("untouched"));
    EXPECT_EQ(test::readFile(m_local.path("t2")), QByteArray("new content"));

    // Through the tree download, into a folder of the item's name.
    sftp.makeFolder(QStringLiteral("/tree"), m_context);
    sftp.upload(FileUrl::fromPath(m_local.path("remote")), QStringLiteral("/tree/x"), {}, m_context);
    RemoteTree::downloadInto(sftp, sftp.stat(QStringLiteral("/tree"), m_context), m_local.url("into", true),
                             {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("into/tree/x")), QByteArray("new content"));
}

TEST_F(SFTPServerTest, PausedDownloadStopsTheChildAndResumes) {
    m_server.trustHostKey();
    const QByteArray content = randomBytes(3 << 20);
    m_local.writeFile("big", content);
    client().upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/big"), {}, m_context);

    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    const QByteArray partial = m_local.path(".out.kestrove-part");
    std::atomic<int64_t> lastTotal{-1};
    SFTPClient slow = slowClient();
    auto done = std::async(std::launch::async, [&] {
        slow.download(
            QStringLiteral("/big"), FileUrl::fromPath(m_local.path("out")),
            [&](int64_t, int64_t total) { lastTotal = total; }, context);
    });
    ASSERT_TRUE(eventually([&] { return FileDescriptor::sizeOf(partial) > 0; }));
    gate->pause();
    std::this_thread::sleep_for(300ms);
    const int64_t held = FileDescriptor::sizeOf(partial);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(FileDescriptor::sizeOf(partial), held) << "the transfer went on while paused";
    EXPECT_LT(held, content.size());
    gate->resume();
    done.get();
    EXPECT_EQ(test::readFile(m_local.path("out")), content);
    EXPECT_EQ(lastTotal.load(), content.size());
    EXPECT_FALSE(test::exists(partial));
}

TEST_F(SFTPServerTest, CancellingAPausedTransferEndsItsChild) {
    m_server.trustHostKey();
    const QByteArray content = randomBytes(3 << 20);
    m_local.writeFile("big", content);
    m_local.writeFile("out", "previous");
    client().upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/big"), {}, m_context);

    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    SFTPClient slow = slowClient();
    const QByteArray partial = m_local.path(".out.kestrove-part");
    auto done = std::async(std::launch::async, [&] {
        slow.download(QStringLiteral("/big"), FileUrl::fromPath(m_local.path("out")), {}, context);
    });
    ASSERT_TRUE(eventually([&] { return FileDescriptor::sizeOf(partial) > 0; }));
    gate->pause();
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    context.cancel();
    EXPECT_THROW(done.get(), CancelledError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_FALSE(test::exists(partial));
    EXPECT_EQ(test::readFile(m_local.path("out")), QByteArray("previous"));

    // An upload paused the same way stops growing on the server.
    auto uploadGate = std::make_shared<PauseGate>();
    TransferContext uploadContext(uploadGate);
    QList<int64_t> reports;
    std::mutex reportsLock;
    auto upload = std::async(std::launch::async, [&] {
        slow.upload(
            FileUrl::fromPath(m_local.path("big")), QStringLiteral("/up"),
            [&](int64_t done, int64_t total) {
                std::lock_guard guard(reportsLock);
                EXPECT_LE(done, total);
                reports.append(done);
            },
            uploadContext);
    });
    ASSERT_TRUE(eventually([&] { return FileDescriptor::sizeOf(data("up")) > 0; }));
    uploadGate->pause();
    std::this_thread::sleep_for(300ms);
    const int64_t held = FileDescriptor::sizeOf(data("up"));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(FileDescriptor::sizeOf(data("up")), held);
    uploadGate->resume();
    upload.get();
    EXPECT_EQ(test::readFile(data("up")), content);
    std::lock_guard guard(reportsLock);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), content.size());
}

TEST_F(SFTPServerTest, OneClientServesManyThreads) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    m_local.writeFile("f", "shared");
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 12; ++i) {
        tasks.push_back(std::async(std::launch::async, [&, i] {
            const QString path = QStringLiteral("/f%1").arg(i);
            sftp.upload(FileUrl::fromPath(m_local.path("f")), path, {}, m_context);
            EXPECT_EQ(sftp.stat(path, m_context).size, 6);
        }));
    }
    for (auto& task : tasks)
        EXPECT_NO_THROW(task.get());
    EXPECT_EQ(sftp.list(QStringLiteral("/"), m_context).size(), 12);
}

} // namespace
} // namespace kestrove
