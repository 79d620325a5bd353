#pragma once

#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/RemoteFileSystem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>

namespace kestrove {

// Reading WebDAV multistatus replies.
namespace WebDAVXML {

// The items of a PROPFIND reply, in document order, with paths relative to
// `basePath` (the decoded path of the client's base URL). Throws the XML
// reader's error, or RemoteError invalidResponse when the root isn't
// "multistatus".
QList<RemoteItem> multistatus(const QByteArray& body, const QString& basePath);
// The server path of an href: an absolute URL is reduced to its path, a query
// is cut off and percent escapes are decoded (the text stays as it is when an
// escape is malformed). Bytes that are not UTF-8 decode losslessly (FileName).
QString decodedPath(const QString& href);

} // namespace WebDAVXML

// The remote file system of one WebDAV share (RFC 4918) with HTTP Basic
// authorization. Immutable after creation: one client serves calls from
// several threads at once. Plain http:// carries the password unencrypted, so
// it is used with credentials only on loopback addresses.
class WebDAVClient : public RemoteFileSystem {
public:
    struct Config {
        QUrl baseURL; // the share's address with the root folder appended
        QString username;
        QString password;
        QString caCertificateFile = {};    // PEM file of trusted CAs; empty: the system's
        QByteArray pinnedCertificate = {}; // SHA-256 of the one certificate trusted; empty: none
        bool operator==(const Config&) const = default;
    };

    explicit WebDAVClient(Config config);

    const Config& config() const { return m_config; }

    // The PROPFIND body asking for resourcetype, getcontentlength,
    // getlastmodified and getetag (166 bytes).
    static const QByteArray& propfindBody();

    RemoteCapabilities capabilities() const override { return {true, false, true}; }
    QList<RemoteItem> list(const QString& path, const TransferContext& context) override;
    RemoteItem stat(const QString& path, const TransferContext& context) override;
    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const TransferContext& context) override;
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const TransferContext& context) override;
    // A few files at once (uploadTransfers), each as upload() sends it; a
    // file going into a folder this upload made isn't asked about first.
    void uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                     const TransferContext& context) override;
    void makeFolder(const QString& path, const TransferContext& context) override;
    void move(const QString& from, const QString& to, const TransferContext& context) override;
    void deleteItem(const RemoteItem& item, const TransferContext& context) override;
    void copy(const QString& from, const QString& to, const TransferContext& context) override;

    // How many files uploadFiles() sends at the same time.
    static constexpr int uploadTransfers = 4;

    // The percent-encoded path of the base URL without trailing "/" ("" for none).
    const QByteArray& basePercentPath() const { return m_basePath; }
    // The request URL text of a server path; folders end in "/", the root is
    // the base path and "/".
    QByteArray url(const QString& path, bool folder) const;
    // A request for the path with authorization and the given headers.
    HTTPRequest request(const QByteArray& method, const QString& path, bool folder,
                        const HTTPHeaders& headers = {}) const;
    // The status rule: returns for success, throws the RemoteError otherwise.
    static void check(const HTTPResponse& response, const QString& path, const QByteArray& method);
    // The standard reason phrase of a status with every word capitalised.
    static QString reasonPhrase(int status);
    // Whether the host is a loopback address (127.0.0.0/8, ::1, localhost).
    static bool isLoopbackHost(const QString& host);

    // The account's key in RemoteStaging's record.
    QString stagingServer() const;
    // Removes the staging files earlier uploads of this account left behind
    // (recorded ones only). Done before every upload and at the first listing.
    void cleanUpStaging(const TransferContext& context) const;

private:
    QList<RemoteItem> propfind(const QString& path, const QByteArray& depth, bool folder,
                               const TransferContext& context) const;
    void transfer(const QByteArray& method, const QString& from, const QString& to,
                  const TransferContext& context);
    HTTPTransport::Result send(const HTTPRequest& request, const TransferContext& context,
                               const QByteArray& body = {}) const;
    void checkUsable() const;
    // upload() after its checks; `askFirst`: whether a folder may be at the
    // target (one in a folder this upload made can't be); `holder`: a
    // recorded staging folder to write in (empty: beside the target, recorded
    // on its own).
    void putInPlace(const QUrl& localFile, const QString& path, const Progress& progress, bool askFirst,
                    const TransferContext& context, const QString& holder = {});

    Config m_config;
    HTTPTransport m_http;
    QByteArray m_origin;              // scheme://host[:port]
    QByteArray m_basePath;            // percent-encoded, no trailing "/"
    std::optional<QString> m_refusal; // why this configuration can't be used
    std::shared_ptr<std::atomic<bool>> m_stagingChecked = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kestrove
