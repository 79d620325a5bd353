/*
 * Turns the facts about a share link into what is stored, uploaded and shown. objectPath puts a
 * makeToken token in front of the cleaned file name, so two links to files of the same name get
 * separate objects. A Record keeps the signing time and the lifetime, and its expiry is worked out
 * from these two each time; trimmed and remaining both build on that. plainMessage stands apart
 * and maps a caught exception to one sentence for the user. Nothing here keeps state between
 * calls, and the current time is passed in by the caller.
 */
#include "FileCore/Remote/ShareLinkPlan.h"

#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/TransferContext.h"

#include <algorithm>
#include <cmath>
#include <openssl/rand.h>
#include <stdexcept>

namespace kestrove::ShareLinkPlan {

QList<Expiry> allExpiries() {
    return {Expiry::hour, Expiry::day, Expiry::week};
}

QString title(Expiry expiry) {
    switch (expiry) {
    case Expiry::hour:
        return QStringLiteral("1 hour");
    case Expiry::day:
        return QStringLiteral("1 day");
    case Expiry::week:
        return QStringLiteral("7 days");
    }
    // Reached only by a number cast to Expiry that is none of the three lifetimes; the title is
    // then empty.
    return {};
}

// fromJson reads the same seven keys back, so a key renamed here must be renamed there too, and
// records stored under the old key would no longer load.
QJsonObject Record::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("target"), target.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("size"), qint64(size)},
                       {QStringLiteral("signedAt"), signedAt.referenceSeconds()},
                       {QStringLiteral("seconds"), qint64(seconds)}};
}

std::optional<Record> Record::fromJson(const QJsonObject& o) {
    // A missing key rejects the whole record; no field falls back to a default.
    for (const char* key : {"id", "name", "target", "path", "size", "signedAt", "seconds"})
        if (!o.contains(QLatin1String(key))) return std::nullopt;
    Record r;
    r.id = QUuid::fromString(o.value(QStringLiteral("id")).toString());
    r.target = QUuid::fromString(o.value(QStringLiteral("target")).toString());
    // QUuid::fromString gives a null id for malformed text, and a value that isn't a string reads
    // as empty text, so this one test covers both cases.
    if (r.id.isNull() || r.target.isNull()) return std::nullopt;
    if (!o.value(QStringLiteral("name")).isString() || !o.value(QStringLiteral("path")).isString() ||
        !o.value(QStringLiteral("size")).isDouble() || !o.value(QStringLiteral("signedAt")).isDouble() ||
        !o.value(QStringLiteral("seconds")).isDouble())
        return std::nullopt;
    r.name = o.value(QStringLiteral("name")).toString();
    r.path = o.value(QStringLiteral("path")).toString();
    r.size = o.value(QStringLiteral("size")).toInteger();
    r.signedAt = Date::fromReference(o.value(QStringLiteral("signedAt")).toDouble());
    r.seconds = o.value(QStringLiteral("seconds")).toInteger();
    return r;
}

QString objectPath(const QString& name, const QString& token) {
    QString clean = name;
    // A slash would split the name into further path segments. With the token "abc", the name "
    // a/b.txt " becomes "/Links/abc/a-b.txt".
    clean.replace(u'/', u'-');
    clean = clean.trimmed();
    // Tested after trimming, so that " .. " is caught as well. An empty, "." or ".." segment could
    // be dropped or resolved when the path is normalised, and the object would end up under
    // another path.
    if (clean.isEmpty() || clean == u"." || clean == u"..") clean = QStringLiteral("file");
    return QStringLiteral("/Links/") + token + u'/' + clean;
}

QString makeToken() {
    unsigned char bytes[10];
    // RAND_bytes returns 1 only on success. On failure the buffer can't be relied on to be random,
    // so no token is made from it.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source");
    QString token;
    // The low five bits of each byte pick a character: 37 & 31 is 5, which gives "f". The mask
    // relies on the alphabet having exactly 32 characters; ten of them carry 50 random bits.
    for (unsigned char b : bytes)
        token += QLatin1Char(tokenAlphabet[b & 31]); // 256 is a multiple of 32
    return token;
}

// Returns the newest records first, at most keep of them, and leaves the caller's list as it was.
// Records signed at the same moment stay in their given order.
QList<Record> trimmed(const QList<Record>& records, int keep, Date now) {
    QList<Record> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Record& a, const Record& b) { return a.signedAt > b.signedAt; });
    QList<Record> out;
    for (const Record& r : sorted) {
        // Counts the records taken so far, not those looked at, so dropped ones use up no place. A
        // negative keep counts as 0 and gives an empty list.
        if (int(out.size()) >= std::max(keep, 0)) break;
        // An expired link stays listed for another 7 days (604800 seconds). The loop goes on after
        // a dropped record because lifetimes differ: a 1-hour link signed 8 days ago is gone,
        // while a 7-day link signed 9 days ago expired only 2 days ago and stays.
        if (now.secondsSince(r.expiresAt()) < 604800.0) out.append(r);
    }
    return out;
}

