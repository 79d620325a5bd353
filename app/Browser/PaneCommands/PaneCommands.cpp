// What a pane answers to the command router, and which of its groups runs
// each command.

#include "Browser/PaneCommands/PaneCommands.h"

#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCompareCommands.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/PaneCommands/PaneInfoCommands.h"
#include "Browser/Pane/PaneNavigation.h"
#include "Browser/Pane/PaneOverlays.h"
#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "Browser/PaneMarks/TagMenu.h"
#include "Design/HeaderView.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QAction>
#include <QHash>
#include <QLineEdit>
#include <QSet>

namespace kestrove {

namespace {

// Maps each view command to the mode it sets. respondsTo() and performPaneCommand() both read this
// table, so one entry here is enough for a command to be answered and run.
const QHash<QString, ViewMode>& viewCommands() {
    static const QHash<QString, ViewMode> commands = {{QStringLiteral("showAsIcons:"), ViewMode::icons},
                                                      {QStringLiteral("showAsList:"), ViewMode::list},
                                                      {QStringLiteral("showAsColumns:"), ViewMode::columns},
                                                      {QStringLiteral("showAsGallery:"), ViewMode::gallery},
                                                      {QStringLiteral("showAsSizeMap:"), ViewMode::sizeMap},
                                                      {QStringLiteral("showAsMosaic:"), ViewMode::mosaic}};
    return commands;
}

// The file view's own answer to a command, when it has one.
CommandResponder* viewResponder(FileView* view, const QString& command) {
    // The view's widget need not be a CommandResponder. The cast gives null when it isn't, as a
    // missing view does, so callers have a single pointer to test.
    auto* responder = view ? dynamic_cast<CommandResponder*>(view->view()) : nullptr;
    return responder && responder->respondsTo(command) ? responder : nullptr;
}

// The names respondsTo() accepts for the pane itself, besides the view modes. A name added here
// also needs a branch in performPaneCommand(), or it is accepted and does nothing.
// "focusSearchMac:" is not listed because respondsTo() settles it earlier by its own rule.
const QStringList& paneCommands() {
    static const QStringList commands = {QStringLiteral("goUp:"),
                                         QStringLiteral("goHome:"),
                                         QStringLiteral("goBack:"),
                                         QStringLiteral("goForward:"),
                                         QStringLiteral("openSelection:"),
                                         QStringLiteral("openInNewTab:"),
                                         QStringLiteral("reloadFolder:"),
                                         QStringLiteral("clearSelection:"),
                                         QStringLiteral("toggleInspector:"),
                                         QStringLiteral("quickLook:"),
                                         QStringLiteral("toggleTagShortcut:"),
                                         QStringLiteral("goToPlace:"),
                                         QStringLiteral("goToBookmark:"),
                                         QStringLiteral("addBookmark:"),
                                         QStringLiteral("jumpInHistory:"),
                                         QStringLiteral("selectAll:"),
                                         QStringLiteral("focusFilter:"),
                                         QStringLiteral("focusSearch:"),
                                         QStringLiteral("biggerIcons:"),
                                         QStringLiteral("smallerIcons:")};
    return commands;
}

// The commands only a server pane has ("remoteEdit:" …), run by the server panes' service.
bool isServerOnlyCommand(const QString& command) {
    // respondsTo() and perform() test this set before they ask the groups, so a group that claimed
    // one of these names would not be given it.
    static const QSet<QString> commands = {
        QStringLiteral("remoteEdit:"), QStringLiteral("remoteStopEditing:"),
        QStringLiteral("remoteDownloadTo:"), QStringLiteral("remoteCopyAddress:")};
    return commands.contains(command);
}

// A group whose commands are functions of the pane kept in another part.
class FunctionGroup final : public PaneCommandGroup {
public:
    using Handles = bool (*)(const QString&);
    using Validate = bool (*)(FolderViewController&, const QString&, QAction*);
    using Perform = void (*)(FolderViewController&, const QString&);

