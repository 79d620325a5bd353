#pragma once

#include "FileOps/Rules/MoveCommands.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class QMenu;

namespace kestrove {

// The saved Move by Rule commands: kept in the user defaults under
// "SavedMoveCommands" as one JSON array, sorted by name in Finder order, no
// two sharing an id or a name that differs only in letter case. Every change
// refills the "Saved Moves" menus and sends `changed`. Main thread only.
namespace SavedMoves {

// Sends `changed` after each change of the saved list.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};
Notifier& notifier();

inline const QString settingKey = QStringLiteral("SavedMoveCommands");

// Decoded afresh on every read; anything unreadable reads as empty.
QList<MoveCommand> all();
// Adds the command, replacing one with its id or its name in any letter case.
void save(const MoveCommand& command);
// Removes the command with that id (stores and sends `changed` also when none had it).
void remove(const QUuid& id);

// The menus kept up to date (held weakly; a menu that goes drops out).
QList<QPointer<QMenu>>& menus();
// Fills a menu with one item per saved command, or "None saved yet", and
// keeps it up to date from then on.
void fill(QMenu* menu);

} // namespace SavedMoves
} // namespace kestrove
