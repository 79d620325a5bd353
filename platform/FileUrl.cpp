#include "platform/FileUrl.h"

#include "platform/FileName.h"

#include <QList>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kestrove::FileUrl {

namespace {

// Characters kept as they are in the URL's path besides the unreserved set.
// (Function-local, so calls made during static initialisation see it.)
const QByteArray& pathSafe() {
    static const QByteArray safe = QByteArrayLiteral("/!$&'()*+,;=:@~");
    return safe;
}

// Stops at one character, so the root stays "/".
QByteArray trimTrailingSlash(QByteArray p) {
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return p;
}

// The working folder of the process; "/" when it can't be found (it was removed).
QByteArray workingFolder() {
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        // The buffer doubles as long as getcwd reports ERANGE, up to 1 MiB.
        if (::getcwd(buffer.data(), size_t(buffer.size()))) return QByteArray(buffer.constData());
        if (errno != ERANGE || buffer.size() >= (1 << 20)) return QByteArrayLiteral("/");
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

QByteArray encodedPath(const QByteArray& path, bool isDirectory) {
    if (path.startsWith('/')) {
        // An absolute path: encoded in one pass into text sized beforehand,
        // as QByteArray::toPercentEncoding(pathSafe()) would write it.
        static constexpr char hex[] = "0123456789ABCDEF";
        // Has to keep the same characters as pathSafe() and the unreserved set, or absolute and
        // relative paths would be encoded differently. The count of 14 leaves out the literal's
        // terminator, which would otherwise let a zero byte through.
        const auto kept = [](unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~' || std::memchr("/!$&'()*+,;=:@", c, 14) != nullptr;
        };
        qsizetype length = path.size();
        while (length > 1 && path.at(length - 1) == '/')
            --length;
        const bool slash = isDirectory && !(length == 1);
        qsizetype size = 7 + length + (slash ? 1 : 0);
        for (qsizetype i = 0; i < length; ++i)
            if (!kept(static_cast<unsigned char>(path.at(i)))) size += 2;
        QByteArray out(size, Qt::Uninitialized);
        char* at = out.data();
        std::memcpy(at, "file://", 7);
        at += 7;
        for (qsizetype i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(path.at(i));
            if (kept(c)) {
                *at++ = char(c);
            } else {
                *at++ = '%';
                *at++ = hex[c >> 4];
                *at++ = hex[c & 15];
            }
        }
        if (slash) *at = '/';
        return out;
    }
    // An empty path means the root here, not the working folder.
    QByteArray p = path.isEmpty() ? QByteArray("/") : path;
    // A relative path names an entry of the working folder; its first
    // component must never end up as the URL's host.
    if (!p.startsWith('/')) p = joinPath(workingFolder(), p);
    p = trimTrailingSlash(p);
    if (isDirectory && !p.endsWith('/')) p.append('/');
    return QByteArrayLiteral("file://") + p.toPercentEncoding(pathSafe());
}

QUrl fromPath(const QByteArray& path, bool isDirectory) {
    // An absolute path of text that a URL's path holds as it is (letters,
    // digits, spaces, the characters kept unencoded, and other text than
    // ASCII) is set as the path directly: the same URL, without the text
    // read back from its encoded form, which leaves each URL's path in a
    // block about twice its size and its scheme in a block of its own. (A
    // path that starts with "//" needs the URL's empty host written out.)
    if (path.startsWith('/') && !path.startsWith("//")) {
        qsizetype length = path.size();
        while (length > 1 && path.at(length - 1) == '/')
            --length;
        bool plain = true;
        bool ascii = true;
        for (qsizetype i = 0; i < length && plain; ++i) {
            const auto c = static_cast<unsigned char>(path.at(i));
            if (c >= 0x80) {
                ascii = false;
                continue;
            }
            plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::memchr(" -._~/!$&'()*+,;=:@", c, 19) != nullptr;
        }
        const bool slash = isDirectory && length > 1;
        QString text;
        if (plain && ascii) {
            text.resize(length + (slash ? 1 : 0));
            QChar* at = text.data();
            for (qsizetype i = 0; i < length; ++i)
                at[i] = QLatin1Char(path.at(i));
            if (slash) at[length] = QLatin1Char('/');
        } else if (plain) {
            // Other text than ASCII: only where the bytes are UTF-8 throughout.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            text = decoder.decode(QByteArrayView(path.constData(), length));
            if (decoder.hasError())
                text.clear();
            else if (slash)
                text.append(QLatin1Char('/'));
        }
        if (!text.isEmpty()) {
            QUrl url;
            url.setScheme(QStringLiteral("file"));
            url.setPath(text, QUrl::DecodedMode);
            return url;
        }
    }
    return QUrl::fromEncoded(encodedPath(path, isDirectory), QUrl::StrictMode);
}

QByteArray path(const QUrl& url) {
    const QString enc = url.path(QUrl::FullyEncoded);
    // The fully encoded form is plain ASCII, so toLatin1 loses nothing and the escapes decode to
    // the raw bytes, UTF-8 or not.
    QByteArray p = QByteArray::fromPercentEncoding(enc.toLatin1());
    if (p.isEmpty()) return QByteArrayLiteral("/");
    return trimTrailingSlash(p);
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name) {
    if (folder.endsWith('/')) return folder + name;
    return folder + '/' + name;
}

QByteArray parentPath(const QByteArray& p) {
    const QByteArray t = trimTrailingSlash(p);
    const qsizetype slash = t.lastIndexOf('/');
    // Covers a slash at 0 ("/a") and none at all (-1 for "a"), so a bare relative name also has
    // "/" as its parent.
    if (slash <= 0) return QByteArrayLiteral("/");
    return t.left(slash);
}

QByteArray lastPathComponent(const QByteArray& p) {
    const QByteArray t = trimTrailingSlash(p);
    if (t == "/") return t;
    // Without a slash lastIndexOf gives -1, so this takes the whole name from 0.
    return t.mid(t.lastIndexOf('/') + 1);
}

QUrl appendingBytes(const QUrl& folder, const QByteArray& name, bool isDirectory) {
    return fromPath(joinPath(path(folder), name), isDirectory);
}

QUrl appending(const QUrl& folder, const QString& name, bool isDirectory) {
    return appendingBytes(folder, FileName::encode(name), isDirectory);
}

QUrl parent(const QUrl& url) {
    return fromPath(parentPath(path(url)), true);
}

QByteArray lastComponentBytes(const QUrl& url) {
    return lastPathComponent(path(url));
}

QString lastComponent(const QUrl& url) {
    return FileName::decode(lastComponentBytes(url));
}

// Works on the text alone: ".." after a symbolic link removes the link's name instead of going to
// the parent of its target. The result is absolute even for relative input, and ".." at the root
// is ignored, so "/a/./b/../../../c" gives "/c".
QByteArray standardizedPath(const QByteArray& p) {
    QList<QByteArray> out;
    for (const QByteArray& part : p.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out.append(part);
    }
    QByteArray result;
    for (const QByteArray& part : out)
        result += '/' + part;
    return result.isEmpty() ? QByteArrayLiteral("/") : result;
}

bool isDirectoryUrl(const QUrl& url) {
    return url.path(QUrl::FullyEncoded).endsWith(QLatin1Char('/'));
}

QUrl asDirectory(const QUrl& url, bool isDirectory) {
    return fromPath(path(url), isDirectory);
}

QUrl standardized(const QUrl& url) {
    if (!url.isLocalFile()) return url;
    // The directory state comes from the original URL, because path() strips the slash that shows
    // it.
    return fromPath(standardizedPath(path(url)), isDirectoryUrl(url));
}

QString displayPath(const QUrl& url) {
    return FileName::displayText(FileName::decode(path(url)));
}

} // namespace kestrove::FileUrl