QString remaining(const Record& record, Date now) {
    const double left = record.expiresAt().secondsSince(now);
    // Exactly 0 seconds left counts as expired, in agreement with Record::isExpired.
    if (left <= 0) return QStringLiteral("Expired");
    if (left < 3600) {
        // Minutes are cut off, not rounded: 119 seconds gives 1 and 3599 gives 59, so "60 minutes"
        // never appears. Under a minute gives 0, which the next line shows as 1 minute.
        const auto minutes = static_cast<int64_t>(left / 60);
        if (minutes < 2) return QStringLiteral("Expires in 1 minute");
        return QStringLiteral("Expires in %1 minutes").arg(minutes);
    }
    // The limit is 23 hours, not 24. Hours are rounded, so 23.6 hours would otherwise read "24
    // hours"; from 82800 seconds on it reads "1 day".
    if (left < 82800) {
        const auto hours = static_cast<int64_t>(std::round(left / 3600));
        return hours == 1 ? QStringLiteral("Expires in 1 hour")
                          : QStringLiteral("Expires in %1 hours").arg(hours);
    }
    // Rounded to the nearest day: 36 hours is 1.5 and shows as 2 days, 35 hours shows as 1.
    const auto days = static_cast<int64_t>(std::round(left / 86400));
    if (days < 2) return QStringLiteral("Expires in 1 day");
    return QStringLiteral("Expires in %1 days").arg(days);
}

// The sentence depends on the exception's dynamic type, so the error must arrive by reference to
// the object thrown; a copy sliced to std::exception would only reach what() at the end.
QString plainMessage(const std::exception& error, const QString& bucket, const QString& host) {
    const QString keys =
        QStringLiteral("The keys weren't accepted. Check the access key and the secret key.");
    const QString noBucket = QStringLiteral("There's no bucket called “") + bucket +
                             QStringLiteral("” here. Check the bucket's name and the region.");
    const QString region =
        QStringLiteral("“") + bucket +
        QStringLiteral("” is in another region. Check the region (for Cloudflare R2 it is “auto”).");
    const QString permission = QStringLiteral("These keys aren't allowed to add files to “") + bucket +
                               QStringLiteral("”. Give them permission to write objects.");

    if (const auto* remote = dynamic_cast<const RemoteError*>(&error)) {
        switch (remote->code) {
        case RemoteError::Code::http: {
            const int status = remote->status;
            const QString lower = remote->text.toLower();
            // The service's text is looked at before the status, since S3 answers 403 both for
            // wrong keys and for missing permission. The order of these tests decides which
            // sentence wins.
            if (lower.contains(u"signature") || lower.contains(u"access key id") ||
                lower.contains(u"invalidaccesskeyid") || lower.contains(u"does not exist in our records"))
                return keys;
            if (lower.contains(u"bucket does not exist") || lower.contains(u"nosuchbucket")) return noBucket;
            // A 404 counts as a missing bucket only when the text mentions one; other 404s fall
            // through to the general sentences below.
            if (status == 404 && lower.contains(u"bucket")) return noBucket;
            if (lower.contains(u"another region")) return region;
            // The bare word "region" is too weak a sign by itself, so it counts only with a
            // redirect (301) or a bad request (400).
            if (lower.contains(u"region") && (status == 301 || status == 400)) return region;
            if (status == 403) return permission;
            if (lower.contains(u"access denied") || lower.contains(u"accessdenied")) return permission;
            if (status >= 500)
                return QStringLiteral("The storage service had a problem (%1). Try again in a minute.")
                    .arg(status);
            // Shows the text in its original case; the lower-cased copy serves only the matching.
            if (!remote->text.isEmpty()) return QStringLiteral("The storage service said: ") + remote->text;
            return QStringLiteral("The storage service said no (%1).").arg(status);
        }
        case RemoteError::Code::notFound:
            return noBucket;
        case RemoteError::Code::unsupported:
            return QStringLiteral("Files over 5 GB can't be shared this way yet.");
        case RemoteError::Code::configuration:
            return remote->text;
        case RemoteError::Code::unauthorized:
            return keys;
        case RemoteError::Code::forbidden:
            return permission;
        case RemoteError::Code::exists:
        case RemoteError::Code::invalidResponse:
        case RemoteError::Code::process:
            return remote->description();
        }
    }
    if (const auto* url = dynamic_cast<const URLError*>(&error)) {
        using C = URLError::Code;
        switch (url->code()) {
        case C::notConnectedToInternet:
        case C::networkConnectionLost:
            return QStringLiteral("This computer isn't online. Connect to the internet and try again.");
        case C::cannotFindHost:
        case C::dnsLookupFailed:
        case C::cannotConnectToHost:
            return QStringLiteral("Couldn't reach “") + host +
                   QStringLiteral("”. Check the endpoint address.");
        case C::timedOut:
            return QStringLiteral("“") + host + QStringLiteral("” took too long to answer. Try again.");
        case C::serverCertificateUntrusted:
        case C::serverCertificateHasBadDate:
        case C::serverCertificateNotYetValid:
        case C::serverCertificateHasUnknownRoot:
        case C::secureConnectionFailed:
            return QStringLiteral("The secure connection to “") + host +
                   QStringLiteral("” failed. Check the endpoint address.");
        case C::cancelled:
            return QStringLiteral("The upload was stopped.");
        default:
            return url->description();
        }
    }
    // A cancel can arrive as this type or as URLError's cancelled code, and both give the same
    // sentence.
    if (dynamic_cast<const CancelledError*>(&error)) return QStringLiteral("The upload was stopped.");
    // The general Error is tried after the types that have sentences of their own; anything else
    // shows its what() text.
    if (const auto* other = dynamic_cast<const Error*>(&error)) return other->description();
    return QString::fromUtf8(error.what());
}

} // namespace kestrove::ShareLinkPlan
