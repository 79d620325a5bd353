/*
 * Returns the entry of the optional module `recognition`, cast unchecked to an Engine.
 */
#include "FileOps/TextRecognition.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::TextRecognition {

Engine* engine() {
    return static_cast<Engine*>(OptionalModule::entry(QStringLiteral("recognition"), entryName));
}

} // namespace kestrove::TextRecognition
