/*
 * Reads and changes files on a WebDAV server. Paths become escaped URLs under the configured base
 * address, requests go out through the HTTP transport, `check` turns unwelcome statuses into
 * RemoteError, and PROPFIND replies are parsed into items with paths relative to that base.
 * Uploads are written under a hidden staging name, recorded beforehand, and moved onto the target
 * once complete; leftovers that are still recorded are deleted on the first listing and before
 * each upload. An address the constructor refuses is reported when an operation is tried, not at
 * construction.
 */
#include "FileCore/Remote/WebDAVClient.h"

#include "FileCore/Remote/HTTPDate.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteText.h"
#include "FileCore/Remote/XMLElementNode.h"
#include "platform/FileName.h"
#include "platform/TemporaryNames.h"

#include <QHash>
#include <QUuid>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrove {

namespace {

// Percent escapes decoded; none when an escape is malformed. Bytes that are
// not UTF-8 decode losslessly, so the name maps back to the same bytes.
std::optional<QString> percentDecoded(const QString& text) {
    // Text without escapes is returned as it is, without a round trip through bytes.
    if (!text.contains(u'%')) return text;
    const auto bytes = RemoteText::percentDecode(text.toUtf8());
    if (!bytes) return std::nullopt;
    return FileName::decode(*bytes);
}

// Strips all quotes at either end, so an entity tag written as "abc" in quotes becomes plain abc.
// The second loop stops at `start`, so text made of quotes alone gives an empty string.
QString trimmedQuotes(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u'"')
        ++start;
    while (end > start && text[end - 1] == u'"')
        --end;
    return text.mid(start, end - start);
}

QString typographic(const QString& name) {
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

QString pathName(const QString& path) {
    return RemotePath::name(path);
}

} // namespace

// ---------------------------------------------------------------- replies

namespace WebDAVXML {

QString decodedPath(const QString& href) {
    const QString text = href.trimmed();
    // The path of an address or of a path with a query, as libcurl splits
    // them; a path that is not a URL's is taken as it stands.
    QString path = text;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    const QByteArray written = text.toUtf8();
    // Dot segments are kept as sent, so that `list` sees and rejects them instead of libcurl
    // folding them into another path; unknown schemes and unescaped spaces are tolerated.
    const unsigned flags = CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    char* part = nullptr;
    // libcurl reads a C string, so text with a zero byte would be cut short. The first URL set is
    // a base against which the second is resolved, which is what lets a bare path parse.
    if (url && !written.contains('\0') &&
        curl_url_set(url.get(), CURLUPART_URL, "http://server/", 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_URL, written.constData(), flags) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK && part) {
        path = QString::fromUtf8(part);
        // libcurl allocated the string, so it must be released with its own function, after the
        // copy above.
        curl_free(part);
    }
    return percentDecoded(path).value_or(path);
}

// Both `basePath` and the hrefs must be in decoded form, or the prefix comparison below would miss
// paths with escapes. A response without an href is skipped.
QList<RemoteItem> multistatus(const QByteArray& body, const QString& basePath) {
    const XMLElementNode::Pointer root = XMLElementNode::parse(body);
    if (root->name != u"multistatus")
        throw RemoteError::invalidResponse(QStringLiteral("expected multistatus, got ") + root->name);
    QString base = basePath;
    while (base.endsWith(u'/'))
        base.chop(1);
    // The slash keeps a neighbour with a longer name from matching: with base "/dav", "/dav/a"
    // becomes "/a", while "/davx/a" is not taken for something inside the base and stays whole.
    const QString basePrefix = base + u'/';

    QList<RemoteItem> items;
    for (const XMLElementNode::Pointer& response : root->all(QStringLiteral("response"))) {
        const XMLElementNode::Pointer href = response->child(QStringLiteral("href"));
        if (!href) continue;
        const QString d = decodedPath(href->text.trimmed());
        QString relative;
        if (base.isEmpty())
            relative = d;
        else if (d == base)
            relative = QStringLiteral("/");
        else if (d.startsWith(basePrefix))
            relative = d.mid(base.size());
        else if (d.startsWith(basePrefix, Qt::CaseInsensitive))
            relative = u'/' + d.mid(basePrefix.size());
        else
            relative = d;

        int64_t size = 0;
        std::optional<Date> modified;
        bool collection = false;
        std::optional<QString> etag;
        for (const XMLElementNode::Pointer& propstat : response->all(QStringLiteral("propstat"))) {
            // A server groups properties by status, and those it doesn't have come in a group such
            // as "HTTP/1.1 404 Not Found". Only a 2xx code puts " 2" after the protocol version,
            // as in "HTTP/1.1 200 OK". A group without a status is accepted.
            if (const auto status = propstat->child(QStringLiteral("status")))
                if (!status->text.trimmed().contains(QStringLiteral(" 2"))) continue;
            const XMLElementNode::Pointer prop = propstat->child(QStringLiteral("prop"));
            if (!prop) continue;
            if (const auto type = prop->child(QStringLiteral("resourcetype")))
                if (type->child(QStringLiteral("collection"))) collection = true;
            if (const auto length = prop->child(QStringLiteral("getcontentlength"))) {
                QStringView digits = QStringView(length->text).trimmed();
                if (digits.startsWith(u'+')) digits = digits.sliced(1); // some servers write a sign
                // A length that can't be read leaves the size at 0 instead of failing the whole
                // listing.
                if (const auto n = RemoteText::parseCount(digits)) size = *n;
            }
            if (const auto date = prop->child(QStringLiteral("getlastmodified"))) {
                const QString text = date->text.trimmed();
                if (!text.isEmpty()) modified = HTTPDate::parse(text);
            }
            if (const auto tag = prop->child(QStringLiteral("getetag"))) {
                const QString text = tag->text.trimmed();
                if (!text.isEmpty()) etag = trimmedQuotes(text);
            }
        }
        // Either sign is enough: a server may mark a folder by the trailing slash of its href or
        // by the collection property. A length reported for a folder is ignored.
        const bool isFolder = d.endsWith(u'/') || collection;
        items.append(RemoteItem(relative, isFolder, isFolder ? 0 : size, modified, etag));
    }
    return items;
}

} // namespace WebDAVXML

