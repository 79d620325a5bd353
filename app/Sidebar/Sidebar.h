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

// What the sidebar asks of subsystems that are built elsewhere. Each hook is
// set by its subsystem at launch; while one is unset the sidebar leaves its
// rows out and keeps its commands disabled.
namespace Sidebar {

// The saved workspaces: their names in stored order and the commands on
// workspace n (a number out of range does nothing).
struct WorkspaceHooks {
    std::function<QStringList()> names;
    // The one-line summary of workspace n ("2 windows · One, Two").
    std::function<QString(int)> summary;
    std::function<void(int)> open;
    std::function<void(int)> update;
    std::function<void(int)> rename;
    std::function<void(int)> remove;
    // Asks for a name and saves the current windows and tabs.
    std::function<void()> saveCurrent;
};
inline WorkspaceHooks workspaces;

// Ejects the volume mounted at `volume` (its row's title for messages).
// Unset: volumes show no eject button and no Eject item.
inline std::function<void(const QUrl& volume, const QString& title)> ejectHandler;
// The drive health report of a volume.
inline std::function<void(const QUrl& volume)> driveHealth;
// Asks which folders to back up to a drive whenever it is connected.
inline std::function<void(const QUrl& volume)> setUpBackup;

// The offline catalogue of external drives: every catalogued drive (sorted
// by name), forgetting one by id, and the news of a mounted volume.
struct CatalogueHooks {
    std::function<QList<SidebarSections::Drive>()> drives;
    std::function<void(const QString& id)> forget;
    std::function<void(const QUrl& volume)> volumeMounted;
    // Shows a catalogued drive's top level in a pane.
    std::function<void(FolderViewController* pane, const QString& id)> show;
};
inline CatalogueHooks catalogue;

// The server subsystem: the add-server form, and the items of a saved
// server row's menu (made with `parent` as their parent).
inline std::function<void()> addServer;
// A click on a server row; unset, the row's folder is shown in the window.
inline std::function<bool(const QUrl& server)> openServer;
inline std::function<QList<QAction*>(const QUrl& server, QObject* parent)> serverMenuItems;
// Copies dropped items to a saved server's root; answers whether it took
// them. Unset: nothing can be dropped on a server row.
inline std::function<bool(const QList<QUrl>& urls, const QUrl& server)> serverDrop;

// Phones, network hosts and saved searches, when their subsystems exist.
inline std::function<QList<SidebarPlace>()> phones;
inline std::function<bool(const QUrl&)> openPhone;
inline std::function<QHash<QString, QString>()> networkHosts; // name → address
inline std::function<void(const QString& address)> connectHost;
inline std::function<QList<QUrl>()> smartFolders;

} // namespace Sidebar
} // namespace kestrove
