/*
 * Signs HTTP requests with AWS Signature Version 4, either in an Authorization header (sign) or in
 * the query of a link (presign). Both build a canonical text of method, path, query, headers and
 * payload hash, hash it into a string to sign, and sign that with a key derived from the secret,
 * day, region and service. The server rebuilds the same text from what it receives, so every byte
 * counts: encoding, sorting and white space have to follow the scheme exactly. An object holds
 * only the credentials and their region and service, and signing doesn't change them.
 */
#include "FileCore/Remote/SigV4.h"

#include "FileCore/Remote/RemoteText.h"

#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace kestrove {

namespace {

// The characters that SigV4 leaves unencoded. The ranges are spelled out so that the locale has no
// say, as it would with isalnum.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A part that percentDecode turns down is kept as written, so canonicalQuery later encodes its "%"
// as "%25".
QString decodeOrKeep(const QByteArray& part) {
    if (auto decoded = RemoteText::percentDecode(part)) return QString::fromUtf8(*decoded);
    return QString::fromUtf8(part);
}

bool isWhiteSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// A header value as signed: trimmed, and every run of white space inside it
// (spaces, tabs, the line breaks of a folded value) one space.
QString collapseSpaces(const QString& value) {
    QString out;
    out.reserve(value.size());
    bool pendingSpace = false;
    for (const QChar c : value) {
        if (isWhiteSpace(c)) {
            // A space is only noted here and written before the next visible character. So leading
            // and trailing white space vanish without a separate trim: "  a \t b " becomes "a b".
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out.append(u' ');
        pendingSpace = false;
        out.append(c);
    }
    return out;
}

// The path with "." and ".." segments resolved and empty segments dropped; a
// trailing "/" stays (the root is "/").
QByteArray normalizedPath(const QByteArray& path) {
    // Works as a stack of segments: "/a/./b//../c/" keeps a and b, drops b at "..", then adds c,
    // giving "/a/c/". A ".." at the root has nothing to remove and is ignored.
    QList<QByteArray> kept;
    for (const QByteArray& segment : path.split('/')) {
        if (segment.isEmpty() || segment == ".") continue;
        if (segment == "..") {
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    QByteArray out = '/' + kept.join('/');
    // With no segment left, the "/" from the line above is already the whole path; a second one
    // would make it "//".
    if (!kept.isEmpty() && path.endsWith('/')) out.append('/');
    return out;
}

} // namespace

// The session token is optional. When there is one, sign sends it as a header and presign as a
// query item, and the signature covers it in both.
SigV4::SigV4(QString accessKey, QString secretKey, QString region, QString service,
             std::optional<QString> sessionToken)
    : m_accessKey(std::move(accessKey)), m_secretKey(std::move(secretKey)), m_region(std::move(region)),
      m_service(std::move(service)), m_sessionToken(std::move(sessionToken)) {}

// Encodes byte by byte, so UTF-8 text gives one escape per byte: "é" becomes "%C3%A9", and a space
// "%20", never "+". Query names and values need encodeSlash true; a path passes false to keep its
// separators.
QByteArray SigV4::uriEncodeBytes(const QByteArray& bytes, bool encodeSlash) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Plain char may be signed; without the cast, a byte above 127 would give a negative index
        // into digits.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || (c == '/' && !encodeSlash)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(digits[c >> 4]);
            out.append(digits[c & 15]);
        }
    }
    return out;
}

QString SigV4::canonicalURI(const QByteArray& url) {
    const auto parts = HTTPURL::parse(url);
    if (!parts || parts->path.isEmpty()) return QStringLiteral("/");
    return QString::fromLatin1(parts->path);
}

QString SigV4::canonicalURI(const QByteArray& url, const QString& service) {
    // S3 is the exception in SigV4: its path is signed just as sent, neither normalised nor
    // encoded again, because an object key may really contain "//" or "..".
    if (service == u"s3") return canonicalURI(url);
    const auto parts = HTTPURL::parse(url);
    // For the other services the second encoding also covers the percent signs of the first:
    // "/a%20b" is signed as "/a%2520b".
    if (!parts || parts->path.isEmpty()) return QStringLiteral("/");
    // The path as sent is encoded once already; it is signed normalised and
    // encoded a second time.
    return QString::fromLatin1(uriEncodeBytes(normalizedPath(parts->path), false));
}

SigV4::QueryItems SigV4::queryItemsOfQuery(const QByteArray& query) {
    QueryItems items;
    for (const QByteArray& piece : query.split('&')) {
        if (piece.isEmpty()) continue;
        // Splits at the first "=" only: "a&b=&c=1=2" gives a and b with empty values and c with
        // "1=2". Decoding comes after the splitting, so an escaped "&" or "=" inside a value
        // doesn't act as a separator.
        const qsizetype eq = piece.indexOf('=');
        const QByteArray name = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        items.append({decodeOrKeep(name), decodeOrKeep(value)});
    }
    return items;
}

SigV4::QueryItems SigV4::queryItems(const QByteArray& url) {
    const auto parts = HTTPURL::parse(url);
    if (!parts || !parts->query || parts->query->isEmpty()) return {};
    return queryItemsOfQuery(*parts->query);
}

