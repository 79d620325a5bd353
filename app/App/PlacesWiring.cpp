// The places history, Recent Places, the project page and its actions, the
// Activity page and the widget feed, joined to the menus and the shell.

#include "App/AppCommands.h"
#include "App/WidgetUpdates.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneExtras.h"
#include "FileCore/WidgetFeed.h"
#include "Menus/ContextMenu.h"
#include "Places/ActivityTimeline.h"
#include "Places/PlacesHistory.h"
#include "Places/ProjectActions.h"
#include "Places/ProjectPage.h"
#include "Places/RecentPlaces.h"
#include "Support/Commands.h"
#include "Tools/Small/UtilitiesPage.h"

#include <utility>

namespace kestrove {

namespace {

// Go › Utilities, Go › Recent Places… and Go › Activity, from any window.
class PlacesCommands : public CommandResponder {
public:
    static PlacesCommands& shared() {
        static PlacesCommands commands;
        return commands;
    }
    bool respondsTo(const QString& command) const override {
        return command == u"showRecentPlaces:" || command == u"showTimeline:" || command == u"showUtilities:";
    }
    void perform(const QString& command) override {
        if (command == u"showRecentPlaces:")
            RecentPlaces::show();
        else if (command == u"showTimeline:")
            ActivityTimeline::show();
        else if (command == u"showUtilities:")
            Utilities::show();
    }
};

// The project page a pane lays over itself.
class ShellProjectPages final : public ProjectPages {
public:
    void showProjectPage(FolderViewController* pane, const ProjectInfo& project) override {
        ProjectPage::show(project, pane);
    }
};

} // namespace

namespace Wiring {

// Safe to call again (tests put the widget-feed builder back this way).
void installPlaces() {
    QList<CommandResponder*>& others = AppCommands::shared().services().others;
    if (!others.contains(&PlacesCommands::shared())) others.append(&PlacesCommands::shared());
    static ShellProjectPages projectPages;
    PaneServices::application().projects = &projectPages;
    struct ProjectRow final : ContextMenuRow {
        QAction* addRow(const QList<FileItem>&, FolderViewController* pane, QMenu* menu) override {
            return ProjectActions::menu(pane, menu);
        }
    };
    static ProjectRow projectRow;
    PaneServices::application().contextMenu.projectActions = &projectRow;
    // The widget's feed: a copy of the log taken now, the feed made and
    // written on a worker (it asks the file system about each place).
    // Until the history file has been read there is nothing to publish: the
    // feed on disk stays as it is, and is written once the history is in.
    WidgetUpdates::setFeedBuilder([]() -> WidgetUpdates::FeedJob {
        if (PlacesHistory::shared().isLoading()) return {};
        const PlacesLog log = PlacesHistory::shared().log();
        return [log]() -> std::optional<QByteArray> {
            return WidgetFeed::make(log, 10, &WidgetFeed::defaultExists, &WidgetFeed::defaultIsFolder)
                .toJson();
        };
    });
    PlacesHistory::shared().onSaved = [] { WidgetUpdates::refresh(false); };
    static bool connected = false;
    if (!std::exchange(connected, true))
        QObject::connect(&PlacesHistory::shared(), &PlacesHistory::loaded,
                         [] { WidgetUpdates::refresh(false); });
}

} // namespace Wiring
} // namespace kestrove
