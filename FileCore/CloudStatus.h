#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

// The cloud state of one item and the two cloud actions (download now,
// remove the local copy). Linux has no cloud-sync item states: every item
// reads as `local`, or as `cloudOnly` when its flags carry the dataless flag,
// and both actions report each item as not a cloud item. The decision rules
// are kept as functions over given values.
class CloudStatus {
public:
    enum class Kind : uint8_t { downloading, uploading, error, local, cloudOnly, conflict };

    Kind kind = Kind::local;
    std::optional<double> progress; // downloading, uploading (never filled by read)
    QString message;                // error: the description of the failure

    static CloudStatus downloading(std::optional<double> progress = {}) {
        return {Kind::downloading, progress, {}};
    }
    static CloudStatus uploading(std::optional<double> progress = {}) {
        return {Kind::uploading, progress, {}};
    }
    static CloudStatus error(const QString& message) { return {Kind::error, {}, message}; }
    static CloudStatus local() { return {Kind::local, {}, {}}; }
    static CloudStatus cloudOnly() { return {Kind::cloudOnly, {}, {}}; }
    static CloudStatus conflict() { return {Kind::conflict, {}, {}}; }

    bool operator==(const CloudStatus& other) const;

    static constexpr uint32_t datalessFlag = FileItem::datalessFlag; // SF_DATALESS
    static bool isDataless(uint32_t flags) { return flags & datalessFlag; }
    // True for paths under $HOME + "/Library/Mobile Documents/" or "/Library/CloudStorage/".
    static bool isCloudPath(const QString& path);

    static CloudStatus read(const QUrl& url, uint32_t flags);

    // The cloud facts of an item, as a sync service would report them.
    struct Values {
        bool isUbiquitous = false;
        std::optional<QString> downloadingStatus; // "NotDownloaded", "Downloaded", "Current"
        std::optional<bool> isDownloading;
        std::optional<bool> isUploading;
        std::optional<bool> isUploaded;
        std::optional<bool> hasUnresolvedConflicts;
        std::optional<QString> uploadingError;   // the error's description
        std::optional<QString> downloadingError; // the error's description
    };
    static inline const QString notDownloaded = QStringLiteral("NotDownloaded");

    // The state for values read (none: they could not be read) and the item's flags.
    static CloudStatus decide(const std::optional<Values>& values, uint32_t flags);
};

} // namespace kestrove
