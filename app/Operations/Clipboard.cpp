/*
 * Carries file selections over the system clipboard and turns clipboard pictures or text into new
 * files. Writing puts several formats side by side into one QMimeData; reading takes local files
 * from the first format that has lines and adds server items from their own format. A paste sends
 * files through the operation centre's transfer. With no files it copies the content on the
 * calling thread, lets a worker decode and write it, and reports back through a queued call.
 */
#include "Operations/Clipboard.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Naming.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/TemporaryNames.h"
#include "platform/WorkPools.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace FileClipboard {

namespace {

// Accepts both line endings and drops blank lines: "a\r\n\r\nb" gives "a" and "b". The result may
// be empty, so callers test that before using first().
QList<QByteArray> lines(const QByteArray& text) {
    QList<QByteArray> result;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        line = line.trimmed();
        if (!line.isEmpty()) result.append(line);
    }
    return result;
}

// QGuiApplication::clipboard() needs a GUI application; without one this gives null, which the
// callers test for.
QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

QByteArray uri(const QUrl& fileURL) {
    QByteArray path = FileUrl::path(fileURL);
    if (FileUrl::isDirectoryUrl(fileURL) && !path.endsWith('/')) path += '/';
    return QByteArrayLiteral("file://") + path.toPercentEncoding("/");
}

std::optional<QUrl> fileURL(const QByteArray& text) {
    static const QByteArray scheme = QByteArrayLiteral("file://");
    if (!text.left(scheme.size()).toLower().startsWith(scheme)) return std::nullopt;
    QByteArray rest = text.mid(scheme.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0) return std::nullopt;
    const QByteArray host = rest.left(slash);
    if (!host.isEmpty() && host.toLower() != "localhost") return std::nullopt;
    rest = rest.mid(slash);
    // A query or fragment is no part of a file's path.
    const qsizetype end = rest.indexOf('#');
    if (end >= 0) rest.truncate(end);
    // Decoded after the cut, so a '#' within a name, which arrives as %23, stays part of the name.
    QByteArray path = QByteArray::fromPercentEncoding(rest);
    // A path with a zero byte would be cut short by system calls and name a different item.
    if (path.isEmpty() || path.contains('\0')) return std::nullopt;
    // A lone "/" keeps its slash, since chopping it would leave an empty path.
    const bool folder = path.size() > 1 && path.endsWith('/');
    if (folder) path.chop(1);
    return FileUrl::fromPath(path, folder);
}

// Local files and server items are gathered apart, since they go under different formats, while
// the plain text lists the paths of both in selection order.
QMimeData* mimeData(const QList<QUrl>& urls, bool cut) {
    auto* data = new QMimeData;
    QByteArray uriList;
    QByteArray gnome = cut ? QByteArrayLiteral("cut") : QByteArrayLiteral("copy");
    QByteArray servers;
    QStringList paths;
    for (const QUrl& url : urls) {
        if (const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url)) {
            servers += RemoteLocation::standardize(url).toEncoded() + '\n';
            paths.append(location->path());
            continue;
        }
        const QByteArray u = uri(url);
        uriList += u + "\r\n";
        gnome += '\n' + u;
        paths.append(FileUrl::displayPath(url));
    }
    // Other programs can't reach a server item: they are offered none.
    if (!uriList.isEmpty() || servers.isEmpty()) {
        data->setData(QString::fromLatin1(uriListType), uriList);
        data->setData(QString::fromLatin1(gnomeCopiedFilesType), gnome);
    }
    if (!servers.isEmpty()) data->setData(QString::fromLatin1(serverItemsType), servers);
    data->setText(paths.join(QLatin1Char('\n')));
    if (cut) data->setData(QString::fromLatin1(kdeCutSelectionType), QByteArrayLiteral("1"));
    return data;
}

QList<QUrl> urls(const QMimeData* data) {
    QList<QUrl> result;
    if (!data) return result;
    QList<QByteArray> uris;
    // The GNOME form is tried first, and the URI list is read when that form is absent or holds no
    // URI lines. Only one of them is used, so files offered in both forms aren't listed twice.
    if (data->hasFormat(QString::fromLatin1(gnomeCopiedFilesType))) {
        uris = lines(data->data(QString::fromLatin1(gnomeCopiedFilesType)));
        // The first line is removed only if it is one of the two verbs; otherwise it is kept and
        // parsed as a URI.
        if (!uris.isEmpty() && (uris.first() == "copy" || uris.first() == "cut")) uris.removeFirst();
    }
    if (uris.isEmpty() && data->hasFormat(QString::fromLatin1(uriListType))) {
        for (const QByteArray& line : lines(data->data(QString::fromLatin1(uriListType))))
            if (!line.startsWith('#')) uris.append(line);
    }
    for (const QByteArray& u : uris)
        if (const auto url = fileURL(u)) result.append(*url);
    return result;
}

