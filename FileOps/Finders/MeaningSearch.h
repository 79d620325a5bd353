#pragma once

#include "FileCore/FileItem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrove {

class PictureIndex;

// Turning text into search words and a description into weighted search
// terms. Pure functions apart from the language model (none here) and the
// word list that widens the terms; safe on any thread.
namespace MeaningTerms {

// The user's own words.
inline constexpr double ownWeight = 1.0;
// Words from a language model's answer.
inline constexpr double modelWeight = 0.6;
// Neighbours of the user's words (synonyms from the word list).
inline constexpr double neighbourWeight = 0.3;
// Neighbours asked for per word.
inline constexpr int neighbourCount = 6;

extern const QString expandInstructions;
const QSet<QString>& stop();

// The search words of a text: folded (case, accents, width), split at every
// character that is neither letter nor digit, pieces of fewer than three
// characters and stop words dropped; text order, repeats kept.
QStringList words(const QString& text);

// The term weights of a description: its own words 1.0; then the words of
// the model's answer 0.6 when it gave one (even an empty one); else the
// synonyms of each own word 0.3. A term keeps its first weight.
// `neighbours` gives a word's synonyms (none: only the own words remain).
QHash<QString, double> expand(const QString& description,
                              const std::function<QStringList(const QString&)>& neighbours);
// The same with a model answer given (tests, and any model that stands in).
QHash<QString, double> expandWith(const QString& description, const std::optional<QString>& answer,
                                  const std::function<QStringList(const QString&)>& neighbours);

// The terms the description mentions, highest weight first.
QStringList score(const QString& description, const QHash<QString, double>& terms, int ownWords);

} // namespace MeaningTerms

// What each file says, as a short description made of its cleaned name and
// the start of its text (or the words seen in a picture), kept in memory for
// the run by path and modification time. There is no sentence embedding on
// this system, so descriptions carry no vector and files are compared by
// their words alone. Safe from any thread.
class MeaningIndex {
public:
    static MeaningIndex& shared();
    explicit MeaningIndex(PictureIndex& pictures);

    // The description of a file: from the cache when its modification time
    // is unchanged, else read now (blocking).
    QString entry(const FileItem& item);
    // The cleaned name: the name without its extension, runs of "_", "-" and
    // "." made one space.
    static QString cleanName(const QString& name);

    // How a document's text is read; unset: the document text reader.
    std::function<std::optional<QString>(const QUrl&, qsizetype limit)> documentText;

private:
    PictureIndex& m_pictures;
    std::mutex m_lock;
    QHash<QString, std::pair<double, QString>> m_cache;
};

// The ranking of search by meaning over the files read so far.
namespace MeaningRank {

struct Read {
    QUrl url;
    QStringList matched;
    double similarity = 0;
    QString description;
};
struct Hit {
    QUrl url;
    double score = 0;
    QString why;
    bool operator==(const Hit&) const = default;
};

inline constexpr int maximumHits = 60;

// Files kept by their terms (or a similarity above 0.55), scored, sorted
// (stable), cut at 0.4 × the best score and at 60.
QList<Hit> rank(const QList<Read>& read, const QHash<QString, int>& termCounts,
                const QHash<QString, double>& terms);

} // namespace MeaningRank

} // namespace kestrove
