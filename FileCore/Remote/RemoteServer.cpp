/*
 * Turns a saved server record into a working client, and converts the record to and from JSON.
 * makeFileSystem() picks the settings method for the kind, which cleans and checks the user's
 * fields, and copies the result into that client's Config; a field that fails a check throws
 * RemoteError::configuration before a client exists. The secret comes from the caller and is not
 * among the fields toJson() writes. fromJson() is strict: a missing required field or a value of
 * the wrong type rejects the whole record.
 */
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/HTTPTransport.h"

#include <QJsonArray>
#include <cmath>

#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/SFTPClient.h"
#include "FileCore/Remote/WebDAVClient.h"

namespace kestrove {

namespace {

// Cuts matching characters from both ends and keeps those inside: with slashes, "/a/b/" gives
// start 1 and end 4, so "a/b". Text made only of such characters comes out empty.
QString trimmedOf(const QString& text, const auto& isTrimmed) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString trimSpacesAndTabs(const QString& text) {
    return trimmedOf(text, [](QChar c) { return c == u' ' || c == u'\t'; });
}

QString trimSlashes(const QString& text) {
    return trimmedOf(text, [](QChar c) { return c == u'/'; });
}

QString trimSlashesAndSpaces(const QString& text) {
    return trimmedOf(text, [](QChar c) { return c == u'/' || c == u' '; });
}

// Being noreturn, it lets the settings methods go on after a check as if the value were good.
[[noreturn]] void fail(const char* sentence) {
    throw RemoteError::configuration(QString::fromUtf8(sentence));
}

// The trusted certificate's SHA-256 as a request takes it.
QByteArray pinnedCertificate(const QString& hex) {
    if (hex.isEmpty()) return {};
    const QByteArray sha256 = ServerCertificate::fromHex(hex);
    // Without this check a malformed fingerprint would give the same empty value as no
    // fingerprint, and the pin would be dropped silently.
    if (sha256.isEmpty()) fail("The trusted certificate's fingerprint isn't a SHA-256 fingerprint.");
    return sha256;
}

// A missing key and a value that isn't a string both give none; an empty string counts as present.
std::optional<QString> stringField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

} // namespace

// toJson() writes these texts and fromJson() matches them exactly, so changing one makes the
// records saved with it unreadable.
QString RemoteServer::toString(Kind kind) {
    switch (kind) {
    case Kind::webdav:
        return QStringLiteral("webdav");
    case Kind::s3:
        return QStringLiteral("s3");
    case Kind::sftp:
        return QStringLiteral("sftp");
    }
    return {};
}

std::optional<RemoteServer::Kind> RemoteServer::kindFromString(const QString& raw) {
    for (Kind kind : allKinds())
        if (toString(kind) == raw) return kind;
    return std::nullopt;
}

QString RemoteServer::title(Kind kind) {
    switch (kind) {
    case Kind::webdav:
        return QStringLiteral("WebDAV");
    case Kind::s3:
        return QStringLiteral("Amazon S3 / S3-compatible");
    case Kind::sftp:
        return QStringLiteral("SFTP (beta)");
    }
    return {};
}

QString RemoteServer::displayName() const {
    // Trimming only decides whether the name is blank; a name with outer spaces is returned with
    // them.
    if (!trimSpacesAndTabs(name).isEmpty()) return name;
    switch (kind) {
    case Kind::webdav: {
        const QUrl url(endpoint, QUrl::StrictMode);
        // An endpoint typed without a scheme, such as "nas/dav", parses as a bare path with no
        // host and is shown whole.
        if (url.isValid() && !url.host().isEmpty()) return url.host();
        return endpoint;
    }
    case Kind::s3:
        return bucket.isEmpty() ? QStringLiteral("S3") : bucket;
    case Kind::sftp:
        return username.isEmpty() ? endpoint : username + u'@' + endpoint;
    }
    return endpoint;
}

RemoteServer::WebDAVSettings RemoteServer::webdavSettings(const QString& secret) const {
    const QString trimmed = endpoint.trimmed();
    QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (trimmed.isEmpty() || !url.isValid() || (scheme != u"http" && scheme != u"https") ||
        url.host().isEmpty())
        fail("Enter the server's address, starting with https://");
    // A root of "/" or spaces alone becomes empty, and the address is then used as entered, with
    // no slash added.
    const QString root = trimSlashesAndSpaces(rootPath);
    if (!root.isEmpty()) {
        // The encoded form keeps escapes in the address as they are; decoded, a "%2F" inside a
        // name would turn into a separator.
        QString path = url.path(QUrl::FullyEncoded);
        if (!path.endsWith(u'/')) path += u'/';
        // Slashes stay as separators while a "%" becomes "%25", so the tolerant parse below reads
        // it as a literal percent sign. With the address path "/dav" and the root "/my files/",
        // the result is "/dav/my%20files/".
        path += QString::fromLatin1(QUrl::toPercentEncoding(root, "/!$&'()*+,;=:@"));
        path += u'/';
        url.setPath(path, QUrl::TolerantMode);
    }
    return {url, username, secret, caCertificateFile, pinnedCertificate(trustedCertificate)};
}

RemoteServer::S3Settings RemoteServer::s3Settings(const QString& secret) const {
    const QString trimmed = endpoint.trimmed();
    // Stays unset when the endpoint field is blank, which is allowed here, unlike for WebDAV.
    std::optional<QUrl> url;
    if (!trimmed.isEmpty()) {
        // The scheme has to be added before parsing: "nas:9000" alone would be read as scheme
        // "nas" with path "9000" and have no host.
        const QString text =
            trimmed.contains(QStringLiteral("://")) ? trimmed : QStringLiteral("https://") + trimmed;
        const QUrl parsed(text, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.host().isEmpty()) fail("The endpoint isn't a valid address.");
        url = parsed;
    }
    if (bucket.isEmpty()) fail("Enter a bucket name.");
    if (username.isEmpty() || secret.isEmpty()) fail("Enter the access key id and secret key.");
    // Only slashes are cut, so outer spaces remain part of the key prefix. "/photos/2024/" ends up
    // as "photos/2024/", while "/" gives an empty prefix and not a lone slash.
    const QString prefix = trimSlashes(rootPath);
    return {url,
            region.isEmpty() ? QStringLiteral("us-east-1") : region,
            bucket,
            pathStyle,
            username,
            secret,
            prefix.isEmpty() ? QString() : prefix + u'/',
            pinnedCertificate(trustedCertificate),
            listsByMarker,
            refusesUploadList};
}

RemoteServer::SFTPSettings RemoteServer::sftpSettings(const QString& secret) const {
    // Only the host is checked; the other fields go on as saved, and the port may be unset.
    const QString host = endpoint.trimmed();
    if (host.isEmpty()) fail("Enter the host name.");
    return {host, port, username, identityFile, rootPath, secret};
}

std::shared_ptr<RemoteFileSystem> RemoteServer::makeFileSystem(const QString& secret) const {
    // There is no default case; a kind value outside the three falls through to the throw at the
    // end.
    switch (kind) {
    case Kind::webdav: {
        const WebDAVSettings settings = webdavSettings(secret);
        WebDAVClient::Config config;
        config.baseURL = settings.baseURL;
        config.username = settings.username;
        config.password = settings.password;
        config.caCertificateFile = settings.caCertificateFile;
        config.pinnedCertificate = settings.pinnedCertificate;
        return std::make_shared<WebDAVClient>(config);
    }
    case Kind::s3: {
        const S3Settings settings = s3Settings(secret);
        S3Client::Config config(settings.endpoint, settings.region, settings.bucket, settings.pathStyle,
                                settings.accessKey, settings.secretKey, settings.rootPrefix);
        config.pinnedCertificate = settings.pinnedCertificate;
        config.listsByMarker = settings.listsByMarker;
        config.refusesUploadList = settings.refusesUploadList;
        return std::make_shared<S3Client>(config);
    }
    case Kind::sftp: {
        const SFTPSettings settings = sftpSettings(secret);
        SFTPClient::Config config;
        config.host = settings.host;
        config.port = settings.port;
        config.username = settings.username;
        config.identityFile = settings.identityFile;
        config.rootPath = settings.rootPath;
        config.password = settings.password;
        return std::make_shared<SFTPClient>(config);
    }
    }
    throw RemoteError::configuration(QStringLiteral("Servers of this kind can't be used in this version."));
}

QJsonObject RemoteServer::toJson() const {
    QJsonObject object;
    // Without braces the id has 36 characters, the length fromJson() insists on.
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("kind"), toString(kind));
    object.insert(QStringLiteral("endpoint"), endpoint);
    // Left out when unset; fromJson() reads a missing port as none.
    if (port) object.insert(QStringLiteral("port"), *port);
    object.insert(QStringLiteral("bucket"), bucket);
    object.insert(QStringLiteral("region"), region);
    object.insert(QStringLiteral("pathStyle"), pathStyle);
    object.insert(QStringLiteral("username"), username);
    object.insert(QStringLiteral("rootPath"), rootPath);
    object.insert(QStringLiteral("identityFile"), identityFile);
    // This and the fields below are written only when set, and fromJson() leaves a missing one at
    // its default.
    if (!caCertificateFile.isEmpty()) object.insert(QStringLiteral("caCertificateFile"), caCertificateFile);
    if (!trustedCertificate.isEmpty())
        object.insert(QStringLiteral("trustedCertificate"), trustedCertificate);
    if (listsByMarker) object.insert(QStringLiteral("listsByMarker"), true);
    if (refusesUploadList) object.insert(QStringLiteral("refusesUploadList"), true);
    return object;
}

