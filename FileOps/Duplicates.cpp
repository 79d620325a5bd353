/*
 * Finds files with identical contents and moves chosen copies to the Trash. The search walks the
 * folders and sorts files by size, then splits each size by a hash of the ends and each of those
 * sets by a hash of the whole. Along with every group it stores the state each file was in when it
 * was read. The trash step relies on that stored state: it can accept an untouched file from its
 * status alone and rereads the contents only when something differs.
 */
#include "FileOps/Duplicates.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/BasicOperations.h"
#include "FileOps/Hashing.h"
#include "FileOps/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::Duplicates {

namespace {

constexpr int64_t blockSize = 64 * 1024;
constexpr int64_t progressEvery = 2000;

// The walk fills in the item and device; the quick key and facts stay empty until the file is
// opened in the later stages.
struct Candidate {
    FileItem item;
    uint64_t device = 0;
    QString quickKey;
    Facts facts; // as the file was when its contents were last read
};

// Times become one count of nanoseconds, so 2 s and 5 ns is 2000000005. The change time is
// included because a program can set a file's modification time back, but doing so updates the
// change time.
Facts factsOf(const struct ::stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Which file a candidate is: its file system and inode.
struct Identity {
    // Inode numbers are unique only within one file system, so the device has to be part of the
    // identity.
    uint64_t device;
    uint64_t inode;
    bool operator==(const Identity&) const = default;
};
// QSet finds this overload through the argument's namespace. It must use the same fields as the
// comparison, or equal identities could land in different buckets.
size_t qHash(const Identity& id, size_t seed = 0) noexcept {
    return qHashMulti(seed, id.device, id.inode);
}

// Opens a listed file for reading without following a link or waiting on a
// FIFO, and checks it is still the regular file of that size and identity;
// its state then goes into the candidate's facts.
FileCalls::Descriptor openChecked(Candidate& c) {
    FileCalls::Descriptor fd(
        ::open(c.item.path().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) return fd;
    struct ::stat st;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read afterwards even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != c.item.size ||
        uint64_t(st.st_ino) != c.item.id || uint64_t(st.st_dev) != c.device)
        return FileCalls::Descriptor();
    c.facts = factsOf(st);
    return fd;
}

// Owns one SHA-256 calculation. The context is null when OpenSSL couldn't set it up, so callers
// test it before the first update; freeing a null context does nothing. hex() ends the calculation
// and is called once, last.
struct Digest {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Digest() {
        if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            context = nullptr;
        }
    }
    ~Digest() { EVP_MD_CTX_free(context); }
    bool update(const char* data, size_t size) { return EVP_DigestUpdate(context, data, size) == 1; }
    std::optional<QString> hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, md, &length) != 1) return std::nullopt;
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(length)).toHex());
    }
};

// A signal may interrupt the read before any data arrives, in which case it is simply repeated.
// pread leaves the descriptor's own position alone, and the result may be shorter than asked for.
ssize_t readAt(int fd, char* buffer, int64_t size, int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size_t(size), offset);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// SHA-256 of the first 64 KiB and, for a file above 128 KiB, the last 64 KiB.
std::optional<QString> quickKey(Candidate& c, char* buffer) {
    const FileCalls::Descriptor fd = openChecked(c);
    if (!fd.isOpen()) return std::nullopt;
    Digest digest;
    if (!digest.context) return std::nullopt;
    const ssize_t first = readAt(fd.get(), buffer, blockSize, 0);
    // An empty file reads 0 bytes and gets no key, so empty files never form a group, even with a
    // minimum size of 0.
    if (first <= 0 || !digest.update(buffer, size_t(first))) return std::nullopt;
    // A 200 KiB file is read at 0 and at 136 KiB. One of 100 KiB has only its first 64 KiB hashed
    // here, and the full key settles the rest.
    if (c.item.size > 2 * blockSize) {
        const ssize_t last = readAt(fd.get(), buffer, blockSize, c.item.size - blockSize);
        if (last > 0 && !digest.update(buffer, size_t(last))) return std::nullopt;
    }
    return digest.hex();
}

