/*
 * Keeps the queue of new downloads and a position in it, and turns each choice of the user into an
 * operation on the item at that position. Loading runs on a worker and hands its lists back to the
 * main thread. A change of position goes through prepare(), which resets what belonged to the last
 * item, announces the new one and starts its preview and name suggestion. Those answers come late,
 * so they are matched against the shown item's URL and dropped when another one shows. Keeping and
 * moving step on at once, while trashing waits for its result.
 */
#include "Housekeeping/InboxModel.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "FileCore/DirectoryLister.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "FileOps/Housekeeping/DownloadsInbox.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Tools/ToolKit/ReviewList.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

namespace kestrove {

namespace {

// Gives an empty URL when the system names no such folder; destinationCandidates() leaves those
// out.
QUrl standardFolder(QStandardPaths::StandardLocation location) {
    const QString path = UserFolders::writableLocation(location);
    return path.isEmpty() ? QUrl() : FileUrl::fromPath(FileName::encode(path), true);
}

} // namespace

InboxModel& InboxModel::shared() {
    static InboxModel* model = new InboxModel; // lives as long as the program
    return *model;
}

InboxModel::InboxModel(QObject* parent)
    : QObject(parent), folder(standardFolder(QStandardPaths::DownloadLocation)) {
    // Undo of Trash (or of a move out of the folder) puts a download back:
    // the inbox offers it again.
    connect(&OperationCenter::shared(), &OperationCenter::undoStepFinished, this,
            [this](const QList<QUrl>& placed) {
                // Both sides are standardized, so two spellings of the same folder still compare
                // equal.
                const QByteArray inbox = FileUrl::standardizedPath(FileUrl::path(folder));
                for (const QUrl& url : placed)
                    if (FileUrl::standardizedPath(FileUrl::parentPath(FileUrl::path(url))) == inbox) {
                        // One load lists the whole folder, so the first match is enough however
                        // many items the undo put back.
                        load();
                        return;
                    }
            });
}

// An equal text emits nothing, which spares the listeners a redraw.
void InboxModel::setSuggestion(const QString& suggestion) {
    if (m_suggestion == suggestion) return;
    m_suggestion = suggestion;
    Q_EMIT changed();
}

// The range check also covers the empty queue, where the index rests at 0.
std::optional<FileItem> InboxModel::current() const {
    if (m_index < 0 || m_index >= m_queue.size()) return std::nullopt;
    return m_queue[m_index];
}

void InboxModel::markSeen(const QUrl& url, bool seen) {
    DownloadsInbox::markSeen(url, seen);
}

// Built from settings and shared lists before the worker starts, in the order favourites, standard
// folders, recent folders. Duplicates may be in it, and nothing is checked on the disk yet.
QList<QUrl> InboxModel::destinationCandidates() const {
    QList<QUrl> candidates;
    for (const QString& path : UserDefaults::standard().stringList(QStringLiteral("SidebarFavourites")))
        candidates.append(FileUrl::fromPath(FileName::encode(path), true));
    for (const auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::DesktopLocation,
                                QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,
                                QStandardPaths::MusicLocation})
        if (const QUrl url = standardFolder(location); !url.isEmpty()) candidates.append(url);
    candidates += RecentFolders::shared().urls;
    return candidates;
}

void InboxModel::load() {
    struct Loaded {
        QList<FileItem> queue;
        QList<QUrl> destinations;
    };
    // The worker gets copies of the folder and the candidates, so it never reads the model's
    // members.
    const QUrl inbox = folder;
    const QList<QUrl> candidates = destinationCandidates();
    // Numbers the loads so that only the newest one counts. If load 2 starts before load 1 has
    // answered, m_load is 2, the answer of load 1 is dropped and m_loading stays true until load 2
    // answers.
    const quint64 request = ++m_load;
    m_loading = true;
    WorkPools::run(
        WorkPools::forUrl(inbox), this,
        [inbox, candidates] {
            Loaded loaded;
            loaded.queue = DownloadsInbox::queue(inbox);
            loaded.destinations =
                DownloadsInbox::destinations(candidates, inbox, SupportPaths::home(), [](const QUrl& url) {
                    return FolderViewController::isFolder(url);
                });
            return loaded;
        },
        [this, request](Loaded loaded) {
            if (request != m_load) return;
            m_loading = false;
            m_queue = std::move(loaded.queue);
            m_destinations = std::move(loaded.destinations);
            // A load starts over at the first download, and the count of finished ones starts
            // again from 0.
            m_index = 0;
            m_done = 0;
            prepare();
        });
}