// ---------------------------------------------------------------- client

WebDAVClient::WebDAVClient(Config config) : m_config(std::move(config)) {
    const QUrl& base = m_config.baseURL;
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || (scheme != u"http" && scheme != u"https") || base.host().isEmpty()) {
        // Kept instead of thrown, so a client can be built from unfinished settings; checkUsable
        // raises it before anything is sent.
        m_refusal = QStringLiteral("Enter the server's address, starting with https://");
        return;
    }
    const bool hasCredentials = !m_config.username.isEmpty() || !m_config.password.isEmpty();
    // Basic credentials are merely base64, readable by anyone on the way, so plain http with them
    // is accepted for this machine alone.
    if (scheme == u"http" && hasCredentials && !isLoopbackHost(base.host())) {
        m_refusal = QStringLiteral("This server's address starts with http://, which would send the password "
                                   "unencrypted. Use its https:// address instead.");
    }
    QUrl origin = base;
    origin.setUserInfo(QString());
    origin.setPath(QString());
    origin.setQuery(QString());
    origin.setFragment(QString());
    m_origin = origin.toEncoded(QUrl::FullyEncoded);
    m_basePath = base.path(QUrl::FullyEncoded).toUtf8();
    while (m_basePath.endsWith('/'))
        m_basePath.chop(1);
}

const QByteArray& WebDAVClient::propfindBody() {
    // Asks for the same four properties that `multistatus` reads; a new one has to be added in
    // both places.
    static const QByteArray body(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/><d:getlastmodified/>"
        "<d:getetag/></d:prop></d:propfind>");
    return body;
}

