// The values of the HTTP layer: request URLs kept as sent, requests and
// answers with their header fields, and the failures of the layer itself.
#include "FileCore/Remote/HTTPTransport.h"

#include "FileCore/Remote/RemoteText.h"

#include <curl/curl.h>

#include <memory>

namespace kestrove {

// ---------------------------------------------------------------- URL text

namespace {

// One part of a URL libcurl has read; none when the URL has no such part.
std::optional<QByteArray> urlPart(CURLU* url, CURLUPart what) {
    // libcurl allocates the string it hands out, so it is copied into a QByteArray and then
    // released with curl_free. With no flags set, a port that the URL does not write is reported
    // as missing rather than filled in from the scheme.
    char* part = nullptr;
    if (curl_url_get(url, what, &part, 0) != CURLUE_OK || !part) return std::nullopt;
    QByteArray text(part);
    curl_free(part);
    return text;
}

} // namespace

std::optional<HTTPURL> HTTPURL::parse(const QByteArray& text) {
    if (text.contains('\0')) return std::nullopt;
    // The handle is freed on every return below, including the early refusals.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    // The path as written (no "." or ".." resolved, no escapes changed, a
    // space kept), any scheme of the right form.
    const unsigned flags = CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.constData(), flags) != CURLUE_OK)
        return std::nullopt;
    // No user info in request URLs.
    if (urlPart(handle.get(), CURLUPART_USER) || urlPart(handle.get(), CURLUPART_PASSWORD)) return std::nullopt;
    const auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    const auto host = urlPart(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->isEmpty()) return std::nullopt;
    HTTPURL url;
    url.scheme = scheme->toLower();
    url.host = *host;
    // Stays unset when the URL names no port, so text() adds none. A number above 65535 refuses
    // the whole URL.
    if (const auto port = urlPart(handle.get(), CURLUPART_PORT)) {
        const auto number = RemoteText::parseCount(*port);
        if (!number || *number > 65535) return std::nullopt;
        url.port = int(*number);
    }
    // libcurl gives "/" for a URL without a path.
    url.path = urlPart(handle.get(), CURLUPART_PATH).value_or(QByteArrayLiteral("/"));
    url.query = urlPart(handle.get(), CURLUPART_QUERY);
    return url;
}

QByteArray HTTPURL::text() const {
    QByteArray out = scheme + "://" + host;
    if (port) out += ':' + QByteArray::number(*port);
    out += path;
    if (query) out += '?' + *query;
    return out;
}

// ---------------------------------------------------------------- requests

void HTTPRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    // Removing first leaves one field of this name, whatever its case was before. The new field
    // goes to the end of the list.
    removeHeader(name);
    headers.append({name, value});
}

// Drops every field of the name, ignoring case, and does nothing when there is none.
void HTTPRequest::removeHeader(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    headers.removeIf([&](const auto& h) { return h.first.toLower() == lower; });
}

// An explicit `retryable` wins over the method. Otherwise PUT and POST are not repeated, and an
// empty method counts as repeatable. Resuming a download whose body was cut short does not ask
// this.
bool HTTPRequest::isRetryable() const {
    if (retryable) return *retryable;
    const QByteArray m = method.toUpper();
    return m.isEmpty() || m == "GET" || m == "HEAD" || m == "PROPFIND" || m == "DELETE";
}

std::optional<QByteArray> HTTPRequest::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const auto& h : headers)
        if (h.first.toLower() == lower) return h.second;
    return std::nullopt;
}

// Names are compared without case because servers may send "etag" for "ETag". The first of several
// equal names wins, and a field with an empty value still differs from a missing one.
std::optional<QByteArray> HTTPResponse::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const auto& h : headers)
        if (h.first.toLower() == lower) return h.second;
    return std::nullopt;
}

// Gives -1 when the length is missing or not a count. For a partial answer this is the part's
// length, so download() adds the offset: 600 bytes resumed at 400 make a total of 1000.
int64_t HTTPResponse::expectedContentLength() const {
    const auto value = header("Content-Length");
    if (!value) return -1;
    return RemoteText::parseCount(value->trimmed()).value_or(-1);
}

