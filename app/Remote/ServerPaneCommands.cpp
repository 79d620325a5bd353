// The commands of a pane that shows a server folder: opening, renaming,
// making folders, duplicating, deleting, downloading and copying paths.
// Server calls run on workers; their results come back to the main thread
// before the pane, its session or the operation centre is touched. Nothing
// done on a server is recorded for undo.

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "FileCore/Remote/RemoteTree.h"
#include "Operations/OperationCenter.h"
#include "Remote/ServerPane.h"
#include "Support/Desk.h"
#include "Support/Preferences.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <atomic>
#include <chrono>

namespace kestrove::ServerPane {

using Failure = OperationRecord::Failure;

namespace {

// None when the pane's URL is not a server location; callers take that as "no server here". The
// cast is there because session() can't be called on a const pane; only the URL is read through
// it.
std::optional<RemoteLocation> paneLocation(const FolderViewController& pane) {
    return RemoteLocation::fromUrl(const_cast<FolderViewController&>(pane).session().url());
}

// The client of a server, or none when it cannot be had.
std::shared_ptr<RemoteFileSystem> clientOf(const QUuid& server) {
    // Turns the exception of a missing client into null, so that each command can test one pointer
    // and choose its own answer: an alert, or just returning.
    try {
        return services().fileSystem(server);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void beep() {
    PaneServices::application().beep();
}

void alertUnreachable(const FolderViewController& pane) {
    OperationCenter::shared().alert(L("“%1” can't be reached.").arg(serverName(pane)),
                                    L("Check the server's settings in the sidebar."));
}

// Keeps only the items that carry a server record, so the result can be empty although something
// is selected. Callers check for that before they act.
QList<FileItem> selectedServerItems(FolderViewController* pane) {
    QList<FileItem> items;
    for (const FileItem& item : pane->selectedItems())
        if (RemoteFileItem::isRemote(item)) items.append(item);
    return items;
}

// The names as the pane's current listing has them; the server isn't asked. An item made elsewhere
// since that listing is missing here, so a name check built on this is only a first check and the
// server's own answer still counts.
QStringList listedNames(FolderViewController* pane) {
    QStringList names;
    for (const FileItem& item : pane->session().contents().all())
        names.append(item.name);
    return names;
}

// Queued even when called on the main thread, so the step runs after the caller's current work.
// Steps posted by one worker run in the order they were posted: remoteOpen relies on this to have
// its last progress update and the opening of each file come before the step that finishes the
// job. Without an application object the step is dropped.
void runOnMain(std::function<void()> step) {
    if (!qApp) return;
    QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection);
}

bool isCancellation(const std::exception& error) {
    return dynamic_cast<const CancelledError*>(&error) != nullptr;
}

// The application's own errors carry a ready text for the user; for others the text of what() is
// read as UTF-8.
QString describe(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->description();
    return QString::fromUtf8(error.what());
}

// A new private folder for opened files: the temporary root, "/" and the
// first eight characters of a new UUID. Empty when there is no root.
QByteArray newTemporaryFolder() {
    const QByteArray root = services().temporaryRoot();
    if (root.isEmpty()) return {};
    // Only the name is made here; the worker in remoteOpen creates the folder. The first eight
    // characters of a UUID end before its first hyphen, so they are hex digits and Latin-1 loses
    // nothing. A fresh name per request keeps two files called "a.txt", opened at different times,
    // from landing on each other.
    return root + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toLatin1();
}

// Passes progress to the main thread at most every 0.1 s; the last report
// (done ≥ total) always passes.
class ProgressGate {
public:
    // `update` is run on the main thread, whichever thread calls report(), so it may touch
    // interface objects.
    explicit ProgressGate(std::function<void(int64_t, int64_t)> update) : m_update(std::move(update)) {}
    void report(int64_t done, int64_t total) {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t last = m_last.load();
        // The first report passes because m_last is still 0. With reports at 5000, 5050 and 5120
        // ms, the first passes, the second is dropped (50 ms later) and the third passes: a
        // dropped report doesn't move m_last, so the gap is counted from 5000. With a total of 0,
        // `done < total` is false and the report passes at once.
        if (done < total && last != 0 && now - last < 100) return;
        m_last.store(now);
        // Copied into the queued step, which may run after this gate is gone: remoteOpen makes one
        // gate per file and destroys it when the file is done.
        auto update = m_update;
        runOnMain([update, done, total] { update(done, total); });
    }

private:
    std::function<void(int64_t, int64_t)> m_update;
    // Time of the last report passed on, in milliseconds of the steady clock; 0 means none yet.
    std::atomic<int64_t> m_last{0};
};

// Runs `body` with the client of the pane's server on a worker, then on the
// main thread reports a failure, arranges the selection after the next
// listing, and relists every pane that shows the folder.
void onServer(FolderViewController* pane, const QUrl& subject, const QString& verb, const QList<QUrl>& select,
              bool rename, std::function<void(RemoteFileSystem&, const TransferContext&)> body) {
    // Location and client are taken on the main thread, before the worker starts, since the worker
    // must not touch the pane. The client is held by a shared pointer and so outlives a pane that
    // closes meanwhile.
    const std::optional<RemoteLocation> location = paneLocation(*pane);
    const std::shared_ptr<RemoteFileSystem> client = location ? clientOf(location->server()) : nullptr;
    if (!client) {
        alertUnreachable(*pane);
        return;
    }
    const QUrl folder = pane->session().url();
    QPointer<FolderViewController> weak(pane);
    PaneFileCommands::offMain(
        WorkPools::forUrl(folder),
        [client, body] {
            // Nothing outside the worker holds this context, so commands run through here have no
            // way to be cancelled from the interface.
            const TransferContext context;
            body(*client, context);
            return PaneFileCommands::Outcome{};
        },
        [weak, folder, subject, verb, select, rename](const PaneFileCommands::Outcome& outcome) {
            if (outcome.error) OperationCenter::shared().report({Failure(subject, *outcome.error)}, verb);
            // The selection is set only if the pane still exists and still shows the folder the
            // command started in; a user who has moved on keeps the selection of the new place. It
            // has to be stored before reload() below, because it is meant for the listing that
            // reload brings.
            if (weak && weak->session().url() == folder && !select.isEmpty()) {
                weak->session().afterRemoteLoad = [weak, select, rename] {
                    // Checked again, because this runs later still, after the listing has arrived,
                    // and the pane may have closed in between.
                    if (!weak) return;
                    weak->select(select, true);
                    if (rename && weak->fileView()) weak->fileView()->beginRenaming();
                };
            }
            // Done after a failure too, and when the pane itself is gone: the server may have
            // changed part of the way, and other panes may show the same folder.
            services().reload(folder);
        });
}

QUrl childURL(const RemoteLocation& folder, const QString& name, bool isFolder) {
    return RemoteLocation(folder.server(), RemotePath::normalize(folder.path() + u'/' + name)).url(isFolder);
}

} // namespace

QString serverName(const FolderViewController& pane) {
    const std::optional<RemoteLocation> location = paneLocation(pane);
    if (!location) return QStringLiteral("the server");
    const std::optional<RemoteServer> record = services().server(location->server());
    return record ? record->displayName() : QStringLiteral("Server");
}

QStringList remoteStatusParts(const FolderViewController& pane) {
    const std::optional<RemoteLocation> location = paneLocation(pane);
    if (!location) return {};
    return {statusPart(services().server(location->server()))};
}

// --- Open ---

void remoteOpen(FolderViewController* pane, const QList<FileItem>& items, bool newTab) {
    QList<FileItem> folders;
    QList<FileItem> files;
    // Whatever is not of the folder kind goes to the files, which are downloaded below.
    for (const FileItem& item : items)
        (item.kind == FileItem::Kind::folder ? folders : files).append(item);
    // The pane itself moves only for a single folder opened alone. One folder together with two
    // files opens the folder in a tab and downloads the files, and the pane stays where it is.
    if (folders.size() == 1 && !newTab && files.isEmpty()) {
        pane->session().goTo(folders.first().url());
    } else {
        // Each as a tab after the pane's browser window.
        BrowserWindowController* window = pane->windowController();
        for (const FileItem& folder : folders) {
            // The pane's own tab service comes first, the browser window second. With neither, the
            // folder is not opened.
            if (TabOpener* const tabs = pane->services().tabs)
                tabs->openInTab(folder.url(), pane);
            else if (window)
                BrowserWindowController::open(folder.url(), window, false);
        }
    }
    if (files.isEmpty()) return;

    // A file whose edit session runs opens that session's copy: one copy of
    // a server file is open at a time, and its saves go to the server.
    EditSessions* const sessions = services().editSessions();
    if (sessions) {
        QList<FileItem> fetched;
        for (const FileItem& file : std::as_const(files)) {
            if (file.kind == FileItem::Kind::file && sessions->isEditing(file.url()))
                sessions->edit(file);
            else
                fetched.append(file);
        }
        // From here on `files` holds just what must be downloaded, so the job's title and its file
        // count leave out those handed to a running session.
        files = fetched;
        if (files.isEmpty()) return;
    }

    const std::optional<RemoteLocation> location = paneLocation(*pane);
    const std::shared_ptr<RemoteFileSystem> client = location ? clientOf(location->server()) : nullptr;
    if (!client) return;
    const QByteArray folder = newTemporaryFolder();
    // Shared by the job's cancel action on the main thread and the worker, which looks at it
    // before each file and passes it to the download. Shared ownership keeps it valid for
    // whichever of the two lasts longer.
    auto context = std::make_shared<TransferContext>();
    // A guarded pointer, since the job may be gone before the worker ends; the queued steps test
    // it before use.
    QPointer<ProgressPanelController::Job> job =
        OperationCenter::shared().beginJob(openingTitle(files), [context] { context->cancel(); });
    // Each opened file's saves are uploaded when edit sessions can take it;
    // otherwise the copy is read-only and the user is told so.
    const bool uploadsSaves = sessions != nullptr;

    WorkPools::forUrl(location->url(true))->start([client, files, folder, context, job, uploadsSaves] {
        QList<Failure> failures;
        QStringList readOnly;
        const int64_t count = files.size();
        // One file after another, each opened as soon as its download is complete. After a cancel
        // during the third file, the first two are already open or queued to open.
        for (int64_t i = 0; i < count; ++i) {
            const FileItem& file = files.at(i);
            const std::optional<RemoteItem> item = RemoteFileItem::item(file);
            if (!item || context->isCancelled()) break;
            const QString name = file.name;
            ProgressGate gate([job, count, i, name](int64_t done, int64_t total) {
                if (job) job->update(TransferProgress{total, done, count, i, name});
            });
            try {
                if (folder.isEmpty() || !SupportPaths::makeFolders(folder))
                    throw LocalFileError(errno ? errno : EACCES, folder,
                                         LocalFileError::Action::createFolder);
                const QByteArray localPath = FileUrl::joinPath(folder, FileName::encode(item->name()));
                const QUrl local = RemoteTree::downloadAs(
                    *client, *item, FileUrl::fromPath(localPath, item->isFolder),
                    [&gate](int64_t done, int64_t total) { gate.report(done, total); }, *context);
                // The listing's kind and the server item's isFolder are separate facts, so an
                // entry sorted among the files can still be a folder here. Such a folder gets no
                // edit session and takes the read-only path.
                const bool edited = uploadsSaves && !item->isFolder;
                if (!edited) {
                    // Read-only, so that edits are not mistaken for changes on
                    // the server; a folder keeps its search bit so it can be opened.
                    PrivateFolder::setMode(localPath, item->isFolder ? 0555 : 0444);
                    if (!item->isFolder) readOnly.append(name);
                    runOnMain([local] { services().openLocal(local); });
                    continue;
                }
                // The copy's date and the server's file as the copy matches
                // them, so that only a later save is uploaded and a change
                // made on the server meanwhile is asked about.
                const std::optional<FileStatus> status = FileStatus::read(localPath, true);
                // Read before the opening step is posted, so the date is that of the download and
                // not of a save by the application that opens the copy.
                const std::optional<Date> seen = status ? std::optional<Date>(status->modified) : std::nullopt;
                std::optional<RemoteItem> baseline;
                try {
                    // Asked anew after the download, because the listing's record can be older
                    // than the file just fetched. If the call fails, the listed record serves as
                    // the baseline and the file still opens. That includes a cancel during this
                    // call: the loop then stops before the next file.
                    baseline = client->stat(item->path, *context);
                } catch (const std::exception&) {
                    baseline = *item;
                }
                const QUrl remote = file.url();
                runOnMain([remote, local, baseline, seen] {
                    // Looked up again on the main thread instead of being carried through the
                    // worker, since the installed services can change while the download runs.
                    // With no sessions by then, the plain copy is opened.
                    EditSessions* const editing = services().editSessions();
                    services().openLocal(editing ? editing->adopt(remote, local, baseline, seen) : local);
                });
            } catch (const std::exception& error) {
                // A cancel can surface as some other error, such as a broken transfer, so the
                // context is asked as well. Neither case is reported as a failure. A real error is
                // noted and the loop goes on with the next file.
                if (isCancellation(error) || context->isCancelled()) break;
                failures.append(Failure(file.url(), describe(error)));
            }
        }
        // Posted once after the loop however it ended, so the job is finished after a cancel or
        // failures too.
        runOnMain([job, failures, readOnly] {
            if (job) OperationCenter::shared().progress().finish(job);
            if (!readOnly.isEmpty())
                OperationCenter::shared().alert(
                    readOnly.size() == 1
                        ? L("“%1” opened as a read-only copy.").arg(readOnly.first())
                        : L("%1 files opened as read-only copies.").arg(readOnly.size()),
                    L("Changes saved to the copy don't reach the server. To change the file on the server, "
                      "download it, edit it and copy it back."));
            OperationCenter::shared().report(failures, QStringLiteral("open"));
        });
    });
}

// --- Rename, new folder, duplicate ---

bool remoteRename(FolderViewController* pane, const FileItem& item, const QString& typed) {
    const QString name = trimmedName(typed);
    if (!usableName(name)) {
        OperationCenter::shared().alert(L("That name can't be used."),
                                        L("A name on a server can't be empty or contain a slash."));
        return false;
    }
    // An exact, case-sensitive comparison: with "Notes" in the listing, "notes" passes here and
    // the decision is left to the server.
    if (listedNames(pane).contains(name)) {
        OperationCenter::shared().alert(L("“%1” already exists.").arg(name), L("Choose another name."));
        return false;
    }
    const std::optional<RemoteLocation> from = RemoteFileItem::location(item);
    if (!from) return false;
    // The item stays in its folder and only the last part changes: "/docs/a.txt" renamed to
    // "b.txt" gives the parent "/docs" and the target "/docs/b.txt".
    const QString target = RemotePath::normalize(RemotePath::parent(from->path()) + u'/' + name);
    const bool isFolder = item.kind == FileItem::Kind::folder;
    const QUrl select = RemoteLocation(from->server(), target).url(isFolder);
    const QString source = from->path();
    // The item's old URL is the subject, so a failure is reported against the item as the user
    // knows it, while the new URL is what gets selected after the relisting.
    onServer(pane, item.url(), QStringLiteral("change"), {select}, false,
             [source, target](RemoteFileSystem& client, const TransferContext& context) {
                 client.move(source, target, context);
             });
    // True means the name was accepted, not that the server has renamed the item; the result
    // arrives later through onServer.
    return true;
}

void remoteNewFolder(FolderViewController* pane) {
    const std::optional<RemoteLocation> location = paneLocation(*pane);
    if (!location) return;
    const QStringList names = listedNames(pane);
    // With "untitled folder" already listed, this gives "untitled folder 2".
    const QString name = newFolderName(QSet<QString>(names.begin(), names.end()));
    // `made` and `path` must be built from the same location and name: the first is the URL
    // selected after the relisting, the second the path created on the server.
    const QUrl made = childURL(*location, name, true);
    const QString path = RemotePath::normalize(location->path() + u'/' + name);
    // The `true` starts renaming once the new folder is listed and selected, so the user can type
    // its real name at once.
    onServer(pane, made, QStringLiteral("change"), {made}, true,
             [path](RemoteFileSystem& client, const TransferContext& context) {
                 client.makeFolder(path, context);
             });
}

void remoteDuplicate(FolderViewController* pane) {
    const QList<FileItem> items = selectedServerItems(pane);
    if (items.isEmpty()) return;
    const std::optional<RemoteLocation> location = paneLocation(*pane);
    const std::shared_ptr<RemoteFileSystem> client = location ? clientOf(location->server()) : nullptr;
    // Checked before anything starts, since the copy is made by the server itself and is not
    // routed through this computer.
    if (!client || !client->capabilities().serverSideCopy) {
        OperationCenter::shared().alert(L("This kind of server can't duplicate items."),
                                        L("Copy them to a folder on this computer and back instead."));
        return;
    }
    const QStringList listed = listedNames(pane);
    QSet<QString> taken(listed.begin(), listed.end());
    for (const FileItem& item : items) {
        const std::optional<RemoteLocation> from = RemoteFileItem::location(item);
        if (!from) continue;
        const QString copy = RemoteTree::copyName(item.name, taken);
        // `taken` grows with each name handed out. The copies run later on workers, so the listing
        // can't yet show the first one when the second name is chosen; without the insert, two
        // items could be given the same name.
        taken.insert(copy);
        const QString target = RemotePath::normalize(RemotePath::parent(from->path()) + u'/' + copy);
        const QUrl select = RemoteLocation(from->server(), target).url(item.kind == FileItem::Kind::folder);
        const QString source = from->path();
        onServer(pane, item.url(), QStringLiteral("copy"), {select}, false,
                 [source, target](RemoteFileSystem& c, const TransferContext& context) {
                     c.copy(source, target, context);
                 });
    }
}

// --- Delete ---

void remoteDelete(FolderViewController* pane) {
    const QList<FileItem> items = selectedServerItems(pane);
    if (items.isEmpty()) return;
    if (confirmsRemoteDeleteForTesting) {
        if (*confirmsRemoteDeleteForTesting) deleteFromServer(pane, items);
        return;
    }
    const auto [message, informative] = deleteQuestion(items, serverName(*pane));
    auto* alert = new PaneAlert;
    alert->messageText = message;
    alert->informativeText = informative;
    alert->alertStyle = PaneAlert::Style::critical;
    // Delete must be added first: the answer below is compared with firstButton, so swapping the
    // two buttons would make Cancel delete the items.
    alert->addButton(L("Delete"))->setHasDestructiveAction(true);
    alert->addButton(L("Cancel"));
    QPointer<FolderViewController> weak(pane);
    // A widget without a parent window returns itself from window(). The question then has no
    // window to attach to and gets null.
    QWidget* window = pane->window() != pane ? pane->window() : nullptr;
    // `items` is the list the question named, so a selection changed while the sheet is up doesn't
    // change what is deleted. The alert is freed here, once it has been answered.
    alert->beginSheetModal(window, [alert, weak, items](int answer) {
        delete alert;
        if (answer == PaneAlert::firstButton && weak) deleteFromServer(weak, items);
    });
}

void deleteFromServer(FolderViewController* pane, const QList<FileItem>& items) {
    const std::optional<RemoteLocation> location = paneLocation(*pane);
    const std::shared_ptr<RemoteFileSystem> client = location ? clientOf(location->server()) : nullptr;
    if (!client) return;
    const QUrl folder = pane->session().url();
    // The pane isn't captured, so closing it neither stops the deletion nor leaves the worker with
    // a dangling pointer.
    WorkPools::forUrl(folder)->start([client, items, folder] {
        QList<Failure> failures;
        const TransferContext context;
        for (const FileItem& file : items) {
            const std::optional<RemoteItem> item = RemoteFileItem::item(file);
            if (!item) continue;
            try {
                // Each item has its own try block, so one refusal doesn't keep the rest from being
                // deleted. For three items with the second refused, two are gone and one failure
                // is reported.
                client->deleteItem(*item, context);
            } catch (const std::exception& error) {
                failures.append(Failure(file.url(), describe(error)));
            }
        }
        // Relisted even when some deletions failed, because the others have already changed the
        // folder.
        runOnMain([failures, folder] {
            OperationCenter::shared().report(failures, QStringLiteral("delete"));
            services().reload(folder);
        });
    });
}

// --- Editing, downloading, paths ---

void remoteEdit(FolderViewController* pane) {
    QList<FileItem> files;
    for (const FileItem& item : selectedServerItems(pane))
        if (item.kind == FileItem::Kind::file) files.append(item);
    EditSessions* const sessions = services().editSessions();
    // Folders in the selection are passed over silently; the beep comes only when no file is left
    // or server files can't be edited at all.
    if (files.isEmpty() || !sessions) {
        beep();
        return;
    }
    for (const FileItem& file : files)
        sessions->edit(file);
}

void remoteStopEditing(FolderViewController* pane) {
    EditSessions* const sessions = services().editSessions();
    if (!sessions) return;
    for (const FileItem& item : pane->selectedItems())
        sessions->stop(item.url());
}

void remoteDownloadTo(FolderViewController* pane) {
    QList<QUrl> urls;
    // URLs that aren't on a server are left out, since this command only brings items down from
    // one.
    for (const QUrl& url : pane->selectedURLs())
        if (RemoteLocation::isRemote(url)) urls.append(url);
    QWidget* window = pane->window() != pane ? pane->window() : nullptr;
    if (urls.isEmpty() || !window) {
        beep();
        return;
    }
    // The folder to put them in, on the pane's window, starting in Downloads.
    Desk::FileQuestion question;
    question.parent = window;
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Download Here");
    question.startFolder = FileName::encode(UserFolders::writableLocation(QStandardPaths::DownloadLocation));
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // An empty answer means that no folder was chosen, so nothing is transferred.
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    services().transfer(TransferEngine::Mode::copy, urls, chosen.first());
}

void remoteCopyAddress(FolderViewController* pane) {
    QStringList paths;
    // Only the path on the server is copied, without the server's name, one per line:
    // "/docs/a.txt" and "/docs/b.txt" become two lines.
    for (const FileItem& item : pane->selectedItems())
        if (const std::optional<RemoteLocation> location = RemoteFileItem::location(item))
            paths.append(location->path());
    QString text = paths.join(u'\n');
    // Falls back to the folder shown when nothing selected has a server path.
    if (paths.isEmpty())
        if (const std::optional<RemoteLocation> location = paneLocation(*pane)) text = location->path();
    if (QClipboard* board = QGuiApplication::clipboard()) board->setText(text);
}

void perform(FolderViewController* pane, const QString& command) {
    // The strings must match those of the menu items exactly, with the colon. A command not listed
    // here does nothing.
    if (command == u"remoteEdit:")
        remoteEdit(pane);
    else if (command == u"remoteStopEditing:")
        remoteStopEditing(pane);
    else if (command == u"remoteDownloadTo:")
        remoteDownloadTo(pane);
    else if (command == u"remoteCopyAddress:")
        remoteCopyAddress(pane);
}

} // namespace kestrove::ServerPane
