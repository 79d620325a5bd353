#include "FileCore/Library/PictureWords.h"

// Interface only for now; the matching lands with the Library engine.
namespace kestrove::PictureWords {

Seen::Seen(const QString& text, const QStringList&) : text(text) {}
const QHash<QString, QStringList>& also() {
    static const QHash<QString, QStringList> table;
    return table;
}
QString stem(const QString& text) { return text; }
QSet<QString> meanings(const QString&) { return {}; }
QSet<QString> names(const QStringList&) { return {}; }
QSet<QString> pictures(const QStringList&, const QList<LibraryFile>&, const QHash<QString, Seen>&) { return {}; }

} // namespace kestrove::PictureWords
