#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteStaging.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class SSHConnection;

// The first connection to a server whose host key Kestrove doesn't know yet:
// the sentence carries the key's fingerprint; after the user confirms it,
// SFTPClient::trustHostKey(fingerprint) records the key.
class SFTPHostKeyError : public RemoteError {
public:
    SFTPHostKeyError(QString fingerprint, QString keyType);
    QString fingerprint; // "SHA256:…"
    QString keyType;     // "ssh-ed25519", …
    // The key as ssh names it: "ED25519 key fingerprint is SHA256:…".
    QString fingerprintLine() const;
};

// A server that offers another host key than the one trusted for it: the
// connection is refused. The sentence (which starts "The server's host key
// has changed") gives the new key and, when it can be read, the old one and
// the file and line that hold it.
class SFTPHostKeyChangedError : public RemoteError {
public:
    SFTPHostKeyChangedError(QString newFingerprint, QString newKeyType, QString oldFingerprint,
                            QString oldKeyType, QByteArray file, int line, bool inOwnFile);
    QString newFingerprint, newKeyType; // as the server offers it now
    QString oldFingerprint, oldKeyType; // as trusted; empty when it couldn't be read
    QByteArray file;                    // the known-hosts file that holds the old key
    int line = 0;                       // its line there (1 first)
    bool inOwnFile = false;             // that file is SFTPClient::knownHostsFile()
    // The keys as ssh names them: "ED25519 key fingerprint is SHA256:…";
    // the old one is empty when it couldn't be read.
    QString newFingerprintLine() const;
    QString oldFingerprintLine() const;
};

// The remote file system of an SFTP account, spoken through libssh: one
// signed-in session per account (SSHConnection), shared by every client of
// it and by calls from several threads. Sizes, dates and kinds come from the
// protocol's attributes, and names are the server's bytes. Operations run on
// the caller's thread; a paused transfer stops between rounds of requests
// and a cancelled one ends at once.
class SFTPClient : public RemoteFileSystem {
public:
    struct Config {
        QString host; // a host name, an address, or an alias of ~/.ssh/config
        std::optional<int> port;
        QString username;
        QString identityFile; // "~" at the start stands for the home folder
        QString rootPath;     // empty: the login folder
        QString password;     // empty: keys or agent only
        // Transfers go no faster than this (bytes a second); 0: no limit.
        int64_t bytesPerSecond = 0;
        bool operator==(const Config&) const = default;
    };

    explicit SFTPClient(Config config);

    const Config& config() const { return m_config; }

