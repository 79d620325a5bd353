/*
 * Answers the two commands that describe items, through page slots that are looked at anew on each
 * call. perform runs validate first, so a server pane or an empty slot ends the command quietly.
 * Info panels follow the selection, while the photo map gets every visible item.
 */
#include "Browser/PaneCommands/PaneInfoCommands.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"

namespace kestrove::PaneInfoCommands {

Services Services::of(PaneServices& services) {
    return {services.info, services.photoMap};
}

bool handles(const QString& command) {
    return command == u"getInfo:" || command == u"showPhotoMap:";
}

QList<QUrl> infoItems(const QList<QUrl>& selection, const QUrl& folder) {
    if (selection.isEmpty()) return {folder};
    // mid stops at the end of the list: 25 selected items give the first 10, and 3 give all 3.
    return selection.mid(0, infoLimit);
}

bool validate(FolderViewController& pane, const Services& services, const QString& command, QAction*) {
    if (pane.session().isRemote()) return false;
    if (command == u"getInfo:") return services.info;
    return services.photoMap && pane.itemsAreLive();
}

void perform(FolderViewController& pane, const Services& services, const QString& command) {
    // Also guarantees that the slot dereferenced below is not null.
    if (!validate(pane, services, command, nullptr)) return;
    if (command == u"getInfo:") {
        services.info->showInfo(infoItems(pane.selection(), pane.folder()));
        return;
    }
    const VisibleItems& visible = pane.session().contents().visible();
    QList<FileItem> items;
    items.reserve(visible.size());
    // Copies the items, so the page gets a list of its own instead of a reference into the
    // session's contents.
    for (qsizetype i = 0; i < visible.size(); ++i)
        items.append(visible[i]);
    services.photoMap->showPhotoMap(&pane, pane.folder(), items);
}

} // namespace kestrove::PaneInfoCommands
