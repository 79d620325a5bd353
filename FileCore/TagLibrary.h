#pragma once

#include "FileCore/FileTag.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>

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

// The files carrying a tag of exactly that name, found by walking the given
// folders (the home folder when none), skipping hidden entries, not following
// links and not crossing into other file systems. Stops early when `cancel`
// becomes true.
QList<QUrl> filesTagged(const QString& name, const QList<QUrl>& roots = {},
                        const std::atomic<bool>* cancel = nullptr);
struct Changed {
    int rewritten = 0;             // files whose tags were rewritten
    QList<Tags::Failure> failures; // files that carry the tag but could not be rewritten
    bool stored = true;            // false when the library could not be written
};
// Renames or recolours a tag on every file that carries it and in the library.
Changed change(const QString& oldName, const FileTag& tag, const QList<QUrl>& roots = {},
               const std::atomic<bool>* cancel = nullptr);

// Decodes stored library data; none when any tag fails to decode.
std::optional<QList<FileTag>> decode(const QByteArray& data);
QByteArray encode(const QList<FileTag>& tags);

} // namespace TagLibrary
} // namespace kestrove
