#pragma once

#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/SigV4.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// Readers and writers of the S3 XML documents.
namespace S3XML {

struct Object {
    QString key;
    int64_t size = 0;
    std::optional<Date> modified;
    std::optional<QString> etag;
    bool operator==(const Object&) const = default;
};

// An entity tag in the one form the client keeps: trimmed, without the
// double quotes that S3 writes around it.
QString etag(const QString& text);

struct ListResult {
    QList<Object> objects;
    QStringList prefixes;
    bool isTruncated = false;
    std::optional<QString> nextContinuationToken;
    std::optional<QString> nextMarker; // the first version's: where the next page starts after
    bool operator==(const ListResult&) const = default;
};

struct ErrorReply {
    QString code;
    QString message;
    bool operator==(const ErrorReply&) const = default;
};

std::optional<ErrorReply> error(const QByteArray& body);
// One ListObjectsV2 page; throws RemoteError (or the XML reader's error).
// Keys and prefixes of a page that says <EncodingType>url</EncodingType>
// are decoded; a malformed escape is an invalid response.
ListResult listObjectsV2(const QByteArray& body);

// The DeleteObjects request body for up to 1,000 keys (every result reported).
QByteArray deleteObjects(const QStringList& keys);
struct DeleteFailure {
    QString key;
    QString code;
    QString message;
    bool operator==(const DeleteFailure&) const = default;
};
// The keys of a DeleteObjects answer that were not deleted: those with an
// <Error> entry, and those the answer leaves out. Throws RemoteError for an
// error document or another document.
QList<DeleteFailure> deleteFailures(const QByteArray& body, const QStringList& keys);
std::optional<QString> uploadID(const QByteArray& body);
QByteArray completeMultipart(const QList<QPair<int, QString>>& parts);

// One upload begun with CreateMultipartUpload and neither completed nor aborted.
struct UnfinishedUpload {
    QString key;
    QString uploadID;
    std::optional<Date> initiated;
    int64_t size = 0; // the bytes of its parts
    bool operator==(const UnfinishedUpload&) const = default;
};
// A ListMultipartUploads page: its uploads (sizes not known yet), and
// where the next page starts when it is truncated.
struct UploadsPage {
    QList<UnfinishedUpload> uploads;
    std::optional<QPair<QString, QString>> next; // key marker, upload id marker
};
UploadsPage multipartUploads(const QByteArray& body);
// A ListParts page: the bytes of its parts, and the next part number marker
// when it is truncated.
QPair<int64_t, std::optional<QString>> partsSize(const QByteArray& body);

} // namespace S3XML

// The remote file system of one bucket of S3-compatible storage. Holds no
// mutable state: one client serves calls from several threads at once.
class S3Client : public RemoteFileSystem {
public:
    struct Config {
        std::optional<QUrl> endpoint;
        QString region;
        QString bucket;
        bool pathStyle = false;
        QString accessKey;
        QString secretKey;
        QString rootPrefix;
        // SHA-256 of the one certificate trusted for the endpoint; empty: none.
        QByteArray pinnedCertificate;
        // The server is known to list past a page only through the first
        // version of the listing: the second is never asked for.
        bool listsByMarker = false;
        // The server is known not to list unfinished uploads.
        bool refusesUploadList = false;

        Config() = default;
        // Normalises: an empty region becomes "us-east-1"; the root prefix is
        // trimmed of "/" at both ends and, when not empty, ends in one "/".
        Config(std::optional<QUrl> endpoint, QString region, QString bucket, bool pathStyle,
               QString accessKey, QString secretKey, QString rootPrefix);

        QUrl resolvedEndpoint() const;
        // Path style when asked for, and whenever the bucket name can't
        // stand in a host name (or is dotted on https) or the endpoint is an
        // IP address.
        bool usesPathStyle() const;
        // Why requests can't be made with this configuration (plain http to
        // another computer, a bucket name that could change the host), or none.
        std::optional<QString> refusal() const;
        bool operator==(const Config&) const = default;
    };

    static constexpr int64_t multipartThreshold = 67108864; // 64 MiB
    static constexpr int64_t minimumPartSize = 8388608;     // 8 MiB
    // Byte ranges fetched at once for a download of 64 MiB or more.
    static constexpr int downloadStreams = 4;

    explicit S3Client(Config config);

    const Config& config() const { return m_config; }
    // Called once (on the listing's thread) when this client finds that the
    // server lists only through the first version of the listing, so that
    // the server's record can keep it. Set before the client is used.
    void whenListingByMarkerIsLearned(std::function<void()> learned) { m_learnedListsByMarker = std::move(learned); }
    // Called once (on the caller's thread) when this client finds that the
    // server can't list unfinished uploads. Set before the client is used.
    void whenUploadListRefusalIsLearned(std::function<void()> learned) {
        m_learnedRefusesUploadList = std::move(learned);
    }

