/*
 * Scans folders for receipts on a worker pool, keeps the result, and can export rows as CSV or
 * move their files into one folder. scan() cancels the scan before it and posts progress, partial
 * lists and the final list to the main thread, where a change from an outdated scan is dropped.
 * The chosen year filters what shown() returns and also names the CSV and the target folder.
 * gather() makes that folder first and then calls moveInto(), which writes the files' new places
 * back into the found list. Views follow all of this through changed().
 */
#include "Finders/ReceiptsModel.h"

#include "FileOps/CancelFlag.h"
#include "FileOps/Finders/DocumentCandidates.h"
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/PdfText.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace kestrove {

ReceiptsModel& ReceiptsModel::shared() {
    static ReceiptsModel* model = new ReceiptsModel; // lives as long as the program
    return *model;
}

ReceiptsModel::ReceiptsModel(QObject* parent) : QObject(parent), folders(DocumentText::homeFolders()) {}

// The worker holds its own share of the flag, so it can still read it after the model is gone.
ReceiptsModel::~ReceiptsModel() {
    if (m_cancel) m_cancel->set();
}

// Only the filter changes, so no new scan is needed. Setting the same year again sends no signal.
void ReceiptsModel::setYear(std::optional<int> year) {
    if (m_year == year) return;
    m_year = year;
    Q_EMIT changed();
}

// Taken from the whole list rather than the filtered one, so choosing a year doesn't remove the
// others.
QList<int> ReceiptsModel::years() const {
    return ContentFinders::years(m_found);
}

QList<ReceiptsModel::Found> ReceiptsModel::shown() const {
    return ContentFinders::ofYear(m_found, m_year);
}

// The old flag is set before the new one replaces it, which stops the worker before and makes its
// queued changes void. The found list is emptied at once, so results of two scans don't mix.
void ReceiptsModel::scan() {
    if (m_cancel) m_cancel->set();
    auto cancel = std::make_shared<CancelFlag>();
    m_cancel = cancel;
    const quint64 scan = ++m_scan;
    m_looking = true;
    m_found.clear();
    Q_EMIT changed();

    PdfText::install(); // PDFs are read for their text layer
    // A copy, so that changing folders during a scan doesn't touch the list the worker reads.
    const QList<QUrl> roots = folders;
    // The reader is handed to the worker, so a function set as textReader must be able to run off
    // the main thread.
    ContentFinders::TextReader text =
        textReader ? ContentFinders::TextReader(textReader) : ContentFinders::indexedText(PictureIndex::shared());
    QPointer<ReceiptsModel> self(this);
    // Hands a change to the main thread unless a newer scan took over.
    auto post = [self, scan, cancel](std::function<void(ReceiptsModel&)> change) {
        QMetaObject::invokeMethod(
            qApp,
            [self, scan, cancel, change] {
                // Checked on the main thread when the change is delivered, since the model may
                // have been deleted or another scan begun while it was queued.
                if (!self || self->m_scan != scan || cancel->isOn()) return;
                change(*self);
            },
            Qt::QueuedConnection);
    };
    ContentFinders::ReceiptHooks hooks;
    hooks.isCancelled = [cancel] { return cancel->isOn(); };
    hooks.progress = [post](const QString& line) {
        post([line](ReceiptsModel& model) {
            model.m_progress = line;
            Q_EMIT model.changed();
        });
    };
    hooks.found = [post](const QList<Found>& found) {
        post([found](ReceiptsModel& model) {
            // Each report replaces the list instead of adding to it.
            model.m_found = found;
            Q_EMIT model.changed();
        });
    };
    // A scan with its own reader is given no shared picture index. This is settled here because
    // the worker must not read the model's fields.
    const bool usesIndex = !textReader;
    WorkPools::forUrls(roots)->start([roots, text, hooks, post, usesIndex] {
        const std::optional<QList<Found>> found =
            ContentFinders::scanReceipts(roots, text, usesIndex ? &PictureIndex::shared() : nullptr, hooks);
        if (!found) return;
        post([found](ReceiptsModel& model) {
            model.m_found = *found;
            model.m_looking = false;
            model.m_progress.clear();
            Q_EMIT model.changed();
        });
    });
}

QString ReceiptsModel::proposedCSVName() const {
    return m_year ? QStringLiteral("Receipts %1.csv").arg(*m_year) : QStringLiteral("Receipts.csv");
}

// Only works out the path and creates nothing. With Documents at /home/ana/Documents and the year
// 2024 it gives /home/ana/Documents/Receipts 2024.
QUrl ReceiptsModel::receiptsFolder() const {
    QUrl documents = documentsFolder
                         ? documentsFolder()
                         : FileUrl::fromPath(FileName::encode(UserFolders::writableLocation(
                                                 QStandardPaths::DocumentsLocation)),
                                             true);
    const QString name = m_year ? QStringLiteral("Receipts %1").arg(*m_year) : QStringLiteral("Receipts");
    return FileUrl::fromPath(FileUrl::path(documents) + '/' + FileName::encode(name), true);
}

void ReceiptsModel::exportCSV(const QList<Found>& rows, QWidget* window) {
    QString path;
    if (askSavePath) {
        path = askSavePath(window, proposedCSVName());
    } else {
        const QString folder = UserFolders::writableLocation(QStandardPaths::DocumentsLocation);
        Desk::SaveQuestion question;
        question.parent = window;
        question.title = L("Export CSV");
        question.proposed = FileUrl::fromPath(FileName::encode(QDir(folder).filePath(proposedCSVName())));
        question.nameFilters = {L("Comma-separated values (*.csv)")};
        const QUrl chosen = Desk::shared().chooseSave(question);
        // An answer that is not a local file leaves the path empty, which ends the export below
        // without a message.
        if (chosen.isLocalFile()) path = FileName::decode(FileUrl::path(chosen));
    }
    if (path.isEmpty()) return;
    QList<std::pair<QUrl, ReceiptReader::Receipt>> pairs;
    for (const Found& row : rows)
        pairs.append({row.url, row.receipt});
    const QByteArray file = FileName::encode(path);
    // The CSV is complete before the worker starts, so the worker needs only the two byte arrays
    // and not the model or the rows.
    const QByteArray text = ReceiptReader::csv(pairs).toUtf8();
    // Written on the pool of the folder's volume, which may be slow to answer.
    WorkPools::run(
        WorkPools::forPath(file), this, [file, text] { return ScratchJournal::writeFile(file, text, 0644); },
        [file](int error) {
            // Zero means the file was written; another value is read as an errno code and shown as
            // the system's message for it.
            if (error) {
                OperationCenter::shared().alert(L("The CSV couldn't be saved."),
                                                QString::fromLocal8Bit(std::strerror(error)));
                return;
            }
            Reveal::reveal(FileUrl::fromPath(file));
        });
}

void ReceiptsModel::gather(const QList<Found>& rows) {
    // Fixed now and passed along, so changing the year while the folder is being made doesn't send
    // the files elsewhere.
    const QUrl target = receiptsFolder();
    const QByteArray targetPath = FileUrl::path(target);
    QList<QUrl> sources;
    // Files directly in the target are left out, as they are already in place. With target
    // /d/Receipts, /d/Receipts/a.pdf is skipped, but /d/Receipts/old/b.pdf is moved up.
    for (const Found& row : rows)
        if (FileUrl::parentPath(FileUrl::path(row.url)) != targetPath) sources.append(row.url);
    if (sources.isEmpty()) return;
    // Making the folder touches the disk: on its volume's pool. A failure
    // shows in the move.
    WorkPools::run(
        WorkPools::forPath(targetPath), this, [targetPath] { SupportPaths::makeFolders(targetPath, 0755); },
        [this, sources, target] { moveInto(sources, target); });
}

// Listens for the operation's record while the transfer runs, then uses it to update the found
// list. The map and the connection are shared pointers because both callbacks use them after this
// function has returned.
void ReceiptsModel::moveInto(const QList<QUrl>& sources, const QUrl& target) {
    OperationCenter& center = OperationCenter::shared();
    // The record of this move tells where each file went.
    auto moved = std::make_shared<QHash<QUrl, QUrl>>();
    auto connection = std::make_shared<QMetaObject::Connection>();
    const QSet<QUrl> from(sources.cbegin(), sources.cend());
    *connection = connect(&center, &OperationCenter::operationRecorded, this,
                          [moved, from](const OperationRecordPtr& record) {
                              for (const OperationRecord::Step& step : record->steps())
                                  if (step.type == OperationRecord::Step::Case::moved && from.contains(step.from()))
                                      moved->insert(step.from(), step.to());
                          });
    QPointer<ReceiptsModel> self(this);
    center.transfer(OperationCenter::Mode::move, sources, target, std::nullopt,
                    [self, moved, connection, target](const QList<QUrl>&) {
                        // Disconnected before the check on the model, so the listener is dropped
                        // on either path. The record has to arrive before this point to count.
                        QObject::disconnect(*connection);
                        if (!self) return;
                        bool changedAny = false;
                        // Looks rows up by their old place, since the list may have been replaced
                        // by a scan during the move. With the new URL in the row, a second
                        // gather() into the same folder skips it.
                        for (Found& entry : self->m_found)
                            if (const auto to = moved->constFind(entry.url); to != moved->constEnd()) {
                                entry.url = *to;
                                changedAny = true;
                            }
                        if (changedAny) Q_EMIT self->changed();
                        // The folder is shown whether or not a row changed.
                        Reveal::reveal(target);
                    });
}

} // namespace kestrove
