/*
 * Does the calendar arithmetic behind relative dates by turning a Date into local date-time in the
 * calendar's zone, working on that, and turning the result back. An invalid date-time along the
 * way ends as no value, except in `yearAndMonth`, which has no such result. Nothing is kept
 * between calls, so results depend on the arguments and the two calendar fields.
 */
#include "FileCore/Search/SearchQuery.h"

#include <QDateTime>
#include <QLocale>

namespace kestrove {

namespace {

// The moment of a date-time, kept to the sub-millisecond part of `origin`
// when the result moved by whole milliseconds from it.
Date movedFrom(Date origin, const QDateTime& from, const QDateTime& to) {
    return origin.addingSeconds(double(to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<Date> dateOf(const QDateTime& dt) {
    if (!dt.isValid()) return std::nullopt;
    return Date::fromDateTime(dt);
}

} // namespace

SearchCalendar SearchCalendar::current() {
    SearchCalendar calendar;
    calendar.timeZone = QTimeZone::systemTimeZone();
    calendar.firstDayOfWeek = QLocale().firstDayOfWeek();
    return calendar;
}

std::optional<Date> SearchCalendar::startOfDay(Date moment) const {
    const QDateTime local = moment.toDateTime().toTimeZone(timeZone);
    if (!local.isValid()) return std::nullopt;
    return dateOf(local.date().startOfDay(timeZone));
}

std::optional<Date> SearchCalendar::adding(Unit unit, int64_t count, Date moment) const {
    // Hours are elapsed time, so they skip the local conversion and the count limit below.
    if (unit == Unit::hour) return moment.addingSeconds(double(count) * 3600.0);
    // Far beyond any date a search means; also keeps the arithmetic in range.
    if (count > 100000 || count < -100000) return std::nullopt;
    const QDateTime local = moment.toDateTime().toTimeZone(timeZone);
    if (!local.isValid()) return std::nullopt;
    QDateTime moved;
    switch (unit) {
    case Unit::day:
        moved = local.addDays(count);
        break;
    case Unit::week:
        moved = local.addDays(count * 7);
        break;
    case Unit::month:
        // The limit on `count` above lets this cast to int keep the value.
        moved = local.addMonths(int(count));
        break;
    case Unit::year:
        moved = local.addYears(int(count));
        break;
    case Unit::hour:
        break;
    }
    if (!moved.isValid()) return std::nullopt;
    // The local difference needn't be whole days: one day across a spring clock change may be 23
    // hours.
    return movedFrom(moment, local, moved);
}

std::optional<std::pair<Date, Date>> SearchCalendar::interval(Unit unit, Date moment) const {
    const QDateTime local = moment.toDateTime().toTimeZone(timeZone);
    if (!local.isValid()) return std::nullopt;
    const QDate day = local.date();
    QDate first;
    QDate next;
    switch (unit) {
    case Unit::hour:
        return std::nullopt; // no phrase asks for the hour's bounds
    case Unit::day:
        first = day;
        next = day.addDays(1);
        break;
    case Unit::week: {
        // Qt numbers Monday 1 to Sunday 7. With weeks starting on Sunday, a Wednesday gives (3 - 7
        // + 7) % 7 = 3 days back; adding 7 keeps the remainder from going negative.
        const int back = (day.dayOfWeek() - int(firstDayOfWeek) + 7) % 7;
        first = day.addDays(-back);
        next = first.addDays(7);
        break;
    }
    case Unit::month:
        first = QDate(day.year(), day.month(), 1);
        next = first.addMonths(1);
        break;
    case Unit::year:
        first = QDate(day.year(), 1, 1);
        next = first.addYears(1);
        break;
    }
    // `startOfDay` is used rather than 00:00 because a clock change can skip midnight in some
    // zones.
    const std::optional<Date> start = dateOf(first.startOfDay(timeZone));
    const std::optional<Date> end = dateOf(next.startOfDay(timeZone));
    if (!start || !end) return std::nullopt;
    return std::pair{*start, *end};
}

std::optional<Date> SearchCalendar::date(int year, int month, int day) const {
    const QDate d(year, month, day);
    // Rejects days such as 30 February instead of rolling them into March.
    if (!d.isValid()) return std::nullopt;
    return dateOf(d.startOfDay(timeZone));
}

std::pair<int, int> SearchCalendar::yearAndMonth(Date moment) const {
    const QDate day = moment.toDateTime().toTimeZone(timeZone).date();
    return {day.year(), day.month()};
}

} // namespace kestrove
