/*
 * Holds what server clients share: the rules for path text, the comparison and hashing of listed
 * items, the errors with their sentences, and plain one-by-one versions of the batch operations.
 * Most path functions normalise their input first, so callers may pass loose spellings; equal()
 * and compare() don't, and only even out Unicode forms. An error keeps a code, a status and a
 * text, and description() builds the sentence from them when asked. The batch operations go
 * through the client's own makeFolder() and upload().
 */
#include "FileCore/Remote/RemoteFileSystem.h"

namespace kestrove {

namespace {

bool isDot(QStringView piece) {
    return piece.size() == 1 && piece[0] == u'.';
}

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// Code point order of two UTF-16 texts (surrogates sort after the whole BMP).
int codePointCompare(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y) continue;
        auto fix = [](char16_t c) -> int {
            // Surrogates (D800 to DFFF) stand for code points above FFFF but are numerically below
            // E000 to FFFF, so the two ranges swap places: E000 to FFFF moves down to D800 to
            // F7FF, surrogates move up to F800 to FFFF. U+FF5E becomes F75E and sorts before
            // U+1F600, whose first unit D83D becomes F83D.
            if (c >= 0xD800) return c >= 0xE000 ? c - 0x800 : c + 0x2000;
            return c;
        };
        return fix(x) < fix(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

namespace RemotePath {

// Cuts the text at each slash and writes back a slash plus each piece worth keeping: "a//./b/"
// gives "/a/b", and an empty text gives "/". A ".." piece is copied like a name.
QString normalize(const QString& path) {
    QString out;
    out.reserve(path.size() + 1);
    qsizetype start = 0;
    const qsizetype n = path.size();
    while (start <= n) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0) end = n;
        const QStringView piece = QStringView(path).mid(start, end - start);
        if (!piece.isEmpty() && !isDot(piece)) {
            out += u'/';
            out += piece;
        }
        start = end + 1;
    }
    if (out.isEmpty()) out = QStringLiteral("/");
    return out;
}

QString name(const QString& path) {
    const QString p = normalize(path);
    if (p.size() == 1) return p;
    return p.mid(p.lastIndexOf(u'/') + 1);
}

QString parent(const QString& path) {
    const QString p = normalize(path);
    const qsizetype slash = p.lastIndexOf(u'/');
    // The last slash is at index 0 for the root and for top-level items alike, so "/docs" gives
    // "/" while "/docs/a" gives "/docs".
    if (slash <= 0) return QStringLiteral("/");
    return p.left(slash);
}

QStringList components(const QString& path) {
    QStringList parts = normalize(path).split(u'/', Qt::SkipEmptyParts);
    return parts;
}

QString join(const QString& base, const QString& name) {
    // With the root as base the text is briefly "//name"; the outer normalize() folds that. A name
    // holding slashes adds several levels.
    return normalize(normalize(base) + u'/' + name);
}

bool isInside(const QString& path, const QString& folder) {
    const QString f = canonical(normalize(folder));
    // The root needs its own answer: it ends in the slash that the last test looks for after the
    // folder's text, so "/a" would fail there.
    if (f.size() == 1) return true;
    const QString p = canonical(normalize(path));
    if (p == f) return true;
    // The slash test keeps siblings out: for folder "/docs", "/docs/a" has a slash at index 5, but
    // "/docs2" has a "2". The size test comes first so that the index is valid.
    return p.size() > f.size() && p.startsWith(f) && p[f.size()] == u'/';
}

bool equal(const QString& a, const QString& b) {
    // Identical texts skip the costlier normalisation. Otherwise "é" as one code point equals "e"
    // plus a combining accent, but "/a" and "/a/" stay different.
    return a == b || canonical(a) == canonical(b);
}

int compare(const QString& a, const QString& b) {
    if (a == b) return 0;
    return codePointCompare(canonical(a), canonical(b));
}

bool isUsableName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    return !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

} // namespace RemotePath

RemoteItem::RemoteItem(const QString& path_, bool isFolder_, int64_t size_, std::optional<Date> modified_,
                       std::optional<QString> etag_)
    : path(RemotePath::normalize(path_)), isFolder(isFolder_), size(size_), modified(modified_),
      etag(std::move(etag_)) {}

bool RemoteItem::operator==(const RemoteItem& other) const {
    if (isFolder != other.isFolder || size != other.size || modified != other.modified ||
        isLink != other.isLink || special != other.special)
        return false;
    if (etag.has_value() != other.etag.has_value()) return false;
    if (etag && !RemotePath::equal(*etag, *other.etag)) return false;
    return RemotePath::equal(path, other.path);
}

// Must agree with operator==: path and tag are hashed in NFC because they are compared by
// canonical equivalence. The link flag and special kind are left out, which can only cause extra
// collisions, not a wrong match.
size_t qHash(const RemoteItem& item, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.path.normalized(QString::NormalizationForm_C));
    seed = combine(seed, item.isFolder);
    seed = combine(seed, item.size);
    seed = combine(seed, item.modified.has_value());
    if (item.modified) seed = combine(seed, *item.modified);
    seed = combine(seed, item.etag.has_value());
    if (item.etag) seed = combine(seed, item.etag->normalized(QString::NormalizationForm_C));
    return seed;
}

