#include "Browser/PaneCommands/PaneCompareCommands.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PanePages.h"
#include "Browser/Session/PaneServices.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QSet>

namespace kestrove::PaneCompareCommands {

namespace {

const QSet<QString>& commands() {
    static const QSet<QString> names = {
        QStringLiteral("compareFolders:"),
        QStringLiteral("compareFiles:"),
        QStringLiteral("sendToPhone:"),
        QStringLiteral("receiveFromPhone:"),
    };
    return names;
}

void beep() {
    PaneServices::application().beep();
}

// Two selected folders are compared with each other; otherwise the pane's
// folder with the other pane's (its nearest local folder when that one shows
// a server), or with nothing in a window of one pane.
void compareFolders(FolderViewController& pane) {
    const QList<FileItem> items = pane.selectedItems();
    if (items.size() == 2 && items[0].kind == FileItem::Kind::folder &&
        items[1].kind == FileItem::Kind::folder) {
        PanePages::shared().compareFolders(items[0].url(), items[1].url(), pane);
        return;
    }
    std::optional<QUrl> right;
    if (FolderViewController* other = pane.otherPane())
        right = other->session().isRemote() ? other->session().localURL() : other->folder();
    PanePages::shared().compareFolders(pane.folder(), right, pane);
}

// The first two selected files (folders, packages and links left out); a beep unless there are exactly two.
void compareFiles(FolderViewController& pane) {
    QList<QUrl> files;
    for (const FileItem& item : pane.selectedItems())
        if (item.kind == FileItem::Kind::file) files.append(item.url());
    if (files.size() != 2) return beep();
    PanePages::shared().compareFiles(files[0], files[1], pane);
}

// The selected items without folders (as listed: nothing is looked up on
// the disk); packages, files and links go along.
QList<QUrl> filesToSend(FolderViewController& pane) {
    QList<QUrl> files;
    for (const FileItem& item : pane.selectedItems()) {
        const bool isFolder = item.kind == FileItem::Kind::folder;
        if (!isFolder)
            files.append(item.url());
    }
    return files;
}

} // namespace

Services Services::of(PaneServices& services) {
    return {services.phone};
}

bool handles(const QString& command) {
    return commands().contains(command);
}

bool validate(FolderViewController& pane, const Services& services, const QString& command, QAction*) {
    if (pane.session().isRemote()) return false;
    if (command == u"sendToPhone:" || command == u"receiveFromPhone:") return services.phone;
    return true;
}

void perform(FolderViewController& pane, const Services& services, const QString& command) {
    if (!validate(pane, services, command, nullptr)) return beep();
    if (command == u"compareFolders:") {
        compareFolders(pane);
    } else if (command == u"compareFiles:") {
        compareFiles(pane);
    } else if (command == u"sendToPhone:") {
        services.phone->openPhone(&pane, filesToSend(pane), pane.folder());
    } else if (command == u"receiveFromPhone:") {
        const FileView* view = pane.fileView();
        const QUrl into = view ? view->currentFolder().value_or(pane.folder()) : pane.folder();
        services.phone->openPhone(&pane, {}, into);
    }
}

} // namespace kestrove::PaneCompareCommands
