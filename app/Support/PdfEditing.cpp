/*
 * Passes each call to the optional module loader with one fixed module and entry name, so loading
 * ahead, fetching and explaining absence concern the same module.
 */
#include "Support/PdfEditing.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::PdfEditing {

namespace {
const QString moduleName = QStringLiteral("pdftools");
}

Editor* editor() {
    return static_cast<Editor*>(OptionalModule::entry(moduleName, entryName));
}

QString missingReason() {
    return OptionalModule::missingReason(moduleName, entryName, QStringLiteral("PDFs can't be changed on this system"));
}

void warm() {
    OptionalModule::warm(moduleName, entryName);
}

} // namespace kestrove::PdfEditing
