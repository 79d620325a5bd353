// A part of a multipart upload that fails on the way is sent again alone.
#include "S3TestSupport.h"

#include <atomic>

using namespace kestrove;
using namespace kestrove::test;

TEST_F(LoopbackS3Test, AFailedPartIsSentAgainAlone) {
    const int64_t size = S3Client::multipartThreshold + 1;
    const QByteArray data = pattern(size);
    TempDir local;
    const QByteArray file = local.writeFile("big.bin", data);
    std::atomic<int> thirdPartTries{0};
    server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.method == "PUT" && r.query().contains("partNumber=3&") && thirdPartTries++ == 0) {
            f.status = 503;
            f.body = "<Error><Code>SlowDown</Code><Message>Reduce your request rate.</Message></Error>";
        }
        return f;
    });
    S3Client client(config());
    TransferContext context;
    client.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context);
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("big.bin")), data);
    QList<QByteArray> partQueries;
    for (const auto& r : requests("PUT"))
        if (r.query().contains("partNumber=")) partQueries.append(r.query().split('&').value(0));
    EXPECT_EQ(partQueries.size(), 10); // nine parts, the third one twice
    EXPECT_EQ(partQueries.count("partNumber=3"), 2);
    EXPECT_EQ(requests("POST").size(), 2); // one upload begun and completed, not begun again
    EXPECT_TRUE(requests("DELETE").isEmpty());
}
