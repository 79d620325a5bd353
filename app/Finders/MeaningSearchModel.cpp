/*
 * Runs a search for a description on a worker pool and publishes the hits on the main thread
 * through changed(). A caller sets text and scope, then calls search(), which cancels the search
 * before it, copies its inputs and starts the worker. Progress and the final result come back as
 * queued changes to the model, so the worker itself writes none of its fields. Each search owns a
 * cancel flag and a number, and a queued change that is out of date by either is dropped.
 */
#include "Finders/MeaningSearchModel.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Finders/ContentFinders.h"
#include "FileOps/Finders/DocumentCandidates.h"
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Finders/WordNet.h"
#include "Support/PdfText.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QStandardPaths>

namespace kestrove {

namespace {

QUrl homeUrl() {
    return FileUrl::fromPath(SupportPaths::home(), true);
}

bool sameFolder(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
}

} // namespace

MeaningSearchModel& MeaningSearchModel::shared() {
    static MeaningSearchModel* model = new MeaningSearchModel; // lives as long as the program
    return *model;
}

MeaningSearchModel::MeaningSearchModel(QObject* parent) : QObject(parent), scope(homeUrl()) {}

MeaningSearchModel::~MeaningSearchModel() {
    if (m_cancel) m_cancel->set();
}

// Prepending sets the order. With scope /data and the active pane in ~/Work the list is /data,
// ~/Work, home; a scope equal to one of the others is not repeated, and an empty scope is left
// out.
QList<QUrl> MeaningSearchModel::scopes() const {
    const QUrl home = homeUrl();
    QList<QUrl> list{home};
    QUrl active;
    if (activeFolder) {
        active = activeFolder();
    } else if (FolderViewController* pane = BrowserWindowController::activeFolder()) {
        active = pane->session().localURL();
    }
    if (!active.isEmpty() && !sameFolder(active, home)) list.prepend(active);
    bool listed = false;
    for (const QUrl& url : list)
        if (sameFolder(url, scope)) listed = true;
    if (!listed && !scope.isEmpty()) list.prepend(scope);
    return list;
}

void MeaningSearchModel::search() {
    if (m_cancel) m_cancel->set();
    m_cancel.reset();
    const QString description = text.trimmed();
    if (description.isEmpty()) {
        m_hits.clear();
        Q_EMIT changed();
        return;
    }
    PdfText::install(); // PDFs are read for their text layer
    auto cancel = std::make_shared<CancelFlag>();
    m_cancel = cancel;
    // The number and the flag are captured by value below, so a later search cannot change what
    // this one checks.
    const quint64 search = ++m_search;
    m_searching = true;
    m_hits.clear();
    Q_EMIT changed();

    const QUrl searched = scope;
    const QUrl home = homeUrl();
    // Synonyms from WordNet (none when it isn't installed), read on the worker.
    const std::function<QStringList(const QString&)> widen =
        neighbours ? neighbours : [](const QString& word) {
            return WordNet::shared().synonyms(word, MeaningTerms::neighbourCount);
        };
    // The worker uses this pointer after search() has returned, so an index set from outside must
    // outlive the search.
    MeaningIndex* descriptions = index ? index : &MeaningIndex::shared();
    // A search with its own index also gets no shared picture index.
    const bool sharedPictures = !index;

    QPointer<MeaningSearchModel> self(this);
    auto post = [self, search, cancel](std::function<void(MeaningSearchModel&)> change) {
        QMetaObject::invokeMethod(
            qApp,
            [self, search, cancel, change] {
                // Checked on the main thread just before the change, because the model may be gone
                // or a newer search begun since it was queued.
                if (!self || self->m_search != search || cancel->isOn()) return;
                change(*self);
            },
            Qt::QueuedConnection);
    };
    ContentFinders::MeaningHooks hooks;
    hooks.isCancelled = [cancel] { return cancel->isOn(); };
    hooks.progress = [post](const QString& status, const QList<Hit>& hits) {
        post([status, hits](MeaningSearchModel& model) {
            model.m_status = status;
            model.m_hits = hits;
            Q_EMIT model.changed();
        });
    };
    WorkPools::forUrl(searched)->start([description, searched, home, widen, descriptions, sharedPictures, hooks,
                                        post] {
        // The standard folders are looked up here: that reads the desktop's settings.
        const QUrl pictures = FileUrl::fromPath(
            FileName::encode(UserFolders::writableLocation(QStandardPaths::PicturesLocation)), true);
        const QList<QUrl> roots =
            ContentFinders::meaningRoots(searched, home, DocumentText::homeFolders(), pictures);
        // The synonym lookup runs here on the worker, so a function set as neighbours must work
        // off the main thread.
        const QHash<QString, double> terms = MeaningTerms::expand(description, widen);
        const std::optional<ContentFinders::MeaningResult> result = ContentFinders::searchByMeaning(
            description, roots, *descriptions, terms, sharedPictures ? &PictureIndex::shared() : nullptr, hooks);
        if (!result) return;
        post([result](MeaningSearchModel& model) {
            model.m_hits = result->hits;
            model.m_status = result->status;
            model.m_searching = false;
            Q_EMIT model.changed();
        });
    });
}

} // namespace kestrove
