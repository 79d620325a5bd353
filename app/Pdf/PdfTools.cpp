/*
 * Opens, checks, writes and swaps PDF files, and parses typed page ranges. Reading goes through
 * load(), which open(), needsPassword() and unlock() build on, with passwords taken from the
 * shared store. Writing goes the other way: a document is saved under a temporary name in the
 * destination folder, synced, reopened to verify its page count, and only then given its real name
 * by Written::publish(). Failures travel as exceptions, while a few query functions turn them into
 * false or 0.
 */
#include "Pdf/PdfTools.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/FileReplacement.h"
#include "FileOps/Trash/TrashCan.h"
#include "Media/MediaConverter.h"
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfToolsInternal.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/NewFile.h"
#include "platform/RegularFile.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"
#include "platform/WorkPools.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::PdfTools {

// Shared by all copies of a Written. Publishing or discarding through one copy empties the
// optional for the others too, and the temporary file goes when the last copy does.
struct Written::State {
    // Until the file is published or removed.
    std::optional<ScratchJournal::Scratch> scratch;
};

namespace Internal {

QString quoted(const QString& name) {
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

QString nameOf(const QUrl& url) {
    return FileUrl::lastComponent(url);
}

void removeFile(const QUrl& url) {
    FileCalls::unlinkAt(AT_FDCWD, FileUrl::path(url).constData());
}

namespace {

// A read-only stream over a regular file (opening a FIFO never waits).
FILE* openRegular(const QByteArray& path) {
    // A lookup of the path (a test standing in for a mount that stops
    // answering may hold it here).
    MountStall::at(path);
    RegularFile file = RegularFile::open(path, true);
    return file.isOpen() ? file.takeStream() : nullptr;
}

} // namespace

// Throws instead of returning null, so callers can use the engine without a check of their own.
PdfEditing::Editor& editor() {
    PdfEditing::Editor* editor = PdfEditing::editor();
    if (!editor) throw PdfError::unavailable(PdfEditing::missingReason());
    return *editor;
}

std::shared_ptr<PdfEditing::Document> load(const QUrl& url, const std::optional<QString>& password) {
    PdfEditing::Editor& pdfs = editor();
    const QByteArray path = FileUrl::path(url);
    FILE* file = openRegular(path);
    if (!file) throw PdfError::unreadable(nameOf(url));
    PdfEditing::Status status = PdfEditing::Status::unreadable;
    std::unique_ptr<PdfEditing::Document> pdf =
        pdfs.openStream(file, path, password ? std::optional(password->toUtf8()) : std::nullopt, &status);
    // Locked is told apart from unreadable because callers act on it: open() and needsPassword()
    // go on to try the stored password, but give up on any other error.
    if (status == PdfEditing::Status::locked) throw PdfError::locked(nameOf(url));
    if (!pdf) throw PdfError::unreadable(nameOf(url));
    return pdf;
}

// Reads the file back from disk with the password it was written with. Any failure to open it
// counts as a bad write, just like a wrong number of pages.
bool checkWritten(const QUrl& target, const std::optional<QString>& password, int expectedPages) {
    try {
        std::shared_ptr<PdfEditing::Document> again = load(target, password);
        return again->pageCount() == expectedPages;
    } catch (const std::exception&) {
        return false;
    }
}

void writeCheckedAt(PdfEditing::Document& pdf, const QByteArray& path, const std::optional<QString>& password,
                    int expectedPages, const QString& failName) {
    NewFile out = NewFile::create(path);
    FILE* file = out.isOpen() ? out.openStream() : nullptr;
    if (!file) throw PdfError::failed(failName);
    bool written = pdf.writeStream(file, path, password) && std::fflush(file) == 0;
    // Closed even when writing failed. Buffered data may only fail to reach the file at this
    // point, so a failed close counts as a failed write.
    if (std::fclose(file) != 0) written = false;
    if (!written) {
        out.discard();
        throw PdfError::failed(failName);
    }
    // A file that can't be put on disk is removed by finish() itself.
    if (!out.finish()) throw PdfError::failed(failName);
    // finish() has already kept the file by now, so a copy that doesn't verify has to be removed
    // by its path.
    if (!checkWritten(FileUrl::fromPath(path), password, expectedPages)) {
        removeFile(FileUrl::fromPath(path));
        throw PdfError::failed(failName);
    }
}

Written writeChecked(PdfEditing::Document& pdf, const QUrl& folder, const std::optional<QString>& password,
                     int expectedPages, const QString& failName) {
    // Noted in the journal before the file is made.
    auto state = std::make_shared<Written::State>();
    // Made in the destination folder so that publishing is a rename within one folder. If writing
    // throws, `state` is the only holder and takes the temporary file with it.
    state->scratch.emplace(FileUrl::path(folder), TemporaryNames::outputPrefix, QByteArrayLiteral(".pdf"));
    writeCheckedAt(pdf, state->scratch->path(), password, expectedPages, failName);
    return Written(std::move(state));
}

QUrl publishFile(const QByteArray& from, const QUrl& wanted, bool orNextFree) {
    QUrl target = wanted;
    // Another item may take a free name between the look and the rename.
    for (int attempt = 0;; ++attempt) {
        // The exclusive rename never overwrites an existing item; a taken name shows up as EEXIST.
        if (renameExclusive(from, FileUrl::path(target)) == 0) break;
        // Only a taken name is worth another try, and only if the caller accepts a different one.
        // Attempts run from 0 to 20, so after 21 failed renames it gives up. The error names the
        // file that was wanted, not the last name tried.
        if (errno != EEXIST || !orNextFree || attempt >= 20) throw PdfError::failed(nameOf(wanted));
        target = MediaConverter::freeUrl(FileUrl::parent(wanted), nameOf(wanted));
    }
    return target;
}

void syncFolderOf(const QUrl& item) {
    const FileCalls::Descriptor folder(FileCalls::openFolder(FileUrl::parentPath(FileUrl::path(item))));
    // A folder that can't be opened is passed over: the file already has its name, and only the
    // sync is skipped.
    if (folder.isOpen()) FileCalls::syncData(folder.get());
}

void checkedWrite(PdfEditing::Document& pdf, const QUrl& target, const std::optional<QString>& password,
                  int expectedPages, const QString& failName) {
    // The Written is a temporary here, so if publish() throws, the unpublished copy goes with it.
    writeChecked(pdf, FileUrl::parent(target), password, expectedPages, failName).publish(target);
}

} // namespace Internal

using namespace Internal;

// ---- New files under temporary names

QUrl Written::url() const {
    // Empty once the file was published or discarded, through this copy or another.
    return m_state && m_state->scratch ? FileUrl::fromPath(m_state->scratch->path()) : QUrl();
}

QUrl Written::publish(const QUrl& wanted, bool orNextFree) {
    // A second publish, or one after discard(), throws.
    if (!m_state || !m_state->scratch) throw PdfError::failed(nameOf(wanted));
    const QUrl target = publishFile(m_state->scratch->path(), wanted, orNextFree);
    // Released before the reset, because dropping an unreleased scratch is what removes the file,
    // as discard() does. If publishFile() throws, neither line runs and the scratch still owns its
    // file.
    m_state->scratch->release();
    m_state->scratch.reset();
    syncFolderOf(target); // the new name on disk too
    return target;
}

void Written::discard() const {
    if (!m_state || !m_state->scratch) return;
    // Removed on the pool of its folder's volume, which may be slow to
    // answer, never on the caller's (the window's) thread.
    auto scratch = std::make_shared<ScratchJournal::Scratch>(std::move(*m_state->scratch));
    // After the move the optional still holds an emptied scratch; resetting it makes url() empty
    // and a second discard() return at once.
    m_state->scratch.reset();
    // Taken now, since `scratch` is moved into the task on the next line.
    const QByteArray path = scratch->path();
    WorkPools::forPath(path)->start([scratch = std::move(scratch)]() mutable { scratch.reset(); });
}

QString PdfError::description() const {
    switch (code) {
    case Code::unreadable:
        return L("%1 couldn't be read as a PDF or picture.", quoted(text));
    case Code::locked:
        return L("%1 is protected with a password, and the right password wasn't given.", quoted(text));
    case Code::failed:
        return L("%1 couldn't be written.", quoted(text));
    case Code::badRanges:
    // For these two codes `text` is already a whole sentence; the codes that quote it hold a file
    // name.
    case Code::unavailable:
        return text;
    case Code::alreadySearchable:
        return L("%1 already has text on every page, so there was nothing to recognise.", quoted(text));
    case Code::noTextFound:
        return L("No text was found in %1.", quoted(text));
    case Code::nothingToDo:
        return QStringLiteral("There was nothing to do.");
    }
    return text;
}

// ---- Opening

bool isPdf(const QUrl& url) {
    return MediaConverter::kindOf(url) == QLatin1String("pdf");
}

bool isImage(const QUrl& url) {
    return MediaConverter::kindOf(url) == QLatin1String("image");
}

Document open(const QUrl& url) {
    Document document;
    document.url = url;
    try {
        document.pdf = load(url, std::nullopt);
    } catch (const PdfError& e) {
        // The first try is made without a password. Only a locked file gets a second one, with the
        // stored password; with none stored, the original error goes on to the caller.
        if (e.code != PdfError::Code::locked) throw;
        document.password = PdfPasswords::shared().password(url);
        if (!document.password) throw;
        document.pdf = load(url, document.password);
    }
    // A file that opens without a password keeps no password.
    document.pageCount = document.pdf->pageCount();
    // A document without pages counts as unreadable, so an opened Document has at least one page.
    if (document.pageCount < 1) throw PdfError::unreadable(nameOf(url));
    return document;
}

RenderedDocument::~RenderedDocument() = default;

int RenderedDocument::pageCount() const {
    return m_document ? m_document->pageCount() : 0;
}

std::unique_ptr<RenderedDocument> openForDrawing(const QUrl& url) {
    constexpr int64_t readLimit = 512LL * 1024 * 1024;
    const QString name = nameOf(url);
    const RegularFile file = RegularFile::open(FileUrl::path(url), true);
    // The file is held in memory as a whole, so its size is checked before anything is read;
    // exactly 512 MiB still passes.
    if (!file.isOpen() || file.size() > readLimit) throw PdfError::unreadable(name);
    AtomicFile::ReadResult read = file.readAll(readLimit);
    if (!read.ok()) throw PdfError::unreadable(name);

    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) throw PdfError::unavailable(PdfPages::missingReason());
    std::unique_ptr<RenderedDocument> rendered(new RenderedDocument);
    PdfPages::Status status = PdfPages::Status::unreadable;
    rendered->m_document = reader->openData(read.data, {}, &status);
    if (status == PdfPages::Status::locked) {
        const std::optional<QString> password = PdfPasswords::shared().password(url);
        if (!password) throw PdfError::locked(name);
        // The bytes already read are used again, so both tries see the same contents even if the
        // file changes on disk.
        rendered->m_document = reader->openData(read.data, *password, &status);
        if (status == PdfPages::Status::locked) throw PdfError::locked(name);
    }
    if (!rendered->m_document || rendered->m_document->pageCount() < 1) throw PdfError::unreadable(name);
    return rendered;
}

