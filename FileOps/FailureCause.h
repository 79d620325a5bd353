#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <optional>

namespace kestrove {

// Why one item of an operation failed, as a type rather than a sentence: what
// kind of problem, the system's error number behind it, and where it lay (the
// folder that couldn't be written, the item that couldn't be read). What the
// user is told and whether administrator rights are offered are decided from
// this, never from the words of a message.
struct FailureCause {
    enum class Kind : uint8_t {
        permission = 0,         // EACCES, EPERM
        readOnlyFileSystem = 1, // EROFS
        immutable = 2,          // EPERM on an item with the immutable attribute
        noSpace = 3,            // ENOSPC, EDQUOT
        notFound = 4,           // ENOENT
        exists = 5,             // EEXIST, ENOTEMPTY
        io = 6,                 // EIO
        cancelled = 7,          // ECANCELED, or the user stopped it
        other = 8,              // any other error, or none known
        mismatch = 9,           // the copy read back different from its original
        refused = 10,           // can't be done as asked: a name not allowed, a folder into
                                // itself, a protected item; trying again can't help
    };

    Kind kind = Kind::other;
    int errorNumber = 0; // 0 when the failure was not a system call's
    QUrl where;          // empty when unknown
    // For `permission`: what was refused needs a privilege the user lacks (the
    // place belongs to another user, or only a privileged process may change
    // it), so administrator rights could do it.
    bool needsPrivilege = false;

    // Known: a kind other than `other`, or an error number.
    bool isKnown() const { return kind != Kind::other || errorNumber != 0; }
    // Whether repeating the action with administrator rights can succeed: a
    // permission problem that needs a privilege. Not a read-only disk, not an
    // immutable item (those refuse the administrator too), not a folder of
    // the user's own whose permissions they can change themselves.
    bool administratorCanHelp() const { return kind == Kind::permission && needsPrivilege; }

    // The kind an error number gives, without looking at the place.
    static Kind kindOf(int errorNumber);
    // Classifies an error number met at `where`. For EACCES and EPERM the
    // place is looked at: its immutable attribute makes the cause
    // `immutable`; an owner other than the user sets `needsPrivilege`.
    // Worker threads only (it reads the file system).
    static FailureCause of(int errorNumber, const QUrl& where);
    // From an error of the file-operation core (TransferError, OperationError,
    // ListingError): its error number or case, at the place the error names
    // (an OperationError's `where`), else at `where`. Others give `other`.
    static FailureCause of(const std::exception& error, const QUrl& where);
    bool operator==(const FailureCause&) const = default;
};

} // namespace kestrove
