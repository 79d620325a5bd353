/*
 * Turns a signed byte count into short English text, scaling by thousands.
 */
#include "FileCore/ByteCount.h"

namespace kestrove::ByteCount {

QString plain(int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero bytes");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes > -1000 && bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const bool negative = bytes < 0;
    // Negating after the conversion to double keeps the lowest int64_t from overflowing.
    double value = negative ? -double(bytes) : double(bytes);
    int unit = -1;
    // Stopping at 999.5 makes 999,600 bytes "1 MB", not "1000 KB"; smaller counts returned above,
    // so `unit` always leaves -1.
    while (value >= 999.5 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes with one decimal, larger units with two.
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = QString::number(value, 'f', decimals);
    // Whole kilobytes skip this, or "100" would shrink to "1".
    if (decimals > 0) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.')) number.chop(1);
    }
    return (negative ? QStringLiteral("-") : QString()) + number + u' ' + QLatin1String(units[unit]);
}

} // namespace kestrove::ByteCount
