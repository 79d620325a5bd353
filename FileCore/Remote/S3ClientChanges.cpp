// Changes on the server: folders, copies, moves and deletions.
#include "FileCore/Remote/S3Client.h"

#include "FileCore/Remote/RemoteText.h"

#include <QtCore/QCryptographicHash>

namespace kestrove {

// Changes a bucket through signed requests, building folder operations out of work on single keys,
// since S3 stores objects under key prefixes and has no real folders. Copy and move look up the
// source, refuse a taken target, then copy key by key on the server, so no object data passes
// through this client. Move then deletes the keys it listed before copying. Deletion sends keys in
// batches and falls back to one request a key. A folder is made by storing an empty object under
// the folder's key; the root needs none, so it returns without a request.
void S3Client::makeFolder(const QString& path, const TransferContext& context) {
    if (RemotePath::normalize(path) == u"/") return;
    const QString key = folderKey(path);
    const HTTPRequest request =
        signedRequest("PUT", key, {}, {}, QString::fromLatin1(SigV4::emptyPayloadHash));
    const auto result = m_http.data(request, context);
    check(result.response, result.body, key);
}

// `exclusive` is both input and output: true asks the server to refuse an existing target, and it
// comes back false when the server can't do that.
void S3Client::copyObject(const QString& sourceKey, const QString& targetKey, bool& exclusive,
                          const TransferContext& context) const {
    // The header names the source as /bucket/key, percent-encoded from UTF-8 because a header
    // can't carry every character a key may hold.
    const QByteArray source =
        '/' + m_config.bucket.toUtf8() + '/' + SigV4::uriEncodeBytes(sourceKey.toUtf8(), false);
    HTTPHeaders headers{{"x-amz-copy-source", source}};
    if (exclusive) headers.append(qMakePair(QByteArray("If-None-Match"), QByteArray("*")));
    const HTTPRequest request =
        signedRequest("PUT", targetKey, {}, headers, QString::fromLatin1(SigV4::emptyPayloadHash));
    HTTPTransport::Result result = m_http.data(request, context);
    const int status = result.response.status;
    // The error shows the path below the root prefix: with the prefix "team/", the key
    // "team/a.txt" is reported as "/a.txt".
    if (exclusive && status == 412)
        throw RemoteError::exists(u'/' + targetKey.mid(m_config.rootPrefix.size()));
    // A 501 is enough by itself; a 400 counts only when its body carries the code NotImplemented,
    // so other bad requests still reach the check below.
    const auto reply = status == 501 || status == 400 ? S3XML::error(result.body) : std::nullopt;
    if (exclusive && (status == 501 || (reply && reply->code == u"NotImplemented"))) {
        // The server can't copy on a condition: the check made beforehand
        // is all there is.
        exclusive = false;
        // Recurses at most once, because `exclusive` is now false and this branch needs it true.
        copyObject(sourceKey, targetKey, exclusive, context);
        return;
    }
    check(result.response, result.body, targetKey);
    // S3 can answer a copy with status 200 and still put an error in the body, so a good status
    // alone doesn't prove the copy was made.
    if (const auto reply = S3XML::error(result.body))
        throw RemoteError::http(200, reply->message.isEmpty() ? reply->code : reply->message);
}

// A file gives its one key without a request; a folder gives every key listed under its prefix.
QStringList S3Client::keys(const RemoteItem& item, const TransferContext& context) const {
    if (!item.isFolder) return {objectKey(item.path)};
    const QString prefix = folderKey(item.path);
    // An empty prefix would match every key in the bucket.
    if (prefix.isEmpty()) throw RemoteError::unsupported(QStringLiteral("Changing the whole bucket at once"));
    QStringList out;
    for (const S3XML::Object& o : listPages(prefix, std::nullopt, context).objects)
        out.append(o.key);
    return out;
}

void S3Client::copyKeys(const RemoteItem& source, const QString& target, const TransferContext& context) {
    // Shared by all the copies below: once one finds that the server lacks conditional copies, the
    // remaining keys skip the attempt.
    bool exclusive = true;
    if (!source.isFolder) {
        copyObject(objectKey(source.path), objectKey(target), exclusive, context);
        return;
    }
    const QString sourcePrefix = folderKey(source.path);
    const QString targetPrefix = folderKey(target);
    // Checked before anything is listed or written, since the copies would land under the very
    // prefix being copied.
    if (RemotePath::isInside(target, source.path))
        throw RemoteError::configuration(QStringLiteral("A folder can't be copied into itself."));
    const QStringList all = keys(source, context);
    // With no keys to copy, the target would not appear at all, so it is created as an empty
    // folder.
    if (all.isEmpty()) {
        makeFolder(target, context);
        return;
    }
    for (const QString& key : all) {
        context.checkCancelled();
        // Swaps the prefix and keeps the rest: from "a/" to "d/", the key "a/b/c.txt" becomes
        // "d/b/c.txt".
        copyObject(key, targetPrefix + key.mid(sourcePrefix.size()), exclusive, context);
    }
}

// Throws `exists` when something is at `path`. S3 has no rename that refuses
// to replace, so only a clear "not found" counts as free: any other failure
// of the look-up is thrown, never taken for an empty place.
void S3Client::refuseTaken(const QString& path, const TransferContext& context) {
    try {
        stat(path, context);
    } catch (const RemoteError& e) {
        if (e.code == RemoteError::Code::notFound) return;
        throw;
    }
    throw RemoteError::exists(path);
}

void S3Client::copy(const QString& from, const QString& to, const TransferContext& context) {
    const RemoteItem source = stat(from, context);
    // Gives an early refusal for files and folders alike; the conditional copy then catches a
    // target that appears after this look-up, where the server supports it.
    refuseTaken(to, context);
    copyKeys(source, to, context);
}

void S3Client::move(const QString& from, const QString& to, const TransferContext& context) {
    const RemoteItem source = stat(from, context);
    refuseTaken(to, context);
    // Listed before copying, so an object added to the folder during the copy is not deleted. If
    // the copy throws, nothing has been deleted yet.
    const QStringList toDelete = keys(source, context);
    copyKeys(source, to, context);
    // Once the copy is complete the source goes, without stopping half-way.
    deleteKeys(toDelete, false, TransferContext());
}

void S3Client::deleteKeys(const QStringList& all, bool cancellable, const TransferContext& context) const {
    // A key with a control character can't travel in the XML body; a lone
    // key needs no batch.
    QStringList batchable, single;
    for (const QString& key : all)
        (std::any_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x20; }) ? single
                                                                                           : batchable)
            .append(key);
    // Moving the lone key out leaves `batchable` empty, so the batch loop doesn't run.
    if (batchable.size() == 1) single.append(batchable.takeFirst());
    for (const QString& key : single) {
        if (cancellable) context.checkCancelled();
        send("DELETE", key, {}, {}, context);
    }
    // The last batch may be shorter: if the batch size were 1000, 2500 keys would go as 1000, 1000
    // and 500.
    for (qsizetype from = 0; from < batchable.size(); from += deleteBatchSize) {
        if (cancellable) context.checkCancelled();
        const QStringList batch = batchable.mid(from, deleteBatchSize);
        // The MD5, the signed SHA-256 and the request must all use these same bytes; S3 expects a
        // checksum on this call.
        const QByteArray body = S3XML::deleteObjects(batch);
        const HTTPHeaders headers{
            {"Content-Type", "application/xml"},
            {"Content-MD5", QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64()}};
        const HTTPRequest request = signedRequest("POST", QString(), {{QStringLiteral("delete"), QString()}},
                                                  headers, SigV4::sha256Hex(body));
        const auto result = m_http.data(request, context, body);
        if (result.response.status == 501) {
            // No DeleteObjects on this server: one request a key.
            for (const QString& key : batch) {
                if (cancellable) context.checkCancelled();
                send("DELETE", key, {}, {}, context);
            }
            continue;
        }
        check(result.response, result.body, QString());
        // A successful status covers the request, not each key, so the answer is compared with the
        // batch. The first failure ends the work: later batches aren't sent, and keys already
        // deleted stay deleted.
        const QList<S3XML::DeleteFailure> failures = S3XML::deleteFailures(result.body, batch);
        if (failures.isEmpty()) continue;
        const S3XML::DeleteFailure& first = failures.first();
        if (first.code == u"AccessDenied") throw RemoteError::forbidden();
        const QString name = RemotePath::name(u'/' + first.key);
        // Neither code nor message means the answer didn't mention the key, so its deletion can't
        // be assumed.
        if (first.code.isEmpty() && first.message.isEmpty())
            throw RemoteError::invalidResponse(
                QStringLiteral("the answer to a delete leaves out “%1”").arg(name));
        throw RemoteError::http(200, QStringLiteral("“%1” couldn't be deleted: %2")
                                         .arg(name, first.message.isEmpty() ? first.code : first.message));
    }
}

void S3Client::deleteItem(const RemoteItem& item, const TransferContext& context) {
    RemotePath::refuseRootDeletion(item.path);
    // The contents go before the marker, and a cancel between requests leaves the remaining keys
    // in place.
    deleteKeys(keys(item, context), true, context);
    if (item.isFolder) {
        // The folder's own marker object, when it has one: a server that
        // answers a missing key with 404 had none; any other failure leaves
        // the folder on the server and is reported.
        try {
            send("DELETE", folderKey(item.path), {}, {}, context);
        } catch (const RemoteError& error) {
            if (error.code != RemoteError::Code::notFound) throw;
        }
    }
}

} // namespace kestrove
