#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <memory>

class QIODevice;

namespace kestrove {

// Drawing PDF pages and reading their text and facts (Qt Pdf), in the `pdf`
// module, loaded the first time a PDF is opened for that (or ahead of that
// on a worker, shortly after the first window is drawn). Safe from any thread.
namespace PdfPages {

enum class Status {
    ready,      // open, with its pages
    locked,     // protected, and the password given (if any) does not open it
    unreadable, // not a PDF the library can open
};

// An open PDF. Not tied to a thread: use it from one thread at a time.
class Document {
public:
    virtual ~Document() = default;
    virtual int pageCount() const = 0;
    // A page's size in points; empty for a page that isn't there.
    virtual QSizeF pagePointSize(int page) const = 0;
    // The page drawn at `size` pixels, transparent where nothing is drawn;
    // null for a page that isn't there.
    virtual QImage render(int page, QSize size) = 0;
    // The text on the page, in reading order.
    virtual QString pageText(int page) = 0;
    // Facts the document states about itself; empty when it doesn't.
    virtual QString author() const = 0;
    virtual QDateTime creationDate() const = 0;
};

class Reader {
public:
    virtual ~Reader() = default;
    // The PDF in `data`, unlocked with `password` when one is given; the
    // document keeps its own copy of the bytes. Sets `status` (nothing
    // comes back unless it is ready).
    virtual std::unique_ptr<Document> openData(const QByteArray& data, const QString& password,
                                               Status* status) = 0;
    // The same reading from `device` (open for reading), which must outlive
    // the document.
    virtual std::unique_ptr<Document> openDevice(QIODevice* device, Status* status) = 0;
};

// The reader, or nullptr when the module or Qt Pdf is missing.
Reader* reader();
// Why the reader is missing (for a message), or empty.
QString missingReason();
// Loads the module now, on the system pool, so that the first PDF drawn
// later doesn't wait for it (called once the first window is drawn).
void warm();

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_pdf_pages_1";

} // namespace PdfPages

} // namespace kestrove
