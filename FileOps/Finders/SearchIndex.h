#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

// The desktop's own search index, where one runs: Tracker 3 (GNOME's file
// miner, asked over D-Bus through its library) or Baloo (KDE's, asked
// through its `baloosearch` program), in a module loaded on first use. An
// index is only asked, never started: a desktop that runs neither gets the
// folder walk. Everything here may block on D-Bus or a program: call it on
// a worker.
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
    // The index's name as users know it ("Tracker", "Baloo").
    virtual QString name() const = 0;
    // Whether its service runs now on the session bus.
    virtual bool isRunning() = 0;
    // The folders it keeps with everything below them (absolute paths).
    virtual QList<QByteArray> indexedFolders() = 0;
    // The paths of the indexed items that match, at most `limit`; none when
    // the service couldn't answer.
    virtual std::optional<QList<QByteArray>> find(const Request& request) = 0;

    // The files it knows to carry a tag of that name, and the folders whose
    // files it keeps tags of; none when it keeps no tags or can't answer.
    struct Tagged {
        QList<QByteArray> paths;
        QList<QByteArray> folders;
    };
    virtual std::optional<Tagged> tagged(const QString& name) {
        Q_UNUSED(name);
        return std::nullopt;
    }
};

// Tracker's and Baloo's index; none when the module or its library can't be loaded.
Index* tracker();
Index* baloo();
// The first of them whose service runs now, or none.
Index* running();

// Whether `folder` lies in (or is) one of the indexed folders.
bool covers(const QList<QByteArray>& indexed, const QByteArray& folder);

} // namespace SearchIndex
} // namespace kestrove
