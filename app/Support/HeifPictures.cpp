/*
 * Asks the optional `heif` module for its codec under the versioned entry name.
 */
#include "Support/HeifPictures.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::HeifPictures {

Codec* codec() {
    return static_cast<Codec*>(OptionalModule::entry(QStringLiteral("heif"), entryName));
}

} // namespace kestrove::HeifPictures
