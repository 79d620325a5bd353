/*
 * Turns the feed file into a Feed and prepares its paths for display and for opening. load() reads
 * the bytes under a size limit and hands them to parse(), which accepts the whole document or
 * nothing. A path in the feed may carry bytes that are not UTF-8 as the characters U+F780 to
 * U+F7FF. visible() and fileUrl() both know this range: the first draws a replacement character,
 * the second restores the byte.
 */
#include "WidgetFeedReader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WidgetFeedReader {

namespace {

constexpr qint64 sizeLimit = 1024 * 1024;

// One bad entry rejects the whole list. A missing key arrives here as an undefined value, which is
// no array, so it is rejected too; an empty array is a valid, empty list.
std::optional<QList<Place>> places(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<Place> list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject()) return std::nullopt;
        const QJsonObject o = item.toObject();
        const QJsonValue path = o.value(QStringLiteral("path")), name = o.value(QStringLiteral("name")),
                         date = o.value(QStringLiteral("date"));
        if (!path.isString() || !name.isString() || !date.isDouble()) return std::nullopt;
        list.append({path.toString(), name.toString(), date.toDouble()});
    }
    return list;
}

} // namespace

QString feedPath() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset, empty or relative value doesn't start with "/" and gives way to the default.
    if (!dataHome.startsWith(u'/')) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Kestrove/Widget.json");
}

std::optional<Feed> parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue updated = root.value(QStringLiteral("updated"));
    if (!updated.isDouble()) return std::nullopt;
    auto folders = places(root.value(QStringLiteral("folders")));
    auto files = places(root.value(QStringLiteral("files")));
    if (!folders || !files) return std::nullopt;
    return Feed{updated.toDouble(), std::move(*folders), std::move(*files)};
}

std::optional<Feed> load(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    QByteArray data;
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below, even if the path is replaced meanwhile. A size of exactly the limit passes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= sizeLimit;
    while (ok) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; this is no error, so it tries again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, n);
        // Checked again while reading, since the file can grow after fstat(). At most one buffer
        // beyond the limit is ever held.
        if (data.size() > sizeLimit) ok = false;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return parse(data);
}

QString visible(const QString& text) {
    QString out;
    out.reserve(text.size());
    const auto mark = [&](char32_t c) {
        // Pads to at least four hex digits, so 0x85 gives "U+0085"; toUpper() turns "202e" into
        // "202E".
        out += QStringLiteral("\u27E8U+%1\u27E9").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        // A surrogate pair is judged as one character, so that format characters beyond U+FFFF are
        // recognised as well.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        // Unicode's control pictures lie in the same order as the controls: a line feed, 0x0A,
        // becomes U+240A.
        if (c < 0x20)
            out += QChar(char16_t(0x2400 + c)); // "␀" … "␟"
        else if (c == 0x7F)
            out += QChar(char16_t(0x2421)); // "␡"
        else if (c >= 0xF780 && c <= 0xF7FF)
            out += QChar(char16_t(0xFFFD));
        else if ((c >= 0x80 && c <= 0x9F) || QChar::category(c) == QChar::Other_Format ||
                 QChar::category(c) == QChar::Separator_Line ||
                 QChar::category(c) == QChar::Separator_Paragraph)
            mark(c);
        else
            out += text.mid(i, length);
        i += length - 1;
    }
    return out;
}

QUrl fileUrl(const QString& path) {
    QByteArray bytes;
    qsizetype from = 0;
    if (path.startsWith(QStringLiteral("~/"))) {
        bytes = qgetenv("HOME");
        while (bytes.endsWith('/'))
            bytes.chop(1);
        // Skips the "~" but keeps its slash, which is why HOME loses its own at the end:
        // "/home/u/" and "~/Docs" give "/home/u/Docs".
        from = 1;
    }
    for (qsizetype i = from; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (c >= 0xF780 && c <= 0xF7FF) {
            // U+F7E9 becomes the byte 0xE9 again, which the URL carries as "%E9".
            bytes.append(char(c - 0xF700));
            continue;
        }
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && path[i + 1].isLowSurrogate()) length = 2;
        bytes.append(path.mid(i, length).toUtf8());
        i += length - 1;
    }
    // Encodes bytes rather than a QString, because the path need not be valid UTF-8. Slashes stay,
    // as they separate the folders.
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

QUrl link(const QString& path) {
    // Every character that means something in a query is escaped.
    const QByteArray value = QUrl::toPercentEncoding(path, "/~");
    return QUrl(QStringLiteral("kestrove://open?path=") + QString::fromLatin1(value), QUrl::StrictMode);
}

} // namespace WidgetFeedReader
