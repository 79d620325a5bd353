/*
 * Runs HTTPTransport against local servers: the fixture's loopback S3 server, whose answers a
 * fault hook can spoil, and scripted servers that give prepared answers in turn. The download
 * tests follow a body from the request through the partial file to the destination, with pauses,
 * cancels, dropped connections and objects that change between attempts. The later groups cover
 * repeated requests, time-outs and the limit on answers held in memory. Hooks and scripts run
 * while a transfer is under way, so the counters they share with a test are atomic, and helper
 * threads are joined before the results are checked.
 */
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/PauseGate.h"
#include "HTTPTransportFixture.h"
#include "LoopbackServers.h"
#include "S3TestSupport.h"
#include "platform/TemporaryNames.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

using namespace kestrove;
using namespace kestrove::test;

// The builder sets neither rangedStreams nor rangedMinimum, and with their defaults even 8 MiB is
// asked for in one GET without a Range header.
TEST_F(HTTPTransportTest, DownloadsInOneRequestWithProgress) {
    const QByteArray data = pattern(8 << 20);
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
    // Strictly rising, so a count reported twice fails too. The tests that resume only ask for
    // sorted counts, which may repeat.
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_GT(reports[i].first, reports[i - 1].first);
    // The body is written in blocks with progress per block, not per piece
    // that libcurl hands over (16 KiB, 512 of them here).
    EXPECT_LE(reports.size(), 64);
    EXPECT_EQ(partialFiles(), 0);
}

TEST_F(HTTPTransportTest, FailureStatusReturnsTheBodyAndLeavesTheDestinationAlone) {
    temp.writeFile("out/file.bin", "old");
    TransferContext context;
    // Nothing is stored under this key, so the server answers 404. The failure comes back as a
    // result, not an exception, with the answer in errorBody instead of the file. The progress
    // callback may be empty.
    const auto result = http.download(builderFor("missing"), destination(), {}, context);
    EXPECT_EQ(result.response.status, 404);
    ASSERT_TRUE(result.errorBody);
    EXPECT_TRUE(result.errorBody->contains("<Code>NoSuchKey</Code>"));
    EXPECT_EQ(readFile(temp.path("out/file.bin")), QByteArray("old"));
    EXPECT_EQ(partialFiles(), 0);
}

TEST_F(HTTPTransportTest, ExistingDestinationIsReplaced) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), "new content");
    // The old content is the longer one, 27 bytes against 11, so writing over it without
    // truncating would leave its tail behind.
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
        // At 4 MiB/s the 2 MiB take about half a second, so there is still body to come when the
        // callback pauses at 512 KiB.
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
            // The thread stays joinable until the join after the download, so the transfer is
            // paused once only. A second call would assign to a joinable std::thread, which ends
            // the program.
            if (d >= (512 << 10) && !resumer.joinable()) pauseForAWhile(gate, resumer);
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
    // Cuts off "bytes=" and the final dash: "bytes=524288-" gives 524288.
    const int64_t resumedAt = range.mid(6).chopped(1).toLongLong();
    // The pause came after at least 524288 bytes were reported, so a lower start would fetch
    // reported bytes a second time.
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
    // Resuming needs a thread of its own, because download() blocks this one at the gate.
    std::thread resumer([gate] {
        EXPECT_TRUE(waitsAtTheGate(*gate));
        gate->resume();
    });
    http.download(builderFor("obj"), destination(), {}, context);
    resumer.join();
    EXPECT_EQ(readFile(temp.path("out/file.bin")), QByteArray("abc"));
    // Nothing is on disk yet when the gate opens, so there is no offset to go on from, however
    // many GETs were sent.
    for (const auto& r : requests("GET"))
        EXPECT_FALSE(r.header("Range"));
}

TEST_F(HTTPTransportTest, CancellingWhilePausedThrowsAndCleansUp) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    auto gate = std::make_shared<PauseGate>();
    gate->pause();
    TransferContext context(gate);
    // The cancel is sent once the transfer waits at the gate, so the wait itself has to notice it;
    // a check made before waiting would be too early.
    std::thread canceller([&] {
        EXPECT_TRUE(waitsAtTheGate(*gate));
        context.cancel();
    });
    EXPECT_THROW(http.download(builderFor("obj"), destination(), {}, context), CancelledError);
    canceller.join();
    // Nobody calls resume() here: the cancel lifts the pause as well.
    EXPECT_FALSE(gate->isPaused());
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
    EXPECT_EQ(partialFiles(), 0);
}

