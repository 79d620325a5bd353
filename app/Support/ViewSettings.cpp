/*
 * Stores a view mode and a sort order for a folder as one small JSON object in a FolderMemory.
 * Reading turns the object into an Entry whose fields may each be missing, and order and mode
 * convert the stored strings back to their own types. A missing or unrecognised value gives none,
 * which leaves the choice of a default to the caller.
 */
#include "Support/ViewSettings.h"

#include "Support/FolderMemory.h"

#include <memory>

namespace kestrove::ViewSettings {

namespace {

FolderMemory& memory() {
    return FolderMemory::shared(QStringLiteral("FolderViewSettings"), limit);
}

std::optional<Entry> stored(const QUrl& folder) {
    if (auto object = memory().entry(FolderMemory::key(folder))) return Entry::fromJson(*object);
    return std::nullopt;
}

} // namespace

QJsonObject Entry::toJson() const {
    QJsonObject object;
    // Unset fields are left out, not written as null, so reading back gives an equal Entry.
    if (mode) object.insert(QStringLiteral("mode"), *mode);
    if (sortKey) object.insert(QStringLiteral("sortKey"), *sortKey);
    if (ascending) object.insert(QStringLiteral("ascending"), *ascending);
    return object;
}

Entry Entry::fromJson(const QJsonObject& object) {
    Entry entry;
    // A value of the wrong JSON type counts as missing and does not spoil the other fields.
    if (const QJsonValue v = object.value(QStringLiteral("mode")); v.isString()) entry.mode = v.toString();
    if (const QJsonValue v = object.value(QStringLiteral("sortKey")); v.isString()) entry.sortKey = v.toString();
    if (const QJsonValue v = object.value(QStringLiteral("ascending")); v.isBool()) entry.ascending = v.toBool();
    return entry;
}

void remember(const QUrl& folder, std::optional<ViewMode> mode, std::optional<FileSortOrder> order) {
    // Starts from what is stored, so remembering only a mode keeps the folder's sort order, and
    // the reverse.
    Entry entry = stored(folder).value_or(Entry{});
    if (mode) entry.mode = toString(*mode);
    if (order) {
        entry.sortKey = toString(order->key);
        entry.ascending = order->ascending;
    }
    memory().set(FolderMemory::key(folder), entry.toJson());
}

std::optional<FileSortOrder> order(const QUrl& folder) {
    const auto entry = stored(folder);
    if (!entry || !entry->sortKey) return std::nullopt;
    const auto key = sortKeyFromString(*entry->sortKey);
    if (!key) return std::nullopt;
    FileSortOrder order;
    order.key = *key;
    // An entry that has a sort key but no direction sorts ascending.
    order.ascending = entry->ascending.value_or(true);
    order.foldersFirst = Preferences::shared().foldersFirst();
    return order;
}

std::optional<ViewMode> mode(const QUrl& folder) {
    const auto entry = stored(folder);
    if (!entry || !entry->mode) return std::nullopt;
    return viewModeFromString(*entry->mode);
}

qsizetype count() {
    return memory().size();
}

void resetForTesting() {
    FolderMemory::resetSharedForTesting();
}

} // namespace kestrove::ViewSettings
