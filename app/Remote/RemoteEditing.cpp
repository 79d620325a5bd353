/*
 * Lets a server file be edited in a local program: the file is downloaded to a cache folder and
 * opened, and each save of the copy is uploaded again. Every edited file has a session in
 * `m_sessions`, keyed by its server URL. A timer runs while there are sessions and compares each
 * copy's modification date with the last one seen; a new date starts an upload, which first checks
 * the server's file against the session's baseline and asks the user when it has changed. A
 * session ends through `stop`, also after a long idle time, and its copy is deleted with it.
 */
#include "Remote/RemoteEditing.h"

#include "Design/Modal.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/RemoteWork.h"
#include "Support/Desk.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/PathCalls.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <cmath>
#include <unistd.h>

namespace kestrove {

namespace {

void openCopy(const QUrl& local) {
    if (!RemoteEditing::opensAppsForTesting) return;
    Desk::shared().open(local);
}

// Removes a folder or file with whatever it holds.
void removeFolder(const QByteArray& folder) {
    PathCalls::removeTree(folder);
}

// The name for messages: a server location gives its item's name, and any other URL falls back to
// the last part of its path.
QString lastComponent(const QUrl& url) {
    if (const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url)) return location->name();
    return FileUrl::lastComponent(url);
}

} // namespace

// `lastChange` starts at the time of opening, so a copy that is never saved still reaches the idle
// limit.
RemoteEditing::Session::Session(QUrl remoteURL, QUrl local)
    : remoteURL(std::move(remoteURL)), local(std::move(local)), lastChange(RemoteEditing::shared().now()) {}

RemoteEditing& RemoteEditing::shared() {
    static RemoteEditing* instance = new RemoteEditing();
    return *instance;
}

RemoteEditing::RemoteEditing() : QObject(QCoreApplication::instance()) {}

Date RemoteEditing::Clock::now() const {
    return Date::now();
}

// A null clock brings back the real one, so `m_clock` is never left empty by this call and `now`
// needs no check after it.
void RemoteEditing::setClock(std::shared_ptr<const Clock> clock) {
    m_clock = clock ? std::move(clock) : std::make_shared<const Clock>();
}

Date RemoteEditing::now() const {
    return m_clock->now();
}

// Reads the disk, so the callers run it off the main thread. No value means that the file's status
// couldn't be read, for instance because the copy is missing.
std::optional<Date> RemoteEditing::modified(const QUrl& local) {
    const std::optional<FileStatus> status = FileStatus::read(FileUrl::path(local), true);
    if (!status) return std::nullopt;
    return status->modified;
}

// The suffix goes before the last extension: "report.txt" becomes "report (edited on this
// computer).txt", and "a.tar.gz" becomes "a.tar (edited on this computer).gz". A name with no dot,
// or with its last dot at the start or the end, such as ".profile", gets the suffix at its end.
QString RemoteEditing::keepBothName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString suffix = QStringLiteral(" (edited on this computer)");
    if (dot <= 0 || dot == name.size() - 1) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

// Etags decide alone when both sides have one. Otherwise a different size is a change, and with
// equal sizes so are dates more than a second apart: 0.8 s counts as the same file, 2 s doesn't.
// With equal sizes and a date missing on either side, the file is taken as unchanged.
bool RemoteEditing::changed(const RemoteItem& current, const RemoteItem& baseline) {
    if (current.etag && baseline.etag) return *current.etag != *baseline.etag;
    if (current.size != baseline.size) return true;
    if (current.modified && baseline.modified)
        return std::fabs(current.modified->secondsSince(*baseline.modified)) > 1.0;
    return false;
}

