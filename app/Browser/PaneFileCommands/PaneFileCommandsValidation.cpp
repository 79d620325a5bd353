// Whether each file command of the pane can run now, how its menu item
// reads, and which member runs it.

#include "Browser/PaneFileCommands/FileVersions.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Operations/Clipboard.h"
#include "Operations/CloudKeep.h"
#include "Support/TrashPlace.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>

namespace kestrove {

using namespace PaneFileCommands;

// Decides, for a pane's file commands given as strings, whether they belong to this group, whether
// they can run now and what runs them. handles() is a name lookup; validate() reads the pane's
// session, selection, clipboard and service slots and may retitle the menu item on the way;
// perform() goes through a table of members or, for commands that need an argument or a service, a
// chain of comparisons. perform() doesn't call validate(), so a command can arrive there after the
// state that enabled it has changed. Only the constant name sets and the member table are kept
// between calls.
bool PaneFiles::handles(const QString& command) const {
    // Built on the first call and kept. The two iterators come from separate calls, so commands()
    // has to hand out the same container each time.
    static const QSet<QString> names(commands().cbegin(), commands().cend());
    return names.contains(command);
}

namespace {

// Null when there is no clipboard or it offers no data. The clipboard owns the result, so use it
// at once and don't keep it.
const QMimeData* clipboardData() {
    QClipboard* board = QGuiApplication::clipboard();
    return board ? board->mimeData() : nullptr;
}

} // namespace

// The first rule that matches decides, so the order of the blocks matters. `item` may be null when
// only the answer is wanted; titles are then skipped.
bool PaneFiles::validate(const QString& command, QAction* item) {
    ServerFileCommands* server = m_services.serverFiles;
    if (command == u"toggleHiddenFiles:") {
        if (item)
            item->setText(Preferences::shared().showHidden() ? L("Hide Hidden Files")
                                                             : L("Show Hidden Files"));
        // Local panes, and server panes without a counterpart, can toggle at once. A server pane
        // with a counterpart goes on to the remote rules below, which have the last word.
        if (!session().isRemote() || !server) return true;
    }
    if (session().isRemote()) {
        // The list of remote commands is checked before the counterpart is asked, so a command
        // outside it stays disabled whatever the counterpart would say.
        if (!remoteCommands().contains(command)) return false;
        if (server) return server->validate(&m_pane, command, item);
        // Without the server counterpart only sending to the other pane works here.
        if (command == u"copyToOtherPane:" || command == u"moveToOtherPane:")
            return !m_pane.selectedURLs().isEmpty() && m_pane.otherPane();
        return false;
    }

    // From here on the pane is local: the remote branch above returns in every case.
    const QList<QUrl> chosen = m_pane.selection();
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
    // Has to come before the selection rule: "duplicate:" is in both sets, and with an item
    // selected in the Trash the rule below would enable it.
    if (makeInFolder.contains(command) && m_pane.isShowingTrash()) return false;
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
    // For these commands a selection is the whole condition, so no later block sees them.
    if (needSelection.contains(command)) return hasSelection;

    if (command == u"lockItems:") {
        // Starting from hasSelection keeps an empty selection at "Lock". With three items of which
        // two are locked, the loop clears the flag and the title is "Lock"; only when all three
        // are locked is it "Unlock".
        bool allLocked = hasSelection;
        for (const FileItem& selected : m_pane.selectedItems())
            if (!selected.isLocked()) allLocked = false;
        if (item) item->setText(allLocked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
        return hasSelection;
    }
    if (command == u"renameSelection:") {
        // The title is set before the answer, so it follows the selection count even when the
        // command ends up disabled.
        if (item) item->setText(renameTitle(chosen.size()));
        // Several items need the batch rename page.
        return hasSelection && (chosen.size() < 2 || m_services.batchRename);
    }
    if (command == u"paste:") {
        const QList<QUrl> files = FileClipboard::read();
        if (item) item->setText(FileClipboard::pasteTitle(files.size()));
        // With no files on the clipboard, paste can still be enabled by data that can be written
        // out as a new file; the title then gets a count of 0.
        return !files.isEmpty() || PasteAsFile::canWrite(clipboardData());
    }
    // Stricter than plain paste: only files count here, since data without a file behind it has
    // nothing to move.
    if (command == u"pasteAndMove:") return !FileClipboard::read().isEmpty();
    if (command == u"revealOriginal:") {
        // Alias files don't exist here: a symbolic link is what has an original.
        const QList<FileItem> items = m_pane.selectedItems();
        // The size test must stay first, because first() on an empty list is undefined.
        return items.size() == 1 && items.first().kind == FileItem::Kind::symlink;
    }
    if (command == u"copyChecksum:") {
        if (!m_services.checksums) return false;
        // One regular file is enough: a folder and a file selected together enable the command,
        // two folders don't.
        for (const FileItem& selected : m_pane.selectedItems())
            if (selected.kind == FileItem::Kind::file) return true;
        return false;
    }
    if (command == u"showVersions:") {
        const QList<FileItem> items = m_pane.selectedItems();
        // Exactly one regular file is required before FileVersions is asked about its URL.
        return !session().isRemote() && items.size() == 1 && items.first().kind == FileItem::Kind::file &&
               FileVersions::offered(items.first().url());
    }
    if (command == u"copyToOtherPane:" || command == u"moveToOtherPane:")
        return hasSelection && m_pane.otherPane();
    if (command == u"putBack:") {
        // Without this an empty selection would pass the loop below untested and enable the
        // command.
        if (!hasSelection) return false;
        // All or nothing: a single item that isn't held by a Trash disables the command for the
        // whole selection. The local test comes first, so only local URLs are turned into paths.
        for (const QUrl& url : chosen)
            if (!url.isLocalFile() || !TrashPlace::holdsItem(FileUrl::path(url))) return false;
        return true;
    }
    if (command == u"setCustomIcon:") return hasSelection;
    if (command == u"removeCustomIcon:") {
        const QList<FileItem> items = m_pane.selectedItems();
        return items.size() == 1 && !items.first().customIcon.isEmpty();
    }
    if (command == u"downloadNow:" || command == u"removeDownload:") {
        if (session().isRemote()) return false;
        const CloudKeep::Offer cloud = CloudKeep::of(m_pane.selectedItems());
        // Both commands need the selection to touch the cloud; after that each follows its own
        // flag of the same offer.
        return cloud.touchesCloud && (command == u"downloadNow:" ? cloud.canDownload : cloud.canRemoveLocal);
    }
    if (command == u"shareSafely:") return hasSelection && m_services.safeSharing && !session().isRemote();
    if (command == u"newFromTemplate:") {
        // The template travels in the menu item's data. Without an item the URL is empty, hence
        // invalid, and the answer is false.
        const QUrl file = item ? item->data().toUrl() : QUrl();
        return file.isValid() && file.isLocalFile();
    }
    if (command == u"editInfo:")
        return m_services.editInfo && m_services.editInfo->applies(m_pane.selectedItems());
    // Commands without a rule of their own end here, such as "openTemplatesFolder:", "copyPath:"
    // and, outside a Trash, "newFolder:".
    return true;
}

// A name found neither in the table nor in the comparisons after it does nothing, without a beep.
void PaneFiles::perform(const QString& command) {
    using Member = void (PaneFiles::*)();
    // Holds only members that take no argument and return nothing. A command added here must also
    // be in commands(), or handles() won't claim it.
    static const QHash<QString, Member> members = {
        {QStringLiteral("newFolder:"), &PaneFiles::newFolder},
        {QStringLiteral("newFolderWithSelection:"), &PaneFiles::newFolderWithSelection},
        {QStringLiteral("newTextFile:"), &PaneFiles::newTextFile},
        {QStringLiteral("newMarkdownFile:"), &PaneFiles::newMarkdownFile},
        {QStringLiteral("openTemplatesFolder:"), &PaneFiles::openTemplatesFolder},
        {QStringLiteral("renameSelection:"), &PaneFiles::renameSelection},
        {QStringLiteral("moveToTrash:"), &PaneFiles::moveToTrash},
        {QStringLiteral("deleteImmediately:"), &PaneFiles::deleteImmediately},
        {QStringLiteral("duplicate:"), &PaneFiles::duplicate},
        {QStringLiteral("cut:"), &PaneFiles::cut},
        {QStringLiteral("copy:"), &PaneFiles::copy},
        {QStringLiteral("paste:"), &PaneFiles::paste},
        {QStringLiteral("pasteAndMove:"), &PaneFiles::pasteAndMove},
        {QStringLiteral("copyToOtherPane:"), &PaneFiles::copyToOtherPane},
        {QStringLiteral("moveToOtherPane:"), &PaneFiles::moveToOtherPane},
        {QStringLiteral("makeAlias:"), &PaneFiles::makeAlias},
        {QStringLiteral("makeSymlink:"), &PaneFiles::makeSymlink},
        {QStringLiteral("copyChecksum:"), &PaneFiles::copyChecksum},
        {QStringLiteral("showVersions:"), &PaneFiles::showVersions},
        {QStringLiteral("lockItems:"), &PaneFiles::lockItems},
        {QStringLiteral("setCustomIcon:"), &PaneFiles::setCustomIcon},
        {QStringLiteral("removeCustomIcon:"), &PaneFiles::removeCustomIcon},
        {QStringLiteral("revealOriginal:"), &PaneFiles::revealOriginal},
        {QStringLiteral("showInEnclosingFolder:"), &PaneFiles::showInEnclosingFolder},
        {QStringLiteral("putBack:"), &PaneFiles::putBack},
        {QStringLiteral("downloadNow:"), &PaneFiles::downloadNow},
        {QStringLiteral("removeDownload:"), &PaneFiles::removeDownload},
        {QStringLiteral("toggleHiddenFiles:"), &PaneFiles::toggleHiddenFiles},
        {QStringLiteral("dockAddToShelf:"), &PaneFiles::dockAddToShelf},
    };
    // find() keeps an unknown name from yielding a null member pointer, which must not be called.
    if (const auto member = members.find(command); member != members.end()) {
        (this->*(*member))();
        return;
    }
    // What the menu item stands for: a path style, a template file.
    const QVariant& argument = Commands::shared().argument();
    // Without an argument the style is 0.
    if (command == u"copyPath:")
        copyPath(argument.isValid() ? argument.toInt() : 0);
    else if (command == u"newFromTemplate:")
        newFromTemplate(argument.toUrl());
    else if (command == u"editInfo:") {
        // Asks the same question as validate() again, since the selection may have changed since
        // the menu was validated; a refusal is heard as a beep.
        if (m_services.editInfo && m_services.editInfo->applies(m_pane.selectedItems()))
            m_services.editInfo->editInfo(&m_pane, m_pane.selectedURLs());
        else
            beep();
    } else if (command == u"shareSafely:") {
        if (m_services.safeSharing && !m_pane.selectedURLs().isEmpty() && !session().isRemote())
            m_services.safeSharing->shareSafely(&m_pane, m_pane.selectedURLs());
        else
            beep();
    }
}

} // namespace kestrove
