// Folders opened in new tabs, tab names and colours, scenes and their
// picker, and the workspace offer.
#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Support/Preferences.h"
#include "Windows/SceneOpening.h"
#include "Windows/ScenePicker.h"
#include "Windows/Scenes.h"

#include <QAction>
#include <QMenu>

namespace kestrove::Wiring {

namespace {

// The Window menu's "Tab Colour" submenu, ticked at the active tab's colour.
void fillTabColours(QMenu* menu) {
    BrowserWindowController* window = BrowserWindowController::active();
    if (!window && !BrowserWindowController::all().isEmpty()) window = BrowserWindowController::all().first();
    const std::optional<TabColour> current = window ? TabStyles::of(window).colour : std::nullopt;
    auto add = [menu](const QString& title, const QString& value, bool ticked, const QIcon& icon) {
        QAction* item = menu->addAction(icon, title);
        item->setObjectName(QStringLiteral("setTabColour:"));
        item->setData(value);
        item->setCheckable(true);
        item->setChecked(ticked);
        QObject::connect(item, &QAction::triggered, menu, [value] {
            CommandRouter::shared().perform(QStringLiteral("setTabColour:"), value);
        });
    };
    add(L("No Colour"), QString(), !current, QIcon());
    menu->addSeparator();
    for (TabColour colour : allTabColours)
        add(displayName(colour), toString(colour), current == colour, dot(colour));
}

// A folder opened in a new tab goes right after the tab of the pane it came
// from, as the sidebar's "Open in New Tab" does.
class ShellTabs final : public TabOpener {
public:
    void openInTab(const QUrl& folder, FolderViewController* from) override {
        BrowserWindowController::open(folder, from ? from->windowController() : nullptr, false);
    }
};

// The saved scenes of the windows.
class ShellScenes final : public SceneStore {
public:
    QList<PaneLayout> layouts() override {
        QList<PaneLayout> layouts;
        for (const Scenes::Scene& scene : Scenes::shared().all())
            layouts.append(scene.layout);
        return layouts;
    }
    void save(const QString& name, const PaneLayout& layout, const QImage& thumbnail) override {
        Scenes::shared().save(name, layout, thumbnail);
    }
    void showPicker(BrowserWindowController* window) override { ScenePicker::show(window); }
    void apply(BrowserWindowController* window, const PaneLayout& layout) override {
        SceneOpening::open(window, layout);
    }
};

} // namespace

void installTabsAndScenes() {
    static ShellTabs tabs;
    PaneServices::application().tabs = &tabs;
    // The list is read off the main thread from now on.
    Scenes::shared();
    static ShellScenes scenes;
    PaneServices::application().scenes = &scenes;
    CommandRouter::shared().setLiveMenuProvider(QStringLiteral("tabColour"), fillTabColours);
    struct TabStyles final : WindowState::TabStyleStore {
        void save() override { TabStyleState::save(); }
        void restore() override { TabStyleState::restore(); }
    };
    static TabStyles tabStyles;
    WindowState::tabStyles = &tabStyles;
    WorkspaceOffer::shared().start();
}

} // namespace kestrove::Wiring
