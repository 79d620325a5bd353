/*
 * Copies or moves a list of items into one folder and returns a record of what was done and what
 * failed, which undo works from. run() refuses impossible requests, adds up the totals and opens
 * the journal and the receiving folder, then hands the sources one by one to transfer(). That
 * settles a name conflict and either renames the item or copies it under a partial name and
 * renames the copy into place; merge() feeds a folder's children back into it. Originals moved by
 * copying wait in pendingRemovals until removeMovedSources() has flushed their copies to disk.
 * Pause and cancel reach the run through flags under m_lock, and a cancel travels up to run() as a
 * TransferError.
 */
#include "FileOps/Transfer/TransferEngineRun.h"

#include "FileCore/FileItem.h"
#include "FileCore/ListingError.h"
#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"
#include "platform/VolumeFacts.h"

#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kestrove {

using FileCalls::Descriptor;

namespace {

using TransferEngineRun::bytes;

QString systemMessage(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

bool isFolderAt(int dir, const char* name) {
    struct ::stat st {};
    return FileCalls::statAt(dir, name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whole seconds: the nanoseconds of the file's time are dropped. None when the item can't be read.
std::optional<Date> modifiedAt(int dir, const char* name) {
    struct ::stat st {};
    if (FileCalls::statAt(dir, name, &st) < 0) return std::nullopt;
    return Date::fromUnix(double(st.st_mtim.tv_sec));
}

// Size and item count of the tree at dir/name, one open folder per level.
TransferEngine::Measure measureAt(int dir, const char* name) {
    struct ::stat st {};
    // An item that can't be read still counts as one item, without bytes.
    if (FileCalls::statAt(dir, name, &st) < 0) return {0, 1};
    if (!S_ISDIR(st.st_mode)) return {int64_t(st.st_size), 1};
    TransferEngine::Measure m{0, 1};
    std::vector<DirectoryReader> stack;
    stack.emplace_back(dir, name, false);
    DirectoryReader::Entry entry;
    while (!stack.empty()) {
        // Taken anew in every round, because the emplace_back below may move the readers and leave
        // an older reference dangling.
        DirectoryReader& top = stack.back();
        // A folder that can't be opened ends here like one read to its end: it was already counted
        // when its parent listed it, and what it holds is left out.
        if (!top.isOpen() || !top.next(entry)) {
            stack.pop_back();
            continue;
        }
        // Counted before its status is read, so an unreadable child is still an item. A folder
        // with a 10-byte file and an empty subfolder gives 3 items and 10 bytes: the folder
        // itself, the file and the subfolder, with no bytes for folders.
        ++m.items;
        struct ::stat child {};
        const QByteArray childName = bytes(entry.name);
        if (FileCalls::statAt(top.fd(), childName.constData(), &child) < 0) continue;
        if (S_ISDIR(child.st_mode)) {
            stack.emplace_back(top.fd(), childName.constData(), false);
        } else {
            m.bytes += child.st_size;
        }
    }
    return m;
}

// The path with its folder resolved and its last component kept, so a
// symbolic link is judged by its own place; the text itself when the folder
// doesn't resolve.
QByteArray resolvedKeepingName(const QByteArray& path) {
    // The root has no last component to keep. For any other path only the parent is resolved: with
    // /a/link leading to /b, "/a/link/x" becomes "/b/x", even when x is itself a link.
    if (path == "/") return path;
    const QByteArray parent = FileCalls::realPath(FileUrl::parentPath(path));
    if (parent.isEmpty()) return path;
    return FileUrl::joinPath(parent, FileUrl::lastPathComponent(path));
}

// Makes a prefix test compare whole components: "/a/bc" starts with "/a/b", but "/a/bc/" doesn't
// start with "/a/b/". A path still counts as lying inside itself.
QByteArray withSlash(QByteArray path) {
    if (!path.endsWith('/')) path += '/';
    return path;
}

QString errorText(const std::exception& e) {
    if (auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return QString::fromUtf8(e.what());
}

// Where an error met while putting `source` into `folder` lay. What only a
// write can meet lies in the folder; a refusal or a missing item lies there
// too unless the folder can be written and is there, in which case it was
// the item being read.
QUrl placeOf(int error, const QUrl& source, const QUrl& folder) {
    const QByteArray folderPath = FileUrl::path(folder);
    switch (error) {
    case EACCES:
    case EPERM: {
        // Making an entry in a folder needs both write and search permission, judged here for the
        // effective user. A folder whose status can't be read counts as not writable, so the blame
        // falls on it. With a writable folder, EACCES must have come from the source.
        const std::optional<FileStatus> status = FileStatus::read(folderPath, true);
        const bool writable = status && !status->isImmutable() &&
                              ::faccessat(AT_FDCWD, folderPath.constData(), W_OK | X_OK, AT_EACCESS) == 0;
        return writable ? source : folder;
    }
    case ENOENT: {
        struct ::stat st {};
        return FileCalls::statAt(AT_FDCWD, folderPath.constData(), &st, true) == 0 ? source : folder;
    }
    default:
        return folder;
    }
}

FailureCause causeOf(int error, const QUrl& source, const QUrl& folder) {
    return FailureCause::of(error, placeOf(error, source, folder));
}

// The exceptions that carry an error number are placed by it. For the others `error` stays 0 and
// the receiving folder is named.
FailureCause causeOf(const std::exception& e, const QUrl& source, const QUrl& folder) {
    int error = 0;
    if (const auto* t = dynamic_cast<const TransferError*>(&e); t && t->code() == TransferError::Code::failed)
        error = t->errorNumber();
    else if (const auto* o = dynamic_cast<const OperationError*>(&e))
        error = o->errorNumber();
    return FailureCause::of(e, error ? placeOf(error, source, folder) : folder);
}

} // namespace

// MARK: - Public surface

double TransferProgress::fraction() const {
    // Bytes decide when there are any; items serve for runs made only of renames or empty files.
    // One of three renames done gives 1/3. The cap at 1 is needed because the totals are measured
    // beforehand and an item may grow before it is copied.
    if (totalBytes > 0) return std::min(1.0, double(doneBytes) / double(totalBytes));
    if (totalItems > 0) return std::min(1.0, double(doneItems) / double(totalItems));
    return 0;
}

// The engine holds its own copy of the Trash. Without a value for `verify`, each run decides by
// its destination.
TransferEngine::TransferEngine(const TrashCan& trash, std::optional<bool> verify)
    : m_trashCan(std::make_unique<TrashCan>(trash)), m_verify(verify) {}

// Defined where TrashCan is a complete type, which the unique_ptr needs to delete it.
TransferEngine::~TransferEngine() = default;

// Ends a pause as well, since a held run has to wake up to notice that it is cancelled. The flag
// is set before the signal, so the woken thread finds it.
void TransferEngine::cancel() {
    bool wasPaused;
    {
        std::lock_guard lock(m_lock);
        wasPaused = m_paused;
        m_cancelled = true;
        m_paused = false;
    }
    if (wasPaused) m_resumeSignal.release();
}

void TransferEngine::pause() {
    std::lock_guard lock(m_lock);
    m_paused = true;
}

void TransferEngine::resume() {
    bool wasPaused;
    {
        std::lock_guard lock(m_lock);
        wasPaused = m_paused;
        m_paused = false;
    }
    if (wasPaused) m_resumeSignal.release();
}

bool TransferEngine::isCancelled() const {
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

// True while the run really waits. Between pause() and the run's next pauseCheck() it is still
// false, because the item in hand goes on until then.
bool TransferEngine::isHeld() const {
    std::lock_guard lock(m_lock);
    return m_held;
}

// Called by the running thread between items: waits out a pause and returns false once the run is
// cancelled.
bool TransferEngine::pauseCheck() {
    bool paused;
    {
        std::lock_guard lock(m_lock);
        paused = m_paused;
        m_held = paused;
    }
    if (paused) {
        // Waited for without the lock, which resume() and cancel() must take to end the pause.
        m_resumeSignal.acquire();
        std::lock_guard lock(m_lock);
        m_held = false;
    }
    // Read after the wait, because a cancel wakes the thread just as a resume does.
    return !isCancelled();
}

bool TransferEngine::isRealFolder(const QUrl& url) {
    return isFolderAt(AT_FDCWD, FileUrl::path(url).constData());
}

TransferEngine::Measure TransferEngine::measure(const QUrl& url) {
    QByteArray name;
    Descriptor parent(FileCalls::openParent(FileUrl::path(url), &name));
    if (!parent.isOpen()) return {0, 1};
    return measureAt(parent.get(), name.constData());
}

// False when either status can't be read. It only shapes the totals: transfer() compares the
// devices again before it chooses a rename.
bool TransferEngine::sameVolume(const QUrl& source, const QUrl& folder) {
    struct ::stat a {};
    struct ::stat b {};
    return FileCalls::statAt(AT_FDCWD, FileUrl::path(source).constData(), &a) == 0 &&
           FileCalls::statAt(AT_FDCWD, FileUrl::path(folder).constData(), &b, true) == 0 &&
           a.st_dev == b.st_dev;
}

// One sign of a volume that isn't a fixed internal disk is enough. A volume whose facts can't be
// read isn't verified.
bool TransferEngine::shouldVerify(const QUrl& folder) {
    const auto facts = VolumeFacts::read(FileUrl::path(folder));
    if (!facts) return false;
    return facts->isLocal == false || facts->isRemovable == true || facts->isInternal == false;
}

// MARK: - Run

OperationRecordPtr TransferEngine::run(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                                       const ConflictHandler& conflicts, const ProgressHandler& progress) {
    auto record = OperationRecord::make(
        mode == Mode::copy ? OperationRecord::Kind::copy : OperationRecord::Kind::move, Date::now());
    const QUrl destination = FileUrl::standardized(into);
    const QByteArray destinationPath = FileUrl::path(destination);
    const QByteArray home = SupportPaths::home();

    // Checks before anything is touched. A destination is compared both as
    // written and as resolved, so one reached through a symbolic link is
    // still found inside its source.
    QList<QUrl> standardized;
    standardized.reserve(sources.size());
    const QByteArray destinationText = withSlash(destinationPath);
    QByteArray destinationReal = FileCalls::realPath(destinationPath);
    // A destination that doesn't resolve is compared by its text alone.
    destinationReal = destinationReal.isEmpty() ? destinationText : withSlash(destinationReal);
    for (const QUrl& url : sources) {
        const QUrl source = FileUrl::standardized(url);
        standardized.append(source);
        if (mode == Mode::move) {
            // Thrown, not recorded: one protected source refuses the whole move before any item
            // has been touched. A copy leaves its sources in place and isn't asked about.
            if (auto refusal = DeletionGuard::refusal(source, home)) throw TransferError::refused(*refusal);
        }
        const QByteArray sourcePath = FileUrl::path(source);
        const QByteArray sourceReal = withSlash(resolvedKeepingName(sourcePath));
        // Copying /a into /a/b is refused since "/a/b/" starts with "/a/"; so is copying /a into
        // /a itself. Copying /a into /ab passes. Without this test the copy would keep finding its
        // own output as it walked the source.
        if (destinationText.startsWith(withSlash(sourcePath)) || destinationReal.startsWith(sourceReal))
            throw TransferError::intoItself(FileUrl::lastComponent(source));
    }

    Private run(*this, mode, record, conflicts, progress);
    run.keepCopied = mode == Mode::move;

    // Totals. A move within one volume is a rename whatever the item holds:
    // it counts as one item and is not walked.
    for (const QUrl& source : standardized) {
        if (mode == Mode::move && sameVolume(source, destination)) {
            run.state.totalItems += 1;
            continue;
        }
        const Measure m = measure(source);
        run.state.totalBytes += m.bytes;
        run.state.totalItems += m.items;
    }
    run.report(true);

    m_verifyThisRun = m_verify ? *m_verify : shouldVerify(destination);

    std::optional<OperationJournal::Entry> entry;
    if (m_journal) entry = OperationJournal::begin(mode == Mode::move, sources, destination);
    // Ends the journal entry however the run is left. Locals are destroyed in reverse order, so
    // `finish` below has removed the moved originals before the entry ends.
    struct EndJournal {
        std::optional<OperationJournal::Entry>& entry;
        ~EndJournal() {
            if (entry) OperationJournal::end(*entry);
        }
    } endJournal{entry};
    if (entry) run.journalEntry = &*entry;

    Descriptor folder(FileCalls::openFolder(destinationPath));
    // Kept at once, because later calls overwrite errno. When the folder can't be opened, the loop
    // records this same error for every source instead of throwing.
    const int folderError = folder.isOpen() ? 0 : errno;
    // However the loop ends, the sources of what was moved across volumes
    // and is in place are removed, and the last state is reported.
    struct Finish {
        Private& run;
        ~Finish() {
            run.removeMovedSources();
            run.report(true);
        }
    } finish{run};
    try {
        for (const QUrl& source : standardized) {
            if (!pauseCheck()) throw TransferError::cancelled();
            if (!folder.isOpen()) {
                record->fail(source,
                             TransferError::failed(FileUrl::lastComponent(source), folderError).description(),
                             FailureCause::of(folderError, destination));
                continue;
            }
            QByteArray name;
            Descriptor parent(FileCalls::openParent(FileUrl::path(source), &name));
            if (!parent.isOpen()) {
                // Saved before the record is written, which could change errno.
                const int error = errno;
                record->fail(source, systemMessage(error), FailureCause::of(error, source));
                continue;
            }
            run.transfer(parent.get(), name, source, folder.get(), destination);
        }
    } catch (const TransferError& error) {
        // A cancel is a normal end: the caller gets the record of what was done until then, marked
        // as cancelled. Other transfer errors go on to the caller.
        if (error.code() != TransferError::Code::cancelled) throw;
        record->wasCancelled = true;
    }
    return record;
}

// MARK: - One item

void TransferEngine::Private::transfer(int sourceDir, const QByteArray& name, const QUrl& source,
                                       int folderFd, const QUrl& folder) {
    const QString decoded = FileName::decode(name);
    // The bytes of the name go to the file calls unchanged, so a name that doesn't decode cleanly
    // still arrives as it was. The decoded text serves for display and for making new names.
    QByteArray targetName = name;
    QUrl target = FileUrl::appendingBytes(folder, name);
    state.currentName = decoded;

    struct ::stat sourceStatus {};
    const bool sourceExists = FileCalls::statAt(sourceDir, name.constData(), &sourceStatus) == 0;
    const bool sourceIsFolder = sourceExists && S_ISDIR(sourceStatus.st_mode);
    // A bundle is a folder on disk but gets a new name by the same rule as a file.
    const bool foldersNaming = sourceIsFolder && !FileItem::isBundleFolder(sourceDir, name);
    auto existsInFolder = [&](const QString& candidate) {
        struct ::stat st {};
        // A candidate whose status can't be read counts as free. That risks nothing, as the final
        // rename is exclusive and fails on a taken name.
        return FileCalls::statAt(folderFd, FileName::encode(candidate).constData(), &st) == 0;
    };

    // The same place: the receiving folder is the very folder that holds the
    // item, however either was reached.
    struct ::stat a {};
    struct ::stat b {};
    const bool samePlace = ::fstat(sourceDir, &a) == 0 && ::fstat(folderFd, &b) == 0 &&
                           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    struct ::stat existing {};
    bool replacing = false;
    // Moving an item into the folder it already lies in changes nothing, so it leaves no step.
    // Copying it there takes a duplicate name without asking about a conflict.
    if (samePlace) {
        if (mode == Mode::move) return;
        targetName = FileName::encode(Naming::duplicate(decoded, foldersNaming, existsInFolder));
        target = FileUrl::appendingBytes(folder, targetName);
    } else if (FileCalls::statAt(folderFd, name.constData(), &existing) == 0) {
        Conflict conflict;
        conflict.source = source;
        conflict.existing = target;
        conflict.sourceIsFolder = sourceIsFolder;
        conflict.existingIsFolder = S_ISDIR(existing.st_mode);
        conflict.sourceModified = modifiedAt(sourceDir, name.constData());
        conflict.existingModified = modifiedAt(folderFd, name.constData());
        if (willAsk(conflict.sourceIsFolder && conflict.existingIsFolder)) {
            // Sizes only for the caller's question: a folder's is a walk.
            if (sourceExists)
                conflict.sourceSize = sourceIsFolder ? measureAt(sourceDir, name.constData()).bytes
                                                     : int64_t(sourceStatus.st_size);
            conflict.existingSize = conflict.existingIsFolder ? measureAt(folderFd, name.constData()).bytes
                                                              : int64_t(existing.st_size);
        }
        // Merging needs two folders. A merge answer for a file over a folder, or the reverse, is
        // carried out as a replacement.
        ConflictChoice choice = ask(conflict).choice;
        if (choice == ConflictChoice::merge && !(conflict.sourceIsFolder && conflict.existingIsFolder))
            choice = ConflictChoice::replace;
        switch (choice) {
        case ConflictChoice::replace:
            // The existing item goes to the Trash only once its replacement is
            // complete (below).
            if (auto refusal = DeletionGuard::refusal(target, home)) {
                record->fail(target, *refusal);
                return;
            }
            replacing = true;
            break;
        case ConflictChoice::keepBoth:
            targetName = FileName::encode(Naming::keepBoth(decoded, foldersNaming, existsInFolder));
            target = FileUrl::appendingBytes(folder, targetName);
            break;
        case ConflictChoice::skip: {
            // Skipped work counts as done; otherwise the progress of a copy would stop short of
            // its total.
            const Measure m = measureAt(sourceDir, name.constData());
            state.doneBytes += m.bytes;
            state.doneItems += m.items;
            report();
            return;
        }
        case ConflictChoice::merge:
            merge(sourceDir, name, source, folderFd, target);
            return;
        case ConflictChoice::stop:
            // Takes the same way out as cancel(): the items already finished stay on the record.
            throw TransferError::cancelled();
        }
    }

    // A move within one volume is one rename.
    if (mode == Mode::move && sourceExists && ::fstat(folderFd, &b) == 0 && sourceStatus.st_dev == b.st_dev) {
        std::optional<QUrl> inTrash;
        // The existing item must leave first, since the rename refuses a taken name. When it can't
        // go, trashExisting() has recorded the failure and the source stays where it is.
        if (replacing && !(inTrash = trashExisting(target))) return;
        if (renameExclusiveAt(sourceDir, name, folderFd, targetName) == 0) {
            // Recorded only after the rename has worked, so that an item put back after a failure
            // leaves no step behind.
            if (inTrash) record->add(OperationRecord::Step::trashed(target, *inTrash));
            record->add(OperationRecord::Step::moved(source, target));
            noteIdentity(target, folderFd, targetName);
            state.doneItems += 1;
            report();
            return;
        }
        // Saved before putBack(), whose own calls would overwrite errno.
        const int error = errno;
        if (inTrash && !putBack(*inTrash, target)) {
            record->add(OperationRecord::Step::trashed(target, *inTrash)); // undo brings it back
            record->fail(source, systemMessage(error), causeOf(error, source, folder));
            return;
        }
        // Equal device numbers don't guarantee a rename: the system also answers EXDEV between two
        // mounts of one file system. The item is then copied as across volumes, with any item to
        // be replaced back in its place, to be sent to the Trash again once the copy is ready.
        if (error != EXDEV) {
            record->fail(source, systemMessage(error), causeOf(error, source, folder));
            return;
        }
    }

    // A copy: made under a hidden partial name, then renamed into place. An
    // item it replaces stays where it is until the copy is complete and on
    // disk; then it goes to the Trash and the copy takes its name.
    const QByteArray partial = OperationJournal::temporaryName(journalEntry, TemporaryNames::partialPrefix);
    // Declared outside the try so that the catch knows whether the existing item is in the Trash
    // and has to be recorded.
    std::optional<QUrl> inTrash;
    try {
        // This state belongs to one copied tree and is reset for every item, so that an attribute
        // error of the last item isn't reported for this one.
        treeRoot = folderFd;
        linkedCopies.clear();
        attributeError = 0;
        copyTree(sourceDir, name, folderFd, partial, partial);
        finishTree();
        if (replacing) {
            // Flushed before the old item goes. In the other order a power cut could leave the
            // name with an incomplete copy while the good item sits in the Trash.
            makeDurable(folderFd, partial, decoded);
            if (!(inTrash = trashExisting(target))) {
                // The failure is already on the record; only the finished copy has to be cleared
                // away.
                FileCalls::removeTree(folderFd, partial.constData());
                return;
            }
        }
        // Exclusive here too: an item that took the name during the copy isn't replaced but makes
        // this one fail.
        if (renameExclusiveAt(folderFd, partial, folderFd, targetName) < 0) {
            const int error = errno;
            // Once the old item is back, `inTrash` is emptied and the catch records no trashed
            // step. When it can't go back, the value stays and the step is recorded, so that undo
            // can still find the item.
            if (inTrash && putBack(*inTrash, target)) inTrash.reset();
            throw TransferError::failed(decoded, error);
        }
    } catch (const std::exception& e) {
        abandonTree();
        FileCalls::removeTree(folderFd, partial.constData());
        if (inTrash) record->add(OperationRecord::Step::trashed(target, *inTrash));
        // A cancel is passed on to end the run once the partial copy is gone. Any other error is a
        // failure of this item alone, and the run goes on with the next.
        if (auto* error = dynamic_cast<const TransferError*>(&e);
            error && error->code() == TransferError::Code::cancelled)
            throw;
        record->fail(source, errorText(e), causeOf(e, source, folder));
        return;
    }
    if (inTrash) record->add(OperationRecord::Step::trashed(target, *inTrash));
    record->add(OperationRecord::Step::created(target));
    noteIdentity(target, folderFd, targetName);
    // The copy stands, so the record holds both its created step and this failure. The
    // two-argument form of arg() fills both places in one pass, so a "%2" within the file's name
    // is left as it is.
    if (const int lost = attributeError.load())
        record->fail(source,
                     QStringLiteral("“%1” was copied, but some of its extended attributes or access "
                                    "lists couldn't be kept: %2.")
                         .arg(FileName::displayText(decoded), systemMessage(lost)),
                     FailureCause::of(lost, target));
    // A copy is finished here. For a move, the pending removal holds duplicates of both folder
    // descriptors, because the callers close theirs before the removal is due. A duplicate that
    // couldn't be made shows up there as EBADF, and the original stays.
    if (mode == Mode::copy) return;

    // A move across volumes: the original goes once the copy is on disk (in
    // a batch), only as far as it was copied, and only when it is still the
    // item that was copied.
    pendingRemovals.push_back({Descriptor(::fcntl(sourceDir, F_DUPFD_CLOEXEC, 0)), name, source, target,
                               Descriptor(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0))});
    // Bounds the number of open descriptors, two for each waiting item.
    if (pendingRemovals.size() >= maxPendingRemovals) removeMovedSources();
}

// Both are real folders: the source's children go into the existing folder,
// each as an item of its own. A move then removes the source folder when
// nothing is left in it, and records that so that undo makes it again.
void TransferEngine::Private::merge(int sourceDir, const QByteArray& name, const QUrl& source, int folderFd,
                                    const QUrl& target) {
    const QString sourcePath = FileName::decode(FileUrl::path(source));
    DirectoryReader children(sourceDir, name.constData(), false);
    if (!children.isOpen()) {
        record->fail(source, ListingError::cannotOpen(sourcePath, children.error()).description(),
                     FailureCause::of(children.error(), source));
        return;
    }
    // O_NOFOLLOW with O_DIRECTORY makes this fail if a link or a file has taken the folder's place
    // since the conflict was found, so the children can't land elsewhere.
    Descriptor into(::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!into.isOpen()) {
        const int error = errno;
        record->fail(source,
                     ListingError::cannotOpen(FileName::decode(FileUrl::path(target)), error).description(),
                     FailureCause::of(error, target));
        return;
    }
    // All names are read before the first child moves: taking entries out of a folder while
    // reading it can make the reading miss some. A read error gives up the merge before any child
    // is touched.
    QList<QByteArray> names;
    DirectoryReader::Entry entry;
    while (children.next(entry))
        names.append(bytes(entry.name));
    if (children.error()) {
        record->fail(source, ListingError::readFailed(sourcePath, children.error()).description(),
                     FailureCause::of(children.error(), source));
        return;
    }
    const QUrl sourceFolder = FileUrl::asDirectory(source);
    const QUrl targetFolder = FileUrl::asDirectory(target);
    for (const QByteArray& child : names) {
        if (!engine.pauseCheck()) throw TransferError::cancelled();
        // Each child goes through the full conflict handling, so a subfolder found on both sides
        // can be merged in turn, and a cancel leaves all levels at once.
        transfer(children.fd(), child, FileUrl::appendingBytes(sourceFolder, child), into.get(),
                 targetFolder);
    }
    if (mode != Mode::move) return;
    // Children copied across volumes still lie in the source folder until their removal is carried
    // out, and would make it look full.
    removeMovedSources();
    DirectoryReader again(sourceDir, name.constData(), false);
    // An empty listing counts only when no read error caused it. A child that was skipped or
    // failed keeps the folder, and AT_REMOVEDIR refuses one that received an item after this look.
    if (again.isOpen() && !again.next(entry) && !again.error() &&
        FileCalls::unlinkAt(sourceDir, name.constData(), AT_REMOVEDIR) == 0)
        record->add(OperationRecord::Step::removedFolder(source));
}

// Notes on the record which item now lies at `url` and in what state, for
// the undo's check.
void TransferEngine::Private::noteIdentity(const QUrl& url, int folderFd, const QByteArray& name) {
    // An item whose identity can't be read is left without one; the transfer itself still counts
    // as done.
    if (const auto identity = OperationRecord::identityAt(folderFd, name))
        record->noteIdentity(url, *identity);
}

// Sends the item at `target` to the Trash; none (with a failure recorded)
// when it can't go.
std::optional<QUrl> TransferEngine::Private::trashExisting(const QUrl& target) {
    try {
        return engine.m_trashCan->trash(target);
    } catch (const std::exception& e) {
        record->fail(target, errorText(e), FailureCause::of(e, target));
        return std::nullopt;
    }
}

// Returns an item sent to the Trash to its place, never replacing anything.
bool TransferEngine::Private::putBack(const QUrl& inTrash, const QUrl& target) {
    if (renameExclusive(FileUrl::path(inTrash), FileUrl::path(target)) != 0) return false;
    // Only after the rename: while the item is still in the Trash, what is kept about it there
    // must stay.
    TrashCan::forgetTrashed(inTrash);
    return true;
}

// Puts a finished copy on disk before it takes an existing item's place: a
// file by itself, a tree with its whole file system.
void TransferEngine::Private::makeDurable(int folderFd, const QByteArray& name, const QString& decoded) {
    struct ::stat st {};
    if (FileCalls::statAt(folderFd, name.constData(), &st) < 0) throw TransferError::failed(decoded, errno);
    if (S_ISREG(st.st_mode)) {
        // O_NONBLOCK keeps the open from hanging should a pipe have taken the file's place, and
        // O_NOFOLLOW refuses a link.
        Descriptor file(::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.isOpen() || FileCalls::syncData(file.get()) < 0)
            throw TransferError::failed(decoded, errno);
    } else if (FileCalls::syncFileSystem(folderFd) < 0) {
        throw TransferError::failed(decoded, errno);
    }
}

void TransferEngine::Private::removeMovedSources() {
    if (pendingRemovals.empty()) return;
    // One flush per file system that received copies.
    std::vector<std::pair<dev_t, int>> flushed;
    // Holds one result per pending item, in the same order. All flushes come before the first
    // removal, so no original goes while its copy may exist in memory alone.
    std::vector<int> errors;
    for (const PendingRemoval& pending : pendingRemovals) {
        struct ::stat st {};
        int error = pending.targetDir.isOpen() && ::fstat(pending.targetDir.get(), &st) == 0 ? 0 : EBADF;
        if (!error) {
            const auto it = std::find_if(flushed.begin(), flushed.end(),
                                         [&](const auto& f) { return f.first == st.st_dev; });
            if (it != flushed.end()) {
                // Five items copied to one volume need one flush, and its result stands for all
                // five: if it failed, all five originals are kept.
                error = it->second;
            } else {
                error = FileCalls::syncFileSystem(pending.targetDir.get()) == 0 ? 0 : errno;
                flushed.emplace_back(st.st_dev, error);
            }
        }
        errors.push_back(error);
    }
    for (size_t i = 0; i < pendingRemovals.size(); ++i) {
        const PendingRemoval& pending = pendingRemovals[i];
        int error = errors[i];
        // The flush concerned the target's folder; the source's duplicate is checked separately,
        // as either may have failed.
        if (!error && !pending.sourceDir.isOpen()) error = EBADF;
        if (!error &&
            FileCalls::removeTree(pending.sourceDir.get(), pending.name.constData(),
                                  [this](const struct ::stat& st) { return mayRemoveSource(st); }) < 0)
            error = errno;
        if (error == 0) {
            // transfer() recorded the item as created, and it becomes a move only now that the
            // original is gone. After a failure it stays a created copy beside its original, and
            // the remaining items are still tried.
            record->retagAsMovedFrom(pending.target, pending.source);
        } else {
            record->fail(pending.source,
                         QStringLiteral("Copied, but the original couldn't be removed: ") +
                             systemMessage(error),
                         FailureCause::of(error, pending.source));
        }
    }
    // Closes the duplicated descriptors. Items that failed are dropped as well and not tried
    // again, so what was noted in `copied` for them can go too.
    pendingRemovals.clear();
    copied.clear();
}

} // namespace kestrove
