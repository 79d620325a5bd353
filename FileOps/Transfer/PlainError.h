#pragma once

#include "FileOps/OperationRecord.h"

#include <QString>

namespace kestrove {

// Turns a file-operation failure into one plain sentence that says what
// happened and what to do, with whether retrying can help.
//
// The sentence comes from what failed, never from words of a name: from the
// error number or the error's own case, and the operation that met it. Where
// only a failure's text is left (a stored problem, a record's reason), the
// names in it, which our texts always quote, are not looked at.
namespace PlainError {

struct Explanation {
    Explanation() = default;
    Explanation(QString text, bool retryable = true, QString place = {})
        : text(std::move(text)), retryable(retryable), place(std::move(place)) {}

    QString text;
    bool retryable = true;
    // Where it happened and what the system said: "/mnt/backup: Read-only
    // file system". Empty when neither is known.
    QString place;
    bool operator==(const Explanation&) const = default;
};

// For a system call's error number met by an operation of this kind. An
// error number without a plain sentence gives the system's message,
// retryable.
Explanation explain(int errorNumber, OperationRecord::Kind operation);

// For a typed cause: the sentence names the place (“Backup” is on a read-only
// disk…) and `place` gives its path and the system's message. A cause
// without a place gives the sentence of its error number.
Explanation explain(const FailureCause& cause, OperationRecord::Kind operation);

// For a failure: by its cause when that is known, else by its text alone
// (a record read back, whose causes are not kept): the lower-cased message,
// without the names quoted in it (“…”), is matched against fixed keyword
// lists in order; the first list with a hit gives the sentence. No hit: the
// message itself, unchanged, retryable.
Explanation explain(const OperationRecord::Failure& failure, OperationRecord::Kind operation);

} // namespace PlainError
} // namespace kestrove