// For a small file the quick key is already the SHA-256 of the whole contents, so it can serve as
// the group's hash, which isUnchanged later compares with a fresh full hash. Larger files are
// opened again, which also renews their facts.
std::optional<QString> fullKey(Candidate& c) {
    if (c.item.size <= blockSize) return c.quickKey; // the quick key covered it all
    const FileCalls::Descriptor fd = openChecked(c);
    if (!fd.isOpen()) return std::nullopt;
    return Hashing::sha256OfDescriptor(fd.get());
}

bool isHiddenItem(const FileItem& item) {
    return item.name.startsWith(QLatin1Char('.')) || (item.flags & FileItem::hiddenFlag);
}

// Whether the file is still a copy of the group's contents: the file the
// search read, in the state it was read in; or, when anything of that
// differs (or was not noted), a file whose contents, read again in full, are
// the group's and did not change while they were read.
bool isUnchanged(const FileItem& item, const Group& group) {
    const FileCalls::Descriptor fd(
        ::open(item.path().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) return false;
    struct ::stat before;
    if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size != group.size)
        return false;
    // The quick way out: same path, and device, inode, size and both times as noted, so the
    // contents need no second reading.
    const auto seen = group.facts.constFind(item.path());
    if (seen != group.facts.cend() && *seen == factsOf(before)) return true;
    // A failed read gives no hash, which never equals the group's, so the file counts as changed.
    if (Hashing::sha256OfDescriptor(fd.get()) != group.hash) return false;
    struct ::stat after;
    // A write during the hashing would show in the times or the size, and the hash would then
    // describe a mixture of old and new contents.
    return ::fstat(fd.get(), &after) == 0 && factsOf(after) == factsOf(before);
}

QString quoted(const FileItem& item) {
    return QStringLiteral("\u201C%1\u201D").arg(FileName::displayText(item.name));
}

} // namespace

OperationRecordPtr trash(const QList<Group>& groups, const QSet<QByteArray>& ticked,
                         const TrashCan& trashCan) {
    auto record = OperationRecord::make(OperationRecord::Kind::trash);
    const auto leave = [&](const FileItem& file, const QString& why) {
        record->fail(file.url(), QStringLiteral("%1 was left where it is: %2").arg(quoted(file), why));
    };
    for (const Group& group : groups) {
        QList<FileItem> chosen;
        QList<FileItem> kept;
        for (const FileItem& file : group.files)
            (ticked.contains(file.path()) ? chosen : kept).append(file);
        if (chosen.isEmpty()) continue;
        // With every copy ticked, the first is spared: for A, B and C, A stays and B and C are
        // candidates. As find puts the oldest first, that is the oldest copy.
        if (kept.isEmpty()) kept.append(chosen.takeFirst());
        // A copy of the group stays, checked before any of the others goes.
        const bool keepsOne = std::any_of(kept.begin(), kept.end(),
                                          [&](const FileItem& file) { return isUnchanged(file, group); });
        for (const FileItem& file : chosen) {
            if (!keepsOne) {
                leave(file, QStringLiteral("the copy kept in its place changed since the search."));
                continue;
            }
            // Each copy is checked again right before it goes.
            if (!isUnchanged(file, group)) {
                leave(file, QStringLiteral("it changed since the search."));
                continue;
            }
            // Files go one at a time so that each check comes directly before its own move. The
            // steps and failures are then gathered into the one record returned for the whole
            // call.
            const OperationRecordPtr sent = BasicOperations::trash({file.url()}, trashCan);
            for (const OperationRecord::Step& step : sent->steps())
                record->add(step);
            for (const OperationRecord::Failure& failure : sent->failures())
                record->fail(failure.url, failure.reason, failure.cause);
        }
    }
    return record;
}