// `opened` hears the local copy only on success; failures go to an alert or to the operation
// centre instead.
void RemoteEditing::edit(const FileItem& item, std::function<void(const QUrl&)> opened) {
    const QUrl key = item.url();
    // A file already being edited opens its existing copy again. A new download would leave the
    // saves made in the first copy without a session.
    if (const auto existing = m_sessions.constFind(key); existing != m_sessions.constEnd()) {
        const QUrl local = (*existing)->local;
        openCopy(local);
        if (opened) opened(local);
        return;
    }
    const std::optional<RemoteItem> remote = RemoteFileItem::item(item);
    std::shared_ptr<RemoteFileSystem> client;
    if (remote) {
        try {
            client = RemoteConnections::shared().fileSystemFor(key).first;
        } catch (...) {
            noteIgnoredError("The server connection for editing couldn't be made");
        }
    }
    if (!remote || !client) {
        OperationCenter::shared().alert(u'\u201C' + item.name + QStringLiteral("\u201D can't be reached."),
                                        QStringLiteral("Check the server's settings in the sidebar."));
        return;
    }
    // Each edit gets a folder of its own, so files of the same name from different places don't
    // collide and the copy can keep its real name. `stop` later finds this folder as the copy's
    // parent and deletes it.
    const QByteArray folder = SupportPaths::cacheFolder() + "/Remote Edits/" +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toLatin1();
    const QUrl copy = FileUrl::appending(FileUrl::fromPath(folder, true), item.name);
    const QString name = item.name;
    QPointer<ProgressPanelController::Job> job = OperationCenter::shared().beginJob(
        QStringLiteral("Opening \u201C") + name + QStringLiteral("\u201D for editing"), [] {});
    auto throttle = std::make_shared<Throttle>([job, name](int64_t done, int64_t total) {
        // The report gives the bytes done first, while `TransferProgress` takes the total first.
        // The job is held weakly, as its row can be gone before the last report comes.
        if (job) job->update(TransferProgress{total, done, 1, 0, name});
    });
    // Filled by the download work and read by the closure that ends it; shared ownership keeps the
    // two values alive between them.
    auto state = std::make_shared<std::optional<RemoteItem>>();
    // The copy's date right after the download, taken before any program opens it, so that the
    // first poll doesn't mistake the download itself for a save.
    auto seen = std::make_shared<std::optional<Date>>();
    const RemoteItem source = *remote;
    RemoteWork::run(
        key,
        [client, source, folder, copy, throttle, state, seen] {
            // Mode 0700 lets only this user into the folder. A non-zero result is the error code,
            // thrown here so that it reaches the closure below like a failed download.
            if (const int error = LocalFolder::makeFolders(folder, 0700))
                throw LocalFileError(error, folder, LocalFileError::Action::createFolder);
            TransferContext context;
            const RemoteProgress report = throttle->report();
            client->download(
                source.path, copy, [throttle, report](int64_t done, int64_t total) { report(done, total); },
                context);
            *seen = modified(copy);
            // The download has succeeded by now, so a failure here is only noted and doesn't stop
            // the edit.
            try {
                *state = client->stat(source.path, context);
            } catch (...) {
                noteIgnoredError("The server file's state after the download couldn't be read");
            }
        },
        [this, key, copy, source, job, state, seen, throttle, opened](std::exception_ptr error) {
            if (job) OperationCenter::shared().progress().finish(job);
            if (error) {
                OperationCenter::shared().report({OperationRecord::Failure(key, RemoteWork::text(error))},
                                                 QStringLiteral("open"));
                return;
            }
            auto session = std::make_shared<Session>(key, copy);
            // The state read after the download is the better baseline, being closest to the bytes
            // received. If it couldn't be read, the item as the pane listed it stands in.
            session->baseline = state->has_value() ? *state : std::optional<RemoteItem>(source);
            session->lastSeen = *seen;
            m_sessions.insert(key, session);
            if (!m_timer) startTimer();
            openCopy(copy);
            if (opened) opened(copy);
        });
}

// Starts a session for a copy that is already on disk, without downloading or opening it. If the
// file is being edited already, that session stays as it is and its copy's URL is returned, so
// callers must use the returned URL rather than the one they passed.
QUrl RemoteEditing::adopt(const QUrl& remoteURL, const QUrl& copy, const std::optional<RemoteItem>& baseline,
                          const std::optional<Date>& seen, std::shared_ptr<RemoteFileSystem> client) {
    if (const auto existing = m_sessions.constFind(remoteURL); existing != m_sessions.constEnd())
        return (*existing)->local;
    auto session = std::make_shared<Session>(remoteURL, copy);
    session->baseline = baseline;
    session->lastSeen = seen;
    // A client given here is used for this session's uploads in place of the one from
    // `RemoteConnections`.
    session->client = std::move(client);
    m_sessions.insert(remoteURL, session);
    if (!m_timer) startTimer();
    return copy;
}

