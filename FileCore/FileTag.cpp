/*
 * Keeps a file's tags as one comma-separated list of names in an extended attribute. Colours
 * aren't stored there: read() looks each one up by name, first in the tag library and then among
 * the standard tags. toggle() is built on read() and write(). Both write() and toggle() treat
 * names differing only in case as one tag, whereas the colour lookup is exact.
 */
#include "FileCore/FileTag.h"

#include "FileCore/TagLibrary.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QJsonValue>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrove {

// The range check comes before the cast, because a number from outside could otherwise become a
// Color that no switch handles.
std::optional<FileTag::Color> FileTag::colorFromRaw(int raw) {
    if (raw < 0 || raw > 7) return std::nullopt;
    return Color(raw);
}

QString FileTag::colorName(Color color) {
    switch (color) {
    case Color::none:
        return QStringLiteral("None");
    case Color::gray:
        return QStringLiteral("Gray");
    case Color::green:
        return QStringLiteral("Green");
    case Color::purple:
        return QStringLiteral("Purple");
    case Color::blue:
        return QStringLiteral("Blue");
    case Color::yellow:
        return QStringLiteral("Yellow");
    case Color::red:
        return QStringLiteral("Red");
    case Color::orange:
        return QStringLiteral("Orange");
    }
    return {};
}

QList<FileTag::Color> FileTag::allColors() {
    return {Color::none, Color::gray,   Color::green, Color::purple,
            Color::blue, Color::yellow, Color::red,   Color::orange};
}

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// colour "none" has no standard tag.
const QList<FileTag>& FileTag::standard() {
    static const QList<FileTag> tags = {
        {QStringLiteral("Red"), Color::red},       {QStringLiteral("Orange"), Color::orange},
        {QStringLiteral("Yellow"), Color::yellow}, {QStringLiteral("Green"), Color::green},
        {QStringLiteral("Blue"), Color::blue},     {QStringLiteral("Purple"), Color::purple},
        {QStringLiteral("Gray"), Color::gray},
    };
    return tags;
}

QJsonObject FileTag::toJson() const {
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("color"), int(color)}};
}

std::optional<FileTag> FileTag::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue color = object.value(QLatin1String("color"));
    if (!name.isString() || !color.isDouble()) return std::nullopt;
    const double number = color.toDouble();
    // JSON numbers are doubles, so a fraction must be refused rather than cut off: 2.5 becomes 2,
    // which differs from 2.5, and gives nullopt.
    if (number != double(int(number))) return std::nullopt;
    const auto c = colorFromRaw(int(number));
    if (!c) return std::nullopt;
    return FileTag(name.toString(), *c);
}

size_t qHash(const FileTag& tag, size_t seed) noexcept {
    return qHashMulti(seed, tag.name, int(tag.color));
}

namespace Tags {

namespace {

TagError posixError(int code) {
    // A failure that left no errno is reported as an I/O error, so a TagError made here never
    // carries the code for success.
    if (code <= 0) code = EIO;
    return TagError(code, QString::fromLocal8Bit(std::strerror(code)));
}

// A status that can't be read counts as "no link", which leaves the caller with its original
// error.
bool isSymlink(const QByteArray& path) {
    const auto status = FileStatus::read(path, false);
    return status && status->isSymlink();
}

} // namespace

// The names "a,b" and "c" become "a\,b,c". Empty names don't survive, since decodeNames() drops
// empty pieces.
QByteArray encodeNames(const QStringList& names) {
    QString out;
    for (const QString& name : names) {
        if (!out.isEmpty()) out += u',';
        for (qsizetype i = 0; i < name.size(); ++i) {
            const QChar c = name[i];
            if (c == u',') {
                out += QLatin1String("\\,");
            } else if (c == u'\\') {
                // Escaped only where a reader would otherwise take it for an escape.
                const bool needs = i + 1 == name.size() || name[i + 1] == u',' || name[i + 1] == u'\\';
                // The name "x\" followed by "y" is written "x\\,y". With a single backslash it
                // would read back as the one name "x,y". A backslash inside "a\b" stays single.
                out += needs ? QLatin1String("\\\\") : QLatin1String("\\");
            } else {
                out += c;
            }
        }
    }
    return out.toUtf8();
}

QStringList decodeNames(const QByteArray& value) {
    const QString text = QString::fromUtf8(value);
    QStringList names;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Only "\," and "\\" are escapes. Before another character or at the end the backslash is
        // kept as text, which matches what encodeNames() leaves unescaped.
        if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u',' || text[i + 1] == u'\\')) {
            current += text[++i];
        } else if (c == u',') {
            if (!current.isEmpty()) names.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) names.append(current);
    return names;
}

