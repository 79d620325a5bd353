#include "FileCore/Library/ContentSearch.h"

// Interface only for now; the look inside documents lands with the Library engine.
namespace kestrove::ContentSearch {

bool canAsk(const QStringList& words) {
    for (const QString& word : words)
        if (word.size() > 2) return true;
    return false;
}

QSet<QString> paths(const QStringList&, const QStringList&, qsizetype, const std::function<bool()>&) { return {}; }

} // namespace kestrove::ContentSearch
