/*
 * Builds FileItem records and derives URLs, paths and types from them. make() reads one path's
 * status and passes it to fromStatus(), while fromListingOnly() serves entries without a status;
 * both settle directories through directoryKind(), which touches the disk only for names with a
 * bundle extension. Names are kept as decoded text and encoded back to bytes whenever a path is
 * needed.
 */
#include "FileCore/FileItem.h"

#include "platform/CustomIcon.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QMimeDatabase>
#include <fcntl.h>
#include <sys/stat.h>
#include <QSet>
#include <dirent.h>
#include <sys/stat.h>

namespace kestrove {

// customIcon is no parameter: it starts empty and has to be filled afterwards, as make() does with
// readCustomIcon().
FileItem::FileItem(uint64_t id_, QUrl parent_, QString name_, Kind kind_, int64_t size_,
                   int64_t allocatedSize_, Date created_, Date modified_, std::optional<Date> added_,
                   uint32_t flags_, std::optional<int64_t> entryCount_)
    : id(id_), parent(std::move(parent_)), name(std::move(name_)), kind(kind_), size(size_),
      allocatedSize(allocatedSize_), created(created_), modified(modified_), added(added_), flags(flags_),
      entryCount(entryCount_) {}

// A parent without a scheme, such as a default one, is handled like a local folder. Folders and
// packages get a trailing slash, so the same entry has another URL if its kind changes.
QUrl FileItem::url() const {
    if (parent.isLocalFile() || parent.scheme().isEmpty())
        return FileUrl::appending(parent, name, isDirectoryLike());
    // Server locations: same shape, path components as text.
    QUrl u = parent;
    QString p = u.path();
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    p += name;
    if (isDirectoryLike()) p += QLatin1Char('/');
    // path() and setPath() both work on decoded text by default, so a "%" in a name stays literal:
    // "50%.txt" becomes "50%25.txt" in the URL.
    u.setPath(p);
    return u;
}

// Joined as bytes, because a Linux file name need not be valid UTF-8 and the encoded name must
// lead back to the same entry.
QByteArray FileItem::path() const {
    return FileUrl::joinPath(FileUrl::path(parent), FileName::encode(name));
}

QString FileItem::extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at -1 (none) or 0 (a leading one) starts no extension, nor does a final dot.
    // "a.tar.GZ" gives "gz".
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot + 1).toLower();
}

QString FileItem::pathExtension() const {
    return extensionOf(name);
}

// Judged by kind and name alone; contents are never read. Links and folders are settled first, so
// a folder named "trip.jpg" is no picture. An extension the database doesn't know gives nullopt,
// while a file without one gets the general binary type.
std::optional<QMimeType> FileItem::contentType() const {
    static const QMimeDatabase db;
    switch (kind) {
    case Kind::symlink:
        return db.mimeTypeForName(QStringLiteral("inode/symlink"));
    case Kind::folder:
        return db.mimeTypeForName(QStringLiteral("inode/directory"));
    default:
        break;
    }
    if (!pathExtension().isEmpty()) {
        const QList<QMimeType> types = db.mimeTypesForFileName(name);
        if (types.isEmpty()) return std::nullopt;
        return types.first();
    }
    if (kind == Kind::package) return db.mimeTypeForName(QStringLiteral("inode/directory"));
    return db.mimeTypeForName(QStringLiteral("application/octet-stream"));
}

bool FileItem::hasBundleName(const QString& name) {
    // Folders that are shown and handled as one document. Linux has no type
    // registry for directories, so the known bundle extensions are fixed here.
    static const QSet<QString> packageExtensions = {
        QStringLiteral("app"),           QStringLiteral("bundle"),       QStringLiteral("framework"),
        QStringLiteral("plugin"),        QStringLiteral("kext"),         QStringLiteral("appex"),
        QStringLiteral("xpc"),           QStringLiteral("pkg"),          QStringLiteral("mpkg"),
        QStringLiteral("xcodeproj"),     QStringLiteral("xcworkspace"),  QStringLiteral("playground"),
        QStringLiteral("rtfd"),          QStringLiteral("pages"),        QStringLiteral("numbers"),
        QStringLiteral("key"),           QStringLiteral("sparsebundle"), QStringLiteral("photoslibrary"),
        QStringLiteral("band"),          QStringLiteral("logicx"),       QStringLiteral("fcpbundle"),
        QStringLiteral("imovielibrary"), QStringLiteral("scptd"),        QStringLiteral("qlgenerator"),
        QStringLiteral("mdimporter"),    QStringLiteral("prefPane"),     QStringLiteral("saver"),
        QStringLiteral("wdgt"),
    };
    // The same dot rule as extensionOf(), but the case is kept for the first lookup: "prefPane"
    // has a capital in the set and would be missed in lower case. The second lookup finds
    // spellings such as "APP".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return false;
    const QString ext = name.mid(dot + 1);
    if (packageExtensions.contains(ext)) return true;
    return packageExtensions.contains(ext.toLower());
}

