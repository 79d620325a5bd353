#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/TransferContext.h"
#include "platform/Date.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// A URL kept as the exact text that is sent. Paths and queries stay
// percent-encoded as built, so the path that is signed is the path on the wire.
struct HTTPURL {
    QByteArray scheme; // lower case
    QByteArray host;   // as written (IPv6 literals keep their brackets)
    std::optional<int> port;
    QByteArray path;                 // percent-encoded, "/" when the URL has none
    std::optional<QByteArray> query; // percent-encoded, without "?"

    // Splits "scheme://host[:port][path][?query]" with libcurl; none when it
    // isn't of that form or names a user.
    static std::optional<HTTPURL> parse(const QByteArray& text);
    QByteArray text() const;
};

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HTTPRequest {
    QByteArray method = "GET";
    QByteArray url; // full URL text, sent byte for byte
    HTTPHeaders headers;
    int timeoutSeconds = 60; // the longest stretch without data
    // For requests the server answers only when all the work is done (a
    // WebDAV COPY, MOVE or DELETE of a large tree): no limit on the time
    // without data. Cancellation still stops them.
    bool waitsForServer = false;
    // Whether a failed try may be sent again; none: by method (GET, HEAD,
    // PROPFIND and DELETE are). A caller marks other requests that are safe to
    // repeat, such as the PUT of one part of a multipart upload.
    std::optional<bool> retryable;
    // A file of trusted CA certificates (PEM) instead of the system's.
    QByteArray caFile;
    // The SHA-256 (32 bytes) of the one certificate the user trusts for this
    // server; empty: none. With it, the server must present exactly that
    // certificate, and then its chain, dates and names are not held against
    // it; any other certificate is refused, however it is signed.
    QByteArray pinnedCertificate;
    // The most bytes of an answer read into memory (listings, XML, error
    // documents); a longer answer, or one announcing more, fails with
    // RemoteError::replyTooLarge. Downloads to a file are not limited.
    int64_t replyLimit = remoteReplyLimit;
    // For a download: an answer of at least `rangedMinimum` bytes with a
    // strong ETag and byte ranges is fetched as this many ranges at once
    // (1: in one stream), each guarded by If-Match.
    int rangedStreams = 1;
    int64_t rangedMinimum = int64_t(64) << 20;

    bool isRetryable() const;

    // Replaces every field of that name (case-insensitive) with one value.
    void setHeader(const QByteArray& name, const QByteArray& value);
    void removeHeader(const QByteArray& name);
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct HTTPResponse {
    int status = 0; // 0: no HTTP answer
    HTTPHeaders headers;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // First field of that name, case-insensitive.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // Content-Length, or -1 when absent or unreadable.
    int64_t expectedContentLength() const;
};

// The certificate a server presented, and why it wasn't accepted.
struct ServerCertificate {
    QByteArray sha256; // of the certificate (DER), 32 bytes
    QString subject;   // "CN=nas.local,O=…"
    QString issuer;
    QStringList names;   // the DNS names and addresses it is issued for
    QStringList reasons; // "it is self-signed", … (ends of sentences)
    // A certificate was trusted for this server (`trusted`, its SHA-256)
    // and this is another one.
    bool changed = false;
    QByteArray trusted;

    // Upper-case hex pairs separated by colons, as browsers show it.
    static QString fingerprint(const QByteArray& sha256);
    QString fingerprint() const { return fingerprint(sha256); }
    // 64 lower-case hex digits (as server settings keep a trusted one), and back.
    static QString hex(const QByteArray& sha256) { return QString::fromLatin1(sha256.toHex()); }
    static QByteArray fromHex(const QString& text);
    bool operator==(const ServerCertificate&) const = default;
};

// A failure of the HTTP layer itself (no answer, lost connection, TLS,
// time-out, cancellation), passed to callers unchanged.
class URLError : public Error {
public:
    enum class Code {
        unknown,
        cancelled,
        timedOut,
        cannotFindHost,
        dnsLookupFailed,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        secureConnectionFailed,
        serverCertificateUntrusted,
        serverCertificateHasBadDate,
        serverCertificateNotYetValid,
        serverCertificateHasUnknownRoot,
        cannotOpenFile,
        cannotWriteToFile,
        badURL,
    };
    URLError(Code code, QString detail = {}) : m_code(code), m_detail(std::move(detail)) {}
    URLError(Code code, QString detail, ServerCertificate certificate)
        : m_code(code), m_detail(std::move(detail)), m_certificate(std::move(certificate)) {}
    Code code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    // The certificate the server presented, for a refused certificate.
    const std::optional<ServerCertificate>& certificate() const { return m_certificate; }
    QString description() const override;

private:
    Code m_code;
    QString m_detail;
    std::optional<ServerCertificate> m_certificate;
};

// The HTTP layer of the S3 and WebDAV clients, over libcurl: one easy handle
// per request on the calling thread, no shared state, so one transport serves
// any number of threads at once. TLS is always verified, redirects are never
// followed (credentials stay with the host they were made for), and bodies are
// streamed from and to files.
//
// A retryable request (HTTPRequest::isRetryable) whose try ends with a lost
// connection, a status 429, 500, 502, 503 or 504, or an S3 "SlowDown" answer
// is sent again after a pause that doubles each time, with jitter, or for as
// long as the server's Retry-After asks; at most `RetryPolicy::maxAttempts`
// tries in all. A body is sent again only when it can be read again from its
// start (memory, or a file). Cancellation ends the pause at once.
class HTTPTransport {
public:
    struct RetryPolicy {
        int maxAttempts = 5;
        int firstDelayMs = 200; // before the second try; doubled for each further one
        int longestDelayMs = 20000;
        int longestRetryAfterSeconds = 120; // a server asking for more is not waited for
    };

    using Progress = std::function<void(int64_t done, int64_t total)>;
    using RequestBuilder = std::function<HTTPRequest()>;

    struct Result {
        QByteArray body;
        HTTPResponse response;
    };
    struct DownloadResult {
        HTTPResponse response;
        std::optional<QByteArray> errorBody; // set when the status was outside 200-299
    };

    HTTPTransport();
    explicit HTTPTransport(RetryPolicy policy);
    const RetryPolicy& retryPolicy() const { return m_retry; }

    // Whether an answer asks to be tried again later (429, 500, 502, 503,
    // 504, or an S3 error body with the code SlowDown).
    static bool isRetryableAnswer(int status, const QByteArray& body);

    // One request with an optional in-memory body; any status is returned.
    // The answer is read into memory up to the request's replyLimit.
    Result data(const HTTPRequest& request, const TransferContext& context,
                const QByteArray& body = {}) const;

    // Streams the body into a hidden partial file beside `destination`
    // (TemporaryNames::downloadPrefix and a UUID), then renames it over the
    // destination; the partial file is removed on every failure and on
    // cancellation. The builder is called for every attempt; after a pause (or
    // a connection lost mid-body) the download continues with a byte range
    // guarded by If-Range. A file already complete when resumed (416 with the
    // same size) is finished. A large answer is fetched in byte ranges at once
    // when the request asks for it (HTTPRequest::rangedStreams); when a range
    // can't be had whole (the object changed, the server answered otherwise),
    // the file is fetched again in one stream.
    DownloadResult download(const RequestBuilder& builder, const QUrl& destination, const Progress& progress,
                            const TransferContext& context) const;
    DownloadResult download(const HTTPRequest& request, const QUrl& destination, const Progress& progress,
                            const TransferContext& context) const;

    Result upload(const HTTPRequest& request, const QByteArray& data, const Progress& progress,
                  const TransferContext& context) const;
    Result uploadFromFile(const HTTPRequest& request, const QUrl& file, const Progress& progress,
                          const TransferContext& context) const;

    // Connection-lost resumes allowed in a row without new bytes.
    static constexpr int maxResumesWithoutProgress = 3;

private:
    RetryPolicy m_retry;
};

} // namespace kestrove
