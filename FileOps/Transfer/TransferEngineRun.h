#pragma once

#include "FileOps/Journal/OperationJournal.h"

// The state of one TransferEngine run, shared by the files that implement it
// (TransferEngine.cpp: the run and each item; TransferEngineRun.cpp: copying
// an item tree). Not for use elsewhere.

#include "FileOps/Transfer/CopyWorkers.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/SupportPaths.h"

#include <QByteArray>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace kestrove {

namespace TransferEngineRun {

inline QByteArray bytes(const std::string_view& v) {
    return QByteArray(v.data(), qsizetype(v.size()));
}

inline uint64_t uptimeNanoseconds() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

} // namespace TransferEngineRun

// The state of one run.
class TransferEngine::Private {
public:
    Private(TransferEngine& engine, Mode mode, OperationRecordPtr record, const ConflictHandler& conflicts,
            const ProgressHandler& progress)
        : engine(engine), mode(mode), record(std::move(record)), conflicts(conflicts), progress(progress),
          home(SupportPaths::home()) {}

    TransferEngine& engine;
    const Mode mode;
    OperationRecordPtr record;
    const ConflictHandler& conflicts;
    const ProgressHandler& progress;
    const QByteArray home;
    // The run's journal entry, which marks its temporary names; none without a journal.
    const OperationJournal::Entry* journalEntry = nullptr;
    TransferProgress state;
    std::optional<ConflictChoice> remembered;
    uint64_t lastReport = 0; // uptime of the last report, 0 before the first
    TransferProgress lastShown;

    // An item by file system and inode.
    struct Key {
        uint64_t device;
        uint64_t inode;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.inode * 31 + k.device); }
    };
    // Items copied by a move across volumes: what the source's removal may
    // take away.
    std::unordered_map<Key, FileCopy::SourceFacts, KeyHash> copied;
    bool keepCopied = false;

    // The sources of a move across volumes whose copies are in place. They
    // are removed in batches, after one flush of the copies to disk.
    struct PendingRemoval {
        FileCalls::Descriptor sourceDir; // the folder that holds the source
        QByteArray name;
        QUrl source;
        QUrl target;
        FileCalls::Descriptor targetDir; // the folder that holds the copy
    };
    std::vector<PendingRemoval> pendingRemovals;
    static constexpr size_t maxPendingRemovals = 64;

    // The tree being copied: the folder that holds its partial name, and the
    // copy of each multiply linked file by the source's inode, as a path
    // relative to that folder, so that further links become links again.
    int treeRoot = -1;
    std::unordered_map<Key, QByteArray, KeyHash> linkedCopies;
    // errno of the first extended attribute or access list of the tree that
    // could not be kept.
    std::atomic<int> attributeError{0};

    // Small files of a tree are copied by a few workers while this thread
    // walks on. What they copied counts in the progress until the tree is
    // done; the first failure stops them and ends the tree's copy.
    static constexpr int workerCount = 4;
    static constexpr int64_t smallFile = 2 * 1024 * 1024;
    std::atomic<int64_t> workerBytes{0};
    std::atomic<int64_t> workerItems{0};
    std::atomic<bool> stopWorkers{false};
    std::mutex workerLock; // guards workerFailure and `copied`
    std::optional<TransferError> workerFailure;
    // Folders whose own metadata waits for their files, children first.
    struct FinishingFolder {
        CopyWorkers::FolderPtr folder;
        QString name;
    };
    std::vector<FinishingFolder> finishing;
    std::unique_ptr<CopyWorkers> workers; // last: stopped before the rest goes

    // Reports to the callback at most about ten times a second; `force`
    // reports at once. The counts shown never pass the totals.
    void report(bool force = false) {
        if (!progress) return;
        const uint64_t now = TransferEngineRun::uptimeNanoseconds();
        if (!force && lastReport != 0 && now - lastReport < 100000000ull) return;
        TransferProgress shown = state;
        shown.doneBytes = std::min(shown.doneBytes + workerBytes.load(), shown.totalBytes);
        shown.doneItems = std::min(shown.doneItems + workerItems.load(), shown.totalItems);
        if (lastReport != 0 && shown == lastShown) return;
        lastReport = now;
        lastShown = shown;
        progress(shown);
    }

    // Whether the next conflict goes to the caller (rather than a remembered answer).
    bool willAsk(bool bothFolders) const {
        return !remembered || (*remembered == ConflictChoice::merge && !bothFolders);
    }

    ConflictAnswer ask(const Conflict& conflict) {
        if (!willAsk(conflict.sourceIsFolder && conflict.existingIsFolder)) return {*remembered, true};
        const ConflictAnswer answer =
            conflicts ? conflicts(conflict) : ConflictAnswer{ConflictChoice::stop, false};
        if (answer.applyToAll) remembered = answer.choice;
        return answer;
    }

    void remember(const FileCopy::SourceFacts& facts) {
        if (!keepCopied) return;
        std::lock_guard lock(workerLock);
        copied[{facts.device, facts.inode}] = facts;
    }

    bool mayRemoveSource(const struct ::stat& st) const {
        const auto it = copied.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
        if (it == copied.end()) return false;
        if (S_ISDIR(st.st_mode)) return true;
        const int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return it->second.modifiedNs == modified && it->second.size == st.st_size &&
               (it->second.mode & S_IFMT) == (st.st_mode & S_IFMT);
    }

    void noteAttributes(int error) {
        int none = 0;
        if (error) attributeError.compare_exchange_strong(none, error);
    }

    void copyOnWorker(const CopyWorkers::Job& job);
    void failWorkers(const TransferError& error) {
        std::lock_guard lock(workerLock);
        if (!workerFailure) workerFailure = error;
        stopWorkers = true;
    }
    // Throws the first failure of a worker.
    void checkWorkers() {
        if (!stopWorkers.load()) return;
        std::lock_guard lock(workerLock);
        if (workerFailure) throw *workerFailure;
    }
    void finishFolders(bool all);
    void finishTree();
    void abandonTree();

    void transfer(int sourceDir, const QByteArray& name, const QUrl& source, int folderFd,
                  const QUrl& folder);
    void merge(int sourceDir, const QByteArray& name, const QUrl& source, int folderFd, const QUrl& target);
    void noteIdentity(const QUrl& url, int folderFd, const QByteArray& name);
    std::optional<QUrl> trashExisting(const QUrl& target);
    bool putBack(const QUrl& inTrash, const QUrl& target);
    void makeDurable(int folderFd, const QByteArray& name, const QString& decoded);
    void removeMovedSources();
    void copyTree(int sourceDir, const QByteArray& name, int targetDir, const QByteArray& targetName,
                  const QByteArray& relative);
    void copyFile(int sourceDir, const QByteArray& name, const struct ::stat& st, int targetDir,
                  const QByteArray& targetName, const QByteArray& relative);
    void verifyCopy(int sourceDir, const QByteArray& name, int targetDir, const QByteArray& targetName);
};

} // namespace kestrove
