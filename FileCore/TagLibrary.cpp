/*
 * Keeps the list of offered tags in the user settings, and finds and rewrites the files that carry
 * a tag. A search has two stages sharing one Walk: paths named by the index are checked first,
 * then the folders it doesn't cover are walked. Both stages confirm a file by its own attribute
 * and list it once. change() builds on that search, rewriting the files found and then the stored
 * list.
 */
#include "FileCore/TagLibrary.h"

#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <dirent.h>
#include <vector>

namespace kestrove::TagLibrary {

namespace {

// Ignores letter case, while remove() and the file search compare names exactly.
bool sameName(const QString& a, const QString& b) {
    return a.toLower() == b.toLower();
}

// Deeper folders are not searched (each level holds one open folder).
constexpr int maxDepth = 256;

// Expects both paths without a trailing slash; a folder counts as below itself. The added '/'
// keeps "/home/ab" from counting as below "/home/a", and "/" needs its own test because adding a
// slash would give "//".
bool isBelow(const QByteArray& path, const QByteArray& folder) {
    return folder == "/" || path == folder || path.startsWith(folder + '/');
}

QByteArray withoutTrailingSlash(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The state of one search. `device` is set anew for each root, while `seen` and `found` last for
// the whole search, so overlapping roots still give each path once.
struct Walk {
    QByteArray wanted;
    const std::atomic<bool>* cancel;
    QString name;
    QList<QUrl> found;
    QSet<QByteArray> seen; // a folder mounted twice is walked twice, each file counted once
    uint64_t device = 0;
    QList<QByteArray> covered; // the index's folders: not walked

    // Relaxed order is enough, as the flag only asks for a stop and no other data depends on it.
    // With a null `cancel` the search runs to its end.
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    bool carries(const QByteArray& path) const {
        const auto value = ExtendedAttributes::get(path, Tags::attributeName);
        // A cheap search of the raw bytes comes before decoding. A hit may lie inside a longer
        // name, so the decoded names decide. This relies on one encoded name appearing unchanged
        // within an encoded list of several.
        return value && value->contains(wanted) && Tags::decodeNames(*value).contains(name);
    }

    bool isCovered(const QByteArray& path) const {
        return std::any_of(covered.cbegin(), covered.cend(),
                           [&path](const QByteArray& folder) { return isBelow(path, folder); });
    }

    void add(const QByteArray& path, bool isFolder) {
        if (!seen.contains(path)) {
            seen.insert(path);
            found.append(FileUrl::fromPath(path, isFolder));
        }
    }

    void folder(DirectoryReader& reader, const QByteArray& path, int depth) {
        DirectoryReader::Entry entry;
        while (!cancelled() && reader.next(entry)) {
            if (entry.name.empty()) continue;
            const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                // Some file systems leave the type out of the directory entry, so it is looked up
                // here. Whatever is neither a folder nor a link then counts as a file.
                const auto status = FileStatus::read(reader.fd(), name.constData(), false);
                if (!status) continue;
                type = status->isDirectory() ? DT_DIR : status->isSymlink() ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK) continue; // links carry no tags and are not followed
            const QByteArray child = FileUrl::joinPath(path, name);
            const bool isFolder = type == DT_DIR;
            // Comes before the tag test, so a covered folder's own tag is left to the index as
            // well as its contents.
            if (isFolder && isCovered(child)) continue;
            // Folders can carry tags too. Testing before the limits below means that a mount point
            // or a folder at the depth limit is still listed, though not entered.
            if (carries(child)) add(child, isFolder);
            // Roots are read at depth 1, so entries of a folder at depth 256 are still tested but
            // its subfolders are not opened.
            if (!isFolder || depth >= maxDepth) continue;
            const auto status = FileStatus::read(reader.fd(), name.constData(), false);
            // A different device number marks another file system, which is not entered from here.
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
    // Data that can't be decoded counts as nothing stored, whereas a stored empty array stays an
    // empty library.
    return decode(*data).value_or(FileTag::standard());
}

bool setAll(const QList<FileTag>& tags) {
    return UserDefaults::standard().setData(QLatin1String(settingsKey), encode(tags));
}

bool add(const FileTag& tag) {
    QList<FileTag> tags = all();
    // A tag already there under that name is kept as it is, and nothing is stored.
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

QList<QUrl> tagPlaces(const QByteArray& home, const QList<MountEntry>& mounts) {
    const QByteArray own = withoutTrailingSlash(home);
    QList<QUrl> places{FileUrl::fromPath(own, true)};
    QSet<QByteArray> seen{own};
    for (const MountEntry& mount : mounts) {
        const QByteArray& point = mount.mountPoint;
        const bool where = isBelow(point, own) || point.startsWith("/media/") || point.startsWith("/run/media/") ||
                           point.startsWith("/mnt/");
        // `seen` starts with the home folder, so a home on its own partition isn't listed twice.
        // Sources such as "tmpfs" or "server:/share" fail the "/dev/" test.
        if (!where || !mount.source.startsWith("/dev/") || seen.contains(point)) continue;
        seen.insert(point);
        places.append(FileUrl::fromPath(point, true));
    }
    return places;
}

QList<QUrl> filesTagged(const QString& name, const QList<QUrl>& roots, const std::atomic<bool>* cancel,
                        const Index* index) {
    Walk walk;
    walk.name = name;
    walk.wanted = Tags::encodeNames({name});
    walk.cancel = cancel;
    if (name.isEmpty()) return {};
    const QList<QUrl> folders = roots.isEmpty() ? tagPlaces(SupportPaths::home(), MountTable::read()) : roots;
    QList<QByteArray> rootPaths;
    for (const QUrl& root : folders)
        rootPaths.append(withoutTrailingSlash(FileUrl::path(root)));
    // What the index finds in the folders it keeps, each file checked; those
    // folders are then left out of the walk.
    if (index && index->tagged)
        if (const std::optional<QList<QByteArray>> indexed = index->tagged(name)) {
            // Filled before the loop below, which tests against it. When the index gives none,
            // this stays empty and everything is walked; an empty list is an answer, and the
            // index's folders are still skipped.
            for (const QByteArray& folder : index->folders)
                if (!folder.isEmpty()) walk.covered.append(withoutTrailingSlash(folder));
            for (const QByteArray& path : *indexed) {
                if (walk.cancelled()) break;
                const bool inRoots = std::any_of(rootPaths.cbegin(), rootPaths.cend(),
                                                 [&path](const QByteArray& root) { return isBelow(path, root); });
                // Paths outside the covered folders are left to the walk. carries() drops a file
                // that has lost the tag since it was indexed.
                if (!inRoots || !walk.isCovered(path) || !walk.carries(path)) continue;
                const auto status = FileStatus::read(path, false);
                if (status && !status->isSymlink()) walk.add(path, status->isDirectory());
            }
        }
    for (const QByteArray& path : rootPaths) {
        if (walk.cancelled()) break;
        if (walk.isCovered(path)) continue;
        // A root that is a link is followed, unlike the entries met during the walk.
        const auto status = FileStatus::read(path, true);
        if (!status || !status->isDirectory()) continue;
        walk.device = status->device;
        DirectoryReader reader(path);
        if (reader.isOpen()) walk.folder(reader, path, 1);
    }
    return walk.found;
}

Changed change(const QString& oldName, const FileTag& tag, const QList<QUrl>& roots,
               const std::atomic<bool>* cancel, const Index* index) {
    Changed result;
    // The search is complete before the first file is rewritten, so the writes can't disturb the
    // walk.
    for (const QUrl& url : filesTagged(oldName, roots, cancel, index)) {
        QList<FileTag> tags = Tags::read(url);
        const auto it = std::find_if(tags.begin(), tags.end(),
                                     [&](const FileTag& t) { return sameName(t.name, oldName); });
        // The tags were read afresh, so a file that lost the tag since the search is passed over
        // and counted neither as rewritten nor as failed.
        if (it == tags.end()) continue;
        *it = tag;
        try {
            Tags::write(tags, url);
            ++result.rewritten;
        } catch (const TagError& error) {
            // One file's failure is recorded and the rest still get their turn.
            result.failures.append({url, error});
        }
    }
    // Runs whatever happened to the files. A tag that isn't in the library is not added to it.
    QList<FileTag> library = all();
    for (FileTag& t : library)
        if (sameName(t.name, oldName)) t = tag;
    result.stored = store(library);
    return result;
}

} // namespace kestrove::TagLibrary
