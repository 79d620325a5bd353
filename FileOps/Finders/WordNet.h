#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

namespace kestrove {

// A small reader of WordNet's data files (the "index.noun" … "data.adv"
// files of a WordNet 3 database): the words that share a sense with a word,
// most common senses first. It stands in for a word embedding's nearest
// neighbours when search terms are widened. Safe from any thread; each
// lookup reads a few lines with binary search, nothing is loaded whole.
class WordNet {
public:
    // The database of the system's WordNet package ("/usr/share/wordnet").
    static WordNet& shared();
    static QByteArray defaultFolder();

    explicit WordNet(QByteArray folder);
    // Whether the folder holds a readable index of at least one part of speech.
    bool isAvailable() const;

    // The other single words of the word's senses (nouns, verbs, adjectives,
    // adverbs, in that order; in each, senses by frequency and words in the
    // database's order), lower-case, each once, at most `maximumCount`. The
    // word is looked up as given, lower-cased; empty when it is unknown.
    QStringList synonyms(const QString& word, int maximumCount) const;

private:
    QByteArray m_folder;
};

} // namespace kestrove
