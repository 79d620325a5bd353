/*
 * Reaches the optional page-drawing module: `reader` fetches its entry, `missingReason` explains
 * its absence and `warm` asks for it ahead of use.
 */
#include "Support/PdfPages.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::PdfPages {

namespace {
const QString moduleName = QStringLiteral("pdf");
}

Reader* reader() {
    return static_cast<Reader*>(OptionalModule::entry(moduleName, entryName));
}

QString missingReason() {
    return OptionalModule::missingReason(moduleName, entryName, QStringLiteral("PDF pages can't be drawn on this system"));
}

void warm() {
    OptionalModule::warm(moduleName, entryName);
}

} // namespace kestrove::PdfPages
