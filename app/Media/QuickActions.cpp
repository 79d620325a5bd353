/*
 * Builds the quick-action submenu for a selection and runs the chosen conversion as a background
 * job. Each conversion passes `run` a closure that turns one source URL into one result URL or
 * throws. `run` opens a progress row, queues a worker and gathers results and errors there;
 * progress and the end of the job return to the main thread as queued calls, so the job counter,
 * the row and the operation record are not touched by the worker. The PDF entries start no job
 * here: they hand a command id to the shared command table.
 */
#include "Media/QuickActions.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Symbols.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Naming.h"
#include "Operations/OperationCenter.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/SerialQueue.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QSet>

namespace kestrove::QuickActions {

namespace {

using MediaConverter::ImageFormat;
using MediaConverter::ResizeTarget;
using MediaConverter::VideoFormat;
using Failure = OperationRecord::Failure;

// Raised in `run` and lowered in the job's closing call, both on the main thread, so a plain int
// needs no lock.
int running = 0;

// A job runs on the pool of its first file's volume, two at a time there:
// conversions hold a thread a long while, and the volume's other work (its
// listings) must go on beside them. A mount that hangs holds back only its
// own jobs. Main thread only; kept until quit.
VolumeQueues& queues() {
    // Allocated and not deleted, so no static destructor takes the queues away at exit while a
    // worker still uses them.
    static VolumeQueues* jobs = new VolumeQueues(2);
    return *jobs;
}

// Menu titles show an ampersand only when it is doubled.
QString menuText(const QString& title) {
    return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QAction* item(QMenu* menu, const QString& title, std::function<void()> action) {
    QAction* added = menu->addAction(menuText(title));
    QObject::connect(added, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return added;
}

QString formatTitle(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg: return QStringLiteral("JPG");
    case ImageFormat::png: return QStringLiteral("PNG");
    case ImageFormat::heic: return QStringLiteral("HEIC");
    case ImageFormat::tiff: return QStringLiteral("TIFF");
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // point out a format added later and left out here.
    return {};
}

// Already in the format: the extension names it and is one of the known ones.
bool alreadyIn(const QUrl& url, ImageFormat format) {
    // `sameFormat` answers JPEG for an extension it does not know, so by itself it would take
    // “scan.bmp” for a JPEG and drop it from that conversion. “bmp” is not in this set, so the
    // file is still offered.
    static const QSet<QString> known = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tif"),
                                        QStringLiteral("tiff")};
    // The set holds lower-case names and compares exactly, so “JPG” has to become “jpg” first.
    const QString extension = Naming::split(FileUrl::lastComponent(url), false).ext.toLower();
    return MediaConverter::sameFormat(url) == format && known.contains(extension);
}

QString resizeTitle(const ResizeTarget& target) {
    // A scale shows its label, such as “75%”; a pixel limit gets a fuller title than its label,
    // “Longest side 1600 px” instead of “1600 px”.
    if (target.kind() == ResizeTarget::Case::scale) return target.label();
    return QStringLiteral("Longest side %1 px").arg(target.pixels());
}

void postProgress(const QPointer<ProgressPanelController::Job>& job, const TransferProgress& progress) {
    // Called on the worker, which only carries the QPointer along. It is tested inside the queued
    // call because the row lives on the main thread and could vanish during a test made here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [job, progress] {
            if (job) job->update(progress);
        },
        Qt::QueuedConnection);
}

TransferProgress itemProgress(qsizetype count, qsizetype index, int hundredths, const QString& name) {
    TransferProgress progress;
    // Each file counts as 100 steps, so progress within a file moves the bar too. With 3 files,
    // the second one (index 1) at 40 hundredths gives 1 * 100 + 40 = 140 of 300.
    progress.totalItems = count * 100;
    progress.doneItems = index * 100 + hundredths;
    progress.currentName = name;
    return progress;
}

// What a job made is recorded as one change and selected; its failures are
// reported together.
void finish(const QList<QUrl>& made, const QList<Failure>& failures) {
    // When nothing was made, no empty record is left to undo and the selection stays as it is.
    if (!made.isEmpty()) {
        const OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other);
        for (const QUrl& url : made)
            record->add(OperationRecord::Step::created(url));
        OperationCenter::shared().record(record);
        if (FolderViewController* pane = BrowserWindowController::activeFolder())
            pane->selectAfterReload(made);
    }
    OperationCenter::shared().report(failures, QStringLiteral("change"));
}

} // namespace