    // Holds plain function pointers and a reference to the pane, so the group keeps no state of
    // its own between calls and must not outlive the pane.
    FunctionGroup(FolderViewController& pane, Handles handles, Validate validate, Perform perform)
        : m_pane(pane), m_handles(handles), m_validate(validate), m_perform(perform) {}
    bool handles(const QString& command) const override { return m_handles(command); }
    bool validate(const QString& command, QAction* item) override {
        return m_validate(m_pane, command, item);
    }
    void perform(const QString& command) override { m_perform(m_pane, command); }

private:
    FolderViewController& m_pane;
    Handles m_handles;
    Validate m_validate;
    Perform m_perform;
};

// The same for functions that are given the services they use.
template <typename Services> class ServedFunctionGroup final : public PaneCommandGroup {
public:
    using Handles = bool (*)(const QString&);
    using Validate = bool (*)(FolderViewController&, const Services&, const QString&, QAction*);
    using Perform = void (*)(FolderViewController&, const Services&, const QString&);

    ServedFunctionGroup(FolderViewController& pane, const Services& services, Handles handles, Validate validate,
                        Perform perform)
        : m_pane(pane), m_services(services), m_handles(handles), m_validate(validate), m_perform(perform) {}
    bool handles(const QString& command) const override { return m_handles(command); }
    bool validate(const QString& command, QAction* item) override {
        return m_validate(m_pane, m_services, command, item);
    }
    void perform(const QString& command) override { m_perform(m_pane, m_services, command); }

private:
    FolderViewController& m_pane;
    // Kept by value, so the group doesn't depend on the lifetime of the object its constructor was
    // given.
    const Services m_services;
    Handles m_handles;
    Validate m_validate;
    Perform m_perform;
};

// Makes one separate command set per pane; the caller owns it.
std::unique_ptr<PaneCommandSet> makePaneCommands(FolderViewController& pane) {
    return std::make_unique<PaneCommands>(pane);
}

// Made at start as well, so that panes made before the wiring runs (tests) have their commands.
const bool paneCommandsAreThePanes = (PaneCommandSet::setMaker(&makePaneCommands), true);

} // namespace

void PaneCommands::install() {
    // Passes the same maker as the static initialiser above, but at a moment the caller chooses;
    // the language doesn't fix the order of static initialisation between source files.
    PaneCommandSet::setMaker(&makePaneCommands);
}

PaneCommands& PaneCommands::of(const FolderViewController& pane) {
    // The cast is not checked at run time, so the pane's command set must be a PaneCommands, which
    // is what makePaneCommands() gives.
    return static_cast<PaneCommands&>(pane.commands());
}

PaneCommands::Services PaneCommands::Services::of(PaneServices& services) {
    // Takes just the four services this class uses itself. The braces fill by position, so this
    // order must stay in step with the declaration of Services. Each of the four is tested before
    // it is used, as it may be absent.
    return {services.servers, services.serverFiles, services.tabs, services.quickLook};
}

// Each part gets the pane and, where it needs them, its own share of pane.services(), so those
// services must be ready before a pane's commands are made.
PaneCommands::PaneCommands(FolderViewController& pane)
    : m_pane(pane), m_services(Services::of(pane.services())), m_files(pane, PaneFiles::Services::of(pane.services())),
      m_extras(pane, pane.services().projects),
      m_reorganise(pane, pane.services().organizer),
      m_terminal(pane, pane.services().serverNames, pane.services().terminalApp),
      m_intelligence(pane) {
    // The order of these three additions matters because the list below picks them by index: 0 is
    // comparing, 1 the vault, 2 the info pages.
    m_outside.push_back(std::make_unique<ServedFunctionGroup<PaneCompareCommands::Services>>(
        pane, PaneCompareCommands::Services::of(pane.services()), &PaneCompareCommands::handles,
        &PaneCompareCommands::validate, &PaneCompareCommands::perform));
    m_outside.push_back(std::make_unique<FunctionGroup>(
        pane, &PaneVaultCommands::handles, &PaneVaultCommands::validate, &PaneVaultCommands::perform));
    m_outside.push_back(std::make_unique<ServedFunctionGroup<PaneInfoCommands::Services>>(
        pane, PaneInfoCommands::Services::of(pane.services()), &PaneInfoCommands::handles,
        &PaneInfoCommands::validate, &PaneInfoCommands::perform));
    // group() takes the first match, so this order decides between two groups that claim the same
    // name. The list owns nothing: it points at members and at the objects m_outside owns, and
    // must be rebuilt if m_outside is ever changed.
    m_groups = {&m_extras,          &m_reorganise, m_outside[0].get(), m_outside[1].get(),
                m_outside[2].get(), &m_terminal,   &m_intelligence};
}

PaneCommands::~PaneCommands() = default;

bool PaneCommands::keptOnServers(const QString& command) const {
    // The file commands keep the list of names that also work on a server. A file command that is
    // not on it goes unanswered by respondsTo() in a server pane.
    return PaneFileCommands::remoteCommands().contains(command);
}

// This and the four methods after it only hand on to m_files or m_terminal, which keep the state
// and decide the result.
bool PaneCommands::rename(const FileItem& item, const QString& name) {
    return m_files.rename(item, name);
}

void PaneCommands::renameSelection() {
    m_files.renameSelection();
}

bool PaneCommands::drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) {
    return m_files.drop(urls, into, operation);
}

