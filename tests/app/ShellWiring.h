#pragma once

// The shell's wiring for one test. Wiring::install connects the parts of the
// application once per run; the panes' and sidebars' services, the server
// hooks of the crumbs and drags and the desk's opener it fills are the
// shell's only while a ShellWiring lives: once it ends they are as they were
// before it, so the tests that run after it in the same process see the
// services they set up themselves, not the shell's (a server listing, menus,
// server rows …), and a test that changed one of them before doesn't take it
// from the next ShellWiring.

#include "App/Wiring.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Design/HeaderCrumbs.h"
#include "Sidebar/SidebarServices.h"
#include "Support/Desk.h"

namespace kestrove::test {

namespace detail {

// Calls `use` with every place of `into` and the same place of `from`.
template <typename Use> void eachPanePlace(PaneServices& into, const PaneServices& from, Use&& use) {
    use(into.views, from.views);
    use(into.desktop, from.desktop);
    use(into.diskImages, from.diskImages);
    use(into.tabs, from.tabs);
    use(into.savedSearches, from.savedSearches);
    use(into.quickLook, from.quickLook);
    use(into.alerts, from.alerts);
    use(into.menus, from.menus);
    use(into.servers, from.servers);
    use(into.serverNames, from.serverNames);
    use(into.organizer, from.organizer);
    use(into.projects, from.projects);
    use(into.modules, from.modules);
    use(into.terminalApp, from.terminalApp);
    use(into.terminal, from.terminal);
    use(into.search, from.search);
    use(into.categories, from.categories);
    use(into.recentFolders, from.recentFolders);
    use(into.mediaStrips, from.mediaStrips);
    use(into.clock, from.clock);
    use(into.sounds, from.sounds);
    use(into.serverFiles, from.serverFiles);
    use(into.serverListing, from.serverListing);
    use(into.serverCopies, from.serverCopies);
    use(into.batchRename, from.batchRename);
    use(into.checksums, from.checksums);
    use(into.editInfo, from.editInfo);
    use(into.info, from.info);
    use(into.photoMap, from.photoMap);
    use(into.phone, from.phone);
    use(into.safeSharing, from.safeSharing);
    use(into.openWith, from.openWith);
    use(into.startPage, from.startPage);
    use(into.library, from.library);
    use(into.coverings, from.coverings);
    use(into.querySearches, from.querySearches);
    use(into.scenes, from.scenes);
    ContextMenuParts& menu = into.contextMenu;
    const ContextMenuParts& fromMenu = from.contextMenu;
    use(menu.pinItem, fromMenu.pinItem);
    use(menu.quickActions, fromMenu.quickActions);
    use(menu.deleteAfter, fromMenu.deleteAfter);
    use(menu.projectActions, fromMenu.projectActions);
    use(menu.folderStyle, fromMenu.folderStyle);
    use(menu.shortcuts, fromMenu.shortcuts);
    use(menu.isArchive, fromMenu.isArchive);
    use(menu.hasSizeAlert, fromMenu.hasSizeAlert);
}
// A place added to the services must be listed above, or the shell's object
// would stay in it after the test (or never come back in a later one).
static_assert(sizeof(PaneServices) == 45 * sizeof(void*), "eachPanePlace lists every place of PaneServices");

// Calls `use` with every place of `into` and the same place of `from`.
template <typename Use> void eachSidebarPlace(SidebarServices& into, const SidebarServices& from, Use&& use) {
    use(into.workspaces, from.workspaces);
    use(into.catalogue, from.catalogue);
    use(into.eject, from.eject);
    use(into.driveHealth, from.driveHealth);
    use(into.setUpBackup, from.setUpBackup);
    use(into.servers, from.servers);
    use(into.phones, from.phones);
    use(into.network, from.network);
    use(into.smartFolders, from.smartFolders);
}
static_assert(sizeof(SidebarServices) == 9 * sizeof(void*),
              "eachSidebarPlace lists every place of SidebarServices");

// What the shell's wiring fills outside the objects it makes.
struct ShellHooks {
    PaneServices panes;
    SidebarServices sidebars;
    HeaderCrumbs::Remote* crumbs = nullptr;
    DragRules::RemoteRules* drags = nullptr;
    Desk::Opener* opener = nullptr;

    static ShellHooks now() {
        return {PaneServices::application(), SidebarServices::application(), HeaderCrumbs::remote(),
                DragRules::installedRemoteRules(), Desk::opener()};
    }
    void put() const {
        PaneServices::application() = panes;
        SidebarServices::application() = sidebars;
        HeaderCrumbs::setRemote(crumbs);
        DragRules::setRemoteRules(drags);
        Desk::setOpener(opener);
    }
};

// The hooks exactly as the shell fills them: the first install finds them
// empty, as at launch.
inline const ShellHooks& shellHooks() {
    static const ShellHooks shell = [] {
        const ShellHooks before = ShellHooks::now();
        ShellHooks{}.put();
        Wiring::install();
        const ShellHooks filled = ShellHooks::now();
        before.put();
        return filled;
    }();
    return shell;
}

} // namespace detail

class ShellWiring {
public:
    ShellWiring() : m_before(detail::ShellHooks::now()) {
        const detail::ShellHooks& shell = detail::shellHooks();
        // The shell's objects go in; the places it leaves empty keep the test's.
        const auto fill = [](auto*& place, auto* object) {
            if (object) place = object;
        };
        detail::eachPanePlace(PaneServices::application(), shell.panes, fill);
        detail::eachSidebarPlace(SidebarServices::application(), shell.sidebars, fill);
        HeaderCrumbs::setRemote(shell.crumbs);
        DragRules::setRemoteRules(shell.drags);
        Desk::setOpener(shell.opener);
    }
    ~ShellWiring() { m_before.put(); }
    ShellWiring(const ShellWiring&) = delete;
    ShellWiring& operator=(const ShellWiring&) = delete;

private:
    detail::ShellHooks m_before;
};

} // namespace kestrove::test
