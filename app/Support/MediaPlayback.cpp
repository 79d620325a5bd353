/*
 * Asks the optional module for its entry on each call, caching nothing itself.
 */
#include "Support/MediaPlayback.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::MediaPlayback {

Player* player() {
    return static_cast<Player*>(OptionalModule::entry(QStringLiteral("multimedia"), entryName));
}

} // namespace kestrove::MediaPlayback
