#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/Rules/PlainCommands.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class ReviewModel;

// Carries out a plain-language command in two steps: `preview` lists the
// files it would touch, all ticked, on a review page ("command"); its "Do It"
// button hands the ticked ones to `perform`, whose every change is one Undo
// step. Main thread only.
namespace PlainCommands {

inline constexpr const char* toolIdentifier = "command";

// The one page model, made on first use and kept for the life of the program.
ReviewModel& model();

// Finds the files of the command under its base folder and shows the page.
void preview(const PlainCommand& command);
// Applies the command's verb to the files; destinations and group folders
// go into `base`. `completion` runs when the work is done (for move and
// copy when the transfer has finished).
void perform(const PlainCommand& command, const QList<QUrl>& urls, const QUrl& base,
             std::function<void()> completion = {});

// The folder the command works in: its place, else the active pane's
// folder, else Downloads.
QUrl base(const PlainCommand& command, const std::optional<QUrl>& active);
// The folder a move or copy goes into: an absolute or "~" path, a place
// word, else a folder of that name inside `base`.
QUrl destination(const QString& name, const QUrl& base);
// The standard folder of a place word ("downloads", "desktop", "documents",
// "pictures", "movies", "music"), or none.
std::optional<QUrl> standardFolder(const QString& word);
// The items under `folder` that the command selects, sorted by name. Folders
// are read until `limit` items matched; the last folder read is kept whole.
QList<FileItem> matches(const PlainCommand& command, const QUrl& folder, int limit);

// The page's texts for a base folder and the command's which-words.
QString emptyText(const PlainCommand& command, const QUrl& base);
QString subtitle(const PlainCommand& command, const QUrl& base);

} // namespace PlainCommands
} // namespace kestrove