// Called only while there is no timer; `stop` removes it with the last session, so nothing polls
// when no file is being edited.
void RemoteEditing::startTimer() {
    m_timer = new QTimer(this);
    m_timer->setInterval(pollInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer->start();
}

void RemoteEditing::poll() {
    // A slow disk may take longer than one interval; the next round then waits for a later tick
    // rather than overlapping this one.
    if (m_polling) return;
    // The two lists run in step: the date read for `copies[i]` belongs to `sessions[i]`. Holding
    // the sessions by shared pointer keeps them valid even if they end during the reading.
    QList<std::shared_ptr<Session>> sessions;
    QList<QUrl> copies;
    for (const std::shared_ptr<Session>& session : m_sessions)
        if (!session->uploading) {
            sessions.append(session);
            copies.append(session->local);
        }
    if (sessions.isEmpty()) return;
    // The copies' dates are read off the main thread.
    m_polling = true;
    WorkPools::run(
        WorkPools::forPath(SupportPaths::cacheFolder()), this,
        [copies] {
            QList<std::optional<Date>> dates;
            for (const QUrl& copy : copies)
                dates.append(modified(copy));
            return dates;
        },
        [this, sessions](const QList<std::optional<Date>>& dates) {
            m_polling = false;
            for (qsizetype i = 0; i < sessions.size(); ++i)
                compare(sessions.at(i), dates.at(i));
        });
}

void RemoteEditing::compare(const std::shared_ptr<Session>& session, const std::optional<Date>& date) {
    // Ended, or being uploaded, meanwhile.
    if (m_sessions.value(session->remoteURL) != session || session->uploading || !date) return;
    // Any other date counts as a save, an earlier one too, as when a program puts back an older
    // file. If no date was known yet, the first one read also starts an upload.
    if (session->lastSeen && *date == *session->lastSeen) {
        if (now().secondsSince(session->lastChange) > idleLimit) stop(session->remoteURL);
        return;
    }
    // Recorded before the upload, so one save is handled once: a failed or declined upload isn't
    // repeated until the copy is saved again. A save made during the upload gives the copy a newer
    // date, which the first poll after it finds.
    session->lastSeen = date;
    session->lastChange = now();
    upload(session);
}

// Runs in two steps off the main thread with the question between them: read the server file's
// state, ask if it differs from the baseline, then upload and read the new state.
void RemoteEditing::upload(const std::shared_ptr<Session>& session) {
    // Sessions made by `edit` have no client of their own and ask `RemoteConnections` at each
    // upload, so they follow a change of the server's settings.
    std::shared_ptr<RemoteFileSystem> client = session->client;
    std::optional<RemoteLocation> location = RemoteLocation::fromUrl(session->remoteURL);
    if (!client || !location) {
        try {
            auto [fs, place] = RemoteConnections::shared().fileSystemFor(session->remoteURL);
            client = std::move(fs);
            location = place;
        } catch (...) {
            // This save can't reach the server: said, and the next save tries again.
            OperationCenter::shared().report(
                {OperationRecord::Failure(session->remoteURL,
                                          L("Your changes couldn't be saved to the server: %1",
                                            RemoteWork::text(std::current_exception())))},
                QStringLiteral("upload"));
            return;
        }
    }
    // Keeps polls away from this session until the end, also while the question is open. Each way
    // out below must clear it, or later saves of the copy would never be uploaded and the session
    // would never go idle.
    session->uploading = true;
    const QString path = location->path();
    auto current = std::make_shared<std::optional<RemoteItem>>();
    // The server's file as it is now, then the question when it changed.
    RemoteWork::run(
        session->remoteURL,
        [client, path, current] {
            TransferContext context;
            try {
                *current = client->stat(path, context);
            } catch (...) {
                // `current` then stays empty, the comparison below is skipped, and the upload
                // itself shows whether the server can be reached.
                noteIgnoredError("The server file's state couldn't be read");
            }
        },
        [this, session, client, path, current, location](std::exception_ptr) {
            QString target = path;
            // Without both states there is nothing to compare, and the upload goes ahead without a
            // question.
            if (*current && session->baseline && changed(**current, *session->baseline)) {
                switch (askConflict(lastComponent(session->remoteURL))) {
                case ConflictAnswer::replace:
                    break;
                case ConflictAnswer::keepBoth:
                    // The copy goes beside the original: "/docs/a.txt" is left alone and "/docs/a
                    // (edited on this computer).txt" is written.
                    target = RemotePath::normalize(
                        RemotePath::join(RemotePath::parent(path), keepBothName(location->name())));
                    break;
                case ConflictAnswer::dontUpload:
                    session->uploading = false;
                    return;
                }
            }
            const QUrl local = session->local;
            auto after = std::make_shared<std::optional<RemoteItem>>();
            RemoteWork::run(
                session->remoteURL,
                [client, local, target, path, after] {
                    TransferContext context;
                    client->upload(local, target, {}, context);
                    // After keeping both, the server's original is still the other version, so the
                    // baseline isn't moved to it. While it differs from the baseline, the next
                    // save asks again.
                    if (target != path) return;
                    // The state after this upload becomes the next baseline; otherwise the next
                    // save would take the user's own upload for somebody else's change.
                    try {
                        *after = client->stat(path, context);
                    } catch (...) {
                        noteIgnoredError("The server file's state after the upload couldn't be read");
                    }
                },
                [session, after](std::exception_ptr error) {
                    if (error) {
                        OperationCenter::shared().report(
                            {OperationRecord::Failure(
                                session->remoteURL,
                                L("Your changes couldn't be saved to the server: %1",
                                      RemoteWork::text(error)))},
                            QStringLiteral("upload"));
                        // The session lives on with its old baseline, so the next save tries again
                        // and is still checked for a conflict.
                        session->uploading = false;
                        return;
                    }
                    if (*after) session->baseline = *after;
                    ++session->uploads;
                    // Panes that show the file's folder relist, so that its new size and date, or
                    // the second file, appear.
                    if (const std::optional<RemoteLocation> file =
                            RemoteLocation::fromUrl(session->remoteURL))
                        RemotePanes::reload(file->parent().url(true));
                    session->uploading = false;
                });
        });
}

RemoteEditing::ConflictAnswer RemoteEditing::askConflict(const QString& name) {
    if (conflictAnswerForTesting) return *conflictAnswerForTesting;
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::warning;
    alert.messageText =
        u'\u201C' + name + QStringLiteral("\u201D changed on the server since you opened it.");
    alert.informativeText =
        L("Someone (or another computer) saved it meanwhile. Replace their version with yours, "
          "keep both, or don't upload this save.");
    alert.addButton(L("Keep Both"));
    alert.addButton(L("Don't Upload"));
    alert.addButton(L("Replace"))->setHasDestructiveAction(true);
    // Codes count up from `firstButton` in the order the buttons were added: Keep Both is +0,
    // Don't Upload +1 and Replace +2. Every other code falls to the last line, so only an explicit
    // choice writes to the server.
    const int code = alert.runModal();
    if (code == PaneAlert::firstButton) return ConflictAnswer::keepBoth;
    if (code == PaneAlert::firstButton + 2) return ConflictAnswer::replace;
    return ConflictAnswer::dontUpload;
}

void RemoteEditing::stop(const QUrl& url) {
    // Taken out of the map first: a poll still under way then finds the session ended in
    // `compare`, and the search below meets only the others.
    const std::shared_ptr<Session> session = m_sessions.take(url);
    if (!session) return;
    const QByteArray folder = FileUrl::parentPath(FileUrl::path(session->local));
    // Files opened together share their folder: it goes with the last of them.
    bool shared = false;
    for (const std::shared_ptr<Session>& other : std::as_const(m_sessions))
        shared = shared || FileUrl::parentPath(FileUrl::path(other->local)) == folder;
    if (shared) {
        // Other sessions still use the folder, so only this copy is removed.
        const QByteArray copy = FileUrl::path(session->local);
        if (m_quitting)
            removeFolder(copy);
        else
            WorkPools::run(WorkPools::forPath(copy), [copy] { removeFolder(copy); });
    } else if (m_quitting) {
        // Deleted right here at quit, since work handed to a pool might not run before the program
        // ends.
        removeFolder(folder);
    } else {
        WorkPools::run(WorkPools::forPath(folder), [folder] { removeFolder(folder); });
    }
    if (m_sessions.isEmpty() && m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        // Null tells the next `edit` or `adopt` to start a new timer.
        m_timer = nullptr;
    }
}

void RemoteEditing::stopAll() {
    // At quit the copies go before the application does.
    m_quitting = true;
    // A copy of the keys, because `stop` removes entries from `m_sessions` during the loop.
    const QList<QUrl> keys = m_sessions.keys();
    for (const QUrl& key : keys)
        stop(key);
    // A session stopped after this has its copy deleted on a pool again.
    m_quitting = false;
}

} // namespace kestrove