QMenu* PaneCommands::newItemMenu() {
    return m_files.newItemMenu();
}

QWidget* PaneCommands::buildDrawerColumn(QWidget* content) {
    return m_terminal.buildDrawerColumn(content);
}

// Callers ask here before they ask m_files, so a group wins over the file commands for the same
// name. Null means that no group claims it, not that the command is unknown.
PaneCommandGroup* PaneCommands::group(const QString& command) const {
    for (PaneCommandGroup* group : m_groups)
        if (group->handles(command)) return group;
    return nullptr;
}

// Says whether the pane takes the command at all; whether it can run now is left to validate().
// "biggerIcons:", for example, is accepted whatever the view is, and validate() refuses it when
// the view has no answer to it.
bool PaneCommands::respondsTo(const QString& command) const {
    const bool remote = m_pane.session().isRemote();
    // The server pane's own commands (a local pane takes them and refuses
    // them, so that their keys stop here); the pane's other commands stay
    // off there through their checks.
    if (isServerOnlyCommand(command)) return !remote || m_services.servers;
    // A local pane searches the computer from its own field; a server pane
    // leaves it to the application (a new window).
    if (command == u"focusSearchMac:") return !remote && m_pane.header();
    if (group(command)) return true;
    if (m_files.handles(command)) {
        // A server pane leaves the commands meant for local files to others.
        return !remote || keptOnServers(command);
    }
    return paneCommands().contains(command) || viewCommands().contains(command);
}

// The order of the tests is the rule. Those above the isRemote() test answer alike for local and
// server panes, and where serverFiles is present a server pane gets no further than that test. A
// command that must keep its own rule over a server has to be settled above it.
bool PaneCommands::validate(const QString& command, QAction* item) {
    // The commands on what the view shows, the same in a server pane: the
    // icon size steps belong to the view (another view's pane has none).
    if (command == u"biggerIcons:" || command == u"smallerIcons:") {
        // viewResponder() has already asked respondsTo(), so the view's validate() is called only
        // for a command it knows.
        CommandResponder* view = viewResponder(m_pane.fileView(), command);
        return view && view->validate(command, item);
    }
    FolderSession& session = m_pane.session();
    if (command == u"selectAll:") return m_pane.fileView() && !session.contents().visible().isEmpty();
    // The number of steps comes with the command's argument when it is performed, so there is
    // nothing to check here.
    if (command == u"jumpInHistory:") return true;
    const Services& services = m_services;
    // The terminal drawer keeps its own rule over a server: open, it can be closed.
    if (command == u"toggleDrawer:") return m_terminal.validate(command, item);
    // This answers for the groups' and the file commands' names too. Without serverFiles a server
    // pane goes on to the rules below, some of which test isRemote() themselves.
    if (session.isRemote() && services.serverFiles)
        return services.serverFiles->validate(&m_pane, command, item);
    if (isServerOnlyCommand(command)) return false;
    if (PaneCommandGroup* found = group(command)) return found->validate(command, item);
    if (m_files.handles(command)) return m_files.validate(command, item);
    return validatePaneCommand(command, item);
}

