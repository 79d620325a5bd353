// The SFTP client's paths, batch escaping, command line, environment, error
// mapping and the checks made before any child starts.
#include "FileCore/Remote/SFTPClient.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SecretPipe.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrove {
namespace {

SFTPClient client(const QString& root = {}, const QString& host = QStringLiteral("nas"),
                  const QString& user = {}, const QString& password = {}) {
    SFTPClient::Config config;
    config.host = host;
    config.username = user;
    config.rootPath = root;
    config.password = password;
    return SFTPClient(config);
}

TEST(SFTPClient, ServerPathsMapUnderTheRoot) {
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"", "/", "."},
        {"", "/a/b", "a/b"},
        {"/", "/", "/"},
        {"/", "/a", "/a"},
        {"/srv/files///", "/a", "/srv/files/a"},
        {"/srv/files/", "/", "/srv/files"},
        {" \t/srv/files \t", "/a", "/srv/files/a"},
        {"files", "/a", "files/a"},
        {"", "/a/../b", "a/../b"},
        // A leading "-" would be read as an option of the command.
        {"", "/-rf", "./-rf"},
        {"-x", "/a", "./-x/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " | " + c.path);
        EXPECT_EQ(client(QString::fromUtf8(c.root)).remote(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.expected));
    }
}

TEST(SFTPClient, QuotingEscapesWhatTheBatchParserReads) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain-name.txt", "plain-name.txt"},
        {"a b", "a\\ b"},
        {"a\\b", "a\\\\b"},
        {"q*?[x]#'\"\t", "q\\*\\?\\[x\\]\\#\\'\\\"\\\t"},
        {"v\vf\f", "v\\\vf\\\f"},
        {"caf\u00e9", "caf\u00e9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SFTPClient::quote(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SFTPClient, CommandLine) {
    SFTPClient::Config config;
    config.host = QStringLiteral("fe80::1");
    QStringList args = SFTPClient(config).arguments();
    EXPECT_EQ(args.last(), QStringLiteral("[fe80::1]"));
    EXPECT_FALSE(args.contains(QStringLiteral("-P")));
    EXPECT_TRUE(args.contains(QStringLiteral("BatchMode=yes")));
    EXPECT_TRUE(args.contains(QStringLiteral("StrictHostKeyChecking=yes")));
    EXPECT_FALSE(args.contains(QStringLiteral("StrictHostKeyChecking=accept-new")));
    // Kestrove's own known-hosts file, and control sockets in the private folder.
    const QString known = args.filter(QStringLiteral("UserKnownHostsFile=")).value(0);
    EXPECT_TRUE(known.contains(FileName::decode(SFTPClient::knownHostsFile()))) << known.toStdString();
    const QString control = args.filter(QStringLiteral("ControlPath=")).value(0);
    EXPECT_TRUE(control.contains(FileName::decode(SFTPClient::privateFolderPath()))) << control.toStdString();
    EXPECT_FALSE(control.contains(QStringLiteral("/tmp/kestrove-sftp")));

    config.host = QStringLiteral("[fe80::1]");
    config.username = QStringLiteral("me");
    config.port = 2222;
    config.identityFile = QStringLiteral("~/.ssh/id_test");
    config.password = QStringLiteral("pw");
    args = SFTPClient(config).arguments();
    EXPECT_EQ(args.last(), QStringLiteral("me@[fe80::1]"));
    const qsizetype port = args.indexOf(QStringLiteral("-P"));
    ASSERT_GE(port, 0);
    EXPECT_EQ(args[port + 1], QStringLiteral("2222"));
    const qsizetype identity = args.indexOf(QStringLiteral("-i"));
    ASSERT_GE(identity, 2);
    EXPECT_EQ(args[identity - 2], QStringLiteral("-o"));
    EXPECT_EQ(args[identity - 1], QStringLiteral("IdentitiesOnly=yes"));
    EXPECT_EQ(args[identity + 1], FileName::decode(SupportPaths::home()) + QStringLiteral("/.ssh/id_test"));
    EXPECT_TRUE(args.contains(QStringLiteral("BatchMode=no")));
    EXPECT_TRUE(args.contains(QStringLiteral("NumberOfPasswordPrompts=1")));
    EXPECT_FALSE(args.contains(QStringLiteral("BatchMode=yes")));
    // The secret is never an argument.
    EXPECT_FALSE(args.join(u' ').contains(QStringLiteral("pw ")));
    EXPECT_FALSE(args.contains(QStringLiteral("pw")));

    config = {};
    config.host = QStringLiteral("nas");
    config.username = QStringLiteral("me");
    EXPECT_EQ(SFTPClient(config).arguments().last(), QStringLiteral("me@nas"));
}

