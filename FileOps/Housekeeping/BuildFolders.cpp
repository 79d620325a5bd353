#include "FileOps/Housekeeping/BuildFolders.h"

#include "FileCore/GitRepository.h"
#include "FileCore/GitStatus.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QHash>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::BuildFolders {

namespace {

// Whether the ".git" of a folder is a repository (a folder with a HEAD, or
// a file that points to one) rather than something else of that name.
bool looksLikeRepository(const QUrl& root) {
    const QByteArray git = FileUrl::joinPath(FileUrl::path(root), ".git");
    const std::optional<FileStatus> status = FileStatus::read(git, false);
    if (!status) return false;
    return !status->isDirectory() || FileStatus::read(FileUrl::joinPath(git, "HEAD"), false).has_value();
}

// The files a repository tracks, as sorted absolute paths; empty for a
// ".git" that is no repository; none when a repository is there but it, or
// its index, can't be read.
std::optional<QList<QByteArray>> trackedFilesOf(const QUrl& repositoryRoot) {
    const GitRepository repository(repositoryRoot);
    if (!repository) {
        if (looksLikeRepository(repositoryRoot)) return std::nullopt;
        return QList<QByteArray>();
    }
    QByteArray workdir = repository.workdir();
    if (workdir.isEmpty()) return std::nullopt;
    if (const QByteArray real = FileCalls::realPath(workdir); !real.isEmpty()) workdir = real;
    while (workdir.size() > 1 && workdir.endsWith('/'))
        workdir.chop(1);
    const std::optional<QList<QByteArray>> relative = repository.trackedPaths();
    if (!relative) return std::nullopt;
    QList<QByteArray> paths;
    paths.reserve(relative->size());
    for (const QByteArray& path : *relative)
        paths.append(FileUrl::joinPath(workdir, path));
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool holdsAny(const QList<QByteArray>& sortedPaths, const QByteArray& folder) {
    const QByteArray prefix = folder + '/';
    const auto at = std::lower_bound(sortedPaths.begin(), sortedPaths.end(), prefix);
    return at != sortedPaths.end() && at->startsWith(prefix);
}

// The steps of `path` below `root`; none when it is not below it or has
// empty, "." or ".." steps.
std::optional<QList<QByteArray>> stepsBelow(const QByteArray& root, const QByteArray& path) {
    const QByteArray prefix = root == "/" ? root : root + '/';
    if (!path.startsWith(prefix) || path.size() == prefix.size()) return std::nullopt;
    const QList<QByteArray> steps = path.mid(prefix.size()).split('/');
    for (const QByteArray& step : steps)
        if (step.isEmpty() || step == "." || step == "..") return std::nullopt;
    return steps;
}

// Whether `folder` is still the folder found, reached from `root` one real
// folder at a time, and its path leads to it too.
bool isStillThere(const QByteArray& root, const Folder& folder) {
    const std::optional<QList<QByteArray>> steps = stepsBelow(root, folder.path);
    if (!steps) return false;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileCalls::Descriptor at(::open(root.constData(), flags));
    for (const QByteArray& step : *steps) {
        if (!at.isOpen()) return false;
        at.reset(::openat(at.get(), step.constData(), flags));
    }
    struct stat st {};
    if (!at.isOpen() || ::fstat(at.get(), &st) != 0 || uint64_t(st.st_dev) != folder.device ||
        uint64_t(st.st_ino) != folder.inode)
        return false;
    const std::optional<FileStatus> byPath = FileStatus::read(folder.path, false);
    return byPath && byPath->isDirectory() && byPath->device == folder.device &&
           byPath->inode == folder.inode;
}

} // namespace

QList<QByteArray> withoutTrackedFiles(const QList<QByteArray>& folders) {
    QHash<QByteArray, std::optional<QList<QByteArray>>> repositories; // by the repository's root
    QList<QByteArray> result;
    for (const QByteArray& folder : folders) {
        const std::optional<QUrl> root = GitStatus::repositoryRoot(FileUrl::fromPath(folder, true));
        if (!root) {
            result.append(folder);
            continue;
        }
        const QByteArray key = FileUrl::path(*root);
        auto known = repositories.find(key);
        if (known == repositories.end()) known = repositories.insert(key, trackedFilesOf(*root));
        if (*known && !holdsAny(**known, folder)) result.append(folder);
    }
    return result;
}

OperationRecordPtr trash(const QByteArray& root, const QList<Folder>& folders, const QStringList& names,
                         const TrashCan& trashCan) {
    auto record = OperationRecord::make(OperationRecord::Kind::trash);
    QList<QByteArray> paths;
    for (const Folder& folder : folders)
        paths.append(folder.path);
    const QList<QByteArray> untracked = withoutTrackedFiles(paths);
    for (const Folder& folder : folders) {
        const QUrl url = FileUrl::fromPath(folder.path, true);
        if (!names.contains(FileName::decode(FileUrl::lastPathComponent(folder.path))) ||
            !isStillThere(root, folder)) {
            record->fail(url, QStringLiteral("It changed since it was found, so it was left in place."));
            continue;
        }
        if (!untracked.contains(folder.path)) {
            record->fail(url, QStringLiteral("Git keeps files in it, so it was left in place."));
            continue;
        }
        const OperationRecordPtr sent = BasicOperations::trash({url}, trashCan);
        for (const OperationRecord::Step& step : sent->steps())
            record->add(step);
        for (const OperationRecord::Failure& failure : sent->failures())
            record->fail(failure.url, failure.reason, failure.cause);
    }
    return record;
}

} // namespace kestrove::BuildFolders