int pageCount(const QUrl& url) {
    try {
        return open(url).pageCount;
    } catch (const std::exception&) {
        // 0 can only mean that the file couldn't be opened, as open() refuses a document with no
        // pages.
        return 0;
    }
}

int64_t size(const QUrl& url) {
    const std::optional<FileStatus> st = FileStatus::read(FileUrl::path(url), true);
    // A file whose status can't be read counts as 0 bytes, the same as an empty one.
    return st ? st->size : int64_t(0);
}

// True only if a password from the user could help. A file that is damaged, or can't be read for
// another reason, answers false, since asking for a password wouldn't open it. A stored password
// that no longer opens the file answers true.
bool needsPassword(const QUrl& url) {
    if (!isPdf(url)) return false;
    try {
        load(url, std::nullopt);
        return false;
    } catch (const PdfError& e) {
        if (e.code != PdfError::Code::locked) return false;
    }
    const std::optional<QString> stored = PdfPasswords::shared().password(url);
    if (!stored) return true;
    try {
        load(url, stored);
        return false;
    } catch (const PdfError&) {
        return true;
    }
}

bool unlock(const QUrl& url, const QString& password) {
    try {
        load(url, password);
    } catch (const PdfError&) {
        return false;
    }
    // Stored only after it has opened the file, so a mistyped password never replaces a stored
    // one.
    PdfPasswords::shared().set(password, url);
    return true;
}

