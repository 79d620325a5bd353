#include "FileCore/Library/ContentSearch.h"

#include "FileCore/Library/LibraryFile.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "FileCore/Search/SearchQuery.h"
#include "FileCore/Library/TextBytes.h"
#include "FileCore/NameKey.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QCache>
#include <QMimeDatabase>
#include <QMutex>
#include <QReadWriteLock>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove::ContentSearch {

namespace {

// The most text read from one file: the start of a long file holds enough
// to find it by, and a search never reads more than this much per file.
constexpr int64_t kTextBytes = 4 * 1024 * 1024;
// The part of a file that tells text from binary.
constexpr int64_t kFirstBlock = 64 * 1024;
constexpr qsizetype kDocumentCharacters = 2 * 1024 * 1024;
// The memory the cache of folded texts may take.
constexpr qsizetype kCacheBytes = 64 * 1024 * 1024;

QReadWriteLock& readerLock() {
    static QReadWriteLock lock;
    return lock;
}
DocumentReader& documentReader() {
    static DocumentReader reader;
    return reader;
}

// One file's folded text as it was read, with the size and modification date
// that tell whether it is still current. A file without readable text is
// remembered too, so it isn't read again.
struct CachedText {
    int64_t size = 0;
    Date modified;
    bool hasText = false;
    QString folded;
};

struct TextCache {
    QMutex lock;
    QCache<QByteArray, CachedText> texts{kCacheBytes};
};
TextCache& textCache() {
    static TextCache cache;
    return cache;
}

const QSet<QString>& documentExtensions() {
    static const QSet<QString> extensions = {
        QStringLiteral("pdf"),  QStringLiteral("doc"),  QStringLiteral("docx"),  QStringLiteral("odt"),
        QStringLiteral("xls"),  QStringLiteral("xlsx"), QStringLiteral("ods"),   QStringLiteral("ppt"),
        QStringLiteral("pptx"), QStringLiteral("odp"),  QStringLiteral("pages"), QStringLiteral("numbers"),
        QStringLiteral("key"),  QStringLiteral("epub"),
    };
    return extensions;
}

// Types of program source, with their subtypes (C++ and Java are kinds of C
// source; scripts are kinds of executables).
const QSet<QString>& sourceCodeTypes() {
    static const QSet<QString> types = {
        QStringLiteral("text/x-csrc"),
        QStringLiteral("text/x-objcsrc"),
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/javascript"),
        QStringLiteral("text/javascript"),
        QStringLiteral("application/ecmascript"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-php"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("text/x-go"),
        QStringLiteral("text/rust"),
        QStringLiteral("text/x-kotlin"),
        QStringLiteral("text/x-swift"),
        QStringLiteral("text/x-scala"),
        QStringLiteral("text/x-haskell"),
        QStringLiteral("text/x-lua"),
        QStringLiteral("text/x-matlab"),
        QStringLiteral("text/x-dart"),
        QStringLiteral("text/x-elixir"),
        QStringLiteral("text/x-erlang"),
        QStringLiteral("text/x-fortran"),
        QStringLiteral("text/x-pascal"),
        QStringLiteral("text/x-ocaml"),
        QStringLiteral("text/x-tcl"),
        QStringLiteral("text/x-qml"),
        QStringLiteral("text/x-typescript"),
        QStringLiteral("application/x-typescript"),
        QStringLiteral("text/css"),
        QStringLiteral("application/sql"),
        QStringLiteral("text/x-sql"),
        QStringLiteral("text/x-makefile"),
        QStringLiteral("text/x-cmake"),
    };
    return types;
}

bool isSourceCode(const QMimeType& type) {
    // JSON is data, though the type database files it under JavaScript.
    if (type.name() == QLatin1String("application/json")) return false;
    const QSet<QString>& source = sourceCodeTypes();
    if (source.contains(type.name())) return true;
    for (const QString& ancestor : type.allAncestors())
        if (source.contains(ancestor)) return true;
    return false;
}

// The first bytes of a regular file, opened without following a link and
// without waiting on a FIFO.
std::optional<QByteArray> readStart(const QByteArray& path, int64_t limit) {
    FileCalls::Descriptor fd(
        ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) return std::nullopt;
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return AtomicFile::readHead(fd.get(), std::min<int64_t>(std::max<int64_t>(st.st_size, 0), limit));
}

// Plain text from a file's first bytes: UTF-8 (a byte-order mark dropped);
// none for anything holding NUL bytes, which is not plain text.
std::optional<QString> plainText(const QByteArray& path) {
    const std::optional<QByteArray> bytes = readStart(path, kTextBytes);
    if (!bytes || bytes->contains('\0')) return std::nullopt;
    QByteArrayView view(*bytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    return QString::fromUtf8(view);
}

bool isMarkup(const QByteArray& path) {
    const QString extension = LibraryFile::extensionOf(FileName::decode(path));
    return extension == u"rtf" || extension == u"html" || extension == u"htm" || extension == u"xhtml";
}

std::optional<QString> foldedTextOf(const QByteArray& path, const FileStatus& status, Group group,
                                    const DocumentReader& reader) {
    TextCache& cache = textCache();
    {
        QMutexLocker lock(&cache.lock);
        if (const CachedText* cached = cache.texts.object(path))
            if (cached->size == status.size && cached->modified == status.modified)
                return cached->hasText ? std::optional<QString>(cached->folded) : std::nullopt;
    }
    // Rich text and web pages are read for their words, not their markup,
    // through the document reader when there is one.
    const bool markup = group == Group::text && reader && isMarkup(path);
    std::optional<QString> text =
        group == Group::documents || markup ? reader(path, kDocumentCharacters) : plainText(path);
    auto entry = std::make_unique<CachedText>();
    entry->size = status.size;
    entry->modified = status.modified;
    entry->hasText = text.has_value();
    if (text) entry->folded = NameKey::fold(*text);
    const QString folded = entry->folded;
    const qsizetype cost = folded.size() * qsizetype(sizeof(QChar)) + path.size() + 64;
    {
        QMutexLocker lock(&cache.lock);
        cache.texts.insert(path, entry.release(), cost);
    }
    if (!text) return std::nullopt;
    return folded;
}

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c.isMark();
}

bool holdsWhole(const QString& text, const QString& word) {
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !isWordCharacter(text[at - 1])) &&
            (end == text.size() || !isWordCharacter(text[end])))
            return true;
    }
    return false;
}

} // namespace