// Two digits per byte with colons between, so 32 bytes become 95 characters, such as "AB:01:…".
// fromHex() reads this form back.
QString ServerCertificate::fingerprint(const QByteArray& sha256) {
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QByteArray ServerCertificate::fromHex(const QString& text) {
    QByteArray digits;
    // Separators are dropped, but letters beyond F are kept so that the check below can refuse
    // them.
    for (const QChar c : text)
        if (c.isLetterOrNumber()) digits += char(c.toLatin1());
    // QByteArray::fromHex skips characters that aren't hex and pads an odd count, so 63 digits
    // also yield 32 bytes. Turning the bytes back into hex exposes both cases, since the result no
    // longer equals the digits.
    const QByteArray bytes = QByteArray::fromHex(digits);
    // Only a whole SHA-256 of hex digits.
    if (bytes.size() != 32 || bytes.toHex() != digits.toLower()) return {};
    return bytes;
}

// The detail text is shown only for `unknown`; the other codes have fixed sentences, or one built
// from the certificate.
QString URLError::description() const {
    QString text;
    switch (m_code) {
    case Code::cancelled:
        text = QStringLiteral("The request was cancelled.");
        break;
    case Code::timedOut:
        text = QStringLiteral("The request timed out.");
        break;
    case Code::cannotFindHost:
    case Code::dnsLookupFailed:
        text = QStringLiteral("A server with the specified name could not be found.");
        break;
    case Code::cannotConnectToHost:
        text = QStringLiteral("Could not connect to the server.");
        break;
    case Code::networkConnectionLost:
        text = QStringLiteral("The network connection was lost.");
        break;
    case Code::notConnectedToInternet:
        text = QStringLiteral("The internet connection appears to be offline.");
        break;
    case Code::secureConnectionFailed:
        text = QStringLiteral("A TLS error caused the secure connection to fail.");
        break;
    case Code::serverCertificateUntrusted:
    case Code::serverCertificateHasUnknownRoot:
    case Code::serverCertificateHasBadDate:
    case Code::serverCertificateNotYetValid: {
        if (!m_certificate) {
            text = QStringLiteral("The certificate for this server is invalid.");
            break;
        }
        const ServerCertificate& c = *m_certificate;
        // A changed certificate shows both fingerprints for comparison and leaves out the reasons.
        if (c.changed) {
            text = QStringLiteral("The certificate for this server has changed since you trusted it, so it "
                                  "was refused. Someone may be intercepting the connection, or the server "
                                  "has a new certificate. Trusted: SHA-256 %1. Presented now: SHA-256 %2.")
                       .arg(ServerCertificate::fingerprint(c.trusted), c.fingerprint());
        } else {
            text = c.reasons.isEmpty() ? QStringLiteral("The certificate for this server is invalid.")
                                       : QStringLiteral("The certificate for this server is invalid: ") +
                                             c.reasons.join(QStringLiteral("; ")) + u'.';
            text += QStringLiteral(" Its SHA-256 fingerprint is %1.").arg(c.fingerprint());
        }
        // This sentence is built in up to three pieces and needs a subject. The issuer is named
        // only when it differs, so a self-issued certificate isn't said to come from itself. Each
        // piece fills its own %1 before it is appended, so a percent sign in a name is left alone.
        if (!c.subject.isEmpty()) text += QStringLiteral(" It was issued to \u201C%1\u201D").arg(c.subject);
        if (!c.subject.isEmpty() && !c.issuer.isEmpty() && c.issuer != c.subject)
            text += QStringLiteral(" by \u201C%1\u201D").arg(c.issuer);
        if (!c.subject.isEmpty()) text += u'.';
        // The hint about trusting the certificate is withheld when it replaced one that was
        // already trusted.
        if (!c.changed)
            text += QStringLiteral(" If it is your server's own certificate, you can trust it in the server's "
                                   "settings (Edit Server\u2026, Test Connection).");
        break;
    }
    case Code::cannotOpenFile:
        text = QStringLiteral("The file couldn't be opened.");
        break;
    case Code::cannotWriteToFile:
        text = QStringLiteral("The file couldn't be saved.");
        break;
    case Code::badURL:
        text = QStringLiteral("The server address isn't valid.");
        break;
    case Code::unknown:
        return m_detail.isEmpty() ? QStringLiteral("The request failed.") : m_detail;
    }
    return text;
}

} // namespace kestrove
