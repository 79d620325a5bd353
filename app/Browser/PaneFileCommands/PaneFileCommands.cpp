// The pane's commands that make, rename, trash, delete and duplicate items,
// and the name and text rules they share with the other file commands.

#include "Browser/PaneFileCommands/PaneFileCommands.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Design/Modal.h"
#include "Design/Templates.h"
#include "FileCore/FolderPins.h"
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Naming.h"
#include "FileOps/Transfer/AdminOperations.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "Support/Commands.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace kestrove {

// The limits are the enum's first and last raw values, so 4 gives nameOnly and 5 gives none. A
// style added to CopyPathStyle needs the upper limit raised with it.
std::optional<CopyPathStyle> copyPathStyleFromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return CopyPathStyle(raw);
}

namespace PaneFileCommands {

const QStringList& commands() {
    static const QStringList list = {
        QStringLiteral("newFolder:"),
        QStringLiteral("newFolderWithSelection:"),
        QStringLiteral("newTextFile:"),
        QStringLiteral("newMarkdownFile:"),
        QStringLiteral("newFromTemplate:"),
        QStringLiteral("openTemplatesFolder:"),
        QStringLiteral("renameSelection:"),
        QStringLiteral("moveToTrash:"),
        QStringLiteral("deleteImmediately:"),
        QStringLiteral("duplicate:"),
        QStringLiteral("cut:"),
        QStringLiteral("copy:"),
        QStringLiteral("paste:"),
        QStringLiteral("pasteAndMove:"),
        QStringLiteral("copyToOtherPane:"),
        QStringLiteral("moveToOtherPane:"),
        QStringLiteral("makeAlias:"),
        QStringLiteral("makeSymlink:"),
        QStringLiteral("copyPath:"),
        QStringLiteral("copyChecksum:"),
        QStringLiteral("showVersions:"),
        QStringLiteral("lockItems:"),
        QStringLiteral("setCustomIcon:"),
        QStringLiteral("removeCustomIcon:"),
        QStringLiteral("revealOriginal:"),
        QStringLiteral("showInEnclosingFolder:"),
        QStringLiteral("putBack:"),
        QStringLiteral("downloadNow:"),
        QStringLiteral("removeDownload:"),
        QStringLiteral("toggleHiddenFiles:"),
        QStringLiteral("shareSafely:"),
        QStringLiteral("dockAddToShelf:"),
        QStringLiteral("editInfo:"),
    };
    return list;
}

// This is not a subset of commands(): it also holds navigation and view commands such as
// "goBack:". The file commands listed here that change items have a server branch in PaneFiles.
// "newTextFile:" is absent, and makeFile only beeps on a server pane.
const QSet<QString>& remoteCommands() {
    static const QSet<QString> set = {
        QStringLiteral("openSelection:"),
        QStringLiteral("openInNewTab:"),
        QStringLiteral("goBack:"),
        QStringLiteral("goForward:"),
        QStringLiteral("goUp:"),
        QStringLiteral("reloadFolder:"),
        QStringLiteral("goToBookmark:"),
        QStringLiteral("goToPlace:"),
        QStringLiteral("showAsList:"),
        QStringLiteral("showAsIcons:"),
        QStringLiteral("showAsColumns:"),
        QStringLiteral("showAsGallery:"),
        QStringLiteral("showAsSizeMap:"),
        QStringLiteral("showAsMosaic:"),
        QStringLiteral("toggleInspector:"),
        QStringLiteral("toggleHiddenFiles:"),
        QStringLiteral("focusFilter:"),
        QStringLiteral("focusSearch:"),
        QStringLiteral("clearSelection:"),
        QStringLiteral("newFolder:"),
        QStringLiteral("renameSelection:"),
        QStringLiteral("duplicate:"),
        QStringLiteral("moveToTrash:"),
        QStringLiteral("deleteImmediately:"),
        QStringLiteral("copyToOtherPane:"),
        QStringLiteral("moveToOtherPane:"),
        QStringLiteral("copy:"),
        QStringLiteral("paste:"),
        QStringLiteral("connectToServer:"),
        QStringLiteral("showTimeline:"),
        QStringLiteral("remoteDownloadTo:"),
        QStringLiteral("remoteCopyAddress:"),
        QStringLiteral("quickLook:"),
        QStringLiteral("remoteEdit:"),
        QStringLiteral("remoteStopEditing:"),
        QStringLiteral("organizeFolder:"),
    };
    return set;
}

namespace {

// Folder URLs may end in a slash, which would spoil the comparison with the home folder. "/a/b//"
// becomes "/a/b", while "/" stays as it is because the loop stops at one character.
QByteArray trimmedPath(const QUrl& url) {
    QByteArray path = FileUrl::path(url);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

// The home folder is trimmed the same way as each path, so a home given as "/home/me/" still
// matches the folder "/home/me". The order of the URLs is kept, and an empty list gives empty
// text.
QByteArray pathText(const QList<QUrl>& urls, CopyPathStyle style, const QByteArray& home) {
    QByteArray homePath = home;
    while (homePath.size() > 1 && homePath.endsWith('/'))
        homePath.chop(1);
    QList<QByteArray> lines;
    for (const QUrl& url : urls) {
        const QByteArray path = trimmedPath(url);
        switch (style) {
        case CopyPathStyle::posix:
            lines.append(path);
            break;
        // The slash added to the prefix keeps a neighbour from matching. With the home "/home/me",
        // "/home/me/a.txt" loses its first 8 bytes and becomes "~/a.txt", but "/home/meg/a.txt"
        // stays whole.
        case CopyPathStyle::tilde:
            // A home of "/" would turn every path into "~…": left as it is.
            if (homePath.size() > 1 && path == homePath)
                lines.append("~");
            else if (homePath.size() > 1 && path.startsWith(homePath + '/'))
                lines.append('~' + path.mid(homePath.size()));
            else
                lines.append(path);
            break;
        // This form is made from the URL as it came, not from the trimmed path.
        case CopyPathStyle::fileURL:
            lines.append(FileClipboard::uri(url));
            break;
        case CopyPathStyle::shellEscaped:
            lines.append(PrivilegedOperation::quote(path));
            break;
        case CopyPathStyle::nameOnly:
            lines.append(FileUrl::lastPathComponent(path));
            break;
        }
    }
    return lines.join('\n');
}

// The caller shows the texts and acts on the answer; nothing is renamed here. Giving a name its
// first extension, "notes" to "notes.txt", asks nothing, since there is no old extension to lose.
std::optional<ExtensionQuestion> extensionQuestion(const QString& oldName, const QString& newName,
                                                   bool isFolder) {
    if (isFolder) return std::nullopt;
    const QString oldExt = Naming::split(oldName, false).ext;
    const QString newExt = Naming::split(newName, false).ext;
    if (oldExt == newExt || oldExt.isEmpty()) return std::nullopt;
    ExtensionQuestion q;
    q.keepButton = QStringLiteral("Keep .%1").arg(oldExt);
    // "a.txt" to "a" offers "Keep .txt" and "Remove"; "a.txt" to "a.md" offers "Keep .txt" and
    // "Use .md".
    if (newExt.isEmpty()) {
        q.message =
            QStringLiteral("Are you sure you want to remove the extension \u201C.%1\u201D?").arg(oldExt);
        q.changeButton = QStringLiteral("Remove");
    } else {
        q.message = QStringLiteral("Are you sure you want to change the extension from \u201C.%1\u201D to "
                                   "\u201C.%2\u201D?")
                        .arg(oldExt, newExt);
        q.changeButton = QStringLiteral("Use .%1").arg(newExt);
    }
    return q;
}

// A single item is named and any other number is counted, so an empty list would read "0 items".
// deleteTitle and deleteQuestion choose in the same way.
QString trashTitle(const QList<QUrl>& items) {
    if (items.size() == 1)
        return L("Moving \u201C%1\u201D to the Trash",
                 FileName::displayText(FileUrl::lastComponent(items.first())));
    return L("Moving %1 items to the Trash", QString::number(items.size()));
}

QString deleteTitle(const QList<QUrl>& items) {
    if (items.size() == 1)
        return L("Deleting \u201C%1\u201D", FileName::displayText(FileUrl::lastComponent(items.first())));
    return L("Deleting %1 items", QString::number(items.size()));
}

// The limit of two is the one renameSelection uses to choose between editing the name in place and
// the batch rename, so the two must change together. 0 and 1 give "Rename", 2 gives "Rename 2
// Items…".
QString renameTitle(qsizetype count) {
    if (count < 2) return QStringLiteral("Rename");
    return QStringLiteral("Rename %1 Items\u2026").arg(count);
}

QString deleteQuestion(const QList<QUrl>& items) {
    if (items.size() == 1)
        return L("Are you sure you want to delete \u201C%1\u201D immediately?",
                 FileName::displayText(FileUrl::lastComponent(items.first())));
    return L("Are you sure you want to delete these %1 items immediately?", QString::number(items.size()));
}

// The value is tested bit by bit, so the order of the tests decides when several bits are set:
// link wins over move, and move wins over copy. Qt::IgnoreAction has no bits and falls through to
// the volume question. Without a `sameVolume` function the answer is copy.
DropMode dropMode(Qt::DropAction operation, const std::function<bool()>& sameVolume) {
    if (operation & Qt::LinkAction) return DropMode::link;
    if (operation & (Qt::MoveAction | Qt::TargetMoveAction)) return DropMode::move;
    if (operation & Qt::CopyAction) return DropMode::copy;
    // A drop that names no operation moves on the same volume.
    return sameVolume && sameVolume() ? DropMode::move : DropMode::copy;
}

// Accepted URLs keep their order, and repeated ones are not merged. Server locations pass through
// unchanged; a local one is replaced by its rebuilt form and must have an absolute path.
QList<QUrl> acceptedDrops(const QList<QUrl>& urls) {
    QList<QUrl> accepted;
    for (const QUrl& url : urls) {
        if (FolderSession::isRemoteLocation(url)) {
            accepted.append(url);
            continue;
        }
        // "file:" URIs of this computer only; the URL is rebuilt from its
        // bytes so that another program's spelling can't name something else.
        if (url.scheme() != u"file") continue;
        if (const std::optional<QUrl> local = FileClipboard::fileURL(url.toEncoded())) {
            if (FileUrl::path(*local).startsWith('/')) accepted.append(*local);
        }
    }
    return accepted;
}

QUrl folderOf(const QUrl& item) {
    return FileUrl::parent(item);
}

bool sameFolder(const QUrl& a, const QUrl& b) {
    return FileUrl::standardized(a).adjusted(QUrl::StripTrailingSlash) ==
           FileUrl::standardized(b).adjusted(QUrl::StripTrailingSlash);
}

// The application object is the context for the result, not the pane, so the pane's end doesn't
// cancel `done`. When `work` throws, the assignment never happens: the outcome that arrives has
// its default values and the error text. Only an Error also supplies a cause.
void offMain(QThreadPool* pool, std::function<Outcome()> work, std::function<void(const Outcome&)> done) {
    WorkPools::run(
        pool, qApp,
        [work = std::move(work)] {
            Outcome outcome;
            try {
                outcome = work();
            } catch (const Error& error) {
                outcome.error = error.description();
                outcome.errorCause = FailureCause::of(error, {});
            } catch (const std::exception& error) {
                outcome.error = QString::fromUtf8(error.what());
            }
            return outcome;
        },
        [done = std::move(done)](const Outcome& outcome) { done(outcome); });
}

} // namespace PaneFileCommands

using namespace PaneFileCommands;

// The fields are filled by position, so this order must follow the order in which Services
// declares them.
PaneFiles::Services PaneFiles::Services::of(PaneServices& services) {
    return {services.serverFiles, services.serverListing, services.batchRename, services.checksums,
            services.editInfo,    services.safeSharing,   services.desktop,     services.sounds};
}

PaneFiles::PaneFiles(FolderViewController& pane, const Services& services)
    : m_pane(pane), m_services(services) {}

FolderSession& PaneFiles::session() const {
    return m_pane.session();
}

// True means that the caller must stop, not that the server did anything: a server pane without
// server commands only beeps and still returns true. That keeps the local code of newFolder,
// moveToTrash, deleteImmediately and duplicate from running on a server location. The member
// pointer says which server command stands in.
bool PaneFiles::handedToServer(void (ServerFileCommands::*command)(FolderViewController*)) {
    if (!session().isRemote()) return false;
    // A server pane leaves the change to the server counterpart, if there is one.
    if (m_services.serverFiles)
        (m_services.serverFiles->*command)(&m_pane);
    else
        beep();
    return true;
}

// The pane's own sounds are used when it was given any, otherwise the application's standard beep.
void PaneFiles::beep() const {
    if (m_services.sounds)
        m_services.sounds->beep();
    else
        QApplication::beep();
}

// --- New items ---

void PaneFiles::newFolder() {
    // The server check comes first, before the target folder is read for local work.
    if (handedToServer(&ServerFileCommands::newFolder)) return;
    const QUrl folder = m_pane.targetFolder();
    const QString name = QStringLiteral("untitled folder");
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::Change change;
    change.title = L("Making a new folder");
    change.items = {folder};
    change.refusedTitle = L("The folder couldn't be created.");
    // The folder and the name are captured by value. The pane may show another folder, or be gone,
    // by the time this runs.
    change.work = [folder, name](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::newFolder(folder, name);
        return outcome;
    };
    // The privileged form repeats the same request, the same name in the same folder. The two must
    // be changed together.
    change.administrator = [folder, name](const OperationCenter::Failure&) {
        return std::optional(PrivilegedOperation::makeFolder(FileUrl::appending(folder, name, true)));
    };
    change.administratorWhat = L("created here");
    // Without a record there is nothing to select. The pane is given the record's results instead
    // of the name asked for, so it follows what was really made.
    OperationCenter::shared().perform(std::move(change), [weak](const OperationCenter::Outcome& outcome) {
        if (weak && outcome.record) weak->afterCreation(outcome.record->results());
    });
}

// The folder is made and filled in one operation with one record. There is no server branch here,
// and remoteCommands() doesn't list the command.
void PaneFiles::newFolderWithSelection() {
    const QList<QUrl> items = m_pane.selection();
    if (items.isEmpty()) return;
    // Beside the first item, also when the items come from several folders.
    const QUrl parent = folderOf(items.first());
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::Change change;
    change.title = L("Making a new folder");
    change.verb = QStringLiteral("move");
    change.items = {parent};
    change.refusedTitle = L("The folder couldn't be created.");
    change.work = [items, parent](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::newFolderContaining(items, parent);
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change), [weak](const OperationCenter::Outcome& outcome) {
        if (!outcome.record) return;
        // The record also holds steps for the moved items, so its results can't be handed over
        // whole as newFolder does. The folder is recognized as the first step, and only if that
        // step is a creation; otherwise nothing is selected.
        const QList<OperationRecord::Step> steps = outcome.record->steps();
        if (weak && !steps.isEmpty() && steps.first().type == OperationRecord::Step::Case::created)
            weak->afterCreation({steps.first().url()});
    });
}

void PaneFiles::newTextFile() {
    makeFile(QStringLiteral("untitled.txt"), std::nullopt);
}

void PaneFiles::newMarkdownFile() {
    makeFile(QStringLiteral("untitled.md"), std::nullopt);
}

// The new file starts with the template's own file name: a template "Letter.odt" asks for a file
// called "Letter.odt". An invalid URL or one that isn't local is ignored without a sound.
void PaneFiles::newFromTemplate(const QUrl& templateFile) {
    if (!templateFile.isValid() || !templateFile.isLocalFile()) return;
    makeFile(FileUrl::lastComponent(templateFile), templateFile);
}

// The text, Markdown and template commands all end here and differ only in the name and in whether
// there is a template. There is no server counterpart, so a server pane beeps instead of using
// handedToServer.
void PaneFiles::makeFile(const QString& name, const std::optional<QUrl>& templateFile) {
    if (session().isRemote()) {
        beep();
        return;
    }
    const QUrl folder = m_pane.targetFolder();
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::Change change;
    change.title = L("Making a new file");
    change.items = {folder};
    change.refusedTitle = L("The file couldn't be created.");
    change.work = [folder, name, templateFile](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::newFile(folder, name, templateFile);
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change), [weak](const OperationCenter::Outcome& outcome) {
        if (weak && outcome.record) weak->afterCreation(outcome.record->results());
    });
}

