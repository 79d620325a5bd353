#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

// The desktop's own search index, where one runs: Tracker 3 (GNOME's file
// miner, asked over D-Bus through its library, in a module loaded on first
// use). It is only asked, never started: a desktop that doesn't run it gets
// the folder walk. Everything here may block on D-Bus: call it on a worker.
namespace SearchIndex {

// What to find below a folder: files whose name or text holds every word.
struct Request {
    QByteArray folder;   // absolute path; everything below it
    QStringList words;   // lower case; each in the file's name or in its text
    qsizetype limit = 5000;
};

class Index {
public:
    virtual ~Index() = default;
    // The index's name as users know it ("Tracker").
    virtual QString name() const = 0;
    // Whether its service runs now on the session bus.
    virtual bool isRunning() = 0;
    // The folders it keeps with everything below them (absolute paths).
    virtual QList<QByteArray> indexedFolders() = 0;
    // The paths of the indexed items that match, at most `limit`; none when
    // the service couldn't answer.
    virtual std::optional<QList<QByteArray>> find(const Request& request) = 0;
};

// Tracker's index; none when its module or library can't be loaded.
Index* tracker();

// Whether `folder` lies in (or is) one of the indexed folders.
bool covers(const QList<QByteArray>& indexed, const QByteArray& folder);

} // namespace SearchIndex
} // namespace kestrove
