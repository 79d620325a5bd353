// The SFTP client's paths, error sentences, known-hosts reading and the
// checks made before anything connects.
#include "FileCore/Remote/SFTPClient.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>
#include <libssh/sftp.h>

namespace kestrove {
namespace {

// Sets only the host and the root, which is enough for remote(): it maps a path without a
// connection.
SFTPClient client(const QString& root = {}) {
    SFTPClient::Config config;
    config.host = QStringLiteral("nas");
    config.rootPath = root;
    return SFTPClient(config);
}

// An empty root gives relative paths, which the server resolves from the folder it starts in:
// "/a/b" goes as "a/b", and "/" as "." because an empty path would name nothing. A root of "/"
// keeps paths absolute. Any other root loses blanks at its ends and its trailing slashes before
// the path is added, so "/srv/files///" and "/a" give "/srv/files/a". A ".." is passed on
// unresolved.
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
        // Names go as they are: nothing on the wire reads them as options.
        {"", "/-rf", "-rf"},
        {"", "/a b#[1]*?'\"\\", "a b#[1]*?'\"\\"},
        {"", "/line\nfeed", "line\nfeed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " | " + c.path);
        EXPECT_EQ(client(QString::fromUtf8(c.root)).remote(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.expected));
    }
}

// A failed request says what was done to which path and what went wrong.
TEST(SFTPClient, FailuresNameTheOperationThePathAndTheCause) {
    // Missing, forbidden and existing paths have errors of their own; the other statuses become a
    // sentence of the form "Couldn't <operation> “<path>”: <cause>." A status of -1 stands for a
    // lost connection, and the text in said, if there is one, replaces the general cause and gets
    // the final full stop. A number with no sentence of its own, such as 42, is quoted.
    const struct {
        int status;
        const char* operation;
        const char* said;
        RemoteError expected;
    } cases[] = {
        {SSH_FX_NO_SUCH_FILE, "download", "", RemoteError::notFound(QStringLiteral("/a"))},
        {SSH_FX_PERMISSION_DENIED, "move", "", RemoteError::forbidden(QStringLiteral("move \u201C/a\u201D"))},
        {SSH_FX_FILE_ALREADY_EXISTS, "create the folder", "", RemoteError::exists(QStringLiteral("/a"))},
        {SSH_FX_FAILURE, "delete", "",
         RemoteError::process(QStringLiteral("Couldn't delete \u201C/a\u201D: the server refused it without "
                                             "saying why."))},
        {SSH_FX_OP_UNSUPPORTED, "move", "",
         RemoteError::process(QStringLiteral("Couldn't move \u201C/a\u201D: the server doesn't support it."))},
        {-1, "list", "", RemoteError::process(QStringLiteral("Couldn't list \u201C/a\u201D: the connection to "
                                                              "the server was lost."))},
        {-1, "list", "the connection to the server was lost (Socket error: disconnected)",
         RemoteError::process(QStringLiteral("Couldn't list \u201C/a\u201D: the connection to the server was "
                                             "lost (Socket error: disconnected)."))},
        {42, "upload", "",
         RemoteError::process(QStringLiteral("Couldn't upload \u201C/a\u201D: the server answered with status "
                                             "42."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(SFTPClient::requestError(c.status, QString::fromUtf8(c.operation), QStringLiteral("/a"),
                                           QString::fromUtf8(c.said)),
                  c.expected);
    }
    // The argument must be a verb phrase, because description() places it after "doesn't allow you
    // to".
    EXPECT_EQ(RemoteError::forbidden(QStringLiteral("upload \u201C/g\u201D")).description(),
              QStringLiteral("The server doesn't allow you to upload \u201C/g\u201D (access denied)."));
}

// Host fields as ssh reads them: lists, wildcards, negations and hashed names.
TEST(SFTPClient, KnownHostsFieldsMatchAsSshReadsThem) {
    const QByteArray salt = "0123456789abcdefghij";
    const auto hashed = [&](const QByteArray& name) {
        return "|1|" + salt.toBase64() + '|' +
               QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
    };
    // field is what the file holds, and wildcards count there; pattern is the plain host looked
    // for. Letter case is ignored. A port other than the default is part of the name, so a key for
    // "nas" says nothing about "[nas]:2222". A negation outweighs a wildcard: "*.lan,!nas.lan"
    // refuses nas.lan although the first entry fits it. A broken hashed field matches nothing.
    const struct {
        QByteArray field;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"nas", "nas", true},
        {"NAS.lan", "nas.lan", true},
        {"other,nas", "nas", true},
        {"nas", "[nas]:2222", false},
        {"[nas]:2222", "[nas]:2222", true},
        {"*.lan", "nas.lan", true},
        {"*.lan", "nas.lan.evil", false},
        {"n?s", "nas", true},
        {"*.lan,!nas.lan", "nas.lan", false},
        {hashed("[127.0.0.1]:2222"), "[127.0.0.1]:2222", true},
        {hashed("[127.0.0.1]:2222"), "[127.0.0.1]:2223", false},
        {"|1|broken", "nas", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString() + " ~ " + c.pattern);
        EXPECT_EQ(SFTPClient::hostFieldMatches(c.field, QString::fromUtf8(c.pattern)), c.matches);
    }
}

// The offered key against what the files hold: trusted, new, changed, revoked.
TEST(SFTPClient, OfferedHostKeysAreCheckedAgainstTheKnownOnes) {
    const SFTPClient::HostKey offered{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIA==")};
    // Same type as the offered key but different content, which is what makes a key count as
    // changed.
    const SFTPClient::HostKey other{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIQ==")};
    const SFTPClient::HostKey rsa{QStringLiteral("ssh-rsa"), QStringLiteral("AAAAB3NzaC1yc2EAAAADAQAB")};
    const QByteArray own = SFTPClient::knownHostsFile();
    const QByteArray users = "/home/u/.ssh/known_hosts";
    EXPECT_NO_THROW(SFTPClient::checkHostKey(QStringLiteral("nas"), offered, {{users, 3, offered, false}}));
    // With no known key the check throws too: a new host is never accepted silently.
    EXPECT_THROW(SFTPClient::checkHostKey(QStringLiteral("nas"), offered, {}), SFTPHostKeyError);
    try {
        SFTPClient::checkHostKey(QStringLiteral("nas"), offered, {{users, 2, rsa, false}, {own, 5, other, false}});
        ADD_FAILURE() << "a changed key was accepted";
    } catch (const SFTPHostKeyChangedError& error) {
        // The old key of the same type is named, with its file and line.
        EXPECT_EQ(error.file, own);
        EXPECT_EQ(error.line, 5);
        // Tells an entry in the application's own file from one in the user's file.
        EXPECT_TRUE(error.inOwnFile);
        EXPECT_EQ(error.oldFingerprintLine(), QStringLiteral("ED25519 key fingerprint is ") + other.fingerprint());
        EXPECT_EQ(error.newFingerprintLine(), QStringLiteral("ED25519 key fingerprint is ") + offered.fingerprint());
    }
    // A key revoked anywhere is refused even where another file trusts it.
    EXPECT_THROW(
        SFTPClient::checkHostKey(QStringLiteral("nas"), offered, {{own, 1, offered, false}, {users, 1, offered, true}}),
        SFTPHostKeyChangedError);
}

TEST(SFTPClient, KnownKeysAreReadFromKestrovesFileAndTheUsers) {
    const test::TempDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Both variables must be changed before the first call of knownHostsFile(), so that the test
    // reads and writes below the temporary folder and not in the real home folder.
    qputenv("HOME", home.path());
    qputenv("XDG_DATA_HOME", home.path(".local/share"));
    const QByteArray line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==";
    // The folder has to exist before the file is written into it; 0700 leaves it to its owner
    // alone.
    SupportPaths::makeFolders(FileUrl::parentPath(SFTPClient::knownHostsFile()), 0700);
    ASSERT_TRUE(AtomicFile::write(SFTPClient::knownHostsFile(), "# comment\nother " + line + "\n[nas]:2222 " + line + "\n", 0600));
    // A marker such as @revoked stands before the host field and must not be taken for it. The
    // first line matches through the second name of its list; the second line covers only *.lan
    // and so doesn't match "[nas]:2222".
    home.writeFile(".ssh/known_hosts", "@revoked nas,[nas]:2222 " + line + "\n@cert-authority *.lan " + line + "\n");
    const QList<SFTPClient::KnownKey> keys = SFTPClient::knownKeysFor(QStringLiteral("[nas]:2222"));
    // Stops the test before keys[0] and keys[1] could be read past the end. More keys are allowed;
    // the first two must come from the own file and then from the user's.
    ASSERT_GE(keys.size(), 2);
    EXPECT_EQ(keys[0].file, SFTPClient::knownHostsFile());
    EXPECT_EQ(keys[0].line, 3);
    EXPECT_FALSE(keys[0].revoked);
    EXPECT_EQ(keys[1].file, home.path(".ssh/known_hosts"));
    EXPECT_TRUE(keys[1].revoked);
    qputenv("HOME", oldHome);
    qputenv("XDG_DATA_HOME", oldData);
}

TEST(SFTPClient, UnsafeRequestsAreRefusedBeforeAnythingConnects) {
    const TransferContext context;
    // A value with a leading dash could be read as an option, and blanks, line feeds, quotes or $(
    // ) could break out of a command line. An "@" in the host or the user would change who logs in
    // where. Ports end at 65535, so 70000 is out of range.
    const struct {
        const char* host;
        const char* user;
        int port;
    } configs[] = {
        {"", "", 0},
        {"-oProxyCommand=touch /tmp/x", "", 0},
        {"nas host", "", 0},
        {"nas\nrm x", "", 0},
        // The user's ssh configuration may hand the host to a shell.
        {"nas';touch /tmp/x;'", "", 0},
        {"$(touch /tmp/x)", "", 0},
        {"me@nas", "", 0},
        {"nas", "-oProxyCommand=x", 0},
        {"nas", "me you", 0},
        {"nas", "me@other", 0},
        {"nas", "", 70000},
    };
    for (const auto& c : configs) {
        SCOPED_TRACE(c.host);
        SFTPClient::Config config;
        config.host = QString::fromUtf8(c.host);
        config.username = QString::fromUtf8(c.user);
        // 0 in the table means that the config keeps its default port.
        if (c.port) config.port = c.port;
        try {
            // Goes through list(), not checkConfig(), to show that an ordinary request makes the
            // check itself.
            SFTPClient(config).list(QStringLiteral("/"), context);
            ADD_FAILURE() << "not refused";
        } catch (const RemoteError& error) {
            // The code matters: an attempt to connect that failed would also throw, but not as a
            // configuration error.
            EXPECT_EQ(error.code, RemoteError::Code::configuration);
        }
    }
    for (const char* host : {"nas.lan", "fe80::1%eth0", "[fe80::1]", "10.0.0.1", "my_host-2"}) {
        SFTPClient::Config config;
        config.host = QString::fromUtf8(host);
        // Ordinary names and addresses must still pass, including IPv6 with a zone or in brackets
        // and names with an underscore. Only checkConfig() is called, so none of these hosts is
        // contacted.
        EXPECT_NO_THROW(SFTPClient(config).checkConfig()) << host;
    }

    // A name holding NUL would reach the server cut short: refused. A
    // closed port shows that nothing connected.
    SFTPClient::Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 1;
    SFTPClient closed(config);
    try {
        // A QString holds NUL like any other character, whereas a C string ends at it: the target
        // would arrive as "/b", a different file.
        closed.move(QStringLiteral("/a"), QString(QStringLiteral("/b")) + QChar(u'\0'), context);
        ADD_FAILURE() << "not refused";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::unsupported) << error.what();
    }
    EXPECT_THROW(closed.copy(QStringLiteral("/a"), QStringLiteral("/b"), context), RemoteError);
    // The server's root is never deleted, whatever the item says it is.
    for (const bool isFolder : {true, false}) {
        try {
            // "/./" is the root in another spelling, so comparing the path with "/" isn't enough
            // to catch it. Both values of isFolder are tried because a root passed off as a file
            // must be refused as well.
            closed.deleteItem(RemoteItem(QStringLiteral("/./"), isFolder, 0), context);
            ADD_FAILURE() << "the root was deleted";
        } catch (const RemoteError& error) {
            // The whole error is compared, so a failed connection can't pass for the refusal.
            EXPECT_EQ(error, RemoteError::unsupported(QStringLiteral("Deleting the whole server")));
        }
    }
    // The capabilities are known without a server: nothing needs to answer on this client's port.
    EXPECT_EQ(closed.capabilities(), (RemoteCapabilities{false, false, true}));
}

} // namespace
} // namespace kestrove
