// Whether each file command of the pane can run now, how its menu item
// reads, and which member runs it.

#include "Browser/FolderViewController.h"
#include "Browser/PaneFileCommands.h"
#include "Operations/Clipboard.h"
#include "Support/TrashPlace.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>

namespace kestrove {

using namespace PaneFileCommands;

// Recognises the pane's file commands by name, works out whether they are enabled and runs them as
// members of the view controller itself. validateFileCommand() takes its answer from the session,
// the selection, the clipboard and the optional services, setting menu titles as a side effect.
// performFileCommand() looks the name up in a table of members and handles the few that need an
// argument or a service separately. The two are independent: performing doesn't validate first, so
// checks that matter at that moment are repeated there.
bool FolderViewController::isFileCommand(const QString& command) {
    // Filled once, on first use. Begin and end are taken from two calls, which only works while
    // commands() returns the same container.
    static const QSet<QString> names(commands().cbegin(), commands().cend());
    return names.contains(command);
}

namespace {

// May return null, either for want of a clipboard or of data on it. The pointer belongs to the
// clipboard and is meant for immediate use.
const QMimeData* clipboardData() {
    QClipboard* board = QGuiApplication::clipboard();
    return board ? board->mimeData() : nullptr;
}

} // namespace

// Works from the general rules to the single commands and returns at the first that applies;
// moving a block can change answers. A null `item` skips the titles but not the answer.
bool FolderViewController::validateFileCommand(const QString& command, QAction* item) {
    ServerFileCommands* server = m_services.serverFiles;
    if (command == u"toggleHiddenFiles:") {
        if (item)
            item->setText(Preferences::shared().showHidden() ? L("Hide Hidden Files")
                                                             : L("Show Hidden Files"));
        // Only a server pane that has a counterpart goes past this point; its remote rules then
        // decide about the toggle too.
        if (!m_session->isRemote() || !server) return true;
    }
    if (m_session->isRemote()) {
        // A command that isn't listed for servers is refused before the counterpart is consulted.
        if (!remoteCommands().contains(command)) return false;
        // The counterpart gets the menu item as well, and its answer is final.
        if (server) return server->validate(this, command, item);
        // Without the server counterpart only sending to the other pane works here.
        if (command == u"copyToOtherPane:" || command == u"moveToOtherPane:")
            return !selectedURLs().isEmpty() && otherPane();
        return false;
    }

    // Server panes have all returned by now, so the rules below deal with local items only.
    const QList<QUrl> chosen = selection();
    const bool hasSelection = !chosen.isEmpty();
    // Nothing is made, renamed or pasted inside a Trash: an item there
    // without its info file could never be put back.
    static const QSet<QString> makeInFolder = {
        QStringLiteral("newFolder:"),       QStringLiteral("newFolderWithSelection:"),
        QStringLiteral("newTextFile:"),     QStringLiteral("newMarkdownFile:"),
        QStringLiteral("newFromTemplate:"), QStringLiteral("duplicate:"),
        QStringLiteral("makeAlias:"),       QStringLiteral("makeSymlink:"),
        QStringLiteral("paste:"),           QStringLiteral("pasteAndMove:"),
        QStringLiteral("renameSelection:"),
    };
    // Placed ahead of the selection rule because the sets overlap: "makeAlias:" with a selected
    // item would otherwise be enabled inside a Trash.
    if (makeInFolder.contains(command) && isShowingTrash()) return false;
    static const QSet<QString> needSelection = {
        QStringLiteral("duplicate:"),
        QStringLiteral("makeAlias:"),
        QStringLiteral("makeSymlink:"),
        QStringLiteral("moveToTrash:"),
        QStringLiteral("deleteImmediately:"),
        QStringLiteral("copy:"),
        QStringLiteral("cut:"),
        QStringLiteral("newFolderWithSelection:"),
        QStringLiteral("showInEnclosingFolder:"),
        QStringLiteral("dockAddToShelf:"),
    };
    // Returns for both outcomes, so a command in this set can't have a further condition below.
    if (needSelection.contains(command)) return hasSelection;

    if (command == u"lockItems:") {
        // Begins false for an empty selection, which therefore reads "Lock". One unlocked item
        // among several is enough for "Lock"; "Unlock" needs all of them locked.
        bool allLocked = hasSelection;
        for (const FileItem& selected : selectedItems())
            if (!selected.isLocked()) allLocked = false;
        if (item) item->setText(allLocked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
        return hasSelection;
    }
    if (command == u"renameSelection:") {
        // Retitled first, so a disabled item shows a title for the current count too. The answer
        // is then false for 0 items, true for 1, and for 2 or more depends on the batch rename
        // page.
        if (item) item->setText(renameTitle(chosen.size()));
        // Several items need the batch rename page.
        return hasSelection && (chosen.size() < 2 || m_services.batchRename);
    }
    if (command == u"paste:") {
        // Read once, so that the title's count and the enabled state describe the same clipboard
        // contents.
        const QList<QUrl> files = FileClipboard::read();
        if (item) item->setText(FileClipboard::pasteTitle(files.size()));
        return !files.isEmpty() || PasteAsFile::canWrite(clipboardData());
    }
    // Data that could only be pasted as a new file doesn't enable moving; there must be files.
    if (command == u"pasteAndMove:") return !FileClipboard::read().isEmpty();
    if (command == u"revealOriginal:") {
        // Alias files don't exist here: a symbolic link is what has an original.
        const QList<FileItem> items = selectedItems();
        // first() needs a non-empty list, so the count is tested before the kind.
        return items.size() == 1 && items.first().kind == FileItem::Kind::symlink;
    }
    if (command == u"copyChecksum:") {
        // Without the checksum service the selection doesn't matter.
        if (!m_services.checksums) return false;
        // Stops at the first regular file. Folders or links beside it don't disable the command,
        // but a selection of nothing else does.
        for (const FileItem& selected : selectedItems())
            if (selected.kind == FileItem::Kind::file) return true;
        return false;
    }
    if (command == u"copyToOtherPane:" || command == u"moveToOtherPane:") return hasSelection && otherPane();
    if (command == u"putBack:") {
        // The loop below finds no objection in an empty selection, so that case is refused here.
        if (!hasSelection) return false;
        // Each selected item must be local and held by a Trash; with two items inside and one
        // outside, the answer is false.
        for (const QUrl& url : chosen)
            if (!url.isLocalFile() || !TrashPlace::holdsItem(FileUrl::path(url))) return false;
        return true;
    }
    // No custom icons or cloud copies on this system.
    if (command == u"setCustomIcon:" || command == u"removeCustomIcon:" || command == u"downloadNow:" ||
        command == u"removeDownload:")
        return false;
    if (command == u"shareSafely:") return hasSelection && m_services.safeSharing && !session().isRemote();
    if (command == u"newFromTemplate:") {
        // The template's URL is the menu item's data; with no item it stays empty and fails the
        // validity test.
        const QUrl file = item ? item->data().toUrl() : QUrl();
        return file.isValid() && file.isLocalFile();
    }
    if (command == u"editInfo:")
        return m_services.editInfo && m_services.editInfo->applies(selectedItems());
    // Whatever has no rule above is enabled, for example "openTemplatesFolder:" and "copyPath:".
    return true;
}

// Runs the command at once on this controller. An unknown name falls through all the comparisons
// and has no effect.
void FolderViewController::performFileCommand(const QString& command) {
    using Member = void (FolderViewController::*)();
    // The signature limits the table to members without parameters; commands that carry an
    // argument are handled after the lookup. It is built on the first call and shared by all
    // panes.
    static const QHash<QString, Member> members = {
        {QStringLiteral("newFolder:"), &FolderViewController::newFolder},
        {QStringLiteral("newFolderWithSelection:"), &FolderViewController::newFolderWithSelection},
        {QStringLiteral("newTextFile:"), &FolderViewController::newTextFile},
        {QStringLiteral("newMarkdownFile:"), &FolderViewController::newMarkdownFile},
        {QStringLiteral("openTemplatesFolder:"), &FolderViewController::openTemplatesFolder},
        {QStringLiteral("renameSelection:"), &FolderViewController::renameSelection},
        {QStringLiteral("moveToTrash:"), &FolderViewController::moveToTrash},
        {QStringLiteral("deleteImmediately:"), &FolderViewController::deleteImmediately},
        {QStringLiteral("duplicate:"), &FolderViewController::duplicate},
        {QStringLiteral("cut:"), &FolderViewController::cut},
        {QStringLiteral("copy:"), &FolderViewController::copy},
        {QStringLiteral("paste:"), &FolderViewController::paste},
        {QStringLiteral("pasteAndMove:"), &FolderViewController::pasteAndMove},
        {QStringLiteral("copyToOtherPane:"), &FolderViewController::copyToOtherPane},
        {QStringLiteral("moveToOtherPane:"), &FolderViewController::moveToOtherPane},
        {QStringLiteral("makeAlias:"), &FolderViewController::makeAlias},
        {QStringLiteral("makeSymlink:"), &FolderViewController::makeSymlink},
        {QStringLiteral("copyChecksum:"), &FolderViewController::copyChecksum},
        {QStringLiteral("lockItems:"), &FolderViewController::lockItems},
        {QStringLiteral("revealOriginal:"), &FolderViewController::revealOriginal},
        {QStringLiteral("showInEnclosingFolder:"), &FolderViewController::showInEnclosingFolder},
        {QStringLiteral("putBack:"), &FolderViewController::putBack},
        {QStringLiteral("toggleHiddenFiles:"), &FolderViewController::toggleHiddenFiles},
        {QStringLiteral("dockAddToShelf:"), &FolderViewController::dockAddToShelf},
    };
    // The lookup must succeed before the call: a missing entry has no member to call. The return
    // keeps table commands away from the argument handling below.
    if (const auto member = members.find(command); member != members.end()) {
        (this->*(*member))();
        return;
    }
    // What the menu item stands for: a path style, a template file.
    const QVariant& argument = Commands::shared().argument();
    // A missing argument means style 0 here, while "newFromTemplate:" passes on whatever URL the
    // argument converts to.
    if (command == u"copyPath:")
        copyPath(argument.isValid() ? argument.toInt() : 0);
    else if (command == u"newFromTemplate:")
        newFromTemplate(argument.toUrl());
    else if (command == u"editInfo:") {
        // The service and the selection are tested again because validation may have happened
        // earlier; if they no longer fit, the user hears a beep.
        if (m_services.editInfo && m_services.editInfo->applies(selectedItems()))
            m_services.editInfo->editInfo(this, selectedURLs());
        else
            beep();
    } else if (command == u"shareSafely:") {
        // Needs the service, at least one selected item and a local pane, and beeps if one of them
        // is lacking.
        if (m_services.safeSharing && !selectedURLs().isEmpty() && !session().isRemote())
            m_services.safeSharing->shareSafely(this, selectedURLs());
        else
            beep();
    }
}

} // namespace kestrove