// Looks at the written form alone and resolves no names, so a host name that happens to point to
// this machine does not count.
bool WebDAVClient::isLoopbackHost(const QString& host) {
    QString h = host;
    // An IPv6 address may come in brackets, which inet_pton does not accept.
    if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
    if (h.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        h.compare(QStringLiteral("localhost."), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = h.toLatin1();
    unsigned char v4[4];
    if (::inet_pton(AF_INET, text.constData(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, text.constData(), v6) != 1) return false;
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, loopback, 16) == 0) return true;
    return std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127;
}

void WebDAVClient::checkUsable() const {
    if (m_refusal) throw RemoteError::configuration(*m_refusal);
}

QByteArray WebDAVClient::url(const QString& path, bool folder) const {
    const QStringList components = RemotePath::components(path);
    QByteArray out = m_origin + m_basePath + '/';
    for (qsizetype i = 0; i < components.size(); ++i) {
        if (i > 0) out += '/';
        // Every byte but letters, digits and "-._~" escaped.
        const QByteArray name = FileName::encode(components[i]);
        char* escaped = curl_easy_escape(nullptr, name.constData(), int(name.size()));
        if (!escaped) throw std::bad_alloc();
        out += escaped;
        curl_free(escaped);
    }
    if (folder && !components.isEmpty() && !out.endsWith('/')) out += '/';
    return out;
}

HTTPRequest WebDAVClient::request(const QByteArray& method, const QString& path, bool folder,
                                  const HTTPHeaders& headers) const {
    HTTPRequest r;
    r.method = method;
    r.url = url(path, folder);
    r.timeoutSeconds = 60;
    r.caFile = FileName::encode(m_config.caCertificateFile);
    r.pinnedCertificate = m_config.pinnedCertificate;
    // Credentials go with the first request instead of waiting for a 401 challenge. A client with
    // neither name nor password sends no header at all.
    if (!m_config.username.isEmpty() || !m_config.password.isEmpty())
        r.setHeader("Authorization",
                    "Basic " + (m_config.username + u':' + m_config.password).toUtf8().toBase64());
    // Applied last, after the defaults.
    for (const auto& [name, value] : headers)
        r.setHeader(name, value);
    return r;
}

// Does not judge the status: callers must pass the response to `check` or test it themselves. Code
// that uses m_http directly must call checkUsable first, as `download` and the uploads do.
HTTPTransport::Result WebDAVClient::send(const HTTPRequest& request, const TransferContext& context,
                                         const QByteArray& body) const {
    checkUsable();
    return m_http.data(request, context, body);
}

QString WebDAVClient::reasonPhrase(int status) {
    switch (status) {
    case 100:
        return QStringLiteral("Continue");
    case 101:
        return QStringLiteral("Switching Protocols");
    case 102:
        return QStringLiteral("Processing");
    case 300:
        return QStringLiteral("Multiple Choices");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 303:
        return QStringLiteral("See Other");
    case 304:
        return QStringLiteral("Not Modified");
    case 305:
        return QStringLiteral("Use Proxy");
    case 307:
        return QStringLiteral("Temporary Redirect");
    case 308:
        return QStringLiteral("Permanent Redirect");
    case 400:
        return QStringLiteral("Bad Request");
    case 402:
        return QStringLiteral("Payment Required");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 411:
        return QStringLiteral("Length Required");
    case 413:
        return QStringLiteral("Request Entity Too Large");
    case 414:
        return QStringLiteral("Request URI Too Long");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral("Requested Range Not Satisfiable");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 422:
        return QStringLiteral("Unprocessable Entity");
    case 423:
        return QStringLiteral("Locked");
    case 424:
        return QStringLiteral("Failed Dependency");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Unimplemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    case 505:
        return QStringLiteral("HTTP Version Not Supported");
    default:
        break;
    }
    // Codes without their own phrase fall back to their class: 418 gives "Client Error". Several
    // codes missing above, such as 401 and 404, are handled by `check` before it asks for a
    // phrase.
    if (status >= 100 && status < 200) return QStringLiteral("Informational");
    if (status >= 200 && status < 300) return QStringLiteral("Success");
    if (status >= 300 && status < 400) return QStringLiteral("Redirected");
    if (status >= 400 && status < 500) return QStringLiteral("Client Error");
    if (status >= 500 && status < 600) return QStringLiteral("Server Error");
    return QStringLiteral("Server Error");
}

// Returns for success and throws for everything else, redirects included. `path` is what the error
// names, so callers pass the path the user knows, and `method` settles the codes whose meaning
// depends on it.
void WebDAVClient::check(const HTTPResponse& response, const QString& path, const QByteArray& method) {
    const int status = response.status;
    if (status >= 200 && status <= 299 && status != 207) return;
    switch (status) {
    case 207:
        // For PROPFIND, 207 is the normal answer. For other methods it means that some of the
        // items inside failed, although the code lies in the 2xx range.
        if (method == "PROPFIND") return;
        throw RemoteError::http(207, QStringLiteral("Some items inside ") + typographic(pathName(path)) +
                                         QStringLiteral(" couldn't be changed"));
    case 401:
        throw RemoteError::unauthorized();
    case 403:
        throw RemoteError::http(403, QStringLiteral("The server doesn't allow this"));
    case 404:
    case 410:
        throw RemoteError::notFound(path);
    case 405:
        // MKCOL on a name already in use is answered with 405; for other methods the code keeps
        // its plain meaning.
        if (method == "MKCOL") throw RemoteError::exists(path);
        break;
    case 412:
        // The precondition in play is "Overwrite: F" from `transfer`, so a 412 means the
        // destination is taken.
        throw RemoteError::exists(path);
    case 507:
        throw RemoteError::http(507, QStringLiteral("The server is out of space"));
    default:
        break;
    }
    throw RemoteError::http(status, reasonPhrase(status));
}

// Depth "0" asks about the item itself and "1" adds its direct children. The base path is decoded
// first because `multistatus` compares it with decoded hrefs; if it can't be decoded it is used as
// written.
QList<RemoteItem> WebDAVClient::propfind(const QString& path, const QByteArray& depth, bool folder,
                                         const TransferContext& context) const {
    const HTTPRequest r = request("PROPFIND", path, folder,
                                  {{"Depth", depth}, {"Content-Type", "application/xml; charset=utf-8"}});
    const HTTPTransport::Result result = send(r, context, propfindBody());
    check(result.response, path, "PROPFIND");
    const QString base = QString::fromUtf8(m_basePath);
    return WebDAVXML::multistatus(result.body, percentDecoded(base).value_or(base));
}

QList<RemoteItem> WebDAVClient::list(const QString& path, const TransferContext& context) {
    const QString p = RemotePath::normalize(path);
    // The exchange sets the flag and reads its old value in one step, so when several listings
    // start together just one does the clean-up.
    if (!m_stagingChecked->exchange(true)) cleanUpStaging(context);
    QList<RemoteItem> items = propfind(p, "1", true, context);
    // Only direct children whose names can stand as one path component: the
    // folder itself, deeper entries and names such as ".." never get through.
    items.removeIf([&](const RemoteItem& item) {
        // Listing "/a" drops "/a" itself and "/a/b/c", whose parent is "/a/b", and keeps "/a/b".
        // The filter also covers servers that answer with more than the depth asked for.
        return RemotePath::equal(item.path, p) || !RemotePath::equal(RemotePath::parent(item.path), p) ||
               !RemotePath::isUsableName(item.name());
    });
    return items;
}

RemoteItem WebDAVClient::stat(const QString& path, const TransferContext& context) {
    const QString p = RemotePath::normalize(path);
    const bool isRoot = p == u"/";
    // A folder given without its trailing "/" may be answered only in the
    // folder form; one repeat with "/", keeping the first failure. A "not
    // found" stands only when the repeat says so too: callers take it to mean
    // the name is free, so any other failure of the repeat is thrown instead.
    const auto repeat = [&](std::exception_ptr first, bool firstIsNotFound) {
        try {
            return propfind(p, "0", true, context);
        } catch (const CancelledError&) {
            throw;
        } catch (const RemoteError& error) {
            if (firstIsNotFound && error.code != RemoteError::Code::notFound) throw;
            std::rethrow_exception(first);
        } catch (...) {
            if (firstIsNotFound) throw;
            std::rethrow_exception(first);
        }
    };
    QList<RemoteItem> items;
    try {
        // The root is asked in its folder form from the start, so it has no second form to try and
        // its failure is final.
        items = propfind(p, "0", isRoot, context);
    } catch (const CancelledError&) {
        throw;
    } catch (const RemoteError& error) {
        // Rejected credentials would be rejected again with the slash, so no repeat is made.
        if (error.code == RemoteError::Code::unauthorized || isRoot) throw;
        items = repeat(std::current_exception(), error.code == RemoteError::Code::notFound);
    } catch (const Error&) {
        if (isRoot) throw;
        items = repeat(std::current_exception(), false);
    }
    // Only a 404 or 410 means "not there": an answer that names no item is
    // not read as one (a caller asking whether a name is free would take it).
    if (items.isEmpty()) throw RemoteError::invalidResponse(QStringLiteral("the reply names no item"));
    // The first item stands in when no path matches, as when the server spells the address
    // differently. The caller's own path then replaces the reported one, so the result always
    // carries the path that was asked for.
    RemoteItem found = items.first();
    for (const RemoteItem& item : items) {
        if (RemotePath::equal(item.path, p)) {
            found = item;
            break;
        }
    }
    found.path = p;
    return found;
}

void WebDAVClient::download(const QString& path, const QUrl& localFile, const Progress& progress,
                            const TransferContext& context) {
    checkUsable();
    const HTTPRequest r = request("GET", path, false);
    const HTTPTransport::DownloadResult result = m_http.download(r, localFile, progress, context);
    // The status is judged once the transfer has ended, so what the local file holds must not be
    // relied on until this call has passed.
    check(result.response, path, "GET");
}

QString WebDAVClient::stagingServer() const {
    // The key under which staging entries are recorded and later looked up. It holds the user
    // name, so accounts on the same server keep separate records; a change to this format would
    // leave earlier entries unfound.
    return QStringLiteral("webdav ") + QString::fromUtf8(m_origin + m_basePath) + u' ' + m_config.username;
}

void WebDAVClient::cleanUpStaging(const TransferContext& context) const {
    checkUsable();
    RemoteStaging::cleanUp(
        stagingServer(),
        [&](const RemoteStaging::Entry& entry) {
            // A folder upload's staging folder ends in "/": it goes with what it holds.
            const bool folder = entry.name.endsWith(u'/');
            const HTTPTransport::Result result = send(request("DELETE", entry.name, folder), context);
            // Already gone is the result wanted here, so it does not count as a failure. Other
            // statuses go through `check` and throw.
            if (result.response.status == 404 || result.response.status == 410) return;
            check(result.response, entry.name, "DELETE");
        },
        context);
}

void WebDAVClient::upload(const QUrl& localFile, const QString& path, const Progress& progress,
                          const TransferContext& context) {
    checkUsable();
    cleanUpStaging(context);
    putInPlace(localFile, path, progress, true, context);
}

void WebDAVClient::uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                               const TransferContext& context) {
    checkUsable();
    cleanUpStaging(context);
    // The files of each server folder are written inside one new staging
    // folder there, recorded once: whichever files are under way when the
    // upload is cut off go with it.
    std::mutex lock;
    struct Holder {
        QString path; // empty: this folder's files are staged one by one
        std::optional<RemoteStaging::Entry> entry;
    };
    QHash<QString, Holder> holders;
    const auto holderFor = [&](const QString& folder) {
        // Held across the MKCOL on purpose: senders with files for the same folder wait and then
        // find the entry, so a folder gets one staging folder and not one for each sender.
        std::lock_guard guard(lock);
        const auto known = holders.constFind(folder);
        if (known != holders.cend()) return known->path;
        Holder holder;
        const QString path =
            RemotePath::join(folder, QString::fromLatin1(TemporaryNames::uploadPrefix) +
                                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        try {
            // Recorded before the folder is made, so a crash between the two steps still leaves a
            // trace to clean up. The closing slash tells cleanUpStaging that the entry is a
            // folder.
            holder.entry = RemoteStaging::record(stagingServer(), path + u'/');
            const HTTPTransport::Result made = send(request("MKCOL", path, true), context);
            if (made.response.status == 201) holder.path = path;
        } catch (const CancelledError&) {
        } catch (const Error&) {
        }
        holders.insert(folder, holder);
        return holder.path;
    };
    // Each sender takes the next file until all are taken or one failed; the
    // first failure is thrown once the files under way have ended.
    std::atomic<qsizetype> next{0};
    std::exception_ptr failure;
    const auto sender = [&] {
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (failure) return;
            }
            // The atomic step hands each index to a single sender, so no file is sent twice.
            const qsizetype index = next++;
            if (index >= files.size()) return;
            const FileUpload& file = files[index];
            try {
                context.checkpoint();
                Progress perFile;
                if (progress)
                    perFile = [&progress, index](int64_t done, int64_t total) {
                        progress(index, done, total);
                    };
                const QString holder = holderFor(RemotePath::parent(RemotePath::normalize(file.path)));
                // A file with `newFolder` set skips the question whether a folder stands at its
                // target, which saves one request for each such file.
                putInPlace(file.local, file.path, perFile, file.newFolder.isEmpty(), context, holder);
                if (progress) progress(index, file.size, file.size);
            } catch (...) {
                std::lock_guard guard(lock);
                // Later failures are dropped, as they often follow from the first, for example
                // after a cancel.
                if (!failure) failure = std::current_exception();
                return;
            }
        }
    };
    std::vector<std::thread> others;
    const qsizetype senders = std::min<qsizetype>(uploadTransfers, files.size());
    // Starts at 1 because the calling thread is a sender too: a limit of 4 with three files starts
    // two extra threads. With no files, none is started and the call below returns at once.
    for (qsizetype i = 1; i < senders; ++i)
        others.emplace_back(sender);
    sender();
    // Everything after the join reads `holders` and `failure` without the lock, which is sound
    // only because the other senders have ended.
    for (std::thread& thread : others)
        thread.join();
    // The staging folders go, even after a cancel; one that can't stays
    // recorded for a later clean-up.
    const TransferContext uncancelled;
    for (const Holder& holder : std::as_const(holders)) {
        if (!holder.entry) continue;
        bool removed = holder.path.isEmpty(); // never made
        if (!removed) {
            try {
                const HTTPTransport::Result result = send(request("DELETE", holder.path, true), uncancelled);
                const int status = result.response.status;
                removed = result.response.isSuccess() || status == 404 || status == 410;
            } catch (const Error&) {
            }
        }
        removed ? RemoteStaging::forget(*holder.entry) : RemoteStaging::release(*holder.entry);
    }
    // Thrown after the staging folders have been dealt with, so a failed upload cleans up like a
    // successful one.
    if (failure) std::rethrow_exception(failure);
}

