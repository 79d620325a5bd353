// WebDAV over https on loopback, with a certificate from a throw-away CA that
// the test makes: refused without that CA, accepted with it; and with a
// self-signed certificate: refused saying why, accepted once the user trusts
// exactly that certificate, and refused again when the server presents
// another one.
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "LoopbackServers.h"
#include "platform/FileUrl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace kestrove {
namespace {

// Runs WebDAV clients against a loopback TLS server and checks which certificates they accept,
// through a CA file or through the fingerprint of one pinned certificate. The openssl program
// makes keys and certificates in a temporary folder, the server is started with one pair, and the
// client's list, upload or download either succeeds or throws a URLError that the tests inspect.
// Files must exist before the server is given their paths, and TLS is set before the server
// starts. This helper reports a failed command without stopping the test, so callers wrap it in
// ASSERT_TRUE.
bool openssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    // waitForFinished also returns false when the program could not be started. The exit status
    // comes before the exit code because the code means nothing after a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                      << process.readAll().toStdString();
        return false;
    }
    return true;
}

// Has a CA and a server certificate signed by it ready before each test. The assertions in SetUp
// are fatal, so when a step fails the test body does not run.
class WebDAVTLSTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = [&](const char* name) { return QString::fromUtf8(m_pki.path(name)); };
        // Shared by both key-making commands. -nodes leaves the key unencrypted; otherwise openssl
        // would ask for a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        m_pki.writeFile("server.ext",
                        "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ASSERT_TRUE(openssl(QStringList{"req", "-x509"} + ec +
                            QStringList{"-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
                                        "/CN=Kestrove test CA"}));
        // Without -x509 this yields a signing request, not a certificate; the CA turns it into
        // server.pem in the next step.
        ASSERT_TRUE(openssl(
            QStringList{"req"} + ec +
            QStringList{"-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"}));
        ASSERT_TRUE(
            openssl({"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                     "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")}));
        m_server.useTLS(m_pki.path("server.pem"), m_pki.path("server.key"));
        ASSERT_TRUE(m_server.start());
    }
    QString caFile() const { return QString::fromUtf8(m_pki.path("ca.pem")); }

    test::TempDir m_pki;
    test::RcloneWebDAVServer m_server;
    TransferContext m_context;
};

TEST_F(WebDAVTLSTest, TheServerIsTrustedOnlyWithItsCA) {
    ASSERT_TRUE(m_server.baseURL().startsWith(QStringLiteral("https://")));
    // Leaves out the fourth value, the CA file, so nothing vouches for the throw-away CA.
    WebDAVClient untrusting({QUrl(m_server.baseURL()), QStringLiteral("kestrove"), QStringLiteral("secret")});
    try {
        untrusting.list(QStringLiteral("/"), m_context);
        // Reached only if the listing returned. An exception of another type is not caught here
        // and fails the test as well.
        ADD_FAILURE() << "an unknown CA was trusted";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::serverCertificateUntrusted) << error.what();
    }

    WebDAVClient trusting(
        {QUrl(m_server.baseURL()), QStringLiteral("kestrove"), QStringLiteral("secret"), caFile()});
    test::TempDir local;
    // 70000 bytes exceed what one TLS record holds (16384 bytes), so the body takes at least five
    // records each way.
    const QByteArray content(70000, 't');
    trusting.upload(FileUrl::fromPath(local.writeFile("up", content)), QStringLiteral("/f"), {}, m_context);
    // Reads the server's own folder, so the upload is checked independently of the download that
    // follows.
    EXPECT_EQ(test::readFile(m_server.dataFolder() + "/f"), content);
    trusting.download(QStringLiteral("/f"), FileUrl::fromPath(local.path("down")), {}, m_context);
    EXPECT_EQ(test::readFile(local.path("down")), content);
}

TEST_F(WebDAVTLSTest, TheServerRecordCarriesTheCA) {
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.kind = RemoteServer::Kind::webdav;
    record.endpoint = m_server.baseURL();
    record.username = QStringLiteral("kestrove");
    record.caCertificateFile = caFile();
    // The connection below uses the parsed copy, so it succeeds only if the CA path survives the
    // trip through JSON.
    const auto stored = RemoteServer::fromJson(record.toJson());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, record);
    EXPECT_TRUE(
        stored->makeFileSystem(QStringLiteral("secret"))->list(QStringLiteral("/"), m_context).isEmpty());

    // A record stored before the field existed loads, trusting the system's CAs.
    QJsonObject old = record.toJson();
    old.remove(QStringLiteral("caCertificateFile"));
    const auto older = RemoteServer::fromJson(old);
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->caCertificateFile.isEmpty());
    // Checks only the type of the error: the throw-away CA is not among the system's, so the
    // listing has to fail.
    EXPECT_THROW(older->makeFileSystem(QStringLiteral("secret"))->list(QStringLiteral("/"), m_context),
                 URLError);
    // A missing key is accepted, but a value of the wrong type rejects the whole record.
    old.insert(QStringLiteral("caCertificateFile"), 3);
    EXPECT_FALSE(RemoteServer::fromJson(old));
}

