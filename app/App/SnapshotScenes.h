#pragma once

#include <QString>
#include <optional>

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// Scenes the screenshot driver stages for a picture beyond its plain words.
namespace Snapshot {

// "places:", "stack:" (with "list"), "tab:name:colour", "offer:name".
namespace WorkspaceSnapshots {
bool handles(const QString& word);
void run(const QString& word);
} // namespace WorkspaceSnapshots

// "tool:" + name [":" + argument]: the tool pages and the folder features
// (notes, pins, project, Compare Folders, live searches). False for a name
// no tool has, or for any name while no browser window is open.
namespace SnapshotTools {
bool run(const QString& name, const std::optional<QString>& argument, BrowserWindowController* window,
         FolderViewController* pane);
} // namespace SnapshotTools

// "polish:" + action: the share-link page, the guided tour at a step, a text
// preview being edited, a film scrubbed.
namespace SnapshotPolish {
void run(const QString& action, FolderViewController* pane);
} // namespace SnapshotPolish

} // namespace Snapshot
} // namespace kestrove
