#define POINTERHOLDER_TRANSITION 4 // qpdf: std::shared_ptr everywhere
#include "Pdf/PdfTools.h"

#include "FileOps/OperationRecord.h"
#include "FileOps/TrashCan.h"

#include <QBuffer>
#include <QPdfDocument>
#include <qpdf/QPDF.hh>

namespace kestrove::PdfTools {

namespace {
QString quoted(const QString& name) {
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}
} // namespace

QString PdfError::description() const {
    switch (code) {
    case Code::unreadable: return quoted(text) + QStringLiteral(" couldn't be read as a PDF or picture.");
    case Code::locked:
        return quoted(text) + QStringLiteral(" is protected with a password, and the right password wasn't given.");
    case Code::failed: return quoted(text) + QStringLiteral(" couldn't be written.");
    case Code::badRanges: return text;
    case Code::alreadySearchable:
        return quoted(text) + QStringLiteral(" already has text on every page, so there was nothing to recognise.");
    case Code::noTextFound: return QStringLiteral("No text was found in ") + quoted(text) + QStringLiteral(".");
    case Code::nothingToDo: return QStringLiteral("There was nothing to do.");
    }
    return text;
}

RenderedDocument::~RenderedDocument() {
    m_document.reset();
    m_buffer.reset();
}

int RenderedDocument::pageCount() const {
    return m_document ? m_document->pageCount() : 0;
}

bool isPdf(const QUrl&) { return false; }
bool isImage(const QUrl&) { return false; }
Document open(const QUrl&) { throw PdfError::nothingToDo(); }
std::unique_ptr<RenderedDocument> openForDrawing(const QUrl&) { throw PdfError::nothingToDo(); }
int pageCount(const QUrl&) { return 0; }
int64_t size(const QUrl&) { return 0; }
bool needsPassword(const QUrl&) { return false; }
bool unlock(const QUrl&, const QString&) { return false; }
QUrl scratchUrl(const QUrl& file) { return file; }
QUrl besideUrl(const QUrl& file, const QString&) { return file; }
void discardScratch(const QUrl&) {}
void replace(const QUrl&, const QUrl&, OperationRecord&, const TrashCan&) { throw PdfError::nothingToDo(); }
QList<PageRange> parseRanges(const QString&, int64_t) { throw PdfError::nothingToDo(); }

} // namespace kestrove::PdfTools
