/*
 * Keeps the pins in a map that answers every query, with a JSON file as its copy on disk. A change
 * edits the map under m_lock, then queues a write that copies the map when its turn comes. Writes
 * run one at a time under m_writeLock, which is taken before m_lock, and m_waitLock covers only
 * the count of writes still to come. The file is read once, at construction.
 */
#include "FileCore/FolderPins.h"

#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace kestrove {

namespace {

struct Loaded {
    QHash<QString, QStringList> map;
    bool damaged = false; // there, but not all of it could be read
};

// Reads what can be read: a folder entry that is not a list, or a name that
// is not a text, drops only itself.
Loaded load(const QByteArray& path) {
    Loaded loaded;
    const AtomicFile::ReadResult read = AtomicFile::readRegular(path);
    if (read.status == AtomicFile::ReadStatus::missing) return loaded;
    QJsonParseError error{};
    // A failed read leaves `error` at NoError, so the test below asks read.ok() as well. Both
    // kinds of failure give an empty map marked damaged, whereas a missing file is simply no pins.
    const QJsonDocument doc = read.ok() ? QJsonDocument::fromJson(read.data, &error) : QJsonDocument();
    if (!read.ok() || error.error != QJsonParseError::NoError || !doc.isObject()) {
        loaded.damaged = true;
        return loaded;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray()) {
            loaded.damaged = true;
            continue;
        }
        QStringList names;
        for (const QJsonValue& v : it.value().toArray()) {
            if (v.isString())
                names.append(v.toString());
            else
                loaded.damaged = true;
        }
        // The map never holds an empty list, here or in changeInMemory, so an empty map means no
        // pins at all. For example, ["x", 5] loads as x and marks the file damaged; [5] makes no
        // entry.
        if (!names.isEmpty()) loaded.map.insert(it.key(), names);
    }
    return loaded;
}

// The folder key and name of an item.
std::pair<QString, QString> keyAndName(const QUrl& item) {
    // For /a/b/x.txt this gives the key /a/b and the name x.txt. The key has to match folderKey of
    // the parent, or namesIn would miss pins made through item URLs.
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
    return {FileName::decode(FileUrl::parentPath(path)), FileName::decode(FileUrl::lastPathComponent(path))};
}

} // namespace

FolderPins::FolderPins(std::optional<QUrl> file)
    : m_file(file ? *file
                  : FileUrl::fromPath(FileUrl::joinPath(SupportPaths::supportFolder(), "Pins.json"))) {
    Loaded loaded = load(FileUrl::path(m_file));
    m_byFolder = std::move(loaded.map);
    m_damaged = loaded.damaged;
}

FolderPins& FolderPins::shared() {
    static FolderPins pins;
    return pins;
}

QString FolderPins::folderKey(const QUrl& folder) {
    return FileName::decode(FileUrl::standardizedPath(FileUrl::path(folder)));
}

QStringList FolderPins::namesIn(const QUrl& folder) const {
    const QString key = folderKey(folder);
    std::lock_guard guard(m_lock);
    return m_byFolder.value(key);
}

bool FolderPins::isPinned(const QUrl& item) const {
    const auto [key, name] = keyAndName(item);
    std::lock_guard guard(m_lock);
    const auto it = m_byFolder.constFind(key);
    return it != m_byFolder.constEnd() && it->contains(name);
}

// Applies the whole list under one lock, so a reader sees all of it or none. Adding a name already
// pinned leaves it in its place.
void FolderPins::changeInMemory(const QList<QUrl>& items, Edit edit) {
    std::lock_guard guard(m_lock);
    for (const QUrl& item : items) {
        const auto [key, name] = keyAndName(item);
        QStringList names = m_byFolder.value(key);
        if (edit == Edit::add) {
            if (!names.contains(name)) names.append(name);
        } else {
            names.removeAll(name);
        }
        if (names.isEmpty())
            m_byFolder.remove(key);
        else
            m_byFolder.insert(key, names);
    }
}

bool FolderPins::writeLocked() {
    QHash<QString, QStringList> copy;
    {
        // Copied under the lock and written without it, so queries don't wait for the disk. The
        // copy must be taken while m_writeLock is held, or an older one could be written last.
        std::lock_guard guard(m_lock);
        copy = m_byFolder;
    }
    const QByteArray path = FileUrl::path(m_file);
    if (m_damaged) {
        // What could not be read is kept beside the new file, never written over.
        if (AtomicFile::setAside(path).isEmpty() &&
            AtomicFile::readRegular(path).status != AtomicFile::ReadStatus::missing)
            return false;
        // Cleared only once the old file is out of the way or gone; until then each write stops
        // above and the next one tries again.
        m_damaged = false;
    }
    // No pins means no file, which load reads back as an empty, undamaged map.
    if (copy.isEmpty()) return ::unlink(path.constData()) == 0 || errno == ENOENT;
    SupportPaths::makeFolders(FileUrl::parentPath(path));
    QJsonObject object;
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return AtomicFile::write(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void FolderPins::writeSoon() {
    {
        std::lock_guard guard(m_waitLock);
        // Counted before the write is queued, so that a waitForWrites straight after a change
        // can't find zero. Two changes made before the first write runs are both stored by it, and
        // the second write stores the same pins again.
        ++m_writesToCome;
    }
    WorkPools::run(WorkPools::forPath(FileUrl::path(m_file)), [this] {
        {
            // The pins as they are once it is this write's turn: the newest.
            std::lock_guard writeGuard(m_writeLock);
            writeLocked();
        }
        // Counted down after the write whether or not it succeeded, so waiting tells that writes
        // have ended, not that they worked.
        std::lock_guard guard(m_waitLock);
        --m_writesToCome;
        m_written.notify_all();
    });
}

void FolderPins::pinSoon(const QList<QUrl>& items) {
    changeInMemory(items, Edit::add);
    writeSoon();
}

void FolderPins::unpinSoon(const QList<QUrl>& items) {
    changeInMemory(items, Edit::remove);
    writeSoon();
}

void FolderPins::renamedSoon(const QUrl& from, const QUrl& to) {
    if (!isPinned(from)) return;
    // The two URLs may lie in different folders: from /a/x to /b/y, x leaves the list of /a and y
    // joins that of /b.
    changeInMemory({from}, Edit::remove);
    changeInMemory({to}, Edit::add);
    writeSoon();
}

bool FolderPins::waitForWrites(int msecs) {
    std::unique_lock guard(m_waitLock);
    // The count is tested before sleeping and again at the timeout, so with nothing pending this
    // returns true at once. Writes queued during the wait are waited for too.
    return m_written.wait_for(guard, std::chrono::milliseconds(msecs),
                              [this] { return m_writesToCome == 0; });
}

} // namespace kestrove