// ---- Scratch copies

QUrl scratchUrl(const QUrl& file) {
    // Each scratch file gets a folder of its own with a random name, so it can keep the original's
    // file name without clashing with another run.
    const QByteArray folderName =
        "kestrove-pdf-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QByteArray base = SupportPaths::privateTempFolder();
    if (base.isEmpty()) base = QByteArrayLiteral("/tmp");
    const QByteArray folder = FileUrl::joinPath(base, folderName);
    // Mode 0700 keeps other users out, which matters most when the folder lies in /tmp.
    SupportPaths::makeFolders(folder, 0700);
    return FileUrl::fromPath(FileUrl::joinPath(folder, FileUrl::lastComponentBytes(file)));
}

QUrl besideUrl(const QUrl& file, const QString& suffix) {
    // With the suffix "rotated", "Report.pdf" becomes "Report (rotated).pdf". The name is only
    // free at the time of looking; it isn't reserved.
    const Naming::Parts parts = Naming::split(nameOf(file), false);
    return MediaConverter::freeUrl(FileUrl::parent(file),
                                   parts.base + QStringLiteral(" (") + suffix + QStringLiteral(").pdf"));
}

void discardScratch(const QUrl& scratch) {
    const QByteArray path = FileUrl::path(scratch);
    FileCalls::unlinkAt(AT_FDCWD, path.constData());
    FileCalls::unlinkAt(AT_FDCWD, FileUrl::parentPath(path).constData(), AT_REMOVEDIR); // only when empty
}

