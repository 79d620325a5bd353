#pragma once

#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/ShareLinkPlan.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class TransferContext;

// Share links: files uploaded into the user's own S3-compatible storage,
// each into a folder of its own ("Links/{token}/{name}"), and presigned
// download links to them that stop working after the chosen time. The
// storage is one of the saved S3 servers or a separate bucket kept only for
// links (its secret in the keyring). Uploads run on workers as a job of the
// progress panel (Stop cancels); links are put on the clipboard and kept in a
// recent list from which the same link is signed again. Links are never
// written to a log. Main thread only.
class ShareLinks : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Case : uint8_t { idle, uploading, done, failed };
        Case is = Case::idle;
        QString name; // uploading: the file's name
        int64_t sent = 0;
        int64_t total = 0;
        QStringList links; // done
        Date until;        // done: when the last link stops working
        QString message;   // failed
        bool operator==(const State&) const = default;
    };
    // Where links are made: an upload client and the signer (one S3 client).
    struct Target {
        QUuid id;
        QString title;
        QString detail;
        std::shared_ptr<S3Client> client;
    };

    static ShareLinks& shared();
    // A model over other settings and keyring services (tests).
    ShareLinks(RemoteServerStore* savedServers, std::unique_ptr<RemoteServerStore> ownStore,
               QObject* parent = nullptr);
    ~ShareLinks() override;

    QList<QUrl> files;
    const State& state() const { return m_state; }
    const QList<ShareLinkPlan::Record>& recent() const { return m_recent; }
    bool settingUp() const { return m_settingUp; }
    void setSettingUp(bool on);
    std::optional<QUuid> targetID() const { return m_targetID; }
    ShareLinkPlan::Expiry expiry() const { return m_expiry; }
    void setExpiry(ShareLinkPlan::Expiry expiry);
    void setFiles(const QList<QUrl>& list);
    // Forgets the outcome shown (not while uploading).
    void setIdle();

    // Ready-made targets (tests and scripted runs); looked at first.
    QHash<QUuid, Target> testTargets;

    RemoteServerStore& ownStore() { return *m_ownStore; }
    QList<RemoteServer> savedServers() const;
    // The storage record behind an id (a saved S3 server or the link bucket).
    std::optional<RemoteServer> record(const QUuid& id) const;
    // Title and detail of the chosen storage, without contacting anything;
    // none when it isn't set up any more.
    std::optional<std::pair<QString, QString>> describeTarget(const QUuid& id) const;
    // Builds the target's client (reads the link bucket's secret). Throws
    // RemoteError configuration with the user's sentence.
    Target target(const QUuid& id);

    void choose(const QUuid& id);
    // Checks the link bucket with real requests on a worker (a small object
    // written to "Links/" and removed again), then keeps the secret in the
    // keyring and the record in the link-bucket store and chooses it.
    // `done` gets none on success, else the sentence for the user.
    void saveOwn(RemoteServer record, const std::optional<QString>& secret,
                 std::function<void(std::optional<QString>)> done);

    // Uploads `files` and makes their links.
    void make();
    void cancel();
    bool copyAgain(const ShareLinkPlan::Record& record);
    void forget(const ShareLinkPlan::Record& record);

    static QString describe(const RemoteServer& server);
    static void copy(const QStringList& links);
    // The domain of Cloudflare R2's storage endpoints.
    static constexpr const char* r2Domain = "r2.cloudflarestorage.com";

Q_SIGNALS:
    void changed();

private:
    void setState(State state);
    void writeRecent();
    void uploadNext(std::shared_ptr<struct UploadRun> run);
    void finishRun(const std::shared_ptr<struct UploadRun>& run);

    RemoteServerStore* m_saved;
    std::unique_ptr<RemoteServerStore> m_ownStore;
    State m_state;
    QList<ShareLinkPlan::Record> m_recent;
    bool m_settingUp = false;
    std::optional<QUuid> m_targetID;
    ShareLinkPlan::Expiry m_expiry = ShareLinkPlan::Expiry::day;
    std::shared_ptr<struct UploadRun> m_run;
};

} // namespace kestrove
