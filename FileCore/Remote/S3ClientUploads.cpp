// Uploads to S3: single PUTs, multipart uploads with their parts read and
// hashed in one pass, and the unfinished uploads a failure leaves behind.
#include "FileCore/Remote/S3Client.h"

#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/RemoteText.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <algorithm>
#include <future>
#include <memory>
#include <openssl/evp.h>

namespace kestrove {

namespace {

// One part of a file being uploaded and the SHA-256 of its bytes (lowercase hex).
struct Piece {
    QByteArray bytes;
    QString hash;
};

// Reads up to `length` bytes from the current position into `piece` (reusing
// its allocation) and hashes them in the same pass, chunk by chunk while each
// chunk is still in the cache. Returns the bytes read: fewer than `length`
// only when the file ended first. Throws URLError when a read fails.
int64_t readPiece(FileDescriptor& in, int64_t length, Piece& piece) {
    constexpr int64_t chunk = 256 * 1024;
    piece.bytes.resize(qsizetype(length));
    char* data = piece.bytes.data();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) throw std::bad_alloc();
    int64_t done = 0;
    while (done < length) {
        const int64_t n = in.read(data + done, std::min(chunk, length - done));
        if (n < 0) throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(in.error()));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), data + done, size_t(n));
        done += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestLength);
    piece.bytes.resize(qsizetype(done));
    piece.hash =
        SigV4::hex(QByteArray::fromRawData(reinterpret_cast<const char*>(digest), int(digestLength)));
    return done;
}

} // namespace

// ---------------------------------------------------------------- uploads

int64_t S3Client::partSize(int64_t size, int64_t minimum) {
    const int64_t n = (size + 9999) / 10000;
    const int64_t p = std::max(n, minimum);
    constexpr int64_t mebibyte = 1048576;
    return (p + mebibyte - 1) / mebibyte * mebibyte;
}

QString S3Client::stagingServer() const {
    return QStringLiteral("s3 ") + m_config.resolvedEndpoint().toString() + u' ' + m_config.bucket + u' ' +
           m_config.accessKey + u' ' + m_config.rootPrefix;
}

void S3Client::cleanUpStaging(const TransferContext& context) const {
    if (m_config.refusal()) return;
    const QString emptyHash = QString::fromLatin1(SigV4::emptyPayloadHash);
    // The entries whose removal the server refused, not yet told.
    QList<RemoteStaging::Entry> refused;
    RemoteStaging::cleanUp(
        stagingServer(),
        [&](const RemoteStaging::Entry& entry) {
            if (entry.uploadID.isEmpty()) return;
            const HTTPRequest abort = signedRequest(
                "DELETE", entry.name, {{QStringLiteral("uploadId"), entry.uploadID}}, {}, emptyHash);
            const auto result = m_http.data(abort, context);
            if (result.response.status == 404) return; // NoSuchUpload: already gone
            if (result.response.status >= 400 && !entry.told) refused.append(entry);
            check(result.response, result.body, entry.name);
        },
        context);
    if (refused.isEmpty()) return;
    // A server that won't remove them: said once (asked again at each
    // connection all the same), with what it keeps; where the server can't
    // list unfinished uploads either, in one notice for all of them.
    bool lists = true;
    try {
        lists = listsUploads(context);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // Not known now: told as a server that lists them.
    }
    int64_t total = 0;
    for (RemoteStaging::Entry& entry : refused) {
        total += entry.bytes;
        entry.told = true;
        RemoteStaging::update(entry);
        if (!lists) continue;
        const QString name = RemotePath::name(u'/' + entry.name);
        RemoteStaging::tell(
            entry.bytes > 0
                ? QStringLiteral("The server of the bucket \u201C%1\u201D refused to remove the %2 an "
                                 "interrupted upload of \u201C%3\u201D left on it; they stay there and "
                                 "take its space. Kestrove asks again at each connection.")
                      .arg(m_config.bucket, QLocale().formattedDataSize(entry.bytes, 1, QLocale::DataSizeSIFormat),
                           name)
                : QStringLiteral("The server of the bucket \u201C%1\u201D refused to remove what an "
                                 "interrupted upload of \u201C%2\u201D left on it; it stays there. "
                                 "Kestrove asks again at each connection.")
                      .arg(m_config.bucket, name));
    }
    if (!lists)
        RemoteStaging::tell(unlistedPartsText(total) +
                            QStringLiteral(" It refused to remove them; Kestrove asks again at each connection."));
}