void replace(const QUrl& original, const QUrl& scratch, OperationRecord& record, const TrashCan& trash) {
    const FileReplacement::Opened opened = FileReplacement::Opened::open(FileUrl::path(original));
    // If either file can't be opened, this throws before the guard below exists, and the scratch
    // file stays where it is.
    if (!opened.isOpen()) throw OperationError::fromErrno(opened.error(), original);
    const RegularFile source = RegularFile::open(FileUrl::path(scratch));
    if (!source.isOpen()) throw OperationError::fromErrno(source.error(), scratch);
    // The scratch copy goes once it was read, whatever happens next (its
    // folder is the caller's to remove).
    const auto dropScratch = qScopeGuard([&] { removeFile(scratch); });

    // The new document is complete beside the original, with its owner, mode
    // and extended attributes, before the original goes to the Trash under
    // its own name; the new one then takes the name exclusively.
    FileReplacement::Options options;
    options.keepDates = false;
    FileReplacement::replaceTrashingOldFromFile(original, opened.target(), source.fd(), record, trash, options);
}

// ---- Page ranges

namespace {

// A CR LF pair counts as two separators; the empty piece between them is dropped in parseRanges().
bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimSpaces(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

std::optional<int64_t> pageNumber(const QString& text) {
    const QString t = trimSpaces(text);
    if (t.isEmpty()) return std::nullopt;
    // Tested before the conversion because toLongLong() would also accept a sign, as in "+5". Only
    // the digits 0 to 9 pass.
    for (QChar c : t)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    // `ok` is false for a number too large for 64 bits. Pages count from 1, so "0" is refused as
    // well.
    if (!ok || n < 1) return std::nullopt;
    return int64_t(n);
}

QString noPage(int64_t page, int64_t pageCount) {
    return LN("There is no page %1: the PDF has %n page.", "There is no page %1: the PDF has %n pages.",
              pageCount)
        .arg(page);
}

} // namespace

// Both ends of a range are counted from 1 and included. For a PDF of 10 pages, "1-3, 5, 8-" gives
// 1 to 3, 5 to 5 and 8 to 10. Ranges stay in the order typed, and overlapping or repeated ones are
// kept. The first bad piece throws, so the result is never partial.
QList<PageRange> parseRanges(const QString& input, int64_t pageCount) {
    QString text = input;
    // En and em dashes count as hyphens, so a pasted "1–3" reads like "1-3".
    text.replace(QChar(0x2013), u'-').replace(QChar(0x2014), u'-');
    QStringList pieces;
    QString current;
    for (QChar c : text) {
        if (c == u',' || c == u';' || isNewline(c)) {
            pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    pieces.append(current);
    QStringList kept;
    for (const QString& piece : pieces) {
        const QString trimmed = trimSpaces(piece);
        // Empty pieces are ignored, so a trailing comma or a blank line does no harm.
        if (!trimmed.isEmpty()) kept.append(trimmed);
    }
    if (kept.isEmpty())
        throw PdfError::badRanges(QStringLiteral("Type the pages for each new file, for example 1-3, 5, 8-"));

    QList<PageRange> ranges;
    for (const QString& piece : kept) {
        const PdfError notARange = PdfError::badRanges(
            L("%1 isn't a page or a range of pages. Use numbers like 1-3, 5, 8-", quoted(piece)));
        int64_t lower = 0, upper = 0;
        const qsizetype dash = piece.indexOf(u'-');
        if (dash < 0) {
            const std::optional<int64_t> n = pageNumber(piece);
            if (!n) throw notARange;
            lower = upper = *n;
        } else {
            const QString left = trimSpaces(piece.left(dash));
            const QString right = trimSpaces(piece.mid(dash + 1));
            // The split is at the first dash, so "1-2-3" leaves "2-3" on the right and is refused
            // here.
            if (right.contains(u'-')) throw notARange;
            if (left.isEmpty() && right.isEmpty()) throw notARange;
            // An open start means page 1: "-4" is 1 to 4. An open end means the last page.
            if (left.isEmpty()) {
                lower = 1;
            } else {
                const std::optional<int64_t> n = pageNumber(left);
                if (!n) throw notARange;
                lower = *n;
            }
            if (right.isEmpty()) {
                upper = pageCount;
            } else {
                const std::optional<int64_t> n = pageNumber(right);
                if (!n) throw notARange;
                upper = *n;
            }
        }
        if (upper < lower) {
            // With 10 pages, "12-" becomes 12 to 10. That looks backwards, but the real trouble is
            // that page 12 doesn't exist, so this is tested first; "5-3" gets the message about
            // order.
            if (lower > pageCount) throw PdfError::badRanges(noPage(lower, pageCount));
            throw PdfError::badRanges(quoted(piece) +
                                      QStringLiteral(" runs backwards. Put the lower page first."));
        }
        // Checking the upper end is enough, because `lower` is no greater than it by now.
        if (upper > pageCount) throw PdfError::badRanges(noPage(upper, pageCount));
        ranges.append({lower, upper});
    }
    return ranges;
}

} // namespace kestrove::PdfTools
