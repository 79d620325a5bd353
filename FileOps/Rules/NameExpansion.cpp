#include "FileOps/Rules/FolderRule.h"

#include "FileCore/FileItem.h"
#include "FileOps/NameTemplate.h"
#include "FileOps/Naming.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QRegularExpression>
#include <cstdint>
#include <sys/stat.h>

namespace kestrove {

namespace {

bool existsIn(const QByteArray& folder, const QString& name) {
    struct ::stat status {};
    return ::stat(FileUrl::joinPath(folder, FileName::encode(name)).constData(), &status) == 0;
}

// Replaces every {word} and {word:pattern} token with the date, looking again
// from the start after each replacement.
QString replaceDates(QString text, const QString& word, Date date, const QTimeZone& zone) {
    const QRegularExpression token(QStringLiteral("\\{") + word + QStringLiteral("(?::([^}]+))?\\}"));
    // A pattern can write a new token; enough rounds for any real template.
    for (int round = 0; round < 1000; ++round) {
        const QRegularExpressionMatch match = token.match(text);
        if (!match.hasMatch()) break;
        const QString pattern = match.hasCaptured(1) ? match.captured(1) : NameTemplate::defaultDatePattern;
        text.replace(match.capturedStart(), match.capturedLength(),
                     NameTemplate::formatDate(pattern, date, zone));
    }
    return text;
}

} // namespace

QString Rule::expand(const QString& nameTemplate, const QUrl& url, Date created, Date now) {
    return expand(nameTemplate, url, created, now, QTimeZone::systemTimeZone());
}

QString Rule::expand(const QString& nameTemplate, const QUrl& url, Date created, Date now,
                     const QTimeZone& zone) {
    const Naming::Parts parts = Naming::split(FileUrl::lastComponent(url), false);
    QString text = replaceDates(nameTemplate, QStringLiteral("date"), now, zone);
    text = replaceDates(text, QStringLiteral("created"), created, zone);
    text.replace(QStringLiteral("{name}"), parts.base);
    text.replace(QStringLiteral("{ext}"), parts.ext);
    // The extension goes back on unless the template placed it or the text
    // has one of its own; "/" can't be part of a name.
    const bool keepExtension = !parts.ext.isEmpty() && !nameTemplate.contains(QStringLiteral("{ext}"));
    auto finished = [&](QString name) {
        // A name that is empty, "." or ".." stays so (and is refused): an
        // extension behind it would make a hidden ".txt" or "..txt".
        if (const QString bare = name.trimmed(); bare.isEmpty() || bare == u"." || bare == u"..") return name;
        if (keepExtension && FileItem::extensionOf(name.mid(name.lastIndexOf(u'/') + 1)).isEmpty())
            name += u'.' + parts.ext;
        name.replace(u'/', u'-');
        return name;
    };
    if (text.contains(QStringLiteral("{counter}"))) {
        // The first number whose finished name is free in the folder (the
        // item's own name counts as free: it keeps it).
        const QByteArray folder = FileUrl::path(FileUrl::parent(url));
        const QString own = FileUrl::lastComponent(url);
        for (int64_t n = 1;; ++n) {
            QString candidate = text;
            candidate.replace(QStringLiteral("{counter}"), QString::number(n));
            const QString name = finished(candidate);
            if (name == own || !existsIn(folder, name) || n == INT64_MAX) {
                text = candidate;
                break;
            }
        }
    }
    text = finished(text);
    return text;
}

} // namespace kestrove