const QList<ResizeTarget>& resizeTargets() {
    // The order matters to `menuFor`, which puts a separator before index 3: three scales come
    // first, then the pixel limits. Adding or removing a scale means changing that index too.
    static const QList<ResizeTarget> targets = {
        ResizeTarget::scale(0.75),       ResizeTarget::scale(0.5),        ResizeTarget::scale(0.25),
        ResizeTarget::maxPixels(3000),   ResizeTarget::maxPixels(1600),   ResizeTarget::maxPixels(1024),
        ResizeTarget::maxPixels(640),
    };
    return targets;
}

const QList<PdfCommand>& pdfCommands() {
    // The rotations share one command id and differ only in the argument. The zeros of the other
    // entries are not passed on, since `menuFor` sets data for the rotations alone.
    static const QList<PdfCommand> commands = {
        {QStringLiteral("Edit Pages…"), QStringLiteral("editPagesSelection:"), 0},
        {QStringLiteral("Combine into One PDF…"), QStringLiteral("combineSelection:"), 0},
        {QStringLiteral("Split PDF…"), QStringLiteral("splitSelection:"), 0},
        {QStringLiteral("Compress PDF…"), QStringLiteral("compressPDFSelection:"), 0},
        {QStringLiteral("Make PDF Searchable"), QStringLiteral("searchableSelection:"), 0},
        {QStringLiteral("Rotate PDF Left"), QStringLiteral("rotateSelection:"), -90},
        {QStringLiteral("Rotate PDF Right"), QStringLiteral("rotateSelection:"), 90},
        {QStringLiteral("Rotate PDF Upside Down"), QStringLiteral("rotateSelection:"), 180},
    };
    return commands;
}

bool pdfApplies(const QList<FileItem>& items) {
    // One PDF is enough, whatever else is selected; an empty list gives false. A folder named like
    // a PDF fails the first test.
    return std::any_of(items.begin(), items.end(), [](const FileItem& item) {
        return item.kind == FileItem::Kind::file && MediaConverter::kind(item.url()) == u"pdf";
    });
}

