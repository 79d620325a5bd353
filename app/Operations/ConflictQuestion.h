#pragma once

#include "FileOps/TransferEngine.h"

#include <QString>
#include <QStringList>

namespace kestrove {

// The question asked when an item of the same name is already in place.
namespace ConflictQuestion {

struct Texts {
    QString message;
    QString informative;
    QStringList buttons; // "Keep Both", "Stop", "Replace", "Skip" and, for two folders, "Merge"
};
Texts texts(const Conflict& conflict);

// The answer for the button at `index` (-1: closed otherwise) and the state
// of the "Apply to all" box. Stop, or any other way out, never applies to all.
ConflictAnswer answer(int index, bool applyToAll);

// Asks modally with a message box (main thread).
ConflictAnswer ask(const Conflict& conflict);

} // namespace ConflictQuestion
} // namespace kestrove
