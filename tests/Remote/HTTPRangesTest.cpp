// A large file downloaded as byte ranges at once, each guarded by the first
// answer's ETag, and what happens when a range can't be had whole.
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/PauseGate.h"
#include "HTTPTransportFixture.h"
#include "LoopbackServers.h"
#include "S3TestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The ranged GETs of a download and the GETs without a range (the first
// answer, stopped at its head, and a download again in one stream).
struct RangedGets {
    QList<QByteArray> ranges;
    int plain = 0;
};

} // namespace

// A large file comes as four byte ranges at once, each guarded by the first
// answer's ETag; each row says what the server does to the ranged GETs. A
// range cut short continues where it stopped; a range that can't be had
// whole sends the download again in one stream.
TEST_F(HTTPTransportTest, ALargeFileComesInRangesAtOnceOrElseInOneStream) {
    struct Case {
        const char* name;
        std::function<void(const QByteArray& range, int tryOfRange, LoopbackS3Server::Fault&)> fault;
        int plainGets;  // 1: no second try in one stream
        int rangedGets; // -1: any number
    };
    const QByteArray data = pattern((4 << 20) + 3); // ranges of 1 MiB + 1 byte, the last shorter
    const Case cases[] = {
        {"whole", [](const QByteArray&, int, LoopbackS3Server::Fault&) {}, 1, 4},
        {"a range cut short continues",
         [](const QByteArray& range, int n, LoopbackS3Server::Fault& f) {
             if (range.startsWith("bytes=0-") && n == 0) f.dropAfterBytes = 100000;
         },
         1, 5},
        {"the object changed (If-Match refused)",
         [](const QByteArray&, int, LoopbackS3Server::Fault& f) { f.status = 412; }, 2, -1},
        {"ranges ignored", [](const QByteArray&, int, LoopbackS3Server::Fault& f) { f.ignoreRange = true; },
         2, -1},
        {"a range refused",
         [](const QByteArray& range, int, LoopbackS3Server::Fault& f) {
             if (!range.startsWith("bytes=0-")) f.status = 500;
         },
         2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequestsForTesting();
        server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), data);
        std::mutex lock;
        QHash<QByteArray, int> tries;
        bool retrying = false; // after the second GET without a range
        int plain = 0;
        server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
            LoopbackS3Server::Fault f;
            if (r.method != "GET") return f;
            std::lock_guard guard(lock);
            const auto range = r.header("Range");
            if (!range) {
                retrying = ++plain > 1;
                return f;
            }
            if (!retrying) c.fault(*range, tries[*range]++, f);
            return f;
        });
        TransferContext context;
        QList<int64_t> done;
        http.download(
            [&] {
                HTTPRequest r = signedRequest("GET", "/bucket/obj");
                r.rangedStreams = 4;
                r.rangedMinimum = 1 << 20;
                return r;
            },
            destination(), [&](int64_t d, int64_t) { done.append(d); }, context);
        EXPECT_EQ(readFile(temp.path("out/file.bin")), data);
        ASSERT_FALSE(done.isEmpty());
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.last(), data.size());
        EXPECT_EQ(partialFiles(), 0);

        RangedGets gets;
        QByteArray etag;
        for (const auto& r : requests("GET")) {
            if (const auto range = r.header("Range")) {
                gets.ranges.append(*range);
                EXPECT_TRUE(r.header("If-Match")) << range->toStdString();
                if (etag.isEmpty()) etag = r.header("If-Match").value_or("");
                EXPECT_EQ(r.header("If-Match").value_or(""), etag);
            } else {
                ++gets.plain;
            }
        }
        EXPECT_EQ(gets.plain, c.plainGets);
        if (c.rangedGets >= 0) {
            EXPECT_EQ(int(gets.ranges.size()), c.rangedGets);
        }
        if (c.plainGets == 1) {
            // Four ranges that cover the file once; a cut range goes on from its bytes on disk.
            const int64_t part = ((4 << 20) + 3 + 3) / 4;
            for (int i = 0; i < 4; ++i) {
                const int64_t first = i * part;
                const int64_t last = std::min<int64_t>(first + part, data.size()) - 1;
                EXPECT_TRUE(gets.ranges.contains("bytes=" + QByteArray::number(first) + '-' +
                                                 QByteArray::number(last)))
                    << i;
            }
            if (c.rangedGets == 5) {
                EXPECT_TRUE(gets.ranges.contains("bytes=100000-" + QByteArray::number(part - 1)));
            }
        }
    }
}

// Stop and pause reach every range of a download in ranges.
TEST_F(HTTPTransportTest, RangesStopAndPauseTogether) {
    const QByteArray data = pattern(4 << 20);
    server.putObject(QStringLiteral("bucket"), QStringLiteral("obj"), data);
    server.setFaultHookForTesting([](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.header("Range")) f.bytesPerSecond = 2 << 20;
        return f;
    });
    const auto builder = [&] {
        HTTPRequest r = signedRequest("GET", "/bucket/obj");
        r.rangedStreams = 4;
        r.rangedMinimum = 1 << 20;
        return r;
    };
    {
        SCOPED_TRACE("stop");
        TransferContext context;
        EXPECT_THROW(http.download(
                         builder, destination(),
                         [&](int64_t d, int64_t) {
                             if (d > 0) context.cancel();
                         },
                         context),
                     CancelledError);
        EXPECT_FALSE(exists(temp.path("out/file.bin")));
        EXPECT_EQ(partialFiles(), 0);
    }
    {
        SCOPED_TRACE("pause");
        server.clearRequestsForTesting();
        auto gate = std::make_shared<PauseGate>();
        TransferContext context(gate);
        std::thread resumer;
        http.download(
            builder, destination(),
            [&](int64_t d, int64_t) {
                if (d > 0 && !resumer.joinable()) pauseForAWhile(gate, resumer);
            },
            context);
        resumer.join();
        EXPECT_EQ(readFile(temp.path("out/file.bin")), data);
        EXPECT_EQ(partialFiles(), 0);
        int plain = 0;
        for (const auto& r : requests("GET"))
            if (!r.header("Range")) ++plain;
        EXPECT_EQ(plain, 1); // each range went on where it was paused
        EXPECT_GT(requests("GET").size(), 5);
    }
}
