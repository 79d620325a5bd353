#include "Support/PdfEditing.h"

#include "FileOps/OptionalModule.h"
#include "platform/WorkPools.h"

namespace kestrove::PdfEditing {

namespace {
const QString moduleName = QStringLiteral("pdftools");
}

Editor* editor() {
    return static_cast<Editor*>(OptionalModule::entry(moduleName, entryName));
}

QString missingReason() {
    if (editor()) return {};
    const QString why = OptionalModule::failure(moduleName);
    return why.isEmpty() ? QStringLiteral("PDFs can't be changed on this system.")
                         : QStringLiteral("PDFs can't be changed on this system (%1).").arg(why);
}

void warm() {
    WorkPools::run(WorkPools::system(), [] { editor(); });
}

} // namespace kestrove::PdfEditing
