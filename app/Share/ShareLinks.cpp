#include "Share/ShareLinks.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Operations/ProgressPanel.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteWork.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/FileDescriptor.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove {

namespace {

constexpr const char* expiryKey = "ShareLinkExpiry";
constexpr const char* targetKey = "ShareLinkTarget";
constexpr const char* recentKey = "ShareLinkRecent";
// Applied both when the list is loaded and after each upload.
constexpr int keepRecent = 30;

const QString stopped = QStringLiteral("The upload was stopped.");

QString gone() {
    return QStringLiteral("The storage chosen for links isn't set up any more. Choose it again.");
}

} // namespace

// One run of `make()`: what it uploads, where, and how far it got.
struct UploadRun {
    QList<QUrl> files;
    ShareLinks::Target target;
    int64_t seconds = 0;
    QString bucket;
    QString host;
    // Index of the file being sent; it moves on only after that file's link is signed. With three
    // files it goes 0, 1, 2, and 3 ends the run.
    int next = 0;
    QStringList links;
    // Replaced after each file, so it ends as the expiry of the link signed last.
    Date until;
    // One context serves all files of the run, so a single cancel() covers the current transfer
    // and the ones after it.
    std::shared_ptr<TransferContext> context = std::make_shared<TransferContext>();
    // The progress panel may drop its row before the run ends, hence the null checks before use.
    QPointer<ProgressPanelController::Job> job;
    // Set by cancel(), which has then already reported the outcome; the completion must not report
    // a second one.
    bool cancelled = false;
};

ShareLinks& ShareLinks::shared() {
    // The links bucket gets its own store, with a separate defaults key and keyring service, so it
    // stays apart from the saved servers.
    static ShareLinks* model =
        new ShareLinks(&RemoteServerStore::shared(),
                       std::make_unique<RemoteServerStore>(
                           UserDefaults::standard(), QStringLiteral("ShareLinkBucket"),
                           RemoteKeychain(QStringLiteral("app.kestrove.share-link")))); // kept until quit
    return *model;
}

ShareLinks::ShareLinks(RemoteServerStore* savedServers, std::unique_ptr<RemoteServerStore> ownStore,
                       QObject* parent)
    : QObject(parent), m_saved(savedServers), m_ownStore(std::move(ownStore)) {
    UserDefaults& defaults = UserDefaults::standard();
    const qint64 seconds = defaults.integerValue(QLatin1String(expiryKey), 0);
    // The lifetime is stored in seconds. A missing or unknown value, such as 0 or 5000, falls back
    // to a day.
    m_expiry = seconds == 3600     ? ShareLinkPlan::Expiry::hour
               : seconds == 604800 ? ShareLinkPlan::Expiry::week
                                   : ShareLinkPlan::Expiry::day;
    const QUuid stored = QUuid::fromString(defaults.stringValue(QLatin1String(targetKey)));
    // Text that doesn't parse as an id is removed, leaving no target, and make() then opens the
    // setup step.
    if (!stored.isNull())
        m_targetID = stored;
    else
        defaults.remove(QLatin1String(targetKey));
    if (const std::optional<QByteArray> data = defaults.dataValue(QLatin1String(recentKey))) {
        const QJsonDocument doc = QJsonDocument::fromJson(*data);
        QList<ShareLinkPlan::Record> read;
        // The list is taken whole or not at all: one record that can't be read leaves m_recent
        // empty. The stored data itself stays until the next writeRecent() replaces it.
        bool readable = doc.isArray();
        for (const QJsonValue& value : doc.array()) {
            const std::optional<ShareLinkPlan::Record> record =
                ShareLinkPlan::Record::fromJson(value.toObject());
            if (!record) {
                readable = false;
                break;
            }
            read.append(*record);
        }
        if (readable) m_recent = ShareLinkPlan::trimmed(read, keepRecent, Date::now());
    }
}