void WebDAVClient::putInPlace(const QUrl& localFile, const QString& path, const Progress& progress,
                              bool askFirst, const TransferContext& context, const QString& holder) {
    const QString target = RemotePath::normalize(path);
    // The root always exists and can't be replaced by a file.
    if (target == u"/") throw RemoteError::exists(target);
    // The bytes go to a hidden name beside the target (or in the recorded
    // staging folder of a folder upload), which one MOVE puts in the target's
    // place when they are all there: an interrupted upload never leaves a
    // cut-off file under the target's name.
    const QString stagingName = QString::fromLatin1(TemporaryNames::uploadPrefix) +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString staging =
        RemotePath::join(holder.isEmpty() ? RemotePath::parent(target) : holder, stagingName);
    // A MOVE that may overwrite replaces a folder too, where a PUT would have
    // been refused: a folder at the target is reported as such.
    if (askFirst) {
        try {
            for (const RemoteItem& item : propfind(target, "0", false, context))
                if (item.isFolder && RemotePath::equal(item.path, target)) throw RemoteError::exists(target);
        } catch (const RemoteError& error) {
            // "Not found" means the name is free. Other failures stop the upload before anything
            // is written, because the target is then unknown.
            if (error.code != RemoteError::Code::notFound) throw;
        }
    }
    std::optional<RemoteStaging::Entry> entry;
    // A file inside a holder needs no record of its own: the holder's entry covers everything in
    // it. The record comes before the PUT, so the hidden file is known before it exists.
    if (holder.isEmpty()) entry = RemoteStaging::record(stagingServer(), staging);
    try {
        const HTTPRequest put =
            request("PUT", staging, false, {{"Content-Type", "application/octet-stream"}});
        const HTTPTransport::Result result = m_http.uploadFromFile(put, localFile, progress, context);
        // The error names the target, not the hidden name, which would mean nothing to the user.
        check(result.response, target, "PUT");
        // The last point at which a cancel leaves the target untouched; after this the MOVE
        // replaces it.
        context.checkCancelled();
        HTTPRequest move =
            request("MOVE", staging, false, {{"Destination", url(target, false)}, {"Overwrite", "T"}});
        move.waitsForServer = true;
        const HTTPTransport::Result moved = send(move, context);
        check(moved.response, target, "MOVE");
    } catch (...) {
        // Removed even when the caller's context was cancelled.
        try {
            // The caller's context may be the very reason for being here, and a request carrying
            // it would be stopped too, so the removal gets a fresh one.
            const TransferContext uncancelled;
            const HTTPTransport::Result removed = send(request("DELETE", staging, false), uncancelled);
            const int status = removed.response.status;
            if (entry) {
                // A 404 or 410 means there is nothing left to remove, so the record can go.
                // Otherwise it is released and stays for a later clean-up.
                if (removed.response.isSuccess() || status == 404 || status == 410)
                    RemoteStaging::forget(*entry);
                else
                    RemoteStaging::release(*entry);
            }
        } catch (...) {
            if (entry) RemoteStaging::release(*entry);
        }
        // Rethrows the failure that stopped the upload; one during the removal has been swallowed
        // above and doesn't replace it.
        throw;
    }
    if (entry) RemoteStaging::forget(*entry);
}