std::optional<FileItem> FileItem::make(const QUrl& url) {
    const QByteArray p = FileUrl::path(url);
    const auto st = FileStatus::read(p);
    if (!st) return std::nullopt;
    const QByteArray nameBytes = FileUrl::lastPathComponent(p);
    const QByteArray parentPath = FileUrl::parentPath(p);
    // The root has no parent folder whose ".hidden" file could name it.
    const bool hidden = p != "/" && HiddenFile::namesIn(parentPath).contains(nameBytes);
    FileItem item = fromStatus(FileUrl::fromPath(parentPath, true), FileName::decode(nameBytes), *st, hidden);
    // Comes after the record is built, because it needs parent and name to form the path.
    item.readCustomIcon();
    return item;
}

// Returns without touching customIcon when the item isn't local or there is no store to ask.
void FileItem::readCustomIcon() {
    if (!parent.isLocalFile() || !CustomIcon::storeAvailable()) return;
    customIcon = CustomIcon::read(path());
}

// The name is tested first, which spares ordinary folders the system call. The lookup runs
// relative to parentFd, so an open parent folder needs no full path.
bool FileItem::isBundleFolder(int parentFd, const QByteArray& name) {
    if (!hasBundleName(FileName::decode(name))) return false;
    struct stat st {};
    // The no-follow flag covers the last component only: an Info.plist that is itself a link
    // doesn't count, but "Contents" may be one.
    return ::fstatat(parentFd, (name + "/Contents/Info.plist").constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// With AT_FDCWD the name may be a whole path, absolute or relative to the working directory. It
// must not end in a slash, since "x.app/" would give the extension "app/" and match nothing.
bool FileItem::isBundleFolder(const QByteArray& path) {
    return isBundleFolder(AT_FDCWD, path);
}

namespace {
// Testing the name here as well avoids building and encoding the path for each folder with an
// ordinary name.
FileItem::Kind directoryKind(const QUrl& parent, const QString& name) {
    const bool bundle = FileItem::hasBundleName(name) &&
                        FileItem::isBundleFolder(FileUrl::joinPath(FileUrl::path(parent), FileName::encode(name)));
    return bundle ? FileItem::Kind::package : FileItem::Kind::folder;
}
} // namespace

// Sockets, pipes and devices match none of the tests and stay Kind::other.
FileItem FileItem::fromStatus(QUrl parent, QString name, const FileStatus& st, bool hidden) {
    Kind kind = Kind::other;
    const bool isDirectory = S_ISDIR(st.mode);
    if (S_ISREG(st.mode))
        kind = Kind::file;
    else if (isDirectory)
        kind = directoryKind(parent, name);
    else if (S_ISLNK(st.mode))
        kind = Kind::symlink;
    uint32_t flags = st.isImmutable() ? immutableFlag : 0;
    if (hidden) flags |= hiddenFlag;
    // Sizes are those of files; directories report none.
    const int64_t size = isDirectory ? 0 : st.size;
    // Blocks are counted in units of 512 bytes whatever the file system's own block size: 8 blocks
    // are 4096 bytes. A sparse file can thus have less allocated than its size.
    const int64_t allocated = isDirectory ? 0 : st.blocks * 512;
    // parent and name are moved away here, so directoryKind() has to run before. The status's
    // `changed` time fills `added`.
    return FileItem(st.inode, std::move(parent), std::move(name), kind, size, allocated, st.birth,
                    st.modified, st.changed, flags, std::nullopt);
}

// A type the file system didn't supply (DT_UNKNOWN) leaves Kind::other. A directory may still
// cause a disk read for its bundle test; if that fails, it is a plain folder.
FileItem FileItem::fromListingOnly(QUrl parent, QString name, uint64_t inode, unsigned char type,
                                   bool hidden) {
    Kind kind = Kind::other;
    if (type == DT_REG)
        kind = Kind::file;
    else if (type == DT_DIR)
        kind = directoryKind(parent, name);
    else if (type == DT_LNK)
        kind = Kind::symlink;
    const uint32_t flags = statusUnavailableFlag | (hidden ? hiddenFlag : 0);
    return FileItem(inode, std::move(parent), std::move(name), kind, 0, 0, Date(), Date(), std::nullopt,
                    flags, std::nullopt);
}

// Equal records must hash equally, so nothing may be mixed in that operator== doesn't compare.
size_t qHash(const FileItem& item, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.id);
    seed = combine(seed, item.parent);
    seed = combine(seed, item.name);
    seed = combine(seed, uint8_t(item.kind));
    seed = combine(seed, item.size);
    seed = combine(seed, item.allocatedSize);
    seed = combine(seed, item.created);
    seed = combine(seed, item.modified);
    // Mixing in whether a value is present tells an unset optional from one that holds zero.
    seed = combine(seed, item.added.has_value());
    if (item.added) seed = combine(seed, *item.added);
    seed = combine(seed, item.flags);
    seed = combine(seed, item.entryCount.has_value());
    if (item.entryCount) seed = combine(seed, *item.entryCount);
    seed = combine(seed, item.customIcon);
    return seed;
}

} // namespace kestrove
