/*
 * Reads S3-compatible object storage over signed HTTP and shows its flat keys as folders and
 * files. The S3XML functions turn reply bodies into values and build the bodies of requests, while
 * Config settles which address a bucket is reached at. A path becomes a key under the root prefix,
 * url() places that key at the endpoint, signedRequest() signs it, and check() turns a failing
 * reply into a RemoteError. Listings page through the second version's tokens and fall back to the
 * first version's markers; that choice is kept in a shared flag, so later listings go straight to
 * the version that worked.
 */
#include "FileCore/Remote/S3Client.h"

#include "FileCore/Remote/HTTPDate.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteText.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "FileCore/Remote/XMLElementNode.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QCryptographicHash>
#include <QLocale>
#include <algorithm>
#include <arpa/inet.h>
#include <future>
#include <memory>
#include <openssl/evp.h>

namespace kestrove {

namespace {

// A null node gives an empty string, so callers can pass child() straight in, and a missing
// element reads the same as an empty one.
QString trimmedText(const XMLElementNode::Pointer& node) {
    return node ? node->text.trimmed() : QString();
}

// Declared on the root of both request bodies built here. The readers compare element names and
// don't look at it.
const QString s3Namespace = QStringLiteral("http://s3.amazonaws.com/doc/2006-03-01/");

// A key or prefix of a listing asked for with encoding-type=url, as S3 writes
// it: form-encoded, so "+" stands for a space.
bool isIPAddress(const QString& host) {
    // inet_pton takes an IPv6 address without brackets, so "[::1]" is tested as "::1".
    QString h = host;
    if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
    const QByteArray text = h.toLatin1();
    // Sixteen bytes hold the longer of the two forms, IPv6. The parsed address is dropped; only
    // the return value of 1, for a valid address, matters.
    unsigned char address[16];
    return ::inet_pton(AF_INET, text.constData(), address) == 1 ||
           ::inet_pton(AF_INET6, text.constData(), address) == 1;
}

// One key that can't be decoded fails the whole listing instead of being left out, so a short
// listing can't pass for a complete one.
QString decodedKey(const QString& text) {
    const auto bytes = RemoteText::percentDecode(text.toUtf8(), true);
    if (!bytes) throw RemoteError::invalidResponse(QStringLiteral("a listed key isn't properly encoded"));
    return QString::fromUtf8(*bytes);
}

// Makes text fit for element content in the request bodies, where a key such as "a&b" would
// otherwise make the XML malformed.
QString xmlEscape(const QString& text) {
    QString out = text;
    // The ampersand has to go first: done last, it would escape the other replacements again, and
    // "<" would end as "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

// The one-component name of a listed key below a folder key; empty when the
// key has nothing after the folder key.
QString childName(const QString& key, const QString& folderKey) {
    // Cuts by length without comparing, so the caller must first have checked that key starts with
    // folderKey. "photos/2024/" below "photos/" gives "2024". Just one trailing slash is dropped;
    // any other slash stays in the result for the caller's name check to see.
    QString rest = key.mid(folderKey.size());
    if (rest.endsWith(u'/')) rest.chop(1);
    return rest;
}

} // namespace

// ---------------------------------------------------------------- XML

namespace S3XML {

// Reads an error document if there is one. An empty body, one that isn't XML (a proxy's HTML page,
// say) and any other root element all give nullopt, which leaves check() to judge by the status
// alone.
std::optional<ErrorReply> error(const QByteArray& body) {
    if (body.isEmpty()) return std::nullopt;
    XMLElementNode::Pointer root;
    try {
        root = XMLElementNode::parse(body);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (root->name != u"Error") return std::nullopt;
    // Either part may be missing from the reply and is then an empty string, so users of the
    // result test for that.
    return ErrorReply{trimmedText(root->child(QStringLiteral("Code"))),
                      trimmedText(root->child(QStringLiteral("Message")))};
}

// Takes off one pair of surrounding quotes, so that tags from listings and from headers compare
// equal. A weak tag such as W/"abc" doesn't start with a quote and stays as it is.
QString etag(const QString& text) {
    QString t = text.trimmed();
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"')) t = t.mid(1, t.size() - 2);
    return t;
}

// Reads one page of either listing version, since both answer with ListBucketResult. The second
// version fills nextContinuationToken and the first nextMarker; whichever the reply lacks stays
// unset.
ListResult listObjectsV2(const QByteArray& body) {
    const XMLElementNode::Pointer root = XMLElementNode::parse(body);
    // An error document can come under a success status, which check() lets through. It is thrown
    // with status 200, below the range that makes listPages try the other listing version.
    if (root->name == u"Error") {
        QString message = QStringLiteral("S3 error");
        if (auto m = root->child(QStringLiteral("Message")))
            message = m->text.trimmed();
        else if (auto c = root->child(QStringLiteral("Code")))
            message = c->text.trimmed();
        throw RemoteError::http(200, message);
    }
    if (root->name != u"ListBucketResult")
        throw RemoteError::invalidResponse(QStringLiteral("expected ListBucketResult, got ") + root->name);
    // Servers that don't know encoding-type send keys as they are and say nothing.
    const bool encoded = trimmedText(root->child(QStringLiteral("EncodingType"))).toLower() == u"url";
    // Keys and prefixes go through this untrimmed, because spaces at either end can belong to the
    // name.
    const auto keyOf = [encoded](const QString& text) { return encoded ? decodedKey(text) : text; };
    ListResult result;
    for (const auto& entry : root->all(QStringLiteral("Contents"))) {
        const auto key = entry->child(QStringLiteral("Key"));
        if (!key) continue;
        Object object;
        object.key = keyOf(key->text);
        if (auto tag = entry->child(QStringLiteral("ETag"))) object.etag = etag(tag->text);
        // A missing or unreadable size counts as 0 and doesn't drop the object from the listing.
        object.size = RemoteText::parseCount(trimmedText(entry->child(QStringLiteral("Size")))).value_or(0);
        if (auto modified = entry->child(QStringLiteral("LastModified"))) {
            const QString t = modified->text.trimmed();
            // Only a timestamp with a "T" between date and time, as in 2024-05-01T10:00:00Z, is
            // parsed; for other text the object keeps its default date.
            if (t.contains(u'T')) object.modified = HTTPDate::parse(t);
        }
        result.objects.append(object);
    }
    for (const auto& entry : root->all(QStringLiteral("CommonPrefixes")))
        if (auto prefix = entry->child(QStringLiteral("Prefix"))) result.prefixes.append(keyOf(prefix->text));
    // A reply without this element counts as the last page.
    result.isTruncated = trimmedText(root->child(QStringLiteral("IsTruncated"))).toLower() == u"true";
    if (auto token = root->child(QStringLiteral("NextContinuationToken")))
        result.nextContinuationToken = token->text.trimmed();
    // Decoded like the keys, because it goes back to the server as a query value and is encoded
    // again there.
    if (auto marker = root->child(QStringLiteral("NextMarker"))) result.nextMarker = keyOf(marker->text.trimmed());
    return result;
}

// Quiet is false so that the reply names the deleted keys too. deleteFailures depends on this:
// with quiet replies it would count every deleted key as failed.
QByteArray deleteObjects(const QStringList& keys) {
    QString out =
        QStringLiteral("<Delete xmlns=\"") + s3Namespace + QStringLiteral("\"><Quiet>false</Quiet>");
    for (const QString& key : keys)
        out += QStringLiteral("<Object><Key>") + xmlEscape(key) + QStringLiteral("</Key></Object>");
    out += QStringLiteral("</Delete>");
    return out.toUtf8();
}

// Compares the reply with the keys that were asked for. With a, b and c sent, and a reply listing
// a as deleted and b as an error, the result holds b with its code and message, then c with both
// empty.
QList<DeleteFailure> deleteFailures(const QByteArray& body, const QStringList& keys) {
    const XMLElementNode::Pointer root = XMLElementNode::parse(body);
    // The whole request was refused, so there is no answer per key to report; this is thrown
    // instead of returned.
    if (root->name == u"Error") {
        const QString code = trimmedText(root->child(QStringLiteral("Code")));
        const QString message = trimmedText(root->child(QStringLiteral("Message")));
        throw RemoteError::http(200, message.isEmpty() ? code : message);
    }
    if (root->name != u"DeleteResult")
        throw RemoteError::invalidResponse(QStringLiteral("expected DeleteResult, got ") + root->name);
    QSet<QString> answered;
    QList<DeleteFailure> failures;
    for (const auto& entry : root->all(QStringLiteral("Deleted")))
        if (auto key = entry->child(QStringLiteral("Key"))) answered.insert(key->text);
    for (const auto& entry : root->all(QStringLiteral("Error"))) {
        const auto key = entry->child(QStringLiteral("Key"));
        if (!key) continue;
        // Marked as answered as well, or the loop over the requested keys would add the same
        // failure a second time.
        answered.insert(key->text);
        failures.append({key->text, trimmedText(entry->child(QStringLiteral("Code"))),
                         trimmedText(entry->child(QStringLiteral("Message")))});
    }
    // A key the answer doesn't mention may still be there.
    for (const QString& key : keys)
        if (!answered.contains(key)) failures.append({key, QString(), QString()});
    return failures;
}

// Gives nullopt alike for a body that can't be parsed, another root element and an empty ID, so a
// returned ID is never empty.
std::optional<QString> uploadID(const QByteArray& body) {
    XMLElementNode::Pointer root;
    try {
        root = XMLElementNode::parse(body);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (root->name != u"InitiateMultipartUploadResult") return std::nullopt;
    const QString id = trimmedText(root->child(QStringLiteral("UploadId")));
    if (id.isEmpty()) return std::nullopt;
    return id;
}

// Reads one page of unfinished uploads. `next` is set only when the server says more follow, and
// holds the key and upload ID to continue after.
UploadsPage multipartUploads(const QByteArray& body) {
    const XMLElementNode::Pointer root = XMLElementNode::parse(body);
    if (root->name != u"ListMultipartUploadsResult")
        throw RemoteError::invalidResponse(QStringLiteral("expected ListMultipartUploadsResult, got ") +
                                           root->name);
    UploadsPage page;
    for (const auto& entry : root->all(QStringLiteral("Upload"))) {
        UnfinishedUpload upload;
        upload.key = trimmedText(entry->child(QStringLiteral("Key")));
        upload.uploadID = trimmedText(entry->child(QStringLiteral("UploadId")));
        // An upload is named by its key and ID together; an entry lacking either can't be
        // addressed and is passed over.
        if (upload.key.isEmpty() || upload.uploadID.isEmpty()) continue;
        const QString initiated = trimmedText(entry->child(QStringLiteral("Initiated")));
        if (!initiated.isEmpty()) upload.initiated = HTTPDate::parse(initiated);
        page.uploads.append(upload);
    }
    if (trimmedText(root->child(QStringLiteral("IsTruncated"))).toLower() == u"true") {
        const QString key = trimmedText(root->child(QStringLiteral("NextKeyMarker")));
        const QString id = trimmedText(root->child(QStringLiteral("NextUploadIdMarker")));
        // Without the key marker the next request would begin at the start again. The ID marker
        // may be empty and is passed on as it is.
        if (key.isEmpty())
            throw RemoteError::invalidResponse(
                QStringLiteral("a truncated list of uploads without a marker"));
        page.next = qMakePair(key, id);
    }
    return page;
}

// Adds up the parts on one page and returns the marker of the next, or nullopt after the last.
// Parts of 5242880 and 1000 bytes give 5243880; the caller has to sum the pages. A part without a
// readable size adds 0.
QPair<int64_t, std::optional<QString>> partsSize(const QByteArray& body) {
    const XMLElementNode::Pointer root = XMLElementNode::parse(body);
    if (root->name != u"ListPartsResult")
        throw RemoteError::invalidResponse(QStringLiteral("expected ListPartsResult, got ") + root->name);
    int64_t size = 0;
    for (const auto& part : root->all(QStringLiteral("Part")))
        size += RemoteText::parseCount(trimmedText(part->child(QStringLiteral("Size")))).value_or(0);
    std::optional<QString> next;
    if (trimmedText(root->child(QStringLiteral("IsTruncated"))).toLower() == u"true") {
        next = trimmedText(root->child(QStringLiteral("NextPartNumberMarker")));
        if (next->isEmpty())
            throw RemoteError::invalidResponse(QStringLiteral("a truncated list of parts without a marker"));
    }
    return {size, next};
}

// S3 refuses a part list that isn't in ascending order, so a copy is sorted first: parts given as
// 2, 1, 3 are written as 1, 2, 3. Repeated numbers are kept, in the order given.
QByteArray completeMultipart(const QList<QPair<int, QString>>& parts) {
    QList<QPair<int, QString>> sorted = parts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QString out = QStringLiteral("<CompleteMultipartUpload xmlns=\"") + s3Namespace + QStringLiteral("\">");
    for (const auto& [number, etag] : sorted)
        out += QStringLiteral("<Part><PartNumber>") + QString::number(number) +
               QStringLiteral("</PartNumber><ETag>") + xmlEscape(etag) + QStringLiteral("</ETag></Part>");
    out += QStringLiteral("</CompleteMultipartUpload>");
    return out.toUtf8();
}

} // namespace S3XML

// ---------------------------------------------------------------- configuration

S3Client::Config::Config(std::optional<QUrl> endpoint_, QString region_, QString bucket_, bool pathStyle_,
                         QString accessKey_, QString secretKey_, QString rootPrefix_)
    : endpoint(std::move(endpoint_)), region(region_.isEmpty() ? QStringLiteral("us-east-1") : region_),
      bucket(std::move(bucket_)), pathStyle(pathStyle_), accessKey(std::move(accessKey_)),
      secretKey(std::move(secretKey_)) {
    // Slashes come off both ends and a single one goes back at the end: "/backup/2024//" becomes
    // "backup/2024/", while "" and "///" become empty, meaning the whole bucket. objectKey joins
    // without a separator and list() cuts by length, so both need exactly this form.
    qsizetype start = 0, end = rootPrefix_.size();
    while (start < end && rootPrefix_[start] == u'/')
        ++start;
    while (end > start && rootPrefix_[end - 1] == u'/')
        --end;
    rootPrefix = start < end ? rootPrefix_.mid(start, end - start) + u'/' : QString();
}

QUrl S3Client::Config::resolvedEndpoint() const {
    if (endpoint) return *endpoint;
    return QUrl(QStringLiteral("https://s3.%1.amazonaws.com").arg(region));
}

bool S3Client::Config::usesPathStyle() const {
    const QUrl base = resolvedEndpoint();
    // An endpoint given by its IP address has no names below it.
    return pathStyle || !isDNSCompatibleBucket(bucket) || isIPAddress(base.host()) ||
           (bucket.contains(u'.') && base.scheme() == u"https");
}

// Returns a sentence for the user when this configuration must not be used, or nullopt. url() asks
// before it builds an address, so a refused configuration sends and signs nothing.
std::optional<QString> S3Client::Config::refusal() const {
    const QUrl base = resolvedEndpoint();
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || (scheme != u"http" && scheme != u"https") || base.host().isEmpty())
        return QStringLiteral("Enter the server's address, starting with https://");
    // Plain http is accepted for this computer only, where requests don't cross a network.
    if (scheme == u"http" && !WebDAVClient::isLoopbackHost(base.host()))
        return QStringLiteral("This server's address starts with http://, which would send the requests "
                              "unencrypted. Use its https:// address instead.");
    // The bucket can become part of the host name. A character that ends or splits the host in an
    // address could send requests elsewhere, so such names are refused whichever addressing style
    // applies.
    bool hostChanging = bucket.isEmpty();
    for (const QChar c : bucket)
        if (c == u'/' || c == u'@' || c == u':' || c == u'?' || c == u'#' || c == u'\\' || c == u'%' ||
            c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F)
            hostChanging = true;
    if (hostChanging)
        return QStringLiteral("“%1” isn't a bucket name. Check the bucket in the server's settings.")
            .arg(bucket);
    return std::nullopt;
}

// Tells whether the bucket can stand as part of a host name. False isn't a refusal: "My_Bucket"
// merely makes usesPathStyle put the name in the path.
bool S3Client::isDNSCompatibleBucket(const QString& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (const QChar c : bucket)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.')) return false;
    // The loop above has left only lowercase letters, digits, "-" and ".", so anything but the
    // last two is a letter or digit.
    const auto alphanumeric = [](QChar c) { return c != u'-' && c != u'.'; };
    if (!alphanumeric(bucket.front()) || !alphanumeric(bucket.back())) return false;
    if (bucket.contains(QStringLiteral("..")) || bucket.contains(QStringLiteral(".-")) ||
        bucket.contains(QStringLiteral("-.")))
        return false;
    // Four dot-separated numbers read as an IPv4 address.
    const QStringList labels = bucket.split(u'.');
    return !(labels.size() == 4 && std::all_of(labels.cbegin(), labels.cend(), [](const QString& l) {
                 return RemoteText::parseCount(l).has_value();
             }));
}

// The signer reads m_config, since the parameter has been moved from by then. m_config must
// therefore stay declared before m_signer in the class.
S3Client::S3Client(Config config)
    : m_config(std::move(config)),
      m_signer(m_config.accessKey, m_config.secretKey, m_config.region, QStringLiteral("s3")) {
    // Starts from what the configuration already knows, so a server known to need markers isn't
    // asked for a token listing first.
    m_listsByMarker->store(m_config.listsByMarker);
    m_uploadList->store(m_config.refusesUploadList ? 2 : 0);
}

QString S3Client::regionText() {
    return QStringLiteral(
        "This bucket is in another region. Check the region (or the endpoint) in the server's settings.");
}

// With the root prefix "backup/", the path "/a/b.txt" becomes "backup/a/b.txt". The root path
// gives the prefix alone, which is empty when the whole bucket is shown.
QString S3Client::objectKey(const QString& path) const {
    return m_config.rootPrefix + RemotePath::components(path).join(u'/');
}

// The closing slash keeps a listing of "a" from matching "ab.txt" too. An empty key stays empty:
// as "/" it would match only keys that begin with a slash.
QString S3Client::folderKey(const QString& path) const {
    QString key = objectKey(path);
    if (!key.isEmpty() && !key.endsWith(u'/')) key += u'/';
    return key;
}

// Builds the encoded address that gets signed and sent. An empty key addresses the bucket itself,
// as listings do. Throws a configuration error before anything goes out if the settings are
// refused.
QByteArray S3Client::url(const QString& key, const SigV4::QueryItems& query) const {
    if (const auto refusal = m_config.refusal()) throw RemoteError::configuration(*refusal);
    auto parts = HTTPURL::parse(m_config.resolvedEndpoint().toEncoded());
    if (!parts)
        throw RemoteError::configuration(QStringLiteral("The server's address isn't a valid web address."));
    // An endpoint may have a path of its own. Its trailing slashes go, because each piece added
    // below brings its own leading slash.
    QByteArray path = parts->path;
    while (path.endsWith('/'))
        path.chop(1);
    if (m_config.usesPathStyle())
        path += '/' + SigV4::uriEncodeBytes(m_config.bucket.toUtf8(), true);
    else
        parts->host = m_config.bucket.toUtf8() + '.' + parts->host;
    // The bucket itself is "/bucket" in path style, as AWS's own SDKs send it
    // (servers that sign the path their router sees accept only that form),
    // and "/" on its own host.
    if (!key.isEmpty() || !m_config.usesPathStyle()) path += '/' + SigV4::uriEncodeBytes(key.toUtf8(), false);
    parts->path = path;
    // Without a query the part is removed altogether. Otherwise it is written in the canonical
    // form signatures are computed over, so that what is sent matches what is signed.
    if (query.isEmpty())
        parts->query.reset();
    else
        parts->query = SigV4::canonicalQuery(query).toLatin1();
    return parts->text();
}

HTTPRequest S3Client::signedRequest(const QByteArray& method, const QString& key,
                                    const SigV4::QueryItems& query, const HTTPHeaders& headers,
                                    const QString& payloadHash) const {
    HTTPRequest request;
    request.method = method;
    request.url = url(key, query);
    request.timeoutSeconds = 60;
    request.pinnedCertificate = m_config.pinnedCertificate;
    for (const auto& [name, value] : headers)
        request.setHeader(name, value);
    // Signing comes last because the signature covers the request as it stands; a change to the
    // address or a signed header afterwards would make the server reject it. It also carries the
    // current time, so a request should be sent soon after it is built.
    m_signer.sign(request, payloadHash, Date::now());
    return request;
}

// For requests without a body, signed with the hash of an empty payload. It returns only for a 2xx
// status and throws otherwise, so callers can go straight to reading the result.
HTTPTransport::Result S3Client::send(const QByteArray& method, const QString& key,
                                     const SigV4::QueryItems& query, const HTTPHeaders& headers,
                                     const TransferContext& context) const {
    const HTTPRequest request =
        signedRequest(method, key, query, headers, QString::fromLatin1(SigV4::emptyPayloadHash));
    HTTPTransport::Result result = m_http.data(request, context);
    check(result.response, result.body, key);
    return result;
}

// Returns for 2xx and throws for everything else. The server's own error code, when the body has
// one, decides between causes that share a status. The order matters: the particular cases come
// before the general ones at the end.
void S3Client::check(const HTTPResponse& response, const std::optional<QByteArray>& body,
                     const QString& key) {
    const int status = response.status;
    if (status >= 200 && status <= 299) return;
    const std::optional<S3XML::ErrorReply> reply = body ? S3XML::error(*body) : std::nullopt;
    // Reads `reply` without testing it, so it may only be called where a reply is known to be
    // there.
    const auto messageOrCode = [&] { return reply->message.isEmpty() ? reply->code : reply->message; };
    if (status == 401 || status == 403) {
        // Wrong keys and a refusal of what the keys may do are told apart.
        if (reply && reply->code == u"AccessDenied") throw RemoteError::forbidden();
        if (reply && (reply->code == u"InvalidAccessKeyId" || reply->code == u"SignatureDoesNotMatch"))
            throw RemoteError::unauthorized();
        if (reply && !reply->message.isEmpty()) throw RemoteError::http(status, reply->message);
        // With no error document to say more, a 401 or 403 is taken to mean wrong keys.
        throw RemoteError::unauthorized();
    }
    if (status == 404) {
        // A missing bucket is a matter of settings and not of one item, so it is kept apart from
        // notFound.
        if (reply && reply->code == u"NoSuchBucket") throw RemoteError::http(404, messageOrCode());
        // The key includes the root prefix, so the path named here starts at the bucket and not at
        // the folder shown as root.
        throw RemoteError::notFound(u'/' + key);
    }
    if (status == 507) throw RemoteError::http(507, QStringLiteral("The server is out of space"));
    // Asked again with pauses between (HTTPTransport), and still so.
    if (status == 503 || (reply && reply->code == u"SlowDown"))
        throw RemoteError::http(status, QStringLiteral("The server is busy and asked to be given time; "
                                                       "Kestrove tried again a few times. Try again later"));
    if (status == 500)
        throw RemoteError::http(500, QStringLiteral("The server had an internal error and couldn't do this; "
                                                    "Kestrove tried again a few times. Try again later"));
    // Some replies name the redirect in the body and others only by status 301; both lead to the
    // same advice about the region.
    if (reply && reply->code == u"PermanentRedirect") throw RemoteError::http(status, regionText());
    if (status == 301) throw RemoteError::http(301, regionText());
    if (reply) throw RemoteError::http(status, messageOrCode());
    throw RemoteError::http(status, QString());
}

// ---------------------------------------------------------------- reading

S3XML::ListResult S3Client::listPages(const QString& prefix, const std::optional<QString>& delimiter,
                                      const TransferContext& context) const {
    // Once set, the flag spares later listings the attempt that is bound to fail.
    if (m_listsByMarker->load()) return listPagesByMarker(prefix, delimiter, context);
    try {
        return listPagesByToken(prefix, delimiter, context);
    } catch (const RemoteError& error) {
        // Some servers answer the second version's listing, or its
        // continuation, with "not implemented" or a server error: they list
        // through the first version, which is then used for this server.
        if (error.code != RemoteError::Code::http || (error.status != 501 && error.status < 500)) throw;
        // The listing starts over from its first page, since a token can't be turned into a
        // marker; pages already fetched by token are dropped.
        try {
            S3XML::ListResult all = listPagesByMarker(prefix, delimiter, context);
            // exchange returns the old value, so when several threads get here together, only the
            // one that changes the flag reports the discovery.
            if (!m_listsByMarker->exchange(true) && m_learnedListsByMarker) m_learnedListsByMarker();
            return all;
        } catch (const RemoteError&) {
            // If markers fail as well, the flag stays as it was and the first error is reported,
            // so a server that is merely down isn't taken for one that needs markers.
            throw error;
        }
    }
}

// Joins all pages of a first-version listing into one result. Each request names the last entry
// already received, and the server continues after it.
S3XML::ListResult S3Client::listPagesByMarker(const QString& prefix, const std::optional<QString>& delimiter,
                                              const TransferContext& context) const {
    S3XML::ListResult all;
    std::optional<QString> marker;
    for (;;) {
        context.checkCancelled();
        SigV4::QueryItems query{{QStringLiteral("prefix"), prefix},
                                {QStringLiteral("encoding-type"), QStringLiteral("url")}};
        if (delimiter) query.append({QStringLiteral("delimiter"), *delimiter});
        if (marker) query.append({QStringLiteral("marker"), *marker});
        const auto result = send("GET", QString(), query, {}, context);
        const S3XML::ListResult page = S3XML::listObjectsV2(result.body);
        all.objects += page.objects;
        all.prefixes += page.prefixes;
        if (!page.isTruncated) break;
        // Without a next marker the page continues after its last key or common prefix.
        QString next = page.nextMarker.value_or(QString());
        if (next.isEmpty()) {
            // The larger of the two is the real end of the page: with a last key "b.txt" and a
            // last prefix "c/", the next page starts after "c/". Going on from "b.txt" would list
            // "c/" twice.
            if (!page.objects.isEmpty()) next = page.objects.last().key;
            if (!page.prefixes.isEmpty() && page.prefixes.last() > next) next = page.prefixes.last();
        }
        // Each marker must lie beyond the one before. A server that ignored it and sent the same
        // page again would otherwise keep this loop running without end.
        if (next.isEmpty() || (marker && next <= *marker))
            throw RemoteError::invalidResponse(QStringLiteral("a truncated listing that doesn't move on"));
        marker = next;
    }
    // The joined result is complete, so the paging fields taken from single pages must not suggest
    // that more follows.
    all.isTruncated = false;
    all.nextMarker.reset();
    return all;
}

// Joins all pages of a second-version listing. The token is the server's own text and goes back
// unchanged. Cancellation is checked before each page, so a large folder can be stopped midway.
S3XML::ListResult S3Client::listPagesByToken(const QString& prefix, const std::optional<QString>& delimiter,
                                             const TransferContext& context) const {
    S3XML::ListResult all;
    std::optional<QString> token;
    for (;;) {
        context.checkCancelled();
        SigV4::QueryItems query{{QStringLiteral("list-type"), QStringLiteral("2")},
                                {QStringLiteral("prefix"), prefix},
                                {QStringLiteral("encoding-type"), QStringLiteral("url")}};
        if (delimiter) query.append({QStringLiteral("delimiter"), *delimiter});
        if (token) query.append({QStringLiteral("continuation-token"), *token});
        const auto result = send("GET", QString(), query, {}, context);
        const S3XML::ListResult page = S3XML::listObjectsV2(result.body);
        all.objects += page.objects;
        all.prefixes += page.prefixes;
        if (!page.isTruncated) break;
        // A page that says more follow but not where would end the listing
        // early and pass for the whole folder.
        if (!page.nextContinuationToken || page.nextContinuationToken->isEmpty())
            throw RemoteError::invalidResponse(
                QStringLiteral("a truncated listing without a continuation token"));
        token = page.nextContinuationToken;
    }
    all.isTruncated = false;
    all.nextContinuationToken.reset();
    return all;
}

// Returns folders first, then files. S3 has no real folders, so a path with nothing below it gives
// an empty list and no error.
QList<RemoteItem> S3Client::list(const QString& path, const TransferContext& context) {
    // The flag is set before the clean-up runs, so it is tried once, by one thread, and isn't
    // repeated if it fails.
    if (!m_stagingChecked->exchange(true)) cleanUpStaging(context);
    const QString prefix = folderKey(path);
    // With the delimiter, the server folds deeper keys into one prefix: below "a/", the key
    // "a/b/c.txt" comes back as the prefix "a/b/".
    const S3XML::ListResult result = listPages(prefix, QStringLiteral("/"), context);
    const qsizetype rootLength = m_config.rootPrefix.size();
    QList<RemoteItem> folders, files;
    for (const QString& p : result.prefixes) {
        // Keys with empty or dot components ("a//b", "a/./b") can't stand as
        // one child of this folder; listing them would name the folder itself.
        if (!p.startsWith(prefix) || !RemotePath::isUsableName(childName(p, prefix))) continue;
        // Cutting off the root prefix turns the key back into a path as the user sees it: with
        // "backup/" as root, "backup/a/b/" becomes "a/b/".
        folders.append(RemoteItem(p.mid(rootLength), true, 0));
    }
    for (const S3XML::Object& o : result.objects) {
        // Keys ending in a slash are placeholders for folders. The one equal to the prefix stands
        // for the folder being listed and must not appear inside itself.
        if (o.key == prefix || o.key.endsWith(u'/')) continue;
        if (!o.key.startsWith(prefix) || !RemotePath::isUsableName(childName(o.key, prefix))) continue;
        files.append(RemoteItem(o.key.mid(rootLength), false, o.size, o.modified, o.etag));
    }
    return folders + files;
}

// Asks for an object of this name first and looks for a folder only on a 404, so where both exist
// the file is returned.
RemoteItem S3Client::stat(const QString& path, const TransferContext& context) {
    const QString normalized = RemotePath::normalize(path);
    // The root is answered without a request, so this doesn't show that the bucket exists or can
    // be reached.
    if (normalized == u"/") return RemoteItem(QStringLiteral("/"), true, 0);
    const QString key = objectKey(path);
    // Sent without send(), which would throw on the 404 that has to be looked into here.
    const HTTPRequest head = signedRequest("HEAD", key, {}, {}, QString::fromLatin1(SigV4::emptyPayloadHash));
    const HTTPTransport::Result result = m_http.data(head, context);
    const HTTPResponse& response = result.response;
    if (response.isSuccess()) {
        RemoteItem item(normalized, false, 0);
        if (auto length = response.header("Content-Length"))
            item.size = RemoteText::parseCount(length->trimmed()).value_or(0);
        if (auto modified = response.header("Last-Modified"))
            item.modified = HTTPDate::parse(QString::fromUtf8(*modified));
        if (auto etag = response.header("ETag")) item.etag = S3XML::etag(QString::fromUtf8(*etag));
        return item;
    }
    if (response.status == 404) {
        // A folder may exist only through the keys below it, so a single key starting with "path/"
        // is proof enough, and no more than one is asked for.
        const SigV4::QueryItems query{{QStringLiteral("list-type"), QStringLiteral("2")},
                                      {QStringLiteral("prefix"), folderKey(path)},
                                      {QStringLiteral("max-keys"), QStringLiteral("1")},
                                      {QStringLiteral("encoding-type"), QStringLiteral("url")}};
        const auto listing = send("GET", QString(), query, {}, context);
        const S3XML::ListResult page = S3XML::listObjectsV2(listing.body);
        if (!page.objects.isEmpty() || !page.prefixes.isEmpty()) return RemoteItem(normalized, true, 0);
        throw RemoteError::notFound(path);
    }
    // A HEAD reply has no body, so the error is chosen by its status alone.
    check(response, result.body, key);
    throw RemoteError::http(response.status, QString()); // not reached: check throws
}

// Fetches the object into the local file, with the transfer itself left to the transport. A
// failing status is turned into an error afterwards, from the body kept apart for that purpose.
void S3Client::download(const QString& path, const QUrl& localFile, const Progress& progress,
                        const TransferContext& context) {
    const QString key = objectKey(path);
    // A function instead of a finished request: each call signs anew with the current time, so a
    // request made late in a long download doesn't carry an old signature.
    const auto builder = [this, key] {
        HTTPRequest request = signedRequest("GET", key, {}, {}, QString::fromLatin1(SigV4::emptyPayloadHash));
        request.rangedStreams = downloadStreams;
        return request;
    };
    const HTTPTransport::DownloadResult result = m_http.download(builder, localFile, progress, context);
    check(result.response, result.errorBody, key);
}

// Computed here without asking the server, so a link can be made for an object that doesn't exist.
// Whoever has the link can fetch the object until it expires, without the keys.
QUrl S3Client::shareLink(const QString& path, int64_t expires, Date date) const {
    const QByteArray link = m_signer.presign(url(objectKey(path)), QStringLiteral("GET"), expires, date);
    // Strict parsing takes the encoded text as it is; tolerant parsing may correct it, and a
    // changed address would no longer match its signature.
    return QUrl::fromEncoded(link, QUrl::StrictMode);
}

} // namespace kestrove
