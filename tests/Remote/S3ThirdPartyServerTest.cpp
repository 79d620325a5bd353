// The S3 client against a third-party S3 server (s3rver, an npm package run
// with nodejs), which checks Signature Version 4 on its own: a signing
// mistake that our loopback server shares with the client can't pass here.
// scripts/install-deps.sh installs the server into the build folder; without
// it these tests skip.
#include "FileCore/Remote/S3Client.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include "S3TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {


// The server's fixed account.
const QString accessKey = QStringLiteral("S3RVER");
const QString secretKey = QStringLiteral("S3RVER");

} // namespace

// Runs the server as a child process for each test, with its data in the test's own temporary
// folder. SetUp learns the port from the server's output, so config() is of use only after it.
class S3ThirdPartyServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path starts from the test program's folder, not the working directory, so the tests
        // can be run from anywhere.
        const QString cli = QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../test-tools/node_modules/@20minutes/s3rver/lib/cli.js");
        QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        // Some Linux distributions install the program under this second name.
        if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
        if (node.isEmpty() || !QFileInfo::exists(cli))
            GTEST_SKIP() << "s3rver isn't installed (scripts/install-deps.sh installs it with nodejs)";
        server.setProgram(node);
        // Its continuation tokens use a cipher that OpenSSL 3 keeps in the
        // legacy provider.
        server.setArguments({QStringLiteral("--openssl-legacy-provider"), QStringLiteral("-e"),
                             QStringLiteral("require(process.argv[1]).parse(process.argv)"), cli,
                             QStringLiteral("-d"), QString::fromLocal8Bit(temp.path("data")),
                             QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QStringLiteral("0"), QStringLiteral("-s"), QStringLiteral("--configure-bucket"),
                             QStringLiteral("bucket")});
        // Errors go straight to the test's own error output, which leaves only standard output to
        // be searched for the address.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000));
        // It prints its address once it listens.
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        // The address may arrive in pieces, so the whole output so far is searched each time. The
        // loop ends when a port is found or a wait fails; the 20 seconds count anew for each wait.
        while (port == 0 && server.waitForReadyRead(20000)) {
            output += server.readAllStandardOutput();
            const auto match = listening.match(QString::fromLatin1(output));
            if (match.hasMatch()) port = match.captured(1).toInt();
        }
        // 0 still means that no address was seen; the message then shows what the server printed
        // instead.
        ASSERT_NE(port, 0) << output.toStdString();
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no process to
        // stop.
        if (server.state() == QProcess::NotRunning) return;
        server.terminate();
        // The server gets five seconds to end by itself before it is killed. The second wait lets
        // the killed process be collected before the QProcess goes away.
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    // The secret can be replaced so that a test can sign wrongly while all else stays right.
    S3Client::Config config(const QString& secret = secretKey) const {
        return S3Client::Config(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                                QStringLiteral("us-east-1"), QStringLiteral("bucket"), true, accessKey,
                                secret, QStringLiteral("root"));
    }

    // Declared before the process, so it is destroyed after it: the folder outlives the server
    // that writes into it.
    TempDir temp;
    QProcess server;
    int port = 0;
    TransferContext context;
};

