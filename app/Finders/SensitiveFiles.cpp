/*
 * Finds files whose text looks sensitive, lists them for review and moves chosen ones into a
 * folder that is then encrypted. scan reads on a worker and hands its rows to the single review
 * model, which the page displays. Sealing goes in a fixed order: seal makes the folder on a
 * worker, sealInto moves the files through the operation centre, and the encryption starts when
 * that move reports back. The model, the folder list and the installed Sealing are shared by the
 * whole program and have no lock.
 */
#include "Finders/SensitiveFiles.h"

#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "FileOps/Finders/ContentFinders.h"
#include "FileOps/Finders/DocumentCandidates.h"
#include "FileOps/Finders/PictureIndex.h"
#include "Operations/OperationCenter.h"
#include "Support/PdfText.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

namespace kestrove::SensitiveFiles {

ReviewModel& model() {
    static ReviewModel* one = new ReviewModel({}, true); // lives as long as the program
    return *one;
}

// Returned by reference, so a caller can replace the list. The next scan uses the new folders,
// while a running one keeps the copy it took at its start.
QList<QUrl>& folders() {
    static QList<QUrl> list = DocumentText::homeFolders();
    return list;
}

namespace {
// Null until setSealing is called. The object isn't owned or deleted here, so it has to outlive
// its use or be replaced with null first.
Sealing* installedSealing = nullptr;
}

void setSealing(Sealing* sealing) {
    installedSealing = sealing;
}

QUrl privateFolder() {
    const QUrl documents =
        installedSealing ? installedSealing->documentsFolder()
                         : FileUrl::fromPath(FileName::encode(UserFolders::writableLocation(
                                                 QStandardPaths::DocumentsLocation)),
                                             true);
    // An empty location must stop here: joined to an empty path, the name below would point to a
    // folder at the root of the disk. Callers have to test for the empty result.
    if (documents.isEmpty()) return {};
    return FileUrl::fromPath(FileUrl::path(documents) + "/Private Documents", true);
}

void show() {
    ReviewModel& m = model();
    m.setEmptyText(L("Nothing sensitive found in Downloads, Documents or on the Desktop."));
    ReviewModel::Action protect;
    protect.title = L("Move into an Encrypted Folder\u2026");
    protect.symbol = QStringLiteral("lock.doc");
    protect.prominent = true;
    // seal merely starts the work, so nothing has moved yet when this returns and the list handed
    // back is empty. sealInto takes the rows out once the move is over.
    protect.run = [](const QList<QUrl>& urls) {
        seal(urls);
        return QList<QUrl>();
    };
    m.setActions({protect, ReviewModel::trashAction(L("Move to Trash"))});
    const QString title = L("Sensitive Files");
    const QString subtitle = L("Identity documents, bank and tax papers and card numbers found by reading your "
                               "files on this computer. Nothing is sent anywhere.");
    ToolWindow::show(toolIdentifier, title, {}, nullptr, [title, subtitle] {
        auto* page = new ReviewListView(&model(), new ToolHeader(title, subtitle));
        page->setObjectName(QStringLiteral("SensitiveFilesPage"));
        return page;
    });
    if (m.rows().isEmpty() && !m.loading()) scan();
}

void scan() {
    ReviewModel& m = model();
    m.setLoading(true);
    m.setStatus(L("Reading your documents\u2026"));
    PdfText::install(); // PDFs are read for their text layer
    const QList<QUrl> roots = folders();
    const ContentFinders::TextReader text = ContentFinders::indexedText(PictureIndex::shared());
    QPointer<ReviewModel> weak(&m);
    // Called from the scan's worker, so the line is queued to the main thread, where the model may
    // be touched. The weak pointer is tested there, at the time of use.
    auto progress = [weak](const QString& line) {
        QMetaObject::invokeMethod(
            qApp,
            [weak, line] {
                if (weak) weak->setStatus(line);
            },
            Qt::QueuedConnection);
    };
    WorkPools::run(
        WorkPools::forUrls(roots), &m,
        [roots, text, progress] {
            return ContentFinders::scanSensitive(roots, text, &PictureIndex::shared(), progress);
        },
        [weak](const QList<ContentFinders::SensitiveFile>& found) {
            // A scan without finds passes on an empty list too, so rows of an earlier scan don't
            // stay behind.
            if (!weak) return;
            QList<ReviewModel::Row> rows;
            for (const ContentFinders::SensitiveFile& file : found)
                rows.append({file.url, file.bytes, file.reason, {}});
            weak->set(rows, false);
            weak->setStatus({});
        });
}

void sealInto(const QList<QUrl>& urls, const QUrl& folder);

void seal(const QList<QUrl>& urls) {
    const QUrl folder = privateFolder();
    // With no files to move, no folder is made and no encryption is asked for.
    if (folder.isEmpty() || urls.isEmpty()) return;
    // Making the folder touches the disk: on its volume's pool. A failure
    // shows in the move.
    WorkPools::run(
        WorkPools::forUrl(folder), &model(),
        [path = FileUrl::path(folder)] { SupportPaths::makeFolders(path, 0755); },
        [urls, folder] { sealInto(urls, folder); });
}

void sealInto(const QList<QUrl>& urls, const QUrl& folder) {
    // The record of the move tells which files left their place.
    OperationCenter& center = OperationCenter::shared();
    // Both are shared because the callbacks below run after this function has returned. The
    // finishing callback needs the connection to end it.
    auto gone = std::make_shared<QSet<QByteArray>>();
    auto connection = std::make_shared<QMetaObject::Connection>();
    // The signal reports whatever operation the centre records, including others that run
    // meanwhile. These paths pick out the steps that belong to this move.
    QSet<QByteArray> sources;
    for (const QUrl& url : urls)
        sources.insert(FileUrl::path(url));
    *connection = QObject::connect(&center, &OperationCenter::operationRecorded, &model(),
                                   [gone, sources](const OperationRecordPtr& record) {
                                       for (const OperationRecord::Step& step : record->steps())
                                           if (step.type == OperationRecord::Step::Case::moved &&
                                               sources.contains(FileUrl::path(step.from())))
                                               gone->insert(FileUrl::path(step.from()));
                                   });
    // The listener is connected before the transfer starts, so the record can't be missed.
    center.transfer(
        OperationCenter::Mode::move, urls, folder, std::nullopt, [folder, gone, connection](const QList<QUrl>&) {
            // Ended first, so later operations add nothing to this result.
            QObject::disconnect(*connection);
            ReviewModel& m = model();
            QList<ReviewModel::Row> rows;
            for (const ReviewModel::Row& row : m.rows())
                if (!gone->contains(row.path())) rows.append(row);
            // Read before the rows are set anew and put back afterwards without the files that
            // left. If two of three files move, those two rows go, and the third stays listed with
            // its tick.
            QSet<QByteArray> ticked = m.ticked();
            ticked.subtract(*gone);
            if (rows.size() != m.rows().size()) {
                m.set(rows, false);
                m.setTicked(ticked);
            }
            if (installedSealing)
                installedSealing->encrypt(folder);
            else
                PaneVaultCommands::encrypt(folder, QApplication::activeWindow());
        });
}

} // namespace kestrove::SensitiveFiles
