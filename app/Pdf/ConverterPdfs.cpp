/*
 * Writes PDFs for the media converter in two ways: one PDF rewritten smaller beside its source, or
 * a list of pictures joined page by page into a new one. Either way the result goes to the scratch
 * place of an Output first and reaches its final place through publish() once it has passed its
 * checks. A source that can't be read is reported as a ConvertError, while a PdfError saying that
 * something is unavailable passes through unchanged.
 */
#include "Pdf/ConverterPdfs.h"

#include "FileOps/Naming.h"
#include "Media/MediaOutput.h"
#include "Pdf/PdfTools.h"
#include "Pdf/PdfToolsInternal.h"
#include "platform/FileUrl.h"

#include <memory>
#include <vector>

namespace kestrove::PdfTools {

namespace {

using MediaConverter::ConvertError;
using MediaConverter::Output;

class ConverterPdfMaker final : public MediaConverter::PdfMaker {
public:
    QUrl shrinkPdf(const QUrl& source) override {
        const QString name = Internal::nameOf(source);
        Document document;
        try {
            document = PdfTools::open(source);
        } catch (const PdfError& e) {
            // What the program lacks is said as it is.
            if (e.code == PdfError::Code::unavailable) throw;
            throw ConvertError::unreadable(name);
        } catch (const std::exception&) {
            throw ConvertError::unreadable(name);
        }
        Output output(FileUrl::parent(source), Naming::split(name, false).base + QStringLiteral(" (smaller).pdf"));
        if (!Internal::reduce(document, std::nullopt, output.scratch())) throw ConvertError::failed(name);
        // Compared after writing, since the gain is known only then; a copy that is no smaller
        // than the source ends as notSmaller and is not published.
        if (!MediaConverter::isSmaller(output.scratch(), source)) throw ConvertError::notSmaller(name);
        return output.publish(name);
    }

    QUrl makePdf(const QList<QUrl>& pictures, const QString& name) override {
        if (pictures.isEmpty()) throw ConvertError::failed(name);
        std::unique_ptr<PdfEditing::Document> pdf = Internal::editor().create();
        if (!pdf) throw ConvertError::failed(name);
        std::vector<std::shared_ptr<PdfEditing::Document>> keep; // read when the new document is written
        for (const QUrl& picture : pictures) {
            std::shared_ptr<PdfEditing::Document> page = Internal::pictureAsPdf(picture);
            // A picture that gives no PDF is left out and the rest go on: three pictures with one
            // unreadable still make a document from two.
            if (!page) continue;
            const int pages = page->pageCount();
            for (int i = 0; i < pages; ++i)
                if (!pdf->appendPageOf(*page, i)) throw ConvertError::failed(name);
            keep.push_back(page);
        }
        const int count = pdf->pageCount();
        // Reached with 0 when no picture gave a page; the error names the first one.
        if (count == 0) throw ConvertError::unreadable(Internal::nameOf(pictures.first()));
        Output output(FileUrl::parent(pictures.first()), name + QStringLiteral(".pdf"));
        try {
            Internal::checkedWrite(*pdf, output.scratch(), std::nullopt, count, name);
        } catch (const std::exception&) {
            throw ConvertError::failed(name);
        }
        return output.publish(name);
    }
};

} // namespace

MediaConverter::PdfMaker& converterPdfs() {
    static ConverterPdfMaker maker;
    return maker;
}

} // namespace kestrove::PdfTools