void WebDAVClient::makeFolder(const QString& path, const TransferContext& context) {
    // Makes one folder. A name already in use comes back as "exists" through the 405 case in
    // `check`.
    const HTTPTransport::Result result = send(request("MKCOL", path, true), context);
    check(result.response, path, "MKCOL");
}

void WebDAVClient::transfer(const QByteArray& method, const QString& from, const QString& to,
                            const TransferContext& context) {
    // Asked first because a folder needs a closing slash in both its address and its destination.
    // A missing source therefore fails here, before anything is changed.
    const RemoteItem item = stat(from, context);
    HTTPHeaders headers{{"Destination", url(to, item.isFolder)}, {"Overwrite", "F"}};
    // A folder is copied with everything in it.
    if (method == "COPY") headers.append(qMakePair(QByteArray("Depth"), QByteArray("infinity")));
    HTTPRequest r = request(method, from, item.isFolder, headers);
    r.waitsForServer = true; // a large tree is answered only when it is done
    const HTTPTransport::Result result = send(r, context);
    // With "Overwrite: F", 412 means the destination is taken, so the error names `to`; other
    // failures are reported against the source.
    check(result.response, result.response.status == 412 ? to : from, method);
}

void WebDAVClient::move(const QString& from, const QString& to, const TransferContext& context) {
    transfer("MOVE", from, to, context);
}

void WebDAVClient::copy(const QString& from, const QString& to, const TransferContext& context) {
    transfer("COPY", from, to, context);
}

void WebDAVClient::deleteItem(const RemoteItem& item, const TransferContext& context) {
    RemotePath::refuseRootDeletion(item.path);
    // Trusts the caller's `isFolder` and asks the server nothing beforehand, unlike `transfer`. An
    // item already gone is reported as not found, where cleanUpStaging would accept it.
    HTTPRequest r = request("DELETE", item.path, item.isFolder);
    r.waitsForServer = true; // a large tree is answered only when it is done
    const HTTPTransport::Result result = send(r, context);
    check(result.response, item.path, "DELETE");
}

} // namespace kestrove
