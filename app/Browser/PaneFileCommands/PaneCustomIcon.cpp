// The pane's commands that give an item an icon of its own, a picture the
// person chooses, and take it away again.

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Thumbnails.h"
#include "platform/CustomIcon.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>

namespace kestrove {

namespace {

// One filter of every picture type this program can read.
QStringList pictureFilters() {
    // The lambda runs on the first call only, and later calls get the same list back. The patterns
    // of all types are joined with spaces into a single entry, so types with "*.png" and "*.gif"
    // give "Pictures (*.png *.gif)".
    static const QStringList filters = [] {
        QStringList patterns;
        const QMimeDatabase types;
        for (const QByteArray& name : QImageReader::supportedMimeTypes())
            for (const QString& pattern : types.mimeTypeForName(QString::fromLatin1(name)).globPatterns())
                if (!patterns.contains(pattern)) patterns.append(pattern);
        return QStringList{L("Pictures (%1)", patterns.join(QLatin1Char(' ')))};
    }();
    return filters;
}

// What the store answered, handed from the worker to the main thread.
enum class Stored : uint8_t { stored, unreadablePicture, refused };

} // namespace

// Only the first selected item gets the icon, however many are selected. A server session counts
// as an empty selection, so nothing is asked there.
void PaneFiles::setCustomIcon() {
    const QList<FileItem> items = session().isRemote() ? QList<FileItem>() : m_pane.selectedItems();
    if (items.isEmpty()) return;
    const FileItem item = items.first();
    Desk::FileQuestion question;
    question.parent = m_pane.window();
    question.title =
        L("Choose a picture to use as the icon of \u201C%1\u201D.", DisplayName::visible(item.name));
    question.pick = Desk::FileQuestion::Pick::file;
    question.nameFilters = pictureFilters();
    question.windowModal = true;
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // No choice, or a URL that is not a local file, ends the command here, because the worker
    // reads the picture by its path.
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return;
    storeCustomIcon(item, chosen.first());
}

// An item that has no custom icon is left alone, so no operation is started for it. The empty URL
// passed on is what tells storeCustomIcon to remove instead of set.
void PaneFiles::removeCustomIcon() {
    const QList<FileItem> items = session().isRemote() ? QList<FileItem>() : m_pane.selectedItems();
    if (items.isEmpty() || items.first().customIcon.isEmpty()) return;
    storeCustomIcon(items.first(), {});
}

// Both commands end here, and an empty `picture` means removal. The paths are taken as bytes
// before the work starts, so the worker needs neither the item nor the pane.
void PaneFiles::storeCustomIcon(const FileItem& item, const QUrl& picture) {
    const QByteArray path = item.path();
    const QByteArray picturePath = picture.isEmpty() ? QByteArray() : FileUrl::path(picture);
    OperationCenter::Change change;
    change.title = picture.isEmpty()
                       ? L("Removing the icon of \u201C%1\u201D", FileName::displayText(item.name))
                       : L("Setting the icon of \u201C%1\u201D", FileName::displayText(item.name));
    change.items = {item.url()};
    // The picture is decoded as a test before anything is written, so an unreadable one never
    // reaches CustomIcon::write. For a removal picturePath is empty: the test is skipped and write
    // gets an empty value. A result of write that tests true counts as a refusal.
    change.work = [path, picturePath](const auto&) {
        OperationCenter::Outcome outcome;
        Stored stored = Stored::stored;
        if (!picturePath.isEmpty() && !Thumbnails::makePicture(picturePath, 64))
            stored = Stored::unreadablePicture;
        else if (CustomIcon::write(path,
                                   picturePath.isEmpty() ? QByteArray() : CustomIcon::uriOf(picturePath)))
            stored = Stored::refused;
        // The enum travels as an int in the outcome's value, and the handler below casts it back
        // to Stored.
        outcome.value = int(stored);
        return outcome;
    };
    // The pane may be gone when the work ends. The handler checks this pointer before it calls
    // beep() through `this`, and that order must stay.
    QPointer<FolderViewController> weak(&m_pane);
    const bool removing = picture.isEmpty();
    OperationCenter::shared().perform(std::move(change),
                                      [this, weak, removing](const OperationCenter::Outcome& outcome) {
                                          const auto stored = Stored(outcome.value.toInt());
                                          // A picture that can't be read changes nothing.
                                          if (stored == Stored::unreadablePicture || !weak) return;
                                          // Only a refused icon is worth a beep; the answer to a removal is
                                          // not asked.
                                          if (stored == Stored::refused && !removing) beep();
                                          // The folder is listed again after a refusal too, not
                                          // only after a success.
                                          weak->reloadFolder();
                                      });
}

} // namespace kestrove