    RemoteCapabilities capabilities() const override { return {true, true, true}; }
    QList<RemoteItem> list(const QString& path, const TransferContext& context) override;
    RemoteItem stat(const QString& path, const TransferContext& context) override;
    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const TransferContext& context) override;
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const TransferContext& context) override;
    void makeFolder(const QString& path, const TransferContext& context) override;
    void move(const QString& from, const QString& to, const TransferContext& context) override;
    void deleteItem(const RemoteItem& item, const TransferContext& context) override;
    void copy(const QString& from, const QString& to, const TransferContext& context) override;

    // The uploads in parts under the root prefix that were begun and never
    // completed or aborted (an interruption, or a server that refused to
    // abort), with the bytes their parts take.
    QList<S3XML::UnfinishedUpload> unfinishedUploads(const TransferContext& context) const;
    // Whether the server lists unfinished uploads: asked once per client
    // (one short page) unless already known. Throws what the request throws.
    bool listsUploads(const TransferContext& context) const;
    // What an interrupted upload of `bytes` (0: not known) leaves on a server
    // that can't list unfinished uploads.
    static QString unlistedPartsText(int64_t bytes);
    // Aborts one of them; the server removes its parts.
    void removeUnfinishedUpload(const S3XML::UnfinishedUpload& upload, const TransferContext& context) const;

    // A presigned GET link; nothing is sent. Throws RemoteError
    // (configuration) when the configuration is refused.
    QUrl shareLink(const QString& path, int64_t expires, Date date) const;

    QString objectKey(const QString& path) const;
    QString folderKey(const QString& path) const;
    // Request URL text; the query is the signed, sorted form.
    QByteArray url(const QString& key, const SigV4::QueryItems& query = {}) const;
    // Every page of a listing: through the second version of the listing,
    // or the first where the server continues only that one.
    S3XML::ListResult listPages(const QString& prefix, const std::optional<QString>& delimiter,
                                const TransferContext& context) const;
    S3XML::ListResult listPagesByToken(const QString& prefix, const std::optional<QString>& delimiter,
                                       const TransferContext& context) const;
    S3XML::ListResult listPagesByMarker(const QString& prefix, const std::optional<QString>& delimiter,
                                        const TransferContext& context) const;
    void uploadInParts(const QUrl& file, int64_t size, const QString& path, const Progress& progress,
                       const TransferContext& context);

    // Turns a status outside 200-299 into a RemoteError.
    static void check(const HTTPResponse& response, const std::optional<QByteArray>& body,
                      const QString& key);
    // check() for the requests of an upload: a refusal that is not about the
    // keys names the bucket's policy.
    static void checkWrite(const HTTPResponse& response, const std::optional<QByteArray>& body,
                           const QString& key);
    static int64_t partSize(int64_t size, int64_t minimum);
    // A name that can be the first label of a host name: 3 to 63 lowercase
    // letters, digits, hyphens and dots, not an IP address.
    static bool isDNSCompatibleBucket(const QString& bucket);
    static constexpr int deleteBatchSize = 1000;

    static QString regionText();

    // The account's key in RemoteStaging's record.
    QString stagingServer() const;
    // Aborts the multipart uploads of this account that earlier uploads left
    // unfinished (recorded ones only, by their upload id). Done before every
    // upload and at the first listing.
    void cleanUpStaging(const TransferContext& context) const;

private:
    HTTPTransport::Result send(const QByteArray& method, const QString& key, const SigV4::QueryItems& query,
                               const HTTPHeaders& headers, const TransferContext& context) const;
    HTTPRequest signedRequest(const QByteArray& method, const QString& key, const SigV4::QueryItems& query,
                              const HTTPHeaders& headers, const QString& payloadHash) const;
    // `exclusive`: sent with If-None-Match: * so that an object made at the
    // target meanwhile is never replaced; cleared when the server can't do that.
    void copyObject(const QString& sourceKey, const QString& targetKey, bool& exclusive,
                    const TransferContext& context) const;
    QStringList keys(const RemoteItem& item, const TransferContext& context) const;
    void copyKeys(const RemoteItem& source, const QString& target, const TransferContext& context);
    // Deletes the keys with DeleteObjects, 1,000 a request; checks for
    // cancellation before each request when `cancellable`.
    void deleteKeys(const QStringList& keys, bool cancellable, const TransferContext& context) const;
    void refuseTaken(const QString& path, const TransferContext& context);

    Config m_config;
    SigV4 m_signer;
    HTTPTransport m_http;
    std::shared_ptr<std::atomic<bool>> m_stagingChecked = std::make_shared<std::atomic<bool>>(false);
    // The server lists past a page only through the first version of the listing.
    std::shared_ptr<std::atomic<bool>> m_listsByMarker = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> m_learnedListsByMarker;
    // Whether the server lists unfinished uploads: 0 not known yet, 1 it
    // does, 2 it answered that it can't.
    std::shared_ptr<std::atomic<int>> m_uploadList = std::make_shared<std::atomic<int>>(0);
    std::function<void()> m_learnedRefusesUploadList;
    // Learns from a ListMultipartUploads answer whether the server lists
    // unfinished uploads; true when it answered that it can't.
    bool learnUploadList(const HTTPResponse& response, const std::optional<QByteArray>& body) const;
};

} // namespace kestrove
