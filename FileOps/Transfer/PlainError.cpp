/*
 * Turns a failed file operation into a sentence for the user, a retry flag and sometimes a place.
 * A failure with a known cause goes by the cause's kind and error number; one without goes by its
 * text, first searched for a system error message, then for keywords. The ways meet in one static
 * table of sentences: error numbers and causes reach it by RowIndex, texts by its keywords. When a
 * cause has a place, a sentence naming that place can replace the table's. Where a cause yields no
 * sentence, the failure's own reason fills the gap.
 */
#include "FileOps/Transfer/PlainError.h"

#include "FileOps/OperationError.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace kestrove::PlainError {

namespace {

// The keywords are looked for in a lower-cased message and read as Latin-1, so they must be lower
// case themselves. The initializer_list doesn't own its elements: they live as long as the row its
// braces initialise, which here is the static table.
struct Row {
    std::initializer_list<const char*> keywords;
    const char* text;
    bool retryable;
};

// Built on the first call and shared from then on. Two orders depend on the sequence of rows: a
// text takes the first row with a hit, and RowIndex counts positions. The size is fixed too: with
// fewer than 13 rows written, the rest would have no keywords and a null text.
const std::array<Row, 13>& rows() {
    static const std::array<Row, 13> table{{
        // Before "busy": a server's own state, not another app's.
        {{"the server is busy", "server had an internal error"},
         "The server was too busy or had a problem of its own. Wait a while, then retry.",
         true},
        {{"no space", "enospc", "not enough space", "disk full", "out of space"},
         "There isn't enough free space on the destination. Free some space, then retry.",
         true},
        {{"permission", "not permitted", "eacces", "eperm", "access denied"},
         "The system didn't allow this. The item may be owned by another user or protected; check its "
         "permissions in Get Info.",
         false},
        {{"read-only", "erofs", "read only"},
         "The destination is read-only, so nothing can be written to it.",
         false},
        {{"busy", "in use", "ebusy", "resource temporarily unavailable", "eagain"},
         "Another app is using this item. Close it there, then retry.",
         true},
        {{"no such file", "enoent", "doesn't exist", "does not exist", "couldn't be found", "not found"},
         "The item isn't there any more. It may have been moved, renamed or deleted while Kestrove worked.",
         false},
        {{"name too long", "enametoolong", "file name too long"},
         "The name or the path is too long for the destination. Shorten the name or put it in a shallower "
         "folder.",
         false},
        {{"already exists", "eexist", "is already there"},
         "Something with the same name is already there.",
         false},
        {{"file too large", "efbig", "too large"},
         "The file is too big for the destination's format (FAT32 and some drives stop at 4 GB). Reformat "
         "the "
         "drive as exFAT or ext4.",
         false},
        {{"network", "timed out", "etimedout", "connection", "host is down", "not connected", "socket",
          "enetdown", "ehostunreach"},
         "The network connection dropped or the server stopped answering. Check the connection, then retry.",
         true},
        {{"input/output", "eio", "i/o error"},
         "The drive reported a read or write error. It may be failing or its cable may be loose. Retry once; "
         "if it "
         "fails again, check the drive.",
         true},
        {{"cancel"}, "Stopped before it finished.", true},
        {{"verif", "mismatch", "didn't match"},
         "The copy didn't match the original when read back, so it was not kept. Retry; if it happens again, "
         "the "
         "destination drive may be faulty.",
         true},
    }};
    return table;
}

// Positions in rows(), in the same order; a row moved or inserted there without the same change
// here gives another failure's sentence. For example, cancelled is 11 and must meet the "cancel"
// row. The serverBusy row is reached by keywords alone, as no error number or cause selects it.
enum RowIndex : uint8_t {
    serverBusy = 0,
    noSpace,
    notAllowed,
    readOnly,
    busy,
    missing,
    nameTooLong,
    nameTaken,
    tooLarge,
    network,
    driveError,
    cancelled,
    mismatch,
};

Explanation sentence(RowIndex index) {
    const Row& row = rows()[index];
    return {QString::fromUtf8(row.text), row.retryable};
}

// Operations that change an item where it lies rather than write into a destination.
bool changesInPlace(OperationRecord::Kind operation) {
    using Kind = OperationRecord::Kind;
    return operation == Kind::trash || operation == Kind::rename || operation == Kind::batchRename ||
           operation == Kind::tag;
}

// The message without what lies between its first opening and its last
// closing quotation mark: the names a failure text quotes.
QString withoutQuotedNames(const QString& message) {
    // Everything from the first opening to the last closing mark goes, the words between two names
    // included: "“a” couldn't be moved to “b”: Permission denied" leaves ": Permission denied". A
    // quotation mark inside a name thus can't end the cut early.
    const qsizetype open = message.indexOf(QChar(0x201C));
    const qsizetype close = message.lastIndexOf(QChar(0x201D));
    // A missing closing mark gives -1, which is below any opening position, so this covers it as
    // well.
    if (open < 0 || close < open) return message;
    return message.left(open) + message.mid(close + 1);
}

// The error number whose system message a failure text holds, in the
// language the program runs in or untranslated: "“a” couldn't be copied:
// Permission denied." The longest message found wins ("Operation not
// permitted" over a shorter one inside it); none when no message is there.
int errorNumberIn(const QString& text) {
    int found = 0;
    qsizetype foundLength = 0;
    // Starts at 1 because 0 is the answer for "none found", which explainText tests as false.
    for (int number = 1; number < 134; ++number) {
        char buffer[256];
        const char* localised = ::strerror_r(number, buffer, sizeof buffer);
        const char* untranslated = ::strerrordesc_np(number);
        for (const char* message : {localised, untranslated}) {
            // Numbers without an error of their own give null from strerrordesc_np and "Unknown
            // error" from strerror_r; null must be ruled out before strncmp reads it.
            if (!message || !*message || std::strncmp(message, "Unknown error", 13) == 0) continue;
            const QString m = QString::fromLocal8Bit(message);
            // Only a longer message replaces the one found, so the order of the numbers doesn't
            // matter where one message holds another: "No such device or address" (25 characters)
            // stays over "No such device" (14), though the latter's number comes later.
            if (m.size() > foundLength && text.contains(m, Qt::CaseInsensitive)) {
                found = number;
                foundLength = m.size();
            }
        }
    }
    return found;
}

// The fallback for a failure known only by its text: by the error number of
// the system message it holds, so the words of a translated message never
// choose; the keyword rows then only meet our own texts.
Explanation explainText(const QString& message, OperationRecord::Kind operation) {
    const QString withoutNames = withoutQuotedNames(message);
    if (const int number = errorNumberIn(withoutNames)) {
        const Explanation plain = explain(number, operation);
        // Equal texts mean that explain fell to its default case and has no sentence for this
        // number. The whole message is then kept, names included, since it says more than the
        // system's words alone.
        if (plain.text != OperationError::messageFor(number)) return plain;
        return {message, plain.retryable};
    }
    const QString lower = withoutNames.toLower();
    // A server whose identity changed was refused: the message names the
    // keys, and trying again as it is can't help.
    if (lower.contains(QLatin1StringView("host key has changed"))) return {message, false};
    // Matching is by part of a word. "The undo was cancelled before this item was put back." holds
    // none of the earlier rows' keywords, meets "cancel" and becomes "Stopped before it finished."
    for (const Row& row : rows()) {
        for (const char* keyword : row.keywords) {
            if (lower.contains(QLatin1StringView(keyword)))
                return {QString::fromUtf8(row.text), row.retryable};
        }
    }
    return {message, true};
}

} // namespace

