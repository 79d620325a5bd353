#include "App/Wiring.h"

#include "App/AppCommands.h"
#include "App/LiveMenus.h"
#include "App/SettingsPage.h"
#include "Design/ThemePreset.h"
#include "Design/ThemeSettingsPage.h"
#include "Support/Preferences.h"
#include "Tools/ToolWindow.h"

#include <QWidget>

namespace kestrove::Wiring {

namespace {

// Brings the window of a pane that shows the page forward; false when none does.
bool raiseShown(const QString& identifier) {
    QWidget* window = ToolWindow::window(identifier);
    if (!window) return false;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

} // namespace

void install() {
    LiveMenus::install();
    SettingsPage::Services& settings = SettingsPage::services();
    settings.showToolPage = [](FolderViewController* pane, const std::function<QWidget*()>& makePage) {
        const QString id = QString::fromLatin1(SettingsPage::toolIdentifier);
        if (raiseShown(id)) return true;
        ToolWindow::show(id, L("Settings"), {}, pane, makePage);
        return false;
    };

    settings.makeThemeSettings = [] { return new ThemeSettings; };

    AppCommands::Services& commands = AppCommands::shared().services();
    commands.showSettings = [] { SettingsPage::show(); };
    commands.chooseTheme = [](const QString& id) {
        const std::optional<ThemePreset> preset = ThemePreset::withID(id);
        if (preset) ThemePreset::apply(*preset);
        return preset.has_value();
    };
}

} // namespace kestrove::Wiring
