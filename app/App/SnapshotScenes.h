#pragma once

#include <QString>
#include <QStringList>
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

// "polish:" + action: the share-link page, a text preview being edited, a
// film scrubbed, and the scenes added by the parts that stage their own
// (the guided tour at a step).
namespace SnapshotPolish {
void run(const QString& action, FolderViewController* pane);

// A scene that a part above the screenshot driver stages itself, for
// "polish:" + its word + [":" + more parts].
class Scene {
public:
    virtual ~Scene() = default;
    // `parts`: the action split at ":", its word first.
    virtual void show(const QStringList& parts) = 0;
};
// Adds `scene` under `word` (not owned; it outlives the run).
void addScene(const QString& word, Scene* scene);
} // namespace SnapshotPolish

} // namespace Snapshot
} // namespace kestrove