Explanation explain(int errorNumber, OperationRecord::Kind operation) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return sentence(noSpace);
    case EPERM:
    case EACCES:
        return sentence(notAllowed);
    // These operations have no destination to speak of, so the table's sentence, which blames the
    // destination, would mislead.
    case EROFS:
        if (changesInPlace(operation))
            return {QStringLiteral("The disk that holds this item is read-only, so it can't be changed."),
                    false};
        return sentence(readOnly);
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return sentence(busy);
    case ENOENT:
        return sentence(missing);
    case ENAMETOOLONG:
        return sentence(nameTooLong);
    // A rename onto a folder that isn't empty may report either number, so both mean that the name
    // is taken.
    case EEXIST:
    case ENOTEMPTY:
        return sentence(nameTaken);
    case EFBIG:
        return sentence(tooLarge);
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOTCONN:
    case ESHUTDOWN:
        return sentence(network);
    case EIO:
        return sentence(driveError);
    case ECANCELED:
        return sentence(cancelled);
    default:
        return {OperationError::messageFor(errorNumber), true};
    }
}

// The text can come back empty: for a refused cause, and for one with neither an error number nor
// a kind that has a sentence. The overload for a Failure fills it from the reason; a direct caller
// has to do so itself.
Explanation explain(const FailureCause& cause, OperationRecord::Kind operation) {
    using K = FailureCause::Kind;
    // A copy that reads back different names its own trouble (its error
    // number is the drive's, EIO); what can't be done as asked keeps its own
    // text and offers no retry.
    Explanation plain = cause.kind == K::mismatch    ? sentence(mismatch)
                        : cause.kind == K::refused   ? Explanation{{}, false}
                        : cause.errorNumber != 0     ? explain(cause.errorNumber, operation)
                        : cause.kind == K::cancelled ? sentence(cancelled)
                                                     : Explanation{};
    // Without a place the system's message isn't added either: `place` stays empty even when the
    // error number is known.
    if (cause.where.isEmpty()) return plain;
    const QByteArray path = FileUrl::path(cause.where);
    QString name = FileName::displayText(FileUrl::lastComponent(cause.where));
    // Falls back to the whole path, so that the sentence doesn't quote an empty name.
    if (name.isEmpty()) name = FileName::displayText(FileName::decode(path));
    const QString quoted = QChar(0x201C) + name + QChar(0x201D);
    switch (cause.kind) {
    case K::permission:
        plain.text =
            cause.needsPrivilege
                ? QStringLiteral("You don't have permission to change %1: it belongs to another user.")
                      .arg(quoted)
                : QStringLiteral("The permissions of %1 don't allow this. You can change them in Get "
                                 "Info.")
                      .arg(quoted);
        // Set explicitly, because `plain` may come from an error number whose sentence allows a
        // retry, or from the default Explanation, which does.
        plain.retryable = false;
        break;
    case K::readOnlyFileSystem:
        plain = {QStringLiteral("%1 is on a read-only disk, so nothing there can be written or changed.")
                     .arg(quoted),
                 false};
        break;
    case K::immutable:
        plain = {
            QStringLiteral("%1 is locked (immutable), so nothing in it can be added, changed or removed. "
                           "Unlock it first.")
                .arg(quoted),
            false};
        break;
    case K::noSpace:
        plain = {QStringLiteral("There isn't enough free space on the disk that holds %1. Free some space, "
                                "then retry.")
                     .arg(quoted),
                 true};
        break;
    case K::notFound:
        plain = {QStringLiteral("%1 isn't there any more. It may have been moved, renamed or deleted while "
                                "Kestrove worked.")
                     .arg(quoted),
                 false};
        break;
    case K::exists:
        plain = {QStringLiteral("Something named %1 is already there.").arg(quoted), false};
        break;
    case K::io:
        plain = {
            QStringLiteral("The drive that holds %1 reported a read or write error. It may be failing or "
                           "its cable may be loose. Retry once; if it fails again, check the drive.")
                .arg(quoted),
            true};
        break;
    // These keep the sentence chosen before the switch. They are listed instead of left to a
    // default, so that a compiler that checks enum switches can point out a new kind.
    case K::cancelled:
    case K::other:
    case K::mismatch:
    case K::refused:
        break;
    }
    // Has to follow the switch: several cases assign a whole new Explanation, which would clear a
    // place set earlier.
    plain.place = FileName::displayText(FileName::decode(path));
    if (cause.errorNumber != 0)
        plain.place += QStringLiteral(": ") + OperationError::messageFor(cause.errorNumber);
    return plain;
}

Explanation explain(const OperationRecord::Failure& failure, OperationRecord::Kind operation) {
    if (!failure.cause.isKnown()) return explainText(failure.reason, operation);
    Explanation plain = explain(failure.cause, operation);
    // Only the text is replaced: a refused cause still offers no retry, and the place worked out
    // from the cause stays.
    if (plain.text.isEmpty()) plain.text = failure.reason;
    return plain;
}

} // namespace kestrove::PlainError
