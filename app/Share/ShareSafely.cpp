#include "Share/ShareSafely.h"

#include "FileOps/Documents/PictureTags.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "Support/PdfEditing.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::ShareSafely {

namespace {

bool isPdf(const QByteArray& path) {
    return path.toLower().endsWith(".pdf");
}

// Removes the embedded metadata of a picture in place; false when the file
// is no picture the metadata library can write.
bool stripPicture(const QByteArray& path) {
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openFile(path);
    return image && image->clearAll() && image->save();
}

// Rewrites a PDF without its document information; false when it doesn't
// open or can't be written (the copy is then left as it was).
bool stripPdf(const QByteArray& path) {
    const QByteArray cleaned = path + ".kestrove-clean";
    PdfEditing::Editor* editor = PdfEditing::editor();
    std::unique_ptr<PdfEditing::Document> pdf = editor ? editor->openFile(path, nullptr) : nullptr;
    if (!pdf || !pdf->removeInformation() || !pdf->writeFile(cleaned)) {
        FileCalls::unlinkAt(AT_FDCWD, cleaned.constData());
        return false;
    }
    if (FileCalls::renamePlain(AT_FDCWD, cleaned.constData(), AT_FDCWD, path.constData()) != 0) {
        FileCalls::unlinkAt(AT_FDCWD, cleaned.constData());
        return false;
    }
    return true;
}

// Why the metadata of the file at `path` can't be removed on this system
// (a library that can't be loaded), or empty.
QString missingReader(const QByteArray& path) {
    if (isPdf(path)) return PdfEditing::editor() ? QString() : PdfEditing::missingReason();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension);
    if (!type.name().startsWith(QLatin1String("image/"))) return {};
    return PictureTags::reader() ? QString() : PictureTags::missingReason();
}

} // namespace

QList<QUrl> cleanCopies(const QList<QUrl>& items) {
    const QByteArray folder = QDir::tempPath().toLocal8Bit() + "/Kestrove Share " +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper().toLatin1();
    if (!PathCalls::makeFolder(folder, 0700))
        throw TransferError::failed(QString::fromLocal8Bit(folder), errno);
    const QUrl into = FileUrl::fromPath(folder, true);
    QList<QUrl> copies;
    for (const QUrl& item : items) {
        TransferEngine engine(TrashCan::system(), false);
        engine.setJournal(false);
        // A name taken in the copy folder (two originals of one name) fails.
        const OperationRecordPtr record =
            engine.run(TransferEngine::Mode::copy, {item}, into, [](const Conflict&) {
                return ConflictAnswer{ConflictChoice::stop, false};
            });
        const QList<QUrl> results = record->results();
        if (!record->failures().isEmpty() || results.size() != 1) {
            const QString reason = record->failures().isEmpty()
                                       ? QStringLiteral("An item of that name is already being shared.")
                                       : record->failures().first().reason;
            throw TransferError::refused(u'“' + FileUrl::lastComponent(item) + QStringLiteral("”: ") +
                                         reason);
        }
        const QByteArray copy = FileUrl::path(results.first());
        if (PathCalls::isRegularFile(copy)) {
            // A copy is never shared with what it should have lost.
            if (const QString lacking = missingReader(copy); !lacking.isEmpty())
                throw TransferError::refused(u'“' + FileUrl::lastComponent(item) + QStringLiteral("”: ") + lacking);
            if (isPdf(copy))
                stripPdf(copy);
            else
                stripPicture(copy);
        }
        for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"})
            ExtendedAttributes::remove(copy, name);
        copies.append(results.first());
    }
    return copies;
}

} // namespace kestrove::ShareSafely