std::optional<RemoteServer> RemoteServer::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    RemoteServer server;
    const auto idText = stringField(object, "id");
    // The length check turns away the form in braces, which QUuid would also parse.
    if (!idText || idText->size() != 36) return std::nullopt;
    server.id = QUuid::fromString(*idText);
    // A malformed id parses to the null UUID, so a null result is accepted only when the text
    // really spells it.
    if (server.id.isNull() && *idText != u"00000000-0000-0000-0000-000000000000") return std::nullopt;
    const auto kindText = stringField(object, "kind");
    const auto kind = kindText ? kindFromString(*kindText) : std::nullopt;
    if (!kind) return std::nullopt;
    server.kind = *kind;
    const QJsonValue portValue = object.value(QStringLiteral("port"));
    if (portValue.isDouble()) {
        const double number = portValue.toDouble();
        // JSON numbers are doubles: 22.0 passes as 22, 22.5 fails the floor test, and 3000000000
        // is beyond int, where the cast below would be undefined.
        if (number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
            return std::nullopt;
        server.port = int(number);
    } else if (!portValue.isUndefined() && !portValue.isNull()) {
        return std::nullopt;
    }
    // Required for every kind, not just S3; toJson() always writes it.
    const QJsonValue pathStyle = object.value(QStringLiteral("pathStyle"));
    if (!pathStyle.isBool()) return std::nullopt;
    server.pathStyle = pathStyle.toBool();
    const std::pair<const char*, QString*> texts[] = {
        {"name", &server.name},
        {"endpoint", &server.endpoint},
        {"bucket", &server.bucket},
        {"region", &server.region},
        {"username", &server.username},
        {"rootPath", &server.rootPath},
        {"identityFile", &server.identityFile},
    };
    // All seven must be present as strings, even those the kind doesn't use; empty ones are fine.
    for (const auto& [key, field] : texts) {
        const auto text = stringField(object, key);
        if (!text) return std::nullopt;
        *field = *text;
    }
    const QJsonValue ca = object.value(QStringLiteral("caCertificateFile"));
    if (ca.isString())
        server.caCertificateFile = ca.toString();
    else if (!ca.isUndefined() && !ca.isNull())
        return std::nullopt;
    // Taken as plain text; a bad fingerprint shows up later, when pinnedCertificate() converts it
    // for WebDAV or S3 settings.
    const QJsonValue trusted = object.value(QStringLiteral("trustedCertificate"));
    if (trusted.isString())
        server.trustedCertificate = trusted.toString();
    else if (!trusted.isUndefined() && !trusted.isNull())
        return std::nullopt;
    // Optional flags: missing or null keeps the default, while another type, such as the text
    // "true", rejects the record.
    for (const auto& [key, field] : {std::pair{"listsByMarker", &server.listsByMarker},
                                     std::pair{"refusesUploadList", &server.refusesUploadList}}) {
        const QJsonValue learned = object.value(QLatin1String(key));
        if (learned.isBool())
            *field = learned.toBool();
        else if (!learned.isUndefined() && !learned.isNull())
            return std::nullopt;
    }
    return server;
}

// Mixes the same fields toJson() writes. Servers that compare equal must hash alike, so a field
// that equality ignores must not be added here.
size_t qHash(const RemoteServer& server, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, server.id);
    seed = combine(seed, server.name);
    seed = combine(seed, uint8_t(server.kind));
    seed = combine(seed, server.endpoint);
    // Whether a port is set goes in first, so that no port and port 0 feed different input to the
    // hash.
    seed = combine(seed, server.port.has_value());
    if (server.port) seed = combine(seed, *server.port);
    seed = combine(seed, server.bucket);
    seed = combine(seed, server.region);
    seed = combine(seed, server.pathStyle);
    seed = combine(seed, server.username);
    seed = combine(seed, server.rootPath);
    seed = combine(seed, server.identityFile);
    seed = combine(seed, server.caCertificateFile);
    seed = combine(seed, server.listsByMarker);
    seed = combine(seed, server.refusesUploadList);
    return combine(seed, server.trustedCertificate);
}

} // namespace kestrove
