#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The files and folders the user collects from anywhere ("Add to Stack") and
// later copies or moves into one folder in a single transfer. The items are
// kept normalized: standardized file URLs, none twice, and none inside
// another stacked folder.
class FileStack {
public:
    FileStack() = default;
    // The stack made by adding `items` one by one.
    explicit FileStack(const QList<QUrl>& items);

    const QList<QUrl>& items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype count() const { return m_items.size(); }

    // Adds each URL in order (standardized), skipping one already stacked or
    // lying inside a stacked folder; a new folder takes in the stacked items
    // inside it. Returns how many were appended.
    int add(const QList<QUrl>& urls);
    // Removes every item naming the same place as `url`.
    void remove(const QUrl& url);
    void clear() { m_items.clear(); }
    // Removes the items that no longer exist (the default test follows
    // symbolic links, so a dangling link counts as missing). Returns how many.
    using ExistenceTest = std::function<bool(const QUrl&)>;
    int dropMissing(const ExistenceTest& exists = {});

    // How many distinct folders hold the items.
    int folderCount() const;
    // "Empty", “name” for one item, "5 items" or "5 items from 3 folders".
    QString summary() const;
    // The items that can't be pasted into `destination`: the destination
    // itself and every stacked folder that contains it.
    QList<QUrl> conflictsPastingInto(const QUrl& destination) const;

    // {"items":[URL text, …]}; decoding takes the list unchanged.
    QJsonObject toJson() const;
    static std::optional<FileStack> fromJson(const QJsonValue& value);

    bool operator==(const FileStack&) const = default;

private:
    QList<QUrl> m_items;
};

} // namespace kestrove
