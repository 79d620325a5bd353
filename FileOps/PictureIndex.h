#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>

namespace kestrove {

// What pictures say and show, kept by path and made valid by the file's
// modification time, in "PictureIndex.json" in the support folder, so that
// an unchanged picture is never read twice. Operations run one at a time
// (callers on any thread, usually workers).
class PictureIndex {
public:
    struct Entry {
        double modified = 0; // seconds since 1970, as the caller gave it
        QString text;
        QStringList labels;
        bool operator==(const Entry&) const = default;
    };

    static PictureIndex& shared();
    // An index kept at `file` (loaded at once; unreadable means empty).
    explicit PictureIndex(QByteArray file);
    static QByteArray defaultPath();

    // The entry of the picture at `url` for its modification date: from the
    // store when it holds that exact time, else read now and stored (saved
    // after every 25 new entries). Never fails.
    Entry entryFor(const QUrl& url, Date modified);
    // Writes every entry atomically; a failure to write is ignored.
    void save();

    // How a picture is read (text, labels); unset: the system's text reader, no labels.
    std::function<Entry(const QUrl& url)> reader;

private:
    QByteArray m_file;
    std::mutex m_lock;
    QHash<QString, Entry> m_entries;
    int m_dirty = 0;
};

} // namespace kestrove