TEST_F(HTTPTransportTest, CancellingDuringTheBodyStopsTheRequest) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(4 << 20));
    server.setFaultHookForTesting([](const LoopbackS3Server::Request&) {
        LoopbackS3Server::Fault f;
        // 4 MiB at 2 MiB/s take about two seconds, so most of the body is still to come when the
        // callback cancels just past 100,000 bytes.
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
    EXPECT_EQ(partialFiles(), 0);
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
}

// Faults of a resumed download: each row says what the server does to the
// answers after the first one, which drops the connection after 100,000 bytes.
TEST_F(HTTPTransportTest, ResumesAfterADroppedConnectionOnlyWhenThePartFits) {
    // `resumed` changes the answer to the second GET only. `expectedGets` counts the first one
    // too, and `lastHasRange` tells a download that ended by resuming from one that had to start
    // over.
    struct Case {
        const char* name;
        std::function<void(LoopbackS3Server::Fault&)> resumed;
        int expectedGets;
        bool lastHasRange;
    };
    const QByteArray data = pattern(1 << 20);
    // A wrong start, or a total of 1048581 where the first answer said 1048576, makes the part
    // useless, and a third GET without a range fetches the whole. A server that ignores the range
    // already sends the whole in its second answer, so two GETs are enough and the last one still
    // carries the range.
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
            // Numbers the GETs from 0. The third and later ones match neither branch below and are
            // answered without a fault, so a download that starts over can finish.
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
        // The final count is the size of the file, not the sum of what was received: with the
        // range ignored, 100,000 bytes come first and then all 1,048,576 again.
        EXPECT_EQ(last, data.size());
        const auto gets = requests("GET");
        ASSERT_EQ(gets.size(), c.expectedGets);
        // The connection dropped after exactly 100,000 body bytes, numbered 0 to 99999, so going
        // on at 100000 neither loses a byte nor repeats one.
        EXPECT_EQ(gets[1].header("Range"), QByteArray("bytes=100000-"));
        EXPECT_EQ(gets.last().header("Range").has_value(), c.lastHasRange);
        EXPECT_EQ(partialFiles(), 0);
    }
}

TEST_F(HTTPTransportTest, AServerGoneAfterTheConnectionBrokeIsAConnectionLost) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    server.setFaultHookForTesting([](const LoopbackS3Server::Request&) {
        LoopbackS3Server::Fault f;
        f.dropAfterBytes = 100000;
        return f;
    });
    // The try that resumes goes to a port where nothing listens any more.
    LoopbackS3Server gone;
    // Started only to learn an address with a real port; once it has stopped, a connection there
    // is refused.
    ASSERT_TRUE(gone.start());
    const QByteArray goneEndpoint = gone.endpoint().toEncoded();
    gone.stop();
    std::atomic<int> calls{0};
    const HTTPTransport::RequestBuilder builder = [&] {
        HTTPRequest r = signedRequest("GET", "/bucket/obj");
        // The first build sees 0 and keeps the live server's address; the second sees 1 and goes
        // to the closed port.
        if (calls++ > 0) r.url = goneEndpoint + "/bucket/obj";
        return r;
    };
    TransferContext context;
    try {
        http.download(builder, destination(), {}, context);
        ADD_FAILURE() << "the download succeeded";
    } catch (const URLError& error) {
        // The resumed try was refused, but bytes had already arrived, so the error is about the
        // connection that was lost. With no earlier answer, the same port gives
        // cannotConnectToHost below.
        EXPECT_EQ(error.code(), URLError::Code::networkConnectionLost) << error.description().toStdString();
        // Compares the text up to the first full stop only; what follows it may vary.
        EXPECT_EQ(error.description().section(u'.', 0, 0), QStringLiteral("The network connection was lost"));
    }
    // The refused resume ends the download at once: one build for the first try, one for the
    // second and no third.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(partialFiles(), 0);

    // A server that was never there is still one that can't be reached.
    try {
        http.download(
            [&] {
                HTTPRequest r = signedRequest("GET", "/bucket/obj");
                r.url = goneEndpoint + "/bucket/obj";
                return r;
            },
            destination(), {}, context);
        ADD_FAILURE() << "the download succeeded";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
    }
}

