/*
 * Turns a transfer error's code, item name and error number into the one sentence a person reads.
 */
#include "FileOps/TransferError.h"

#include "platform/FileName.h"

#include <cstring>

namespace kestrove {

QString TransferError::description() const {
    const QString name = FileName::displayText(m_text);
    switch (m_code) {
    case Code::intoItself:
        return QStringLiteral("“%1” can't be copied into itself.").arg(name);
    // Here `m_text` is already the whole sentence rather than an item's name, so it goes out as it
    // stands.
    case Code::refused:
        return m_text;
    case Code::failed:
        return QStringLiteral("“%1” couldn't be copied: %2.")
            .arg(name, QString::fromLocal8Bit(::strerror(m_errorNumber)));
    case Code::verifyFailed:
        return QStringLiteral(
                   "“%1” was copied, but the copy didn't match the original when read back, so it was "
                   "removed. The disk may be failing.")
            .arg(name);
    case Code::cancelled:
        return QStringLiteral("Stopped.");
    }
    // Reached when `m_code` holds none of the enumerators.
    return {};
}

} // namespace kestrove
