#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Sync/FolderSync.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;

// Turns the rows of a folder comparison into a plan of copy and trash steps
// for one of four actions, says in one sentence what the plan does and
// carries it out between the two folders as one undoable operation. Also the
// tree order, indent depth and filtering of the rows for the Compare Folders
// page. Synchronous: what it starts has finished when it returns.
namespace FolderDiff {

enum class Action : uint8_t { copyToRight = 0, copyToLeft = 1, trashExtra = 2, makeRightMatchLeft = 3 };
enum class Side : uint8_t { left = 0, right = 1 };

struct Step {
    enum class Case : uint8_t { copy = 0, trash = 1, mode = 2 };
    Case type = Case::copy;
    QString path;
    // copy: the side copied from (the copy goes to the other side);
    // trash: the side whose item goes to the Trash;
    // mode: the side whose permission bits the other side's item gets.
    Side side = Side::left;
    bool replaces = false; // copy: the other side has an item there, which the copy replaces
    bool isFolder = false; // the item is a folder, copied or trashed whole
    bool replacesNewer = false; // copy: the item it replaces was modified later than the copy

    static Step copy(const QString& path, Side from, bool replaces, bool isFolder,
                     bool replacesNewer = false) {
        return {Case::copy, path, from, replaces, isFolder, replacesNewer};
    }
    static Step trash(const QString& path, Side side, bool isFolder) {
        return {Case::trash, path, side, false, isFolder};
    }
    static Step mode(const QString& path, Side from) { return {Case::mode, path, from, false, false}; }
    Side from() const { return side; }
    bool operator==(const Step&) const = default;
};

// Both sides of a path as the comparison saw them.
struct Seen {
    std::optional<FileItem> left;
    std::optional<FileItem> right;
    bool operator==(const Seen&) const = default;
};

struct Plan {
    Plan() = default;
    Plan(QList<Step> steps) : steps(std::move(steps)) {}

    QList<Step> steps;
    // Paths left alone because a side could not be read: the topmost unknown
    // rows, in tree order.
    QStringList unreadable;
    // Both sides of every step's path when the plan was made; apply leaves a
    // step whose sides changed since. A step without an entry is not checked.
    QHash<QString, Seen> seen;
    // Folders (by path, "" for the roots) whose modification time the other
    // side's folder takes once every step is done, with the side it comes
    // from: every shared folder when the right side is made to match, and
    // the folders a copy needs made on the other side.
    QHash<QString, Side> folderTimes;

    int copiesToRight() const;
    int copiesToLeft() const;
    int replacements() const;
    // Replacing copies whose replaced item is newer than the copy.
    int replacementsOfNewer() const;
    int trashes() const;
    int modeChanges() const;
    bool isEmpty() const { return steps.isEmpty(); }
    // "Copies 2 items to the right (1 replaces the copy there, which goes to
    // the Trash). Moves 1 item to the Trash. Sets the permissions of 1 item
    // to match.", or "Nothing to do.", then
    // "1 replaced copy is newer than the one replacing it." and "Leaves alone
    // 1 item that could not be read: “docs”." when they apply.
    QString summary() const;
    bool operator==(const Plan&) const = default;
};

// The steps of an action over the rows; `chosen` none plans over all rows
// (makeRightMatchLeft always does). Shared folders and unknown rows never
// become steps; what lies inside a folder copied, replaced or trashed whole
// gets no step of its own.
Plan plan(Action action, const FolderSync::Rows& rows, const std::optional<QSet<QString>>& chosen,
          bool inTreeOrder);

// Carries the plan out: trash steps through BasicOperations::trash, copy
// steps through the transfer engine (replacing, the replaced item to the
// Trash), missing destination folders made and recorded, mode steps by
// setting the permission bits; at the end the folders of `folderTimes` get
// their times, as their contents are in place by then. Before each step
// both sides are read again: a step whose sides changed since the plan was
// made is left alone with a failure. A failed step never stops the rest. The
// record is of kind copy when the plan copies anything, else trash. The run
// keeps a crash journal (SyncJournal) and its copies keep the transfer
// engine's; `keep`, when set, is handed the finished record before the
// journal is ended. The steps of a batch run on a few threads at once (the
// copies into different folders side by side, so that their waits for the
// disk overlap), and `trash` takes items from several threads at once; it
// returns once all are done.
OperationRecordPtr apply(const Plan& plan, const QUrl& left, const QUrl& right, const TrashCan& trash,
                         const std::function<void(const OperationRecordPtr&)>& keep = {});

// Each folder directly before its contents, siblings in natural name order
// (stable for equal keys).
FolderSync::Rows treeOrder(const FolderSync::Rows& rows);
// Components of the path minus one: 0 for a top-level item.
int depth(const QString& path);
// Both sides present and both folders.
bool isSharedFolder(const FolderSync::Row& row);
// The rows that are not shared folders (unless unknown) and whose difference
// is shown, and every row above one of them, in the given order.
QList<FolderSync::Row> visible(const FolderSync::Rows& rows, const QSet<FolderSync::Difference>& showing);

} // namespace FolderDiff
} // namespace kestrove
