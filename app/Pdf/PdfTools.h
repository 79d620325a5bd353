#pragma once

#include "Support/PdfPages.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

namespace PdfEditing {
class Document;
}

class OperationRecord;
class TrashCan;

// The PDF engine: opening PDFs (with the passwords typed while the program
// runs), combining, splitting, turning and rebuilding them page by page,
// compressing them and giving scanned pages a text layer. Every new file is
// written whole under a hidden temporary name in the folder it is for, put on
// disk, checked by opening it again, and only then given its name in one
// rename that never replaces anything (`Written`); a change of a file is put
// in its place with `replace`. All calls are synchronous and meant for
// workers; the password store is the only state.
namespace PdfTools {

// The one error of the engine; its description is the sentence shown.
class PdfError : public Error {
public:
    enum class Code : uint8_t {
        unreadable,
        locked,
        failed,
        badRanges,
        alreadySearchable,
        noTextFound,
        nothingToDo,
        unavailable
    };

    PdfError(Code code, QString text = QString()) : code(code), text(std::move(text)) {}
    // File names are last path components; `badRanges` and `unavailable`
    // carry a finished message.
    static PdfError unreadable(const QString& name) { return {Code::unreadable, name}; }
    static PdfError locked(const QString& name) { return {Code::locked, name}; }
    static PdfError failed(const QString& name) { return {Code::failed, name}; }
    static PdfError badRanges(const QString& message) { return {Code::badRanges, message}; }
    static PdfError alreadySearchable(const QString& name) { return {Code::alreadySearchable, name}; }
    static PdfError noTextFound(const QString& name) { return {Code::noTextFound, name}; }
    static PdfError nothingToDo() { return {Code::nothingToDo, QString()}; }
    // What the program lacks to do it (a library that can't be loaded).
    static PdfError unavailable(const QString& message) { return {Code::unavailable, message}; }

    QString description() const override;
    bool operator==(const PdfError& o) const { return code == o.code && text == o.text; }

    Code code;
    QString text;
};

// A closed range of 1-based page numbers; lower is not above upper.
struct PageRange {
    int64_t lower = 1;
    int64_t upper = 1;
    bool contains(int64_t page) const { return page >= lower && page <= upper; }
    bool operator==(const PageRange&) const = default;
};

// An open PDF, unlocked when it was locked, with at least one page.
struct Document {
    std::shared_ptr<PdfEditing::Document> pdf;
    QUrl url;
    std::optional<QString> password; // the one that unlocked it
    int pageCount = 0;
};

// A PDF opened for drawing its pages (QtPdf), unlocked with the stored
// password. Not tied to a thread: use it from one thread at a time.
class RenderedDocument {
public:
    ~RenderedDocument();
    RenderedDocument(const RenderedDocument&) = delete;
    RenderedDocument& operator=(const RenderedDocument&) = delete;
    PdfPages::Document& document() const { return *m_document; }
    int pageCount() const;

private:
    friend std::unique_ptr<RenderedDocument> openForDrawing(const QUrl& url);
    RenderedDocument() = default;
    std::unique_ptr<PdfPages::Document> m_document;
};

// A new PDF, whole and on disk, under a hidden temporary name
// (".kestrove-output-<UUID>.pdf") in the folder it is for. The name is noted
// in the scratch journal before the file is made, so that the launch after a
// crash removes what a run cut short left. The file goes when the last copy
// of the handle goes, unless it was published. Copies share one file.
class Written {
public:
    Written() = default;
    bool isValid() const { return bool(m_state); }
    // The temporary name; empty for an invalid handle.
    QUrl url() const;
    // Gives the file the name `wanted` in one rename that never replaces
    // anything; when `orNextFree`, the next free name of that kind
    // (MediaConverter::freeUrl) if another item has taken `wanted`. Returns
    // the name given. Throws failed(name) with the file left under its
    // temporary name.
    QUrl publish(const QUrl& wanted, bool orNextFree = false);
    // Removes the file now (nothing after it was published).
    void discard() const;

