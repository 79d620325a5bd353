#pragma once

#include "FileCore/Remote/TransferContext.h"
#include "platform/Date.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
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
    QByteArray path;                 // percent-encoded, possibly empty
    std::optional<QByteArray> query; // percent-encoded, without "?"

    // Splits "scheme://host[:port][path][?query]"; none when it isn't of that form.
    static std::optional<HTTPURL> parse(const QByteArray& text);
    QByteArray text() const;
};

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HTTPRequest {
    QByteArray method = "GET";
    QByteArray url; // full URL text, sent byte for byte
    HTTPHeaders headers;
    int timeoutSeconds = 60;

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
    Code code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    QString description() const override;

private:
    Code m_code;
    QString m_detail;
};

// The HTTP layer of the S3 and WebDAV clients, over libcurl: one easy handle
// per request on the calling thread, no shared state, so one transport serves
// any number of threads at once. TLS is always verified, redirects are never
// followed (credentials stay with the host they were made for), and bodies are
// streamed from and to files.
class HTTPTransport {
public:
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

    // One request with an optional in-memory body; any status is returned.
    Result data(const HTTPRequest& request, const TransferContext& context,
                const QByteArray& body = {}) const;

    // Streams the body into "kestrove-dl-<UUID>" in the private temporary
    // folder, then moves it to `destination`. The builder is called for every
    // attempt; after a pause (or a connection lost mid-body) the download
    // continues with a byte range guarded by If-Range.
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
};

} // namespace kestrove
