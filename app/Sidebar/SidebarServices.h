#pragma once

#include "Sidebar/SidebarPlace.h"
#include "Sidebar/SidebarSections.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QAction;
class QObject;

namespace kestrove {

class FolderViewController;

// What the sidebar asks of parts that are built elsewhere. Each concern is a
// small interface; the part that provides it installs one object into its
// place in `SidebarServices::application()` at launch. While a place is
// empty the sidebar leaves its rows out and keeps its commands disabled.

// The saved workspaces: their names in stored order and the commands on
// workspace n (a number out of range does nothing).
class SidebarWorkspaces {
public:
    virtual ~SidebarWorkspaces() = default;
    virtual QStringList names() = 0;
    // The one-line summary of workspace n ("2 windows · One, Two").
    virtual QString summary(int n) = 0;
    virtual void open(int n) = 0;
    virtual void update(int n) = 0;
    virtual void rename(int n) = 0;
    virtual void remove(int n) = 0;
    // Asks for a name and saves the current windows and tabs.
    virtual void saveCurrent() = 0;
};

// The offline catalogue of external drives.
class DriveCatalogueRows {
public:
    virtual ~DriveCatalogueRows() = default;
    // Every catalogued drive, sorted by name.
    virtual QList<SidebarSections::Drive> drives() = 0;
    virtual void forget(const QString& id) = 0;
    // Shows a catalogued drive's top level in a pane.
    virtual void show(FolderViewController* pane, const QString& id) = 0;
};

// A command on a mounted volume (its row's title for messages).
class VolumeCommand {
public:
    virtual ~VolumeCommand() = default;
    virtual void run(const QUrl& volume, const QString& title) = 0;
};

// The server rows: the add-server form, a click on a saved server's row,
// its menu and a drop of files on it.
class ServerRows {
public:
    virtual ~ServerRows() = default;
    virtual void addServer() = 0;
    virtual void open(const QUrl& server) = 0;
    // The items of a saved server row's menu, made with `parent` as their parent.
    virtual QList<QAction*> menuItems(const QUrl& server, QObject* parent) = 0;
    // Copies dropped items to the server's top folder; whether it took them.
    virtual bool drop(const QList<QUrl>& urls, const QUrl& server) = 0;
};

// The connected phones and cameras.
class PhoneRows {
public:
    virtual ~PhoneRows() = default;
    virtual QList<SidebarPlace> places() = 0;
    virtual void open(const QUrl& phone) = 0;
    // Calls `changed` whenever phones come or go, while `context` lives.
    virtual void watch(QObject* context, std::function<void()> changed) = 0;
};

// The hosts found on the local network.
class NetworkHostRows {
public:
    virtual ~NetworkHostRows() = default;
    virtual QHash<QString, QString> hosts() = 0; // name → address
    virtual void connect(const QString& address) = 0;
};

// The saved searches shown as smart folders.
class SmartFolderRows {
public:
    virtual ~SmartFolderRows() = default;
    virtual QList<QUrl> smartFolders() = 0;
};

class SidebarServices {
public:
    SidebarWorkspaces* workspaces = nullptr;
    DriveCatalogueRows* catalogue = nullptr;
    // Empty: volumes show no eject button and no Eject item.
    VolumeCommand* eject = nullptr;
    // The drive health report of a volume.
    VolumeCommand* driveHealth = nullptr;
    // Asks which folders to back up to a drive whenever it is connected.
    VolumeCommand* setUpBackup = nullptr;
    // Empty: a click on a server row shows its folder in the window, and
    // nothing can be dropped on it.
    ServerRows* servers = nullptr;
    PhoneRows* phones = nullptr;
    NetworkHostRows* network = nullptr;
    SmartFolderRows* smartFolders = nullptr;

    // The application's: what sidebars are made with unless given another.
    static SidebarServices& application();
};

} // namespace kestrove