// The rules for the pane's own commands. One without a line here is enabled, as "goHome:",
// "reloadFolder:" and the view modes are, so a new command is on until it is given a rule.
bool PaneCommands::validatePaneCommand(const QString& command, QAction* item) {
    FolderSession& session = m_pane.session();
    const Services& services = m_services;
    if (command == u"goUp:") return session.canGoUp();
    // A page laid over the pane goes back to the folder.
    if (command == u"goBack:") return m_pane.overlays().showsOverlay() || !session.back().isEmpty();
    if (command == u"goForward:") return !session.forward().isEmpty();
    if (command == u"openSelection:") return !m_pane.selectedItems().isEmpty();
    if (command == u"openInNewTab:") {
        if (!services.tabs) return false;
        // One folder in a mixed selection is enough: two files and a folder enable the command,
        // two files alone do not.
        for (const FileItem& selected : m_pane.selectedItems())
            if (selected.kind == FileItem::Kind::folder) return true;
        return false;
    }
    if (command == u"toggleInspector:") {
        // Validating also sets the title, so that it names what the command will do next: while
        // the preference says the inspector shows, the item reads "Hide Inspector". The caller may
        // pass no item, and the answer is the same.
        if (item)
            item->setText(Preferences::shared().showInspector() ? L("Hide Inspector") : L("Show Inspector"));
        return true;
    }
    if (command == u"quickLook:") return services.quickLook && !m_pane.selectedItems().isEmpty();
    if (command == u"toggleTagShortcut:") return !session.isRemote() && !m_pane.selectedItems().isEmpty();
    // The item must carry a real QUrl. The type is compared without conversion, so a string
    // holding a path is refused, as is a missing item.
    if (command == u"goToPlace:") return item && item->data().userType() == QMetaType::QUrl;
    // The item carries a number, looked up afresh at each validation, so the item is refused once
    // at() finds no bookmark for it.
    if (command == u"goToBookmark:") return item && Bookmarks::at(item->data().toInt()).has_value();
    if (command == u"addBookmark:") return !session.isRemote() && session.url().isLocalFile();
    return true;
}

// Asks the server-only commands, the groups and the file commands in turn, and leaves the rest to
// the pane. It doesn't call validate(), so conditions that must hold at run time, such as a
// service being present, are tested again on the way.
void PaneCommands::perform(const QString& command) {
    if (isServerOnlyCommand(command)) {
        // In a local pane, or without the service, the command ends here with nothing done; it
        // doesn't fall through to the other parts.
        if (m_pane.session().isRemote() && m_services.servers) m_services.servers->perform(&m_pane, command);
    } else if (PaneCommandGroup* found = group(command))
        found->perform(command);
    else if (m_files.handles(command))
        m_files.perform(command);
    else
        performPaneCommand(command);
}