    // Made by the engine's writer (Internal::writeChecked).
    struct State;
    explicit Written(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

// ---- Files, passwords and scratch copies

// By the coarse kind of MediaConverter::kindOf ("pdf", "image").
bool isPdf(const QUrl& url);
bool isImage(const QUrl& url);

// Opens and unlocks a PDF: unreadable when it doesn't open or has no pages,
// locked when it is protected and no stored password opens it.
Document open(const QUrl& url);
// The same for drawing pages (thumbnails, text recognition); same errors.
std::unique_ptr<RenderedDocument> openForDrawing(const QUrl& url);
// Page count of `open`; 0 when it throws.
int pageCount(const QUrl& url);
// The file's size in bytes; 0 when it can't be read.
int64_t size(const QUrl& url);
// True for a protected PDF that no stored password opens; false for
// anything that is not a PDF, doesn't open or isn't protected.
bool needsPassword(const QUrl& url);
// Tries `password` on the PDF; on success stores it (PdfPasswords) and
// answers true. Nothing is stored on failure.
bool unlock(const QUrl& url, const QString& password);

// A place for a scratch copy of the file, with the same name, in a new
// private folder "kestrove-pdf-<UUID>".
QUrl scratchUrl(const QUrl& file);
// "name (suffix).pdf" beside the file, made free (MediaConverter::freeUrl).
QUrl besideUrl(const QUrl& file, const QString& suffix);
// Removes the scratch file, then its folder when that is empty. Never fails.
void discardScratch(const QUrl& scratch);
// Puts a finished scratch copy in the original's place (with the original's
// owner, mode and extended attributes, and only while the name still holds
// the original: a newer file written in between is left in place) and the
// original in the Trash under its own name; adds
// trashed(original) then created(original) to `record`.
// Throws (kestrove::Error) with the original left in place on any failure.
void replace(const QUrl& original, const QUrl& scratch, OperationRecord& record, const TrashCan& trash);

// Reads page-range text such as "1-3, 5, 8-" or "-3" (en and em dashes read
// as hyphens; pieces split at commas, semicolons and line breaks). Throws
// badRanges with the message for the first piece that doesn't fit.
QList<PageRange> parseRanges(const QString& text, int64_t pageCount);

// ---- Combine, split, turn and rebuild

struct SplitMode {
    enum class Kind : uint8_t { ranges, everyPage };
    Kind kind = Kind::everyPage;
    QList<PageRange> ranges; // for `ranges`

    static SplitMode everyPage() { return {Kind::everyPage, {}}; }
    static SplitMode byRanges(QList<PageRange> ranges) { return {Kind::ranges, std::move(ranges)}; }
    bool operator==(const SplitMode& o) const {
        return kind == o.kind && (kind == Kind::everyPage || ranges == o.ranges);
    }
};

// One page of a page plan: the 0-based page of the original and the degrees
// (a multiple of 90) to add to its rotation.
struct PagePlan {
    int source = 0;
    int turn = 0;
    bool operator==(const PagePlan&) const = default;
};

// PDFs and pictures, in list order, into one new PDF "name.pdf" in `folder`
// (else the first source's folder) under a free name. Keeps the password of
// the first source that has one.
QUrl combine(const QList<QUrl>& sources, const QString& name,
             const std::optional<QUrl>& folder = std::nullopt);
// New files "name (pages 01-03).pdf", "name (page 12).pdf" … in range
// order, in `folder` (else the source's), under free names. All or nothing:
// every piece is written and checked in a hidden scratch folder there (noted
// in the scratch journal) first, and the pieces get their names only then;
// on any failure none stays.
QList<QUrl> split(const QUrl& source, const SplitMode& mode,
                  const std::optional<QUrl>& folder = std::nullopt);
// Turns the pages (all, or those in `pages`) by `degrees` and writes the
// document to `target`.
void rotate(const QUrl& source, int degrees, const std::optional<QList<PageRange>>& pages,
            const QUrl& target);
// True when the plan keeps the document as it is.
bool isUnchanged(const QList<PagePlan>& plan, int pageCount);
// Writes to `target` the document the plan describes.
void organise(const QUrl& source, const QList<PagePlan>& plan, const QUrl& target);

// ---- Compression

enum class Compression : uint8_t { smallest, balanced, sharp };
// "smallest", "balanced", "sharp".
QString toString(Compression level);
const QList<Compression>& allCompressions();
QString title(Compression level);  // "Smallest" …
QString detail(Compression level); // the one-sentence description
int resolution(Compression level); // dots per inch of pictures

struct Sizes {
    int64_t before = 0;
    int64_t after = 0;
    bool isSmaller() const { return after > 0 && after < before; }
    // The saving in whole percent (halves away from zero); 0 when not smaller.
    int savedPercent() const;
    bool operator==(const Sizes&) const = default;
};

// Writes a compressed copy of the PDF, even when it is not smaller, into a
// new file beside the source, not yet published; with the sizes of source
// and copy.
struct Compressed {
    Written file;
    Sizes sizes;
};
Compressed compressBeside(const QUrl& source, Compression level);

// ---- Searchable PDFs

// One recognised word; `box` in 0…1 page coordinates, origin at the lower
// left of the page as displayed.
struct Word {
    QString text;
    QRectF box;
    bool operator==(const Word&) const = default;
};

struct Recognised {
    int pages = 0;       // pages that got a text layer
    int alreadyText = 0; // pages left alone because they had text
    int words = 0;       // words placed
    bool operator==(const Recognised&) const = default;
};

// Called before each page with its 1-based number and the page count;
// false stops the run (CancelledError, nothing written).
using PageProgress = std::function<bool(int page, int pageCount)>;

// Gives every page without text of its own an invisible text layer of the
// words recognised on it and writes the document to `target`. `languages`
// are recognition language codes (empty: every language whose data is
// installed).
Recognised makeSearchable(const QUrl& source, const QUrl& target, const QStringList& languages = {},
                          const PageProgress& progress = {});

} // namespace PdfTools
} // namespace kestrove
