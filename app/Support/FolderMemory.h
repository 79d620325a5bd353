#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <list>
#include <optional>

namespace kestrove {

// A per-folder memory kept in one settings key: a JSON object whose member
// names are standardised folder paths. Loaded once, rewritten whole on every
// change, and bounded: past the limit the least recently used entry goes,
// never the one just written.
class FolderMemory {
public:
    FolderMemory(QString settingsKey, qsizetype limit);

    // The application's one memory of a settings key, made on first use.
    static FolderMemory& shared(const QString& settingsKey, qsizetype limit);
    // Forgets every shared memory, so the next use reads the settings again (tests).
    static void resetSharedForTesting();

    // The standardised path of a folder URL: "." and ".." resolved, no
    // trailing slash.
    static QString key(const QUrl& folder);

    std::optional<QJsonObject> entry(const QString& path);
    // Stores (or, with nullopt, removes) the entry and writes the whole map.
    void set(const QString& path, const std::optional<QJsonObject>& value);
    qsizetype size();
    bool isEmpty() { return size() == 0; }

private:
    void load();
    void touch(const QString& path);
    void save();

    QString m_settingsKey;
    qsizetype m_limit;
    bool m_loaded = false;
    QHash<QString, QJsonObject> m_entries;
    // Least recently used first.
    std::list<QString> m_recency;
    QHash<QString, std::list<QString>::iterator> m_positions;
};

} // namespace kestrove
