/*
 * Asks OptionalModule for the named entry and casts it to Encoder.
 */
#include "Share/QrEncoder.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::QrEncoder {

Encoder* encoder() {
    return static_cast<Encoder*>(OptionalModule::entry(QStringLiteral("qrcode"), entryName));
}

} // namespace kestrove::QrEncoder
