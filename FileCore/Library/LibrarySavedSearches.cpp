#include "FileCore/Library/LibrarySavedSearches.h"

// Interface only for now; the list's rules land with the Library engine.
namespace kestrove {

LibrarySavedSearch::LibrarySavedSearch(QString id, QString name, const QString& text, LibraryTab tab)
    : id(std::move(id)), name(std::move(name)), text(text.trimmed()), tab(tab) {}

SearchQuery LibrarySavedSearch::query(Date now, const SearchCalendar& calendar) const {
    return SearchQuery::parse(text, now, calendar);
}

bool LibrarySavedSearch::asksTheSame(const LibrarySavedSearch& other) const {
    return text == other.text && tab == other.tab;
}

LibrarySavedSearches::LibrarySavedSearches(QList<LibrarySavedSearch> list) : all(std::move(list)) {
    if (all.size() > most) all.resize(most);
}

LibrarySavedSearches LibrarySavedSearches::decoding(const std::optional<QByteArray>&) { return {}; }
std::optional<QByteArray> LibrarySavedSearches::encoded() const { return QByteArray("[]"); }

std::optional<LibrarySavedSearch> LibrarySavedSearches::savedLike(const LibrarySavedSearch& search) const {
    for (const LibrarySavedSearch& saved : all)
        if (saved.asksTheSame(search)) return saved;
    return std::nullopt;
}

std::optional<LibrarySavedSearch> LibrarySavedSearches::add(const LibrarySavedSearch& search) {
    if (auto existing = savedLike(search)) return existing;
    if (isFull()) return std::nullopt;
    all.append(search);
    return search;
}

void LibrarySavedSearches::remove(const QString& id) {
    all.removeIf([&](const LibrarySavedSearch& s) { return s.id == id; });
}

std::optional<QString> LibrarySavedSearches::cleaned(const QString& name) {
    const QString trimmed = name.simplified();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.left(longestName);
}

} // namespace kestrove
