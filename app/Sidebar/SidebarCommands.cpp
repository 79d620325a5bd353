// The row menus of the sidebar and the commands they send.
#include "Browser/PaneMarks/TagMenu.h"
#include "Design/Modal.h"
#include "FileCore/TagLibrary.h"
#include "FileOps/Finders/SearchIndex.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "Operations/OperationCenter.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarFavourites.h"
#include "Support/Commands.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Support/ScriptedRun.h"
#include "Support/Sounds.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

using SidebarActions::Command;

namespace {

// An empty answer means that nothing was chosen, and callers then do nothing. The question itself
// isn't told about `multiple`; with it false, the list is cut to its first folder afterwards.
QList<QUrl> askForFolders(QWidget* parent, const QString& message, bool multiple) {
    Desk::FileQuestion question;
    question.parent = parent;
    question.title = message;
    question.startFolder = FileUrl::path(ScriptedRun::home());
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Add to Sidebar");
    QList<QUrl> urls = Desk::shared().choose(question);
    if (!multiple && urls.size() > 1) urls = urls.mid(0, 1);
    return urls;
}

// A title as menu text: a row's name in it (a label, a workspace, a tag)
// shows its control and direction characters as marks, and a literal "&" is
// doubled, or it would mark a mnemonic and not show.
QString menuText(const QString& title) {
    // "R&D" becomes "R&&D" here, which the menu shows as "R&D".
    return DisplayName::visible(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Gives no number for a missing row or for a workspace row without one. The range isn't tested
// here.
std::optional<int> workspaceOf(const SidebarPlace* place) {
    return place ? SidebarSections::workspaceIndex(place->url) : std::nullopt;
}

} // namespace

// Builds the menu for a row, or for the empty space when place is null, and the caller deletes it.
// Server and live-search rows are filled by their own subsystems; the rest comes from
// SidebarActions::menu, turned into Qt actions that call perform. The menu can come back empty, so
// callers test for that before showing it.
QMenu* SidebarController::menuFor(const SidebarPlace* place, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("SidebarMenu"));
    if (place && SidebarActions::rowKind(place) == SidebarActions::RowKind::server) {
        // Without the server service the menu stays empty, and the context menu handler then shows
        // nothing.
        if (m_services.servers) menu->addActions(m_services.servers->menuItems(place->url, menu));
        return menu;
    }
    if (place && SidebarActions::rowKind(place) == SidebarActions::RowKind::liveSearch) {
        menu->addActions(LiveSidebar::menuItems(place->url, menu));
        return menu;
    }
    SidebarActions::MenuContext context;
    const SidebarSection* places = placesSection();
    context.isFavourite = place && places && places->items.contains(*place);
    context.isVolume = place && isVolume(*place);
    // The row is copied into each action: a rebuild may replace the rows.
    const std::optional<SidebarPlace> row = place ? std::optional<SidebarPlace>(*place) : std::nullopt;
    QPointer<SidebarController> self(this);
    // A std::function rather than auto, because the lambda calls itself for submenus. Capturing by
    // reference is enough: it runs only before menuFor returns, and the actions it makes capture
    // what they need by value.
    std::function<void(QMenu*, const QList<SidebarActions::MenuItem>&)> fill =
        [&](QMenu* into, const QList<SidebarActions::MenuItem>& items) {
            for (const SidebarActions::MenuItem& item : items) {
                if (item.isSeparator()) {
                    into->addSeparator();
                    continue;
                }
                // A title without a command marks a submenu, since separators were dealt with
                // above.
                if (!item.command) {
                    QMenu* sub = into->addMenu(menuText(item.title));
                    fill(sub, item.submenu);
                    continue;
                }
                QAction* action = into->addAction(menuText(item.title));
                const Command command = *item.command;
                const int colour = item.colour;
                // Enabled once, as the menu is built. perform asks canPerform again, so a service
                // that has gone by then isn't used.
                action->setEnabled(canPerform(command));
                if (command == Command::recolourTag) {
                    // A raw value that is no known colour falls back to none for the dot. perform
                    // is stricter and does nothing for such a value.
                    const auto c = FileTag::colorFromRaw(colour).value_or(FileTag::Color::none);
                    action->setIcon(TagMenu::dot(c, 12, c != FileTag::Color::none));
                    action->setCheckable(true);
                    action->setChecked(item.checked);
                }
                // The pointer given to perform leads into the lambda's own copy of the row, so it
                // doesn't depend on m_sections or on the caller's place.
                connect(action, &QAction::triggered, this, [self, command, row, colour] {
                    if (self) self->perform(command, row ? &*row : nullptr, colour);
                });
            }
        };
    fill(menu, SidebarActions::menu(place, context));
    return menu;
}

// Guards the pointers and the callback that perform uses without a check of its own. A new command
// that needs a service must get a case here, since the default says yes.
bool SidebarController::canPerform(Command command) const {
    switch (command) {
    case Command::saveWorkspace:
    case Command::openWorkspace:
    case Command::updateWorkspace:
    case Command::renameWorkspace:
    case Command::deleteWorkspace:
        return m_services.workspaces != nullptr;
    case Command::openInNewTab:
        return bool(onOpenInNewTab);
    case Command::forgetDisk:
        return m_services.catalogue != nullptr;
    case Command::setUpBackup:
        return m_services.setUpBackup != nullptr;
    case Command::eject:
        return m_services.eject != nullptr;
    case Command::driveHealth:
        return m_services.driveHealth != nullptr;
    default:
        return true;
    }
}

// Carries out a command from a row menu or the eject button. place is null for the empty space, so
// commands that act on a row test it first. The colour matters to recolourTag alone.
void SidebarController::perform(Command command, const SidebarPlace* place, int colour) {
    if (!canPerform(command)) return;
    switch (command) {
    case Command::newFolderAnywhere: {
        const QList<QUrl> chosen = askForFolders(
            this, L("Make a new folder with the New Folder button, then choose it to add it to the sidebar."),
            false);
        if (chosen.isEmpty()) return;
        // The folder is checked on a worker before it joins Places, so onSelect below runs before
        // its row exists. The highlight is remembered and finds the row once the list has been
        // rebuilt.
        addToPlaces({chosen.first()});
        if (onSelect) onSelect(chosen.first());
        return;
    }
    case Command::addFolderToSidebar: {
        const QList<QUrl> chosen = askForFolders(this, QString(), true);
        if (!chosen.isEmpty()) addToPlaces(chosen);
        return;
    }
    case Command::saveWorkspace:
        m_services.workspaces->saveCurrent();
        return;
    case Command::openWorkspace:
        // The number is checked against the names as they are now, because the list may have grown
        // shorter while the menu was open.
        if (const auto n = workspaceOf(place); n && *n >= 0 && *n < m_services.workspaces->names().size())
            m_services.workspaces->open(*n);
        return;
    case Command::updateWorkspace:
        if (const auto n = workspaceOf(place)) m_services.workspaces->update(*n);
        return;
    case Command::renameWorkspace:
        if (const auto n = workspaceOf(place)) m_services.workspaces->rename(*n);
        return;
    case Command::deleteWorkspace:
        if (const auto n = workspaceOf(place)) m_services.workspaces->remove(*n);
        return;
    case Command::newFolderIn:
        if (place && place->url.isLocalFile()) newFolderIn(place->url);
        return;
    case Command::removeFavourite:
        if (!place) return;
        // Removal goes through the full list: setFavourites compares it with the current one and
        // works out what was taken away, shared places included.
        setFavourites(SidebarFavourites::removing(favourites(), place->url));
        reload();
        return;
    case Command::openInNewTab:
        // The callback is set by attach. canPerform has already found it set, or this line
        // wouldn't be reached.
        if (place) onOpenInNewTab(place->url);
        return;
    case Command::forgetDisk: {
        const std::optional<QString> id = place ? SidebarSections::catalogID(place->url) : std::nullopt;
        if (!id) return;
        // The id is looked up among the catalogued drives first, so a row left over from a drive
        // no longer listed does nothing, not even a reload.
        for (const SidebarSections::Drive& drive : m_services.catalogue->drives()) {
            if (drive.id != *id) continue;
            m_services.catalogue->forget(drive.id);
            reload();
            return;
        }
        return;
    }
    case Command::setUpBackup:
        if (place) m_services.setUpBackup->run(place->url, place->title);
        return;
    case Command::eject:
        if (place && place->ejectable) m_services.eject->run(place->url, place->title);
        return;
    case Command::driveHealth:
        if (place) m_services.driveHealth->run(place->url, place->title);
        return;
    case Command::emptyTrash:
        Commands::shared().perform(QStringLiteral("emptyTrash:"));
        return;
    case Command::renameTag:
        if (place && place->tag) renameTag(*place->tag);
        return;
    case Command::recolourTag: {
        // Recolouring is a change to a tag with the same name and another colour, so it takes the
        // same road as a rename. A number that is no colour does nothing.
        const std::optional<FileTag::Color> chosen = FileTag::colorFromRaw(colour);
        if (place && place->tag && chosen) changeTag(*place->tag, FileTag(place->tag->name, *chosen));
        return;
    }
    case Command::removeTag:
        if (!place || !place->tag) return;
        TagLibrary::remove(place->tag->name);
        reload();
        return;
    }
}

// Asks for a name, checks it, then makes the folder through the OperationCenter. What follows,
// adding it to Places, showing it and sending folderMade, waits for the operation's outcome.
void SidebarController::newFolderIn(const QUrl& folder) {
    PaneAlert alert;
    alert.messageText = L("New folder in “%1”", SidebarSections::displayName(FileUrl::path(folder)));
    auto* field = new QLineEdit(L("untitled folder"));
    field->setObjectName(QStringLiteral("NewFolderName"));
    field->setFixedSize(260, 24);
    alert.accessoryView = field;
    alert.addButton(QStringLiteral("Create"));
    alert.addButton(QStringLiteral("Cancel"));
    alert.showsSuppressionButton = true;
    alert.suppressionButton()->setText(L("Add it to the sidebar"));
    alert.suppressionButton()->setChecked(false);
    alert.panel()->initialFirstResponder = field;
    QPointer<SidebarController> self(this);
    // The alert runs while other events are handled, so the sidebar may be gone when it returns.
    // Members may be used only after self has been tested.
    if (alert.run(window()) != PaneAlert::firstButton || !self) return;
    const SidebarActions::FolderName typed = SidebarActions::folderName(field->text());
    const bool addToSidebar = alert.suppressionButton()->isChecked();
    // Blanks alone count as no name and end quietly, while a name with a problem gets a message
    // below.
    if (typed.name.isEmpty()) return;
    if (typed.problem) {
        // "/" would make the folder somewhere else and "." or ".." names no new
        // folder at all: such a name is refused, never made.
        OperationCenter::shared().alert(L("The folder couldn't be made."), *typed.problem);
        return;
    }
    const QString name = typed.name;
    OperationCenter::Change change;
    change.title = L("Making a new folder");
    change.items = {folder};
    change.refusedTitle = L("The folder couldn't be made.");
    // folder is a reference to the caller's URL, so the work takes copies of it and of the name.
    change.work = [folder, name](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::newFolder(folder, name);
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change), [self, addToSidebar](const OperationCenter::Outcome& outcome) {
        // No record means that nothing was made, so there is nothing to add or show.
        if (!outcome.record) return;
        const QList<OperationRecord::Step> steps = outcome.record->steps();
        if (steps.isEmpty() || !self) return;
        // The URL comes from the first recorded step, not from joining folder and name again, so
        // the rows and the pane get the place the operation reports.
        const QUrl made = steps.first().first;
        if (addToSidebar) self->addToPlaces({made});
        if (self->onSelect) self->onSelect(made);
        Q_EMIT self->folderMade(made);
    });
}

