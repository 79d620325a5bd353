#pragma once

// Stand-ins for what panes ask of the parts above them. Each `standIn…`
// puts an object answering with the test's function into its place of the
// application's pane services; an empty function empties the place, as when
// nothing provides the service.

#include "Browser/FileView.h"
#include "Browser/PaneServices.h"
#include "Terminal/TerminalSession.h"

#include <QElapsedTimer>
#include <functional>
#include <utility>

namespace kestrove::test {

inline void standInViewMaker(std::function<std::unique_ptr<FileView>(ViewMode)> make) {
    struct StandIn final : PaneViewMaker {
        std::function<std::unique_ptr<FileView>(ViewMode)> make;
        std::unique_ptr<FileView> makeView(ViewMode mode) override { return make(mode); }
    };
    static StandIn object;
    object.make = std::move(make);
    PaneServices::application().views = object.make ? &object : nullptr;
}

inline void standInDesktop(std::function<void(const QUrl&)> open) {
    struct StandIn final : DesktopOpener {
        std::function<void(const QUrl&)> opened;
        void open(const QUrl& url) override { opened(url); }
    };
    static StandIn object;
    object.opened = std::move(open);
    PaneServices::application().desktop = object.opened ? &object : nullptr;
}

inline void standInTabs(std::function<void(const QUrl& folder, FolderViewController* from)> open) {
    struct StandIn final : TabOpener {
        std::function<void(const QUrl&, FolderViewController*)> opened;
        void openInTab(const QUrl& folder, FolderViewController* from) override { opened(folder, from); }
    };
    static StandIn object;
    object.opened = std::move(open);
    PaneServices::application().tabs = object.opened ? &object : nullptr;
}

inline void standInAlerts(std::function<void(const QString& title, const QString& text)> show) {
    struct StandIn final : PaneAlerts {
        std::function<void(const QString&, const QString&)> shown;
        void alert(const QString& title, const QString& text) override { shown(title, text); }
    };
    static StandIn object;
    object.shown = std::move(show);
    PaneServices::application().alerts = object.shown ? &object : nullptr;
}

inline void standInMenus(std::function<QMenu*(FolderViewController*, const QList<FileItem>&)> build) {
    struct StandIn final : PaneMenuMaker {
        std::function<QMenu*(FolderViewController*, const QList<FileItem>&)> build;
        QMenu* contextMenu(FolderViewController* pane, const QList<FileItem>& items) override {
            return build(pane, items);
        }
    };
    static StandIn object;
    object.build = std::move(build);
    PaneServices::application().menus = object.build ? &object : nullptr;
}

inline void standInOrganizer(std::function<void(FolderViewController*, const QUrl& folder)> show) {
    struct StandIn final : OrganizerPage {
        std::function<void(FolderViewController*, const QUrl&)> shown;
        void showOrganizer(FolderViewController* pane, const QUrl& folder) override { shown(pane, folder); }
    };
    static StandIn object;
    object.shown = std::move(show);
    PaneServices::application().organizer = object.shown ? &object : nullptr;
}

inline void standInTerminalApp(std::function<void(const QString& program, const QByteArray& folder)> start) {
    struct StandIn final : TerminalLauncher {
        std::function<void(const QString&, const QByteArray&)> started;
        void startTerminal(const QString& program, const QByteArray& folder) override {
            started(program, folder);
        }
    };
    static StandIn object;
    object.started = std::move(start);
    PaneServices::application().terminalApp = object.started ? &object : nullptr;
}

inline void standInModules(std::function<ModulePaneController*(ModuleKind, BrowserWindowController*)> make) {
    struct StandIn final : ModuleMaker {
        std::function<ModulePaneController*(ModuleKind, BrowserWindowController*)> make;
        ModulePaneController* makeModule(ModuleKind kind, BrowserWindowController* window) override {
            return make(kind, window);
        }
    };
    static StandIn object;
    object.make = std::move(make);
    PaneServices::application().modules = object.make ? &object : nullptr;
}

inline void standInCategories(std::function<Theme::Category(const FileItem&)> of) {
    struct StandIn final : ItemCategories {
        std::function<Theme::Category(const FileItem&)> of;
        Theme::Category categoryOf(const FileItem& item) override { return of(item); }
    };
    static StandIn object;
    object.of = std::move(of);
    PaneServices::application().categories = object.of ? &object : nullptr;
}

inline void standInServerNames(std::function<std::optional<QString>(const QUrl&)> name) {
    struct StandIn final : ServerNames {
        std::function<std::optional<QString>(const QUrl&)> name;
        std::optional<QString> serverName(const QUrl& location) override { return name(location); }
    };
    static StandIn object;
    object.name = std::move(name);
    PaneServices::application().serverNames = object.name ? &object : nullptr;
}

inline void standInLoginShell(std::function<PseudoTerminal::Shell()> shell) {
    struct StandIn final : TerminalHost {
        std::function<PseudoTerminal::Shell()> shell;
        PseudoTerminal::Shell loginShell() override { return shell(); }
    };
    static StandIn object;
    object.shell = std::move(shell);
    PaneServices::application().terminal = object.shell ? &object : nullptr;
}

// The views' clocks: the monotonic seconds, the date now or both; what is not
// given is the system's.
namespace detail {
struct StandInClock final : PaneClock {
    std::function<double()> seconds;
    std::function<Date()> date;
    QElapsedTimer timer;
    double monotonicSeconds() override {
        if (seconds) return seconds();
        if (!timer.isValid()) timer.start();
        return double(timer.nsecsElapsed()) / 1e9;
    }
    Date now() override { return date ? date() : Date::now(); }
};
inline StandInClock& clock() {
    static StandInClock object;
    return object;
}
inline void installClock() {
    PaneServices::application().clock = clock().seconds || clock().date ? &clock() : nullptr;
}
} // namespace detail

inline void standInMonotonicClock(std::function<double()> seconds) {
    detail::clock().seconds = std::move(seconds);
    detail::installClock();
}

inline void standInDateClock(std::function<Date()> date) {
    detail::clock().date = std::move(date);
    detail::installClock();
}

} // namespace kestrove::test