QString S3Client::unlistedPartsText(int64_t bytes) {
    if (bytes <= 0)
        return QStringLiteral("This server can't list unfinished uploads, so parts of an interrupted upload "
                              "may remain on it.");
    return QStringLiteral("This server can't list unfinished uploads, so parts of an interrupted upload (%1) "
                          "may remain on it.")
        .arg(QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat));
}

bool S3Client::learnUploadList(const HTTPResponse& response, const std::optional<QByteArray>& body) const {
    const int status = response.status;
    if (status >= 200 && status <= 299) {
        int unknown = 0;
        m_uploadList->compare_exchange_strong(unknown, 1);
        return false;
    }
    const std::optional<S3XML::ErrorReply> reply = body ? S3XML::error(*body) : std::nullopt;
    const bool cant = status == 501 || status == 405 ||
                      (reply && (reply->code == u"NotImplemented" || reply->code == u"MethodNotAllowed"));
    if (!cant) return false;
    if (m_uploadList->exchange(2) != 2 && m_learnedRefusesUploadList) m_learnedRefusesUploadList();
    return true;
}

bool S3Client::listsUploads(const TransferContext& context) const {
    if (const int known = m_uploadList->load()) return known == 1;
    SigV4::QueryItems query{{QStringLiteral("max-uploads"), QStringLiteral("1")}, {QStringLiteral("uploads"), QString()}};
    if (!m_config.rootPrefix.isEmpty()) query.append({QStringLiteral("prefix"), m_config.rootPrefix});
    const auto result = m_http.data(
        signedRequest("GET", QString(), query, {}, QString::fromLatin1(SigV4::emptyPayloadHash)), context);
    if (learnUploadList(result.response, result.body)) return false;
    check(result.response, result.body, QString());
    return true;
}

QList<S3XML::UnfinishedUpload> S3Client::unfinishedUploads(const TransferContext& context) const {
    QList<S3XML::UnfinishedUpload> all;
    std::optional<QPair<QString, QString>> marker;
    for (;;) {
        SigV4::QueryItems query{{QStringLiteral("uploads"), QString()}};
        if (!m_config.rootPrefix.isEmpty()) query.append({QStringLiteral("prefix"), m_config.rootPrefix});
        if (marker) {
            query.append({QStringLiteral("key-marker"), marker->first});
            if (!marker->second.isEmpty()) query.append({QStringLiteral("upload-id-marker"), marker->second});
        }
        const auto result = m_http.data(
            signedRequest("GET", QString(), query, {}, QString::fromLatin1(SigV4::emptyPayloadHash)), context);
        if (learnUploadList(result.response, result.body)) {
            int64_t left = 0;
            for (const RemoteStaging::Entry& entry : RemoteStaging::leftOver(stagingServer()))
                left += entry.bytes;
            throw RemoteError::process(unlistedPartsText(left));
        }
        check(result.response, result.body, QString());
        S3XML::UploadsPage page = S3XML::multipartUploads(result.body);
        all += page.uploads;
        if (!page.next || page.next == marker) break;
        marker = page.next;
    }
    // Their size: the parts each one holds.
    for (S3XML::UnfinishedUpload& upload : all) {
        std::optional<QString> partMarker;
        for (;;) {
            context.checkCancelled();
            SigV4::QueryItems query{{QStringLiteral("uploadId"), upload.uploadID}};
            if (partMarker) query.append({QStringLiteral("part-number-marker"), *partMarker});
            const auto result = send("GET", upload.key, query, {}, context);
            const auto [size, next] = S3XML::partsSize(result.body);
            upload.size += size;
            if (!next || next == partMarker) break;
            partMarker = next;
        }
    }
    return all;
}

void S3Client::removeUnfinishedUpload(const S3XML::UnfinishedUpload& upload,
                                      const TransferContext& context) const {
    try {
        send("DELETE", upload.key, {{QStringLiteral("uploadId"), upload.uploadID}}, {}, context);
    } catch (const RemoteError& error) {
        if (error.code != RemoteError::Code::notFound) throw; // NoSuchUpload: already gone
    }
}