// The pane's desktop service opens the folder if there is one, else the shared Desk does.
void PaneFiles::openTemplatesFolder() {
    // Templates::folder() makes and seeds the folder: off the main thread.
    WorkPools::run(
        WorkPools::forPath(SupportPaths::supportFolder()), &m_pane, [] { return Templates::folder(); },
        [this](const QUrl& folder) {
            if (m_services.desktop)
                m_services.desktop->open(folder);
            else
                Desk::shared().open(folder);
        });
}

// The menu is returned at once with its fixed items, and the template items follow later. Qt
// deletes the menu with `parent`; with a null parent the caller has to delete it.
QMenu* PaneFiles::newItemMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("NewItemMenu"));
    // The items act on this pane wherever the keyboard focus is, and show
    // whether they can act here each time the menu opens.
    const CommandTable table = Commands::shared().commands();
    // An id that the command table doesn't know adds no item and gives null, so the menu is merely
    // shorter. The lambda captures by reference and must not outlive this function.
    const auto add = [&](const QString& id, const QVariant& argument = {}) -> QAction* {
        const std::optional<CommandRegistration> command = table.command(id, argument);
        return command ? Commands::addItem(menu, *command, &m_pane) : nullptr;
    };
    add(QStringLiteral("newFolder:"));
    add(QStringLiteral("newTextFile:"));
    add(QStringLiteral("newMarkdownFile:"));
    // This separator is also the anchor for the templates, which are inserted in front of it. It
    // has to be added before "openTemplatesFolder:", so that this item stays last.
    QAction* closing = menu->addSeparator();
    add(QStringLiteral("openTemplatesFolder:"));
    Commands::validateWhenShown(menu, &m_pane);
    // The templates are read on a worker and put in before the last
    // separator when they arrive (the menu may already be open).
    QPointer<QAction> before(closing);
    // The pane or the separator can be destroyed before the templates arrive. Both are held weakly
    // and checked before the menu is touched.
    QPointer<FolderViewController> weak(&m_pane);
    const std::optional<CommandRegistration> fromTemplate = table.command(QStringLiteral("newFromTemplate:"));
    Templates::load(menu, [menu, weak, before, fromTemplate](const QList<QUrl>& templates) {
        if (templates.isEmpty() || !before || !weak || !fromTemplate) return;
        menu->insertSeparator(before);
        for (const QUrl& file : templates) {
            // Each file gets its own copy of the registration, because the title and the argument
            // differ. The argument is the template's URL, the kind of value newFromTemplate takes.
            CommandRegistration command = *fromTemplate;
            command.title = QStringLiteral("New \u201C%1\u201D")
                                .arg(DisplayName::visible(Naming::displayName(FileUrl::lastComponent(file))));
            command.argument = file;
            // addItem puts the action at the end of the menu, so it is taken out and inserted
            // again before the separator. removeAction doesn't delete the action, which is why the
            // same pointer can be reused. Inserting before a fixed anchor keeps the templates in
            // their given order.
            QAction* item = Commands::addItem(menu, command, weak);
            menu->removeAction(item);
            menu->insertAction(before, item);
            // Arrived while the menu is open: it shows at once whether it can act.
            if (menu->isVisible()) item->setEnabled(command.canPerform(weak));
        }
    });
    return menu;
}

