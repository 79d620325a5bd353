#pragma once

#include "Browser/GalleryView/PictureRotation.h"
#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>


namespace kestrove {

class OperationCenter;

// What the gallery's action buttons do: turn pictures, combine them into a
// PDF, open the selection for marking up. The file work runs on one worker
// at a time; answers come back on the main thread.
namespace GalleryActions {

// Whether an item counts as a picture: its name's extension names an image type.
bool isPicture(const FileItem& item);

enum class Action : uint8_t { rotateLeft, rotateRight, makePdf, markUp };
struct Button {
    Action action;
    QString symbol;
    QString title;
    QList<FileItem> items; // what it acts on, captured when it was built
};
// The buttons for a selection (in order): the two turns and "Make PDF" for
// its pictures when there is one; "Open in Image Viewer to Mark Up" for every
// item when the first is not a folder.
QList<Button> buttons(const QList<FileItem>& items);

inline const QString cannotRotate =
    QStringLiteral("This kind of picture can't be rotated without re-saving it.");

struct Rotated {
    QUrl url;
    PictureRotation::Stamp stamp;
};
struct RotationOutcome {
    QList<Rotated> rotated;
    QList<OperationRecord::Failure> failures;
};
// Worker side: turns each picture in turn; a failure says why (another
// program changed the picture meanwhile, a kind that can't be turned).
RotationOutcome rotateNow(const QList<QUrl>& urls, bool clockwise);
// Worker side: turns back the pictures still as the rotation left them
// (a picture changed since is left alone); the ones that couldn't be.
QList<OperationRecord::Failure> turnBack(const QList<Rotated>& rotated, bool clockwise);
// Turns the pictures through the operation centre: a progress row, one undo
// step named "Rotate" that turns back the pictures still as the rotation
// left them (none when nothing turned), failures reported. `done` runs on
// the main thread at the end.
void rotate(OperationCenter& center, const QList<QUrl>& urls, bool clockwise, std::function<void()> done);

// The PDF's name: the picture's name without its extension for one, else "Combined".
QString pdfName(const QList<QUrl>& pictures);
// "name.pdf" in the folder, else the first of "name 2.pdf", "name 3.pdf" … not taken.
QUrl freeURL(const QUrl& folder, const QString& name);
// Worker side: one page per picture that loads, written beside the first
// picture under a free name; the new file, or none with `error` set.
std::optional<QUrl> makePDF(const QList<QUrl>& pictures, const QString& name, QString* error);
// Makes the PDF on the worker; on success records the operation (undoable,
// in the history); a failure is reported.
void makePDFRecorded(const QList<QUrl>& pictures);

// Where pictures open to be marked up.
class MarkUpOpener {
public:
    virtual ~MarkUpOpener() = default;
    virtual void openForMarkUp(const QList<QUrl>& urls) = 0;
};
// Opens the files with `opener`; none: in the desktop's default image viewer
// (with an argument list, off the main thread).
void openForMarkUp(const QList<QUrl>& urls, MarkUpOpener* opener = nullptr);

// The centre the actions record and report through: the shared one unless
// a test sets its own.
inline OperationCenter* centerOverride = nullptr;
OperationCenter& center();

// Waits until the worker is idle (tests).
void waitForWork();

} // namespace GalleryActions
} // namespace kestrove
