#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrove {

// Finds the files under some folders whose text holds every word of a
// search: the one look into files that every search of this program makes
// (a folder walk's, see WalkSearch::run). Text of every kind is read here
// (plain text, program source, data formats, and names of no known type
// whose first block is text); documents (PDFs, word-processor documents,
// presentations, spreadsheets) go through the installed document reader,
// and rich text and web pages too when there is one, for their words
// rather than their markup. Binary files, pictures, audio, video and
// archives are not looked into. Texts read by the document reader are kept
// in a small cache keyed by path, size and modification date, so a search
// typed letter by letter reads each document once. Blocking; callers run it
// on a worker.
namespace ContentSearch {

// The text of a document this library cannot read itself, at most `limit`
// characters; none when it has no readable text. Runs on a worker thread.
using DocumentReader = std::function<std::optional<QString>(const QByteArray& path, qsizetype limit)>;
// Installed once by the application; without one, documents are not looked into.
void setDocumentReader(DocumentReader reader);

// True when at least one word is longer than two characters.
bool canAsk(const QStringList& words);
// The paths (lossless text) of the files under `folders` whose text holds
// every word, walked as a search of each folder walks it (hidden items left
// out, links never followed, other volumes not entered); at most `limit`.
// Empty when `canAsk` is false or there are no folders. `isCancelled` is
// asked on the calling thread only and ends the look early.
QSet<QString> paths(const QStringList& words, const QStringList& folders, qsizetype limit,
                    const std::function<bool()>& isCancelled = {});

// The pieces of the look, for tests.
// `unknown`: the name tells no type; a first block of UTF-8 text makes it text.
enum class Group : uint8_t { documents, text, none, unknown };
// Whether a folded text holds every folded word: words of fewer than three
// characters as whole words, longer ones anywhere.
bool holdsAll(const QString& foldedText, const QStringList& foldedWords);
// What a search walk looks into, by a file's name alone: the documents
// above, and text of every kind (any type that is a kind of plain text,
// program source and data formats included); unknown for a name of no known
// type; none for anything else.
Group walkGroupOf(const QString& name);
// The words of a search as `holdsAll` takes them.
QStringList foldedWords(const QStringList& words);
// Whether the text of the regular file at `path` (named `name`) holds every
// folded word: at most the first 4 MB of a text file are read (none past a
// first block that shows a binary file), as bytes where the words are ASCII,
// and a document goes through the installed reader. False for a file of no group of
// `walkGroupOf`, one without readable text and anything that is not a
// regular file (links are not followed). Shares the cache of `paths`. Any
// thread; blocking.
bool fileHolds(const QByteArray& path, const QString& name, const QStringList& foldedWords);
// The same for the entry `entryName` of the folder open as `folderFd`, whose
// path is `path`.
bool fileHoldsIn(int folderFd, const QByteArray& entryName, const QByteArray& path, const QString& name,
                 const QStringList& foldedWords);
// Drops every cached text.
void clearCache();

} // namespace ContentSearch
} // namespace kestrove