// --- Rename, trash, delete, duplicate ---

bool PaneFiles::rename(const FileItem& item, const QString& name) {
    // Either a server pane or an item whose parent is on a server takes the server path. The
    // result tells whether a rename was started, not whether it succeeded: on the local path true
    // is returned as soon as the change is handed over.
    if (session().isRemote() || FolderSession::isRemoteLocation(item.parent)) {
        return m_services.serverFiles ? m_services.serverFiles->rename(&m_pane, item, name) : false;
    }
    OperationCenter& center = OperationCenter::shared();
    // The name is checked before any question is asked or any work started. A name that can't be
    // used is explained in an alert, and false is returned.
    if (const std::optional<QString> problem = Naming::problem(name)) {
        center.alert(L("That name can't be used."), *problem);
        return false;
    }
    // Nothing to do: the view shows the name it had.
    if (name == item.name) return false;
    // A package counts as a folder here, so changing its extension asks nothing.
    const bool isFolder = item.kind == FileItem::Kind::folder || item.kind == FileItem::Kind::package;
    if (Preferences::shared().warnBeforeExtensionChange()) {
        if (const auto question = extensionQuestion(item.name, name, isFolder)) {
            PaneAlert alert;
            alert.messageText = question->message;
            alert.informativeText = L("If you make this change, your document may open in a different app.");
            alert.addButton(question->keepButton);
            // Buttons are numbered in the order they were added, so firstButton + 1 is the
            // changeButton and the two addButton calls can't be swapped. Any other answer drops
            // the whole rename: "a.txt" to "b.md" answered with "Keep .txt" leaves "a.txt".
            alert.addButton(question->changeButton);
            // Only the second button changes the extension.
            if (alert.run(m_pane.window()) != PaneAlert::firstButton + 1) return false;
        }
    }
    const QUrl url = item.url();
    const QString oldName = item.name;
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::Change change;
    change.title = L("Renaming \u201C%1\u201D", FileName::displayText(oldName));
    change.verb = QStringLiteral("rename");
    change.items = {url};
    change.refusedTitle = L("\u201C%1\u201D couldn't be renamed.", FileName::displayText(oldName));
    // The URL and the new name are copied into the work, and `administrator` uses the same pair,
    // so both describe the same rename.
    change.work = [url, name](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::rename(url, name);
        return outcome;
    };
    change.administrator = [url, name](const OperationCenter::Failure&) {
        return std::optional(PrivilegedOperation::rename(url, name));
    };
    change.administratorWhat = L("renamed");
    // The shown folder is captured now, as the rename starts. Reading it in the handler would
    // compare the pane's folder with itself.
    OperationCenter::shared().perform(std::move(change), [weak, url, shownFolder = session().url()](
                                                             const OperationCenter::Outcome& outcome) {
        if (!outcome.record) return;
        const QList<QUrl> results = outcome.record->results();
        // The pin is handled before the pane is looked at, and without it, so a pinned folder
        // keeps its pin even if the pane was closed meanwhile. The old URL is the key for the
        // lookup, and the first result supplies the new one.
        if (!results.isEmpty() && FolderPins::shared().isPinned(url)) {
            FolderPins::shared().renamedSoon(url, results.first());
            // The panes on the folder put the pin back on top under its new name.
            NotificationCenter::shared().post(
                PaneExtras::pinsChanged, nullptr,
                {{QStringLiteral("folders"),
                  QVariant::fromValue(QList<QUrl>{FileUrl::standardized(FileUrl::parent(url))})}});
        }
        // Only while the pane still shows the folder the rename was typed in.
        if (weak && weak->folder() == shownFolder) weak->selectAfterReload(results);
    });
    return true;
}

