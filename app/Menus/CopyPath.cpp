/*
 * Turns file locations into clipboard text. The list overload calls the single-location one for
 * each URL, which first reduces the URL to raw path bytes and then picks the form. Staying in
 * bytes until the end lets the shell form keep names that are not valid UTF-8, where the display
 * forms lose them in decoding.
 */
#include "Menus/CopyPath.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"

namespace kestrove::CopyPath {

namespace {

QString shown(const QByteArray& bytes) {
    return FileName::displayText(FileName::decode(bytes));
}

bool isUtf8(const QByteArray& bytes) {
    return FileName::isLossless(FileName::decode(bytes));
}

// '…' with every ' written '\'' when the bytes are text; otherwise the
// $'…' form, in which every byte that is not printable ASCII is \xNN.
QString shellQuoted(const QByteArray& path) {
    if (isUtf8(path)) {
        QString body = QString::fromUtf8(path);
        body.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + body + QLatin1Char('\'');
    }
    QString out = QStringLiteral("$'");
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\'' || byte == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(c);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += QLatin1Char(c);
        } else {
            // Padded to two digits, so a line feed becomes \x0a and each escape has the same
            // width.
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
    }
    return out + QLatin1Char('\'');
}

} // namespace

QString text(const QUrl& url, Style style, const QByteArray& home) {
    const QByteArray path = url.isLocalFile()
                                ? FileUrl::path(url)
                                : QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    switch (style) {
    case Style::posix:
        return shown(path);
    case Style::tilde: {
        QByteArray base = home;
        while (base.size() > 1 && base.endsWith('/'))
            base.chop(1);
        // Matches whole components only: with home /home/me/, trimmed to /home/me, the path
        // /home/me/a gives ~/a while /home/me2 stays as it is. Testing equality first keeps at()
        // inside the path. An empty home or / is not shortened.
        if (!base.isEmpty() && base != "/" &&
            (path == base || (path.startsWith(base) && path.at(base.size()) == '/')))
            return QLatin1Char('~') + shown(path.mid(base.size()));
        return shown(path);
    }
    case Style::fileURL:
        return QString::fromLatin1(url.toEncoded());
    case Style::shellEscaped:
        return shellQuoted(path);
    case Style::nameOnly:
        return shown(FileUrl::lastPathComponent(path));
    }
    // Reached only by a value outside the enum, which gets the plain path.
    return shown(path);
}

QString text(const QList<QUrl>& urls, Style style, const QByteArray& home) {
    QStringList lines;
    for (const QUrl& url : urls)
        lines.append(text(url, style, home));
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestrove::CopyPath
