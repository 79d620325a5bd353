#include "App/AppCommands.h"
#include "FileOps/Rules/FolderRule.h"
#include "Media/MediaConverter.h"
#include "Rules/RulesWindow.h"
#include "Rules/SizeAlertsPage.h"
#include "Support/Commands.h"
#include "platform/FileUrl.h"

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

// Go › "Folder Rules…" and Tools › "Size Alerts…", and the picture
// converter of the rules' "convert picture to" action (the one the media
// tools use).
void installRulesWindow() {
    Rule::imageConverter = [](const QUrl& picture, const QString& format, double quality) {
        const std::optional<MediaConverter::ImageFormat> wanted =
            MediaConverter::imageFormatFromString(format);
        if (!wanted) throw MediaConverter::ConvertError::failed(FileUrl::lastComponent(picture));
        return MediaConverter::convertImage(picture, *wanted, quality);
    };
    AppCommands::Handlers& commands = AppCommands::shared().services();
    commands.showRules = [] { RulesWindow::shared().showWindow(); };
    commands.others.append(&SizeAlertsCommands::shared());
}

} // namespace Wiring
} // namespace kestrove