void setDocumentReader(DocumentReader reader) {
    QWriteLocker lock(&readerLock());
    documentReader() = std::move(reader);
}

bool canAsk(const QStringList& words) {
    for (const QString& word : words)
        if (word.size() > 2) return true;
    return false;
}

Group walkGroupOf(const QString& name) {
    const QString extension = LibraryFile::extensionOf(name);
    if (documentExtensions().contains(extension)) return Group::documents;
    // A name without an extension ("Makefile", "README", a program) says
    // too little: its first block decides.
    if (extension.isEmpty()) return Group::unknown;
    // Each thread keeps the groups it has looked up, so threads searching
    // at once never wait on each other here.
    thread_local QHash<QString, Group> known;
    if (const auto found = known.constFind(extension); found != known.cend()) return *found;
    static const QMimeDatabase types;
    const QMimeType type =
        types.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    const Group group = type.isDefault()                                                  ? Group::unknown
                        : type.inherits(QStringLiteral("text/plain")) || isSourceCode(type) ? Group::text
                                                                                              : Group::none;
    if (known.size() >= 4096) known.clear();
    known.insert(extension, group);
    return group;
}

QStringList foldedWords(const QStringList& words) {
    QStringList folded;
    for (const QString& word : words) {
        QString f = NameKey::fold(word);
        if (!f.isEmpty()) folded.append(std::move(f));
    }
    return folded;
}