// A single chain in which the first match runs. A branch with a second condition, such as
// "quickLook:" without its service or "addBookmark:" on a server, is passed over when that fails;
// no later branch matches the name, so nothing happens. The same goes for an unknown name and for
// the filter commands in a pane without a header.
void PaneCommands::performPaneCommand(const QString& command) {
    FolderSession& session = m_pane.session();
    if (const auto mode = viewCommands().find(command); mode != viewCommands().end())
        m_pane.setViewMode(*mode, true);
    else if (command == u"goUp:")
        m_pane.goUp();
    else if (command == u"goHome:")
        m_pane.goTo(FileUrl::fromPath(SupportPaths::home(), true));
    else if (command == u"goBack:")
        m_pane.goBack();
    else if (command == u"goForward:")
        m_pane.goForward();
    else if (command == u"openSelection:")
        m_pane.openSelection();
    else if (command == u"openInNewTab:")
        m_pane.openInNewTab();
    else if (command == u"reloadFolder:")
        m_pane.reloadFolder();
    else if (command == u"clearSelection:")
        m_pane.clearSelection();
    else if (command == u"toggleInspector:")
        m_pane.overlays().toggleInspector();
    else if (command == u"quickLook:" && m_services.quickLook)
        m_services.quickLook->quickLook(&m_pane);
    else if (command == u"toggleTagShortcut:" && !session.isRemote())
        TagAction::shared().toggleStandard(Commands::shared().argument().toInt(), m_pane.selectedURLs());
    else if (command == u"goToPlace:" || command == u"goToBookmark:") {
        // The place the item stands for, in this pane.
        const QVariant argument = Commands::shared().argument();
        // Filled only from the kind of argument the command expects: a QUrl for "goToPlace:", a
        // number for "goToBookmark:". Another type of place, or a number with no bookmark behind
        // it, leaves it empty, and the pane stays where it is. validate() read the item's data;
        // here the value comes from the router's argument.
        std::optional<QUrl> place;
        if (command == u"goToPlace:" && argument.userType() == QMetaType::QUrl) place = argument.toUrl();
        if (command == u"goToBookmark:") place = Bookmarks::at(argument.toInt());
        if (!place) return;
        m_pane.goTo(*place);
        m_pane.focusFileView();
    } else if (command == u"biggerIcons:" || command == u"smallerIcons:") {
        // Looked up again because perform() can be called without validate(); a view that doesn't
        // know the command is left alone.
        if (CommandResponder* view = viewResponder(m_pane.fileView(), command)) view->perform(command);
    } else if (command == u"addBookmark:" && !session.isRemote()) {
        // With nothing selected the item list is empty, and target() has only the folder's URL to
        // go by.
        Bookmarks::add(Bookmarks::target(m_pane.selectedItems(), session.url()));
    } else if (command == u"jumpInHistory:") {
        // Several steps through the history at once (negative: back).
        m_pane.navigation().jump(Commands::shared().argument().toInt());
    } else if (command == u"selectAll:") {
        // Gathered from visible(), the same list validate() tests, so items it leaves out are not
        // selected, and the URLs go over in that list's order.
        QList<QUrl> all;
        for (const FileItem& shown : session.contents().visible())
            all.append(shown.url());
        m_pane.select(all, false);
        m_pane.selectionChanged();
    } else if (HeaderView* header = m_pane.header();
               header &&
               (command == u"focusFilter:" || command == u"focusSearch:" || command == u"focusSearchMac:")) {
        // The filter keeps the scope last chosen in this window.
        const SearchScope scope = command == u"focusSearch:"      ? SearchScope::folder
                                  : command == u"focusSearchMac:" ? SearchScope::mac
                                  : m_pane.chosenScope()          ? searchScopeFromTag(*m_pane.chosenScope())
                                                                  : SearchScope::filter;
        // "focusFilter:" reuses a chosen scope, so after a folder search was chosen the field
        // comes back set to the folder; with none chosen it is the plain filter. setScope() is
        // skipped when the scope already matches, so repeating the shortcut only moves the focus
        // and selects the text.
        if (header->scope() != scope) header->setScope(scope);
        header->filter()->setFocus(Qt::ShortcutFocusReason);
        // Text already in the field is selected, so typing replaces it at once while it stays if
        // nothing is typed.
        header->filter()->selectAll();
    }
}

} // namespace kestrove