ShareLinks::~ShareLinks() {
    // The worker holds its own reference to the run, so the context stays valid after this object
    // is gone. The completion then finds its QPointer null and does nothing.
    if (m_run) m_run->context->cancel();
}

void ShareLinks::setState(State state) {
    // An equal state sends no signal, so reporting the same failure twice in a row notifies the
    // views once.
    if (m_state == state) return;
    m_state = std::move(state);
    Q_EMIT changed();
}

void ShareLinks::setSettingUp(bool on) {
    if (m_settingUp == on) return;
    m_settingUp = on;
    Q_EMIT changed();
}

void ShareLinks::setExpiry(ShareLinkPlan::Expiry expiry) {
    m_expiry = expiry;
    // The enum's value is the number of seconds, which make() also relies on when it fills in the
    // run.
    UserDefaults::standard().setValue(QLatin1String(expiryKey), qint64(expiry));
    Q_EMIT changed();
}

void ShareLinks::setFiles(const QList<QUrl>& list) {
    // A running upload is unaffected, since make() gave it its own copy of the list.
    files = list;
    Q_EMIT changed();
}

void ShareLinks::setIdle() {
    // Clears an old outcome but leaves a running upload's state alone.
    if (m_state.is != State::Case::uploading) setState({});
}

QList<RemoteServer> ShareLinks::savedServers() const {
    QList<RemoteServer> out;
    for (const RemoteServer& server : m_saved->servers())
        if (server.kind == RemoteServer::Kind::s3) out.append(server);
    return out;
}

std::optional<RemoteServer> ShareLinks::record(const QUuid& id) const {
    // The saved servers are asked first. An id found there with another kind than S3 falls through
    // to the links store.
    if (std::optional<RemoteServer> saved = m_saved->server(id);
        saved && saved->kind == RemoteServer::Kind::s3)
        return saved;
    return m_ownStore->server(id);
}

std::optional<std::pair<QString, QString>> ShareLinks::describeTarget(const QUuid& id) const {
    if (testTargets.contains(id)) return std::pair{testTargets[id].title, testTargets[id].detail};
    if (std::optional<RemoteServer> saved = m_saved->server(id);
        saved && saved->kind == RemoteServer::Kind::s3)
        return std::pair{saved->displayName(), describe(*saved)};
    // The links bucket is titled by its bucket name, a saved server by its display name. An id in
    // neither store gives nullopt.
    if (std::optional<RemoteServer> own = m_ownStore->server(id))
        return std::pair{own->bucket, describe(*own)};
    return std::nullopt;
}

// Unlike describeTarget(), this needs a working client and throws when the storage is missing or
// isn't S3. make() and copyAgain() turn the exception into a failed state.
ShareLinks::Target ShareLinks::target(const QUuid& id) {
    if (testTargets.contains(id)) return testTargets[id];
    if (std::optional<RemoteServer> saved = m_saved->server(id);
        saved && saved->kind == RemoteServer::Kind::s3) {
        // RemoteConnections is asked by id alone, so it is used only when m_saved is the shared
        // store. Another store handed to the constructor builds the file system from its own
        // record.
        std::shared_ptr<RemoteFileSystem> fs = m_saved == &RemoteServerStore::shared()
                                                   ? RemoteConnections::shared().fileSystem(id)
                                                   : m_saved->fileSystem(*saved);
        if (auto s3 = std::dynamic_pointer_cast<S3Client>(fs))
            return {id, saved->displayName(), describe(*saved), s3};
        throw RemoteError::configuration(u'“' + saved->displayName() + QStringLiteral("” isn't S3 storage."));
    }
    const std::optional<RemoteServer> own = m_ownStore->server(id);
    if (!own) throw RemoteError::configuration(gone());
    std::shared_ptr<RemoteFileSystem> fs = m_ownStore->fileSystem(*own);
    if (auto s3 = std::dynamic_pointer_cast<S3Client>(fs)) return {id, own->bucket, describe(*own), s3};
    throw RemoteError::configuration(QStringLiteral("The bucket for links isn't S3 storage."));
}

