#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/PauseGate.h"
#include "S3TestSupport.h"

#include <atomic>
#include <thread>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class HTTPTransportTest : public LoopbackS3Test {
protected:
    HTTPTransport http;

    HTTPTransport::RequestBuilder builderFor(const QByteArray& key, std::atomic<int>* calls = nullptr) {
        return [this, key, calls] {
            if (calls) ++*calls;
            return signedRequest("GET", "/bucket/" + key);
        };
    }
    QUrl destination(const QByteArray& name = "out/file.bin") const {
        return FileUrl::fromPath(temp.path(name));
    }
};

} // namespace

TEST_F(HTTPTransportTest, DownloadsInOneRequestWithProgress) {
    const QByteArray data = pattern(3 << 20);
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), data);
    std::atomic<int> calls{0};
    QList<QPair<int64_t, int64_t>> reports;
    TransferContext context;
    const auto result = http.download(
        builderFor("obj", &calls), destination(),
        [&](int64_t done, int64_t total) {
            reports.append({done, total});
        },
        context);
    EXPECT_EQ(result.response.status, 200);
    EXPECT_FALSE(result.errorBody);
    EXPECT_EQ(readFile(temp.path("out/file.bin")), data); // missing parent folder made
    EXPECT_EQ(calls, 1);
    const auto gets = requests("GET");
    ASSERT_EQ(gets.size(), 1);
    EXPECT_FALSE(gets[0].header("Range"));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), qMakePair(int64_t(data.size()), int64_t(data.size())));
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(temporaryDownloads(), 0);
}

TEST_F(HTTPTransportTest, FailureStatusReturnsTheBodyAndLeavesTheDestinationAlone) {
    temp.writeFile("out/file.bin", "old");
    TransferContext context;
    const auto result = http.download(builderFor("missing"), destination(), {}, context);
    EXPECT_EQ(result.response.status, 404);
    ASSERT_TRUE(result.errorBody);
    EXPECT_TRUE(result.errorBody->contains("<Code>NoSuchKey</Code>"));
    EXPECT_EQ(readFile(temp.path("out/file.bin")), QByteArray("old"));
    EXPECT_EQ(temporaryDownloads(), 0);
}

TEST_F(HTTPTransportTest, ExistingDestinationIsReplaced) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), "new content");
    temp.writeFile("out/file.bin", "an older and longer content");
    TransferContext context;
    http.download(builderFor("obj"), destination(), {}, context);
    EXPECT_EQ(readFile(temp.path("out/file.bin")), QByteArray("new content"));
}

TEST_F(HTTPTransportTest, PauseStopsTheRequestAndResumesWithAGuardedRange) {
    const QByteArray data = pattern(2 << 20);
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), data);
    server.setFaultHookForTesting([](const LoopbackS3Server::Request&) {
        LoopbackS3Server::Fault f;
        f.bytesPerSecond = 4 << 20;
        return f;
    });
    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    std::atomic<int> calls{0};
    std::thread resumer;
    QList<int64_t> done;
    http.download(
        builderFor("obj", &calls), destination(),
        [&](int64_t d, int64_t) {
            done.append(d);
            if (d >= (512 << 10) && !resumer.joinable()) {
                gate->pause();
                resumer = std::thread([gate] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    gate->resume();
                });
            }
        },
        context);
    resumer.join();
    EXPECT_EQ(readFile(temp.path("out/file.bin")), data);
    EXPECT_EQ(calls, 2); // built again for the resumed attempt
    const auto gets = requests("GET");
    ASSERT_EQ(gets.size(), 2);
    EXPECT_FALSE(gets[0].header("Range"));
    const QByteArray range = gets[1].header("Range").value_or("");
    ASSERT_TRUE(range.startsWith("bytes=") && range.endsWith('-')) << range.toStdString();
    const int64_t resumedAt = range.mid(6).chopped(1).toLongLong();
    EXPECT_GE(resumedAt, 512 << 10);
    EXPECT_TRUE(gets[1].header("If-Range")); // the validator of the first answer
    // Progress carried on from the bytes already on disk.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.last(), data.size());
}

TEST_F(HTTPTransportTest, AGateAlreadyPausedWaitsBeforeTheFirstByteAndResumesWithoutRange) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), "abc");
    auto gate = std::make_shared<PauseGate>();
    gate->pause();
    TransferContext context(gate);
    std::thread resumer([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        gate->resume();
    });
    http.download(builderFor("obj"), destination(), {}, context);
    resumer.join();
    EXPECT_EQ(readFile(temp.path("out/file.bin")), QByteArray("abc"));
    for (const auto& r : requests("GET"))
        EXPECT_FALSE(r.header("Range"));
}

TEST_F(HTTPTransportTest, CancellingWhilePausedThrowsAndCleansUp) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    auto gate = std::make_shared<PauseGate>();
    gate->pause();
    TransferContext context(gate);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        context.cancel();
    });
    EXPECT_THROW(http.download(builderFor("obj"), destination(), {}, context), CancelledError);
    canceller.join();
    EXPECT_FALSE(gate->isPaused());
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
    EXPECT_EQ(temporaryDownloads(), 0);
}

TEST_F(HTTPTransportTest, CancellingDuringTheBodyStopsTheRequest) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(4 << 20));
    server.setFaultHookForTesting([](const LoopbackS3Server::Request&) {
        LoopbackS3Server::Fault f;
        f.bytesPerSecond = 2 << 20;
        return f;
    });
    TransferContext context;
    EXPECT_THROW(http.download(
                     builderFor("obj"), destination(),
                     [&](int64_t done, int64_t) {
                         if (done > 100000) context.cancel();
                     },
                     context),
                 CancelledError);
    EXPECT_EQ(temporaryDownloads(), 0);
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
}

