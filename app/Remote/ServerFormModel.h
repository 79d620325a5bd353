#pragma once

#include "FileCore/Remote/RemoteServer.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class SFTPClient;

class SFTPHostKeyError;
class SFTPHostKeyChangedError;
struct ServerCertificate;

// The state behind the add/edit server form: the record being edited, the
// secret as typed, the port as typed, the S3 provider preset and the status
// line. It cleans and checks the record, tests the connection on a worker and
// saves the record with its secret. Main thread only; `changed` is emitted
// whenever the model itself changes a field the form shows.
//
// The stored secret is never handed to the form: `secret` starts empty and
// `hasStoredSecret` tells the form to say that one is kept. An empty `secret`
// then means "keep the stored one" for Test Connection and Save alike.
class ServerFormModel : public QObject {
    Q_OBJECT
public:
    enum class Provider : uint8_t { aws = 0, r2 = 1, other = 2 };
    static QString toString(Provider provider); // "Amazon S3", "Cloudflare R2", "Other (MinIO, …)"
    static QString shortTitle(Provider provider); // "Amazon S3", "Cloudflare R2", "Other"
    static QList<Provider> allProviders() { return {Provider::aws, Provider::r2, Provider::other}; }
    // The domain under which Cloudflare R2 account endpoints are served.
    static QString r2Domain();
    // The provider a record shows when the form opens.
    static Provider detectProvider(const RemoteServer& server);
    // The preset of a provider applied to a record.
    static void applyPreset(Provider provider, RemoteServer& server);
    // The port as typed: spaces and tabs around it removed, then a whole
    // signed decimal number fitting 64 bits (an int here: larger is none).
    static std::optional<int> parsePort(const QString& text);
    // The record as Save and Test take it.
    static RemoteServer cleaned(const RemoteServer& server, const QString& portText);
    // Builds the record's client (nothing is contacted); throws with a user
    // text. Besides the record's own checks, a WebDAV address with plain
    // http:// to another computer is refused when a user name or password
    // would travel with it.
    static std::shared_ptr<RemoteFileSystem> check(const RemoteServer& server, const QString& secret);
    // "Connected. 3 items at the top."
    static QString connectedText(qsizetype count);
    // A path under the home folder with the home folder written as "~".
    static QString abbreviateHome(const QString& path, const QString& home);

    ServerFormModel(const std::optional<RemoteServer>& existing, RemoteServer::Kind kind,
                    QObject* parent = nullptr);
    ~ServerFormModel() override;

    RemoteServer server;
    QString secret;
    QString portText;
    Provider provider = Provider::aws;
    std::optional<QString> status;
    bool statusIsError = false;
    bool testing = false;
    bool isNew = true;
    bool hasStoredSecret = false;
    // Set by the sheet: called with the saved record, or with none on cancel.
    std::function<void(const std::optional<RemoteServer>&)> close;

    // Applies the preset of `provider` (the form calls it when the user picks one).
    void providerChanged();
    // The record built from the fields, cleaned.
    RemoteServer current() const;
    // The secret that goes with the record: the typed one, else the stored one.
    QString effectiveSecret() const;
    // What Save hands to the store: none keeps the stored secret.
    std::optional<QString> secretToSave() const;

    void test();
    void save();
    void chooseKey();
    void cancel();

    // The store the form saves to; unset: RemoteServerStore::shared().
    static inline RemoteServerStore* storeForTesting = nullptr;

Q_SIGNALS:
    void changed();
    // A connection test has ended and its result is in the status.
    void testFinished();

private:
    static RemoteServerStore& store();
    void finishTest(quint64 attempt, const std::optional<QString>& failure, qsizetype count);
    // The first connection to an SFTP host: asks whether to trust its key.
    void askHostKey(quint64 attempt, const RemoteServer& record, const QString& secretText,
                    const SFTPHostKeyError& key);
    // A changed host key: both keys, and, when the old one is in Kestrove's
    // own file, the offer to forget it (after a warning), then a new test.
    void explainChangedHostKey(const RemoteServer& record, const QString& secretText,
                               const SFTPHostKeyChangedError& key);
    // A server certificate that wasn't accepted: why, its fingerprint, and
    // the offer to trust exactly it for this server (a changed one only
    // after a warning).
    void askCertificate(const RemoteServer& record, const QString& secretText,
                        const ServerCertificate& certificate);
    void runTest(const RemoteServer& record, const QString& secretText);
    // Changes what the SFTP client trusts on a worker (`change`), then tests
    // the connection again; a failure ends the test with its reason.
    void changeHostKeyThenTest(quint64 attempt, const RemoteServer& record, const QString& secretText,
                               std::function<void(SFTPClient& sftp)> change);

    std::optional<QString> m_storedSecret;
    quint64 m_attempt = 0;
};

} // namespace kestrove
