#pragma once

#include "FileCore/Remote/HTTPTransport.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kestrove {

// AWS Signature Version 4: header signing of requests and presigned URLs.
// Immutable once made; safe to use from any thread.
class SigV4 {
public:
    struct Signed {
        QString canonicalRequest;
        QString stringToSign;
        QString signature;
        QString signedHeaders;
        QString authorization;
    };
    struct Timestamps {
        QString longStamp;  // 20130524T000000Z
        QString shortStamp; // 20130524
    };
    using QueryItems = QList<QPair<QString, QString>>;

    static constexpr const char* algorithm = "AWS4-HMAC-SHA256";
    static constexpr const char* emptyPayloadHash =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    static constexpr const char* unsignedPayload = "UNSIGNED-PAYLOAD";
    static constexpr int64_t maxPresignExpiry = 604800;

    SigV4(QString accessKey, QString secretKey, QString region, QString service,
          std::optional<QString> sessionToken = std::nullopt);

    const QString& accessKey() const { return m_accessKey; }
    const QString& region() const { return m_region; }
    const QString& service() const { return m_service; }

    // Adds x-amz-date, x-amz-content-sha256 (and x-amz-security-token) and the
    // Authorization header. A request without a URL is left unchanged.
    void sign(HTTPRequest& request, const QString& payloadHash, Date date) const;
    Signed sign(const QString& method, const QByteArray& url, const QList<QPair<QString, QString>>& headers,
                const QString& payloadHash, Date date) const;
    // The URL with the signing parameters as its query (sorted), signature last.
    QByteArray presign(const QByteArray& url, const QString& method, int64_t expires, Date date) const;
    QByteArray signingKey(const QString& day) const;

    static QByteArray uriEncodeBytes(const QByteArray& bytes, bool encodeSlash);
    // The path exactly as the URL holds it, "/" when empty: the form S3 signs.
    static QString canonicalURI(const QByteArray& url);
    // The form `service` signs: S3's as above; every other service's path
    // normalised ("." and ".." resolved, repeated "/" folded) and encoded again.
    static QString canonicalURI(const QByteArray& url, const QString& service);
    static QueryItems queryItems(const QByteArray& url);
    static QueryItems queryItemsOfQuery(const QByteArray& encodedQuery);
    static QString canonicalQuery(const QueryItems& items);
    static QString hostHeader(const QByteArray& url);
    static Timestamps timestamps(Date date);
    static QString hex(const QByteArray& data);
    static QByteArray hmac(const QByteArray& key, const QString& message);
    static QString sha256Hex(const QByteArray& data);
    // Streams the file through SHA-256 in 1 MiB chunks; throws URLError
    // (cannotOpenFile) when it can't be opened or read.
    static QString sha256Hex(const QUrl& fileAt);

private:
    QString m_accessKey;
    QString m_secretKey;
    QString m_region;
    QString m_service;
    std::optional<QString> m_sessionToken;
};

} // namespace kestrove
