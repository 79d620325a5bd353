#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <cstdio>
#include <memory>
#include <optional>

namespace kestrove {

// Reading and rewriting the structure of PDFs (pages, their turn, document
// information, protection) with qpdf, in the `pdftools` module, loaded the
// first time a PDF is changed or its information read (or ahead of that on
// a worker, shortly after the first window is drawn). Nothing here throws:
// a failure comes back as a status, false or nothing. Safe from any thread.
namespace PdfEditing {

enum class Status {
    ready,      // open
    locked,     // protected, and the password given (if any) does not open it
    unreadable, // not a PDF the library can open
};

// One change of the document information: `key` such as "/Title"; an empty
// value removes the entry.
struct InfoChange {
    QByteArray key;
    QString value;
};

// An open PDF. Not tied to a thread: use it from one thread at a time. Pages
// copied from another document read that document when written: it must
// outlive the writing.
class Document {
public:
    virtual ~Document() = default;
    // The number of pages; 0 when the page tree can't be read.
    virtual int pageCount() = 0;
    // Gives every page its own copy of the attributes it inherits (resources,
    // boxes, turn), so that a page stands alone when copied or changed.
    virtual bool pushInheritedAttributes() = 0;
    // The page's turn in degrees, 0…270 (inherited or its own); 0 when it
    // has none or isn't there.
    virtual int rotation(int page) = 0;
    // Sets the page's own turn (normalised to 0…270).
    virtual bool setRotation(int page, int degrees) = 0;
    // The page's crop box in its own space; empty when unreadable.
    virtual QRectF cropBox(int page) = 0;
    // Appends a fresh copy of page `page` of `from` (another document of
    // this module), turned to `rotation` degrees when given.
    virtual bool appendPageOf(Document& from, int page, std::optional<int> rotation = std::nullopt) = 0;
    // Replaces the document information with a copy of that of `from`;
    // true when `from` has none.
    virtual bool copyInformationFrom(Document& from) = 0;
    // The text of the information entry `key` ("/Title"), as stored; none
    // when it is missing or no text.
    virtual std::optional<QString> informationText(const char* key) = 0;
    // Applies the changes to the document information (made when missing).
    virtual bool changeInformation(const QList<InfoChange>& changes) = 0;
    // Removes the document information and the catalogue's XMP metadata.
    virtual bool removeInformation() = 0;
    // Adds the font `fontName` to the page's resources: a CID font whose
    // two-byte codes are read as text through `toUnicode` (a CMap) and whose
    // glyphs are all 1000 units wide; wraps the page's drawing in "q" … and
    // appends `content` after it.
    virtual bool addTextLayer(int page, const QByteArray& fontName, const QByteArray& toUnicode,
                              const QByteArray& content) = 0;

    // Writes the document to `file` (named `path`; the caller closes it)
    // without the protection it had, or protected with `password` as both
    // the user and the owner password (AES-256) when one is given.
    virtual bool writeStream(FILE* file, const QByteArray& path, const std::optional<QString>& password) = 0;
    // Writes the document to a new file at `path` / to memory, keeping the
    // protection it had.
    virtual bool writeFile(const QByteArray& path) = 0;
    virtual std::optional<QByteArray> writeMemory() = 0;
};

class Editor {
public:
    virtual ~Editor() = default;
    // An empty document to add pages to.
    virtual std::unique_ptr<Document> create() = 0;
    // The PDF read from `file` (which the document closes), described as
    // `path`, unlocked with `password` when one is given. Sets `status`
    // (nothing comes back unless it is ready).
    virtual std::unique_ptr<Document> openStream(FILE* file, const QByteArray& path,
                                                 const std::optional<QByteArray>& password, Status* status) = 0;
    // The PDF in the file at `path`, without a password.
    virtual std::unique_ptr<Document> openFile(const QByteArray& path, Status* status) = 0;
    // The PDF in `data` (the document keeps its own copy), unlocked with
    // `password` when it isn't empty.
    virtual std::unique_ptr<Document> openMemory(const QByteArray& data, const QByteArray& password,
                                                 Status* status) = 0;
};

// The editor, or nullptr when the module or qpdf is missing.
Editor* editor();
// Why the editor is missing (for a message), or empty.
QString missingReason();
// Loads the module now, on the system pool, so that the first PDF changed
// later doesn't wait for it (called once the first window is drawn).
void warm();

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_pdf_editing_2";

} // namespace PdfEditing

} // namespace kestrove
