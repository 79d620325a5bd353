#pragma once

#include <QString>

namespace kestrove {

// Turns the text of a file-operation failure (a system message, an error's
// description, or one of our own failure texts) into one plain sentence that
// says what happened and what to do, with whether retrying can help.
// A pure function of the message.
namespace PlainError {

struct Explanation {
    QString text;
    bool retryable = true;
    bool operator==(const Explanation&) const = default;
};

// Matches the lower-cased message against fixed keyword lists in order; the
// first list with a hit gives the sentence. No hit: the message itself,
// unchanged, retryable.
Explanation explain(const QString& message);

} // namespace PlainError
} // namespace kestrove
