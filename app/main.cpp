// Kestrove's entry: switches, migration and the private home of a self-check
// run come first; then one instance per session, and the event loop.
#include "App/AppDelegate.h"
#include "App/ProgramEntry.h"
#include "App/SingleInstance.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <optional>

using namespace kestrove;

namespace {

std::optional<QJsonObject> settingsBeforeTestRun;

void restoreSettingsAtExit() {
    if (settingsBeforeTestRun) ProgramEntry::restoreSettings(*settingsBeforeTestRun);
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = ProgramEntry::runBeforeApplication(argc, argv)) return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrove"));
    QApplication::setOrganizationName(QStringLiteral("Kestrove"));
    QApplication::setDesktopFileName(QStringLiteral("kestrove"));

    const ProgramEntry::Switches switches = ProgramEntry::switches(QCoreApplication::arguments());
    if (switches.scripted()) {
        settingsBeforeTestRun = ProgramEntry::captureSettings();
        std::atexit(restoreSettingsAtExit);
    }

    AppDelegate delegate(switches);
    // Scripted runs are their own private world; a normal launch joins the running one.
    std::optional<SingleInstance> instance;
    if (!switches.scripted()) {
        const SingleInstance::Request request{QCoreApplication::arguments().mid(1),
                                              ProgramEntry::workingFolder()};
        // An earlier instance that hangs holds the launch up for a moment at most.
        if (SingleInstance::forward(request, SingleInstance::socketPath(), SingleInstance::launchWaitMs))
            return 0;
        instance.emplace([&delegate](const SingleInstance::Request& r) { delegate.handle(r); });
        instance->listen();
    }
    QTimer::singleShot(0, &delegate, &AppDelegate::didFinishLaunching);
    return app.exec();
}
