#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Rules/MoveCommands.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;

// The exact moves a MoveCommand makes: every line read, the command's folder
// walked (subfolders too when the command or a line asks), each visible file
// given to the first line that takes it, under a name that clashes neither
// with an existing item nor with another planned move (ignoring case).
// Building reads the file system but changes nothing; run it on a worker.
class MovePlan {
public:
    struct Entry {
        QUrl source;      // the file where it is now
        QUrl target;      // the destination folder with the chosen name
        int64_t line = 0; // the line that took it (from 0)
        int64_t bytes = 0;

        QString id() const;   // the source's path
        QUrl folder() const;  // the destination folder
        bool renamed() const; // the chosen name differs from the file's own
        bool operator==(const Entry&) const = default;
    };

    // Whether an item exists at a URL (default: anything at its path, a
    // final link not followed).
    using ExistsTest = std::function<bool(const QUrl& url)>;

    // Plans the command with `now` for relative dates. The walk stops listing
    // folders once `limit` entries are planned (every file of a folder that
    // was listed is planned, so a plan may end with more).
    MovePlan(const MoveCommand& command, Date now, int64_t limit, const ExistsTest& exists = {});

    QUrl base;                            // the command's folder, a folder URL
    QList<Entry> entries;                 // in walk order
    QList<std::optional<MoveLine>> rules; // one per line; none for a line that didn't read

    // The numbers of the lines that didn't read, ascending.
    QList<int64_t> unreadLines() const;

    // Performs the entries in order, making missing destination folders on the
    // way; moves never replace anything (a name taken since planning fails
    // that file). Across file systems the transfer engine moves the file
    // (keep-both on a conflict, through `trash` only if it must). One record
    // of kind `move` for one undo; never throws.
    // `watch` hears of each file before it moves, on the calling thread, and
    // may stop the run: the files not reached stay, and the record has
    // `wasCancelled` set.
    struct Watch {
        std::function<void(int64_t done, int64_t total, const QString& name)> progress;
        std::function<bool()> stopped;
    };
    OperationRecordPtr apply(const TrashCan& trash, const Watch& watch = {}) const;

    // A line's destination text as a folder: "~" expanded; an absolute path
    // as it is; a first component naming a standard folder ("downloads",
    // "documents", "desktop", "pictures", "movies", "music", any case) is that
    // folder unless `base` has an item of that name; otherwise inside `base`.
    static QUrl resolve(const QString& destination, const QUrl& base);

    static bool itemExists(const QUrl& url);
};

} // namespace kestrove
