#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrove {

class UserDefaults;

// A saved server: which kind, where it is and the few settings its client
// needs. The secret (password or secret key) is never part of the record.
class RemoteServer {
public:
    enum class Kind : uint8_t { webdav = 0, s3 = 1, sftp = 2 };
    static QString toString(Kind kind);
    static std::optional<Kind> kindFromString(const QString& raw);
    static QString title(Kind kind);
    static QList<Kind> allKinds() { return {Kind::webdav, Kind::s3, Kind::sftp}; }

    QUuid id;
    QString name;
    Kind kind = Kind::webdav;
    QString endpoint; // WebDAV address, S3 endpoint (empty: default), SFTP host
    std::optional<int> port;
    QString bucket;
    QString region; // empty: "us-east-1"
    bool pathStyle = false;
    QString username; // S3: access key id
    QString rootPath;
    QString identityFile;
    // WebDAV: a PEM file of the CAs to trust for this server (one that signs
    // its own certificates); empty: the system's. Absent from older records.
    QString caCertificateFile;
    // WebDAV and S3 over https: the SHA-256 of the one certificate the user
    // chose to trust for this server (64 hex digits); empty: none. Absent
    // from older records.
    QString trustedCertificate;
    // S3: the server was found to list past a page only through the first
    // version of the listing (it refuses ListObjectsV2), so it is listed that
    // way from the start. Learned when the server is used; absent from older
    // records.
    bool listsByMarker = false;
    // S3: the server was found not to list unfinished uploads (it answers
    // ListMultipartUploads with "not implemented"), so what an interrupted
    // upload leaves there can't be shown. Learned when the server is used;
    // absent from older records.
    bool refusesUploadList = false;

    // The name to show: the name unless blank, else one made from the record.
    QString displayName() const;
    // Checks the record for its kind and builds its client; nothing is
    // contacted. Fails with RemoteError configuration and a sentence.
    std::shared_ptr<RemoteFileSystem> makeFileSystem(const QString& secret) const;

    // The checked settings that makeFileSystem hands to the client of each
    // kind (the same checks and failures).
    struct WebDAVSettings {
        QUrl baseURL; // the address with the root folder appended, ending in "/"
        QString username;
        QString password;
        QString caCertificateFile;
        QByteArray pinnedCertificate; // SHA-256, 32 bytes; empty: none
        bool operator==(const WebDAVSettings&) const = default;
    };
    struct S3Settings {
        std::optional<QUrl> endpoint; // none: the provider's default
        QString region;               // never empty
        QString bucket;
        bool pathStyle = false;
        QString accessKey;
        QString secretKey;
        QString rootPrefix; // empty, or ending in one "/"
        QByteArray pinnedCertificate; // SHA-256, 32 bytes; empty: none
        bool listsByMarker = false;
        bool refusesUploadList = false;
        bool operator==(const S3Settings&) const = default;
    };
    struct SFTPSettings {
        QString host;
        std::optional<int> port;
        QString username;
        QString identityFile;
        QString rootPath;
        QString password;
        bool operator==(const SFTPSettings&) const = default;
    };
    WebDAVSettings webdavSettings(const QString& secret) const;
    S3Settings s3Settings(const QString& secret) const;
    SFTPSettings sftpSettings(const QString& secret) const;

    // JSON object with the field names as keys ("port" only when set).
    QJsonObject toJson() const;
    // None when a key (other than "port") is missing or of the wrong type, or
    // the kind is unknown.
    static std::optional<RemoteServer> fromJson(const QJsonValue& value);

    bool operator==(const RemoteServer&) const = default;
};

size_t qHash(const RemoteServer& server, size_t seed = 0) noexcept;

// Secrets in the desktop's Secret Service, one item per server: attributes
// service = `service` and account = the server's upper-case id.
class RemoteKeychain {
public:
    explicit RemoteKeychain(QString service) : m_service(std::move(service)) {}
    const QString& service() const { return m_service; }

    // None for every failure (no item, no service, locked, bad data).
    std::optional<QString> get(const QUuid& id) const;
    // Creates or updates the item; fails with RemoteError configuration.
    void set(const QString& secret, const QUuid& id, const QString& label) const;
    // Removes the item; the outcome is ignored.
    void deleteItem(const QUuid& id) const;

    // Whether a Secret Service answers on the session bus.
    static bool isAvailable();

private:
    QString m_service;
};

// The saved servers: one JSON array under a settings key, secrets in the
// Secret Service. Every change is announced with `changed`, sent on the
// thread that made it.
class RemoteServerStore : public QObject {
    Q_OBJECT
public:
    RemoteServerStore(UserDefaults& defaults, QString key, RemoteKeychain keychain);
    // Standard settings, key "RemoteServers", service "app.kestrove.remote-server".
    static RemoteServerStore& shared();

    const QString& key() const { return m_key; }
    const RemoteKeychain& keychain() const { return m_keychain; }

    // The readable records in stored order (a record that cannot be read is left out).
    QList<RemoteServer> servers() const;
    std::optional<RemoteServer> server(const QUuid& id) const;
    // secret none: keychain untouched; empty: its item deleted; else stored.
    // Then the record replaces the one with its id, or is appended.
    void save(const RemoteServer& server, const std::optional<QString>& secret);
    void remove(const QUuid& id);
    std::optional<QString> secret(const QUuid& id) const;
    // makeFileSystem with the stored secret (empty when there is none). What
    // the client learns about the server (an S3 server that refuses the
    // second version of the listing) is kept in the server's record.
    std::shared_ptr<RemoteFileSystem> fileSystem(const RemoteServer& server);
    // Asks each S3 server of the record to remove the unfinished uploads
    // this computer's transfer record holds for it (what a process that
    // ended couldn't abort); the secret is read only for those servers. What
    // fails stays recorded for the next connection. Blocks: a worker's call.
    void removeLeftOverUploads(const TransferContext& context);

Q_SIGNALS:
    // A record was saved or removed.
    void changed();

private:
    struct Entry {
        std::optional<RemoteServer> server; // none: kept as read (`raw`)
        QJsonValue raw;
        QUuid id; // the record's id when it could be read, even from a raw record
    };
    QList<Entry> read() const;
    void write(const QList<Entry>& entries);
    // Sets a learned setting of the stored S3 record `id` (listed through
    // the first version of the listing; no list of unfinished uploads), so
    // `changed` is not emitted.
    void remember(const QUuid& id, bool RemoteServer::*learned);

    UserDefaults& m_defaults;
    QString m_key;
    RemoteKeychain m_keychain;
    mutable std::mutex m_lock; // serialises read-modify-write of the list
};

} // namespace kestrove
