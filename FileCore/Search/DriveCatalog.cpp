/*
 * Keeps a searchable record of what drives contain, usable while they are not mounted. index()
 * walks a volume and hands the result to store(), which writes two JSON files per drive into
 * directory(): a small record and the full entry list. drives() reads the records, entries() one
 * list, and search() runs through both, rebuilding a file item from each entry to put before the
 * matcher. The drive's id links the two files and is part of their names, so isValidID() comes
 * before such a path is built from it. Entry paths are relative to the drive's mount path.
 */
#include "FileCore/Search/DriveCatalog.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/DriveInfo.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"
#include "platform/UDisks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <unistd.h>

namespace kestrove::DriveCatalog {

namespace {

const QByteArray driveSuffix = ".drive";
const QByteArray listSuffix = ".list";

// index() asks this for items at every depth, not just the top of the volume. The prefix test
// covers per-user trash folders such as ".Trash-1000".
bool skipped(const QString& name) {
    return name == u".Spotlight-V100" || name == u".fseventsd" || name == u".Trashes" ||
           name == u".DocumentRevisions-V100" || name == u".Trash" || name.startsWith(u".Trash-");
}

QByteArray driveFile(const QString& id) {
    return directory() + '/' + FileName::encode(id) + driveSuffix;
}

QByteArray listFile(const QString& id) {
    return directory() + '/' + FileName::encode(id) + listSuffix;
}

// A stored file: its bytes, or none when it is missing or unreadable; one
// that is there but can't be read as a regular file of a sane size stays
// where it is.
std::optional<QByteArray> readStored(const QByteArray& path, int64_t limit) {
    AtomicFile::ReadResult result = AtomicFile::readRegular(path, limit);
    if (!result.ok()) return std::nullopt;
    return std::move(result.data);
}

// JSON numbers are tested by a round trip through qint64: 3.0 passes, while 3.5 becomes 3 and no
// longer matches.
bool isInteger(const QJsonValue& value) {
    if (!value.isDouble()) return false;
    const double d = value.toDouble();
    return d == double(qint64(d));
}

// "/dev/disk/by-…" link names escape bytes as "\xHH".
QString unescapeLinkName(const QByteArray& name) {
    // Bytes are gathered first and decoded as UTF-8 at the end, because one character may be
    // spread over several escapes: "\xc3\xa9" is a single "é".
    QByteArray out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // Both hex digits must be present. "My\x20Disk" gives "My Disk": the step of 3 plus the
        // loop's own increment passes the four characters of the escape. Anything that doesn't
        // parse is copied as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            bool ok = false;
            const int byte = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(byte));
                i += 3;
                continue;
            }
        }
        out.append(name[i]);
    }
    return QString::fromUtf8(out);
}

// The name of the link in /dev/disk/<folder> that leads to `device`.
std::optional<QString> linkTo(const char* folder, const QByteArray& device) {
    // Both sides are resolved before comparing, since the device path may itself be a link, as
    // those under /dev/mapper usually are.
    const QByteArray real = FileCalls::realPath(device);
    if (real.isEmpty()) return std::nullopt;
    QList<FileItem> links;
    try {
        links = DirectoryLister::list(FileUrl::fromPath(QByteArray("/dev/disk/") + folder, true));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const FileItem& link : links)
        if (FileCalls::realPath(link.path()) == real) return unescapeLinkName(FileName::encode(link.name));
    return std::nullopt;
}

// Either part can be missing on its own: no uuid is nullopt, no label is an empty string.
struct VolumeNames {
    std::optional<QString> uuid;
    QString label;
};

// UDisks is asked first; the links under /dev/disk then fill in only what it left open, so a
// system without the service still gets names for ordinary devices.
VolumeNames volumeNames(const QByteArray& path) {
    VolumeNames names;
    const std::optional<MountEntry> mount = MountTable::entryFor(path);
    if (!mount) return names;
    if (const std::optional<UDisks::Objects> objects = UDisks::managedObjects()) {
        if (const auto device = DriveInfo::select(*objects, *mount)) {
            const QString uuid = device->block.value(QStringLiteral("IdUUID")).toString();
            if (!uuid.isEmpty()) names.uuid = uuid;
            const QVariant label = device->block.value(QStringLiteral("IdLabel"));
            // The label is accepted both as raw bytes and as a string; bytes are read as UTF-8.
            names.label = label.typeId() == QMetaType::QByteArray ? QString::fromUtf8(label.toByteArray())
                                                                  : label.toString();
        }
    }
    // A source that isn't a device path, such as a network share, has no link to find, so whatever
    // is known by now is the answer.
    if (!mount->source.startsWith("/dev/")) return names;
    if (!names.uuid) names.uuid = linkTo("by-uuid", mount->source);
    if (names.label.isEmpty()) names.label = linkTo("by-label", mount->source).value_or(QString());
    return names;
}