void ShareLinks::choose(const QUuid& id) {
    // The fields are set directly rather than through their setters, so views get one signal and
    // see the new target, the closed setup and the cleared outcome together.
    m_targetID = id;
    UserDefaults::standard().setValue(QLatin1String(targetKey), id.toString(QUuid::WithoutBraces).toUpper());
    m_settingUp = false;
    m_state = {};
    Q_EMIT changed();
}

void ShareLinks::saveOwn(RemoteServer record, const std::optional<QString>& secret,
                         std::function<void(std::optional<QString>)> done) {
    const QList<RemoteServer> existing = m_ownStore->servers();
    if (!existing.isEmpty()) record.id = existing.first().id;
    const bool typed = secret && !secret->isEmpty();
    const RemoteKeychain keychain = m_ownStore->keychain();
    QPointer<ShareLinks> self(this);
    auto checked = std::make_shared<QString>();
    // On a worker: the stored secret (a keyring call), a client, a small
    // object written and removed again, then the typed secret kept.
    RemoteWork::run(
        RemoteLocation(record.id, QStringLiteral("/")).url(true),
        [record, secret, typed, keychain, hadRecord = !existing.isEmpty(), checked] {
            QString key = typed ? *secret : QString();
            if (!typed && hadRecord) key = keychain.get(record.id).value_or(QString());
            std::shared_ptr<RemoteFileSystem> fs = record.makeFileSystem(key);
            auto s3 = std::dynamic_pointer_cast<S3Client>(fs);
            if (!s3)
                throw RemoteError::configuration(QStringLiteral("The bucket for links isn't S3 storage."));
            const QByteArray probe = SupportPaths::privateTempFolder() + "/kestrove-link-check-" +
                                     QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
            FileDescriptor::openForWriting(probe, true, false, 0600).close();
            const QString path = QStringLiteral("/Links/.kestrove-check-") + ShareLinkPlan::makeToken();
            TransferContext context;
            try {
                s3->upload(FileUrl::fromPath(probe), path, {}, context);
            } catch (...) {
                FileDescriptor::remove(probe);
                throw;
            }
            FileDescriptor::remove(probe);
            // Keys meant only for adding links may not delete: the probe then stays.
            try {
                s3->deleteItem(s3->stat(path, context), context);
            } catch (const std::exception&) {
                noteIgnoredError("The bucket check's probe couldn't be deleted (a key meant only for adding links)", true);
            }
            if (typed) keychain.set(*secret, record.id, L("Kestrove: %1", record.bucket));
            *checked = record.bucket;
        },
        [self, record, done, checked](std::exception_ptr error) {
            if (error) {
                QString sentence;
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    const QString endpoint = record.endpoint.trimmed();
                    const QUrl address(endpoint.contains(QStringLiteral("://"))
                                           ? endpoint
                                           : QStringLiteral("https://") + endpoint);
                    sentence = ShareLinkPlan::plainMessage(e, record.bucket, address.host());
                }
                if (done) done(sentence);
                return;
            }
            if (!self) return;
            self->m_ownStore->save(record, std::nullopt);
            self->choose(record.id);
            if (done) done(std::nullopt);
        });
}