// Takes decoded items and encodes them itself; items that are already encoded would be encoded
// twice.
QString SigV4::canonicalQuery(const QueryItems& items) {
    QList<QPair<QByteArray, QByteArray>> encoded;
    encoded.reserve(items.size());
    for (const auto& [name, value] : items)
        encoded.append({uriEncodeBytes(name.toUtf8(), true), uriEncodeBytes(value.toUtf8(), true)});
    // Sorted after encoding, because the order is that of the encoded bytes: "é" starts with "%"
    // and comes before "a", though its raw bytes would come after. Repeated names are ordered by
    // value.
    std::stable_sort(encoded.begin(), encoded.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    QByteArray out;
    for (const auto& [name, value] : encoded) {
        if (!out.isEmpty()) out.append('&');
        // The "=" is written for an empty value too, so "?acl" is signed as "acl=".
        out.append(name).append('=').append(value);
    }
    return QString::fromLatin1(out);
}

QString SigV4::hostHeader(const QByteArray& url) {
    const auto parts = HTTPURL::parse(url);
    if (!parts) return {};
    QString host = QString::fromUtf8(parts->host);
    // The signed host must match the Host header that is sent, and HTTP clients usually leave the
    // scheme's default port out of it. So https with port 443 gives the bare host, while http with
    // port 443 keeps ":443".
    if (parts->port) {
        const bool standard = (parts->scheme == "https" && *parts->port == 443) ||
                              (parts->scheme == "http" && *parts->port == 80);
        if (!standard) host += u':' + QString::number(*parts->port);
    }
    return host;
}

// Both stamps come from one instant in UTC, so the day in the scope always agrees with the full
// time. Unix second 0 gives "19700101" and "19700101T000000Z".
SigV4::Timestamps SigV4::timestamps(Date date) {
    // Rounds down rather than towards zero, so a moment half a second before 1970 falls in the
    // last second of 1969.
    const auto seconds = static_cast<qint64>(std::floor(date.unixSeconds()));
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const QDate d = dt.date();
    const QTime t = dt.time();
    Timestamps ts;
    ts.shortStamp = QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
    ts.longStamp = ts.shortStamp + QString::asprintf("T%02d%02d%02dZ", t.hour(), t.minute(), t.second());
    return ts;
}

QString SigV4::hex(const QByteArray& data) {
    return QString::fromLatin1(data.toHex());
}

// Returns the 32 raw bytes, not hex, since signingKey feeds each result in as the next key.
QByteArray SigV4::hmac(const QByteArray& key, const QString& message) {
    const QByteArray msg = message.toUtf8();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()), out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

QString SigV4::sha256Hex(const QByteArray& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest);
    return hex(QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH));
}

