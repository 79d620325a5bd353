/*
 * Ranks files against a description by the words they share. MeaningTerms turns the description
 * into weighted terms, adding related words from the on-device model or else from a neighbour
 * lookup. MeaningIndex makes a short text for each file and keeps it until the file's date
 * changes, and MeaningTerms::score lists the terms found in that text. MeaningRank then weighs
 * those matches by how rare each term is among the files read. Descriptions and file texts are
 * split by the same words(), which is what lets them match.
 */
#include "FileOps/Finders/MeaningSearch.h"

#include "FileCore/NameKey.h"
#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "FileOps/Finders/PictureIndex.h"
#include "platform/FileName.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kestrove {

namespace MeaningTerms {

const QString expandInstructions = QStringLiteral(
    "You help search files. Reply with 12 to 20 lowercase single words that would likely appear in a document "
    "or file name matching the user's description: synonyms, related terms and typical words inside such a "
    "document. Comma-separated, nothing else.");

const QSet<QString>& stop() {
    static const QSet<QString> words = {
        QStringLiteral("the"),     QStringLiteral("and"),       QStringLiteral("for"),
        QStringLiteral("from"),    QStringLiteral("with"),      QStringLiteral("that"),
        QStringLiteral("this"),    QStringLiteral("about"),     QStringLiteral("my"),
        QStringLiteral("of"),      QStringLiteral("a"),         QStringLiteral("an"),
        QStringLiteral("to"),      QStringLiteral("in"),        QStringLiteral("on"),
        QStringLiteral("file"),    QStringLiteral("files"),     QStringLiteral("photo"),
        QStringLiteral("photos"),  QStringLiteral("picture"),   QStringLiteral("pictures"),
        QStringLiteral("document"), QStringLiteral("documents"), QStringLiteral("find"),
        QStringLiteral("show"),    QStringLiteral("me"),        QStringLiteral("where"),
        QStringLiteral("which"),   QStringLiteral("some"),
    };
    return words;
}

// Splits the folded text at everything that is neither letter nor digit, and drops pieces under
// three UTF-16 units and stop words. "find my tax form 2023" gives "tax", "form" and "2023".
// Repeated words stay repeated.
QStringList words(const QString& text) {
    const QString folded = NameKey::fold(text);
    QStringList result;
    QString piece;
    auto finish = [&] {
        if (piece.size() >= 3 && !stop().contains(piece)) result.append(piece);
        piece.clear();
    };
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded.at(i);
        // A character outside the basic plane takes two units, and neither half counts as a letter
        // by itself. They are judged together, or such a letter would split its word in two.
        if (c.isHighSurrogate() && i + 1 < folded.size() && folded.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, folded.at(i + 1));
            if (QChar::isLetterOrNumber(code)) {
                piece.append(c);
                piece.append(folded.at(i + 1));
            } else {
                finish();
            }
            ++i;
            continue;
        }
        if (c.isLetterOrNumber())
            piece.append(c);
        else
            finish();
    }
    // A word that runs to the end of the text has no separator after it to finish it.
    finish();
    return result;
}

// The description's own words go in first and later ones never replace them, so a word the model
// repeats keeps `ownWeight`. An answer, even one without usable words, rules out the neighbours.
// These are inserted as given, without words(), so they must already be folded single words to
// match anything in score().
QHash<QString, double> expandWith(const QString& description, const std::optional<QString>& answer,
                                  const std::function<QStringList(const QString&)>& neighbours) {
    QHash<QString, double> terms;
    const QStringList own = words(description);
    for (const QString& word : own)
        terms.insert(word, ownWeight);
    if (answer) {
        for (const QString& word : words(*answer))
            if (!terms.contains(word)) terms.insert(word, modelWeight);
        return terms;
    }
    if (!neighbours) return terms;
    for (const QString& word : own)
        for (const QString& neighbour : neighbours(word))
            if (!terms.contains(neighbour)) terms.insert(neighbour, neighbourWeight);
    return terms;
}

QHash<QString, double> expand(const QString& description,
                              const std::function<QStringList(const QString&)>& neighbours) {
    return expandWith(description, OnDeviceModel::ask(expandInstructions, description), neighbours);
}

QStringList score(const QString& description, const QHash<QString, double>& terms, int) {
    const QStringList list = words(description);
    // Whole words are compared: the term "tax" is not found in a text that only has "taxes".
    const QSet<QString> present(list.cbegin(), list.cend());
    QList<std::pair<QString, double>> matched;
    for (auto it = terms.cbegin(); it != terms.cend(); ++it)
        if (present.contains(it.key())) matched.append({it.key(), it.value()});
    // Equal weights in text order of the terms' names, so that runs agree.
    std::sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList names;
    for (const auto& [name, weight] : matched)
        names.append(name);
    return names;
}

} // namespace MeaningTerms

MeaningIndex& MeaningIndex::shared() {
    static MeaningIndex* index = new MeaningIndex(PictureIndex::shared()); // lives as long as the program
    return *index;
}

MeaningIndex::MeaningIndex(PictureIndex& pictures) : m_pictures(pictures) {}

