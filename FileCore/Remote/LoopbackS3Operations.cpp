/*
 * Answers S3 requests from in-memory maps whose object bodies lie in files. handle() authenticates
 * a request, splits its path into bucket and key, and picks the operation by method, key and
 * query. Bodies go through receiveBody(), which writes them to a new file, checks length and hash,
 * and only then calls a store callback that enters the object in a map. The maps buckets and
 * uploads are read and changed under `lock`, which is released while a body arrives. Objects are
 * held by shared pointers, so a reader keeps the one it found even when its key is replaced or
 * deleted.
 */
#include "FileCore/Remote/LoopbackS3ServerState.h"

#include "FileCore/Remote/RemoteText.h"
#include "FileCore/Remote/SigV4.h"
#include "FileCore/Remote/XMLElementNode.h"
#include "platform/FileDescriptor.h"

#include <QCryptographicHash>
#include <QMap>
#include <cerrno>
#include <openssl/evp.h>
#include <sys/socket.h>

namespace kestrove {

using namespace kestrove::LoopbackS3;

namespace {

// Computes a SHA-256 on its own thread over a ring of four slots. One thread fills: it calls
// slot(), writes into it, then submit(), and at the end finish(). The filling side advances
// m_filled and the hashing side m_hashed, so the slots from m_hashed up to m_filled belong to the
// hasher and the others are free. Only one thread may fill, because slot() does not reserve what
// it returns.
class BodyHasher {
public:
    // Four slots of 128 KiB make a ring of 512 KiB, the most that can be received ahead of the
    // hashing.
    static constexpr int64_t slotSize = 128 * 1024;
    static constexpr int slotCount = 4;

    BodyHasher() : m_buffer(slotSize * slotCount, Qt::Uninitialized), m_ctx(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
        // Started in the constructor's body, not in the initialiser list: m_thread is declared
        // before the mutex, the condition variable and the counters, and run() uses them at once.
        m_thread = std::thread([this] { run(); });
    }
    ~BodyHasher() {
        // Joins the thread before the context it hashes into is freed; destroying a std::thread
        // that is still joinable would end the program.
        finish();
        EVP_MD_CTX_free(m_ctx);
    }
    BodyHasher(const BodyHasher&) = delete;
    BodyHasher& operator=(const BodyHasher&) = delete;

    // The next slot to fill (waits while every slot is still being hashed).
    char* slot() {
        std::unique_lock g(m_lock);
        // The counters only grow, and their difference is the number of slots waiting or being
        // hashed. With m_filled 6 and m_hashed 2 all four are taken and this waits; once m_hashed
        // is 3, slot 6 % 4 = 2 is free again.
        m_changed.wait(g, [this] { return m_filled - m_hashed < slotCount; });
        return m_buffer.data() + (m_filled % slotCount) * slotSize;
    }
    // Hands the slot returned by slot() over with its first `length` bytes.
    void submit(int64_t length) {
        {
            std::lock_guard g(m_lock);
            // The length is stored before m_filled grows, both under the lock, so run() can't see
            // a slot without its length. The last slot of a body is usually shorter than slotSize.
            m_lengths[m_filled % slotCount] = length;
            ++m_filled;
        }
        m_changed.notify_all();
    }
    // Waits for every slot handed over; the digest of all of them.
    QByteArray finish() {
        // Only the first call joins the thread and closes the digest; later ones, such as the
        // destructor's, find it no longer joinable and return the kept result.
        if (m_thread.joinable()) {
            {
                std::lock_guard g(m_lock);
                // Set under the lock so that run() can't miss it between testing its condition and
                // going to sleep.
                m_done = true;
            }
            m_changed.notify_all();
            m_thread.join();
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(m_ctx, digest, &length);
            m_digest = QByteArray(reinterpret_cast<const char*>(digest), int(length));
        }
        return m_digest;
    }

private:
    void run() {
        std::unique_lock g(m_lock);
        for (;;) {
            m_changed.wait(g, [this] { return m_hashed < m_filled || m_done; });
            // Being done is not enough to stop: with m_filled 3, m_hashed 1 and m_done set, two
            // more slots are hashed before the counters meet and the thread returns.
            if (m_hashed == m_filled) return;
            const int index = int(m_hashed % slotCount);
            const int64_t length = m_lengths[index];
            // Hashing runs without the lock, so the other thread can fill further slots meanwhile.
            // The slot in work can't be handed out again, because m_hashed moves on only
            // afterwards.
            g.unlock();
            EVP_DigestUpdate(m_ctx, m_buffer.constData() + index * slotSize, size_t(length));
            g.lock();
            ++m_hashed;
            m_changed.notify_all();
        }
    }

