#pragma once

#include "Support/Commands.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class FolderViewController;

// The start page's catalogue of the program's tools: 28 cards in five
// groups. Most tools perform the main-menu item of the same command, found
// by its title, through the command router (so the item's validation holds);
// three ask for files first. Main thread only.
namespace StartTools {

enum class PickAction : uint8_t { rename, quickActions, stack };

struct Tool {
    QString title; // also the tool's identity
    QString detail;
    QString symbol;
    uint32_t tint = 0; // 0xRRGGBB
    // A menu tool names its main-menu item; a pick tool asks for files.
    std::optional<QString> menuTitle;
    bool leaveStart = false; // hide the page over the pane before performing
    std::optional<PickAction> pick;
};

struct Group {
    QString title;
    QList<Tool> tools;
};

const QList<Group>& groups();
// The menu titles of the tools that perform a menu item, in catalogue order.
QStringList menuTitles();
// The tool of that title, or none.
std::optional<Tool> tool(const QString& title);

// Whether this build has the tool's command: false for a menu tool whose
// item the menus leave out as not built (the page shows no card for it).
bool isBuilt(const Tool& tool);

// The menu item with this title (or with the title's translation),
// depth first in menu order; none when the menus hold none.
std::optional<CommandEntry> menuItem(const QList<CommandMenu>& menus,
                                             const QString& title);

// The pane the tools act on: the active pane of the active browser window,
// else of the first browser window; none without one.
FolderViewController* targetPane();

// Takes the page over the pane away (breadcrumbs, Back and Forward and the
// title follow the pane's session again); false when none was shown.
bool hidePage(FolderViewController* pane);

// Whether the tool can run now: "Project" only in a local pane inside a code
// project; a pick tool only when what it hands the files to exists; a menu
// tool when its command can run now (its card stays clickable: running it
// takes the page away and tries again).
bool isAvailable(const Tool& tool);
// The same against menus already built (one build for a whole refresh).
bool isAvailable(const Tool& tool, const QList<CommandMenu>& menus);
// The folder in which "Project" looks for a code project: the target pane's
// when it shows a local folder and the tool's command can run now; else none.
std::optional<QUrl> projectFolder(const QList<CommandMenu>& menus);
// Whether a code project holds the folder (it or one of its ancestors, at
// most 8 folders, never the home folder or "/"). Reads the disk: any thread.
bool inProject(const QUrl& folder);

// Whether the command of the menu item can run now, as its menu would say.
bool commandEnabled(const CommandEntry& item);

// Runs a tool: a pick tool asks for files; a menu tool performs its item,
// taking a page over the target pane away first when the item is disabled
// while the page covers the pane. A missing item or one that stays disabled: a beep.
void run(const Tool& tool);

// The message and button title of a pick tool's file dialog.
struct PickTexts {
    QString message;
    QString button;
};
PickTexts pickTexts(PickAction action);
// Asks for files, then hands them on.
void pick(PickAction action);
// Hands chosen files on: the rename page, the quick actions, the file stack.
void handOn(PickAction action, const QList<QUrl>& urls);
// Offers the quick actions for the files, or says there are none, once a
// worker has listed their folders.
void showQuickActions(const QList<QUrl>& urls);

// The explanation shown on a card: "Project" unavailable says why; else the
// stored detail with "the folder under Start" naming the folder.
QString detail(const Tool& tool, bool available, const QString& folderName);

// The file dialog the pick tools ask: a message, a button title, whether
// folders may be chosen, the starting folder and the window; the chosen URLs
// (empty when cancelled). The shell installs it once; without one the pick
// tools are unavailable. A tool that can't run beeps with the panes' sounds.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual QList<QUrl> chooseFiles(const QString& message, const QString& button, bool folders, const QUrl& start,
                                    QWidget* window) = 0;
};
FileChooser* fileChooser();
void setFileChooser(FileChooser* chooser);

} // namespace StartTools
} // namespace kestrove