// Hashes the file in pieces of 1 MiB, so memory use doesn't grow with its size. Throws URLError
// cannotOpenFile when opening fails and also when a later read does.
QString SigV4::sha256Hex(const QUrl& fileAt) {
    const QByteArray path = FileUrl::path(fileAt);
    FileDescriptor file = FileDescriptor::openForReading(path);
    if (!file.isOpen())
        throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(file.error()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    QByteArray buffer(1048576, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        // A failed read must not pass for the end of the file, or the hash of a part would be
        // returned as that of the whole. The context is a plain pointer, so it is freed before the
        // throw.
        if (n < 0) {
            EVP_MD_CTX_free(ctx);
            throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(file.error()));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return hex(QByteArray(reinterpret_cast<const char*>(digest), int(length)));
}

// Each step is keyed with the result of the one before: day, region, service, then the fixed
// ending. The key therefore holds for one day, region and service only, and day must be the short
// stamp used in the scope.
QByteArray SigV4::signingKey(const QString& day) const {
    QByteArray key = hmac((QStringLiteral("AWS4") + m_secretKey).toUtf8(), day);
    key = hmac(key, m_region);
    key = hmac(key, m_service);
    return hmac(key, QStringLiteral("aws4_request"));
}

SigV4::Signed SigV4::sign(const QString& method, const QByteArray& url,
                          const QList<QPair<QString, QString>>& headers, const QString& payloadHash,
                          Date date) const {
    const Timestamps ts = timestamps(date);
    // SigV4 wants the headers in order of name, in the block and in the list of names alike;
    // walking this one map for both keeps them in step.
    QMap<QString, QString> canonical; // sorted by lower-cased name
    for (const auto& [name, value] : headers) {
        const QString lower = name.toLower();
        const QString v = collapseSpaces(value);
        auto it = canonical.find(lower);
        // A header given more than once becomes one line with the values in the order given: "X-A:
        // 1" and "x-a: 2" are signed as "x-a:1,2".
        if (it != canonical.end())
            it.value() += u',' + v;
        else
            canonical.insert(lower, v);
    }
    QString block;
    QStringList names;
    for (auto it = canonical.cbegin(); it != canonical.cend(); ++it) {
        block += it.key() + u':' + it.value() + u'\n';
        names.append(it.key());
    }
    Signed s;
    s.signedHeaders = names.join(u';');
    // The block already ends in a line break and the join adds another; the blank line this leaves
    // between headers and names is part of the format.
    s.canonicalRequest = QStringList{method.toUpper(),
                                     canonicalURI(url, m_service),
                                     canonicalQuery(queryItems(url)),
                                     block,
                                     s.signedHeaders,
                                     payloadHash}
                             .join(u'\n');
    const QString scope =
        ts.shortStamp + u'/' + m_region + u'/' + m_service + QStringLiteral("/aws4_request");
    // The canonical request enters only as its hash. The scope repeats the day, region and service
    // that the key is derived from, so that the server can derive the same key.
    s.stringToSign = QStringList{QString::fromLatin1(algorithm), ts.longStamp, scope,
                                 sha256Hex(s.canonicalRequest.toUtf8())}
                         .join(u'\n');
    s.signature = hex(hmac(signingKey(ts.shortStamp), s.stringToSign));
    s.authorization = QString::fromLatin1(algorithm) + QStringLiteral(" Credential=") + m_accessKey + u'/' +
                      scope + QStringLiteral(", SignedHeaders=") + s.signedHeaders +
                      QStringLiteral(", Signature=") + s.signature;
    return s;
}

// Call this once the URL, method and headers are final: a later change to a signed part makes the
// signature wrong. A request without a URL is left untouched.
void SigV4::sign(HTTPRequest& request, const QString& payloadHash, Date date) const {
    if (request.url.isEmpty()) return;
    const Timestamps ts = timestamps(date);
    // These headers are set before the loop below, which picks them up for signing by their
    // "x-amz-" prefix.
    request.setHeader("x-amz-date", ts.longStamp.toLatin1());
    request.setHeader("x-amz-content-sha256", payloadHash.toUtf8());
    if (m_sessionToken) request.setHeader("x-amz-security-token", m_sessionToken->toUtf8());
    QList<QPair<QString, QString>> toSign{{QStringLiteral("host"), hostHeader(request.url)}};
    for (const auto& [name, value] : request.headers) {
        // Only the host and these headers are signed. The others may still change on the way
        // without breaking the signature.
        const QByteArray lower = name.toLower();
        if (lower.startsWith("x-amz-") || lower == "content-type" || lower == "content-md5" ||
            lower == "range")
            toSign.append({QString::fromLatin1(lower), QString::fromUtf8(value)});
    }
    const QString method =
        request.method.isEmpty() ? QStringLiteral("GET") : QString::fromLatin1(request.method);
    const Signed s = sign(method, request.url, toSign, payloadHash, date);
    request.setHeader("Authorization", s.authorization.toUtf8());
}

// Makes a link that carries its own signature, so whoever opens it needs no keys. It works only
// for the given method. A URL that can't be parsed comes back unchanged and unsigned.
QByteArray SigV4::presign(const QByteArray& url, const QString& method, int64_t expires, Date date) const {
    auto parts = HTTPURL::parse(url);
    if (!parts) return url;
    const Timestamps ts = timestamps(date);
    const QString scope =
        ts.shortStamp + u'/' + m_region + u'/' + m_service + QStringLiteral("/aws4_request");
    // Keeps the lifetime within the allowed range: 0 or a negative number becomes 1 second, and
    // anything too long becomes maxPresignExpiry.
    const int64_t clamped = std::clamp<int64_t>(expires, 1, maxPresignExpiry);
    QueryItems items{{QStringLiteral("X-Amz-Algorithm"), QString::fromLatin1(algorithm)},
                     {QStringLiteral("X-Amz-Credential"), m_accessKey + u'/' + scope},
                     {QStringLiteral("X-Amz-Date"), ts.longStamp},
                     {QStringLiteral("X-Amz-Expires"), QString::number(clamped)},
                     {QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host")}};
    // The URL's own query items are signed along with the others. The order of adding doesn't
    // matter, as canonicalQuery sorts them all.
    items += queryItems(url);
    if (m_sessionToken) items.append({QStringLiteral("X-Amz-Security-Token"), *m_sessionToken});
    const QString query = canonicalQuery(items);
    const QString canonicalRequest = QStringList{method.toUpper(),
                                                 canonicalURI(url, m_service),
                                                 query,
                                                 QStringLiteral("host:") + hostHeader(url) + u'\n',
                                                 QStringLiteral("host"),
                                                 QString::fromLatin1(unsignedPayload)}
                                         .join(u'\n');
    const QString stringToSign =
        QStringList{QString::fromLatin1(algorithm), ts.longStamp, scope, sha256Hex(canonicalRequest.toUtf8())}
            .join(u'\n');
    const QString signature = hex(hmac(signingKey(ts.shortStamp), stringToSign));
    // The signature can't cover itself, so it is added after signing. The rest of the query is the
    // very text that was signed, which rules out a difference in encoding between the two.
    parts->query = (query + QStringLiteral("&X-Amz-Signature=") + signature).toLatin1();
    return parts->text();
}

} // namespace kestrove
