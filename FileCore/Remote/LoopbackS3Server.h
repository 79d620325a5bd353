#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// A small S3-compatible server on 127.0.0.1 for the tests, the benchmarks and
// the app's remote self-check. It checks Signature Version 4 as the service
// does (header form and presigned URLs, the payload hash of signed bodies, a
// 15-minute clock window) and serves, path-style: ListObjectsV2 (prefix,
// delimiter, continuation, max-keys, encoding-type=url), HEAD, GET with ranges
// and If-Range, PUT, server-side copy, DELETE, DeleteObjects (with its
// Content-MD5 checked) and multipart uploads (create, part, complete, abort,
// and the lists of uploads and of their parts);
// writes honour If-None-Match: *. Objects live as files in a storage folder
// with an index in memory.
// Each connection gets its own thread and one request; nothing is kept alive.
class LoopbackS3Server {
public:
    struct Options {
        QString accessKey = QStringLiteral("KESTROVELOOPBACK");
        QString secretKey = QStringLiteral("loopback-secret");
        QString region = QStringLiteral("us-east-1");
        QStringList buckets{QStringLiteral("bucket")};
        // Folder for object data; empty: a private temporary folder removed on stop.
        QByteArray storageFolder;
        int maxKeys = 1000; // page size of listings
        // Writes and copies honour If-None-Match: *; when false such a
        // request is answered 501, as by servers without conditional writes.
        bool conditionalWrites = true;
        // When false, a ListObjectsV2 request that continues a listing is
        // answered 501, as by servers that list past a page only through the
        // first version of the listing (its "marker").
        bool continuesListingsV2 = true;
        // When false, ListMultipartUploads is answered 501, as by servers
        // that can't list unfinished uploads.
        bool listsUploads = true;
    };

    // One request as received (for tests that look at what was sent).
    struct Request {
        QByteArray method;
        QByteArray target; // raw path and query
        QList<QPair<QByteArray, QByteArray>> headers;
        std::optional<QByteArray> header(const QByteArray& name) const;
        QByteArray path() const;  // target without the query
        QByteArray query() const; // raw query, without "?"
    };

    // What a test wants done to one request instead of the normal answer.
    struct Fault {
        int64_t dropAfterBytes = -1; // close the connection after this many body bytes
        // Close the connection, unanswered, once this many bytes of the
        // request's body came in (a server that died in the middle of an upload).
        int64_t closeAfterRequestBytes = -1;
        int64_t bytesPerSecond = 0;  // send the body at most this fast
        bool ignoreRange = false;    // answer a range request with 200 and the whole body
        int64_t shiftRangeStart = 0; // a 206 that starts (and says so) this many bytes off what was asked
        int64_t reportTotal = -1;    // the total written in Content-Range
        bool omitETag = false;       // leave out the ETag header
        int status = 0;              // when set: answer with this status and `body`, do nothing
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // added to that answer
    };
    using FaultHook = std::function<Fault(const Request&)>;

    LoopbackS3Server();
    explicit LoopbackS3Server(Options options);
    ~LoopbackS3Server();
    LoopbackS3Server(const LoopbackS3Server&) = delete;
    LoopbackS3Server& operator=(const LoopbackS3Server&) = delete;

    // Listens on a free port of 127.0.0.1; false when it can't.
    bool start();
    // Stops listening, ends open connections and waits for them.
    void stop();
    bool isRunning() const;
    int port() const;
    QUrl endpoint() const; // http://127.0.0.1:<port>
    const Options& options() const;

    // Direct access to the stored objects (no signing), for fixtures and checks.
    void putObject(const QString& bucket, const QString& key, const QByteArray& data);
    std::optional<QByteArray> objectData(const QString& bucket, const QString& key) const;
    QStringList keys(const QString& bucket) const;
    int pendingUploads() const;

    void setFaultHookForTesting(FaultHook hook);
    QList<Request> requestsForTesting() const;
    void clearRequestsForTesting();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrove
