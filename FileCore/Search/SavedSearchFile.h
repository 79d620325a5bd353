#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <optional>

namespace kestrove {

// A saved search as stored in a ".savedSearch" property-list file: the index
// query, where it searches (folder paths, or the computer scope) and, in
// files this program wrote, the query text as the user typed it. The files
// live in the user's saved-searches folder, where other programs that know
// the format may put theirs too.
struct SavedSearchFile {
    QString rawQuery;
    QStringList scopes;
    std::optional<QString> kestroveText;

    bool operator==(const SavedSearchFile&) const = default;

    // The scope string that stands for the whole computer.
    static inline const QString computerScope = QStringLiteral("kMDQueryScopeComputer");
    static inline const QString extension = QStringLiteral("savedSearch");
    // Files larger than this are not read.
    static constexpr int64_t sizeLimit = 1024 * 1024;

    // $XDG_DATA_HOME/Kestrove/Saved Searches (not created).
    static QByteArray folder();

    // The files of the folder whose extension is exactly "savedSearch",
    // ordered like the file manager orders names (case ignored, numbers by
    // value). Empty when the folder can't be listed. Reads the disk.
    static QList<QUrl> list();
    // None when the file can't be read, isn't an XML property list holding a
    // dictionary, or has no query.
    static std::optional<SavedSearchFile> read(const QUrl& file);
    // The same from the file's bytes.
    static std::optional<SavedSearchFile> fromData(const QByteArray& data);

    // The XML property list of the record.
    QByteArray data() const;
    // Writes the record as a new file named `name` (then "name 2", "name 3" …
    // while a name is taken) and gives its URL; an existing file is never
    // replaced. A "/" in the name becomes "-". On failure gives none and the
    // reason in `error`.
    std::optional<QUrl> write(const QString& name, QString* error = nullptr) const;
};

// The small part of the XML property-list format that the saved searches
// need: dictionaries (QVariantMap), arrays (QVariantList), strings, integers,
// reals, Booleans, dates (as their text) and data (QByteArray). A document
// type other than the plain "plist" one, entity declarations, nesting deeper
// than 64 levels and unknown elements make the whole document unreadable.
namespace PropertyList {

std::optional<QVariant> parse(const QByteArray& xml);

} // namespace PropertyList
} // namespace kestrove
