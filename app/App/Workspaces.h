#pragma once

#include "App/CommandRouter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QMenu;
class QWidget;

namespace kestrove {

class UserDefaults;

// Named sets of browser windows with their tabs, saved once and reopened
// together. The list is kept in the settings under "Workspaces" as a JSON
// array in list order; a workspace's place in it is its index everywhere.
// Every operation reads the stored list afresh and writes it whole; after
// each write `workspacesChanged` is posted through the notification centre.
// Main thread only.
namespace Workspaces {

inline const QString key = QStringLiteral("Workspaces");
inline const QString workspacesChanged = QStringLiteral("KestroveWorkspacesChanged");

// One tab's full record ("path", "layout", "active" …), kept as written.
using Tab = QJsonObject;

struct Workspace {
    QString name;
    // One list per window (a window with its tabs is one window), one
    // absolute folder path per tab in tab order.
    QList<QStringList> windows;
    // The tab records parallel to `windows`; none in workspaces saved
    // without them.
    std::optional<QList<QList<Tab>>> tabs;
    bool operator==(const Workspace&) const = default;
};

// What a stored value holds: the workspaces that could be read, and whether
// anything in it could not be (a value of another shape, or entries left out).
struct Decoded {
    QList<Workspace> workspaces;
    bool damaged = false;
};
Decoded decode(const QJsonValue& stored);
QJsonArray encode(const QList<Workspace>& workspaces);

// The settings the list lives in (tests point it at a domain of their own).
UserDefaults& store();
void setStoreForTesting(UserDefaults* defaults);

QList<Workspace> all();
// Stores the list and posts `workspacesChanged`. A stored value that could
// not be read whole is first kept under "Workspaces.corrupt-<date>", so
// nothing unread is written over. False when the settings file could not be
// written (the list is still in force for this run).
bool setAll(const QList<Workspace>& workspaces);

// The folders of the open browser windows: one list per window, one path per
// tab, each tab's active pane's local folder (for a server pane, the latest
// local folder of its history, else the home folder).
QList<QStringList> current();

// Asks for a name, then `save(name)`; an empty name or Cancel changes nothing.
void saveCurrent();
// Saves the open windows under `name` as typed, replacing every workspace of
// exactly that name; the new one goes to the end.
void save(const QString& name);
// Replaces the windows and tabs of workspace `index`, keeping its name and place.
void update(int index);
// Asks for a new name, then `rename(index, text)`.
void rename(int index);
// Renames to the text trimmed of spaces and tabs at both ends; an empty
// result or an index out of range changes nothing.
void rename(int index, const QString& text);
// Removes workspace `index` without asking.
void remove(int index);

// "2 windows · Projects, Downloads, Music": the count, then the first three
// distinct folder names.
QString summary(const Workspace& workspace);

// Closes the open browser windows and reopens the workspace's; when none
// could open, one window at the new-window folder.
void open(const Workspace& workspace);
// Opens workspace `index`; nothing when out of range.
void open(int index);

// The Window menu's "Workspaces" submenu, filled each time it opens.
void fillMenu(QMenu* menu);
// Registers the submenu filler, the key commands and the sidebar's hooks.
void install();

// The question of `saveCurrent` and `rename`.
struct Question {
    QString message;
    QString informative;
    QString text;
    QString placeholder;
    QString button;
};
// Who answers it: the text typed, none on Cancel.
class Asker {
public:
    virtual ~Asker() = default;
    virtual std::optional<QString> ask(const Question& question) = 0;
};
// Puts a stand-in in place of the question's alert with a name field (none:
// the alert again).
void setAskerForTesting(Asker* asker);

} // namespace Workspaces

// The key commands of the first nine workspaces ("openWorkspaceNumber:",
// argument the index), which work without their submenu having been opened.
class WorkspaceCommands : public CommandResponder {
public:
    static WorkspaceCommands& shared();
    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;
};

} // namespace kestrove
