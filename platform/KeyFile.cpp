/*
 * Turns the text, line by line, into a flat list in which each entry carries the name of its
 * group, so that value needs just one search from the front.
 */
#include "platform/KeyFile.h"

namespace kestrove::KeyFile {

QList<Entry> entries(const QByteArray& text) {
    QList<Entry> found;
    QByteArray group;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) continue;
        if (line.startsWith('[')) {
            const qsizetype end = line.indexOf(']');
            // A header without "]" gives an empty group, so the keys after it don't fall into the
            // group before.
            group = end > 0 ? line.mid(1, end - 1).trimmed() : QByteArray();
            continue;
        }
        // The first "=" splits the line: "Exec=a b=c" has the value "a b=c".
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) continue;
        QByteArray key = line.left(equals).trimmed();
        if (const qsizetype mark = key.indexOf("[$"); mark > 0) key = key.left(mark).trimmed();
        if (key.isEmpty()) continue;
        found.append({group, key, line.mid(equals + 1).trimmed()});
    }
    return found;
}

std::optional<QByteArray> value(const QList<Entry>& entries, const QByteArray& group, const QByteArray& key) {
    for (const Entry& entry : entries)
        if (entry.group == group && entry.key == key) return entry.value;
    return std::nullopt;
}

} // namespace kestrove::KeyFile
