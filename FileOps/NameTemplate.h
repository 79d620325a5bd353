#pragma once

#include "platform/Date.h"

#include <QString>
#include <QTimeZone>

namespace kestrove {

// Dates written into file and folder names.
namespace NameTemplate {

// The default pattern of dates in names.
inline const QString defaultDatePattern = QStringLiteral("yyyy-MM-dd");

// The date written with a Unicode date pattern (UTS #35, through ICU: text
// in single quotes is literal, '' is a quote, other characters that are not
// letters are copied) in the fixed English POSIX locale and `zone`.
QString formatDate(const QString& pattern, Date date, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace NameTemplate
} // namespace kestrove