// Asks for a new name and keeps the colour. The files are rewritten later, in changeTag.
void SidebarController::renameTag(const FileTag& tag) {
    PaneAlert alert;
    alert.messageText = QStringLiteral("Rename the tag “") + tag.name + u'”';
    alert.informativeText =
        L("Every file with this tag is updated, so other file managers see the new name too.");
    auto* field = new QLineEdit(tag.name);
    field->setObjectName(QStringLiteral("TagName"));
    field->setFixedSize(240, 24);
    alert.accessoryView = field;
    alert.addButton(QStringLiteral("Rename"));
    alert.addButton(QStringLiteral("Cancel"));
    alert.panel()->initialFirstResponder = field;
    QPointer<SidebarController> self(this);
    if (alert.run(window()) != PaneAlert::firstButton || !self) return;
    // Only the trimming of folderName is used. The problem it may report is about folder names and
    // doesn't hold a tag back.
    const QString name = SidebarActions::folderName(field->text()).name;
    // "Work" typed with a blank after it trims to the old name and stops here, which spares a pass
    // over the files.
    if (name.isEmpty() || name == tag.name) return;
    changeTag(tag, FileTag(name, tag.color));
}

// Replaces one tag with another on files, off the main thread, then rebuilds the rows. old and tag
// may belong to a row that goes away, so the worker gets copies.
void SidebarController::changeTag(const FileTag& old, const FileTag& tag) {
    QPointer<SidebarController> self(this);
    const QString oldName = old.name;
    WorkPools::forPath(SupportPaths::dataHome())->start([self, oldName, tag] {
        // The desktop's index, where one runs and keeps tags, answers for
        // the folders it keeps; everything else is walked.
        TagLibrary::Index index;
        if (SearchIndex::Index* desktop = SearchIndex::running())
            if (std::optional<SearchIndex::Index::Tagged> tagged = desktop->tagged(oldName)) {
                index.folders = tagged->folders;
                // The paths were already fetched for oldName, so the function ignores its argument
                // and gives the same list to every caller.
                index.tagged = [paths = tagged->paths](const QString&) { return std::optional(paths); };
            }
        // With no answer from the desktop's index, index.tagged is empty and a null pointer is
        // passed. The pointer leads to a local, which lasts until change returns.
        const TagLibrary::Changed changed =
            TagLibrary::change(oldName, tag, {}, nullptr, index.tagged ? &index : nullptr);
        // Widgets belong to the main thread, so the result is queued there, and self is tested
        // there too. The rows are rebuilt even when no file was rewritten; the sound needs at
        // least one.
        QMetaObject::invokeMethod(
            qApp,
            [self, changed] {
                if (self) self->reload();
                if (changed.rewritten > 0) Sounds::play(Sounds::Sound::tink);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
