#include "FileOps/Transfer/TransferEngineRun.h"

#include "platform/DirectoryReader.h"
#include "platform/FileName.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove {

using FileCalls::Descriptor;
using TransferEngineRun::bytes;

// MARK: - Copying

void TransferEngine::Private::copyTree(int sourceDir, const QByteArray& name, int targetDir,
                                       const QByteArray& targetName, const QByteArray& relative) {
    if (!engine.pauseCheck()) throw TransferError::cancelled();
    const QString decoded = FileName::decode(name);
    state.currentName = decoded;

    struct ::stat st {};
    if (FileCalls::statAt(sourceDir, name.constData(), &st) < 0) throw TransferError::failed(decoded, errno);
    if (!S_ISDIR(st.st_mode)) {
        copyFile(sourceDir, name, st, targetDir, targetName, relative);
        state.doneItems += 1;
        report();
        return;
    }

    if (const int fault = FileCalls::injectedFault(FileCalls::Call::createFolder, name.constData()))
        throw TransferError::failed(decoded, fault);
    if (::mkdirat(targetDir, targetName.constData(), 0700) < 0) throw TransferError::failed(decoded, errno);
    DirectoryReader children(sourceDir, name.constData(), false);
    if (!children.isOpen())
        throw TransferError::failed(
            decoded, children.error() == ELOOP || children.error() == ENOTDIR ? ENOENT : children.error());
    struct ::stat opened {};
    if (::fstat(children.fd(), &opened) < 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        throw TransferError::failed(decoded, ENOENT); // replaced while we looked
    Descriptor into(
        ::openat(targetDir, targetName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!into.isOpen()) throw TransferError::failed(decoded, errno);
    FileCopy::SourceFacts facts;
    FileCopy::examine(sourceDir, name.constData(), &facts);
    remember(facts);

    // Small files with one name go to the workers; the rest is copied here.
    CopyWorkers::FolderPtr shared;
    DirectoryReader::Entry entry;
    while (children.next(entry)) {
        const QByteArray child = bytes(entry.name);
        struct ::stat childStatus {};
        if ((entry.type == DT_REG || entry.type == DT_UNKNOWN) &&
            FileCalls::statAt(children.fd(), child.constData(), &childStatus) == 0 &&
            S_ISREG(childStatus.st_mode) && childStatus.st_nlink == 1 && childStatus.st_size <= smallFile) {
            if (!engine.pauseCheck()) throw TransferError::cancelled();
            checkWorkers();
            if (!shared) {
                shared = std::make_shared<CopyWorkers::Folder>();
                shared->source.reset(::fcntl(children.fd(), F_DUPFD_CLOEXEC, 0));
                shared->target.reset(::fcntl(into.get(), F_DUPFD_CLOEXEC, 0));
                if (!shared->source.isOpen() || !shared->target.isOpen())
                    throw TransferError::failed(decoded, errno);
            }
            if (!workers)
                workers = std::make_unique<CopyWorkers>(
                    workerCount, [this](const CopyWorkers::Job& job) { copyOnWorker(job); });
            workers->submit({shared, child, childStatus});
            report();
            continue;
        }
        copyTree(children.fd(), child, into.get(), child, relative + '/' + child);
    }
    if (children.error()) throw TransferError::failed(decoded, children.error());
    state.currentName = decoded;
    if (shared) {
        // Its times and permissions once its files are in.
        finishing.push_back({std::move(shared), decoded});
        finishFolders(false);
        return;
    }
    noteAttributes(FileCopy::copyFolderMetadata(children.fd(), into.get()));
    state.doneItems += 1;
    report();
}

void TransferEngine::Private::copyOnWorker(const CopyWorkers::Job& job) {
    if (stopWorkers.load() || engine.isCancelled()) return;
    const int source = job.folder->source.get();
    const int target = job.folder->target.get();
    FileCopy::SourceFacts facts;
    const int error = FileCopy::copyItem(
        source, job.name.constData(), job.status, target, job.name.constData(),
        [this](int64_t) { return !engine.isCancelled(); }, &facts);
    if (engine.isCancelled()) return; // the whole tree goes
    if (error) {
        failWorkers(TransferError::failed(FileName::decode(job.name), error));
        return;
    }
    if (engine.m_verifyThisRun) {
        try {
            verifyCopy(source, job.name, target, job.name);
        } catch (const TransferError& e) {
            failWorkers(e);
            return;
        }
    }
    noteAttributes(facts.attributeError);
    remember(facts);
    workerBytes += facts.size;
    workerItems += 1;
}

// Gives finished folders their own metadata, in the order they were left; a
// folder whose files are still being copied waits, unless `all` (or too many
// wait already).
void TransferEngine::Private::finishFolders(bool all) {
    constexpr size_t mostWaiting = 32;
    size_t done = 0;
    for (; done < finishing.size(); ++done) {
        const FinishingFolder& f = finishing[done];
        if (f.folder->pending.load() != 0) {
            if (!all && finishing.size() - done <= mostWaiting) break;
            workers->waitFor(*f.folder);
        }
        checkWorkers();
        noteAttributes(FileCopy::copyFolderMetadata(f.folder->source.get(), f.folder->target.get()));
        state.doneItems += 1;
    }
    finishing.erase(finishing.begin(), finishing.begin() + qsizetype(done));
    report();
}

// The tree's copy is complete: every worker job has run, every folder has
// its metadata, and what the workers counted joins the run's state.
void TransferEngine::Private::finishTree() {
    if (!workers) return;
    workers->waitAll();
    checkWorkers();
    if (engine.isCancelled()) throw TransferError::cancelled();
    finishFolders(true);
    state.doneBytes += workerBytes.exchange(0);
    state.doneItems += workerItems.exchange(0);
}

// The tree's copy failed or stopped: the workers leave it before it is removed.
void TransferEngine::Private::abandonTree() {
    if (!workers) return;
    stopWorkers = true;
    workers->waitAll();
    finishing.clear();
    state.doneBytes += workerBytes.exchange(0);
    state.doneItems += workerItems.exchange(0);
    std::lock_guard lock(workerLock);
    workerFailure.reset();
    stopWorkers = false;
}

void TransferEngine::Private::copyFile(int sourceDir, const QByteArray& name, const struct ::stat& st,
                                       int targetDir, const QByteArray& targetName,
                                       const QByteArray& relative) {
    const int64_t base = state.doneBytes;
    // A further name of a file already copied in this tree becomes a link to
    // that copy; where the link can't be made it is copied again.
    const bool linked = S_ISREG(st.st_mode) && st.st_nlink > 1;
    const Key key{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (linked) {
        const auto it = linkedCopies.find(key);
        if (it != linkedCopies.end() &&
            FileCalls::linkAt(treeRoot, it->second.constData(), targetDir, targetName.constData()) == 0) {
            FileCopy::SourceFacts facts;
            FileCopy::examine(sourceDir, name.constData(), &facts);
            if (facts.inode == st.st_ino) remember(facts);
            state.doneBytes = base + st.st_size;
            return;
        }
    }
    FileCopy::SourceFacts facts;
    bool first = true;
    const int error = FileCopy::copyItem(
        sourceDir, name.constData(), st, targetDir, targetName.constData(),
        [&](int64_t copied) {
            // Between chunks: a pause holds here, a stop ends the copy.
            if (!engine.pauseCheck()) return false;
            state.doneBytes = base + copied;
            // A file that takes more than one chunk shows its start at once.
            report(first && copied < st.st_size);
            first = false;
            return true;
        },
        &facts);
    const QString decoded = FileName::decode(name);
    if (engine.isCancelled()) {
        if (!error) FileCalls::removeTree(targetDir, targetName.constData());
        throw TransferError::cancelled();
    }
    if (error) throw TransferError::failed(decoded, error);
    if (engine.m_verifyThisRun) verifyCopy(sourceDir, name, targetDir, targetName);
    noteAttributes(facts.attributeError);
    state.doneBytes = base + facts.size;
    remember(facts);
    if (linked) linkedCopies.emplace(key, relative);
}

void TransferEngine::Private::verifyCopy(int sourceDir, const QByteArray& name, int targetDir,
                                         const QByteArray& targetName) {
    const QString decoded = FileName::decode(name);
    FileCopy::CompareResult result =
        FileCopy::compare(sourceDir, name.constData(), targetDir, targetName.constData());
    // A mismatch is read once more before the copy is declared bad.
    if (result.result == FileCopy::Comparison::different)
        result = FileCopy::compare(sourceDir, name.constData(), targetDir, targetName.constData());
    switch (result.result) {
    case FileCopy::Comparison::same:
        return;
    case FileCopy::Comparison::different:
        FileCalls::removeTree(targetDir, targetName.constData());
        throw TransferError::verifyFailed(decoded);
    case FileCopy::Comparison::sourceUnreadable:
    case FileCopy::Comparison::copyUnreadable:
        // Not known to be bad, but not known to be good either: it is not kept.
        FileCalls::removeTree(targetDir, targetName.constData());
        throw TransferError::failed(decoded, result.error ? result.error : EIO);
    }
}

} // namespace kestrove
