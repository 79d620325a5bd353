#pragma once

#include "App/CommandRouter.h"
#include "App/ProgramEntry.h"
#include "App/SingleInstance.h"

#include <QObject>
#include <QUrl>

namespace kestrove {

class FileManagerService;

// A run that drives the application from above it, started at the end of
// the launch, once the first window is open. Whoever makes the delegate
// hands it one; the application knows nothing more of it.
class LaunchScript {
public:
    virtual ~LaunchScript() = default;
    virtual void start() = 0;
};

// The application's life: the launch steps in their fixed order, reopening
// a window when asked, open requests from a second launch, and quitting.
// The application keeps running with no window open.
class AppDelegate : public QObject, public CommandResponder {
    Q_OBJECT
public:
    explicit AppDelegate(const ProgramEntry::Switches& switches, QObject* parent = nullptr);

    // Adds a script that the launch starts at its end, after those added
    // before it; none by default. Not owned.
    void addLaunchScript(LaunchScript* script) { m_scripts.append(script); }
    // Whether the launch's command line named places to show (known once
    // the first window is open).
    bool openedNamedPlaces() const { return m_openedNamedPlaces; }

    // Runs after the event loop starts.
    void didFinishLaunching();
    // The taskbar entry or a second launch without arguments: a window when none is visible.
    void reopen();
    // A second launch's arguments: folders, files and kestrove: URLs.
    void handle(const SingleInstance::Request& request);
    // Quit steps (saving window state and history once those exist).
    void willTerminate();

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // Command-line arguments that name something to open (not switches):
    // folders and files (the Trash place for trash:), with kestrove: command
    // URLs and network locations to connect to set apart.
    static QList<QUrl> locations(const QStringList& arguments, const QByteArray& workingFolder,
                                 QStringList* commandURLs, QStringList* serverAddresses = nullptr);

    // The first windows of a launch with these arguments: the last run's
    // windows (when asked), the places and commands named, else the
    // new-window folder. A place opens once the disk has said whether it is a
    // folder; when that takes longer than `placeWaitMs`, the new-window
    // folder opens meanwhile. True when the arguments named places to show.
    static bool openInitialWindow(const QStringList& arguments, bool restoreWindows);
    static constexpr int placeWaitMs = 300;
    // Whether a launch's wait for its places is still running (the
    // new-window folder may still open when it ends).
    static bool waitingForPlaces();

private:
    void openInitialWindow();
    // Devices, alerts, housekeeping and journals, begun after the first window is drawn.
    static void startBackgroundWork();
    static void recoverOrganizeRuns();
    static void recoverSyncRuns();

    ProgramEntry::Switches m_switches;
    // The command line named places to show: the welcome tab waits behind them.
    bool m_openedNamedPlaces = false;
    FileManagerService* m_fileManager = nullptr;
    QList<LaunchScript*> m_scripts;
};

} // namespace kestrove
