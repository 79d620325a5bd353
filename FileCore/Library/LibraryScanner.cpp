/*
 * Turns the regular files that LibraryWalk hands out below each root into LibraryFile records.
 * Each file is first checked for a repeated path, then judged by its folder and kind, and only a
 * file that is kept has its notes read. The result, the seen paths and the facts about the current
 * folder are shared by all roots of one call, so earlier roots fill the limit first. A walk can be
 * stopped by the caller or by the limit, and only the limit marks the result as truncated.
 */
#include "FileCore/Library/LibraryScanner.h"

#include "FileCore/Library/FileNotes.h"
#include "FileCore/Library/LibraryWalk.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"

namespace kestrove {

namespace {

constexpr qsizetype kProgressEvery = 500;

// The real path of a folder, or the path as given when it cannot be resolved.
QByteArray resolved(const QString& folder) {
    // Trailing slashes go first because the result is compared byte for byte with folder paths
    // that the walk builds without them.
    const QByteArray given = LibraryWalk::trimmedRoot(FileName::encode(folder));
    const QByteArray real = given.isEmpty() ? QByteArray() : FileCalls::realPath(given);
    return real.isEmpty() ? given : real;
}

} // namespace

const QSet<QString>& LibraryScanner::skippedFolders() {
    static const QSet<QString> names = {
        QStringLiteral("node_modules"),
        QStringLiteral("bower_components"),
        QStringLiteral("Pods"),
        QStringLiteral("DerivedData"),
        QStringLiteral("__pycache__"),
        QStringLiteral("venv"),
        QStringLiteral("site-packages"),
        QStringLiteral("$RECYCLE.BIN"),
        QStringLiteral("System Volume Information"),
    };
    return names;
}

LibraryScanner::Result LibraryScanner::scan(const QStringList& roots,
                                            const std::function<bool()>& isCancelled,
                                            const std::function<void(qsizetype)>& progress) const {
    Result result;
    // The limit is otherwise tested only after a file has been appended, so a limit of 0 would
    // still return one file.
    if (limit <= 0) {
        result.truncated = true;
        return result;
    }
    const QByteArray downloadsReal = resolved(downloads);
    // The closing slash makes the prefix test respect folder borders: "/home/u/Downloads/a" is
    // inside "/home/u/Downloads", but "/home/u/Downloads2" is not.
    const QByteArray downloadsInside = downloadsReal.endsWith('/') ? downloadsReal : downloadsReal + '/';
    // The folders whose own files of every kind are kept.
    QSet<QByteArray> everyKindIn{downloadsReal};
    for (const QString& folder : everythingIn)
        everyKindIn.insert(resolved(folder));

    // Roots may overlap: with "/a" and "/a/b" the files below "/a/b" are met twice and listed
    // once.
    QSet<QByteArray> seen;
    bool reachedLimit = false;

    // The facts that depend on the folder alone, worked out once per folder.
    QByteArray lastReal;
    bool anyFolder = false;
    bool folderInDownloads = false;
    bool folderKeepsEveryKind = false;

    const auto onFile = [&](const LibraryWalk::File& file) {
        QByteArray path = file.path();
        if (seen.contains(path)) return true;
        seen.insert(path);

        // The walk hands out all files of one folder in a row, so remembering just the last folder
        // is enough. `anyFolder` forces the first file to work the facts out.
        if (!anyFolder || lastReal != file.realFolder) {
            anyFolder = true;
            lastReal = file.realFolder;
            folderInDownloads = !downloadsReal.isEmpty() &&
                                (lastReal == downloadsReal || lastReal.startsWith(downloadsInside));
            // An exact match, unlike the test above: a file in a subfolder of Downloads counts as
            // in Downloads, yet its folder does not keep every kind unless it is named itself.
            folderKeepsEveryKind = everyKindIn.contains(lastReal);
        }

        const QString name = FileName::decode(file.name, file.nameLength);
        const LibraryKind kind = LibraryKinds::of(LibraryFile::extensionOf(name));
        // Dropped before any of the FileNotes calls, which then run only for files that are kept.
        // Answering true goes on with the walk.
        if (kind == LibraryKind::other && !folderKeepsEveryKind) return true;
        const bool candidate = kind == LibraryKind::pictures || kind == LibraryKind::videos;

        const FileStatus& status = file.status;
        const bool cloudOnly = FileNotes::isDataless(path);
        std::optional<DownloadSource> source = cloudOnly ? std::nullopt : FileNotes::sourceOf(path);
        // The short circuit means FileNotes is asked about screenshots only for pictures and
        // videos.
        const bool screenshot = candidate && FileNotes::isScreenshot(path, name);
        // Linux keeps no date a file was added to its folder: the status
        // change time stands in for it (moving a file into a folder sets it).
        const Date added = status.changed;
        const std::optional<Date> lastOpened = FileNotes::lastOpened(path);

        result.files.append(LibraryFile(FileName::decode(path), status.size, status.modified, added,
                                        screenshot, folderInDownloads, std::move(source), cloudOnly,
                                        lastOpened));
        const qsizetype count = result.files.size();
        if (progress && count % kProgressEvery == 0) progress(count);
        if (count >= limit) {
            // Both a full list and a cancel end the walk as `stopped`; this flag tells them apart
            // afterwards.
            reachedLimit = true;
            return false;
        }
        return true;
    };
    const auto beforeEntry = [&] { return !(isCancelled && isCancelled()); };

    for (const QString& root : roots) {
        const LibraryWalk::Outcome outcome = LibraryWalk::walk(FileName::encode(root), beforeEntry, onFile);
        switch (outcome) {
        case LibraryWalk::Outcome::walked:
        // A root that does not exist is passed over without a report, and the next root is walked.
        case LibraryWalk::Outcome::missing:
            break;
        case LibraryWalk::Outcome::unreadable:
            result.unreadable.append(root);
            break;
        case LibraryWalk::Outcome::stopped:
            // The files found so far are kept. Returning here also leaves out the remaining roots
            // and the final progress call.
            result.truncated = reachedLimit;
            return result;
        }
    }
    // Reports the total even when it was just reported: 1000 files give 500, 1000 and 1000 again.
    if (progress) progress(result.files.size());
    return result;
}

} // namespace kestrove
