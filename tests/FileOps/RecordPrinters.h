/*
 * Gives gtest stream operators, so that a failed comparison prints URLs in encoded form and steps
 * and failures as short calls.
 */
#pragma once

// Readable test output for file URLs and operation records.
#include "FileOps/OperationRecord.h"

#include <QUrl>
#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const QUrl& url) {
    return os << url.toEncoded().constData();
}

namespace kestrove {

inline std::ostream& operator<<(std::ostream& os, const OperationRecord::Step& step) {
    // Indexed by the number of step.type, so the order and length must follow that enum; a new
    // type without a name would read past the end.
    static const char* names[] = {"created", "moved", "trashed", "renamed", "madeFolder"};
    os << names[int(step.type)] << '(' << step.first.toEncoded().constData();
    if (!step.second.isEmpty()) os << ", " << step.second.toEncoded().constData();
    return os << ')';
}

inline std::ostream& operator<<(std::ostream& os, const OperationRecord::Failure& failure) {
    return os << "failure(" << failure.url.toEncoded().constData() << ", " << failure.reason.toStdString()
              << ')';
}

} // namespace kestrove