// A home server's own certificate: self-signed, for a name that isn't the
// address the client uses.
class SelfSignedCertificateTest : public ::testing::Test {
protected:
    // Makes a self-signed certificate and its key as <name>.pem and <name>.key.
    bool makeCertificate(const char* name, const char* commonName) {
        const auto p = [&](const QByteArray& file) { return QString::fromUtf8(m_pki.path(file)); };
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", p(QByteArray(name) + ".key"), "-out", p(QByteArray(name) + ".pem"),
                        "-days", "2", "-subj", QStringLiteral("/CN=%1").arg(QString::fromLatin1(commonName)),
                        "-addext",
                        QStringLiteral("subjectAltName=DNS:%1").arg(QString::fromLatin1(commonName))});
    }
    // The certificate's SHA-256 as openssl prints it ("AB:CD:…").
    QString fingerprint(const char* name) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/openssl"),
                      {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                       QString::fromUtf8(m_pki.path(QByteArray(name) + ".pem"))});
        process.waitForFinished(60000);
        // The output has the form "label=AB:CD:…"; section keeps what follows the first "=". A
        // failed command prints nothing here and gives an empty string.
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed().section(u'=', 1);
    }
    bool serve(const char* name) {
        // The first call in a test stops a server that was never started, so stop() has to allow
        // that.
        m_server.stop();
        m_server.useTLS(m_pki.path(QByteArray(name) + ".pem"), m_pki.path(QByteArray(name) + ".key"));
        return m_server.start();
    }
    RemoteServer record(const QString& trusted = {}) const {
        RemoteServer r;
        r.id = QUuid::createUuid();
        r.kind = RemoteServer::Kind::webdav;
        // Read at the time of the call, so build the record after serve() for it to point at the
        // running server.
        r.endpoint = m_server.baseURL();
        r.username = QStringLiteral("kestrove");
        r.trustedCertificate = trusted;
        return r;
    }
    // The refusal of listing the server's top folder through the record.
    std::optional<URLError> refusal(const RemoteServer& server) {
        try {
            server.makeFileSystem(QStringLiteral("secret"))->list(QStringLiteral("/"), m_context);
        } catch (const URLError& error) {
            return error;
        }
        // No value means the listing succeeded, that is, the certificate was accepted. Errors
        // other than URLError pass through to the test.
        return std::nullopt;
    }

    test::TempDir m_pki;
    test::RcloneWebDAVServer m_server;
    TransferContext m_context;
};