// Does nothing while an upload runs. Otherwise it needs files, then a target, then a client for
// it, and the first one missing decides what the user sees.
void ShareLinks::make() {
    if (m_state.is == State::Case::uploading) return;
    if (files.isEmpty())
        return setState({State::Case::failed, {}, 0, 0, {}, {}, QStringLiteral("Choose a file first.")});
    if (!m_targetID) return setSettingUp(true);
    auto run = std::make_shared<UploadRun>();
    try {
        run->target = target(*m_targetID);
    } catch (const std::exception& e) {
        return setState({State::Case::failed, {}, 0, 0, {}, {}, ShareLinkPlan::plainMessage(e, {}, {})});
    }
    // Files and lifetime are fixed here, so changing them on the page during the upload doesn't
    // affect this run.
    run->files = files;
    run->seconds = int64_t(m_expiry);
    // Bucket and host are kept for the wording of later error messages.
    run->bucket = run->target.client->config().bucket;
    run->host = run->target.client->config().resolvedEndpoint().host();
    const QString title =
        run->files.size() == 1
            ? QStringLiteral("Uploading “%1” for a link").arg(FileUrl::lastComponent(run->files[0]))
            : QStringLiteral("Uploading %1 files for links").arg(run->files.size());
    std::weak_ptr<UploadRun> weakRun = run;
    QPointer<ShareLinks> self(this);
    run->job = OperationCenter::shared().progress().start(
        title,
        [self, weakRun] {
            // The weak reference keeps the row's Stop from holding the run alive, and the
            // comparison keeps an old row from stopping a newer run.
            if (auto r = weakRun.lock(); r && self && self->m_run == r) self->cancel();
        },
        {}, {}, false);
    // Must be set before uploadNext(), whose callbacks ignore a run that isn't m_run.
    m_run = run;
    uploadNext(run);
}

void ShareLinks::uploadNext(std::shared_ptr<UploadRun> run) {
    if (run->next >= run->files.size()) return finishRun(run);
    const QUrl file = run->files[run->next];
    const QString name = FileUrl::lastComponent(file);
    setState({State::Case::uploading, name, 0, 0, {}, {}, {}});
    // The storage keeps text: bytes of the name that aren't UTF-8 become
    // U+FFFD there, as the recipient's browser would show them.
    const QString path = ShareLinkPlan::objectPath(QString::fromUtf8(FileUrl::lastComponentBytes(file)),
                                                   ShareLinkPlan::makeToken());
    QPointer<ShareLinks> self(this);
    auto size = std::make_shared<int64_t>(0);
    std::weak_ptr<UploadRun> weakRun = run;
    RemoteWork::run(
        RemoteLocation(run->target.id, QStringLiteral("/")).url(true),
        [file, path, run, size, self, weakRun, name] {
            if (const auto status = FileStatus::read(FileUrl::path(file), true)) *size = status->size;
            const int64_t fallback = *size;
            auto report = [self, weakRun, name, fallback](int64_t sent, int64_t total) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, weakRun, name, sent, total, fallback] {
                        auto r = weakRun.lock();
                        if (!self || !r || self->m_run != r || self->m_state.is != State::Case::uploading)
                            return;
                        const int64_t all = total >= 1 ? total : fallback;
                        self->setState({State::Case::uploading, name, sent, all, {}, {}, {}});
                        if (r->job) {
                            TransferProgress progress;
                            progress.totalBytes = all;
                            progress.doneBytes = sent;
                            progress.currentName = name;
                            r->job->update(progress);
                        }
                    },
                    Qt::QueuedConnection);
            };
            run->target.client->upload(file, path, report, *run->context);
        },
        [self, run, file, name, path, size](std::exception_ptr error) {
            if (!self || self->m_run != run || run->cancelled) return;
            if (error || run->context->isCancelled()) {
                QString sentence = stopped;
                if (error && !RemoteWork::isCancellation(error)) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        sentence = ShareLinkPlan::plainMessage(e, run->bucket, run->host);
                    }
                }
                self->setState({State::Case::failed, {}, 0, 0, {}, {}, sentence});
                if (run->job) OperationCenter::shared().progress().finish(run->job);
                return;
            }
            const Date now = Date::now();
            QString link;
            try {
                link = QString::fromUtf8(run->target.client->shareLink(path, run->seconds, now).toEncoded());
            } catch (const std::exception& e) {
                self->setState(
                    {State::Case::failed, {}, 0, 0, {}, {}, ShareLinkPlan::plainMessage(e, {}, {})});
                if (run->job) OperationCenter::shared().progress().finish(run->job);
                return;
            }
            ShareLinkPlan::Record record{QUuid::createUuid(), name, run->target.id, path, *size, now,
                                         run->seconds};
            self->m_recent.prepend(record);
            self->m_recent = ShareLinkPlan::trimmed(self->m_recent, keepRecent, Date::now());
            self->writeRecent();
            run->links.append(link);
            run->until = record.expiresAt();
            ++run->next;
            self->uploadNext(run);
        });
}