QList<QUrl> serverURLs(const QMimeData* data) {
    QList<QUrl> result;
    if (!data || !data->hasFormat(QString::fromLatin1(serverItemsType))) return result;
    for (const QByteArray& line : lines(data->data(QString::fromLatin1(serverItemsType)))) {
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        // Only a well-formed server location; anything else is left out.
        if (url.isValid() && RemoteLocation::fromUrl(url)) result.append(RemoteLocation::standardize(url));
    }
    return result;
}

// Either marker is enough: a GNOME list that begins with "copy" still counts as cut if the KDE
// marker is "1". A missing KDE format reads as empty data and so as not cut.
bool isCut(const QMimeData* data) {
    if (!data) return false;
    if (data->hasFormat(QString::fromLatin1(gnomeCopiedFilesType))) {
        const QList<QByteArray> gnome = lines(data->data(QString::fromLatin1(gnomeCopiedFilesType)));
        if (!gnome.isEmpty() && gnome.first() == "cut") return true;
    }
    return data->data(QString::fromLatin1(kdeCutSelectionType)).trimmed() == "1";
}

void write(const QList<QUrl>& list, bool cut) {
    if (list.isEmpty()) return;
    // The clipboard takes ownership of the QMimeData, so nothing is deleted here.
    if (QClipboard* board = clipboard()) board->setMimeData(mimeData(list, cut));
}

QList<QUrl> read() {
    QClipboard* board = clipboard();
    if (!board) return {};
    const QMimeData* data = board->mimeData();
    return urls(data) + serverURLs(data);
}

bool wasCut() {
    QClipboard* board = clipboard();
    return board && isCut(board->mimeData());
}

void clear() {
    if (QClipboard* board = clipboard()) board->clear();
}

QString pasteTitle(qsizetype count) {
    if (count == 1) return L("Paste Item");
    if (count > 1) return L("Paste %1 Items", count);
    return L("Paste");
}

void paste(OperationCenter& center, const QUrl& folder, bool alwaysMove,
           std::function<void(const QList<QUrl>&)> select, std::function<void()> beep) {
    const QList<QUrl> files = read();
    if (files.isEmpty()) {
        QClipboard* board = clipboard();
        QPointer<OperationCenter> target(&center);
        // A null clipboard content is allowed: source() then returns an empty Source, no payload
        // comes of it, and the callback gets a null record and beeps.
        PasteAsFile::writeInBackground(board ? board->mimeData() : nullptr, folder, &center,
                                       [target, select, beep](const OperationRecordPtr& record) {
                                           if (!record || !target) {
                                               if (beep) beep();
                                               return;
                                           }
                                           target->record(record);
                                           if (select) select(record->results());
                                       });
        return;
    }
    // Asked before clear() below, which would wipe the cut marker.
    const bool move = alwaysMove || wasCut();
    center.transfer(move ? OperationCenter::Mode::move : OperationCenter::Mode::copy, files, folder,
                    std::nullopt, [select](const QList<QUrl>& results) {
                        if (select) select(results);
                    });
    // Runs once the transfer has been requested, not when it ends; `files` is already a separate
    // list, so clearing the clipboard takes nothing from it.
    if (move) clear();
}

} // namespace FileClipboard

namespace PasteAsFile {

namespace {

const QString imageName = QStringLiteral("Pasted Image.png");
const QString textName = QStringLiteral("Pasted Text.txt");

// A null picture and a failed encoding both give an empty array, which payload() takes as "no
// picture" and goes on to the text.
QByteArray pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) return {};
    return png;
}

} // namespace

bool canWrite(const QMimeData* data) {
    if (!data) return false;
    return data->hasImage() || data->hasFormat(QStringLiteral("image/png")) ||
           data->hasFormat(QStringLiteral("image/tiff")) || data->hasText();
}

