/*
 * Makes the message for a folder that couldn't be listed from the stored code, path and errno,
 * looking up the system's text only when the description is asked for.
 */
#include "FileCore/ListingError.h"

#include "platform/FileName.h"

#include <cerrno>
#include <cstring>

namespace kestrove {

namespace {
QString systemText(int32_t number) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = ::strerror_r(number, buffer, sizeof buffer);
    // The system's text is in the locale's encoding; the conversion copies it before buffer goes
    // away.
    return QString::fromLocal8Bit(text);
}
} // namespace

ListingError::ListingError(Code code_, QString path_, int32_t errorNumber_)
    : code(code_), path(std::move(path_)), errorNumber(errorNumber_) {}

bool ListingError::isPermissionDenied() const {
    return errorNumber == EPERM || errorNumber == EACCES;
}

QString ListingError::description() const {
    const QString shown = FileName::displayText(path);
    const QString head =
        code == Code::cannotOpen ? QStringLiteral("Can't open ") : QStringLiteral("Can't read ");
    return head + shown + QStringLiteral(": ") + systemText(errorNumber);
}

} // namespace kestrove
