// Why a failure happened, as a type: from the error number and the place,
// through the copy engine, to the sentence the user reads and the choice of
// offering administrator rights.
#include "FileOps/FailureCause.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/PlainError.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileFlags.h"
#include "platform/FileUrl.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using Kind = FailureCause::Kind;

namespace {

// A failure's text alone, as a record read back gives it (no cause kept).
PlainError::Explanation explainText(const QString& reason) {
    // With an empty URL and the kind `other`, the reason text is the one thing left here for the
    // explanation to work from.
    return PlainError::explain(OperationRecord::Failure(QUrl(), reason), OperationRecord::Kind::other);
}

// The hook is set through a static call, so one slot serves the whole process. The destructor
// empties that slot instead of restoring what was there before, so two of these must not overlap:
// the inner one's end would also switch off the outer one. Being tied to scope, the hook goes away
// even when an ASSERT leaves the test early.
struct FaultHook {
    explicit FaultHook(FileCalls::FaultHook hook) { FileCalls::setFaultHook(std::move(hook)); }
    ~FaultHook() { FileCalls::setFaultHook({}); }
};

// A folder with the immutable attribute for the test's length; empty when
// the file system or the process can't set it.
struct ImmutableFolder {
    // The body must say `this->path`: the parameter of the same name hides the member and has
    // already been moved from.
    explicit ImmutableFolder(QByteArray path) : path(std::move(path)) {
        locked = FileFlags::setImmutable(this->path, true) == 0;
    }
    ~ImmutableFolder() {
        // Clears the attribute only if this object managed to set it. Declare the object after the
        // TempDir that holds the folder: locals are destroyed in reverse order, so the folder is
        // unlocked before the TempDir goes, and an immutable folder can't be deleted.
        if (locked) FileFlags::setImmutable(path, false);
    }
    QByteArray path;
    // Tests read this to leave out the checks that need a folder which really is immutable.
    bool locked = false;
};

// Expected messages are built from the running system's own text for the number, so the
// comparisons don't depend on one C library's wording or on the locale.
QString systemText(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

} // namespace

// Several numbers may share a kind, as ENOSPC and EDQUOT do, and a number without a kind of its
// own, such as ENAMETOOLONG or 0, gives `other`.
TEST(FailureCause, ErrorNumbersGiveTheirKinds) {
    const struct {
        int error;
        Kind kind;
    } cases[] = {
        {EACCES, Kind::permission},   {EPERM, Kind::permission},   {EROFS, Kind::readOnlyFileSystem},
        {ENOSPC, Kind::noSpace},      {EDQUOT, Kind::noSpace},     {ENOENT, Kind::notFound},
        {EEXIST, Kind::exists},       {ENOTEMPTY, Kind::exists},   {EIO, Kind::io},
        {ECANCELED, Kind::cancelled}, {ENAMETOOLONG, Kind::other}, {0, Kind::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureCause::kindOf(c.error), c.kind) << c.error;
        // With no place to look at, the kind follows from the number alone: EPERM is `permission`
        // here, while the next test gets `immutable` from the same EPERM once the place is an
        // immutable folder.
        const FailureCause cause = FailureCause::of(c.error, {});
        EXPECT_EQ(cause.kind, c.kind);
        EXPECT_EQ(cause.errorNumber, c.error);
        // Without a place nobody can say whose it is: no administrator offer.
        EXPECT_FALSE(cause.administratorCanHelp()) << c.error;
    }
}

TEST(FailureCause, APermissionProblemIsTheAdministratorsOnlyOnAnotherUsersPlace) {
    test::TempDir dir;
    const QByteArray mine = dir.makeFolder("mine");
    const QByteArray theirs = dir.makeFolder("theirs");
    const QByteArray locked = dir.makeFolder("locked");
    // Another user's folder: only a process that may give files away can make one.
    const bool chowned = ::chown(theirs.constData(), 65534, 65534) == 0 && ::geteuid() != 65534;
    const ImmutableFolder immutable(locked);

    // No operation fails in this test: the numbers are handed in, and what differs between the
    // cases is the folder each is paired with.
    const FailureCause own = FailureCause::of(EACCES, FileUrl::fromPath(mine, true));
    EXPECT_EQ(own.kind, Kind::permission);
    EXPECT_EQ(own.where, FileUrl::fromPath(mine, true));
    EXPECT_FALSE(own.administratorCanHelp());

    // This holds whether or not the chown worked: a read-only file system refuses writes whoever
    // owns the folder.
    EXPECT_FALSE(FailureCause::of(EROFS, FileUrl::fromPath(theirs, true)).administratorCanHelp());
    // An ordinary user can't give a folder away, so this part runs only in a privileged process.
    // It is also left out when the process runs as the new owner, since the folder would then be
    // its own.
    if (chowned) {
        const FailureCause other = FailureCause::of(EACCES, FileUrl::fromPath(theirs, true));
        EXPECT_EQ(other.kind, Kind::permission);
        EXPECT_TRUE(other.needsPrivilege);
        EXPECT_TRUE(other.administratorCanHelp());
    }
    if (immutable.locked) {
        const FailureCause cause = FailureCause::of(EPERM, FileUrl::fromPath(locked, true));
        EXPECT_EQ(cause.kind, Kind::immutable);
        EXPECT_FALSE(cause.administratorCanHelp());
    }
    // The error's own place wins over the one the caller guesses.
    const FailureCause fromError =
        FailureCause::of(OperationError::fromErrno(ENOSPC, FileUrl::fromPath(mine, true)), {});
    EXPECT_EQ(fromError.kind, Kind::noSpace);
    // The second argument above is empty, so this place can only have come from the error itself.
    EXPECT_EQ(fromError.where, FileUrl::fromPath(mine, true));
}

// A copy that fails in writing names the destination and the real error,
// whatever the error; one that fails in reading names the item.
TEST(FailureCause, ACopyBlamesTheDestinationForWhatOnlyAWriteMeets) {
    const struct {
        int error;
        Kind kind;
    } cases[] = {{EROFS, Kind::readOnlyFileSystem}, {ENOSPC, Kind::noSpace}, {EIO, Kind::io}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        test::TempDir dir;
        // The file has contents, so the copy has data to move and reaches the `copyData` call that
        // the hook makes fail.
        dir.writeFile("src/report.txt", QByteArray(100000, 'r'));
        const QByteArray into = dir.makeFolder("backup");
        // A nonzero return is the error the call reports, and 0 lets it go ahead. The lambda holds
        // `c` by reference, which is sound because the hook ends with this round of the loop.
        const FaultHook fault([&](FileCalls::Call call, const char*) {
            return call == FileCalls::Call::copyData ? c.error : 0;
        });
        TransferEngine engine(TrashCan::folder(dir.url("Trash", true)), false);
        engine.setJournal(false);
        const auto record = engine.run(TransferEngine::Mode::copy, {dir.url("src/report.txt")},
                                       dir.url("backup", true), [](const Conflict&) {
                                           // The destination starts empty, so no name clash is
                                           // expected; the answer would stop the copy if one came
                                           // up.
                                           return ConflictAnswer{ConflictChoice::stop, false};
                                       });
        // This has to be an ASSERT: `first()` below must not be called on an empty list.
        ASSERT_EQ(record->failures().size(), 1);
        const OperationRecord::Failure failure = record->failures().first();
        // `url` is the item that was being copied, and `cause.where` is the place at fault. Here
        // they differ: report.txt and the backup folder.
        EXPECT_EQ(failure.url, dir.url("src/report.txt"));
        EXPECT_EQ(failure.cause.kind, c.kind);
        EXPECT_EQ(failure.cause.errorNumber, c.error);
        EXPECT_EQ(FileUrl::path(failure.cause.where), into);
        EXPECT_FALSE(failure.cause.administratorCanHelp());
        const PlainError::Explanation plain = PlainError::explain(failure, OperationRecord::Kind::copy);
        // The sentence carries only the folder's last name in curly quotes, while `place` has the
        // full path followed by the system's message.
        EXPECT_TRUE(plain.text.contains(QStringLiteral("\u201Cbackup\u201D"))) << plain.text.toStdString();
        EXPECT_EQ(plain.place, QString::fromUtf8(into) + QStringLiteral(": ") + systemText(c.error));
    }
}

TEST(FailureCause, ACopyIntoAnImmutableFolderSaysSoAndOffersNoAdministrator) {
    test::TempDir dir;
    dir.writeFile("src/report.txt", "r");
    const QByteArray into = dir.makeFolder("locked");
    const ImmutableFolder immutable(into);
    if (!immutable.locked) GTEST_SKIP() << "the immutable attribute can't be set here";
    TransferEngine engine(TrashCan::folder(dir.url("Trash", true)), false);
    engine.setJournal(false);
    // No fault hook is set here, so the refusal comes from the file system itself.
    const auto record = engine.run(TransferEngine::Mode::copy, {dir.url("src/report.txt")},
                                   dir.url("locked", true), [](const Conflict&) {
                                       return ConflictAnswer{ConflictChoice::stop, false};
                                   });
    ASSERT_EQ(record->failures().size(), 1);
    const FailureCause cause = record->failures().first().cause;
    EXPECT_EQ(cause.kind, Kind::immutable);
    // The original number is kept although the kind has been narrowed from `permission` to
    // `immutable`.
    EXPECT_EQ(cause.errorNumber, EPERM);
    EXPECT_EQ(FileUrl::path(cause.where), into);
    EXPECT_FALSE(cause.administratorCanHelp());
    const auto plain = PlainError::explain(record->failures().first(), OperationRecord::Kind::copy);
    EXPECT_EQ(plain.text, QStringLiteral("\u201Clocked\u201D is locked (immutable), so nothing in it can be "
                                         "added, changed or removed. Unlock it first."));
    // Trying again would meet the same attribute until someone unlocks the folder.
    EXPECT_FALSE(plain.retryable);
}

TEST(FailureCause, AnUnreadableItemIsBlamedOnItselfNotTheDestination) {
    test::TempDir dir;
    // The file stays readable and the refusal is injected below, so the test also works as root,
    // which permission bits wouldn't stop.
    dir.writeFile("src/secret.txt", "s");
    const QByteArray into = dir.makeFolder("backup");
    // The destination can be written: a refusal met on the way lies with the item.
    const FaultHook fault(
        [&](FileCalls::Call call, const char*) { return call == FileCalls::Call::openSource ? EACCES : 0; });
    TransferEngine engine(TrashCan::folder(dir.url("Trash", true)), false);
    engine.setJournal(false);
    const auto record = engine.run(TransferEngine::Mode::copy, {dir.url("src/secret.txt")},
                                   dir.url("backup", true), [](const Conflict&) {
                                       return ConflictAnswer{ConflictChoice::stop, false};
                                   });
    ASSERT_EQ(record->failures().size(), 1);
    const FailureCause cause = record->failures().first().cause;
    EXPECT_EQ(cause.kind, Kind::permission);
    // EACCES could come from either side of a copy. Failing at `openSource` puts the blame on the
    // item, where the `copyData` failures above blame the folder.
    EXPECT_EQ(cause.where, dir.url("src/secret.txt"));
    // The user's own file: they can change its permissions themselves.
    EXPECT_FALSE(cause.administratorCanHelp());
}

TEST(FailureCause, SentencesNameThePlaceAndAFailureWithoutACauseFallsBackToItsText) {
    // The causes below are filled in by hand with this URL, so the expected sentences don't depend
    // on such a folder being there.
    const QUrl backup = FileUrl::fromPath("/media/disk/Backup", true);
    // The two `permission` rows differ only in the last field of the cause, `needsPrivilege`: true
    // gives the sentence about another user, false the one pointing to Get Info. Of these rows
    // only `noSpace` can be retried, as the user can free space in the meantime.
    const struct {
        FailureCause cause;
        const char* text;
        bool retryable;
    } cases[] = {
        {{Kind::readOnlyFileSystem, EROFS, backup, false},
         "\u201CBackup\u201D is on a read-only disk, so nothing there can be written or changed.",
         false},
        {{Kind::permission, EACCES, backup, true},
         "You don't have permission to change \u201CBackup\u201D: it belongs to another user.",
         false},
        {{Kind::permission, EACCES, backup, false},
         "The permissions of \u201CBackup\u201D don't allow this. You can change them in Get Info.",
         false},
        {{Kind::noSpace, ENOSPC, backup, false},
         "There isn't enough free space on the disk that holds \u201CBackup\u201D. Free some space, then "
         "retry.",
         true},
        {{Kind::notFound, ENOENT, backup, false},
         "\u201CBackup\u201D isn't there any more. It may have been moved, renamed or deleted while Kestrove "
         "worked.",
         false},
    };
    for (const auto& c : cases) {
        const auto plain = PlainError::explain(c.cause, OperationRecord::Kind::copy);
        EXPECT_EQ(plain.text, QString::fromUtf8(c.text));
        EXPECT_EQ(plain.retryable, c.retryable) << c.text;
        EXPECT_EQ(plain.place, QStringLiteral("/media/disk/Backup: ") + systemText(c.cause.errorNumber));
    }
    // A record read back keeps no causes: its text still explains it.
    const OperationRecord::Failure stored(backup, systemText(ENOSPC));
    // The two sides differ in URL and operation kind but share the reason text, so equality shows
    // that neither of those affects the explanation of a full disk when no cause is kept.
    EXPECT_EQ(PlainError::explain(stored, OperationRecord::Kind::copy), explainText(stored.reason));
}