    RemoteCapabilities capabilities() const override { return {false, false, true}; }
    QList<RemoteItem> list(const QString& path, const TransferContext& context) override;
    RemoteItem stat(const QString& path, const TransferContext& context) override;
    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const TransferContext& context) override;
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const TransferContext& context) override;
    // The files of one folder (or of the folders this upload made) go one
    // after the other over the session, each written inside one staging
    // folder and renamed into its place when complete.
    void uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                     const TransferContext& context) override;
    void makeNewFolders(const QStringList& paths, const TransferContext& context) override;
    void makeFolder(const QString& path, const TransferContext& context) override;
    void move(const QString& from, const QString& to, const TransferContext& context) override;
    void deleteItem(const RemoteItem& item, const TransferContext& context) override;
    void copy(const QString& from, const QString& to, const TransferContext& context) override;

    // Bytes of one read or write request, and how many are under way at once.
    static constexpr int64_t chunkBytes = 64 * 1024;
    static constexpr int requestsInFlight = 16;

    // Kestrove's own known-hosts file (in the support folder).
    static QByteArray knownHostsFile();

    // The server path on the wire (relative to the login folder when there
    // is no root path): the bytes of each name as they are.
    QString remote(const QString& path) const;
    // Throws RemoteError configuration when host, user or port can't be used.
    // A host is a name or an address: letters, digits and ".-_:%[]" (the
    // user's ssh configuration may hand it to a proxy command).
    void checkConfig() const;
    // The known-hosts name of the server: host, or "[host]:port".
    QString hostPattern() const;

    // The error for a failed request: what was done ("list", "upload", …)
    // to which path, and what the server said. `status` is the SFTP status
    // (SSH_FX_…), -1 when the connection failed with `said`.
    static RemoteError requestError(int status, const QString& operation, const QString& subject,
                                    const QString& said = {});

    // ---- host keys

    // A host key: (type, base64 blob).
    struct HostKey {
        QString type;
        QString blob;                // base64
        QString fingerprint() const; // "SHA256:" + unpadded base64 of the SHA-256
    };
    // A key a known-hosts file holds for a server.
    struct KnownKey {
        QByteArray file;
        int line = 0; // 1 first
        HostKey key;
        bool revoked = false; // "@revoked"
    };
    // The keys for the host pattern in knownHostsFile(), ~/.ssh/known_hosts
    // and /etc/ssh/ssh_known_hosts, in that order (hashed names and
    // wildcards read as ssh reads them).
    static QList<KnownKey> knownKeysFor(const QString& pattern);
    // Whether a known-hosts host field ("a,b,|1|salt|hash,*.lan") names the pattern.
    static bool hostFieldMatches(const QByteArray& field, const QString& pattern);
    // Accepts the offered key when a known-hosts file holds it; throws
    // SFTPHostKeyError when none holds a key for the server, and
    // SFTPHostKeyChangedError when they hold another (or revoked it).
    static void checkHostKey(const QString& pattern, const HostKey& offered, const QList<KnownKey>& known);
    // The server's key as it offers it now.
    HostKey offeredHostKey(const TransferContext& context) const;
    // Records the server's current key in knownHostsFile() when its
    // fingerprint is the one given (as shown by SFTPHostKeyError); throws
    // RemoteError process when the server now offers another key.
    void trustHostKey(const QString& fingerprint, const TransferContext& context) const;
    // Removes the lines for this server from knownHostsFile(), and nothing
    // else: the next connection then asks to trust the key the server
    // offers. Keys in ~/.ssh/known_hosts stay. Returns how many lines went;
    // throws when the file can't be written.
    int forgetHostKey() const;
    // "ED25519" for "ssh-ed25519", "ECDSA", "RSA", …, as ssh names key types.
    static QString keyTypeName(const QString& type);

    // ---- staging and space

    // The account's key in RemoteStaging's record.
    QString stagingServer() const;
    // Removes the staging folders earlier uploads of this account left
    // behind (recorded ones only). Done before every upload and at the first
    // listing.
    void cleanUpStaging(const TransferContext& context) const;
    // Removes a staging folder `holder` (and the file `leftover` in it, when
    // given) after an upload, also after a cancel; its record is dropped
    // when the folder is gone, else kept for a later clean-up.
    void removeStaging(const QString& holder, const std::optional<QString>& leftover,
                       const RemoteStaging::Entry& entry) const;
    // The bytes free for the user in a server folder (the server's
    // statvfs@openssh.com extension); none when the server can't tell.
    std::optional<int64_t> freeSpace(const QString& folder, const TransferContext& context) const;

private:
    std::shared_ptr<SSHConnection> connection(const TransferContext& context) const;
    void deleteFolder(const QString& path, const TransferContext& context);
    // Writes one local file to the server path (which must not exist),
    // several writes under way at once, reporting (done, total).
    void writeFile(SSHConnection& link, const QByteArray& local, const QByteArray& wirePath,
                   std::optional<uint32_t> mode, const QString& shownPath, const Progress& progress,
                   const TransferContext& context) const;
    qsizetype uploadBatch(const QList<FileUpload>& files, const QString& folder, qsizetype first,
                          const FilesProgress& progress, const TransferContext& context);
    void pace(int64_t bytes, std::chrono::steady_clock::time_point start) const;
    // After a failed upload of `size` bytes to `target` whose partial file is
    // gone: throws the out-of-space error when the server's free space is
    // less than the file needs.
    void throwIfOutOfSpace(const RemoteError& error, const QString& target, int64_t size, SSHConnection& link,
                           const TransferContext& context) const;

    Config m_config;
    std::shared_ptr<std::atomic<bool>> m_stagingChecked = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kestrove