    QByteArray m_buffer;
    EVP_MD_CTX* m_ctx;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_lengths[slotCount] = {};
    uint64_t m_filled = 0; // slots handed over
    uint64_t m_hashed = 0; // slots hashed
    bool m_done = false;
    QByteArray m_digest;
};

} // namespace

// ---------------------------------------------------------------- operations

Reply LoopbackS3Server::State::receiveBody(int fd, const Request& request, const QByteArray& leftover,
                                           const QByteArray& payloadHash,
                                           const std::function<Reply(std::shared_ptr<StoredObject>)>& store,
                                           bool& bodyConsumed) {
    // The requests refused here, before a byte of the body is read, leave bodyConsumed as the
    // caller set it; it becomes true only after the receiving loop.
    if (request.header("Transfer-Encoding"))
        return errorReply(501, "NotImplemented", QStringLiteral("Chunked bodies aren't supported."));
    const auto lengthText = request.header("Content-Length");
    const auto declared = lengthText ? RemoteText::parseCount(lengthText->trimmed()) : std::nullopt;
    const int64_t length = declared.value_or(-1);
    if (!declared)
        return errorReply(411, "MissingContentLength",
                          QStringLiteral("You must provide the Content-Length HTTP header."));
    // A client that sent this header holds its body back until it gets the interim answer, so it
    // must go out before the first recv. The 25 is the length of that answer with its blank line.
    if (request.header("Expect").value_or(QByteArray()).toLower() == "100-continue")
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    const QByteArray file = newFilePath("o");
    FileDescriptor out = FileDescriptor::openForWriting(file, true);
    // The object is made with the declared length before its bytes are there. That is sound only
    // because store() is not reached unless exactly that many bytes have arrived. The ETag is
    // random, not a digest of the content, so storing the same bytes twice gives two ETags.
    auto object = makeObject(file, length, '"' + randomHex(16) + '"');
    const bool verify = payloadHash != SigV4::unsignedPayload;
    // A signed body is hashed on a second thread while this one receives and
    // stores it, so the check costs no time on the wire.
    std::optional<BodyHasher> hasher;
    // The hashing thread exists only for a signed body; an unsigned one is received through a
    // plain buffer instead.
    if (verify) hasher.emplace();
    int64_t received = 0;
    // leftover holds the bytes of the body that were read together with the headers. It is cut at
    // the declared length, since it may hold more than that.
    const int64_t first = std::min<int64_t>(leftover.size(), length);
    out.writeAll(leftover.constData(), first);
    // The hasher takes at most one slot at a time, so the leftover is cut up: 300 KiB go in as
    // 128, 128 and 44 KiB. Without a hasher the loop doesn't run.
    for (int64_t done = 0; hasher && done < first; done += BodyHasher::slotSize) {
        const int64_t n = std::min(BodyHasher::slotSize, first - done);
        memcpy(hasher->slot(), leftover.constData() + done, size_t(n));
        hasher->submit(n);
    }
    received = first;
    QByteArray own;
    if (!hasher) own.resize(1 << 20);
    const int64_t step = hasher ? BodyHasher::slotSize : own.size();
    while (received < length && !stopping) {
        // With a hasher the socket is read straight into a ring slot, which saves a copy. slot()
        // may wait here, which holds the receiving back to the speed of the hashing.
        char* buffer = hasher ? hasher->slot() : own.data();
        const int64_t want = std::min(step, length - received);
        int64_t filled = 0;
        // recv may return a few bytes at a time, so the buffer is filled up before it is passed
        // on; otherwise small reads would use up the four slots. An end of the stream or an error
        // leaves it short.
        while (filled < want && !stopping) {
            const ssize_t n = ::recv(fd, buffer + filled, size_t(want - filled), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += n;
        }
        // The slot taken above may simply be left: without submit() it is not counted, and the
        // hasher never looks at it.
        if (filled == 0) break;
        out.writeAll(buffer, filled);
        if (hasher) hasher->submit(filled);
        received += filled;
        // A short buffer means the stream ended, failed or the server is stopping. Its bytes have
        // been written and counted by now, so the length check below sees the true total.
        if (filled < want) break;
    }
    // Waits for the hasher also when the body came up short, so no thread is still at work when
    // the function returns.
    const QByteArray digest = hasher ? hasher->finish() : QByteArray();
    out.close();
    bodyConsumed = true;
    if (received < length)
        return errorReply(
            400, "IncompleteBody",
            QStringLiteral(
                "You did not provide the number of bytes specified by the Content-Length HTTP header."));
    // toHex() gives lower-case digits and the comparison is exact, so payloadHash has to be lower
    // case too. A mismatch returns before store(), and the maps stay as they were.
    if (verify && digest.toHex() != payloadHash)
        return errorReply(
            400, "XAmzContentSHA256Mismatch",
            QStringLiteral("The provided 'x-amz-content-sha256' header does not match what was computed."));
    return store(object);
}

// Tries the cases in order, and the order matters: an empty key means a bucket operation, and the
// queries that turn a GET or POST into a multipart call are tested before the plain object calls.
// Two cases read their body with receiveSmallBody() and the PUTs with receiveBody(); the others
// leave bodyConsumed alone.
Reply LoopbackS3Server::State::handle(int fd, const Request& request, const QByteArray& leftover,
                                      bool& bodyConsumed, const Fault& fault) {
    // Handed to authenticate() and then on to the calls that receive a body, which compare it with
    // the hash of what arrived.
    QByteArray payloadHash;
    if (auto denied = authenticate(request, payloadHash)) return *denied;

    // Path style: /bucket/key
    const QByteArray path = request.path();
    if (!path.startsWith('/'))
        return errorReply(400, "InvalidURI", QStringLiteral("Couldn't parse the URI."));
    // The path is split while still percent-encoded, so an encoded slash can't act as the
    // separator: "/b/x%2Fy" is bucket "b" and key "x/y". Both "/b" and "/b/" give an empty key and
    // so address the bucket itself.
    const qsizetype slash = path.indexOf('/', 1);
    const auto bucketText = RemoteText::percentDecode(slash < 0 ? path.mid(1) : path.mid(1, slash - 1));
    const auto keyText = RemoteText::percentDecode(slash < 0 ? QByteArray() : path.mid(slash + 1));
    if (!bucketText || !keyText)
        return errorReply(400, "InvalidURI", QStringLiteral("Couldn't parse the URI."));
    const QByteArray bucket = *bucketText;
    const QByteArray key = *keyText;
    {
        // Held for this look-up only. The operations below take the lock themselves, and one that
        // receives a body would otherwise keep other requests waiting for a slow client.
        std::lock_guard g(lock);
        if (!buckets.count(bucket))
            return errorReply(404, "NoSuchBucket", QStringLiteral("The specified bucket does not exist"),
                              bucket);
    }
    QMap<QString, QString> query;
    // insert() overwrites, so of a repeated name the last value counts.
    for (const auto& [name, value] : SigV4::queryItemsOfQuery(request.query()))
        query.insert(name, value);
    const QByteArray method = request.method;

    if (key.isEmpty()) {
        if (method == "GET" && query.value(QStringLiteral("list-type")) == u"2") {
            if (!options.continuesListingsV2 && query.contains(QStringLiteral("continuation-token")))
                return errorReply(501, "NotImplemented", QStringLiteral("A header you provided implies functionality that is not implemented."));
            return list(bucket, request);
        }
        // A GET of the bucket without one of these three names is a listing of the first version;
        // list() tells the versions apart again by list-type.
        if (method == "GET" && !query.contains(QStringLiteral("location")) &&
            !query.contains(QStringLiteral("uploads")) && !query.contains(QStringLiteral("versioning")))
            return list(bucket, request);
        if (method == "POST" && query.contains(QStringLiteral("delete"))) {
            QByteArray body;
            const Reply received = receiveSmallBody(fd, request, leftover, payloadHash, bodyConsumed, body);
            // Status 200 is the sign that body has been filled; with another status the reply is
            // already the error to send.
            if (received.status != 200) return received;
            return deleteObjects(bucket, request, body);
        }
        if (method == "GET" && query.contains(QStringLiteral("uploads"))) {
            // ListMultipartUploads, in one page.
            if (!options.listsUploads)
                return errorReply(501, "NotImplemented",
                                  QStringLiteral("A header you provided implies functionality that is not implemented."));
            const QByteArray prefix = query.value(QStringLiteral("prefix")).toUtf8();
            QByteArray xml =
                "<ListMultipartUploadsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
                xmlEscape(bucket) + "</Bucket><IsTruncated>false</IsTruncated>";
            std::lock_guard g(lock);
            for (const auto& [id, upload] : uploads)
                if (upload.bucket == bucket && upload.key.startsWith(prefix))
                    xml += "<Upload><Key>" + xmlEscape(upload.key) + "</Key><UploadId>" + id +
                           "</UploadId><Initiated>" + isoDate(upload.initiated) + "</Initiated></Upload>";
            return xmlReply(xml + "</ListMultipartUploadsResult>");
        }
        // What gets here is a HEAD of the bucket or a GET asking for its location or versioning.
        // The bucket is known to exist, so the default reply will do.
        if (method == "HEAD" || method == "GET") return Reply{};
        return errorReply(501, "NotImplemented", QStringLiteral("This bucket operation isn't supported."));
    }

    // Has to come before the plain GET below, which would otherwise answer with the object stored
    // under the key.
    if (method == "GET" && query.contains(QStringLiteral("uploadId"))) {
        // ListParts, in one page.
        std::lock_guard g(lock);
        const auto upload = uploads.find(query.value(QStringLiteral("uploadId")).toUtf8());
        if (upload == uploads.end() || upload->second.key != key)
            return errorReply(404, "NoSuchUpload", QStringLiteral("The specified upload does not exist."));
        QByteArray xml = "<ListPartsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Key>" +
                         xmlEscape(key) + "</Key><IsTruncated>false</IsTruncated>";
        for (const auto& [number, part] : upload->second.parts)
            xml += "<Part><PartNumber>" + QByteArray::number(number) + "</PartNumber><ETag>" + part->etag +
                   "</ETag><Size>" + QByteArray::number(part->size) + "</Size></Part>";
        return xmlReply(xml + "</ListPartsResult>");
    }

    if (method == "GET" || method == "HEAD") return getObject(bucket, key, request, method == "HEAD", fault);

    if (method == "DELETE") {
        if (query.contains(QStringLiteral("uploadId"))) {
            std::lock_guard g(lock);
            if (!uploads.erase(query.value(QStringLiteral("uploadId")).toUtf8()))
                return errorReply(404, "NoSuchUpload",
                                  QStringLiteral("The specified upload does not exist."));
        } else {
            std::lock_guard g(lock);
            // The result of erase() is not looked at: deleting a key that isn't there gets the
            // same 204. Aborting an unknown upload above is an error instead.
            buckets[bucket].erase(key);
        }
        Reply r;
        r.status = 204;
        return r;
    }

    if (method == "POST" && query.contains(QStringLiteral("uploads"))) {
        const QByteArray id = randomHex(16);
        {
            std::lock_guard g(lock);
            // Starts with no parts and lives outside the bucket, so listings and GETs see nothing
            // of it until completeUpload() stores the joined object.
            uploads[id] = Upload{bucket, key, {}};
        }
        return xmlReply(
            "<InitiateMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
            xmlEscape(bucket) + "</Bucket><Key>" + xmlEscape(key) + "</Key><UploadId>" + id +
            "</UploadId></InitiateMultipartUploadResult>");
    }

    if (method == "POST" && query.contains(QStringLiteral("uploadId"))) {
        QByteArray body;
        const Reply received = receiveSmallBody(fd, request, leftover, payloadHash, bodyConsumed, body);
        if (received.status != 200) return received;
        return completeUpload(bucket, key, query.value(QStringLiteral("uploadId")).toUtf8(), body, request);
    }

    if (method == "PUT") {
        // Tested before the copy and before a body is read, so with conditional writes turned off
        // neither kind of PUT can ignore the condition silently and overwrite an object.
        if (request.header("If-None-Match") && !options.conditionalWrites)
            return errorReply(
                501, "NotImplemented",
                QStringLiteral("A header you provided implies functionality that is not implemented"));
        if (auto source = request.header("x-amz-copy-source"))
            return copyObject(bucket, key, *source, request);
        if (query.contains(QStringLiteral("uploadId"))) {
            const QByteArray id = query.value(QStringLiteral("uploadId")).toUtf8();
            const auto partNumber = RemoteText::parseCount(query.value(QStringLiteral("partNumber")));
            // Clamped while still 64 bits wide: 4294967297 cast straight to int would usually
            // become 1 and pass as a valid part, but this makes it 10001, which is refused. A
            // missing or unreadable number becomes 0 and is refused too.
            const int number = int(std::min<int64_t>(partNumber.value_or(0), 10001));
            if (number < 1 || number > 10000)
                return errorReply(
                    400, "InvalidArgument",
                    QStringLiteral("Part number must be an integer between 1 and 10000, inclusive"));
            {
                // An unknown upload is refused before its body is received. The lock is not kept,
                // so the callback has to look the upload up again: it may be aborted or completed
                // while the part arrives.
                std::lock_guard g(lock);
                if (!uploads.count(id))
                    return errorReply(404, "NoSuchUpload",
                                      QStringLiteral("The specified upload does not exist."));
            }
            return receiveBody(
                fd, request, leftover, payloadHash,
                [&](std::shared_ptr<StoredObject> o) {
                    std::lock_guard g(lock);
                    auto u = uploads.find(id);
                    if (u == uploads.end())
                        return errorReply(404, "NoSuchUpload",
                                          QStringLiteral("The specified upload does not exist."));
                    // Sending a part number again replaces the earlier part, and its ETag with it.
                    u->second.parts[number] = o;
                    Reply r;
                    r.headers.append(Header{"ETag", o->etag});
                    return r;
                },
                bodyConsumed);
        }
        return receiveBody(
            fd, request, leftover, payloadHash,
            [&](std::shared_ptr<StoredObject> o) {
                std::lock_guard g(lock);
                // Tested after the whole body is in and under the same lock as the assignment, so
                // of two PUTs racing with "If-None-Match: *" for a free key only one can store its
                // object.
                if (refusesToReplace(request, bucket, key)) return preconditionFailed();
                buckets[bucket][key] = o;
                Reply r;
                r.headers.append(Header{"ETag", o->etag});
                return r;
            },
            bodyConsumed);
    }
    return errorReply(405, "MethodNotAllowed", QStringLiteral("The specified method is not allowed."));
}

// Walks the bucket's sorted keys once from a starting key, gathering objects and folded prefixes
// until the prefix no longer matches or the page is full. The two versions of the listing differ
// in how the start is found and how the next page is named.
Reply LoopbackS3Server::State::list(const QByteArray& bucket, const Request& request) {
    QMap<QString, QString> query;
    for (const auto& [name, value] : SigV4::queryItemsOfQuery(request.query()))
        query.insert(name, value);
    const QByteArray prefix = query.value(QStringLiteral("prefix")).toUtf8();
    const bool encode = query.value(QStringLiteral("encoding-type")) == u"url";
    const auto text = [encode](const QByteArray& name) {
        return encode ? formEncoded(name) : xmlEscape(name);
    };
    const QByteArray delimiter = query.value(QStringLiteral("delimiter")).toUtf8();
    // A request can lower the server's own limit but not raise it: with options.maxKeys 1000,
    // max-keys=5000 still gives 1000. An unreadable value counts as 0.
    int maxKeys = options.maxKeys;
    if (query.contains(QStringLiteral("max-keys")))
        maxKeys = int(std::min<int64_t>(
            maxKeys, RemoteText::parseCount(query.value(QStringLiteral("max-keys"))).value_or(0)));
    // The first version of the listing continues after its marker, a key;
    // the second at its continuation token.
    const bool firstVersion = query.value(QStringLiteral("list-type")) != u"2";
    QByteArray start = prefix;
    const QString token = query.value(QStringLiteral("continuation-token"));
    const QByteArray marker = query.value(QStringLiteral("marker")).toUtf8();
    if (!firstVersion && !token.isEmpty()) {
        // The token is the encoded first key that was not returned, so the walk resumes at that
        // key and not after it. If it has been deleted meanwhile, lower_bound finds the one that
        // follows.
        const QByteArray resume = QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding);
        if (resume > start) start = resume;
    }
    if (firstVersion && !marker.isEmpty()) {
        // The first key after the marker (a common prefix as marker skips what it holds).
        const QByteArray after = marker.endsWith(delimiter.isEmpty() ? QByteArray("\0") : delimiter)
                                     ? pastPrefix(marker)
                                     : marker + '\0';
        // The start only moves forward; a marker that sorts before the prefix leaves it at the
        // prefix.
        if (after > start) start = after;
    }
    QByteArray contents, prefixes;
    int count = 0;
    bool truncated = false;
    QByteArray next, last;
    {
        std::lock_guard g(lock);
        const auto& objects = buckets[bucket];
        for (auto it = objects.lower_bound(start); it != objects.end();) {
            const QByteArray& k = it->first;
            // Keys with the same prefix stand together in the sorted map, so the first one without
            // it ends the listing.
            if (!k.startsWith(prefix)) break;
            // Tested only once a further match is found, so a page that is exactly full is not
            // called truncated: with maxKeys 2, two matching keys give false, and a third gives
            // true and becomes next.
            if (count >= maxKeys) {
                truncated = true;
                next = k;
                break;
            }
            // The search starts behind the prefix, so delimiters within it don't fold anything.
            // With prefix "a/" and delimiter "/", the key "a/b/c" has its delimiter at 3 and is
            // folded into "a/b/".
            const qsizetype d = delimiter.isEmpty() ? -1 : k.indexOf(delimiter, prefix.size());
            if (d >= 0) {
                const QByteArray common = k.left(d + delimiter.size());
                prefixes += "<CommonPrefixes><Prefix>" + text(common) + "</Prefix></CommonPrefixes>";
                last = common;
                ++count;
                // Jumps over the other keys under this common prefix. They would give the same
                // entry again, and a folder of thousands of keys counts as one towards maxKeys.
                it = objects.lower_bound(pastPrefix(common));
                continue;
            }
            const StoredObject& o = *it->second;
            contents += "<Contents><Key>" + text(k) + "</Key><LastModified>" + isoDate(o.modified) +
                        "</LastModified><ETag>" + xmlEscape(o.etag) + "</ETag><Size>" +
                        QByteArray::number(qlonglong(o.size)) +
                        "</Size><StorageClass>STANDARD</StorageClass></Contents>";
            last = k;
            ++count;
            ++it;
        }
    }
    QByteArray xml = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>" +
                     xmlEscape(bucket) + "</Name><Prefix>" + text(prefix) + "</Prefix>";
    if (firstVersion)
        xml += "<Marker>" + text(marker) + "</Marker>";
    else if (!token.isEmpty())
        xml += "<ContinuationToken>" + xmlEscape(token.toUtf8()) + "</ContinuationToken>";
    if (!firstVersion) xml += "<KeyCount>" + QByteArray::number(count) + "</KeyCount>";
    xml += "<MaxKeys>" + QByteArray::number(maxKeys) + "</MaxKeys>";
    if (!delimiter.isEmpty()) xml += "<Delimiter>" + text(delimiter) + "</Delimiter>";
    if (encode) xml += "<EncodingType>url</EncodingType>";
    xml += QByteArray("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    // The first version names its next marker only with a delimiter; without
    // one the client continues after the last key it got.
    if (truncated && firstVersion && !delimiter.isEmpty()) xml += "<NextMarker>" + text(last) + "</NextMarker>";
    // The base64 alphabet for URLs lets a key with any bytes pass through the XML and come back in
    // a query; list() undoes it when the token returns.
    if (truncated && !firstVersion)
        xml += "<NextContinuationToken>" + next.toBase64(QByteArray::Base64UrlEncoding) +
               "</NextContinuationToken>";
    xml += contents + prefixes + "</ListBucketResult>";
    return xmlReply(xml);
}

Reply LoopbackS3Server::State::getObject(const QByteArray& bucket, const QByteArray& key,
                                         const Request& request, bool head, const Fault& fault) {
    std::shared_ptr<StoredObject> object;
    {
        std::lock_guard g(lock);
        auto& objects = buckets[bucket];
        auto it = objects.find(key);
        // Copying the shared pointer lets the lock go at once. The reply goes on using this object
        // even if the key is overwritten or deleted before the body has been sent.
        if (it != objects.end()) object = it->second;
    }
    if (!object) {
        Reply r = errorReply(404, "NoSuchKey", QStringLiteral("The specified key does not exist."), key);
        r.headOnly = head;
        return r;
    }
    Reply r;
    r.headOnly = head;
    r.object = object;
    r.from = 0;
    r.length = object->size;
    r.headers.append(Header{"ETag", object->etag});
    r.headers.append(Header{"Last-Modified", httpDate(object->modified)});
    r.headers.append(Header{"Accept-Ranges", "bytes"});
    r.headers.append(Header{"Content-Type", "application/octet-stream"});
    const auto range = request.header("Range");
    // The fault makes the server act like one without range support: the whole object goes out
    // with the default status, though the client asked for a part.
    bool useRange = range.has_value() && !fault.ignoreRange;
    if (useRange) {
        if (const auto ifRange = request.header("If-Range"))
            useRange = *ifRange == object->etag || *ifRange == httpDate(object->modified);
    }
    if (useRange && range->startsWith("bytes=")) {
        const QByteArray spec = range->mid(6);
        const qsizetype dash = spec.indexOf('-');
        // For an object of 1000 bytes, "bytes=200-" has no last byte and takes 999, so 800 bytes
        // are sent from 200. "bytes=0-4999" is cut to 999 as well.
        const auto firstByte = RemoteText::parseCount(spec.left(dash));
        const auto lastByte = dash >= 0 && dash + 1 < spec.size() ? RemoteText::parseCount(spec.mid(dash + 1))
                                                                  : std::optional<int64_t>(object->size - 1);
        // A dash at 0 is the form that asks for the last bytes, such as "bytes=-500". It isn't
        // handled as a range, and the whole object is sent.
        if (firstByte && lastByte && dash > 0) {
            const int64_t first = *firstByte;
            const int64_t last = std::min(*lastByte, object->size - 1);
            if (first >= object->size) {
                Reply bad =
                    errorReply(416, "InvalidRange", QStringLiteral("The requested range is not satisfiable"));
                bad.headers.append(
                    Header{"Content-Range", "bytes */" + QByteArray::number(qlonglong(object->size))});
                return bad;
            }
            r.status = 206;
            r.from = first;
            r.length = last - first + 1;
            r.headers.append(Header{"Content-Range", "bytes " + QByteArray::number(qlonglong(first)) + '-' +
                                                         QByteArray::number(qlonglong(last)) + '/' +
                                                         QByteArray::number(qlonglong(object->size))});
        }
    }
    return r;
}

Reply LoopbackS3Server::State::copyObject(const QByteArray& bucket, const QByteArray& key,
                                          const QByteArray& source, const Request& request) {
    // The leading slash is optional. A source that can't be decoded becomes empty and, having no
    // slash, is refused just below, as is one with an empty bucket name.
    const QByteArray decoded =
        RemoteText::percentDecode(source.startsWith('/') ? source.mid(1) : source).value_or(QByteArray());
    const qsizetype slash = decoded.indexOf('/');
    if (slash <= 0)
        return errorReply(
            400, "InvalidArgument",
            QStringLiteral("Copy Source must mention the source bucket and key: sourcebucket/sourcekey"));
    const QByteArray sourceBucket = decoded.left(slash);
    const QByteArray sourceKey = decoded.mid(slash + 1);
    std::shared_ptr<StoredObject> object;
    {
        std::lock_guard g(lock);
        auto b = buckets.find(sourceBucket);
        if (b == buckets.end())
            return errorReply(404, "NoSuchBucket", QStringLiteral("The specified bucket does not exist"));
        auto o = b->second.find(sourceKey);
        if (o == b->second.end())
            return errorReply(404, "NoSuchKey", QStringLiteral("The specified key does not exist."),
                              sourceKey);
        // The source is held by its pointer while the lock is released, so the copy is of the
        // object found here, whatever happens to its key before the second lock.
        object = o->second;
    }
    // The copy gets an ETag of its own, so comparing it with the source's ETag says nothing about
    // the content.
    auto copy = makeComposite({object}, '"' + randomHex(16) + '"');
    {
        std::lock_guard g(lock);
        if (refusesToReplace(request, bucket, key)) return preconditionFailed();
        buckets[bucket][key] = copy;
    }
    return xmlReply("<CopyObjectResult><LastModified>" + isoDate(copy->modified) + "</LastModified><ETag>" +
                    xmlEscape(copy->etag) + "</ETag></CopyObjectResult>");
}

// Joins the listed parts into one object in three steps: copy the upload under the lock, check the
// client's list against that copy without it, then store the result under the lock. A refused list
// changes nothing, so the client can correct it and try again.
Reply LoopbackS3Server::State::completeUpload(const QByteArray& bucket, const QByteArray& key,
                                              const QByteArray& uploadId, const QByteArray& body,
                                              const Request& request) {
    XMLElementNode::Pointer root;
    try {
        root = XMLElementNode::parse(body);
    } catch (const std::exception&) {
        return errorReply(400, "MalformedXML", QStringLiteral("The XML you provided was not well-formed."));
    }
    Upload upload;
    {
        std::lock_guard g(lock);
        auto u = uploads.find(uploadId);
        if (u == uploads.end() || u->second.key != key || u->second.bucket != bucket)
            return errorReply(404, "NoSuchUpload", QStringLiteral("The specified upload does not exist."));
        // A copy of the record, with shared pointers to its parts. A part sent again while the
        // list is checked doesn't change what is being joined.
        upload = u->second;
    }
    QList<std::shared_ptr<StoredObject>> parts;
    int previous = 0;
    const auto listed = root->all(QStringLiteral("Part"));
    if (root->name != u"CompleteMultipartUpload" || listed.isEmpty())
        return errorReply(400, "MalformedXML", QStringLiteral("The XML you provided was not well-formed."));
    for (const auto& part : listed) {
        // The same clamp as for uploading a part. A missing or unreadable number becomes 0 and
        // fails the order test; 10001 passes that but is never found, as handle() stores no part
        // above 10000.
        const int number =
            part->child(QStringLiteral("PartNumber"))
                ? int(std::min<int64_t>(
                      RemoteText::parseCount(part->child(QStringLiteral("PartNumber"))->text.trimmed())
                          .value_or(0),
                      10001))
                : 0;
        const QString etag = part->child(QStringLiteral("ETag"))
                                 ? part->child(QStringLiteral("ETag"))->text.trimmed()
                                 : QString();
        // Strictly ascending, starting above 0: 1, 3, 7 is fine, as gaps are allowed, but 1, 3, 3
        // is refused at the second 3.
        if (number <= previous)
            return errorReply(400, "InvalidPartOrder",
                              QStringLiteral("The list of parts was not in ascending order."));
        previous = number;
        auto it = upload.parts.find(number);
        // Stored ETags include their quotation marks. Some clients list them without, so the text
        // is compared both as it is and with quotes added.
        if (it == upload.parts.end() ||
            (etag.toUtf8() != it->second->etag && '"' + etag.toUtf8() + '"' != it->second->etag))
            return errorReply(400, "InvalidPart",
                              QStringLiteral("One or more of the specified parts could not be found."));
        parts.append(it->second);
    }
    // The last part is exempt from the minimum of 5 MiB: parts of 5 MiB and 1 KiB are accepted,
    // the reverse order is not, and a single part may have any size.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (parts[i]->size < 5 * 1024 * 1024)
            return errorReply(
                400, "EntityTooSmall",
                QStringLiteral("Your proposed upload is smaller than the minimum allowed object size."));
    // The number of parts joined ends the ETag, as in S3: one made of three parts ends in "-3".
    auto object = makeComposite(parts, '"' + randomHex(16) + '-' + QByteArray::number(parts.size()) + '"');
    {
        std::lock_guard g(lock);
        // Tested before the upload is erased, so a refused completion keeps its parts and can
        // still be repeated or aborted. When it succeeds, uploaded parts that the client didn't
        // list go away with the record.
        if (refusesToReplace(request, bucket, key)) return preconditionFailed();
        uploads.erase(uploadId);
        buckets[bucket][key] = object;
    }
    return xmlReply(
        "<CompleteMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
        xmlEscape(bucket) + "</Bucket><Key>" + xmlEscape(key) + "</Key><ETag>" + xmlEscape(object->etag) +
        "</ETag></CompleteMultipartUploadResult>");
}

// The caller must hold `lock`, and keep it until the object is stored, or the answer may be out of
// date. Only the condition "*" is looked at; another value counts as no condition.
bool LoopbackS3Server::State::refusesToReplace(const Request& request, const QByteArray& bucket,
                                               const QByteArray& key) const {
    const auto condition = request.header("If-None-Match");
    if (!condition || condition->trimmed() != "*") return false;
    // find() and not the [] operator, which would add a missing bucket and can't be used in a
    // const method.
    const auto b = buckets.find(bucket);
    return b != buckets.end() && b->second.count(key);
}

// Reads a request document into memory by way of receiveBody(), so it gets the same checks of
// length and hash as an object. The callback runs only after these pass; on an error body is left
// untouched. The object is not entered in a map, it serves just to read its file back.
Reply LoopbackS3Server::State::receiveSmallBody(int fd, const Request& request, const QByteArray& leftover,
                                                const QByteArray& payloadHash, bool& bodyConsumed,
                                                QByteArray& body) {
    return receiveBody(
        fd, request, leftover, payloadHash,
        [&](std::shared_ptr<StoredObject> o) {
            FileDescriptor in = FileDescriptor::openForReading(o->file);
            body.resize(o->size);
            in.readFully(body.data(), body.size());
            return Reply{};
        },
        bodyConsumed);
}

Reply LoopbackS3Server::State::deleteObjects(const QByteArray& bucket, const Request& request,
                                             const QByteArray& body) {
    const auto md5 = request.header("Content-MD5");
    if (!md5)
        return errorReply(400, "InvalidRequest",
                          QStringLiteral("Missing required header for this request: Content-MD5"));
    // The header holds the base64 of the 16 raw digest bytes, not of their hex text. It is
    // compared before the XML is parsed, so a damaged list deletes nothing.
    if (*md5 != QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64())
        return errorReply(400, "BadDigest",
                          QStringLiteral("The Content-MD5 you specified did not match what we received."));
    XMLElementNode::Pointer root;
    try {
        root = XMLElementNode::parse(body);
    } catch (const std::exception&) {
        // An empty root takes unreadable XML to the same reply as a document with the wrong root
        // element.
        root.reset();
    }
    const auto malformed = [] {
        return errorReply(400, "MalformedXML", QStringLiteral("The XML you provided was not well-formed."));
    };
    if (!root || root->name != u"Delete") return malformed();
    const auto objects = root->all(QStringLiteral("Object"));
    if (objects.isEmpty() || objects.size() > 1000) return malformed();
    const auto quiet = root->child(QStringLiteral("Quiet"));
    // In quiet mode the keys are deleted just the same, but the result holds no entry for them.
    const bool isQuiet = quiet && quiet->text.trimmed() == u"true";
    QByteArray entries;
    for (const auto& object : objects) {
        const auto key = object->child(QStringLiteral("Key"));
        if (!key) return malformed();
        const QByteArray name = key->text.toUtf8();
        {
            std::lock_guard g(lock);
            // As with a single DELETE, a key that wasn't there is reported as deleted. The lock is
            // taken anew for each key, so other requests can run in between and may see part of
            // the list gone.
            buckets[bucket].erase(name);
        }
        if (!isQuiet) entries += "<Deleted><Key>" + xmlEscape(name) + "</Key></Deleted>";
    }
    return xmlReply("<DeleteResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + entries +
                    "</DeleteResult>");
}

} // namespace kestrove