TEST_F(SelfSignedCertificateTest, RefusedSayingWhyTrustedOncePinnedAndRefusedWhenItChanges) {
    ASSERT_TRUE(makeCertificate("nas", "nas.home.arpa"));
    // Same name but a new key, so only the certificate itself tells the two apart.
    ASSERT_TRUE(makeCertificate("other", "nas.home.arpa"));
    const QString nas = fingerprint("nas"), other = fingerprint("other");
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters. This also
    // catches a failed fingerprint command.
    ASSERT_EQ(nas.size(), 95) << nas.toStdString();
    ASSERT_NE(nas, other);
    ASSERT_TRUE(serve("nas"));

    // Refused, saying why, with the certificate's fingerprint and subject.
    const std::optional<URLError> refused = refusal(record());
    ASSERT_TRUE(refused) << "a self-signed certificate was accepted";
    EXPECT_EQ(refused->code(), URLError::Code::serverCertificateUntrusted);
    ASSERT_TRUE(refused->certificate());
    const ServerCertificate& seen = *refused->certificate();
    EXPECT_EQ(seen.fingerprint(), nas);
    EXPECT_FALSE(seen.changed);
    EXPECT_EQ(seen.subject, QStringLiteral("CN=nas.home.arpa"));
    EXPECT_EQ(seen.names, QStringList{QStringLiteral("nas.home.arpa")});
    // Compared as a list, so the order of the reasons counts too; the full message below joins
    // them in the same order.
    EXPECT_EQ(seen.reasons,
              (QStringList{QStringLiteral("it is self-signed"),
                           QStringLiteral("it was issued for “nas.home.arpa”, not for “127.0.0.1”")}));
    EXPECT_EQ(
        refused->description(),
        QStringLiteral("The certificate for this server is invalid: it is self-signed; it was issued for "
                       "“nas.home.arpa”, not for “127.0.0.1”. Its SHA-256 fingerprint is %1. It was issued "
                       "to “CN=nas.home.arpa”. If it is your server's own certificate, you can trust it in the "
                             "server's settings (Edit Server…, Test Connection).")
            .arg(nas));

    // Trusted for this server once pinned: listings, uploads and downloads.
    const RemoteServer pinned = record(ServerCertificate::hex(seen.sha256));
    const auto stored = RemoteServer::fromJson(pinned.toJson());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, pinned);
    if (const auto error = refusal(*stored))
        ADD_FAILURE() << "the pinned certificate was refused: " << error->what();
    test::TempDir local;
    // One client does both transfers, so the pin has to hold beyond the listing tried above.
    const std::shared_ptr<RemoteFileSystem> client = stored->makeFileSystem(QStringLiteral("secret"));
    client->upload(FileUrl::fromPath(local.writeFile("up", "pinned")), QStringLiteral("/f"), {}, m_context);
    client->download(QStringLiteral("/f"), FileUrl::fromPath(local.path("down")), {}, m_context);
    EXPECT_EQ(test::readFile(local.path("down")), QByteArray("pinned"));

    // Another certificate for the same name is refused, as a changed one.
    ASSERT_TRUE(serve("other"));
    // Carries over the pin alone and takes the endpoint afresh, since the server was restarted.
    const std::optional<URLError> changed = refusal(record(pinned.trustedCertificate));
    ASSERT_TRUE(changed) << "a certificate other than the trusted one was accepted";
    ASSERT_TRUE(changed->certificate());
    EXPECT_TRUE(changed->certificate()->changed);
    EXPECT_EQ(changed->certificate()->fingerprint(), other);
    EXPECT_TRUE(changed->description().contains(QStringLiteral("has changed since you trusted it")));
    // Both fingerprints must appear, the pinned one and the one now presented, so that a user can
    // compare them.
    EXPECT_TRUE(changed->description().contains(nas) && changed->description().contains(other))
        << changed->what();
    // Unpinned, it is refused as any self-signed certificate is.
    const std::optional<URLError> plain = refusal(record());
    // Stops here if either is absent, as the next line dereferences both.
    ASSERT_TRUE(plain && plain->certificate());
    EXPECT_FALSE(plain->certificate()->changed);
}

TEST_F(SelfSignedCertificateTest, APinRefusesEvenACertificateTheSystemWouldTrust) {
    // The CA-signed certificate of the first fixture, with its CA trusted,
    // against a pin of another certificate.
    ASSERT_TRUE(makeCertificate("nas", "127.0.0.1"));
    // This fixture makes no CA of its own, so the chain is built here: CA, request, then the
    // signed certificate.
    ASSERT_TRUE(
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", QString::fromUtf8(m_pki.path("ca.key")), "-out",
                 QString::fromUtf8(m_pki.path("ca.pem")), "-days", "2", "-subj", "/CN=Kestrove test CA"}));
    m_pki.writeFile("server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n");
    ASSERT_TRUE(openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", QString::fromUtf8(m_pki.path("signed.key")), "-out",
                         QString::fromUtf8(m_pki.path("signed.csr")), "-subj", "/CN=127.0.0.1"}));
    ASSERT_TRUE(
        openssl({"x509", "-req", "-in", QString::fromUtf8(m_pki.path("signed.csr")), "-CA",
                 QString::fromUtf8(m_pki.path("ca.pem")), "-CAkey", QString::fromUtf8(m_pki.path("ca.key")),
                 "-CAcreateserial", "-out", QString::fromUtf8(m_pki.path("signed.pem")), "-days", "2",
                 "-extfile", QString::fromUtf8(m_pki.path("server.ext"))}));
    ASSERT_TRUE(serve("signed"));
    // The "nas" certificate is never served; only its fingerprint is used, as a pin that cannot
    // match.
    RemoteServer server = record(fingerprint("nas"));
    server.caCertificateFile = QString::fromUtf8(m_pki.path("ca.pem"));
    const std::optional<URLError> refused = refusal(server);
    ASSERT_TRUE(refused) << "a certificate other than the trusted one was accepted";
    ASSERT_TRUE(refused->certificate());
    EXPECT_TRUE(refused->certificate()->changed);
    // Only the pin changes; server, certificate and CA file stay the same. Acceptance now shows
    // that the refusal above came from the pin and not from a broken chain.
    server.trustedCertificate.clear();
    if (const auto error = refusal(server))
        ADD_FAILURE() << "the CA's certificate was refused: " << error->what();
}

} // namespace
} // namespace kestrove
