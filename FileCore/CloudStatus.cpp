/*
 * Reduces an item's cloud facts to one state: `decide` ranks the facts and falls back to the flags
 * when they settle nothing, and `read` passes no facts, so its answer rests on the flags alone.
 */
#include "FileCore/CloudStatus.h"

#include "platform/FileName.h"
#include "platform/SupportPaths.h"

namespace kestrove {

namespace {

CloudStatus byFlags(uint32_t flags) {
    return CloudStatus::isDataless(flags) ? CloudStatus::cloudOnly() : CloudStatus::local();
}

} // namespace

bool CloudStatus::operator==(const CloudStatus& other) const {
    if (kind != other.kind) return false;
    // Progress counts only for transfers and the message only for errors; other kinds ignore both.
    switch (kind) {
    case Kind::downloading:
    case Kind::uploading:
        return progress == other.progress;
    case Kind::error:
        return message == other.message;
    default:
        return true;
    }
}

bool CloudStatus::isCloudPath(const QString& path) {
    const QString home = FileName::decode(SupportPaths::home());
    // An empty home would make the prefixes below match from the root.
    if (home.isEmpty()) return false;
    return path.startsWith(home + QStringLiteral("/Library/Mobile Documents/")) ||
           path.startsWith(home + QStringLiteral("/Library/CloudStorage/"));
}

CloudStatus CloudStatus::decide(const std::optional<Values>& values, uint32_t flags) {
    if (!values || !values->isUbiquitous) return byFlags(flags);
    const Values& v = *values;
    // The first match wins: a conflict hides an error, and an error hides a running transfer.
    // Unknown facts count as false.
    if (v.hasUnresolvedConflicts.value_or(false)) return conflict();
    if (v.uploadingError) return error(*v.uploadingError);
    if (v.downloadingError) return error(*v.downloadingError);
    if (v.isDownloading.value_or(false)) return downloading();
    if (v.isUploading.value_or(false)) return uploading();
    if (v.downloadingStatus && *v.downloadingStatus == notDownloaded) return cloudOnly();
    return byFlags(flags);
}

CloudStatus CloudStatus::read(const QUrl&, uint32_t flags) {
    // No source of cloud facts: the values can't be read.
    return decide(std::nullopt, flags);
}

} // namespace kestrove
