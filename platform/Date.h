/*
 * Holds a time as one double and converts only at its edges: the static makers bring their input
 * to Unix seconds and the accessors lead back out, so comparing, hashing and arithmetic need no
 * thought of the epoch.
 */
#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <compare>
#include <cstdint>

namespace kestrove {

// A point in time as double-precision seconds since 1970-01-01 00:00 UTC.
// Stored files use seconds since 2001-01-01 00:00 UTC (`referenceSeconds`).
class Date {
public:
    static constexpr double referenceOffset = 978307200.0; // 2001-01-01 in Unix seconds

    constexpr Date() = default;
    static constexpr Date fromUnix(double seconds) { return Date(seconds); }
    static constexpr Date fromUnix(int64_t seconds, int64_t nanoseconds) {
        // Near 1.7e9 seconds a double steps by about 0.24 microseconds, so the last digits of the
        // nanoseconds are lost.
        return Date(double(seconds) + double(nanoseconds) / 1e9);
    }
    static constexpr Date fromReference(double seconds) { return Date(seconds + referenceOffset); }
    static Date fromDateTime(const QDateTime& dt) { return Date(double(dt.toMSecsSinceEpoch()) / 1000.0); }
    static Date now();
    // Foundation's distant past and future, used as "no date".
    static constexpr Date distantPast() { return fromReference(-63114076800.0); }
    static constexpr Date distantFuture() { return fromReference(63113904000.0); }

    constexpr double unixSeconds() const { return m_seconds; }
    constexpr double referenceSeconds() const { return m_seconds - referenceOffset; }
    QDateTime toDateTime() const;
    constexpr Date addingSeconds(double s) const { return Date(m_seconds + s); }
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    // A NaN would make two dates unordered, as the comparison is that of the double.
    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

private:
    constexpr explicit Date(double s) : m_seconds(s) {}
    double m_seconds = 0;
};

// Hashes the very value that == compares, so equal dates share a hash.
inline size_t qHash(const Date& d, size_t seed = 0) noexcept { return ::qHash(d.unixSeconds(), seed); }

} // namespace kestrove