QAction* menuFor(const QList<FileItem>& items, QMenu* parent) {
    QList<QUrl> files;
    for (const FileItem& item : items)
        if (item.kind == FileItem::Kind::file) files.append(item.url());
    if (files.isEmpty()) return nullptr;
    const bool pdfs = pdfApplies(items);
    // Two pictures and a folder get no menu at all. With a PDF in the selection the menu is still
    // built, and the items that are not plain files are left out of `files`.
    if (files.size() < items.size() && !pdfs) return nullptr;

    // `kinds` shows whether the selection is uniform; `kindOfFile` keeps repeats so that they can
    // be counted. Two PDFs and a picture give two kinds but three entries.
    QSet<QString> kinds;
    QStringList kindOfFile;
    for (const QUrl& url : files) {
        kindOfFile.append(MediaConverter::kind(url));
        kinds.insert(kindOfFile.last());
    }
    const qsizetype count = files.size();
    const bool one = count == 1;

    auto* menu = new QMenu(L("Quick Actions"), parent);
    // Equality with a one-element set means that every file is a picture. A single video among
    // them hides the section, because the handlers below would be given that video too.
    if (kinds == QSet<QString>{QStringLiteral("image")}) {
        menu->addSection(one ? L("Picture") : L("Pictures"));
        for (const ImageFormat format : MediaConverter::allImageFormats()) {
            // Each format has its own list: for a.png and b.jpg, PNG converts just b.jpg while
            // HEIC converts both. A format that all files already have is not offered.
            QList<QUrl> targets;
            for (const QUrl& url : files)
                if (!alreadyIn(url, format)) targets.append(url);
            if (!targets.isEmpty())
                item(menu, L("Convert to %1", formatTitle(format)),
                     [targets, format] { convert(targets, format); });
        }
        auto* sizes = new QMenu(L("Resize"), menu);
        for (qsizetype i = 0; i < resizeTargets().size(); ++i) {
            if (i == 3) sizes->addSeparator();
            const ResizeTarget target = resizeTargets()[i];
            item(sizes, resizeTitle(target), [files, target] { resize(files, target); });
        }
        menu->addMenu(sizes);
        item(menu, one ? L("Make PDF") : L("Combine into One PDF"), [files] { combineImages(files); });
    }
    if (kinds == QSet<QString>{QStringLiteral("video")}) {
        menu->addSection(one ? L("Video") : L("Videos"));
        item(menu, L("Make GIF"), [files] { makeGif(files); });
        item(menu, L("Save Sound as M4A"), [files] { extractAudio(files); });
        item(menu, L("Convert to MP4 (plays everywhere)"), [files] { convertVideo(files, VideoFormat::mp4); });
        item(menu, L("Convert to HEVC (half the size)"), [files] { convertVideo(files, VideoFormat::hevc); });
    }
    if (pdfs) {
        menu->addSection(QStringLiteral("PDF"));
        const qsizetype pdfCount = kindOfFile.count(QStringLiteral("pdf"));
        const qsizetype pagesCount = pdfCount + kindOfFile.count(QStringLiteral("image"));
        // One PDF and one picture give 1 + 1 = 2 and can be combined; a PDF alone cannot. Files of
        // other kinds do not count.
        const bool combine = pdfCount > 0 && pagesCount >= 2;
        for (const PdfCommand& command : pdfCommands()) {
            if (command.command == u"combineSelection:" && !combine) continue;
            // The PDF menu's own command, on the pane's selection; enabled
            // as that menu would be when this menu opens.
            QAction* routed = menu->addAction(command.title);
            routed->setObjectName(command.command);
            // Other commands keep an invalid QVariant, not a 0. Validation is handed nothing but
            // the action, so id and argument have to be on it.
            if (command.command == u"rotateSelection:") routed->setData(command.argument);
            routed->setProperty("kestroveRouted", true);
            QObject::connect(routed, &QAction::triggered, menu, [id = command.command, data = routed->data()] {
                Commands::shared().perform(id, data);
            });
        }
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
            for (QAction* action : menu->actions())
                if (action->property("kestroveRouted").toBool()) Commands::shared().validate(action);
        });
    }
    // The three kinds may be mixed, as `shrink` picks a converter for each file. Any other kind
    // hides the action, because `shrink` takes whatever is neither picture nor PDF for a video.
    const bool shrinkable = std::all_of(kinds.begin(), kinds.end(), [](const QString& kind) {
        return kind == u"image" || kind == u"pdf" || kind == u"video";
    });
    if (shrinkable) {
        menu->addSeparator();
        item(menu,
             one ? QStringLiteral("Shrink \u201C%1\u201D").arg(FileUrl::lastComponent(files.first()))
                 : QStringLiteral("Shrink %1 Items").arg(count),
             [files] { shrink(files); });
    }

    const QList<QAction*> actions = menu->actions();
    // Section headings are separators too, so a menu of headings alone counts as empty.
    if (std::none_of(actions.begin(), actions.end(), [](QAction* a) { return !a->isSeparator(); })) {
        delete menu;
        return nullptr;
    }
    QAction* result = menu->menuAction();
    result->setText(L("Quick Actions"));
    result->setIcon(Symbols::icon(QStringLiteral("bolt")));
    result->setObjectName(QStringLiteral("quickActions"));
    return result;
}

void convert(const QList<QUrl>& files, ImageFormat format) {
    // The closure runs later on a worker, so it holds its own copy of the format. It ignores the
    // progress callback and the stop flag, which lets a stop take effect only between files.
    run(QStringLiteral("Converting"), files, [format](const QUrl& file, const auto&, const auto&) {
        return MediaConverter::convertImage(file, format, 0.85, std::nullopt, QString());
    });
}

void resize(const QList<QUrl>& files, const ResizeTarget& target) {
    run(QStringLiteral("Resizing"), files, [target](const QUrl& file, const auto&, const auto&) {
        return MediaConverter::resizeImage(file, target, std::nullopt, 0.85);
    });
}

// The progress row's title, the volume queue and a failure all go by the first picture, although
// the PDF holds every one.
void combineImages(const QList<QUrl>& files) {
    if (files.isEmpty()) return;
    const QString name = files.size() == 1 ? Naming::split(FileUrl::lastComponent(files.first()), false).base
                                           : QStringLiteral("Combined");
    // One PDF of all of them, made once: the job is given only the first.
    run(QStringLiteral("Making a PDF"), {files.first()},
        [files, name](const QUrl&, const auto&, const auto&) { return MediaConverter::makePdf(files, name); });
}