// Plain order of Unicode scalars after canonical composition.
bool nameLess(const QString& a, const QString& b) {
    // Composition makes "é" equal to "e" with a combining accent. Comparing scalars instead of
    // UTF-16 units puts U+FF21 before U+1F600, whose first unit, 0xD83D, would otherwise sort
    // lower.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

} // namespace

QByteArray directory() {
    return SupportPaths::supportFolder() + "/Catalog";
}

// The id becomes part of a path, so a slash or NUL would change which file is meant. mountPoint()
// appends it bare to /dev/disk/by-uuid/, where ".." would name the parent folder.
bool isValidID(const QString& id) {
    if (id.isEmpty() || id.size() > 200 || id == u"." || id == u"..") return false;
    for (QChar c : id)
        if (c == u'/' || c == QChar(0) || c == u'\n' || c == u'\r') return false;
    return true;
}

std::optional<QString> volumeID(const QUrl& url) {
    return volumeNames(FileUrl::path(url)).uuid;
}

std::optional<QByteArray> mountPoint(const QString& volumeUUID) {
    if (!isValidID(volumeUUID)) return std::nullopt;
    // An empty result means that no link of that name resolves, so there is no device to look for
    // in the mount table.
    const QByteArray device = FileCalls::realPath("/dev/disk/by-uuid/" + FileName::encode(volumeUUID));
    if (device.isEmpty()) return std::nullopt;
    std::optional<QByteArray> found;
    // Only entries with root "/" count, and a later match replaces an earlier one, so the last in
    // table order is returned.
    for (const MountEntry& entry : MountTable::read())
        if (entry.source == device && entry.root == "/") found = entry.mountPoint;
    return found;
}

// --- The file formats ---

