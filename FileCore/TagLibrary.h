#pragma once

#include "FileCore/FileTag.h"
#include "platform/MountTable.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <optional>

namespace kestrove {

// The tags the application offers, kept under "KestroveTagLibrary" in the
// standard user defaults (the JSON data of an array of tag objects); the
// standard tags while nothing is stored.
namespace TagLibrary {

inline constexpr const char* settingsKey = "KestroveTagLibrary";

// Changes of the library return false when the settings could not be written.
QList<FileTag> all();
bool setAll(const QList<FileTag>& tags);
// Appends the tag unless a tag of that name (any letter case) is there.
bool add(const FileTag& tag);
// Removes every tag of exactly that name; stores the library in any case.
bool remove(const QString& name);

// Where tags are looked for when no folders are given: the home folder and
// every disk mounted inside it or under /media, /run/media and /mnt. Only
// block devices count: a network share or a FUSE mount that stops
// answering would hold the walk up.
QList<QUrl> tagPlaces(const QByteArray& home, const QList<MountEntry>& mounts);

// The desktop's search index, when one runs and keeps tags: the files it
// finds with a tag (none when it can't answer) and the folders it keeps.
struct Index {
    std::function<std::optional<QList<QByteArray>>(const QString& name)> tagged;
    QList<QByteArray> folders;
};

// The files carrying a tag of exactly that name, found by walking the given
// folders (`tagPlaces` when none), hidden folders and files included, not
// following links and not crossing into other file systems. With an index
// that answers, the folders it keeps are taken from it (each file it names
// checked for the tag) and only the rest is walked. Stops early when
// `cancel` becomes true.
QList<QUrl> filesTagged(const QString& name, const QList<QUrl>& roots = {},
                        const std::atomic<bool>* cancel = nullptr, const Index* index = nullptr);
struct Changed {
    int rewritten = 0;             // files whose tags were rewritten
    QList<Tags::Failure> failures; // files that carry the tag but could not be rewritten
    bool stored = true;            // false when the library could not be written
};
// Renames or recolours a tag on every file that carries it and in the library.
Changed change(const QString& oldName, const FileTag& tag, const QList<QUrl>& roots = {},
               const std::atomic<bool>* cancel = nullptr, const Index* index = nullptr);

// Decodes stored library data; none when any tag fails to decode.
std::optional<QList<FileTag>> decode(const QByteArray& data);
QByteArray encode(const QList<FileTag>& tags);

} // namespace TagLibrary
} // namespace kestrove