void ShareLinks::finishRun(const std::shared_ptr<UploadRun>& run) {
    if (run->job) OperationCenter::shared().progress().finish(run->job);
    // Copied before the state changes, so the links are on the clipboard when views hear of it.
    copy(run->links);
    setState({State::Case::done, {}, 0, 0, run->links, run->until, {}});
}

void ShareLinks::cancel() {
    if (m_run) {
        m_run->cancelled = true;
        m_run->context->cancel();
        // Its row goes on the next turn: Stop in that row may be what called this.
        QPointer<ProgressPanelController::Job> job = m_run->job;
        QMetaObject::invokeMethod(
            this, [job] { OperationCenter::shared().progress().finish(job); }, Qt::QueuedConnection);
        // Dropping the run makes its late progress and completion fail their comparison with
        // m_run, so they can't overwrite the state set below.
        m_run.reset();
    }
    setState({State::Case::failed, {}, 0, 0, {}, {}, stopped});
}

// Signs the link again from the record instead of storing the link itself. The original signing
// time is used, so the expiry doesn't move: a one-hour link made at 10:00 and copied at 10:40
// still ends at 11:00. Returns false when the storage can't be reached through target() or signing
// fails.
bool ShareLinks::copyAgain(const ShareLinkPlan::Record& record) {
    QString link;
    try {
        link = QString::fromUtf8(target(record.target)
                                     .client->shareLink(record.path, record.seconds, record.signedAt)
                                     .toEncoded());
    } catch (const std::exception&) {
        setState({State::Case::failed,
                  {},
                  0,
                  0,
                  {},
                  {},
                  QStringLiteral("The storage this link was made with isn't set up any more.")});
        return false;
    }
    copy({link});
    setState({State::Case::done, {}, 0, 0, {link}, record.expiresAt(), {}});
    return true;
}

// Removes the entry from the list only; the uploaded file stays in the bucket and its link goes on
// working until it expires.
void ShareLinks::forget(const ShareLinkPlan::Record& record) {
    const qsizetype before = m_recent.size();
    m_recent.removeIf([&](const ShareLinkPlan::Record& r) { return r.id == record.id; });
    writeRecent();
    if (before != m_recent.size()) Q_EMIT changed();
}

void ShareLinks::writeRecent() {
    QJsonArray array;
    for (const ShareLinkPlan::Record& record : std::as_const(m_recent))
        array.append(record.toJson());
    UserDefaults::standard().setData(QLatin1String(recentKey),
                                     QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A short name for where the storage is. No endpoint means Amazon S3 with its region, "us-east-1"
// if that is empty; otherwise the host is shown, or the typed text when no host can be read from
// it.
QString ShareLinks::describe(const RemoteServer& server) {
    const QString endpoint = server.endpoint.trimmed();
    if (!endpoint.isEmpty()) {
        const QUrl url(endpoint.contains(QStringLiteral("://")) ? endpoint
                                                                : QStringLiteral("https://") + endpoint);
        const QString host = url.host();
        if (host.isEmpty()) return endpoint;
        return host.endsWith(QLatin1String(r2Domain)) ? QStringLiteral("Cloudflare R2") : host;
    }
    return L("Amazon S3 · %1", server.region.isEmpty() ? QStringLiteral("us-east-1") : server.region);
}

void ShareLinks::copy(const QStringList& links) {
    // Returns before the clear below, so an empty list leaves the user's clipboard as it was.
    if (links.isEmpty()) return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(links.join(u'\n'));
}

} // namespace kestrove
