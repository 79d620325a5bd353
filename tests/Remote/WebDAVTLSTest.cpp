// WebDAV over https on loopback, with a certificate from a throw-away CA that
// the test makes: refused without that CA, accepted with it.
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

bool openssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                      << process.readAll().toStdString();
        return false;
    }
    return true;
}

class WebDAVTLSTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = [&](const char* name) { return QString::fromUtf8(m_pki.path(name)); };
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        m_pki.writeFile("server.ext",
                        "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ASSERT_TRUE(openssl(QStringList{"req", "-x509"} + ec +
                            QStringList{"-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
                                        "/CN=Kestrove test CA"}));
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
    WebDAVClient untrusting({QUrl(m_server.baseURL()), QStringLiteral("kestrove"), QStringLiteral("secret")});
    try {
        untrusting.list(QStringLiteral("/"), m_context);
        ADD_FAILURE() << "an unknown CA was trusted";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::serverCertificateUntrusted) << error.what();
    }

    WebDAVClient trusting(
        {QUrl(m_server.baseURL()), QStringLiteral("kestrove"), QStringLiteral("secret"), caFile()});
    test::TempDir local;
    const QByteArray content(70000, 't');
    trusting.upload(FileUrl::fromPath(local.writeFile("up", content)), QStringLiteral("/f"), {}, m_context);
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
    EXPECT_THROW(older->makeFileSystem(QStringLiteral("secret"))->list(QStringLiteral("/"), m_context),
                 URLError);
    old.insert(QStringLiteral("caCertificateFile"), 3);
    EXPECT_FALSE(RemoteServer::fromJson(old));
}

} // namespace
} // namespace kestrove