TEST_F(HTTPTransportTest, AnObjectChangedBetweenAttemptsIsFetchedAgainWhole) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    // Shorter than the first object, 300,000 bytes against 1,048,576, and made of a single letter,
    // so kept old bytes or a leftover tail would show up in the comparison.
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
            // The swap happens at the first report and not again. The answer being received is
            // still the old object's, so the validator sent when resuming belongs to the old
            // object.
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
        // The first GET brings 100,000 bytes and each later one none, so no resume makes progress.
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
    // With N for the constant, that is the first GET, which brought bytes, and N + 1 resumes that
    // brought none; the last of them is one more than allowed and ends the download.
    EXPECT_EQ(int(requests("GET").size()), 2 + HTTPTransport::maxResumesWithoutProgress);
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
    EXPECT_EQ(partialFiles(), 0);
}

TEST_F(HTTPTransportTest, SendsThePathByteForByte) {
    TransferContext context;
    // The escaped slash and the dot segments are part of the key, and the signature covers the
    // path. Tidied to /bucket/c%20d/e, the request would name another object.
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
        // Leads to another address and port, so a client that followed it would not come back with
        // this 307.
        f.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.2:1/elsewhere")));
        return f;
    });
    TransferContext context;
    const auto result = http.data(signedRequest("GET", "/bucket/x"), context);
    // A signature holds for one host and path, so the request can't just be sent on elsewhere; the
    // redirect is handed to the caller as the answer.
    EXPECT_EQ(result.response.status, 307);
    EXPECT_EQ(server.requestsForTesting().size(), 1);
}

TEST_F(HTTPTransportTest, UploadsStreamFromFilesAndReportProgress) {
    const QByteArray data = pattern(3 << 20);
    const QByteArray file = temp.writeFile("up.bin", data);
    HTTPRequest request;
    request.method = "PUT";
    request.url = server.endpoint().toEncoded() + "/bucket/up";
    // The hash of the body goes into the signature, so `data` and the file must hold the same
    // bytes.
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

    // A file that can't be read throws the same type as a failed connection, so there is no
    // response to look at.
    EXPECT_THROW(http.uploadFromFile(request, FileUrl::fromPath(temp.path("missing")), {}, context),
                 URLError);
}

TEST_F(HTTPTransportTest, TransportFailuresAreURLErrors) {
    // Read while the server still runs; after stop() nothing listens on this port and the
    // connection is refused.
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

TEST_F(HTTPTransportTest, ThePartialFileLivesBesideTheDestinationUntilCancelled) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), pattern(1 << 20));
    auto gate = std::make_shared<PauseGate>();
    // Paused before the start, so the download stops at the gate and its partial file stays in
    // place while the test looks for it.
    gate->pause();
    TransferContext context(gate);
    // download() blocks at the gate and so runs on another thread. The future keeps its exception,
    // and get() throws it here.
    auto call =
        std::async(std::launch::async, [&] { http.download(builderFor("obj"), destination(), {}, context); });
    bool seen = false;
    // Looks up to 500 times, 10 ms apart: about five seconds in all.
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = partialFilesIn(temp.path("out")) == 1;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(temporaryDownloads(), 0); // nothing in the memory-backed temporary folder
    context.cancel();
    EXPECT_THROW(call.get(), CancelledError);
    EXPECT_EQ(partialFiles(), 0);
    EXPECT_FALSE(exists(temp.path("out/file.bin")));
}

