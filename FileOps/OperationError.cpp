/*
 * Builds the errors of file actions and the sentence shown for them, taking system messages from
 * the C library by error number.
 */
#include "FileOps/OperationError.h"

#include "platform/FileName.h"

#include <cstring>

namespace kestrove {

QString OperationError::messageFor(int errorNumber) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in `buffer`.
    const char* text = ::strerror_r(errorNumber, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

OperationError OperationError::fromErrno(int errorNumber, const QUrl& where) {
    OperationError error(Code::system, messageFor(errorNumber), errorNumber);
    error.m_where = where;
    return error;
}

QString OperationError::description() const {
    // Only the shown sentence uses the display form of the name; text() keeps the name as it was
    // given.
    if (m_code == Code::nameTaken)
        return QStringLiteral("The name \u201C%1\u201D is already taken. Please choose a different name.")
            .arg(FileName::displayText(m_text));
    return m_text;
}

} // namespace kestrove
