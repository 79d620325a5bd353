#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QAction;

namespace kestrove {

class FolderViewController;

// The pane's commands that describe items rather than change them: getInfo:
// (the info panels of the selection, or of the pane's folder when nothing is
// selected) and showPhotoMap: (where the pictures of the pane's folder were
// taken). Both are off while the pane shows a server, and each is off until
// its tool is installed.
namespace PaneInfoCommands {

bool handles(const QString& command);
bool validate(FolderViewController& pane, const QString& command, QAction* item);
void perform(FolderViewController& pane, const QString& command);

// At most this many info panels open per request.
inline constexpr int infoLimit = 10;
// The items Get Info opens panels for: the selection in the view's order
// (the folder itself when it is empty), the first `infoLimit` of them.
QList<QUrl> infoItems(const QList<QUrl>& selection, const QUrl& folder);

// Opens (or brings forward) the info panel of each URL.
inline std::function<void(const QList<QUrl>&)> showInfo;
// Shows the photo locations of a folder's items over the pane.
inline std::function<void(FolderViewController*, const QUrl& folder, const QList<FileItem>& items)>
    showPhotoMap;

} // namespace PaneInfoCommands
} // namespace kestrove
