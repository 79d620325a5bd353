#pragma once

#include "platform/Error.h"

#include <QString>
#include <cstdint>

namespace kestrove {

// Why a folder could not be listed: it could not be opened, or reading its
// entries failed. `path` is the path of the URL as the caller passed it.
class ListingError : public Error {
public:
    enum class Code : uint8_t { cannotOpen, readFailed };

    Code code = Code::cannotOpen;
    QString path;            // lossless-decoded path, as passed in
    int32_t errorNumber = 0; // errno of the failed call

    ListingError(Code code, QString path, int32_t errorNumber);
    static ListingError cannotOpen(QString path, int32_t errorNumber) {
        return ListingError(Code::cannotOpen, std::move(path), errorNumber);
    }
    static ListingError readFailed(QString path, int32_t errorNumber) {
        return ListingError(Code::readFailed, std::move(path), errorNumber);
    }

    int32_t errnoValue() const { return errorNumber; }
    // EPERM or EACCES.
    bool isPermissionDenied() const;
    // "Can't open <path>: <system text>" or "Can't read <path>: <system text>".
    QString description() const override;

    bool operator==(const ListingError& other) const {
        return code == other.code && path == other.path && errorNumber == other.errorNumber;
    }
};

} // namespace kestrove
