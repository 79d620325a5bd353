#pragma once

#include "Browser/Window/PaneLayout.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>

class QWidget;

namespace kestrove {

class BrowserWindowController;

// Opening saved layouts (scenes, workspace tabs) without waiting for the
// disk on the main thread: the folders they name are looked for off it, a
// folder whose answer is late (a hung mount) is taken as there, and what
// could not be opened is left out and told.
namespace SceneOpening {

// How long opening waits for the folders' answers (ms).
inline constexpr int answerWait = 300;

// What was found of some folders, by path: true for a folder. A path
// missing here (its check never answered) counts as a folder.
using Found = QHash<QByteArray, bool>;
bool isMissing(const Found& found, const QString& path);

// Looks for the folders off the main thread, then runs `then` with the
// answers (at the latest after `answerWait`); nothing when `context` went.
void check(QObject* context, const QStringList& folders, std::function<void(const Found&)> then);

// Lays the window's panes out as the layout, without the folder panes whose
// folders are gone and past the pane limit, then tells what was left out.
void open(BrowserWindowController* window, const PaneLayout& layout);

// A sheet on the window (or an alert): the message, and the things left out, one a line.
void tellLeftOut(QWidget* window, const QString& message, const QStringList& leftOut);

} // namespace SceneOpening
} // namespace kestrove