// To be called whenever the shown item changes. Listeners hear of the item at once with its plain
// base name and no picture, then again for each late answer that still applies.
void InboxModel::prepare() {
    // Typing belonged to the previous item; left set, it would keep the new item's suggestion out.
    m_renaming = false;
    m_thumb = QImage();
    const std::optional<FileItem> item = current();
    if (!item) {
        m_suggestion.clear();
        Q_EMIT changed();
        return;
    }
    m_suggestion = DownloadsInbox::baseName(item->name);
    Q_EMIT changed();
    const QUrl url = item->url();

    QPointer<InboxModel> self(this);
    auto showThumb = [self, url](const QImage& image) {
        if (!self) return;
        const std::optional<FileItem> now = self->current();
        // Compared by URL and not by index, because after a removal the same index holds another
        // download.
        if (!now || now->url() != url) return;
        self->m_thumb = image;
        Q_EMIT self->changed();
    };
    if (thumbnailer)
        thumbnailer(url, this, showThumb);
    else
        ToolThumbnails::image(url, 560, this, showThumb);

    static const QStringList named{QStringLiteral("pdf"), QStringLiteral("docx"), QStringLiteral("txt"),
                                   QStringLiteral("rtf"), QStringLiteral("pages")};
    // Other kinds of file get no suggestion and keep the base name set above.
    if (!PictureReader::canRead(url) && !named.contains(item->pathExtension())) return;
    const Date date = item->added.value_or(item->modified);
    // The function is copied here, on the main thread, so the worker needs nothing from the model.
    auto ask = namer ? namer : [](const QUrl& u, Date d) { return OnDeviceModel::suggestName(u, d); };
    WorkPools::forUrl(url)->start([self, url, date, ask] {
        const std::optional<QString> name = ask(url, date);
        if (!name) return;
        // Posted to the application and not to the model, which may be destroyed while the worker
        // runs. The guarded pointer is looked at only on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, url, name] {
                if (!self || self->m_renaming) return;
                const std::optional<FileItem> now = self->current();
                if (!now || now->url() != url) return;
                self->m_suggestion = *name;
                Q_EMIT self->changed();
            },
            Qt::QueuedConnection);
    });
}

// Needs a valid index, so callers check current() first. The next item slides into the freed
// place: removing index 0 of 3 leaves the index at 0, while removing index 2 of 3 leaves two items
// and moves it back to 1.
void InboxModel::advance() {
    m_queue.removeAt(m_index);
    ++m_done;
    if (m_index >= m_queue.size()) m_index = m_queue.isEmpty() ? 0 : int(m_queue.size()) - 1;
    prepare();
}

void InboxModel::beep() {
    ++m_beeps;
    QApplication::beep();
}

// Stops at the last item without wrapping round. A skipped download stays in the queue and isn't
// counted as done.
void InboxModel::skip() {
    if (m_index + 1 >= m_queue.size()) return;
    ++m_index;
    prepare();
}

void InboxModel::stepBack() {
    if (m_index < 1) return;
    --m_index;
    prepare();
}

// The file itself isn't touched: keeping it only marks it as seen, as an operation so that it can
// be undone.
void InboxModel::keep() {
    const std::optional<FileItem> item = current();
    if (!item) return;
    const QUrl url = item->url();
    // The undo lists the inbox again; nothing comes back once the model went.
    const ContextPost post(this);
    // Used only inside what is handed to `post`, never directly in the work or the undo.
    InboxModel* model = this;
    OperationCenter::Change change;
    change.title = QStringLiteral("Keep");
    change.items = {url};
    change.work = [url, post, model](const auto&) {
        markSeen(url, true);
        OperationCenter::Outcome outcome;
        outcome.undo = [url, post, model] {
            markSeen(url, false);
            post([model] { model->load(); });
            return QList<OperationRecord::Failure>();
        };
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change));
    advance();
}

