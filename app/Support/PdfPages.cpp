#include "Support/PdfPages.h"

#include "FileOps/OptionalModule.h"
#include "platform/WorkPools.h"

namespace kestrove::PdfPages {

namespace {
const QString moduleName = QStringLiteral("pdf");
}

Reader* reader() {
    return static_cast<Reader*>(OptionalModule::entry(moduleName, entryName));
}

QString missingReason() {
    if (reader()) return {};
    const QString why = OptionalModule::failure(moduleName);
    return why.isEmpty() ? QStringLiteral("PDF pages can't be drawn on this system.")
                         : QStringLiteral("PDF pages can't be drawn on this system (%1).").arg(why);
}

void warm() {
    WorkPools::run(WorkPools::system(), [] { reader(); });
}

} // namespace kestrove::PdfPages
