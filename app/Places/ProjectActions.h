#pragma once

#include "FileCore/ProjectInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QAction;
class QMenu;
class QObject;

namespace kestrove {

class FolderViewController;

// The "<Kind> Project" submenu of a project folder's background: the
// project page, the installed code editors, the project's scripts (each run
// only when chosen, in the pane's terminal drawer), and moving the project's
// build output folders to the Trash.
namespace ProjectActions {

// The folder names that count as build output (exact, case-sensitive).
const QStringList& buildFolders();

struct Found {
    QUrl url;
    qint64 bytes = 0;
    uint64_t device = 0; // which folder it was
    uint64_t inode = 0;
    bool operator==(const Found&) const = default;
};
// Searches the project for build folders (synchronous: call on a worker):
// folders only, never a link, never inside a build folder or another hidden
// folder, never one that holds a file Git tracks, at most 200. `realRoot`
// gets the real path the items are named from.
QList<Found> find(const QUrl& root, QByteArray* realRoot = nullptr);

// The submenu item for the pane's detected project, or none.
QAction* menu(FolderViewController* pane, QMenu* parent);

// Finds the build folders on a worker, asks, and moves them to the Trash
// as one undoable operation, each checked again right before it goes. `done` (tests) runs on the main thread
// at the end, also when nothing was found or the answer was Cancel.
void cleanBuildFolders(const QUrl& root, QObject* context, std::function<void()> done = {});

// The confirmation's texts: message and informative text.
std::pair<QString, QString> confirmation(const QUrl& root, const QList<Found>& found);

} // namespace ProjectActions
} // namespace kestrove
