#include "FileCore/TagLibrary.h"

#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <dirent.h>
#include <vector>

namespace kestrove::TagLibrary {

namespace {

bool sameName(const QString& a, const QString& b) {
    return a.toLower() == b.toLower();
}

// Deeper folders are not searched (each level holds one open folder).
constexpr int maxDepth = 256;

struct Walk {
    QByteArray wanted;
    const std::atomic<bool>* cancel;
    QString name;
    QList<QUrl> found;
    uint64_t device = 0;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    bool carries(const QByteArray& path) const {
        const auto value = ExtendedAttributes::get(path, Tags::attributeName);
        return value && value->contains(wanted) && Tags::decodeNames(*value).contains(name);
    }

    void folder(DirectoryReader& reader, const QByteArray& path, int depth) {
        DirectoryReader::Entry entry;
        while (!cancelled() && reader.next(entry)) {
            if (entry.name.empty() || entry.name.front() == '.') continue;
            const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                const auto status = FileStatus::read(reader.fd(), name.constData(), false);
                if (!status) continue;
                type = status->isDirectory() ? DT_DIR : status->isSymlink() ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK) continue; // links carry no tags and are not followed
            const QByteArray child = FileUrl::joinPath(path, name);
            const bool isFolder = type == DT_DIR;
            if (carries(child)) found.append(FileUrl::fromPath(child, isFolder));
            if (!isFolder || depth >= maxDepth) continue;
            const auto status = FileStatus::read(reader.fd(), name.constData(), false);
            if (!status || status->device != device) continue;
            DirectoryReader sub(reader.fd(), name.constData(), false);
            if (sub.isOpen()) folder(sub, child, depth + 1);
        }
    }
};

bool store(const QList<FileTag>& tags) {
    return setAll(tags);
}

} // namespace

std::optional<QList<FileTag>> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QList<FileTag> tags;
    for (const QJsonValue& value : doc.array()) {
        auto tag = FileTag::fromJson(value);
        if (!tag) return std::nullopt;
        tags.append(*tag);
    }
    return tags;
}

QByteArray encode(const QList<FileTag>& tags) {
    QJsonArray array;
    for (const FileTag& tag : tags)
        array.append(tag.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<FileTag> all() {
    const auto data = UserDefaults::standard().dataValue(QLatin1String(settingsKey));
    if (!data) return FileTag::standard();
    return decode(*data).value_or(FileTag::standard());
}

bool setAll(const QList<FileTag>& tags) {
    return UserDefaults::standard().setData(QLatin1String(settingsKey), encode(tags));
}

bool add(const FileTag& tag) {
    QList<FileTag> tags = all();
    for (const FileTag& t : tags)
        if (sameName(t.name, tag.name)) return true;
    tags.append(tag);
    return store(tags);
}

bool remove(const QString& name) {
    QList<FileTag> tags = all();
    tags.removeIf([&](const FileTag& t) { return t.name == name; });
    return store(tags);
}

QList<QUrl> filesTagged(const QString& name, const QList<QUrl>& roots, const std::atomic<bool>* cancel) {
    Walk walk;
    walk.name = name;
    walk.wanted = Tags::encodeNames({name});
    walk.cancel = cancel;
    if (name.isEmpty()) return {};
    const QList<QUrl> folders =
        roots.isEmpty() ? QList<QUrl>{FileUrl::fromPath(SupportPaths::home(), true)} : roots;
    for (const QUrl& root : folders) {
        if (walk.cancelled()) break;
        const QByteArray path = FileUrl::path(root);
        const auto status = FileStatus::read(path, true);
        if (!status || !status->isDirectory()) continue;
        walk.device = status->device;
        DirectoryReader reader(path);
        if (reader.isOpen()) walk.folder(reader, path, 1);
    }
    return walk.found;
}

Changed change(const QString& oldName, const FileTag& tag, const QList<QUrl>& roots,
               const std::atomic<bool>* cancel) {
    Changed result;
    for (const QUrl& url : filesTagged(oldName, roots, cancel)) {
        QList<FileTag> tags = Tags::read(url);
        const auto it = std::find_if(tags.begin(), tags.end(),
                                     [&](const FileTag& t) { return sameName(t.name, oldName); });
        if (it == tags.end()) continue;
        *it = tag;
        try {
            Tags::write(tags, url);
            ++result.rewritten;
        } catch (const TagError& error) {
            result.failures.append({url, error});
        }
    }
    QList<FileTag> library = all();
    for (FileTag& t : library)
        if (sameName(t.name, oldName)) t = tag;
    result.stored = store(library);
    return result;
}

} // namespace kestrove::TagLibrary