// None or one selected item is renamed in place by the file view, if the pane has one. Two or more
// go to the batch rename, and without that service the pane beeps.
void PaneFiles::renameSelection() {
    const QList<QUrl> items = m_pane.selection();
    if (items.size() < 2) {
        if (m_pane.fileView()) m_pane.fileView()->beginRenaming();
        return;
    }
    if (m_services.batchRename)
        m_services.batchRename->batchRename(&m_pane, items);
    else
        beep();
}

// A server pane is dealt with first, and it uses the same server command as deleteImmediately.
// Only a local pane goes on to the Trash check.
void PaneFiles::moveToTrash() {
    if (handedToServer(&ServerFileCommands::deleteSelection)) return;
    // What is in the Trash already can only be deleted for good (which asks).
    if (m_pane.isShowingTrash()) {
        deleteImmediately();
        return;
    }
    const QList<QUrl> items = m_pane.selection();
    if (items.isEmpty()) return;
    sendToTrash(items);
}

// This asks nothing and doesn't check for an empty list, so the caller does that, as moveToTrash
// does. Neither the work nor the handler holds the pane, and the sound is taken from the
// application's services for the same reason.
void PaneFiles::sendToTrash(const QList<QUrl>& items) {
    OperationCenter::Change change;
    change.title = trashTitle(items);
    change.items = items;
    change.refusedTitle = L("The items couldn't be moved to the Trash.");
    change.work = [items](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::trash(items, TrashCan::system());
        return outcome;
    };
    // Only the item named in the failure is tried with privileges, not the whole list, since the
    // others may already be in the Trash.
    change.administrator = [](const OperationCenter::Failure& failure) {
        return std::optional(PrivilegedOperation::trash(failure.url));
    };
    change.administratorWhat = L("moved to the Trash");
    // A record without steps means that nothing was moved, so the sound is left out. A partial
    // success still plays it.
    OperationCenter::shared().perform(std::move(change), [](const OperationCenter::Outcome& outcome) {
        if (outcome.record && !outcome.record->isEmpty())
            if (PaneSounds* sounds = PaneServices::application().sounds) sounds->trashSound();
    });
}