// Makes the words of a file name readable: "tax_2023-final.pdf" becomes "tax 2023 final". A dot at
// the very start doesn't begin an extension, so ".notes" keeps its letters and becomes " notes".
QString MeaningIndex::cleanName(const QString& name) {
    static const QRegularExpression separators(QStringLiteral("[_\\-.]+"));
    QString base = name;
    if (const qsizetype dot = base.lastIndexOf(u'.'); dot > 0) base.truncate(dot);
    return base.replace(separators, QStringLiteral(" "));
}

// The lock is held only to look into the cache and to store the result, not while the file is
// read, so a slow document doesn't hold up other threads. Two threads may then read the same file
// at once; the later one stores over the earlier.
QString MeaningIndex::entry(const FileItem& item) {
    const QUrl url = item.url();
    const QString key = FileName::decode(item.path());
    const double stamp = item.modified.unixSeconds();
    {
        std::lock_guard guard(m_lock);
        // The cache has one entry per path. A different date makes it a miss, and the insert at
        // the end replaces the old text.
        if (const auto found = m_cache.constFind(key); found != m_cache.constEnd() && found->first == stamp)
            return found->second;
    }
    // The name always comes first, so a file without any readable text can still be found by its
    // name.
    QStringList parts{cleanName(item.name)};
    if (PictureReader::canRead(url)) {
        const PictureIndex::Entry picture = m_pictures.entryFor(url, item.modified);
        if (!picture.labels.isEmpty())
            parts.append(QStringLiteral("A picture of ") + picture.labels.mid(0, 6).join(QStringLiteral(", ")));
        if (!picture.text.isEmpty()) parts.append(DocumentText::firstCharacters(picture.text, 600));
    } else {
        // A `documentText` function set on the index takes the place of the model's reader. Only
        // 1500 characters are asked for, so words further into a long document don't count.
        const std::optional<QString> text =
            documentText ? documentText(url, 1500) : OnDeviceModel::documentText(url, 1500);
        if (text && !text->isEmpty()) parts.append(*text);
    }
    const QString description = parts.join(QStringLiteral(". "));
    std::lock_guard guard(m_lock);
    m_cache.insert(key, {stamp, description});
    return description;
}

namespace MeaningRank {

// `termCounts` must count the files of this same `read` list. A larger count than there are files
// would make a term's rarity negative.
QList<Hit> rank(const QList<Read>& read, const QHash<QString, int>& termCounts,
                const QHash<QString, double>& terms) {
    // Being a double, it keeps the division in `idf` from being cut to a whole number.
    const double n = std::max<qsizetype>(read.size(), 1);
    // The rarer a term, the more it weighs. Among 100 files, one found in 9 gives ln(101/10),
    // about 2.3, while one found in all of them gives ln(1) = 0 and so adds nothing to a score.
    auto idf = [&](const QString& term) { return std::log((n + 1) / (termCounts.value(term, 0) + 1)); };
    double norm = 0;
    // Only the description's own words set the scale, so added terms can raise a file's score
    // without making all scores smaller. Comparing doubles exactly works here because expandWith()
    // stores the constant unchanged.
    for (auto it = terms.cbegin(); it != terms.cend(); ++it)
        if (it.value() == MeaningTerms::ownWeight) norm += idf(it.key());
    // When every own word is in all the files, or there are none, the sum is 0; the lower bound
    // keeps the division below from dividing by it.
    norm = std::max(norm, 1.0);

    QList<Hit> kept;
    for (const Read& file : read) {
        double termScore = 0;
        QList<std::pair<QString, double>> weighted;
        for (const QString& term : file.matched) {
            const double value = terms.value(term) * idf(term);
            termScore += value;
            weighted.append({term, value});
        }
        termScore /= norm;
        // A file gets in by a match that weighs something or by a close similarity. One whose
        // matched terms are all in every file scores 0 and needs the similarity.
        if (!(termScore > 0 || file.similarity > 0.55)) continue;
        // Similarity counts only above 0.2, and by half: 0.6 without any matched term gives 0.5 *
        // 0.4 = 0.2.
        Hit hit{file.url, 0.5 * std::max(0.0, file.similarity - 0.2) + termScore, {}};
        if (!file.matched.isEmpty()) {
            // Puts the terms that gave the most to the score first, so the five quoted are the
            // ones that explain the hit best.
            std::stable_sort(weighted.begin(), weighted.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            QStringList quoted;
            for (qsizetype i = 0; i < weighted.size() && i < 5; ++i)
                quoted.append(u'\u201C' + weighted[i].first + u'\u201D');
            hit.why = QStringLiteral("Mentions ") + quoted.join(QStringLiteral(", "));
        } else {
            hit.why = DocumentText::firstCharacters(file.description, 110);
        }
        kept.append(hit);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    if (kept.isEmpty() || !(kept.first().score > 0)) return {};
    // The cut follows the best hit: with a best score of 1.5, files under 0.6 are left out. Since
    // `kept` is sorted, the first one below it ends the list.
    const double floor = 0.4 * kept.first().score;
    QList<Hit> result;
    for (const Hit& hit : kept) {
        if (hit.score < floor || result.size() >= maximumHits) break;
        result.append(hit);
    }
    return result;
}

} // namespace MeaningRank

} // namespace kestrove
