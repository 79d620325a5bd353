/*
 * Reads the wall clock into a Date and gives a Date back as UTC, cut to whole milliseconds.
 */
#include "platform/Date.h"

#include <ctime>

namespace kestrove {

Date Date::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromUnix(int64_t(ts.tv_sec), int64_t(ts.tv_nsec));
}

QDateTime Date::toDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(qint64(m_seconds * 1000.0), Qt::UTC);
}

} // namespace kestrove
