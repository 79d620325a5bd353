/*
 * Turns system error numbers and the file operations' exceptions into a FailureCause. The overload
 * for exceptions finds the concrete type and, where that carries an error number, hands it to the
 * overload for numbers, so a refused permission gets the same look at the place whichever way it
 * arrived. Cases that stand for a decision rather than a system call get a fixed kind.
 */
#include "FileOps/FailureCause.h"

#include "FileCore/FileTag.h"
#include "FileCore/ListingError.h"
#include "FileOps/OperationError.h"
#include "FileOps/TransferError.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace kestrove {

FailureCause::Kind FailureCause::kindOf(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return Kind::permission;
    case EROFS:
        return Kind::readOnlyFileSystem;
    case ENOSPC:
    case EDQUOT:
        return Kind::noSpace;
    case ENOENT:
        return Kind::notFound;
    case EEXIST:
    case ENOTEMPTY:
        return Kind::exists;
    case EIO:
        return Kind::io;
    case ECANCELED:
        return Kind::cancelled;
    default:
        return Kind::other;
    }
}

FailureCause FailureCause::of(int errorNumber, const QUrl& where) {
    FailureCause cause{kindOf(errorNumber), errorNumber, where, false};
    // A place that is empty or not local can't be looked at, so its cause keeps the kind from the
    // number, with `needsPrivilege` false.
    if (cause.kind != Kind::permission || where.isEmpty() || !where.isLocalFile()) return cause;
    // When the status can't be read the cause stays `permission` without a privilege, so
    // administratorCanHelp() is false.
    if (const std::optional<FileStatus> status = FileStatus::read(FileUrl::path(where))) {
        if (status->isImmutable()) {
            cause.kind = Kind::immutable;
        } else {
            // For a process running as user 1000, an item of user 0 gives true and one of user
            // 1000 gives false.
            cause.needsPrivilege = status->uid != ::geteuid();
        }
    }
    return cause;
}

FailureCause FailureCause::of(const std::exception& error, const QUrl& where) {
    if (const auto* e = dynamic_cast<const TransferError*>(&error)) {
        switch (e->code()) {
        case TransferError::Code::failed:
            return of(e->errorNumber(), where);
        case TransferError::Code::cancelled:
            return {Kind::cancelled, ECANCELED, where, false};
        case TransferError::Code::verifyFailed:
            return {Kind::mismatch, 0, where, false};
        case TransferError::Code::intoItself:
        case TransferError::Code::refused:
            return {Kind::refused, 0, where, false};
        }
    }
    if (const auto* e = dynamic_cast<const OperationError*>(&error)) {
        if (e->code() == OperationError::Code::nameTaken) return {Kind::exists, EEXIST, where, false};
        if (e->code() == OperationError::Code::badName || e->code() == OperationError::Code::refused)
            return {Kind::refused, 0, where, false};
        // The place the error itself names is closer to the failure than the caller's, and its
        // owner and immutable attribute are the ones to look at.
        if (e->errorNumber() != 0) return of(e->errorNumber(), e->where().isEmpty() ? where : e->where());
        return {Kind::other, 0, where, false};
    }
    if (const auto* e = dynamic_cast<const ListingError*>(&error)) return of(e->errorNumber, where);
    // A tag write's code is the system's error number.
    if (const auto* e = dynamic_cast<const TagError*>(&error)) return of(e->code(), where);
    // With the number 0 as well, isKnown() is false for this cause.
    return {Kind::other, 0, where, false};
}

} // namespace kestrove
