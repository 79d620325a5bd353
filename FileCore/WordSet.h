#pragma once

#include <QSet>
#include <QString>
#include <initializer_list>

namespace kestrove {

// A fixed set of words written as UTF-8 literals (extension lists, word tables).
inline QSet<QString> wordSet(std::initializer_list<const char*> words) {
    QSet<QString> set;
    set.reserve(qsizetype(words.size()));
    for (const char* word : words)
        set.insert(QString::fromUtf8(word));
    return set;
}

} // namespace kestrove