void S3Client::checkWrite(const HTTPResponse& response, const std::optional<QByteArray>& body,
                          const QString& key) {
    // Keys the server doesn't know, or a wrong secret, are refused for every
    // request; any other refusal of a write is the bucket's policy or what
    // the keys may do, not the password.
    if (response.status == 403) {
        const std::optional<S3XML::ErrorReply> reply = body ? S3XML::error(*body) : std::nullopt;
        const bool keys =
            reply && (reply->code == u"InvalidAccessKeyId" || reply->code == u"SignatureDoesNotMatch");
        if (!keys)
            throw RemoteError::forbidden(
                QStringLiteral("upload \u201C%1\u201D: the bucket's policy or the permissions of these keys "
                               "don't allow writing there")
                    .arg(RemotePath::name(u'/' + key)));
    }
    check(response, body, key);
}

void S3Client::upload(const QUrl& localFile, const QString& path, const Progress& progress,
                      const TransferContext& context) {
    cleanUpStaging(context);
    const int64_t size = FileDescriptor::sizeOf(FileUrl::path(localFile));
    // The most the server had taken when the connection went: a server that
    // can't be reached again after that lost the connection, it didn't
    // refuse one.
    int64_t reached = 0;
    const Progress counted = [&](int64_t done, int64_t total) {
        reached = std::max(reached, done);
        if (progress) progress(done, total);
    };
    try {
        if (size > multipartThreshold) {
            uploadInParts(localFile, size, path, counted, context);
            return;
        }
        const QString key = objectKey(path);
        const QString hash = SigV4::sha256Hex(localFile);
        HTTPRequest request = signedRequest("PUT", key, {}, {{"Content-Type", "application/octet-stream"}}, hash);
        // A whole object replaces what is there in one step: sent again when
        // the server is busy or the connection breaks on the way.
        request.retryable = true;
        const auto result = m_http.uploadFromFile(request, localFile, counted, context);
        checkWrite(result.response, result.body, key);
    } catch (const URLError& error) {
        const URLError::Code code = error.code();
        const bool lost = code == URLError::Code::networkConnectionLost ||
                          code == URLError::Code::cannotConnectToHost || code == URLError::Code::timedOut;
        if (!lost || reached <= 0 || context.isCancelled()) throw;
        const auto sizeText = [](int64_t bytes) {
            return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
        };
        throw RemoteError::process(QStringLiteral("Couldn't upload \u201C%1\u201D: the connection to the server "
                                                  "was lost after %2 of %3.")
                                       .arg(RemotePath::name(path), sizeText(std::min(reached, size)),
                                            sizeText(size)));
    }
}

