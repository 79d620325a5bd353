#include "Pdf/PdfMenu.h"

namespace kestrove::Wiring {

// The PDF tools: the "PDF" menu's commands on the selection of the active
// pane, their sheets and the Edit Pages page.
void installPdfTools() {
    PdfMenu::install();
}

} // namespace kestrove::Wiring
