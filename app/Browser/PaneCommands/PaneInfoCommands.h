#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QAction;

namespace kestrove {

class FolderViewController;
class InfoPanels;
class PaneServices;
class PhotoMapPage;

// The pane's commands that describe items rather than change them: getInfo:
// (the info panels of the selection, or of the pane's folder when nothing is
// selected) and showPhotoMap: (where the pictures of the pane's folder were
// taken). Both are off while the pane shows a server, and each is off while
// the pane's services have no page for it.
namespace PaneInfoCommands {

// The slots of the pane's services they use, read each time (an empty one
// turns its command off).
struct Services {
    InfoPanels* const& info;         // Get Info
    PhotoMapPage* const& photoMap;   // Show Photos on Map
    static Services of(PaneServices& services);
};

bool handles(const QString& command);
bool validate(FolderViewController& pane, const Services& services, const QString& command, QAction* item);
void perform(FolderViewController& pane, const Services& services, const QString& command);

// At most this many info panels open per request.
inline constexpr int infoLimit = 10;
// The items Get Info opens panels for: the selection in the view's order
// (the folder itself when it is empty), the first `infoLimit` of them.
QList<QUrl> infoItems(const QList<QUrl>& selection, const QUrl& folder);

} // namespace PaneInfoCommands
} // namespace kestrove
