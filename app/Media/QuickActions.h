#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"
#include "Media/QuickConversions.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace kestrove {

class CancelFlag;

// The media conversions for selected files: a "Quick Actions" item whose
// submenu holds only the actions that fit the selection (pictures, videos,
// PDFs), and the jobs that run a chosen action one file after another on a
// worker, with a progress row whose Stop ends the job before its next file.
// What a job makes is recorded as one undoable change and selected in the
// active pane; what failed is reported together at the end. The pane's
// context menu and the start page's quick-action tool both take the item
// from `menuFor`. Main thread only, except the work itself.
namespace QuickActions {

// The Resize submenu's sizes, in order.
const QList<MediaConverter::ResizeTarget>& resizeTargets();

// The "Quick Actions" item with its submenu for the selected items, owned
// by `parent`; null when no action fits. Built afresh on every call.
QAction* menuFor(const QList<FileItem>& items, QMenu* parent);

// The PDF menu's commands as the submenu offers them: title, command, and
// the argument (the turn in degrees for the rotations).
struct PdfCommand {
    QString title;
    QString command;
    int argument = 0;
};
const QList<PdfCommand>& pdfCommands();
// Whether the items hold a plain file whose kind is "pdf".
bool pdfApplies(const QList<FileItem>& items);

// The actions; each starts one job.
void convert(const QList<QUrl>& files, MediaConverter::ImageFormat format);
void resize(const QList<QUrl>& files, const MediaConverter::ResizeTarget& target);
void combineImages(const QList<QUrl>& files);
void makeGif(const QList<QUrl>& files);
void extractAudio(const QList<QUrl>& files);
void convertVideo(const QList<QUrl>& files, MediaConverter::VideoFormat format);
void shrink(const QList<QUrl>& files);

// The work for one file: its URL, a progress callback taking a fraction
// 0…1, and the job's stop flag; returns the URL made or throws. Runs on the
// job's worker.
using Work = std::function<QUrl(const QUrl& file, const std::function<void(double)>& progress,
                                const std::shared_ptr<CancelFlag>& cancel)>;
// Starts a job over the files with its progress row titled by `verb`
// ("Resizing “Photo.jpg”", "Resizing 3 items"); nothing for no files.
void run(const QString& verb, const QList<QUrl>& files, Work work);
QString jobTitle(const QString& verb, const QList<QUrl>& files);
// Jobs started and not yet finished.
int runningJobs();

} // namespace QuickActions
} // namespace kestrove
