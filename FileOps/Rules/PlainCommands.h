#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Search/SearchQuery.h"
#include "platform/Date.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// One typed English sentence read as a file command: "move pdfs from
// downloads into Invoices" is a verb, the words that say which files (parsed
// as a search) and the verb's extras. A plain value: reading a sentence runs
// nothing, touches no file and passes no text anywhere; carrying a command
// out is the caller's business. Any thread.
struct PlainCommand {
    enum class Verb : uint8_t {
        move = 0,
        copy = 1,
        trash = 2,
        tag = 3,
        organize = 4,
        compress = 5,
        expire = 6
    };
    enum class Grouping : uint8_t { kind = 0, month = 1, year = 2 };
    static constexpr std::array<Verb, 7> allVerbs{Verb::move,     Verb::copy,     Verb::trash, Verb::tag,
                                                  Verb::organize, Verb::compress, Verb::expire};
    static constexpr std::array<Grouping, 3> allGroupings{Grouping::kind, Grouping::month, Grouping::year};

    Verb verb = Verb::move;
    QString which;                      // the words that say which files, as typed, joined by single spaces
    SearchQuery query;                  // `which` parsed as a search
    std::optional<QString> destination; // the target folder of move, copy and compress
    std::optional<QString> tag;         // the tag name of the tag verb
    std::optional<QString> place;       // a word of `places`, lower case
    std::optional<Grouping> grouping;   // how organize sorts into folders
    std::optional<int64_t> days;        // days until the files go to the Trash
    bool deep = false;                  // subfolders count too

    bool operator==(const PlainCommand&) const = default;

    // The verb words ("move", "put", "delete", "zip" …), lower case.
    static const QHash<QString, Verb>& verbs();
    // The place words, in order: downloads, desktop, documents, pictures,
    // movies, music, home. A command only names the place.
    static const QStringList& places();

    // The command a sentence says, or none when it is not one: the first
    // word must be a verb word, and move and copy need a destination, tag a
    // tag and expire a delay. Relative dates in the which-words count from
    // `now` in `calendar`.
    static std::optional<PlainCommand> parse(const QString& sentence, Date now,
                                             const SearchCalendar& calendar = SearchCalendar::current());

    // The preview sentence for `count` files ("Move 3 files into “Tax”").
    QString describe(int64_t count) const;
    // Whether the command concerns an item: files, and folders only when the
    // query asks for folders alone; then the query must accept it (an empty
    // query accepts every file).
    bool matches(const FileItem& item) const;
    // The name of the folder organize puts an item into: "yyyy-MM" of its
    // modification date by month, the year by year, and by kind (or without
    // a grouping) the folder of its file kind; none for kinds while no file
    // kind classifier is installed.
    std::optional<QString> folderFor(const FileItem& item, const SearchCalendar& calendar) const;

    // The file kind's folder name ("Pictures", "Documents", "Videos", "Music",
    // "Archives", "Installers", "Code", "Other") for a file name; installed
    // by the organise feature.
    static inline std::function<QString(const QString& name)> kindFolder;
};

} // namespace kestrove