// The steps build on each other: the file and folder made first are copied, the copy is moved, and
// both trees are deleted at the end. The space and the é in the name must be percent-encoded alike
// in the URL and in the signed text, or the server refuses the request.
TEST_F(S3ThirdPartyServerTest, EveryOperationIsAcceptedAndWorks) {
    S3Client client(config());
    const QByteArray data = "third-party bytes";
    const QByteArray source = temp.writeFile("up.txt", data);
    client.upload(FileUrl::fromPath(source), QStringLiteral("/dir/a b é.txt"), {}, context);
    client.makeFolder(QStringLiteral("/dir/sub"), context);

    const RemoteItem file = client.stat(QStringLiteral("/dir/a b é.txt"), context);
    EXPECT_EQ(file.size, data.size());
    ASSERT_TRUE(file.etag);
    // HTTP sends an ETag in quotes; the item must hold it without them.
    EXPECT_FALSE(file.etag->contains(u'"'));
    QStringList listed;
    std::optional<QString> listedTag;
    for (const RemoteItem& item : client.list(QStringLiteral("/dir"), context)) {
        listed.append(item.path);
        if (!item.isFolder) listedTag = item.etag;
    }
    // The order counts too: the folder is expected first, although "a b é.txt" sorts before "sub".
    EXPECT_EQ(listed, (QStringList{"/dir/sub", "/dir/a b é.txt"}));
    // Listing and stat must give the same tag for an unchanged file, or comparing one with the
    // other would report a change.
    EXPECT_EQ(listedTag, file.etag);

    client.download(QStringLiteral("/dir/a b é.txt"), FileUrl::fromPath(temp.path("down.txt")), {}, context);
    EXPECT_EQ(readFile(temp.path("down.txt")), data);

    client.copy(QStringLiteral("/dir"), QStringLiteral("/copy"), context);
    client.move(QStringLiteral("/copy"), QStringLiteral("/moved"), context);
    EXPECT_EQ(client.list(QStringLiteral("/moved"), context).size(), 2);
    // S3 keeps keys, not folders, so a folder whose keys are gone lists as empty instead of
    // failing.
    EXPECT_TRUE(client.list(QStringLiteral("/copy"), context).isEmpty());
    // A folder already at the target must stop the copy, not be merged with it, and the error
    // names the target.
    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/dir"), QStringLiteral("/moved"), context); }),
              RemoteError::exists(QStringLiteral("/moved")));

    HTTPTransport http;
    HTTPRequest link;
    // The link is fetched by a bare transport with no signer, so the URL alone must carry the
    // authorization.
    link.url = client.shareLink(QStringLiteral("/dir/a b é.txt"), 60, Date::now()).toEncoded();
    const auto shared = http.data(link, context);
    EXPECT_EQ(shared.response.status, 200);
    EXPECT_EQ(shared.body, data);

    client.deleteItem(RemoteItem(QStringLiteral("/dir"), true, 0), context);
    client.deleteItem(RemoteItem(QStringLiteral("/moved"), true, 0), context);
    // Listing the root finds anything the two folder deletions left behind.
    EXPECT_TRUE(client.list(QStringLiteral("/"), context).isEmpty());
}

// Shows that the server really checks signatures, so the test above means
// something.
TEST_F(S3ThirdPartyServerTest, AWrongSignatureIsRefused) {
    S3Client wrongSecret(config(QStringLiteral("not-the-secret")));
    EXPECT_EQ(thrownBy([&] { wrongSecret.list(QStringLiteral("/"), context); }), RemoteError::unauthorized());

    // The same kind of request is first signed correctly and must be accepted; only then does the
    // later 403 prove that the changed signature was the cause.
    const SigV4 signer(accessKey, secretKey, QStringLiteral("us-east-1"), QStringLiteral("s3"));
    HTTPRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/bucket?list-type=2").arg(port).toLatin1();
    signer.sign(request, QString::fromLatin1(SigV4::emptyPayloadHash), Date::now());
    HTTPTransport http;
    const auto accepted = http.data(request, context);
    EXPECT_EQ(accepted.response.status, 200) << accepted.body.toStdString();
    QByteArray tampered = *request.header("Authorization");
    // The signature stands at the end of the header. Its last digit becomes '0', or '1' if it was
    // '0' already, so it differs in every case and stays a hex digit: "…3f" becomes "…30".
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    request.setHeader("Authorization", tampered);
    const auto refused = http.data(request, context);
    EXPECT_EQ(refused.response.status, 403);
    EXPECT_TRUE(refused.body.contains("SignatureDoesNotMatch")) << refused.body.toStdString();
}

TEST_F(S3ThirdPartyServerTest, LargeFilesGoInSignedParts) {
    // One byte past the threshold, so that the upload is split into parts.
    const int64_t size = S3Client::multipartThreshold + 1;
    QByteArray data(size, Qt::Uninitialized);
    // The formula of LoopbackS3Test::pattern(), which is protected there and out of reach for this
    // fixture.
    for (int64_t i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4099) & 0xFF);
    const QByteArray source = temp.writeFile("big.bin", data);
    S3Client client(config());
    client.upload(FileUrl::fromPath(source), QStringLiteral("/big.bin"), {}, context);
    EXPECT_EQ(client.stat(QStringLiteral("/big.bin"), context).size, size);
    client.download(QStringLiteral("/big.bin"), FileUrl::fromPath(temp.path("big.down")), {}, context);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole buffers.
    EXPECT_TRUE(readFile(temp.path("big.down")) == data);
}
