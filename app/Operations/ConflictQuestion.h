#pragma once

#include "FileOps/Transfer/TransferEngine.h"
#include "Operations/ProgressPanel.h"

#include <QDateTime>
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
// Each side's size and modification date, to the second, when known.
Texts texts(const Conflict& conflict);
Texts texts(const Conflict& conflict, const QDateTime& now);

// The answer for the button at `index` (-1: closed otherwise) and the state
// of the "Apply to all" box. Stop, or any other way out, never applies to all.
ConflictAnswer answer(int index, bool applyToAll);

// The row of the job that asks, as the progress panel shows it, kept up to
// date: shown in the question while the panel is hidden.
QWidget* jobRow(ProgressPanelController::Job* job);
// Asks modally with a message box (main thread), with the row of the job
// that asks when there is one.
ConflictAnswer ask(const Conflict& conflict, ProgressPanelController::Job* job = nullptr);

} // namespace ConflictQuestion
} // namespace kestrove
