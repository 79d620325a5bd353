/*
 * Turns pictures, combines them into a PDF and hands files to an image viewer, for buttons built
 * from a selection. Rotation runs inside the operation centre: its work closure calls rotateNow
 * and leaves an undo closure that calls turnBack, and one mutex covers both. PDF making runs on a
 * serial queue instead: makePDF fills a scratch file beside the first picture, then renames it to
 * a free name, and the outcome is posted to the application object's thread to be recorded or
 * reported. The functions that do the file work block their caller, so they belong off the main
 * thread.
 */
#include "Browser/GalleryView/GalleryActions.h"

#include "Design/OpenWith.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/SerialQueue.h"
#include "platform/TemporaryNames.h"
#include "platform/WorkPools.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutex>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QThreadPool>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::GalleryActions {

namespace {

// Made one at a time, in the order asked, on the pictures' volume's pool.
SerialQueue& worker() {
    static SerialQueue* queue = new SerialQueue; // lives as long as the program
    return *queue;
}

// Runs `work` on the queue and hands its result to `done` on the application object's thread.
// `Result` can't be deduced from a lambda passed as `done`, so callers spell out the template
// arguments.
template <typename Work, typename Result>
void runThenApply(QThreadPool* pool, QObject* context, Work work, std::function<void(Result)> done) {
    const QPointer<QObject> guard = context;
    // A null guard alone can't tell "no context was given" from "the context is gone", so the
    // first case is remembered separately.
    const bool hasContext = context != nullptr;
    worker().start(pool, [work = std::move(work), done = std::move(done), guard, hasContext]() mutable {
        Result result = work();
        QMetaObject::invokeMethod(
            qApp,
            [result = std::move(result), done = std::move(done), guard, hasContext]() mutable {
                // Checked on delivery rather than before posting, because the context may be
                // destroyed while the call waits in the event queue.
                if (hasContext && !guard) return;
                if (done) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// Turns of pictures one at a time, so that turns of the same picture never
// overlap (the centre runs changes on several threads).
QMutex& turning() {
    // Not recursive: code that holds it must not call rotateNow or turnBack.
    static QMutex lock;
    return lock;
}

// A picture for a PDF page: read without following a link, bounded in bytes
// and pixels, turned upright.
QImage loadPicture(const QUrl& url) {
    // Each failure here gives a null image, which makePDF takes as "skip this picture".
    if (!url.isLocalFile()) return {};
    const auto data = AtomicFile::read(FileUrl::path(url), PictureRotation::sizeLimit);
    if (!data) return {};
    QBuffer buffer;
    buffer.setData(*data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is known before the pixels are decoded, so an oversized picture is refused before
    // memory is spent on it.
    if (!Thumbnails::pictureSizeAcceptable(reader.size())) return {};
    // Has to precede read(). The returned image then has its upright width and height, and the PDF
    // page takes its shape from those.
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace

bool isPicture(const FileItem& item) {
    if (item.kind == FileItem::Kind::folder) return false;
    const std::optional<QMimeType> type = item.contentType();
    return type && type->name().startsWith(QLatin1String("image/"));
}

QList<Button> buttons(const QList<FileItem>& items) {
    QList<Button> result;
    QList<FileItem> pictures;
    for (const FileItem& item : items)
        if (isPicture(item)) pictures.append(item);
    if (!pictures.isEmpty()) {
        result.append({Action::rotateLeft, QStringLiteral("rotate.left"), L("Rotate Left"), pictures});
        result.append({Action::rotateRight, QStringLiteral("rotate.right"), L("Rotate Right"), pictures});
        result.append({Action::makePdf, QStringLiteral("doc.richtext"), L("Make PDF"), pictures});
    }
    // The first item alone decides this button, yet it acts on the whole selection. For a text
    // file followed by a JPEG, the first three buttons hold just the JPEG and this one holds both;
    // with a folder first, this button is absent.
    if (!items.isEmpty() && items.first().kind != FileItem::Kind::folder)
        result.append({Action::markUp, QStringLiteral("pencil.tip.crop.circle"),
                       L("Open in Image Viewer to Mark Up"), items});
    return result;
}

RotationOutcome rotateNow(const QList<QUrl>& urls, bool clockwise) {
    // Held for the whole batch, so an undo of the same pictures can't run between two of them.
    QMutexLocker lock(&turning());
    RotationOutcome outcome;
    for (const QUrl& url : urls) {
        QString failure;
        // The stamp describes the file as this turn left it; turnBack compares it later to notice
        // changes. A failed picture doesn't stop the ones after it.
        if (const auto stamp = PictureRotation::rotate(url, clockwise, &failure))
            outcome.rotated.append({url, *stamp});
        else
            outcome.failures.append(
                {url, failure.isEmpty() ? L("This kind of picture can't be rotated without re-saving it.")
                                        : failure});
    }
    return outcome;
}

// `clockwise` is the direction of the original turn; it is inverted here, so callers pass it
// unchanged. A picture skipped for its stamp isn't listed as a failure.
QList<OperationRecord::Failure> turnBack(const QList<Rotated>& rotated, bool clockwise) {
    QMutexLocker lock(&turning());
    QList<OperationRecord::Failure> failures;
    for (const Rotated& r : rotated) {
        // Changed since it was turned: left as it is.
        if (PictureRotation::stamp(r.url) != r.stamp) continue;
        QString failure;
        if (!PictureRotation::rotate(r.url, !clockwise, &failure))
            failures.append({r.url, failure.isEmpty()
                                        ? L("This kind of picture can't be rotated without re-saving it.")
                                        : failure});
    }
    return failures;
}

void rotate(OperationCenter& center, const QList<QUrl>& urls, bool clockwise, std::function<void()> done) {
    // With nothing to turn, no operation starts and `done` isn't called.
    if (urls.isEmpty()) return;
    OperationCenter::Change change;
    change.title = L("Rotate");
    change.items = urls;
    change.work = [urls, clockwise](const auto&) {
        RotationOutcome turned = rotateNow(urls, clockwise);
        OperationCenter::Outcome outcome;
        outcome.failures = turned.failures;
        // Covers just the pictures that turned: of three with one failing, the outcome has one
        // failure and an undo for the other two.
        if (!turned.rotated.isEmpty())
            outcome.undo = [rotated = turned.rotated, clockwise] { return turnBack(rotated, clockwise); };
        return outcome;
    };
    center.perform(std::move(change), [done = std::move(done)](const OperationCenter::Outcome&) {
        if (done) done();
    });
}

QString pdfName(const QList<QUrl>& pictures) {
    if (pictures.size() != 1) return QStringLiteral("Combined");
    const QString name = FileUrl::lastComponent(pictures.first());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "trip.tar.png" gives "trip.tar". A dot at position 0 doesn't count, so ".png" keeps its
    // whole name instead of becoming empty.
    return dot > 0 ? name.left(dot) : name;
}

namespace {

// The PDF writer's output going into the new file: each write is made in
// full or fails, and a failure (a full disk) is remembered, as the writer
// itself takes no notice of one.
class WholeWrites final : public QIODevice {
public:
    // Keeps a reference, so the NewFile must outlive this device.
    explicit WholeWrites(NewFile& file) : m_file(file) { open(QIODevice::WriteOnly); }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // After one failure further writes are refused without touching the file, so a later
        // success can't hide a gap. fromRawData wraps the caller's bytes without copying them;
        // they are valid only during this call.
        if (m_failed || !m_file.write(QByteArray::fromRawData(data, qsizetype(size)))) {
            m_failed = true;
            return -1;
        }
        return size;
    }

private:
    NewFile& m_file;
    bool m_failed = false;
};

} // namespace

QUrl freeURL(const QUrl& folder, const QString& name) {
    // "Combined" is tried as "Combined.pdf", then "Combined 2.pdf", "Combined 3.pdf". Nothing
    // reserves the name returned, so another program may take it before it is used.
    for (int n = 1;; ++n) {
        const QString candidate =
            n == 1 ? name + QStringLiteral(".pdf") : QStringLiteral("%1 %2.pdf").arg(name).arg(n);
        const QUrl url = FileUrl::appending(folder, candidate);
        if (!FileStatus::read(FileUrl::path(url), false) && errno == ENOENT) return url;
    }
}

std::optional<QUrl> makePDF(const QList<QUrl>& pictures, const QString& name, QString* error) {
    auto fail = [&](const QString& text) -> std::optional<QUrl> {
        if (error) *error = text;
        return std::nullopt;
    };
    if (pictures.isEmpty()) return fail(L("No pictures were given."));
    const QUrl folder = FileUrl::parent(pictures.first());
    QByteArray baseName;
    // The folder stays open by descriptor: creating, renaming and removing the scratch file all
    // name it relative to `dir`, so they act in the same folder even if its path changes
    // meanwhile.
    const FileCalls::Descriptor folderFd(FileCalls::openParent(FileUrl::path(pictures.first()), &baseName));
    if (!folderFd.isOpen()) return fail(QString::fromLocal8Bit(strerror(errno)));
    const int dir = folderFd.get();
    // Noted in the scratch journal before it is made: a crash leaves no half
    // PDF beside the pictures after the next launch.
    ScratchJournal::Scratch journalled(FileUrl::path(folder), TemporaryNames::outputPrefix, ".pdf");
    const QByteArray scratch = FileUrl::lastPathComponent(journalled.path());
    NewFile out = NewFile::create(dir, scratch, 0644);
    if (!out.isOpen()) return fail(QString::fromLocal8Bit(strerror(out.error())));
    int pages = 0;
    bool written = false;
    {
        // The order of declaration matters: the painter is destroyed first, then the writer, then
        // the device, and all of them before out.finish() below.
        WholeWrites output(out);
        QPdfWriter writer(&output);
        // At 72 dots per inch one device unit is one point, so a 600 by 400 picture fills a page
        // of 600 by 400 points exactly.
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Kestrove"));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        for (const QUrl& url : pictures) {
            const QImage image = loadPicture(url);
            if (image.isNull()) continue;
            // Set before begin() or newPage(), since a page's size must be known when the page
            // starts.
            writer.setPageSize(QPageSize(QSizeF(image.size()), QPageSize::Point));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            // begin() opens the first page by itself, so newPage() is for the later ones. Waiting
            // for the first readable picture avoids a blank page: with one unreadable and two good
            // pictures, begin() and newPage() run once each.
            if (pages == 0) {
                if (!painter.begin(&writer)) break;
            } else if (!writer.newPage()) {
                break;
            }
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(image.size())), image);
            ++pages;
        }
        // end() makes the writer put out the rest of the document, so output.failed() is asked
        // only afterwards. If painting never began, `written` stays false.
        if (painter.isActive()) written = painter.end();
        written = written && !output.failed();
    }
    written = written && out.finish();
    std::optional<QUrl> result;
    QString problem;
    if (pages == 0)
        problem = L("None of the pictures could be read.");
    else if (!written)
        problem = L("The PDF could not be written.");
    else {
        // Another program can take the name between freeURL and the rename, which then fails with
        // EEXIST instead of replacing that file; a new free name is looked up. `n` counts
        // attempts, not the number in the name: the 101st clash gives up.
        for (int n = 1; !result; ++n) {
            const QUrl target = freeURL(folder, name);
            const QByteArray targetName = FileUrl::lastComponentBytes(target);
            if (FileCalls::renameNoReplace(dir, scratch.constData(), dir, targetName.constData()) == 0) {
                journalled.release();
                result = target;
            } else if (errno != EEXIST || n > 100) {
                problem = QString::fromLocal8Bit(strerror(errno));
                break;
            }
        }
    }
    // Reached by each failure after the scratch file was created, including no readable picture.
    if (!result) FileCalls::unlinkAt(dir, scratch.constData());
    if (!result) return fail(problem);
    return result;
}

void makePDFRecorded(const QList<QUrl>& pictures) {
    using Made = std::pair<std::optional<QUrl>, QString>;
    // No context object: the new file is recorded, or the failure reported, even when the view
    // that asked is gone.
    runThenApply<std::function<Made()>, Made>(
        WorkPools::forUrls(pictures), nullptr,
        [pictures] {
            QString error;
            auto url = makePDF(pictures, pdfName(pictures), &error);
            return Made{url, error};
        },
        [pictures](Made made) {
            if (!made.first) {
                // value(0) gives an empty URL for an empty list, where first() would not be
                // allowed.
                center().report({OperationRecord::Failure(pictures.value(0), made.second)},
                                QStringLiteral("change"));
                return;
            }
            auto record = OperationRecord::make(OperationRecord::Kind::other);
            record->add(OperationRecord::Step::created(*made.first));
            center().record(record);
        });
}

void openForMarkUp(const QList<QUrl>& urls, MarkUpOpener* opener) {
    if (urls.isEmpty()) return;
    if (opener) {
        opener->openForMarkUp(urls);
        return;
    }
    const QByteArray startupId = OpenWith::newStartupId();
    WorkPools::system()->start([urls, startupId] {
        // The desktop's image viewer is the default application for pictures.
        const QList<OpenWith::Application> apps = OpenWith::applications(QStringLiteral("image/png"), 1);
        // One application is asked for, and it is launched only if marked as the default. The
        // lookup uses PNG whatever the kinds of `urls`.
        if (apps.isEmpty() || !apps.first().isDefault) return;
        OpenWith::launch(apps.first().id, urls, nullptr, startupId);
    });
}

OperationCenter& center() {
    // Looked up on each call, so an override takes effect at once.
    return centerOverride ? *centerOverride : OperationCenter::shared();
}

// Covers the PDF queue only, not rotations in the operation centre or a viewer launch. A finished
// job's `done` may still be waiting in the event queue.
void waitForWork() {
    worker().waitForDone();
}

} // namespace kestrove::GalleryActions