// A pause that comes after the last byte resumes with a range that starts at
// the end of the file; the server answers 416 with the size of the whole.
TEST_F(HTTPTransportTest, AFileAlreadyCompleteWhenResumedIsFinished) {
    struct Case {
        const char* name;
        int64_t sizeWhenResumed;
    };
    const QByteArray first(100000, 'a');
    for (const Case& c : {Case{"same size", 100000}, Case{"changed meanwhile", 150000}}) {
        SCOPED_TRACE(c.name);
        const QByteArray changed(c.sizeWhenResumed, 'b');
        std::atomic<int> seen{0};
        ScriptedHTTPServer scripted([&](const ScriptedRequest& r) {
            ScriptedResponse answer;
            const int n = seen++;
            if (n == 0) {
                answer.body = first;
                // Without a length the transport can't tell that these 100,000 bytes are the whole
                // file. Paused right after the last of them, it has to ask again.
                answer.announceLength = false; // the body ends with the connection, held open
                answer.holdOpenMs = 3000;
            } else if (r.header("Range")) {
                answer.status = 416;
                answer.headers.append({"Content-Range", "bytes */" + QByteArray::number(c.sizeWhenResumed)});
            } else {
                answer.body = changed;
            }
            return answer;
        });
        auto gate = std::make_shared<PauseGate>();
        TransferContext context(gate);
        std::thread resumer;
        HTTPRequest request;
        request.url = scripted.baseURL(QStringLiteral("/file")).toUtf8();
        const auto result = http.download(
            request, destination(),
            [&](int64_t done, int64_t) {
                if (done == first.size() && !resumer.joinable()) {
                    gate->pause();
                    resumer = std::thread([gate] {
                        EXPECT_TRUE(waitsAtTheGate(*gate));
                        gate->resume();
                    });
                }
            },
            context);
        resumer.join();
        // The caller sees a success, not the 416 that confirmed or refused the part.
        EXPECT_TRUE(result.response.isSuccess()) << result.response.status;
        EXPECT_FALSE(result.errorBody);
        // The two bodies use different letters, so with equal sizes the file also shows that the
        // bytes on disk were kept and not fetched again.
        EXPECT_EQ(readFile(temp.path("out/file.bin")), c.sizeWhenResumed == first.size() ? first : changed);
        const auto sent = scripted.requests();
        // At least two, because the changed file takes a third request for the whole.
        ASSERT_GE(sent.size(), 2);
        EXPECT_EQ(sent[1].header("Range"), "bytes=" + QByteArray::number(first.size()) + '-');
        EXPECT_EQ(partialFiles(), 0);
    }
}

// One scripted answer of a series; `drop` closes the connection before the body.
struct Answer {
    // The defaults let rows be short: {503} is a 503 with the body "done" and no headers, and
    // {200, ""} has an empty body.
    int status = 200;
    QByteArray body = "done";
    QList<QPair<QByteArray, QByteArray>> headers = {};
    bool drop = false;
};

ScriptedResponse scriptedAnswer(const QList<Answer>& answers, int index) {
    // Past the end the last answer repeats, so the list {{500}} gives 500 every time. The list
    // must not be empty, or the index would be -1.
    const Answer& a = answers[std::min<qsizetype>(index, answers.size() - 1)];
    ScriptedResponse r;
    r.status = a.status;
    r.body = a.body;
    r.headers = a.headers;
    if (a.drop) {
        // Ten bytes are promised and none sent, so the client gets a good status and then loses
        // the connection.
        r.declaredLength = 10;
        r.dropAfterBytes = 0;
    }
    return r;
}

TEST(HTTPTransportRetry, RepeatsOnlyIdempotentRequestsOnPassingFailures) {
    struct Case {
        const char* name;
        QByteArray method;
        // Left empty, the method decides: GET is repeated and PUT is not. True lets a PUT be
        // repeated as well.
        std::optional<bool> retryable;
        QList<Answer> answers;
        int expectedRequests;
        int expectedStatus;
    };
    // The wish to slow down is in the error code of the body, under a status of 400 and without a
    // Retry-After.
    const Answer slowDown{400, "<Error><Code>SlowDown</Code></Error>"};
    const Answer waitLong{503, "", {{"Retry-After", "3600"}}};
    // When each answer is a 500, the transport gives up after five requests and returns the last
    // answer instead of throwing. Told to wait 3600 seconds, it doesn't wait at all and returns
    // the 503 after one request.
    const Case cases[] = {
        {"GET 503 twice", "GET", {}, {{503}, {503}, {200}}, 3, 200},
        {"GET 500 every time", "GET", {}, {{500}}, 5, 500},
        {"HEAD 502", "HEAD", {}, {{502}, {200, ""}}, 2, 200},
        {"PROPFIND 504", "PROPFIND", {}, {{504}, {207}}, 2, 207},
        {"DELETE 429", "DELETE", {}, {{429, "", {{"Retry-After", "0"}}}, {204, ""}}, 2, 204},
        {"S3 SlowDown", "GET", {}, {slowDown, {200}}, 2, 200},
        {"connection reset", "GET", {}, {{200, "", {}, true}, {200}}, 2, 200},
        {"GET 404", "GET", {}, {{404}}, 1, 404},
        {"PUT 503", "PUT", {}, {{503}, {200}}, 1, 503},
        {"part PUT 503", "PUT", true, {{503}, {200}}, 2, 200},
        {"Retry-After beyond the longest wait", "GET", {}, {waitLong, {200}}, 1, 503},
    };
    HTTPTransport http(HTTPTransport::RetryPolicy{5, 5, 20, 120});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server, so it is destroyed after it and the handler never counts in
        // a variable that is gone.
        std::atomic<int> seen{0};
        ScriptedHTTPServer scripted(
            [&](const ScriptedRequest&) { return scriptedAnswer(c.answers, seen++); });
        HTTPRequest request;
        request.method = c.method;
        request.url = scripted.baseURL(QStringLiteral("/item")).toUtf8();
        request.retryable = c.retryable;
        TransferContext context;
        const QByteArray body = c.method == "PUT" ? QByteArray("part bytes") : QByteArray();
        const auto result = http.data(request, context, body);
        EXPECT_EQ(result.response.status, c.expectedStatus);
        const auto sent = scripted.requests();
        EXPECT_EQ(sent.size(), c.expectedRequests);
        for (const ScriptedRequest& r : sent)
            EXPECT_EQ(r.body, body); // a repeated body is sent whole again
    }
}