RemoteError::RemoteError(Code code_, int status_, QString text_)
    : code(code_), status(status_), text(std::move(text_)) {}

RemoteError RemoteError::http(int status, const QString& message) {
    return {Code::http, status, message};
}
RemoteError RemoteError::notFound(const QString& path) {
    return {Code::notFound, 0, path};
}
RemoteError RemoteError::exists(const QString& path) {
    return {Code::exists, 0, path};
}
RemoteError RemoteError::unsupported(const QString& what) {
    return {Code::unsupported, 0, what};
}
RemoteError RemoteError::invalidResponse(const QString& detail) {
    return {Code::invalidResponse, 0, detail};
}

RemoteError RemoteError::replyTooLarge(int64_t limit) {
    // Divides as floating point and prints three significant digits, so 64 << 20 bytes reads "64"
    // and a limit of one and a half megabytes reads "1.5".
    return invalidResponse(QStringLiteral("an answer larger than %1 MB, more than is read at once")
                               .arg(limit / 1048576.0, 0, 'g', 3));
}
RemoteError RemoteError::process(const QString& text) {
    return {Code::process, 0, text};
}
RemoteError RemoteError::configuration(const QString& text) {
    return {Code::configuration, 0, text};
}
RemoteError RemoteError::unauthorized() {
    return {Code::unauthorized, 0, {}};
}

RemoteError RemoteError::forbidden(const QString& what) {
    return {Code::forbidden, 0, what};
}

void RemotePath::refuseRootDeletion(const QString& path) {
    // Comparing the normalised form also catches the root written as an empty text, "//" or "/./".
    if (normalize(path) == u"/") throw RemoteError::unsupported(QStringLiteral("Deleting the whole server"));
}

QString RemoteError::description() const {
    switch (code) {
    case Code::http:
        // Status 507 with the message "Disk full" reads "Disk full (507)"; without a message it
        // reads "The server answered 507."
        if (!text.isEmpty()) return text + QStringLiteral(" (") + QString::number(status) + u')';
        return QStringLiteral("The server answered ") + QString::number(status) + u'.';
    case Code::notFound:
        return u'\u201C' + RemotePath::name(text) + QStringLiteral("\u201D isn't on the server.");
    case Code::exists:
        return u'\u201C' + RemotePath::name(text) + QStringLiteral("\u201D already exists.");
    case Code::unsupported:
        return text + QStringLiteral(" isn't supported by this kind of server.");
    case Code::invalidResponse:
        return QStringLiteral("The server sent something unexpected: ") + text;
    case Code::process:
    case Code::configuration:
        return text;
    case Code::unauthorized:
        return QStringLiteral("The server didn't accept the user name and password (or keys).");
    case Code::forbidden:
        if (!text.isEmpty())
            return QStringLiteral("The server doesn't allow you to ") + text +
                   QStringLiteral(" (access denied).");
        return QStringLiteral("The server doesn't allow you to do this (access denied).");
    }
    // Reached only if the code holds a value outside the enumeration, since each case above
    // returns.
    return text;
}

bool RemoteError::operator==(const RemoteError& other) const {
    return code == other.code && status == other.status && text == other.text;
}

void RemoteFileSystem::makeNewFolders(const QStringList& paths, const TransferContext& context) {
    for (const QString& path : paths) {
        // The context is consulted before each folder, not only at the start. If this or
        // makeFolder() throws, the folders already made stay.
        context.checkpoint();
        makeFolder(path, context);
    }
}

void RemoteFileSystem::uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                                   const TransferContext& context) {
    for (qsizetype i = 0; i < files.size(); ++i) {
        context.checkpoint();
        const FileUpload& file = files[i];
        Progress perFile;
        // Holds progress by reference, so a client must not call it after upload() has returned;
        // the index is copied. Without a progress function perFile stays empty, which means no
        // reports.
        if (progress) perFile = [&progress, i](int64_t done, int64_t total) { progress(i, done, total); };
        upload(file.local, file.path, perFile, context);
        // Runs only when upload() didn't throw, and uses the size given by the caller, so even an
        // empty file gets a closing report of (0, 0).
        if (progress) progress(i, file.size, file.size);
    }
}

} // namespace kestrove
