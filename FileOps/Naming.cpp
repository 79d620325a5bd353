/*
 * Decides which names are allowed and forms free names for kept-both items and duplicates. A name
 * is cut into base and extension by split, changed in its base, and put together again by join, so
 * the extension survives. keepBoth and duplicate then ask the caller's test about one candidate
 * after another and return the first free name; they create and reserve nothing.
 */
#include "FileOps/Naming.h"

#include "platform/FileName.h"

#include <limits>

namespace kestrove::Naming {

namespace {

QString numbered(const QString& base, int64_t n, const QString& ext) {
    return join(base + QLatin1Char(' ') + QString::number(n), ext);
}

} // namespace

std::optional<int64_t> parseInteger(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Checked before multiplying, since signed overflow is undefined: with 922337203685477580
        // so far, a 7 still fits and an 8 is refused.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<QString> problem(const QString& name) {
    // Stays true for an empty name, whose loop never runs, so one check covers both cases.
    bool onlySpaces = true;
    for (QChar c : name) {
        if (c != QLatin1Char(' ')) {
            onlySpaces = false;
            break;
        }
    }
    if (onlySpaces) return QStringLiteral("A name can't be empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("“%1” is reserved by the system.").arg(name);
    if (name.contains(QLatin1Char('/'))) return QStringLiteral("A name can't contain “/”.");
    // A file name is a C string on this system: a NUL would cut it short.
    if (name.contains(QChar(u'\0'))) return QStringLiteral("A name can't contain a NUL character.");
    // Counted in encoded bytes, not characters: 255 bytes pass, 256 don't.
    if (FileName::encode(name).size() >= 256) return QStringLiteral("That name is too long.");
    return std::nullopt;
}

Parts split(const QString& name, bool isFolder) {
    if (isFolder) return {name, {}};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1 and a leading dot 0, so "README" and ".profile" stay whole, as does
    // "notes.".
    if (dot <= 0 || dot == name.size() - 1) return {name, {}};
    return {name.left(dot), name.mid(dot + 1)};
}

QString join(const QString& base, const QString& ext) {
    return ext.isEmpty() ? base : base + QLatin1Char('.') + ext;
}

QString displayName(const QString& name) {
    const Parts parts = split(name, false);
    return parts.ext.isEmpty() ? name : parts.base;
}

QString keepBoth(const QString& name, bool isFolder, const ExistsTest& exists) {
    Parts parts = split(name, isFolder);
    int64_t n = 2;
    const qsizetype space = parts.base.lastIndexOf(QLatin1Char(' '));
    if (space >= 0) {
        const auto number = parseInteger(QStringView(parts.base).mid(space + 1));
        // "Report 2.pdf" becomes "Report 3.pdf", but "Report 1.pdf" gets "Report 1 2.pdf". The
        // upper bound keeps the + 1 from overflowing.
        if (number && *number >= 2 && *number < std::numeric_limits<int64_t>::max()) {
            parts.base.truncate(space);
            n = *number + 1;
        }
    }
    for (;; ++n) {
        QString candidate = numbered(parts.base, n, parts.ext);
        if (!exists(candidate)) return candidate;
    }
}

QString duplicate(const QString& name, bool isFolder, const ExistsTest& exists) {
    const Parts parts = split(name, isFolder);
    const QString base = parts.base + QStringLiteral(" copy");
    QString candidate = join(base, parts.ext);
    if (!exists(candidate)) return candidate;
    for (int64_t n = 2;; ++n) {
        candidate = numbered(base, n, parts.ext);
        if (!exists(candidate)) return candidate;
    }
}

} // namespace kestrove::Naming