void makeGif(const QList<QUrl>& files) {
    run(QStringLiteral("Making a GIF"), files,
        [](const QUrl& file, const std::function<void(double)>& progress, const std::shared_ptr<CancelFlag>& cancel) {
            // Ten frames a second for at most 15 seconds make about 150 frames. Stopping between
            // frames throws, which `run` catches like any failure and then discards.
            return MediaConverter::makeGif(file, 480, 10, 15, progress, [cancel] { return cancel->isOn(); });
        });
}

void extractAudio(const QList<QUrl>& files) {
    run(QStringLiteral("Saving the sound"), files,
        [](const QUrl& file, const auto&, const auto&) { return MediaConverter::extractAudio(file); });
}

void convertVideo(const QList<QUrl>& files, VideoFormat format) {
    run(QStringLiteral("Converting"), files,
        [format](const QUrl& file, const auto&, const std::shared_ptr<CancelFlag>& cancel) {
            return MediaConverter::convertVideo(file, format, false, cancel);
        });
}

void shrink(const QList<QUrl>& files) {
    run(QStringLiteral("Shrinking"), files,
        [](const QUrl& file, const auto&, const std::shared_ptr<CancelFlag>& cancel) {
            // The kind is looked up per file since a selection may mix them. Callers must pass
            // only pictures, PDFs and videos: the last return treats the rest as video.
            const QString kind = MediaConverter::kind(file);
            if (kind == u"image") return MediaConverter::shrinkImage(file, 2560, 0.75);
            if (kind == u"pdf") return MediaConverter::shrinkPdf(file);
            return MediaConverter::convertVideo(file, VideoFormat::hevc, true, cancel);
        });
}

QString jobTitle(const QString& verb, const QList<QUrl>& files) {
    if (files.size() == 1) return verb + QStringLiteral(" \u201C") + FileUrl::lastComponent(files.first()) + u'\u201D';
    return verb + QLatin1Char(' ') + QString::number(files.size()) + QStringLiteral(" items");
}

int runningJobs() {
    return running;
}

void run(const QString& verb, const QList<QUrl>& files, Work work) {
    if (files.isEmpty()) return;
    // Shared by the row's stop handler and the worker, either of which may outlive the other.
    const auto cancel = std::make_shared<CancelFlag>();
    const QPointer<ProgressPanelController::Job> job =
        OperationCenter::shared().beginJob(jobTitle(verb, files), [cancel] { cancel->set(); });
    // Counted before queueing, so a job still waiting for a free slot already shows in
    // `runningJobs`.
    ++running;
    queues().start(FileUrl::path(files.first()), [files, work = std::move(work), cancel, job] {
        QList<QUrl> made;
        QList<Failure> failures;
        const qsizetype count = files.size();
        for (qsizetype i = 0; i < count; ++i) {
            // Stopping leaves the loop, not the job: files made so far are still recorded and
            // selected.
            if (cancel->isOn()) break;
            const QUrl& file = files[i];
            const QString name = FileUrl::lastComponent(file);
            postProgress(job, itemProgress(count, i, 0, name));
            // Captures by reference, so a work must not keep or call this callback after it
            // returns.
            const auto progress = [&](double fraction) {
                // A fraction above 1 would spill into the next file's hundred steps. 0.456 becomes
                // int(45.6) = 45.
                const double clamped = std::clamp(fraction, 0.0, 1.0);
                postProgress(job, itemProgress(count, i, int(clamped * 100), name));
            };
            try {
                made.append(work(file, progress, cancel));
            } catch (const Error& error) {
                // The failure is noted against its file and the loop goes on. A work has to throw
                // one of these two types; anything else would skip the closing call below.
                failures.append(Failure(file, error.description()));
            } catch (const std::exception& error) {
                failures.append(Failure(file, QString::fromUtf8(error.what())));
            }
        }
        // A stopped job reports nothing, not even what stopping broke off.
        if (cancel->isOn()) failures.clear();
        // Posted to the same receiver as the progress updates, so it arrives after them and the
        // row is closed last.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job, made, failures] {
                if (job) OperationCenter::shared().progress().finish(job);
                // Outside the test of `job`, since the job has ended even when its row is already
                // gone.
                --running;
                finish(made, failures);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove::QuickActions
