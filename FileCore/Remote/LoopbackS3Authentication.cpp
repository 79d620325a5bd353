/*
 * Decides whether a request carries a valid AWS Signature Version 4, by signing it again with the
 * configured keys and comparing the results. A signature in the query selects the presigned path;
 * otherwise the Authorization header is read. Both paths parse the time stamp, check the
 * credential's scope against it, then the clock, and only then sign. An empty result means
 * accepted, and only then is `payloadHash` set; otherwise the result is the error reply to send.
 */
#include "FileCore/Remote/LoopbackS3ServerState.h"

#include "FileCore/Remote/RemoteText.h"
#include "FileCore/Remote/SigV4.h"

#include <QDateTime>
#include <openssl/crypto.h>

namespace kestrove {

using namespace kestrove::LoopbackS3;

// ---------------------------------------------------------------- authentication

std::optional<Reply> LoopbackS3Server::State::authenticate(const Request& request, QByteArray& payloadHash) {
    const SigV4 signer(options.accessKey, options.secretKey, options.region, QStringLiteral("s3"));
    const QByteArray host = request.header("Host").value_or(QByteArray());
    const QByteArray url = "http://" + host + request.target;
    const auto query = SigV4::queryItemsOfQuery(request.query());
    const auto denied = [&](const char* code, const QString& message) {
        return errorReply(403, code, message, request.path());
    };
    // The format's quoted 'Z' is plain text to Qt, so the parsed time counts as local. Setting the
    // spec to UTC keeps the clock reading and changes only its meaning; without it, stamps would
    // be off by the machine's UTC offset.
    const auto parseStamp = [](const QString& stamp) -> std::optional<Date> {
        const QDateTime dt = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        if (!dt.isValid()) return std::nullopt;
        QDateTime utc = dt;
        utc.setTimeSpec(Qt::UTC);
        return Date::fromDateTime(utc);
    };
    // Expects "key/20250102/region/s3/aws4_request", which splits into exactly five parts. An
    // empty credential gives one part and is refused as malformed, so the indexing below stays in
    // range.
    const auto checkScope = [&](const QString& credential, const QString& stamp) -> std::optional<Reply> {
        const QStringList parts = credential.split(u'/');
        if (parts.size() != 5 || parts[4] != u"aws4_request" || parts[3] != u"s3")
            return errorReply(400, "AuthorizationHeaderMalformed",
                              QStringLiteral("The credential is malformed."));
        if (parts[0] != options.accessKey)
            return denied(
                "InvalidAccessKeyId",
                QStringLiteral("The AWS Access Key Id you provided does not exist in our records."));
        if (parts[2] != options.region)
            return errorReply(
                400, "AuthorizationHeaderMalformed",
                QStringLiteral("The authorization header is malformed; the region '%1' is wrong; "
                               "expecting '%2'")
                    .arg(parts[2], options.region));
        // The scope's day must be the stamp's: "20250102T030405Z" needs "20250102".
        if (parts[1] != stamp.left(8))
            return denied("SignatureDoesNotMatch", QStringLiteral("The credential date does not match."));
        return std::nullopt;
    };

    // The presence of X-Amz-Signature alone decides, even with an empty value; an Authorization
    // header is then ignored.
    bool presigned = false;
    QString signature, credential, signedHeaders, stamp;
    int64_t expires = 0;
    for (const auto& [name, value] : query) {
        if (name == u"X-Amz-Signature") {
            presigned = true;
            signature = value;
        }
    }
    if (presigned) {
        for (const auto& [name, value] : query) {
            if (name == u"X-Amz-Credential") credential = value;
            if (name == u"X-Amz-SignedHeaders") signedHeaders = value;
            if (name == u"X-Amz-Date") stamp = value;
            // An unreadable count becomes 0, as does a missing one, and the range check below
            // refuses it.
            if (name == u"X-Amz-Expires") expires = RemoteText::parseCount(value).value_or(0);
        }
        const auto date = parseStamp(stamp);
        if (!date)
            return denied("AccessDenied", QStringLiteral("X-Amz-Date must be in the ISO8601 Long Format"));
        if (auto bad = checkScope(credential, stamp)) return bad;
        const double now = Date::now().unixSeconds();
        // From one second to seven days (7 * 86400 = 604800).
        if (expires < 1 || expires > 604800)
            return denied("AuthorizationQueryParametersError",
                          QStringLiteral("X-Amz-Expires is out of range."));
        // A stamp at second 1000 with an expiry of 60 is accepted up to and including 1060.
        if (now > date->unixSeconds() + double(expires))
            return denied("AccessDenied", QStringLiteral("Request has expired"));
        // Allows the client's clock to run up to 15 minutes ahead; the expiry already bounds the
        // other direction.
        if (date->unixSeconds() > now + 900)
            return denied("RequestTimeTooSkewed",
                          QStringLiteral("The difference between the request time and the "
                                         "current time is too large."));
        // The canonical query is everything but the signature.
        QByteArray strippedQuery;
        // A signature can't cover itself. The other pieces keep their order and percent-encoding:
        // "a=1&X-Amz-Signature=ff&b=2" becomes "a=1&b=2".
        for (const QByteArray& piece : request.query().split('&')) {
            if (piece.startsWith("X-Amz-Signature=")) continue;
            if (!strippedQuery.isEmpty()) strippedQuery += '&';
            strippedQuery += piece;
        }
        QList<QPair<QString, QString>> headers;
        for (const QString& name : signedHeaders.split(u';'))
            for (const auto& [h, v] : request.headers)
                if (QString::fromLatin1(h).toLower() == name)
                    headers.append(QPair<QString, QString>(name, QString::fromUtf8(v)));
        const QByteArray canonicalUrl = "http://" + host + request.path() + '?' + strippedQuery;
        const auto s = signer.sign(QString::fromLatin1(request.method), canonicalUrl, headers,
                                   QString::fromLatin1(SigV4::unsignedPayload), *date);
        // The comparison time doesn't depend on where the bytes differ. Only the shorter length is
        // compared, to stay inside both buffers, so the length check is needed too: an empty
        // signature would otherwise match over zero bytes.
        if (CRYPTO_memcmp(s.signature.toLatin1().constData(), signature.toLatin1().constData(),
                          size_t(std::min(s.signature.size(), signature.size()))) != 0 ||
            s.signature.size() != signature.size())
            return denied("SignatureDoesNotMatch",
                          QStringLiteral("The request signature we calculated does not "
                                         "match the signature you provided."));
        // Tells the caller that the signature says nothing about the body.
        payloadHash = SigV4::unsignedPayload;
        return std::nullopt;
    }

    const auto authorization = request.header("Authorization");
    if (!authorization) return denied("AccessDenied", QStringLiteral("Access Denied"));
    const QString auth = QString::fromUtf8(*authorization);
    if (!auth.startsWith(QStringLiteral("AWS4-HMAC-SHA256 ")))
        return errorReply(400, "InvalidArgument", QStringLiteral("Unsupported Authorization Type"));
    // 17 is the length of the scheme name with its space. A part that is absent leaves its string
    // empty, which one of the later checks refuses.
    for (QString part : auth.mid(17).split(u',')) {
        part = part.trimmed();
        if (part.startsWith(QStringLiteral("Credential="))) credential = part.mid(11);
        if (part.startsWith(QStringLiteral("SignedHeaders="))) signedHeaders = part.mid(14);
        if (part.startsWith(QStringLiteral("Signature="))) signature = part.mid(10);
    }
    stamp = QString::fromLatin1(request.header("x-amz-date").value_or(QByteArray()));
    const auto date = parseStamp(stamp);
    if (!date)
        return denied("AccessDenied",
                      QStringLiteral("AWS authentication requires a valid Date or x-amz-date header"));
    if (auto bad = checkScope(credential, stamp)) return bad;
    // Unlike a presigned URL, a signed header has no expiry of its own, so the stamp may be at
    // most 15 minutes off either way.
    if (std::abs(Date::now().unixSeconds() - date->unixSeconds()) > 900)
        return denied(
            "RequestTimeTooSkewed",
            QStringLiteral("The difference between the request time and the current time is too large."));
    const QStringList names = signedHeaders.split(u';');
    // Headers left out of the signed list could change without altering the signature, so these
    // two must be in it.
    if (!names.contains(QStringLiteral("host")) || !names.contains(QStringLiteral("x-amz-content-sha256")))
        return denied("AccessDenied", QStringLiteral("Host and x-amz-content-sha256 must be signed."));
    const auto hash = request.header("x-amz-content-sha256");
    if (!hash)
        return errorReply(400, "InvalidRequest",
                          QStringLiteral("Missing required header x-amz-content-sha256"));
    QList<QPair<QString, QString>> headers;
    // A header sent twice gives two entries, and a listed name that wasn't sent gives none.
    for (const QString& name : names)
        for (const auto& [h, v] : request.headers)
            if (QString::fromLatin1(h).toLower() == name)
                headers.append(QPair<QString, QString>(name, QString::fromUtf8(v)));
    // Signs the hash as the client declared it; the body isn't hashed here.
    const auto s =
        signer.sign(QString::fromLatin1(request.method), url, headers, QString::fromLatin1(*hash), *date);
    // The list must also equal the one the signer builds from the headers found above.
    if (s.signature != signature || s.signedHeaders != signedHeaders)
        return denied("SignatureDoesNotMatch",
                      QStringLiteral("The request signature we calculated does not match "
                                     "the signature you provided."));
    // Handed over only now that the signature is known to cover it.
    payloadHash = *hash;
    return std::nullopt;
}

} // namespace kestrove
