#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

class BrowserWindowController;

// The browser windows of the last run, reopened at launch: one window per
// tab group, each with its tabs, each tab at the folder its active pane
// showed. Kept in the settings under `OpenWindows` as an array of arrays of
// folder paths, rewritten whenever the windows or a window's folder change.
namespace WindowState {

inline const QString key = QStringLiteral("OpenWindows");
// Tabs reopened after the first of a group, at most.
inline constexpr int maximumExtraTabs = 30;

// True while `restore()` opens windows: nothing is saved meanwhile.
inline bool restoring = false;
// Set at quit after the last save, so windows closing then change nothing.
inline bool frozen = false;

// The tab styles kept beside the window list: saved with it and restored
// with it. Their subsystem installs its store; none keeps no tab styles.
class TabStyleStore {
public:
    virtual ~TabStyleStore() = default;
    virtual void save() = 0;
    virtual void restore() = 0;
};
inline TabStyleStore* tabStyles = nullptr;

// What `save()` writes for the open windows now.
QList<QStringList> currentGroups();
// Writes `OpenWindows` from the open windows (unless restoring or frozen).
void save();
// The groups of a stored value; none for a value of any other shape.
std::optional<QList<QStringList>> groups(const QJsonValue& stored);
// Reopens the saved windows at once; true when at least one window opened.
// A stored value of the wrong shape is kept aside under
// "OpenWindows.corrupt-<date>". Whether each folder is still there is asked
// off the main thread afterwards (see closeMissing).
bool restore();
// Asks, off the main thread, whether each tab's folder is still there; a tab
// still showing one that is gone closes when the answer comes (the last
// window goes to the new-window folder instead). A folder on a hung mount
// never answers: its tab stays, listing.
void closeMissing(const QList<BrowserWindowController*>& tabs);

} // namespace WindowState
} // namespace kestrove