QList<Group> find(const QList<QUrl>& folders, int64_t minSize, bool includeHidden,
                  const CancelTest& isCancelled, const Progress& progress) {
    // An empty function means the search can't be cancelled. The test runs once per folder and
    // once per shared size, not between the files of one size.
    const auto cancelled = [&] { return isCancelled && isCancelled(); };

    // Stage 1: candidates by size; each file counted once.
    std::map<int64_t, std::vector<Candidate>> bySize;
    QSet<Identity> seen;
    int64_t candidates = 0;
    for (const QUrl& root : folders) {
        const auto rootStatus = FileStatus::read(FileUrl::path(root), true);
        if (!rootStatus || !rootStatus->isDirectory()) continue;
        // An explicit stack replaces recursion, so deep folder trees don't use up the call stack.
        // Each folder carries its device for the identity of the files in it.
        std::vector<std::pair<QUrl, uint64_t>> stack{{root, rootStatus->device}};
        while (!stack.empty()) {
            // Taken by value on purpose: a reference into the stack would dangle after pop_back.
            const auto [folder, device] = stack.back();
            stack.pop_back();
            if (cancelled()) return {};
            QList<FileItem> items;
            try {
                items = DirectoryLister::list(folder);
            } catch (const std::exception&) {
                continue;
            }
            for (FileItem& item : items) {
                // Tested before the folder case, so a hidden folder is not entered at all. The
                // starting folders themselves are not tested.
                if (!includeHidden && isHiddenItem(item)) continue;
                if (item.kind == FileItem::Kind::folder) {
                    // A folder may be another file system's root.
                    const auto status = FileStatus::read(item.path(), false);
                    if (status && status->isDirectory()) stack.emplace_back(item.url(), status->device);
                    continue;
                }
                if (item.kind != FileItem::Kind::file || item.size < minSize ||
                    (item.flags & (FileItem::datalessFlag | FileItem::statusUnavailableFlag)))
                    continue;
                // Without an inode number a file can't be recognised when it is met a second time.
                if (!item.id) continue;
                const Identity id{device, item.id};
                if (seen.contains(id)) continue;
                seen.insert(id);
                // Read before the item is moved from in the next statement.
                const int64_t size = item.size;
                bySize[size].push_back({std::move(item), device, {}, {}});
                if (++candidates % progressEvery == 0 && progress) progress(candidates);
            }
        }
    }

    // Stages 2 and 3: quick key, then full key, within each size.
    QList<Group> groups;
    const std::unique_ptr<char[]> buffer(new char[blockSize]);
    // The lists no longer grow from here on, so the pointers to candidates kept below stay valid.
    for (auto& [size, list] : bySize) {
        if (list.size() < 2) continue;
        if (cancelled()) return {};
        QHash<QString, std::vector<Candidate*>> byQuick;
        // QHash has no dependable order, so the keys are also listed as they first appear, which
        // keeps the order of the work and the results repeatable.
        QStringList quickOrder;
        for (Candidate& c : list) {
            const auto key = quickKey(c, buffer.get());
            if (!key) continue;
            c.quickKey = *key;
            auto& bucket = byQuick[*key];
            if (bucket.empty()) quickOrder.append(*key);
            bucket.push_back(&c);
        }
        for (const QString& quick : quickOrder) {
            const std::vector<Candidate*>& same = byQuick[quick];
            if (same.size() < 2) continue;
            QHash<QString, QList<const Candidate*>> byFull;
            QStringList fullOrder;
            for (Candidate* c : same) {
                const auto key = fullKey(*c);
                if (!key) continue;
                auto& bucket = byFull[*key];
                if (bucket.isEmpty()) fullOrder.append(*key);
                bucket.append(c);
            }
            for (const QString& full : fullOrder) {
                const QList<const Candidate*> members = byFull.value(full);
                if (members.size() < 2) continue;
                Group group{full, size, {}, {}};
                for (const Candidate* c : members) {
                    group.files.append(c->item);
                    // Keyed by path because that is how isUnchanged looks the facts up.
                    group.facts.insert(c->item.path(), c->facts);
                }
                // trash depends on this order when it has to choose the copy to keep.
                std::stable_sort(group.files.begin(), group.files.end(),
                                 [](const FileItem& a, const FileItem& b) { return a.created < b.created; });
                groups.append(std::move(group));
            }
        }
    }
    // Three files of 10 MB waste 20 MB and come before two of 15 MB, which waste 15 MB. Equal
    // waste falls back on the hash for a fixed order.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.wasted() != b.wasted()) return a.wasted() > b.wasted();
        return a.hash < b.hash;
    });
    return groups;
}

} // namespace kestrove::Duplicates
