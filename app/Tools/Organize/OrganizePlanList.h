#pragma once

#include "FileOps/Organize/OrganizePlan.h"
#include "Tools/Organize/OrganizeParts.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace kestrove {

// The texts of the organise page and its lists, apart so they can be checked
// without widgets.
namespace OrganizePlanText {
// "1 file", "2 files": the count with its noun ("file", "File", "folder" or
// "more folder") in the translator's plural form.
QString counted(int64_t count, const QString& noun);
// "Zero bytes" for 0, else the byte count as file sizes are shown.
QString sizeText(int64_t bytes);
// The "/"-separated parts of a path, empty parts dropped.
QStringList components(const QString& path);
// The parts joined with " › ".
QString crumbs(const QString& path);
// The last non-empty part, or the whole text when it has none.
QString leaf(const QString& path);
// The parts before the last joined with " › ", then " ›"; empty for a path
// of one part.
QString parentCrumbs(const QString& path);
// The label of a reason why an item stays.
QString reasonText(OrganizeSkipReason reason);
// The line under a file's name: the free name it will get when its own is
// taken in its folder, else where it was found below the organised folder,
// else nothing.
QString secondLine(const OrganizeMove& move);
} // namespace OrganizePlanText

// What the tick boxes show and which paths a click puts into or takes out of
// the centre's unticked set.
namespace OrganizeTicks {
struct Change {
    QStringList paths;
    bool untick = false; // true: add the paths to the unticked set; false: remove them
};
Tick::State fileState(const OrganizeMove& move);
Tick::State folderState(const PlannedFolder& folder);
Tick::State allState(const OrganizePlan& plan);
// The number of moves of all folders, ticked or not.
int allMoveCount(const OrganizePlan& plan);
// A box short of "all ticked" ticks everything below it; a full box unticks it.
Change fileToggle(const OrganizeMove& move);
Change folderToggle(const PlannedFolder& folder);
Change allToggle(const OrganizePlan& plan);
} // namespace OrganizeTicks

// The symbol and colour that stand for a planned folder: the calendar for
// date folders (and folders without a file), else its files' kind.
struct OrganizeLook {
    QString symbol;
    QColor color;
    bool operator==(const OrganizeLook&) const = default;
};

// The folder list, its rows and the list of files left where they are.
namespace OrganizePlanList {

// A long file list shows this many rows until "Show all" is chosen.
inline constexpr int shortListLength = 8;

// The page's own state that the lists read.
struct State {
    QSet<QString> expanded;   // ids of folders whose file lists are open
    QSet<QString> showingAll; // ids of folders showing every file
};

// What the lists ask of the page and the centre.
struct Actions {
    std::function<void(const QString& id)> toggleExpanded;
    std::function<void(const QString& id)> showAll;
    std::function<void(const OrganizeTicks::Change& change)> tick; // then replan
    std::function<void(const QString& id, const QString& name)> rename;
    std::function<void(const QUrl& file)> reveal;
};

OrganizeLook look(const PlannedFolder& folder, OrganizeStyle style);
// How many of a folder's moves get a row.
int shownMoveCount(const PlannedFolder& folder, bool showingAll);

// The card of the "All files" row and one section per planned folder.
QWidget* folderList(const OrganizePlan& plan, const State& state, const Actions& actions);
// A folder's header row and, while open, its files.
QWidget* folderSection(const PlannedFolder& folder, OrganizeStyle style, const State& state,
                       const Actions& actions);
// The row of one planned move.
QWidget* fileRow(const OrganizeMove& move, const Actions& actions);
// The card of files left where they are, each with its reason.
QWidget* skippedCard(const OrganizePlan& plan);

} // namespace OrganizePlanList
} // namespace kestrove