QByteArray encode(const Drive& drive) {
    QJsonObject object;
    object.insert(QStringLiteral("id"), drive.id);
    object.insert(QStringLiteral("name"), drive.name);
    // Reference seconds here pair with fromReference() in decodeDrive(), whereas an entry's
    // `modified` is in Unix seconds. Changing one side alone would shift the dates of stored
    // catalogs.
    object.insert(QStringLiteral("indexed"), drive.indexed.referenceSeconds());
    object.insert(QStringLiteral("fileCount"), qint64(drive.fileCount));
    object.insert(QStringLiteral("totalBytes"), qint64(drive.totalBytes));
    object.insert(QStringLiteral("mountPath"), FileName::decode(drive.mountPath));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray encode(const QList<Entry>& entries) {
    QJsonArray array;
    for (const Entry& entry : entries) {
        QJsonObject object;
        object.insert(QStringLiteral("path"), entry.path);
        object.insert(QStringLiteral("size"), qint64(entry.size));
        object.insert(QStringLiteral("modified"), entry.modified);
        object.insert(QStringLiteral("isFolder"), entry.isFolder);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A required field that is missing or of the wrong type rejects the record, and drives() then sets
// the file aside. Only mountPath is optional.
std::optional<Drive> decodeDrive(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue indexed = object.value(QStringLiteral("indexed"));
    const QJsonValue fileCount = object.value(QStringLiteral("fileCount"));
    const QJsonValue totalBytes = object.value(QStringLiteral("totalBytes"));
    if (!id.isString() || !name.isString() || !indexed.isDouble() || !isInteger(fileCount) ||
        !isInteger(totalBytes))
        return std::nullopt;
    Drive drive;
    drive.id = id.toString();
    drive.name = name.toString();
    drive.indexed = Date::fromReference(indexed.toDouble());
    drive.fileCount = fileCount.toInteger();
    drive.totalBytes = totalBytes.toInteger();
    const QJsonValue mount = object.value(QStringLiteral("mountPath"));
    // A path that is absent or not absolute leaves mountPath empty, which drives() takes as the
    // sign to fill in a default.
    if (mount.isString() && mount.toString().startsWith(u'/'))
        drive.mountPath = FileName::encode(mount.toString());
    return drive;
}

// One bad element rejects the whole list instead of being skipped, so a caller never gets part of
// a damaged list.
std::optional<QList<Entry>> decodeEntries(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    const QJsonArray array = document.array();
    QList<Entry> entries;
    entries.reserve(array.size());
    // The keys are made once, outside a loop that may run over a very long list.
    const QString pathKey = QStringLiteral("path"), sizeKey = QStringLiteral("size"),
                  modifiedKey = QStringLiteral("modified"), folderKey = QStringLiteral("isFolder");
    for (const QJsonValue& value : array) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue path = object.value(pathKey);
        const QJsonValue size = object.value(sizeKey);
        const QJsonValue modified = object.value(modifiedKey);
        const QJsonValue isFolder = object.value(folderKey);
        if (!path.isString() || !isInteger(size) || !modified.isDouble() || !isFolder.isBool())
            return std::nullopt;
        entries.append(Entry{path.toString(), size.toInteger(), modified.toDouble(), isFolder.toBool()});
    }
    return entries;
}

// The list is written before the record because drives() discovers a drive by its record. The
// second write is tried even when the first fails, and true means both succeeded. Mode 0600 keeps
// the names of a user's files from other accounts.
bool store(const Drive& drive, const QList<Entry>& entries) {
    if (!isValidID(drive.id)) return false;
    SupportPaths::makeFolders(directory());
    const bool list = AtomicFile::write(listFile(drive.id), encode(entries), 0600);
    const bool record = AtomicFile::write(driveFile(drive.id), encode(drive), 0600);
    return list && record;
}

// --- Reading ---

QList<Drive> drives() {
    QList<FileItem> files;
    try {
        // A catalog folder that can't be listed, for instance because nothing was ever stored,
        // counts as no drives.
        files = DirectoryLister::list(FileUrl::fromPath(directory(), true));
    } catch (const std::exception&) {
        return {};
    }
    QList<Drive> result;
    for (const FileItem& file : files) {
        const QByteArray name = FileName::encode(file.name);
        // A file called just ".drive" has no id in front of the suffix.
        if (!name.endsWith(driveSuffix) || name.size() == driveSuffix.size()) continue;
        const QByteArray path = file.path();
        const std::optional<QByteArray> data = readStored(path, driveSizeLimit);
        // A file that can't be read is passed over and left in place; only one that was read but
        // doesn't decode is set aside below.
        if (!data) continue;
        std::optional<Drive> drive = decodeDrive(*data);
        if (!drive) {
            AtomicFile::setAside(path);
            continue;
        }
        // A record whose id isn't its file's name belongs to no files of ours.
        if (!isValidID(drive->id) || FileName::encode(drive->id) + driveSuffix != name) continue;
        // A record without a mount path gets one from its name, "Backup" giving "/media/Backup",
        // so that item() has an absolute folder to build on.
        if (drive->mountPath.isEmpty()) drive->mountPath = "/media/" + FileName::encode(drive->name);
        result.append(std::move(*drive));
    }
    // Drives with equal names keep the order in which the folder listed them.
    std::stable_sort(result.begin(), result.end(),
                     [](const Drive& a, const Drive& b) { return nameLess(a.name, b.name); });
    return result;
}

// An invalid id, a missing list and a damaged one all look like an empty drive to the caller.
QList<Entry> entries(const Drive& drive) {
    if (!isValidID(drive.id)) return {};
    const QByteArray path = listFile(drive.id);
    const std::optional<QByteArray> data = readStored(path, listSizeLimit);
    if (!data) return {};
    std::optional<QList<Entry>> decoded = decodeEntries(*data);
    if (!decoded) {
        AtomicFile::setAside(path);
        return {};
    }
    return std::move(*decoded);
}

namespace {

// An entry's item, its folder's URL made once for a run of entries in one folder.
class ItemMaker {
public:
    explicit ItemMaker(const Drive& drive) : m_drive(drive) {}
    FileItem operator()(const Entry& entry) {
        const qsizetype slash = entry.path.lastIndexOf(u'/');
        // For "Photos/2020/a.jpg" the last slash is at 11, so the folder is "Photos/2020" and the
        // name starts at 12. A plain "a.jpg" has no slash and belongs directly to the mount path.
        const QStringView folder = slash > 0 ? QStringView(entry.path).left(slash) : QStringView();
        // m_made is needed for a first entry at the top level: its empty folder equals the initial
        // m_folder, and m_parent would be used before it was set.
        if (!m_made || folder != m_folder) {
            m_folder = folder.toString();
            QByteArray parent = m_drive.mountPath;
            if (!m_folder.isEmpty()) parent = FileUrl::joinPath(parent, FileName::encode(m_folder));
            m_parent = FileUrl::fromPath(parent, true);
            m_made = true;
        }
        const Date modified = Date::fromUnix(entry.modified);
        // An entry stores one size and one time, so each serves for two of the item's values.
        // Whatever isn't a folder comes back as a file.
        return FileItem(0, m_parent, slash < 0 ? entry.path : entry.path.mid(slash + 1),
                        entry.isFolder ? FileItem::Kind::folder : FileItem::Kind::file, entry.size,
                        entry.size, modified, modified, std::nullopt, 0, std::nullopt);
    }

private:
    // Held by reference, so the drive must outlive the maker.
    const Drive& m_drive;
    bool m_made = false;
    QString m_folder;
    QUrl m_parent;
};

} // namespace

FileItem item(const Drive& drive, const Entry& entry) {
    return ItemMaker(drive)(entry);
}

// Results follow the order of drives(), then the stored order of each list. The matcher sees an
// item with its full path under the mount path, whether or not the drive is attached.
QList<std::pair<Drive, Entry>> search(const Matcher& matches, qsizetype limit) {
    // A limit of zero or less is treated as 1.
    limit = std::max<qsizetype>(limit, 1);
    QList<std::pair<Drive, Entry>> found;
    for (const Drive& drive : drives()) {
        ItemMaker make(drive);
        for (const Entry& entry : entries(drive)) {
            if (!matches(make(entry))) continue;
            found.append({drive, entry});
            // Returning here also spares reading the lists of the remaining drives.
            if (found.size() >= limit) return found;
        }
    }
    return found;
}

// The list goes first: if only that removal happens, the drive is still shown, with no entries,
// and can be forgotten again. An orphaned list would never be found by drives(). A file already
// gone is no error.
void forget(const Drive& drive) {
    if (!isValidID(drive.id)) return;
    ::unlink(listFile(drive.id).constData());
    ::unlink(driveFile(drive.id).constData());
}

// --- Indexing ---

std::optional<Drive> index(const QUrl& volume, const std::optional<QString>& id,
                           const std::function<bool()>& isCancelled) {
    const QByteArray root = FileUrl::standardizedPath(FileUrl::path(volume));
    VolumeNames names;
    // A given id wins over the volume's own UUID, and the volume is then asked for its label
    // alone. Either way the lookup, which may query UDisks, runs once.
    if (!id) names = volumeNames(root);
    const std::optional<QString> identifier = id ? id : names.uuid;
    if (!identifier || !isValidID(*identifier)) return std::nullopt;
    if (id) names.label = volumeNames(root).label;

    // Relative paths are carried as bytes and decoded only when an entry is made, so names are
    // joined in the form the file system uses.
    struct Folder {
        QUrl url;
        QByteArray relative; // empty for the root
    };
    QList<Folder> stack{{FileUrl::fromPath(root, true), {}}};
    QList<Entry> list;
    int64_t total = 0;
    // Folders are taken from the end, so the one added last is listed next. The entries of one
    // folder still stand together in the list, which lets ItemMaker reuse its folder URL.
    while (!stack.isEmpty() && list.size() < entryLimit) {
        const Folder folder = stack.takeLast();
        // Asked once per folder and before anything is written, so cancelling leaves an earlier
        // catalog of this drive untouched.
        if (isCancelled && isCancelled()) return std::nullopt;
        QList<FileItem> items;
        try {
            DirectoryLister::list(folder.url, DirectoryLister::defaultBatchSize,
                                  [&items](QList<FileItem>& batch) {
                                      // Batches are collected apart from `list`, so a listing that
                                      // fails halfway adds nothing. The folder's own entry, made
                                      // while listing its parent, stays.
                                      items.append(std::move(batch));
                                      return true;
                                  });
        } catch (const std::exception&) {
            continue; // nothing of an unreadable folder is kept
        }
        for (const FileItem& item : std::as_const(items)) {
            if (skipped(item.name)) continue;
            // Reaching entryLimit ends the walk but not the indexing: what was gathered so far is
            // stored.
            if (list.size() >= entryLimit) break;
            const QByteArray nameBytes = FileName::encode(item.name);
            const QByteArray relative =
                folder.relative.isEmpty() ? nameBytes : folder.relative + '/' + nameBytes;
            const bool isFolder = item.kind == FileItem::Kind::folder;
            list.append(Entry{FileName::decode(relative), item.size, item.modified.unixSeconds(), isFolder});
            total += item.size;
            // Only items of kind folder are entered; the others are just listed.
            if (isFolder) stack.append({item.url(), relative});
        }
    }

    Drive drive;
    drive.id = *identifier;
    // Without a label the last part of the path names the drive: "/media/Backup" gives "Backup".
    drive.name = names.label.isEmpty() ? FileName::decode(FileUrl::lastPathComponent(root)) : names.label;
    drive.indexed = Date::now();
    // Folders are counted too, as each has an entry of its own.
    drive.fileCount = list.size();
    drive.totalBytes = total;
    drive.mountPath = root;
    store(drive, list);
    return drive;
}

} // namespace kestrove::DriveCatalog