// The library comes first, so a colour given there overrides the standard one of the same name. A
// name in neither has no colour.
FileTag::Color colorFor(const QString& name, const QList<FileTag>& library) {
    for (const FileTag& tag : library)
        if (tag.name == name) return tag.color;
    for (const FileTag& tag : FileTag::standard())
        if (tag.name == name) return tag.color;
    return FileTag::Color::none;
}

QList<FileTag> read(const QUrl& url) {
    // A failed read looks the same as a file without tags: both give an empty list, and no error
    // reaches the caller.
    const auto value = ExtendedAttributes::get(FileUrl::path(url), attributeName);
    if (!value || value->isEmpty()) return {};
    const QStringList names = decodeNames(*value);
    if (names.isEmpty()) return {};
    // Fetched once for all names, and only when there are some, so untagged files don't cost a
    // library lookup.
    const QList<FileTag> library = TagLibrary::all();
    QList<FileTag> tags;
    tags.reserve(names.size());
    for (const QString& name : names)
        tags.append(FileTag(name, colorFor(name, library)));
    return tags;
}

void write(const QList<FileTag>& tags, const QUrl& url) {
    QSet<QString> seen;
    QStringList names;
    for (const FileTag& tag : tags) {
        // Of names differing only in case the first spelling stays: "Work", "work" is written as
        // "Work".
        const QString key = tag.name.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        names.append(tag.name);
    }
    const QByteArray path = FileUrl::path(url);
    // With no names left the attribute is removed, not written empty. An attribute that is already
    // missing counts as success.
    if (names.isEmpty()) {
        if (ExtendedAttributes::remove(path, attributeName)) return;
        // errno is saved at once because the calls that follow may overwrite it.
        const int code = errno;
        if (ExtendedAttributes::isMissing(code)) return;
        // A link has no tags to remove.
        if (code == EPERM && isSymlink(path)) return;
        throw posixError(code);
    }
    if (ExtendedAttributes::set(path, attributeName, encodeNames(names))) return;
    const int code = errno;
    if (code == EPERM && isSymlink(path))
        throw TagError(EPERM, QStringLiteral("A symbolic link can't carry tags on this system."));
    throw posixError(code);
}

// Adds the tag to all items unless each of them carries it already, in which case it is removed
// from all. Tags are read in full before the first write, so `before` holds the earlier state of
// every item, including those whose write fails.
Toggled toggle(const FileTag& tag, const QList<QUrl>& urls) {
    Toggled result;
    QHash<QUrl, QList<FileTag>>& before = result.before;
    QList<QUrl> order;
    for (const QUrl& url : urls) {
        // A URL given twice is read and written once.
        if (before.contains(url)) continue;
        before.insert(url, read(url));
        order.append(url);
    }
    const QString key = tag.name.toLower();
    const auto carries = [&](const QList<FileTag>& tags) {
        return std::any_of(tags.begin(), tags.end(),
                           [&](const FileTag& t) { return t.name.toLower() == key; });
    };
    // With three files of which two carry the tag, this is false and all three end up with it. An
    // empty list gives true, but then there is nothing to write.
    const bool remove =
        std::all_of(order.begin(), order.end(), [&](const QUrl& url) { return carries(before[url]); });
    for (const QUrl& url : order) {
        QList<FileTag> tags = before[url];
        // Dropped even when adding: otherwise write() would keep an older spelling, which comes
        // first, and discard the new one.
        tags.removeIf([&](const FileTag& t) { return t.name.toLower() == key; });
        if (!remove) tags.append(tag);
        try {
            write(tags, url);
        } catch (const TagError& error) {
            // A failure is recorded per item and the loop goes on with the others.
            result.failures.append({url, error});
        }
    }
    return result;
}

} // namespace Tags
} // namespace kestrove
