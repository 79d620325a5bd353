#pragma once

#include "FileCore/Library/LibraryFile.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kestrove {

// Which catalogued pictures answer the words of a search by what they say
// (recognised text) and show (classification labels). Pure; any thread.
namespace PictureWords {

// What one picture says and shows, folded and stemmed once.
struct Seen {
    QString text;        // the recognised text, folded
    QSet<QString> names; // stems of the labels and of each word of a many-word label

    Seen() = default;
    Seen(const QString& text, const QStringList& labels);
    bool operator==(const Seen&) const = default;
};

// Word → related words (40 groups).
const QHash<QString, QStringList>& also();
QString stem(const QString& text);
QSet<QString> meanings(const QString& word);
QSet<QString> names(const QStringList& labels);

// The paths of the pictures among `files` that answer every word, at least
// one of them by what the picture says or shows.
QSet<QString> pictures(const QStringList& words, const QList<LibraryFile>& files,
                       const QHash<QString, Seen>& seen);

} // namespace PictureWords
} // namespace kestrove
