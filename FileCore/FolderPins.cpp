#include "FileCore/FolderPins.h"

#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

namespace kestrove {

namespace {

QHash<QString, QStringList> load(const QByteArray& path) {
    QHash<QString, QStringList> map;
    const auto data = AtomicFile::read(path);
    if (!data) return map;
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject()) return map;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray()) return {};
        QStringList names;
        for (const QJsonValue& v : it.value().toArray()) {
            if (!v.isString()) return {};
            names.append(v.toString());
        }
        if (!names.isEmpty()) map.insert(it.key(), names);
    }
    return map;
}

// The folder key and name of an item.
std::pair<QString, QString> keyAndName(const QUrl& item) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
    return {FileName::decode(FileUrl::parentPath(path)), FileName::decode(FileUrl::lastPathComponent(path))};
}

} // namespace

FolderPins::FolderPins(std::optional<QUrl> file)
    : m_file(file ? *file
                  : FileUrl::fromPath(FileUrl::joinPath(SupportPaths::supportFolder(), "Pins.json"))) {
    m_byFolder = load(FileUrl::path(m_file));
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

void FolderPins::pin(const QList<QUrl>& items) {
    change(items, Edit::add);
}

void FolderPins::unpin(const QList<QUrl>& items) {
    change(items, Edit::remove);
}

void FolderPins::renamed(const QUrl& from, const QUrl& to) {
    if (!isPinned(from)) return;
    unpin({from});
    pin({to});
}

void FolderPins::change(const QList<QUrl>& items, Edit edit) {
    // Held across the write so that the file always ends with the latest change.
    std::lock_guard writeGuard(m_writeLock);
    QHash<QString, QStringList> copy;
    {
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
        copy = m_byFolder;
    }
    const QByteArray path = FileUrl::path(m_file);
    SupportPaths::makeFolders(FileUrl::parentPath(path));
    if (copy.isEmpty()) {
        ::unlink(path.constData());
        return;
    }
    QJsonObject object;
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    AtomicFile::write(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace kestrove
