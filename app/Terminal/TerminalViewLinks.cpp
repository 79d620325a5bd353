#include "Terminal/TerminalView.h"

#include <QRegularExpression>

namespace kestrove {

namespace {

// One pass over the text, left to right; the first alternative that matches
// at a place wins, so the inside of a URL with a scheme or of a mail address
// is never read again as a bare web address.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(
            // 1: anything with a scheme and "//" (filtered by scheme later), or mailto:
            R"(((?<![\w.+-])[A-Za-z][A-Za-z0-9+.-]*://[^\s<>"'`]+|(?<![\w.+-])mailto:[^\s<>"'`]+))"
            // 2: a mail address
            R"(|((?<![\w.%+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}(?![\w-])))"
            // 3: a bare web address: www.<anything> or a name under a common top-level domain
            R"(|((?<![\w@./:%+-])(?:www\.[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})"
            R"(|[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.(?:com|org|net|edu|gov|mil|int|io|dev|app|info|biz|co|me|us|)"
            R"(uk|de|fr|nl|eu|ca|au|jp|cn|ru|ch|se|no|es|it|pl|be|at|br|in|ai|ly|tv|xyz|gg|sh|so|to|fm)))"
            R"((?![\w-])(?::\d{1,5})?(?:[/?#][^\s<>"'`]*)?))"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Drops sentence punctuation after an address; a closing bracket stays when
// the address opened one.
qsizetype trimmedLength(QStringView text) {
    qsizetype length = text.size();
    while (length > 0) {
        const QChar last = text[length - 1];
        if (QStringLiteral(".,;:!?'\"").contains(last)) {
            --length;
            continue;
        }
        const auto closing = QStringLiteral(")]}>").indexOf(last);
        if (closing >= 0) {
            const QChar opening = QStringLiteral("([{<").at(closing);
            const QStringView body = text.first(length);
            if (body.count(opening) < body.count(last)) {
                --length;
                continue;
            }
        }
        break;
    }
    return length;
}

} // namespace

QList<TerminalView::DetectedLink> TerminalView::detectLinks(const QString& text) {
    QList<DetectedLink> links;
    QRegularExpressionMatchIterator it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        int group = 1;
        while (group <= 3 && match.capturedStart(group) < 0)
            ++group;
        if (group > 3) continue;
        const qsizetype start = match.capturedStart(group);
        const qsizetype length = trimmedLength(QStringView(text).mid(start, match.capturedLength(group)));
        if (length <= 0) continue;
        const QString found = text.mid(start, length);
        QUrl url;
        if (group == 1)
            url = QUrl(found, QUrl::TolerantMode);
        else if (group == 2)
            url = QUrl(QStringLiteral("mailto:") + found, QUrl::TolerantMode);
        else
            url = QUrl(QStringLiteral("http://") + found, QUrl::TolerantMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        links.append({start, length, url});
    }
    return links;
}

bool TerminalView::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String("http") ||
           scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

std::optional<QUrl> TerminalView::linkAt(const Position& point) const {
    const TerminalScreen& s = screen();
    const qint64 total = s.totalLines();
    if (point.line < 0 || point.line >= total) return std::nullopt;

    // A hyperlink the program attached to the cell.
    if (const std::optional<QString> link = s.link(int(point.line), int(point.column))) {
        const QUrl url(*link, QUrl::StrictMode);
        if (!link->isEmpty() && url.isValid() && isOpenable(url)) return url;
    }

    // The logical line: wrapped lines joined.
    qint64 first = point.line;
    while (first > 0 && s.line(int(first - 1)).wrapped)
        --first;
    qint64 last = point.line;
    while (last < total - 1 && s.line(int(last)).wrapped)
        ++last;

    QString text;
    QList<Position> map;
    for (qint64 i = first; i <= last; ++i) {
        const TerminalLine& line = s.line(int(i));
        for (qsizetype c = 0; c < line.cells.size(); ++c) {
            const TerminalCell& cell = line.cells[c];
            if (cell.width == 0) continue;
            text += cell.character;
            for (qsizetype unit = 0; unit < cell.character.size(); ++unit)
                map.append({i, qint64(c)});
        }
    }

    for (const DetectedLink& link : detectLinks(text)) {
        if (link.url.scheme() == QLatin1String("file") || !isOpenable(link.url)) continue;
        const qsizetype lastUnit = link.start + link.length - 1;
        if (link.start < 0 || lastUnit >= map.size()) continue;
        if (map[link.start] <= point && point <= map[lastUnit]) return link.url;
    }
    return std::nullopt;
}

} // namespace kestrove
