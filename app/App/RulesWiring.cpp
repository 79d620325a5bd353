#include "App/AppCommands.h"
#include "Support/Commands.h"
#include "Rules/RulesWindow.h"
#include "Rules/SizeAlertsPage.h"

namespace kestrove {

namespace {

// Tools › "Size Alerts…".
class SizeAlertsCommands : public CommandResponder {
public:
    static SizeAlertsCommands& shared() {
        static SizeAlertsCommands commands;
        return commands;
    }
    bool respondsTo(const QString& command) const override { return command == u"showSizeAlerts:"; }
    void perform(const QString& command) override {
        if (respondsTo(command)) SizeAlerts::showList();
    }
};

} // namespace

namespace Wiring {

// Go › "Folder Rules…" and Tools › "Size Alerts…".
void installRulesWindow() {
    AppCommands::Handlers& commands = AppCommands::shared().services();
    commands.showRules = [] { RulesWindow::shared().showWindow(); };
    commands.others.append(&SizeAlertsCommands::shared());
}

} // namespace Wiring
} // namespace kestrove