void S3Client::uploadInParts(const QUrl& file, int64_t size, const QString& path, const Progress& progress,
                             const TransferContext& context) {
    const QString key = objectKey(path);
    const QString emptyHash = QString::fromLatin1(SigV4::emptyPayloadHash);
    const HTTPRequest create = signedRequest("POST", key, {{QStringLiteral("uploads"), QString()}},
                                             {{"Content-Type", "application/octet-stream"}}, emptyHash);
    const auto created = m_http.data(create, context);
    checkWrite(created.response, created.body, key);
    const std::optional<QString> uploadId = S3XML::uploadID(created.body);
    if (!uploadId)
        throw RemoteError::invalidResponse(QStringLiteral("no UploadId in CreateMultipartUpload's answer"));
    // Recorded at once, so that an upload this process can't abort (it ends,
    // or the server is unreachable) is aborted at the next connection.
    std::optional<RemoteStaging::Entry> entry;
    try {
        entry = RemoteStaging::record(stagingServer(), key, *uploadId);
    } catch (...) {
        const TransferContext uncancelled;
        try {
            m_http.data(
                signedRequest("DELETE", key, {{QStringLiteral("uploadId"), *uploadId}}, {}, emptyHash),
                uncancelled);
        } catch (...) {
        }
        throw;
    }

    // The next part is read and hashed on a worker thread while the current
    // one is on the wire: two part buffers, used in turn. `reading` is the
    // worker's job and is always finished before the file or the buffers go.
    FileDescriptor in;
    Piece pieces[2];
    std::future<int64_t> reading;
    int64_t sent = 0; // the bytes of the parts the server took
    try {
        in = FileDescriptor::openForReading(FileUrl::path(file));
        if (!in.isOpen())
            throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(in.error()));
        const int64_t pieceSize = partSize(size, minimumPartSize);
        const auto readAhead = [&](int64_t from, Piece& piece) {
            const int64_t want = std::min(size - from, pieceSize);
            return std::async(std::launch::async, [&in, &piece, want] { return readPiece(in, want, piece); });
        };
        QList<QPair<int, QString>> parts;
        int64_t offset = 0;
        int number = 1;
        reading = readAhead(0, pieces[0]);
        while (offset < size) {
            context.checkpoint();
            const int64_t want = std::min(size - offset, pieceSize);
            const int64_t got = reading.get();
            if (got < want) {
                // The file got shorter since its size was read: completing now
                // would store a cut-off object and call it a success.
                throw RemoteError::configuration(
                    QStringLiteral("“%1” changed while it was being uploaded.")
                        .arg(FileName::displayText(FileUrl::lastComponent(file))));
            }
            const Piece& piece = pieces[(number - 1) % 2];
            if (offset + want < size) reading = readAhead(offset + want, pieces[number % 2]);
            const SigV4::QueryItems query{{QStringLiteral("partNumber"), QString::number(number)},
                                          {QStringLiteral("uploadId"), *uploadId}};
            HTTPRequest part = signedRequest("PUT", key, query, {}, piece.hash);
            part.retryable = true; // one part, from memory: sent again alone when it fails on the way
            Progress relay;
            if (progress)
                relay = [&progress, offset, size](int64_t sent, int64_t) { progress(offset + sent, size); };
            const auto reply = m_http.upload(part, piece.bytes, relay, context);
            checkWrite(reply.response, reply.body, key);
            const auto etag = reply.response.header("ETag");
            if (!etag) throw RemoteError::invalidResponse(QStringLiteral("part %1 has no ETag").arg(number));
            parts.append({number, S3XML::etag(QString::fromUtf8(*etag))});
            offset += want;
            sent = offset;
            // What the server holds, in the record: told if it can't be removed.
            entry->bytes = sent;
            RemoteStaging::update(*entry);
            if (progress) progress(offset, size);
            ++number;
        }
        // Entity tags go back in the quoted form S3 gives them out in.
        for (auto& part : parts)
            part.second = u'"' + part.second + u'"';
        const QByteArray body = S3XML::completeMultipart(parts);
        const HTTPRequest complete =
            signedRequest("POST", key, {{QStringLiteral("uploadId"), *uploadId}},
                          {{"Content-Type", "application/xml"}}, SigV4::sha256Hex(body));
        const auto done = m_http.data(complete, context, body);
        checkWrite(done.response, done.body, key);
        if (const auto reply = S3XML::error(done.body))
            throw RemoteError::http(200, reply->message.isEmpty() ? reply->code : reply->message);
        in.close();
    } catch (...) {
        // A read still running uses the file and a buffer: let it end first.
        if (reading.valid()) reading.wait();
        in.close();
        // The abort must go out even when the caller's context was cancelled.
        bool abortedNow = false;
        bool refused = false; // the server answered that it won't abort
        try {
            const TransferContext uncancelled;
            const HTTPRequest abort =
                signedRequest("DELETE", key, {{QStringLiteral("uploadId"), *uploadId}}, {}, emptyHash);
            const int status = m_http.data(abort, uncancelled).response.status;
            abortedNow = (status >= 200 && status <= 299) || status == 404;
            refused = !abortedNow && status >= 400;
        } catch (...) {
        }
        if (refused && sent > 0) {
            entry->told = true; // by the failure below
            RemoteStaging::update(*entry);
        }
        abortedNow ? RemoteStaging::forget(*entry) : RemoteStaging::release(*entry);
        // Parts the server keeps take its space: the failure says so, with
        // their size.
        if (refused && sent > 0) {
            bool lists = true;
            try {
                lists = listsUploads(TransferContext());
            } catch (...) {
                // Not known now: told as a server that lists them.
            }
            const QString sentText = QLocale().formattedDataSize(sent, 1, QLocale::DataSizeSIFormat);
            try {
                throw;
            } catch (const CancelledError&) {
                throw;
            } catch (const Error& error) {
                throw RemoteError::process(
                    error.description() +
                    (lists ? QStringLiteral(" The server refused to remove the %1 of parts it had already "
                                            "received; they stay on it as an unfinished upload, which Unfinished "
                                            "Uploads… in the server's window shows and removes.")
                                 .arg(sentText)
                           : QStringLiteral(" The server refused to remove the %1 of parts it had already "
                                            "received, and it can't list unfinished uploads, so they may remain "
                                            "on it; Kestrove asks again to remove them at each connection.")
                                 .arg(sentText)));
            }
        }
        throw;
    }
    RemoteStaging::forget(*entry);
}

} // namespace kestrove