TEST(SFTPClient, PasswordIsInNoEnvironmentOnlyInItsPipe) {
    qputenv("DISPLAY", ":7");
    const SFTPClient withPassword =
        client({}, QStringLiteral("NAS"), QStringLiteral("me"), QStringLiteral("s3cr3t pw"));
    const QHash<QByteArray, QByteArray> env = withPassword.environment("/run/pipe");
    for (auto it = env.begin(); it != env.end(); ++it)
        EXPECT_FALSE(it.value().contains("s3cr3t")) << it.key().constData();
    EXPECT_EQ(env.value("KESTROVE_SSH_SECRET_PIPE"), QByteArray("/run/pipe"));
    EXPECT_EQ(env.value("KESTROVE_SSH_LOGIN"), QByteArray("me@nas")); // as ssh writes the host
    EXPECT_EQ(env.value("SSH_ASKPASS_REQUIRE"), QByteArray("force"));
    EXPECT_EQ(env.value("DISPLAY"), QByteArray(":7"));
    EXPECT_EQ(env.value("LC_ALL"), QByteArray("C"));
    const QByteArray script = env.value("SSH_ASKPASS");
    EXPECT_EQ(script, SFTPClient::privateFolderPath() + "/askpass");
    EXPECT_EQ(test::readFile(script), SFTPClient::askpassContent());
    struct stat st {};
    ASSERT_EQ(::lstat(script.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(SFTPClient::privateFolderPath().constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    qunsetenv("DISPLAY");
    EXPECT_EQ(withPassword.environment().value("DISPLAY"), QByteArray(":0"));

    // A tampered script is written again; without a password nothing is set.
    AtomicFile::write(script, "#!/bin/sh\necho stolen\n", 0755);
    withPassword.environment();
    EXPECT_EQ(test::readFile(script), SFTPClient::askpassContent());
    qputenv("KESTROVE_SSH_SECRET", "inherited");
    qputenv("KESTROVE_SSH_SECRET_PIPE", "/inherited");
    const QHash<QByteArray, QByteArray> plain = client().environment();
    EXPECT_FALSE(plain.contains("SSH_ASKPASS"));
    EXPECT_FALSE(plain.contains("KESTROVE_SSH_SECRET"));
    EXPECT_FALSE(plain.contains("KESTROVE_SSH_SECRET_PIPE"));
    qunsetenv("KESTROVE_SSH_SECRET");
    qunsetenv("KESTROVE_SSH_SECRET_PIPE");
}

// The askpass script as ssh runs it: the prompt as its argument, the
// variables of environment().
TEST(SFTPClient, AskpassAnswersOnlyThePasswordPromptOfTheLogin) {
    const test::TempDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path());
    const QByteArray script = SFTPClient::askpassScript();
    struct Case {
        const char* prompt;
        const char* askpassPrompt; // SSH_ASKPASS_PROMPT
        bool answered;
    };
    const Case cases[] = {
        {"me@nas's password: ", "", true},
        {"(me@nas) Password: ", "", true},
        {"me@nas's password: ", "confirm", false},
        {"Enter passphrase for key '/root/.ssh/id_ed25519': ", "", false},
        {"me@jump's password: ", "", false},
        {"you@nas's password: ", "", false},
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", "", false},
        {"me@nas's password:", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        SecretPipe pipe;
        const QByteArray path = dir.path("pipe");
        ASSERT_EQ(pipe.open(path, "p4ss word"), 0);
        QList<QByteArray> env{"PATH=/usr/bin:/bin", "KESTROVE_SSH_LOGIN=me@nas",
                              "KESTROVE_SSH_SECRET_PIPE=" + path};
        if (*c.askpassPrompt) env.append(QByteArray("SSH_ASKPASS_PROMPT=") + c.askpassPrompt);
        ChildProcess child;
        ASSERT_TRUE(child.start(script, {c.prompt}, env));
        const ChildProcess::Result result = child.communicate({});
        EXPECT_EQ(result.output, c.answered ? QByteArray("p4ss word\n") : QByteArray());
        EXPECT_EQ(result.exitStatus == 0, c.answered);
        // Read once: the name is gone after the first answer.
        EXPECT_EQ(test::exists(path), !c.answered);
        if (c.answered) {
            ChildProcess again;
            ASSERT_TRUE(again.start(script, {c.prompt}, env));
            EXPECT_TRUE(again.communicate({}).output.isEmpty());
        }
    }
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(SFTPClient, PrivateFolderMustBeOwnAndClosed) {
    const test::TempDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path());
    const QByteArray folder = dir.path("kestrove");
    EXPECT_EQ(SFTPClient::privateFolder(), folder);
    // Opened to others, or replaced by a link: refused, nothing written there.
    ::chmod(folder.constData(), 0755);
    EXPECT_THROW(SFTPClient::askpassScript(), RemoteError);
    ::rmdir(folder.constData());
    const QByteArray elsewhere = dir.makeFolder("elsewhere");
    ASSERT_EQ(::symlink(elsewhere.constData(), folder.constData()), 0);
    try {
        SFTPClient::askpassScript();
        ADD_FAILURE() << "a linked folder was used";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::configuration);
    }
    EXPECT_FALSE(test::exists(elsewhere + "/askpass"));
    if (test::runningAsRoot()) {
        ::unlink(folder.constData());
        dir.makeFolder("kestrove");
        ::chmod(folder.constData(), 0700);
        ::chown(folder.constData(), test::nobodyUid, test::nogroupGid);
        EXPECT_THROW(SFTPClient::privateFolder(), RemoteError);
    }
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(SFTPClient, ErrorOutputMapsToRemoteErrors) {
    // The files that hold the keys trusted: Kestrove's own and the user's.
    const QString hostKey =
        QStringLiteral("The server's host key has changed or couldn't be checked, so Kestrove didn't connect. "
                       "The keys it trusts are in \u201C%1\u201D and in \u201C~/.ssh/known_hosts\u201D.")
            .arg(QString::fromUtf8(SFTPClient::knownHostsFile()));
    struct Case {
        const char* text;
        RemoteError expected;
    };
    const Case cases[] = {
        // Nothing said: the caller tells how sftp ended (explained()).
        {"", RemoteError::process(QString())},
        {"Warning: Permanently added '[h]:22' (ED25519) to the list of known hosts.\r\n",
         RemoteError::process(QString())},
        {"me@nas: Permission denied (publickey,password).\r\nConnection closed\r\n",
         RemoteError::unauthorized()},
        {"Received disconnect: Too many authentication failures", RemoteError::unauthorized()},
        {"PERMISSION DENIED (publickey)\nNo such file", RemoteError::unauthorized()},
        {"Host key verification failed.", RemoteError::process(hostKey)},
        {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", RemoteError::process(hostKey)},
        {"  NO SUCH FILE or directory  ", RemoteError::notFound(QStringLiteral("NO SUCH FILE or directory"))},
        {"Can't ls: \"/x\" not found", RemoteError::notFound(QStringLiteral("Can't ls: \"/x\" not found"))},
        // Signed in, but not allowed: not the wrong password.
        {"remote open(\"/x\"): Permission denied\n\n  second  ", RemoteError::forbidden()},
        {"Couldn't canonicalize: Permission denied", RemoteError::forbidden()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SFTPClient::error(QString::fromUtf8(c.text), QString()), c.expected);
    }
}

// A failed batch says what was done to which path and what went wrong; no
// failure reads just "sftp failed".
TEST(SFTPClient, FailuresNameTheOperationThePathAndTheCause) {
    const struct {
        QStringList commands;
        const char* path;
        const char* errorOutput;
        int status;
        const char* description;
    } cases[] = {
        {{"ls -lan \"/docs\""},
         "/docs",
         "",
         1,
         "Couldn't list \u201C/docs\u201D: sftp ended with status 1 without saying why."},
        {{"get \"/a.txt\" \"/tmp/p\""},
         "/a.txt",
         "",
         -1,
         "Couldn't download \u201C/a.txt\u201D: sftp was stopped before it finished."},
        {{"put \"/tmp/x\" \"/up/x\""},
         "/up/x",
         "client_loop: send disconnect: Broken pipe\r\nConnection closed\r\n",
         255,
         "Couldn't upload \u201C/up/x\u201D: the connection to the server was lost (client_loop: send "
         "disconnect: "
         "Broken pipe\nConnection closed)"},
        {{"mkdir \"/new\""},
         "/new",
         "ssh: connect to host nas port 22: Connection refused",
         255,
         "Couldn't create the folder \u201C/new\u201D: the server couldn't be reached (ssh: connect to host "
         "nas port "
         "22: Connection refused)"},
        {{"rename -l \"/a\" \"/b\""},
         "/a",
         "remote rename \"/a\": Permission denied",
         1,
         "The server doesn't allow you to move \u201C/a\u201D (access denied)."},
        {{"-rm \"/x\"", "rmdir \"/d\""},
         "/d",
         "Couldn't remove directory: Failure",
         1,
         "Couldn't delete \u201C/d\u201D: Couldn't remove directory: Failure"},
        {{"ls -lan \"/\""},
         "/",
         "me@nas: Permission denied (publickey,password).",
         255,
         "The server didn't accept the user name and password (or keys)."},
        {{"ls -lan \"/\""},
         "/",
         "Host key verification failed.",
         255,
         "The server's host key has changed or couldn't be checked, so Kestrove didn't connect. The keys it "
         "trusts are in \u201C%1\u201D and in \u201C~/.ssh/known_hosts\u201D."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands.join(u';').toStdString());
        const RemoteError error =
            SFTPClient::explained(SFTPClient::error(QString::fromUtf8(c.errorOutput), QString()),
                                  SFTPClient::operation(c.commands), QString::fromUtf8(c.path), c.status);
        QString description = QString::fromUtf8(c.description);
        if (description.contains(QStringLiteral("%1")))
            description = description.arg(QString::fromUtf8(SFTPClient::knownHostsFile()));
        EXPECT_EQ(error.description(), description);
        EXPECT_FALSE(error.description().contains(QStringLiteral("sftp failed")));
    }
}

// A listing is read into memory up to the limit; a child that writes on is ended.
TEST(SFTPClient, FreeSpaceIsReadFromDf) {
    const struct {
        const char* output;
        std::optional<int64_t> bytes;
    } cases[] = {
        {"sftp> df /data\n        Size         Used        Avail       (root)    %Capacity\n"
         "         128          128            0            0         100%\n",
         0},
        {"     Size     Used    Avail   (root)    %Capacity\n 10255636  1234567  8000000  8500000   12%\n",
         int64_t(8000000) * 1024},
        {"", std::nullopt},
        {"Server does not support statvfs@openssh.com extension\n", std::nullopt},
        {"   a   b   c   d   1%\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SFTPClient::freeSpaceOf(QString::fromUtf8(c.output)), c.bytes) << c.output;
}

TEST(SFTPClient, OutputPastTheLimitEndsTheChildWithAnError) {
    const TransferContext context;
    const QByteArray head = ChildProcess::findProgram("head");
    ASSERT_FALSE(head.isEmpty());
    const auto output = [&](int64_t bytes) {
        return SFTPClient::runProcess(head, {"-c", QByteArray::number(bytes), "/dev/zero"}, {}, {}, context);
    };
    EXPECT_EQ(output(1000).output.size(), 1000);
    try {
        output(remoteReplyLimit + 1);
        ADD_FAILURE() << "read past the limit";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::replyTooLarge(remoteReplyLimit));
    }
}

TEST(SFTPClient, UnsafeRequestsAreRefusedBeforeAnyChildStarts) {
    const TransferContext context;
    struct Case {
        const char* host;
        const char* user;
        int port;
        RemoteError::Code code;
    };
    const Case configs[] = {
        {"", "", 0, RemoteError::Code::configuration},
        {"-oProxyCommand=touch /tmp/x", "", 0, RemoteError::Code::configuration},
        {"nas host", "", 0, RemoteError::Code::configuration},
        {"nas\nrm x", "", 0, RemoteError::Code::configuration},
        {"nas", "-oProxyCommand=x", 0, RemoteError::Code::configuration},
        {"nas", "me you", 0, RemoteError::Code::configuration},
        {"nas", "", 70000, RemoteError::Code::configuration},
    };
    for (const Case& c : configs) {
        SCOPED_TRACE(c.host);
        SFTPClient::Config config;
        config.host = QString::fromUtf8(c.host);
        config.username = QString::fromUtf8(c.user);
        if (c.port) config.port = c.port;
        try {
            SFTPClient(config).list(QStringLiteral("/"), context);
            ADD_FAILURE() << "not refused";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error.code, c.code);
        }
    }

    // Names that would end a batch line (or cut it where sftp's line buffer
    // ends) never reach the tool: a closed port shows that nothing connected.
    SFTPClient::Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 1;
    SFTPClient closed(config);
    const test::TempDir dir;
    const QUrl local = FileUrl::fromPath(dir.writeFile("f", "x"));
    const QString longPath = u'/' + QString(2100, u'a');
    const std::function<void()> refused[] = {
        [&] { closed.list(QStringLiteral("/a\nrm -r /"), context); },
        [&] { closed.makeFolder(QStringLiteral("/a\rb"), context); },
        [&] { closed.move(QStringLiteral("/a"), QString(QStringLiteral("/b")) + QChar(u'\0'), context); },
        [&] { closed.upload(local, QStringLiteral("/x\nbye"), {}, context); },
        [&] { closed.download(QStringLiteral("/x\n"), FileUrl::fromPath(dir.path("out")), {}, context); },
        [&] { closed.deleteItem(RemoteItem(longPath, false, 0), context); },
    };
    for (const auto& call : refused) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error.code, RemoteError::Code::unsupported) << error.what();
        }
    }
    EXPECT_EQ(test::namesIn(dir.path()), QList<QByteArray>{"f"});
    EXPECT_THROW(closed.copy(QStringLiteral("/a"), QStringLiteral("/b"), context), RemoteError);
    // The server's root is never deleted, whatever the item says it is.
    for (const bool isFolder : {true, false}) {
        try {
            closed.deleteItem(RemoteItem(QStringLiteral("/./"), isFolder, 0), context);
            ADD_FAILURE() << "the root was deleted";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::unsupported(QStringLiteral("Deleting the whole server")));
            EXPECT_EQ(error.description(),
                      QStringLiteral("Deleting the whole server isn't supported by this kind of server."));
        }
    }
    EXPECT_EQ(closed.capabilities(), (RemoteCapabilities{false, false, true}));
}

} // namespace
} // namespace kestrove