// A refused name beeps and leaves the edit open; an unchanged one closes the edit without starting
// an operation.
void InboxModel::rename() {
    const std::optional<FileItem> item = current();
    if (!item) return;
    const DownloadsInbox::Rename result = DownloadsInbox::renamed(m_suggestion, item->name);
    if (result.outcome == DownloadsInbox::Rename::Outcome::refused) {
        beep();
        return;
    }
    m_renaming = false;
    if (result.outcome == DownloadsInbox::Rename::Outcome::unchanged) return;
    const QUrl url = item->url();
    // The renamed item as its folder lists it now.
    auto renamed = std::make_shared<std::optional<FileItem>>();
    OperationCenter::Change change;
    change.title = QStringLiteral("Renaming \u201c%1\u201d").arg(item->name);
    change.verb = QStringLiteral("rename");
    change.items = {url};
    change.refusedTitle = QStringLiteral("\u201c%1\u201d couldn't be renamed.").arg(item->name);
    // The work fills `renamed` and the completion reads it, so both share the one pointer. It
    // stays empty when the rename gives no result or the folder can't be read.
    change.work = [url, name = result.name, renamed](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::rename(url, name);
        const QList<QUrl> results = outcome.record->results();
        if (results.isEmpty()) return outcome;
        const QString newName = FileUrl::lastComponent(results.first());
        try {
            for (const FileItem& listed : DirectoryLister::list(FileUrl::parent(results.first())))
                if (listed.name == newName) *renamed = listed;
        } catch (const Error& error) {
            // The queue keeps the old entry; the rename itself is done.
            qWarning("The renamed download's folder couldn't be read: %s", qPrintable(error.description()));
        }
        return outcome;
    };
    QPointer<InboxModel> self(this);
    OperationCenter::shared().perform(std::move(change), [self, url, renamed](const OperationCenter::Outcome&) {
        if (!self || !*renamed) return;
        const std::optional<FileItem> shown = self->current();
        if (!shown || shown->url() != url) return;
        // The entry is replaced in place, so position and count stay. prepare() then starts afresh
        // from the new name.
        self->m_queue[self->m_index] = **renamed;
        self->prepare();
    });
}

void InboxModel::trash() {
    const std::optional<FileItem> item = current();
    if (!item) return;
    const QUrl url = item->url();
    // Only the pointer is captured, so a bin set from outside must outlive the operation.
    const TrashCan* bin = trashCan;
    OperationCenter::Change change;
    change.title = QStringLiteral("Moving \u201c%1\u201d to the Trash").arg(item->name);
    change.items = {url};
    change.work = [url, bin](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::trash({url}, bin ? *bin : TrashCan::system());
        return outcome;
    };
    QPointer<InboxModel> self(this);
    OperationCenter::shared().perform(std::move(change), [self, url](const OperationCenter::Outcome& outcome) {
        // After a failure the download stays on show, as it is still in the folder.
        if (!self || !outcome.record || !outcome.record->failures().isEmpty()) return;
        const std::optional<FileItem> shown = self->current();
        if (shown && shown->url() == url) self->advance();
    });
}

// Steps on without waiting for the transfer to end, so the user can sort the next download during
// a long copy.
void InboxModel::moveTo(const QUrl& destination) {
    const std::optional<FileItem> item = current();
    if (!item) return;
    if (mover)
        mover(item->url(), destination);
    else
        OperationCenter::shared().transfer(OperationCenter::Mode::move, {item->url()}, destination);
    advance();
}

void InboxModel::chooseFolder() {
    if (!current()) return;
    Desk::FileQuestion question;
    question.parent = QApplication::activeWindow();
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = QStringLiteral("Move Here");
    const QList<QUrl> offered = destinations();
    if (!offered.isEmpty()) question.startFolder = FileUrl::path(offered.first());
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // A cancelled dialog gives an empty list, and the download stays where it is.
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return;
    // The folder by its own bytes (a name that isn't UTF-8 stays as it is).
    moveTo(FileUrl::fromPath(FileUrl::path(chosen.first()), true));
}

} // namespace kestrove
