/*
 * Decides which files of a folder still wait to be sorted, and prepares what can be done with
 * them. The folder form of `queue` lists the disk and hands the items to the other form, which
 * filters and sorts them with `isSeen` as the test; `markSeen` sets the attribute that this test
 * looks for. `renamed` and `destinations` work on values passed in and leave the renaming and
 * moving to the caller.
 */
#include "FileOps/Housekeeping/DownloadsInbox.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/Naming.h"
#include "FileOps/Rules/SettledFiles.h"
#include "platform/Error.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileUrl.h"

#include <QSet>
#include <algorithm>

namespace kestrove::DownloadsInbox {

namespace {
QByteArray attributeName() {
    return ExtendedAttributes::userName(seenAttribute);
}
} // namespace

bool isSeen(const QByteArray& path) {
    // An attribute that is present but empty has size 0 and counts as not seen.
    return ExtendedAttributes::size(path, attributeName()) >= 1;
}

void markSeen(const QUrl& url, bool seen) {
    const QByteArray path = FileUrl::path(url);
    if (seen)
        ExtendedAttributes::set(path, attributeName(), QByteArrayLiteral("1"));
    else
        ExtendedAttributes::remove(path, attributeName());
}

Date dateOf(const FileItem& item) {
    return item.added.value_or(item.modified);
}

QList<FileItem> queue(const QList<FileItem>& listed, const std::function<bool(const FileItem&)>& seen,
                      Date now) {
    QList<FileItem> kept;
    for (const FileItem& item : listed) {
        if (item.name.startsWith(QLatin1Char('.'))) continue;
        if (item.flags & FileItem::hiddenFlag) continue;
        if (item.kind != FileItem::Kind::file && item.kind != FileItem::Kind::package) continue;
        if (!SettledFiles::isSettled(item, now)) continue;
        // Comes last because, for a folder on disk, it reads an attribute of the item; those
        // dropped above are spared that. Without a `seen` function nothing is left out here.
        if (seen && seen(item)) continue;
        kept.append(item);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FileItem& a, const FileItem& b) { return dateOf(a) > dateOf(b); });
    return kept;
}

QList<FileItem> queue(const QUrl& folder) {
    QList<FileItem> listed;
    try {
        listed = DirectoryLister::list(folder);
    } catch (const Error&) {
        // The caller can't tell this from a folder in which nothing waits.
        return {};
    }
    return queue(listed, [](const FileItem& item) { return isSeen(item.path()); });
}

QString baseName(const QString& name) {
    return Naming::split(name, false).base;
}

Rename renamed(const QString& suggestion, const QString& name) {
    qsizetype start = 0;
    qsizetype end = suggestion.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(suggestion[start]))
        ++start;
    while (end > start && blank(suggestion[end - 1]))
        --end;
    QString base = suggestion.mid(start, end - start);
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    base.replace(QLatin1Char(':'), QLatin1Char('-'));
    // Tested after trimming and replacing: a suggestion of blanks is refused, while "/" has become
    // "-" by now and passes.
    if (base.isEmpty()) return {};
    const QString extension = Naming::split(name, false).ext;
    // The suggestion " Tax/2024 " for "scan.PDF" gives "Tax-2024.PDF".
    const QString newName = extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
    if (newName == name) return {Rename::Outcome::unchanged, {}};
    return {Rename::Outcome::rename, newName};
}

QList<QUrl> destinations(const QList<QUrl>& candidates, const QUrl& folder, const QByteArray& home,
                         const std::function<bool(const QUrl&)>& isFolder) {
    // Brings paths to one form for the comparisons, so "/data/Work/" and "/data/Work" count as the
    // same folder. The size test keeps "/" from becoming empty.
    const auto standard = [](const QByteArray& path) {
        QByteArray s = FileUrl::standardizedPath(path);
        while (s.size() > 1 && s.endsWith('/'))
            s.chop(1);
        return s;
    };
    const QByteArray own = standard(FileUrl::path(folder));
    const QByteArray homePath = standard(home);
    QList<QUrl> result;
    QSet<QByteArray> taken;
    for (const QUrl& candidate : candidates) {
        // Tested before adding: with 8 taken a ninth can still go in, with 9 the loop ends.
        if (result.size() > 8) break;
        const QByteArray path = standard(FileUrl::path(candidate));
        if (path.isEmpty() || path == own || path == "/Applications" || path == homePath || path == "/") continue;
        if (taken.contains(path)) continue;
        if (path.startsWith("/var/folders")) continue;
        // Without an `isFolder` function no candidate passes. It is asked after the path
        // comparisons, so folders already ruled out cost no call.
        if (!isFolder || !isFolder(candidate)) continue;
        taken.insert(path);
        result.append(candidate);
    }
    return result;
}

} // namespace kestrove::DownloadsInbox
