#include "Pdf/PdfTools.h"

namespace kestrove::PdfTools {

Recognised makeSearchable(const QUrl&, const QUrl&, const QStringList&, const PageProgress&) {
    throw PdfError::nothingToDo();
}

} // namespace kestrove::PdfTools
