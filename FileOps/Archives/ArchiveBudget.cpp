/*
 * Works out how many bytes and entries an expansion may produce and throws once a figure goes past
 * that. The constructor fixes both allowances from the archive's size and the configured limits.
 * After that, checkDeclared() judges the archive's own claims, while entryRead() and wrote() keep
 * running counts that catch an archive whose claims were too low. Passing a limit throws
 * ArchiveError; lack of space and failed writes throw OperationError with a system code.
 */
#include "FileOps/Archives/ArchiveBudget.h"

#include "FileCore/ByteCount.h"
#include "FileOps/Archives/ArchiveParts.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/OperationError.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kestrove::Archives::Parts {

namespace {

// The bytes `folder`'s file system still gives to this user; none when unknown.
std::optional<int64_t> freeSpace(const QByteArray& folder) {
    struct statvfs st {};
    if (::statvfs(folder.constData(), &st) != 0) return std::nullopt;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

} // namespace

Budget::Budget(const QUrl& archiveUrl, const QByteArray& root, const QByteArray& destination)
    : m_archive(FileUrl::path(archiveUrl)), m_root(root), m_destination(destination) {
    struct stat st {};
    // An archive that can't be read for its size counts as 0 bytes.
    const int64_t size = ::stat(m_archive.constData(), &st) == 0 ? int64_t(st.st_size) : 0;
    const Limits limits = Archives::limits();
    // The product is formed only when it fits in 64 bits. A size of 0, or one too large to
    // multiply, gives the maximum, which leaves limits.total as the bound.
    const int64_t byRatio =
        size > 0 && size < std::numeric_limits<int64_t>::max() / std::max<int64_t>(limits.ratio, 1)
            ? size * limits.ratio
            : std::numeric_limits<int64_t>::max();
    // The ratio applies above a floor and below a ceiling. With a ratio of 100, ratioFrom 1,000
    // and total 50,000, an archive of 5 bytes may write 1,000, one of 20 bytes 2,000 and one of
    // 600 bytes 50,000.
    m_allowed = std::min(limits.total, std::max(limits.ratioFrom, byRatio));
    // Remembers which bound decided, so that the refusal gives the right reason.
    m_byTotal = m_allowed == limits.total;
    m_ratio = limits.ratio;
    // At least 1, because the next line divides by it.
    m_bytesPerEntry = std::max<int64_t>(limits.bytesPerEntry, 1);
    // The same shape as for bytes: at 50 bytes per entry and entriesFrom 100, an archive of 20,000
    // bytes may hold 400 entries.
    m_allowedEntries = std::min(limits.entries, std::max(limits.entriesFrom, size / m_bytesPerEntry));
    m_entriesByTotal = m_allowedEntries == limits.entries;
}

// Before anything is written: the whole expansion, as the archive declares it.
void Budget::checkDeclared(int64_t bytes, int64_t entries) const {
    // Limits come before free space, so an archive that breaks both is refused for the limit. The
    // empty name makes checkFree() speak of the whole archive.
    checkEntries(entries);
    checkLimits(bytes);
    checkFree(bytes, {});
}
// An entry read from the archive, before it is written or left out.
void Budget::entryRead() {
    // Counted before the check: with 3 allowed, the third entry passes and the fourth throws.
    checkEntries(++m_entries);
}
// Before an entry's data: its size.
void Budget::checkEntry(int64_t bytes, const QByteArray& entry) const {
    // The limit is held against the running total, but free space against this entry alone, since
    // bytes already written have lowered the free figure.
    checkLimits(m_written + bytes);
    checkFree(bytes, entry);
}
// Data written.
void Budget::wrote(int64_t bytes) {
    // The count rises before the check, so when this throws the bytes are already included.
    m_written += bytes;
    checkLimits(m_written);
}

// A write that failed, with the system's reason.
void Budget::writeFailed(archive* writer, const QByteArray& entry) const {
    const int error = archive_errno(writer);
    const QString item = FileName::displayText(FileName::decode(entry));
    // A full disk and a used-up quota get the same text; the error code keeps them apart.
    if (error == ENOSPC || error == EDQUOT)
        throw OperationError::system(
            QStringLiteral("“%1” couldn't be expanded: there isn't enough free space in “%2” (“%3” "
                           "couldn't be written whole).")
                .arg(shownNameOf(m_archive), shownNameOf(m_destination), item),
            error);
    // Only a positive value is a system error number; otherwise the reason comes from the archive
    // writer.
    const QString why = error > 0 ? OperationError::messageFor(error) : message(writer);
    throw OperationError::system(QStringLiteral("“%1” couldn't be expanded: “%2” couldn't be written (%3).")
                                     .arg(shownNameOf(m_archive), item, why),
                                 error);
}

void Budget::checkLimits(int64_t bytes) const {
    // Reaching the allowance exactly is still fine.
    if (bytes <= m_allowed) return;
    if (m_byTotal)
        throw ArchiveError(QStringLiteral("“%1” wasn't expanded: it would write more than %2, the most "
                                          "one expansion may write.")
                               .arg(shownNameOf(m_archive), ByteCount::plain(m_allowed)));
    throw ArchiveError(QStringLiteral("“%1” wasn't expanded: it would write more than %2, over %3 times "
                                      "its own size, as archives made to fill a disk do.")
                           .arg(shownNameOf(m_archive), ByteCount::plain(m_allowed))
                           .arg(m_ratio));
}
void Budget::checkEntries(int64_t entries) const {
    if (entries <= m_allowedEntries) return;
    const QString most = QString::number(m_allowedEntries);
    if (m_entriesByTotal)
        throw ArchiveError(QStringLiteral("“%1” wasn't expanded: it holds more than %2 items, the most one "
                                          "expansion may make.")
                               .arg(shownNameOf(m_archive), most));
    throw ArchiveError(QStringLiteral("“%1” wasn't expanded: it holds more than %2 items, over one for every "
                                      "%3 bytes of its own size, as archives made to fill a disk do.")
                           .arg(shownNameOf(m_archive), most)
                           .arg(m_bytesPerEntry));
}
void Budget::checkFree(int64_t bytes, const QByteArray& entry) const {
    const std::optional<int64_t> free = freeSpace(m_root);
    // An unknown figure refuses nothing; a disk that then fills up is reported by writeFailed().
    if (!free || bytes <= *free) return;
    const QString what = entry.isEmpty() ? QStringLiteral("it needs %1").arg(ByteCount::plain(bytes))
                                         : QStringLiteral("“%1” needs %2")
                                               .arg(FileName::displayText(FileName::decode(entry)),
                                                    ByteCount::plain(bytes));
    const QString left = *free > 0 ? QStringLiteral("there is only %1 free").arg(ByteCount::plain(*free))
                                   : QStringLiteral("there is no free space left");
    // Space is measured at m_root, but the text names m_destination. ENOSPC gives this refusal the
    // same code as a write that ran out of space.
    throw OperationError::system(QStringLiteral("“%1” couldn't be expanded: %2 and %3 in “%4”.")
                                     .arg(shownNameOf(m_archive), what, left, shownNameOf(m_destination)),
                                 ENOSPC);
}

} // namespace kestrove::Archives::Parts