TEST(HTTPTransportRetry, RestartableBodiesAndDownloadsAreRepeated) {
    HTTPTransport http(HTTPTransport::RetryPolicy{5, 5, 20, 120});
    test::TempDir temp;
    const QByteArray content(200000, 'u');
    const QByteArray file = temp.writeFile("part", content);
    {
        std::atomic<int> seen{0};
        ScriptedHTTPServer scripted([&](const ScriptedRequest&) {
            return scriptedAnswer({{503}, {502}, {200}}, seen++);
        });
        HTTPRequest request;
        request.method = "PUT";
        request.url = scripted.baseURL(QStringLiteral("/part")).toUtf8();
        // Without this a PUT is sent once, as the row "PUT 503" above shows.
        request.retryable = true;
        TransferContext context;
        EXPECT_EQ(http.uploadFromFile(request, FileUrl::fromPath(file), {}, context).response.status, 200);
        const auto sent = scripted.requests();
        ASSERT_EQ(sent.size(), 3);
        // Each of the three requests has to carry all 200,000 bytes, so every repeat reads the
        // file from its start.
        for (const ScriptedRequest& r : sent)
            EXPECT_EQ(r.body, content);
    }
    {
        std::atomic<int> seen{0};
        ScriptedHTTPServer scripted([&](const ScriptedRequest&) {
            return scriptedAnswer({{503, "", {{"Retry-After", "1"}}}, {200, content}}, seen++);
        });
        HTTPRequest request;
        request.url = scripted.baseURL(QStringLiteral("/file")).toUtf8();
        TransferContext context;
        const auto start = std::chrono::steady_clock::now();
        const auto result = http.download(request, FileUrl::fromPath(temp.path("got")), {}, context);
        // The bound is 50 ms short of the second asked for. There is none above it, so a slow
        // machine doesn't fail the test.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950)); // Retry-After
        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(readFile(temp.path("got")), content);
        EXPECT_EQ(scripted.requests().size(), 2);
    }
}

TEST(HTTPTransportRetry, CancellingEndsTheWaitAtOnce) {
    // With the default policy, a Retry-After of 60 seconds is waited out; it isn't too long to be
    // accepted.
    HTTPTransport http;
    ScriptedHTTPServer scripted([](const ScriptedRequest&) {
        return scriptedAnswer({{503, "", {{"Retry-After", "60"}}}}, 0);
    });
    HTTPRequest request;
    request.url = scripted.baseURL(QStringLiteral("/item")).toUtf8();
    TransferContext context;
    std::atomic<pid_t> caller{0};
    auto call = std::async(std::launch::async, [&] {
        caller = test::threadId();
        http.data(request, context);
    });
    // Asked once, answered, and now waiting out the minute it was told to.
    ASSERT_TRUE(test::waitFor([&] { return !scripted.requests().isEmpty(); }));
    // This comes after the check for the request, because before it the thread could also be
    // blocked while still connecting.
    ASSERT_TRUE(test::waitUntilBlocked(caller));
    const auto start = std::chrono::steady_clock::now();
    context.cancel();
    EXPECT_THROW(call.get(), CancelledError);
    // Ten seconds are far less than the 60 it was told to wait, so only an interrupted wait
    // passes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(scripted.requests().size(), 1);
}

