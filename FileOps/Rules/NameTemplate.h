#pragma once

#include "platform/Date.h"

#include <QString>
#include <QTimeZone>

namespace kestrove {

// Dates written into file and folder names.
namespace NameTemplate {

// The default pattern of dates in names.
inline const QString defaultDatePattern = QStringLiteral("yyyy-MM-dd");

// The date written with a Unicode date pattern (UTS #35: y, M/L, d, D, E/e/c,
// a, h, H, k, K, m, s, S, G, Q, w, Z/x/X, z; text in single quotes is
// literal, '' is a quote) in the fixed English POSIX locale and `zone`.
// Other characters are copied as they are.
QString formatDate(const QString& pattern, Date date, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace NameTemplate
} // namespace kestrove