// moveToTrash also comes here for items already in the Trash. The question is asked on the main
// thread before any change is built, and the selection is read only once, so what is deleted is
// the list the question was about.
void PaneFiles::deleteImmediately() {
    if (handedToServer(&ServerFileCommands::deleteSelection)) return;
    const QList<QUrl> items = m_pane.selection();
    if (items.isEmpty()) return;
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::critical;
    alert.messageText = deleteQuestion(items);
    alert.informativeText = L("You can't undo this action.");
    // Delete is added first and is therefore firstButton, the only answer that goes on. Adding
    // Cancel first would turn the test below around.
    alert.addButton(L("Delete"))->setHasDestructiveAction(true);
    alert.addButton(L("Cancel"));
    if (alert.run(m_pane.window()) != PaneAlert::firstButton) return;
    OperationCenter::Change change;
    change.title = deleteTitle(items);
    change.items = items;
    // The outcome carries failures and no record, in keeping with the alert's statement that this
    // can't be undone.
    change.work = [items](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.failures = BasicOperations::deleteImmediately(items);
        // An item deleted from a Trash takes its info file with it, and what
        // was read in a deleted picture goes too.
        for (const QUrl& item : items)
            TrashCan::forgetTrashed(item);
        PictureIndex::shared().forget(items);
        return outcome;
    };
    // No handler is passed, so nothing here selects or reloads in the pane afterwards.
    OperationCenter::shared().perform(std::move(change));
}

// Duplicating is a copy transfer into the folder of the first item. With "/x/a" and "/y/b"
// selected, both copies go to "/x". The copies are selected at the end if the pane still exists.
void PaneFiles::duplicate() {
    if (handedToServer(&ServerFileCommands::duplicate)) return;
    const QList<QUrl> items = m_pane.selection();
    if (items.isEmpty()) return;
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::shared().transfer(TransferEngine::Mode::copy, items, folderOf(items.first()),
                                       std::nullopt, [weak](const QList<QUrl>& results) {
                                           if (weak) weak->selectAfterReload(results);
                                       });
}

} // namespace kestrove
