#include "Media/MediaConverter.h"
#include "Pdf/ConverterPdfs.h"
#include "Pdf/PdfMenu.h"

namespace kestrove::Wiring {

// The PDF tools: the "PDF" menu's commands on the selection of the active
// pane, their sheets and the Edit Pages page; and the converter's shrinking
// and making of PDFs (Quick Actions), which the PDF engine does.
void installPdfTools() {
    PdfMenu::install();
    MediaConverter::setPdfMaker(&PdfTools::converterPdfs());
}

} // namespace kestrove::Wiring