// COPY, MOVE and DELETE of a large tree send nothing until they are done.
TEST(HTTPTransportTimeout, ARequestThatWaitsForTheServerHasNoDataLimitButStaysCancellable) {
    HTTPTransport http;
    ScriptedHTTPServer scripted([](const ScriptedRequest&) {
        ScriptedResponse r;
        r.status = 201;
        // The server is silent for 2.5 seconds, longer than the one-second limit set on the
        // request below. The first call therefore times out, and the second, with waitsForServer
        // set, gets its 201 from the same delay.
        r.delayMs = 2500;
        return r;
    });
    HTTPRequest request;
    request.method = "POST";
    request.url = scripted.baseURL(QStringLiteral("/tree")).toUtf8();
    request.timeoutSeconds = 1;
    TransferContext context;
    try {
        http.data(request, context);
        ADD_FAILURE() << "no time-out";
    } catch (const URLError& e) {
        EXPECT_EQ(e.code(), URLError::Code::timedOut);
    }
    request.waitsForServer = true;
    EXPECT_EQ(http.data(request, context).response.status, 201);

    TransferContext cancellable;
    // Counted before the call starts, so the loop waits for this call's request and isn't
    // satisfied by the earlier ones.
    const qsizetype asked = scripted.requests().size();
    auto call = std::async(std::launch::async, [&] { http.data(request, cancellable); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scripted.requests().size() == asked && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server has sent nothing yet, so the cancel has to work without any arriving data to wake
    // the transfer.
    cancellable.cancel(); // long before the answer
    EXPECT_THROW(call.get(), CancelledError);
}

// An answer read into memory stops at the request's limit, whether the server
// announces its length or just keeps sending; HEAD's length is the resource's.
TEST(HTTPTransportLimit, AnswersReadIntoMemoryAreCapped) {
    struct Case {
        const char* name;
        QByteArray method;
        qsizetype bodySize;
        bool announceLength;
        int64_t declaredLength;
        bool refused;
    };
    constexpr int64_t limit = 100000;
    // Exactly 100,000 bytes are still accepted. The body announced as 3 GiB sends only 1000 bytes,
    // so it is the announcement that gets it refused; 300,000 bytes without a length are refused
    // while being read. HEAD may announce 3 GiB because no body follows. The cast keeps the shift
    // from overflowing a 32-bit int.
    const Case cases[] = {
        {"at the limit", "GET", limit, true, -1, false},
        {"announced beyond", "GET", 1000, true, int64_t(3) << 30, true},
        {"streamed beyond", "GET", 3 * limit, false, -1, true},
        {"error answer beyond", "PROPFIND", 3 * limit, false, -1, true},
        {"HEAD of a large file", "HEAD", 0, true, int64_t(3) << 30, false},
    };
    HTTPTransport http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHTTPServer scripted([&](const ScriptedRequest&) {
            ScriptedResponse r;
            // A failure status for this row, so that the limit is tested on the body of an error
            // as well.
            r.status = c.method == "PROPFIND" ? 500 : 200;
            r.body = QByteArray(c.bodySize, 'b');
            r.announceLength = c.announceLength;
            r.declaredLength = c.declaredLength;
            return r;
        });
        HTTPRequest request;
        request.method = c.method;
        request.url = scripted.baseURL(QStringLiteral("/item")).toUtf8();
        request.replyLimit = limit;
        // The 500 would otherwise be repeated; here each row is asked once.
        request.retryable = false;
        TransferContext context;
        try {
            const auto result = http.data(request, context);
            EXPECT_FALSE(c.refused) << "read " << result.body.size() << " bytes";
            EXPECT_EQ(result.body.size(), c.bodySize);
        } catch (const RemoteError& e) {
            EXPECT_TRUE(c.refused) << e.text.toStdString();
            // The error carries the limit, so this also checks that the request's own limit was
            // applied and not the default.
            EXPECT_EQ(e, RemoteError::replyTooLarge(limit));
        }
    }
    // A request that sets no limit still has one.
    EXPECT_EQ(HTTPRequest().replyLimit, remoteReplyLimit);
}