// Must run where the clipboard may be read, as it copies out what the worker needs. The decoded
// picture is fetched only when neither encoded form is there. `text` stays unset without text,
// which differs from an empty text.
Source source(const QMimeData* data) {
    Source s;
    if (!data) return s;
    s.png = data->data(QStringLiteral("image/png"));
    s.tiff = data->data(QStringLiteral("image/tiff"));
    if (s.png.isEmpty() && s.tiff.isEmpty() && data->hasImage())
        s.image = qvariant_cast<QImage>(data->imageData());
    if (data->hasText()) s.text = data->text();
    return s;
}

// The order is a preference. A TIFF that can't be converted falls through to the text, so a
// clipboard with a broken TIFF and "abc" gives a text file holding "abc". A text that is present
// but empty still gives a payload, with no bytes.
std::optional<Payload> payload(const Source& s) {
    if (!s.png.isEmpty()) return Payload{imageName, s.png};
    if (!s.tiff.isEmpty()) {
        const QByteArray converted = pngOf(QImage::fromData(s.tiff, "TIFF"));
        if (!converted.isEmpty()) return Payload{imageName, converted};
    } else if (!s.image.isNull()) {
        const QByteArray converted = pngOf(s.image);
        if (!converted.isEmpty()) return Payload{imageName, converted};
    }
    if (s.text) return Payload{textName, s.text->toUtf8()};
    return std::nullopt;
}

std::optional<Payload> payload(const QMimeData* data) {
    return payload(source(data));
}

OperationRecordPtr write(const Payload& payload, const QUrl& folder) {
    const QByteArray folderPath = FileUrl::path(folder);
    const FileCalls::Descriptor folderFd(FileCalls::openFolder(folderPath));
    if (!folderFd.isOpen()) return nullptr;
    // Creation, name tests and the rename below all work relative to this descriptor, so they act
    // on the folder that was opened.
    const int dir = folderFd.get();
    // The contents are written whole and put on disk under a hidden name
    // noted in the scratch journal, and only then take their name in one
    // step: a crash while writing leaves no partly written file under the
    // name, and the next launch removes the hidden one.
    ScratchJournal::Scratch scratch(folderPath, TemporaryNames::partialPrefix);
    const QByteArray scratchName = FileUrl::lastPathComponent(scratch.path());
    NewFile file = NewFile::create(dir, scratchName, 0666);
    // finish() has to succeed before the rename, so that the visible name is never given to a file
    // whose writing failed.
    if (!file.isOpen() || !file.write(payload.data) || !file.finish()) return nullptr;
    // This test only picks a likely name; the exclusive rename is what keeps an existing item from
    // being overwritten.
    auto exists = [dir](const QString& name) {
        struct ::stat st {};
        return FileCalls::statAt(dir, FileName::encode(name).constData(), &st) == 0;
    };
    QString name = payload.name;
    // A name taken between the test and the rename is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A new name is always derived from the payload's own name, not from the last attempt, so
        // suffixes don't pile up over the retries.
        if (exists(name)) name = Naming::keepBoth(payload.name, false, exists);
        const QByteArray bytes = FileName::encode(name);
        if (renameExclusiveAt(dir, scratchName, dir, bytes) != 0) {
            // Someone took the name in between: the next round sees it as existing and picks
            // another. After 100 such rounds the function gives up and returns null.
            if (errno == EEXIST) continue;
            return nullptr; // the hidden file goes with `scratch`
        }
        // Released only after the rename has succeeded; released earlier, a failed rename would
        // leave the hidden file behind.
        scratch.release();
        FileCalls::syncData(dir);
        const QUrl url = FileUrl::appending(folder, name);
        OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other);
        record->noteIdentity(url, {file.device(), file.inode()});
        record->add(OperationRecord::Step::created(url));
        return record;
    }
    return nullptr;
}

void writeInBackground(const QMimeData* data, const QUrl& folder, QObject* context,
                       std::function<void(const OperationRecordPtr&)> done) {
    QPointer<QObject> guard(context);
    // source(data) is evaluated while the closure is being built, on the calling thread, so the
    // worker never touches the QMimeData, which may change or vanish once this function returns.
    WorkPools::forUrl(folder)->start([content = source(data), folder, guard, done = std::move(done)] {
        const std::optional<Payload> made = payload(content);
        const OperationRecordPtr record = made ? write(*made, folder) : nullptr;
        // Posted to the application object because `context` may be gone by now; the guard is
        // tested later, on the main thread, just before `done` is called.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, record] {
                if (guard && done) done(record);
            },
            Qt::QueuedConnection);
    });
}

} // namespace PasteAsFile
} // namespace kestrove
