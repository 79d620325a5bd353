#pragma once

#include "Browser/Pane/PaneCommandGroup.h"
#include "FileCore/FileItem.h"
#include "FileOps/Transfer/TransferEngine.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <Qt>
#include <optional>

class QMenu;
class QWidget;

namespace kestrove {

class BatchRenamePage;
class ChecksumWindows;
class DesktopOpener;
class EditInfoPages;
class FolderSession;
class FolderViewController;
class PaneServices;
class PaneSounds;
class SafeSharing;
class ServerFileCommands;
class ServerListing;

// The file commands of a pane: new items, renaming, the Trash, deleting,
// duplicating, the clipboard, drops, the other pane, links and the smaller
// item commands (paths, checksums, locks, originals of links, enclosing
// folders, putting back, hidden files, the shelf). The pane's neighbours
// that other subsystems provide (the server counterpart, the rename,
// checksum and info pages, the sounds) are in its services; a command whose
// neighbour is missing is disabled. The names, texts and tables these
// commands share are in PaneFileCommands.h.
class PaneFiles final : public PaneCommandGroup {
public:
    // What the file commands use of the other parts: the slots of the pane's
    // services, read each time they are used (an empty one disables its commands).
    struct Services {
        ServerFileCommands* const& serverFiles; // a server pane's changes
        ServerListing* const& serverListing;    // present when servers can be reached at all
        BatchRenamePage* const& batchRename;    // renaming several items
        ChecksumWindows* const& checksums;      // Checksums…
        EditInfoPages* const& editInfo;         // Edit Info…
        SafeSharing* const& safeSharing;        // Share Without Hidden Details…
        DesktopOpener* const& desktop;          // opens the templates folder
        PaneSounds* const& sounds;              // the "nothing to do" sound
        static Services of(PaneServices& services);
    };
    PaneFiles(FolderViewController& pane, const Services& services);

    bool handles(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    void newFolder();
    void newFolderWithSelection();
    void newTextFile();
    void newMarkdownFile();
    void newFromTemplate(const QUrl& templateFile);
    void openTemplatesFolder();
    // The new-item menu of the header: fixed items at once, the templates
    // as soon as the folder has been read. The caller owns it.
    QMenu* newItemMenu(QWidget* parent = nullptr);

    // The end of in-place renaming (FolderViewController::rename).
    bool rename(const FileItem& item, const QString& name);
    void renameSelection();
    void moveToTrash();
    // Sends items to the Trash through the operation centre (a drop on the
    // Trash place, Move to Trash).
    static void sendToTrash(const QList<QUrl>& items);
    void deleteImmediately();
    void duplicate();

    void cut();
    void copy();
    void paste();
    void pasteAndMove();
    // Files dropped on a folder of the view (FolderViewController::drop).
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation);
    void copyToOtherPane();
    void moveToOtherPane();
    void sendToOtherPane(TransferEngine::Mode mode);
    void makeAlias();
    void makeSymlink();

    // `style` is a CopyPathStyle raw value; anything else copies plain paths.
    void copyPath(int style);
    void copyChecksum();
    // The versions page of the first selected item, a local file.
    void showVersions();
    void lockItems();
    // Asks for a picture and makes it the first selected item's icon; a
    // picture that can't be read changes nothing, a store that refuses it
    // beeps. Removing takes the item's icon away again. Both relist the folder.
    void setCustomIcon();
    void removeCustomIcon();
    void revealOriginal();
    void showInEnclosingFolder();
    void putBack();
    void downloadNow();
    void removeDownload();
    void toggleHiddenFiles();
    void dockAddToShelf();

private:
    FolderSession& session() const;
    // True in a server pane, after handing the command to the server
    // counterpart (or a beep without one).
    bool handedToServer(void (ServerFileCommands::*command)(FolderViewController*));
    void makeFile(const QString& name, const std::optional<QUrl>& templateFile);
    // Shows the item in its folder: navigates there and selects it once listed.
    void showItemInItsFolder(const QUrl& item);
    void beep() const;
    // Stores `picture` (a local file URL; empty removes the icon) as the
    // item's icon on the operation centre's road.
    void storeCustomIcon(const FileItem& item, const QUrl& picture);

    FolderViewController& m_pane;
    const Services m_services;
};

} // namespace kestrove
