/*
 * Gives each S3 test a fresh loopback server and the means to talk to it and look inside it. The
 * fixture builds the server, starts it in SetUp and stops it in TearDown. Client settings and
 * hand-signed requests both take endpoint, region and keys from that same server, so they speak
 * for one account. What the client sent is then read back from the server's own record, filtered
 * by method. A derived fixture adds short forms for the bucket "bucket".
 */
#pragma once

#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/SigV4.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QDir>
#include <gtest/gtest.h>

namespace kestrove::test {

// The RemoteError a body throws; a test failure when it throws none.
inline RemoteError thrownBy(const std::function<void()>& body) {
    try {
        body();
    } catch (const RemoteError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but doesn't leave the function, so a value must still
    // be returned. An exception of another type isn't caught here and reaches gtest.
    ADD_FAILURE() << "no RemoteError thrown";
    return RemoteError::unauthorized();
}

// A loopback S3 server started for each test, with a client and a signer for it.
class LoopbackS3Test : public ::testing::Test {
protected:
    LoopbackS3Test() : server(serverOptions()) {}

    // Static, because the constructor calls it while the server member doesn't exist yet.
    static LoopbackS3Server::Options serverOptions(int maxKeys = 1000) {
        LoopbackS3Server::Options o;
        o.maxKeys = maxKeys;
        return o;
    }

    // A failed assertion here makes gtest skip the test's body; TearDown still runs.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { server.stop(); }

    S3Client::Config config(const QString& rootPrefix = {}) const {
        return S3Client::Config(server.endpoint(), server.options().region, QStringLiteral("bucket"), true,
                                server.options().accessKey, server.options().secretKey, rootPrefix);
    }
    SigV4 signer() const {
        return SigV4(server.options().accessKey, server.options().secretKey, server.options().region,
                     QStringLiteral("s3"));
    }
    // A signed request for a path below the endpoint, e.g. "/bucket/key".
    HTTPRequest signedRequest(const QByteArray& method, const QByteArray& path) const {
        HTTPRequest r;
        r.method = method;
        r.url = server.endpoint().toEncoded() + path;
        // Signing comes last because the signature covers the method and the URL. The hash is that
        // of an empty body, so the request must be sent without one.
        signer().sign(r, QString::fromLatin1(SigV4::emptyPayloadHash), Date::now());
        return r;
    }
    QList<LoopbackS3Server::Request> requests(const QByteArray& method) const {
        QList<LoopbackS3Server::Request> out;
        for (const auto& r : server.requestsForTesting())
            if (r.method == method) out.append(r);
        return out;
    }
    // Leftover downloads in the private temporary folder.
    static int temporaryDownloads() {
        int n = 0;
        const QDir dir(QString::fromLocal8Bit(SupportPaths::privateTempFolder()));
        for (const QString& name : dir.entryList(QDir::Files))
            if (name.startsWith(QStringLiteral("kestrove-dl-"))) ++n;
        return n;
    }
    static QByteArray pattern(int64_t size) {
        QByteArray data(size, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes; i / 4099 shifts it by one after each 4099 bytes, so
        // misplaced blocks show. Byte 0 is 0, while byte 8192 is (57344 + 1) & 0xFF = 1.
        for (int64_t i = 0; i < size; ++i)
            data[i] = char((i * 7 + i / 4099) & 0xFF);
        return data;
    }

    LoopbackS3Server server;
    TempDir temp;
};


// A client's tests against the loopback server's bucket "bucket".
class S3ClientTest : public LoopbackS3Test {
protected:
    void put(const char* key, const QByteArray& data = {}) {
        server.putObject(QStringLiteral("bucket"), QString::fromUtf8(key), data);
    }
    QStringList keys() const { return server.keys(QStringLiteral("bucket")); }
    static QStringList paths(const QList<RemoteItem>& items) {
        QStringList out;
        // The slash after a folder's path lets one comparison of strings check both path and kind.
        for (const auto& i : items)
            out.append(i.path + (i.isFolder ? QStringLiteral("/") : QString()));
        return out;
    }
    TransferContext context;
};

} // namespace kestrove::test
