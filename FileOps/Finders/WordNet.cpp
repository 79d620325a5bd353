#include "FileOps/Finders/WordNet.h"

#include <QFile>
#include <QSet>
#include <array>
#include <optional>

namespace kestrove {

namespace {

const std::array<const char*, 4> parts = {"noun", "verb", "adj", "adv"};
// The longest line read from a database file.
constexpr qint64 longestLine = 64 * 1024;

// The line that starts at or after `offset`: the rest of the line `offset`
// falls in is skipped unless `offset` is 0.
std::optional<QByteArray> lineAfter(QFile& file, qint64 offset) {
    if (!file.seek(offset)) return std::nullopt;
    if (offset > 0) {
        const QByteArray rest = file.readLine(longestLine);
        if (rest.isEmpty()) return std::nullopt;
    }
    QByteArray line = file.readLine(longestLine);
    if (line.isEmpty()) return std::nullopt;
    if (line.endsWith('\n')) line.chop(1);
    return line;
}

// The index line of a lemma, found by binary search over the sorted file
// (licence lines at its head start with spaces and sort first).
std::optional<QByteArray> indexLine(const QByteArray& indexPath, const QByteArray& lemma) {
    QFile file(QString::fromLocal8Bit(indexPath));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray key = lemma + ' ';
    qint64 low = 0, high = file.size();
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        const std::optional<QByteArray> line = lineAfter(file, middle);
        if (!line || *line >= key) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // `low` falls inside the line before the first one not below the key.
    const std::optional<QByteArray> line = lineAfter(file, low);
    if (line && line->startsWith(key)) return line;
    if (low == 0) {
        const std::optional<QByteArray> first = lineAfter(file, 0);
        if (first && first->startsWith(key)) return first;
    }
    return std::nullopt;
}

// The synset offsets of an index line: "lemma pos synset_cnt p_cnt
// [ptr…] sense_cnt tagsense_cnt offset…".
QList<qint64> offsetsOf(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    QList<qint64> offsets;
    if (fields.size() < 4) return offsets;
    bool ok = false;
    const int pointers = fields[3].toInt(&ok);
    if (!ok || pointers < 0) return offsets;
    for (qsizetype i = 4 + pointers + 2; i < fields.size(); ++i) {
        const qint64 offset = fields[i].toLongLong(&ok);
        if (ok) offsets.append(offset);
    }
    return offsets;
}

// The words of a data line: "offset lex_filenum ss_type w_cnt word lex_id …"
// (w_cnt in hexadecimal; adjectives may carry a marker such as "(a)").
QStringList wordsOf(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    QStringList words;
    if (fields.size() < 4) return words;
    bool ok = false;
    const int count = fields[3].toInt(&ok, 16);
    if (!ok) return words;
    for (int i = 0; i < count && 4 + 2 * i < fields.size(); ++i) {
        QByteArray word = fields[4 + 2 * i];
        if (const qsizetype marker = word.indexOf('('); marker > 0) word.truncate(marker);
        words.append(QString::fromUtf8(word).toLower());
    }
    return words;
}

} // namespace

WordNet& WordNet::shared() {
    static WordNet* wordNet = new WordNet(defaultFolder()); // lives as long as the program
    return *wordNet;
}

QByteArray WordNet::defaultFolder() {
    return QByteArrayLiteral("/usr/share/wordnet");
}

WordNet::WordNet(QByteArray folder) : m_folder(std::move(folder)) {}

bool WordNet::isAvailable() const {
    for (const char* part : parts)
        if (QFile::exists(QString::fromLocal8Bit(m_folder + "/index." + part))) return true;
    return false;
}

QStringList WordNet::synonyms(const QString& word, int maximumCount) const {
    QStringList found;
    const QString lower = word.toLower();
    // The database joins a phrase's words with "_"; a single word has none.
    if (lower.isEmpty() || lower.contains(u' ') || lower.contains(u'_') || maximumCount <= 0) return found;
    QSet<QString> seen{lower};
    const QByteArray lemma = lower.toUtf8();
    for (const char* part : parts) {
        const std::optional<QByteArray> line = indexLine(m_folder + "/index." + part, lemma);
        if (!line) continue;
        QFile data(QString::fromLocal8Bit(m_folder + "/data." + part));
        if (!data.open(QIODevice::ReadOnly)) continue;
        for (const qint64 offset : offsetsOf(*line)) {
            if (!data.seek(offset)) continue;
            QByteArray entry = data.readLine(longestLine);
            if (!entry.startsWith(QByteArray::number(offset).rightJustified(8, '0'))) continue;
            for (const QString& synonym : wordsOf(entry.trimmed())) {
                if (synonym.contains(u'_') || seen.contains(synonym)) continue;
                seen.insert(synonym);
                found.append(synonym);
                if (found.size() >= maximumCount) return found;
            }
        }
    }
    return found;
}

} // namespace kestrove
