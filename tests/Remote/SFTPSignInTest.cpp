// Signing in to SFTP servers: keyboard-interactive prompts in any language,
// and the user's ~/.ssh/config (an alias with its port, user and key, and a
// ProxyJump through another server); and a server that goes away.
#include "FileCore/Remote/SSHConnection.h"
#include "PromptingSshServer.h"
#include "SFTPServerFixture.h"

#include <QDir>

namespace kestrove {
namespace {

using namespace sftptest;

// An environment variable set for the scope, then as it was.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The password goes to every prompt that hides what is typed, whatever it
// says and in whatever language; prompts that show what is typed get
// nothing; a wrong password is refused as one.
TEST(SFTPSignIn, KeyboardInteractivePromptsAreAnsweredInAnyLanguage) {
    const test::TempDir home;
    const ScopedVariable data("XDG_DATA_HOME", home.path(".local/share"));
    using Prompt = test::PromptingSshServer::Prompt;
    const struct {
        const char* label;
        QList<Prompt> prompts;
    } cases[] = {
        {"German", {{"Passwort: ", false}}},
        {"Japanese", {{"\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89\xef\xbc\x9a", false}}},
        {"a shown question first", {{"Benutzerkennung: ", true}, {"Kennwort f\xc3\xbcr anna: ", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::PromptingSshServer server(c.prompts, "geheim \xc3\xa4");
        ASSERT_TRUE(server.start());
        server.trustHostKey();
        ASSERT_TRUE(AtomicFile::write(server.dataFolder() + "/seen.txt", "here", 0644));
        SFTPClient::Config config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = server.port();
        config.username = QStringLiteral("anna");
        config.password = QStringLiteral("wrong");
        const TransferContext context;
        try {
            SFTPClient(config).list(QStringLiteral("/"), context);
            ADD_FAILURE() << "a wrong password was accepted";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::unauthorized()) << error.what();
        }
        config.password = QString::fromUtf8("geheim \xc3\xa4");
        const QList<RemoteItem> listed = SFTPClient(config).list(QStringLiteral("/"), context);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].name(), QStringLiteral("seen.txt"));
        const QList<QList<QByteArray>> answers = server.answers();
        ASSERT_EQ(answers.size(), 2);
        QList<QByteArray> expected;
        for (const Prompt& prompt : c.prompts)
            expected.append(prompt.echo ? QByteArray() : QByteArray("geheim \xc3\xa4"));
        EXPECT_EQ(answers[1], expected);
        SSHConnection::dropShared();
    }
}

// A server that goes away in the middle of a transfer: the error says the
// connection was lost and after how much of the file, and nothing partial
// is left under the file's name.
TEST(SFTPSignIn, AConnectionLostInTheMiddleOfATransferSaysAfterHowMuch) {
    const test::TempDir home;
    const ScopedVariable data("XDG_DATA_HOME", home.path(".local/share"));
    test::PromptingSshServer server({{"Password: ", false}}, "pw");
    ASSERT_TRUE(server.start());
    server.trustHostKey();
    const QByteArray file = home.writeFile("up.bin", randomBytes(4'000'000));
    SFTPClient::Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.username = QStringLiteral("anna");
    config.password = QStringLiteral("pw");
    config.bytesPerSecond = 1'000'000;
    SFTPClient sftp(config);
    const TransferContext context;
    std::atomic<int64_t> done{0};
    auto upload = std::async(std::launch::async, [&] {
        sftp.upload(FileUrl::fromPath(file), QStringLiteral("/up.bin"), [&](int64_t d, int64_t) { done = d; },
                    context);
    });
    ASSERT_TRUE(eventually([&] { return done >= 500'000; }, 30s));
    server.stop();
    try {
        upload.get();
        ADD_FAILURE() << "the upload went on without its server";
    } catch (const RemoteError& error) {
        EXPECT_TRUE(error.description().startsWith(QStringLiteral(
            "Couldn't upload \u201C/up.bin\u201D: the connection to the server was lost after ")))
            << error.what();
        EXPECT_TRUE(error.description().endsWith(QStringLiteral(" of 4.0 MB."))) << error.what();
    }
    EXPECT_FALSE(test::exists(server.dataFolder() + "/up.bin"));
    SSHConnection::dropShared();
}

// A host alias of ~/.ssh/config brings its host name, port, user and key;
// one with ProxyJump goes through the jump server. The server's key is
// checked under its real name and port, as ssh does.
TEST_F(SFTPServerTest, HostAliasesAndProxyJumpOfTheUsersSshConfig) {
    m_server.trustHostKey();
    ASSERT_TRUE(AtomicFile::write(data("hello.txt"), "hello", 0644));
    const test::TempDir ownHome;
    const QByteArray home = ownHome.path();
    const ScopedVariable homeVariable("HOME", home);
    const QByteArray port = QByteArray::number(m_server.port());
    const QByteArray sshFolder = home + "/.ssh";
    ASSERT_TRUE(SupportPaths::makeFolders(sshFolder, 0700));
    const QByteArray hostLine = m_server.hostKeyLine();
    ASSERT_TRUE(
        AtomicFile::write(sshFolder + "/known_hosts", "[127.0.0.1]:" + port + ' ' + hostLine + '\n', 0600));
    const QByteArray config = "Host nas\n"
                              "  HostName 127.0.0.1\n"
                              "  Port " +
                              port +
                              "\n"
                              "  User root\n"
                              "  IdentityFile " +
                              m_server.clientKey() +
                              "\n"
                              "Host nas-via-jump\n"
                              "  HostName 127.0.0.1\n"
                              "  Port " +
                              port +
                              "\n"
                              "  User root\n"
                              "  IdentityFile " +
                              m_server.clientKey() +
                              "\n"
                              "  ProxyJump root@127.0.0.1:" +
                              port +
                              "\n"
                              "Host 127.0.0.1\n"
                              "  IdentityFile " +
                              m_server.clientKey() +
                              "\n"
                              "  IdentitiesOnly yes\n"
                              "  BatchMode yes\n"
                              "  UserKnownHostsFile " +
                              sshFolder + "/known_hosts\n";
    ASSERT_TRUE(AtomicFile::write(sshFolder + "/config", config, 0600));
    // ssh (which runs the jump) reads the home of the password database,
    // not $HOME: a stand-in on PATH points it at this test's configuration.
    const QByteArray bin = m_local.makeFolder("bin");
    const QByteArray jumped = m_local.path("jumped");
    ASSERT_TRUE(AtomicFile::write(bin + "/ssh",
                                  "#!/bin/sh\necho \"$@\" >>'" + jumped + "'\nexec /usr/bin/ssh -F '" +
                                      sshFolder + "/config' \"$@\"\n",
                                  0755));
    const ScopedVariable path("PATH", bin + ':' + qgetenv("PATH"));

    for (const char* alias : {"nas", "nas-via-jump"}) {
        SCOPED_TRACE(alias);
        SFTPClient::Config c;
        c.host = QString::fromLatin1(alias);
        c.rootPath = QString::fromUtf8(m_server.dataFolder());
        SFTPClient sftp(c);
        const QList<RemoteItem> listed = sftp.list(QStringLiteral("/"), m_context);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].name(), QStringLiteral("hello.txt"));
        EXPECT_EQ(SSHConnection::effectiveHostPattern(c),
                  QStringLiteral("[127.0.0.1]:") + QString::fromLatin1(port));
        // Only the alias with ProxyJump went through ssh to the jump server.
        EXPECT_EQ(test::exists(jumped), QByteArray(alias) == "nas-via-jump");
    }
    SSHConnection::dropShared();
}

} // namespace
} // namespace kestrove
