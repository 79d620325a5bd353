#pragma once

#include "FileCore/Library/LibraryFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrove {

// A Library search kept under a name: its text and its tab.
struct LibrarySavedSearch {
    QString id;
    QString name;
    QString text; // trimmed
    LibraryTab tab = LibraryTab::everything;

    LibrarySavedSearch() = default;
    LibrarySavedSearch(QString id, QString name, const QString& text, LibraryTab tab);

    // The text parsed afresh, so relative dates count from `now`.
    SearchQuery query(Date now, const SearchCalendar& calendar) const;
    // Same normal form of the text (white space runs as one space, folded) and same tab.
    bool asksTheSame(const LibrarySavedSearch& other) const;
    bool operator==(const LibrarySavedSearch&) const = default;
};

// The saved Library searches, oldest first; at most 24, one per distinct search.
struct LibrarySavedSearches {
    static constexpr qsizetype most = 24;
    static constexpr qsizetype longestName = 60;

    QList<LibrarySavedSearch> all;

    LibrarySavedSearches() = default;
    explicit LibrarySavedSearches(QList<LibrarySavedSearch> all);
    // The stored JSON form; an empty list for anything unreadable.
    static LibrarySavedSearches decoding(const std::optional<QByteArray>& bytes);
    std::optional<QByteArray> encoded() const;

    bool isFull() const { return all.size() >= most; }
    std::optional<LibrarySavedSearch> savedLike(const LibrarySavedSearch& search) const;
    // The entry that asks the same, or the new entry, or none when full.
    std::optional<LibrarySavedSearch> add(const LibrarySavedSearch& search);
    void remove(const QString& id);
    // The name as it would be saved; none when nothing is left.
    static std::optional<QString> cleaned(const QString& name);
};

} // namespace kestrove