bool fileHolds(const QByteArray& path, const QString& name, const QStringList& foldedWords) {
    return fileHoldsIn(AT_FDCWD, path, path, name, foldedWords);
}

bool fileHoldsIn(int folderFd, const QByteArray& entryName, const QByteArray& path, const QString& name,
                 const QStringList& foldedWords) {
    if (foldedWords.isEmpty()) return false;
    const Group group = walkGroupOf(name);
    if (group == Group::none) return false;
    DocumentReader reader;
    {
        QReadLocker lock(&readerLock());
        reader = documentReader();
    }
    if (group == Group::documents && !reader) return false;
    // Documents, and rich text or web pages where a reader reads them for
    // their words, go through the reader and the cache.
    if (group == Group::documents || (reader && isMarkup(path))) {
        const std::optional<FileStatus> status = FileStatus::read(path);
        if (!status || !status->isRegular()) return false;
        const std::optional<QString> text =
            foldedTextOf(path, *status, group == Group::documents ? group : Group::text, reader);
        return text && holdsAll(*text, foldedWords);
    }
    // Plain text is searched as bytes, read straight from the file (the
    // system's cache keeps it for the next search).
    FileCalls::Descriptor fd(
        ::openat(folderFd, entryName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) return false;
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int64_t size = std::min<int64_t>(std::max<int64_t>(st.st_size, 0), kTextBytes);
    // A binary file shows in its first block: nothing more of it is read.
    QByteArray bytes = AtomicFile::readHead(fd.get(), std::min<int64_t>(size, kFirstBlock));
    if (TextBytes::looksBinary(bytes, group == Group::unknown)) return false;
    if (size > bytes.size()) {
        bytes += AtomicFile::readHead(fd.get(), size - bytes.size());
        if (bytes.indexOf('\0', kFirstBlock) >= 0) return false;
    }
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    if (const std::optional<bool> answer = TextBytes::holdsAllAscii(view, foldedWords)) return *answer;
    return holdsAll(NameKey::fold(QString::fromUtf8(view)), foldedWords);
}

bool holdsAll(const QString& foldedText, const QStringList& foldedWords) {
    for (const QString& word : foldedWords) {
        if (word.size() < 3 ? !holdsWhole(foldedText, word) : !foldedText.contains(word)) return false;
    }
    return true;
}

void clearCache() {
    QMutexLocker lock(&textCache().lock);
    textCache().texts.clear();
}

QSet<QString> paths(const QStringList& words, const QStringList& folders, qsizetype limit,
                    const std::function<bool()>& isCancelled) {
    if (!canAsk(words) || folders.isEmpty() || limit <= 0) return {};
    if (isCancelled && isCancelled()) return {};
    // A folder inside another one given is walked with it.
    QList<QByteArray> roots;
    for (const QString& folder : folders) {
        const QByteArray path = FileUrl::standardizedPath(FileName::encode(folder));
        if (!path.isEmpty()) roots.append(path);
    }
    const auto inside = [](const QByteArray& path, const QByteArray& folder) {
        return path.startsWith(folder) &&
               (path.size() == folder.size() || folder.endsWith('/') || path.at(folder.size()) == '/');
    };
    std::sort(roots.begin(), roots.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() < b.size(); });
    QList<QByteArray> outermost;
    for (const QByteArray& root : roots)
        if (std::none_of(outermost.cbegin(), outermost.cend(), [&](const QByteArray& o) { return inside(root, o); }))
            outermost.append(root);

    SearchQuery query;
    query.words = words;
    QSet<QString> found;
    for (const QByteArray& root : outermost) {
        if (found.size() >= limit || (isCancelled && isCancelled())) break;
        WalkSearch::run(query, FileUrl::fromPath(root, true), false, limit - found.size(), isCancelled,
                        [&found](const QList<FileItem>& batch) {
                            for (const FileItem& item : batch)
                                found.insert(FileName::decode(item.path()));
                        },
                        WalkSearch::Words::inTextOnly);
    }
    return found;
}

} // namespace kestrove::ContentSearch
