#pragma once

#include "platform/Date.h"

#include <QHashFunctions>
#include <QMimeType>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

struct FileStatus;

// The one record of a file-system entry that the whole system passes around:
// a plain value, compared and hashed by all its fields.
class FileItem {
public:
    enum class Kind : uint8_t { file = 0, folder = 1, package = 2, symlink = 3, other = 4 };

    // Bits of `flags` that the record reads. Linux has no BSD flags: the
    // listing maps the immutable attribute to `immutableFlag` and names in the
    // folder's ".hidden" file to `hiddenFlag`.
    static constexpr uint32_t immutableFlag = 0x2;       // UF_IMMUTABLE
    static constexpr uint32_t hiddenFlag = 0x8000;       // UF_HIDDEN
    static constexpr uint32_t datalessFlag = 0x40000000; // SF_DATALESS
    // The entry's status could not be read: the record holds only what the
    // folder's listing gave (name, kind when known, inode); sizes and dates are 0.
    static constexpr uint32_t statusUnavailableFlag = 0x100;

    uint64_t id = 0; // inode number; 0 when unknown
    QUrl parent;     // URL of the folder holding the entry
    QString name;    // lossless-decoded name (see FileName)
    Kind kind = Kind::file;
    int64_t size = 0;          // logical size in bytes
    int64_t allocatedSize = 0; // bytes allocated on disk
    Date created;              // birth time
    Date modified;             // last content modification
    std::optional<Date> added; // when the entry was put into its folder
    uint32_t flags = 0;
    std::optional<int64_t> entryCount;
    // The file URI of the picture the person chose as this item's icon
    // (CustomIcon), read by the folder listing; empty for none.
    QString customIcon;

    FileItem() = default;
    FileItem(uint64_t id, QUrl parent, QString name, Kind kind, int64_t size, int64_t allocatedSize,
             Date created, Date modified, std::optional<Date> added, uint32_t flags,
             std::optional<int64_t> entryCount);

    QUrl url() const;
    // The OS path of a local item, as bytes.
    QByteArray path() const;
    bool isHidden() const { return name.startsWith(QLatin1Char('.')) || (flags & hiddenFlag); }
    bool isLocked() const { return flags & immutableFlag; }
    bool isContainer() const { return kind == Kind::folder; }
    bool isDirectoryLike() const { return kind == Kind::folder || kind == Kind::package; }
    QString pathExtension() const;
    std::optional<QMimeType> contentType() const;

    // Whether the name ends in one of the extensions bundles have (".app",
    // ".key" …). On Linux that alone makes no folder a package.
    static bool hasBundleName(const QString& name);
    // Whether the folder at the path is a bundle, shown as one item: a
    // bundle's name and a "Contents/Info.plist" inside. Every other folder,
    // whatever its name, is browsed as a folder. Reads the file system.
    static bool isBundleFolder(const QByteArray& path);
    static bool isBundleFolder(int parentFd, const QByteArray& name);
    // The record of the entry at a file URL (a final symbolic link is not followed).
    static std::optional<FileItem> make(const QUrl& url);
    // The record of an entry from its status (read without following a final
    // link): the one rule that make() and the folder listing share. Folders and
    // packages carry no sizes.
    static FileItem fromStatus(QUrl parent, QString name, const FileStatus& status, bool hidden);
    // The record of a listed entry whose status could not be read, from the
    // folder listing's inode and type (DT_*), flagged statusUnavailableFlag.
    static FileItem fromListingOnly(QUrl parent, QString name, uint64_t inode, unsigned char type,
                                    bool hidden);
    // Reads the item's chosen icon into `customIcon`: one item's question to
    // the metadata store (a listing reads those of the whole folder at once,
    // see CustomIcon::readFolder; a search leaves them out). Never on the
    // main thread.
    void readCustomIcon();

    // The lower-cased text after the last "." of a name; empty for ".profile", "a." and "a".
    static QString extensionOf(const QString& name);

    bool operator==(const FileItem&) const = default;
};

size_t qHash(const FileItem& item, size_t seed = 0) noexcept;

// One item that a cloud action could not carry out, with the reason in words.
struct OperationFailure {
    QUrl url;
    QString reason;
    bool operator==(const OperationFailure&) const = default;
};

} // namespace kestrove

// Every field moves by its bytes, so lists of records grow with realloc.
Q_DECLARE_TYPEINFO(kestrove::FileItem, Q_RELOCATABLE_TYPE);
