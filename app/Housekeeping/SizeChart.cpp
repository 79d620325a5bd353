/*
 * Fetches the chart maker from the optional charts module by name.
 */
#include "Housekeeping/SizeChart.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::SizeChart {

Maker* maker() {
    return static_cast<Maker*>(OptionalModule::entry(QStringLiteral("charts"), entryName));
}

} // namespace kestrove::SizeChart