// Faults of a resumed download: each row says what the server does to the
// answers after the first one, which drops the connection after 100,000 bytes.
TEST_F(HTTPTransportTest, ResumesAfterADroppedConnectionOnlyWhenThePartFits) {
    struct Case {
        const char* name;
        std::function<void(LoopbackS3Server::Fault&)> resumed;
        int expectedGets;
        bool lastHasRange;
    };
    const QByteArray data = pattern(1 << 20);
    const Case cases[] = {
        {"plain resume", [](LoopbackS3Server::Fault&) {}, 2, true},
        {"206 with the wrong start", [](LoopbackS3Server::Fault& f) { f.shiftRangeStart = 10; }, 3, false},
        {"changed total", [&](LoopbackS3Server::Fault& f) { f.reportTotal = data.size() + 5; }, 3, false},
        {"range ignored", [](LoopbackS3Server::Fault& f) { f.ignoreRange = true; }, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequestsForTesting();
        server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), data);
        std::atomic<int> seen{0};
        server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
            LoopbackS3Server::Fault f;
            if (r.method != "GET") return f;
            const int n = seen++;
            if (n == 0)
                f.dropAfterBytes = 100000;
            else if (n == 1)
                c.resumed(f);
            return f;
        });
        TransferContext context;
        int64_t last = 0;
        http.download(
            builderFor("obj"), destination(), [&](int64_t d, int64_t) { last = d; }, context);
        EXPECT_EQ(readFile(temp.path("out/file.bin")), data);
        EXPECT_EQ(last, data.size());
        const auto gets = requests("GET");
        ASSERT_EQ(gets.size(), c.expectedGets);
        EXPECT_EQ(gets[1].header("Range"), QByteArray("bytes=100000-"));
        EXPECT_EQ(gets.last().header("Range").has_value(), c.lastHasRange);
        EXPECT_EQ(temporaryDownloads(), 0);
    }
}

TEST_F(HTTPTransportTest, AnObjectChangedBetweenAttemptsIsFetchedAgainWhole) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    const QByteArray changed = QByteArray(300000, 'z');
    std::atomic<int> seen{0};
    server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.method == "GET" && seen++ == 0) f.dropAfterBytes = 100000;
        return f;
    });
    TransferContext context;
    bool replaced = false;
    http.download(
        builderFor("obj"), destination(),
        [&](int64_t, int64_t) {
            if (!replaced) {
                replaced = true;
                server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), changed);
            }
        },
        context);
    // If-Range no longer matched, so the server sent the new object whole.
    EXPECT_EQ(readFile(temp.path("out/file.bin")), changed);
}

TEST_F(HTTPTransportTest, ABodyThatKeepsEndingShortIsAFailure) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    std::atomic<int> seen{0};
    server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.method == "GET") f.dropAfterBytes = seen++ == 0 ? 100000 : 0;
        return f;
    });
    TransferContext context;
    try {
        http.download(builderFor("obj"), destination(), {}, context);
        FAIL() << "a short body was delivered";
    } catch (const URLError& e) {
        EXPECT_EQ(e.code(), URLError::Code::networkConnectionLost);
    }
    EXPECT_EQ(int(requests("GET").size()), 2 + HTTPTransport::maxResumesWithoutProgress);
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
    EXPECT_EQ(temporaryDownloads(), 0);
}

TEST_F(HTTPTransportTest, SendsThePathByteForByte) {
    TransferContext context;
    const QByteArray path = "/bucket/a%2Fb/../c%20d/./e";
    const auto result = http.data(signedRequest("GET", path), context);
    EXPECT_EQ(result.response.status, 404); // signature accepted, no such key
    ASSERT_EQ(requests("GET").size(), 1);
    EXPECT_EQ(requests("GET")[0].target, path);
}

TEST_F(HTTPTransportTest, NeverFollowsRedirects) {
    server.setFaultHookForTesting([](const LoopbackS3Server::Request&) {
        LoopbackS3Server::Fault f;
        f.status = 307;
        f.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.2:1/elsewhere")));
        return f;
    });
    TransferContext context;
    const auto result = http.data(signedRequest("GET", "/bucket/x"), context);
    EXPECT_EQ(result.response.status, 307);
    EXPECT_EQ(server.requestsForTesting().size(), 1);
}

TEST_F(HTTPTransportTest, UploadsStreamFromFilesAndReportProgress) {
    const QByteArray data = pattern(3 << 20);
    const QByteArray file = temp.writeFile("up.bin", data);
    HTTPRequest request;
    request.method = "PUT";
    request.url = server.endpoint().toEncoded() + "/bucket/up";
    signer().sign(request, SigV4::sha256Hex(data), Date::now());
    TransferContext context;
    int64_t lastDone = 0, lastTotal = 0;
    const auto result = http.uploadFromFile(
        request, FileUrl::fromPath(file),
        [&](int64_t d, int64_t t) {
            lastDone = d;
            lastTotal = t;
        },
        context);
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(lastDone, data.size());
    EXPECT_EQ(lastTotal, data.size());
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("up")), data);

    EXPECT_THROW(http.uploadFromFile(request, FileUrl::fromPath(temp.path("missing")), {}, context),
                 URLError);
}

TEST_F(HTTPTransportTest, TransportFailuresAreURLErrors) {
    const int port = server.port();
    server.stop();
    HTTPRequest request;
    request.url = "http://127.0.0.1:" + QByteArray::number(port) + "/bucket/x";
    TransferContext context;
    try {
        http.data(request, context);
        FAIL();
    } catch (const URLError& e) {
        EXPECT_EQ(e.code(), URLError::Code::cannotConnectToHost);
    }
    request.url = "ftp://127.0.0.1/x";
    EXPECT_THROW(http.data(request, context), URLError);
    server.start();
}
