#include "Support/Commands.h"

#include <QtGlobal>

namespace kestrove {

namespace {
Commands& (*commandsMaker)() = nullptr;
} // namespace

Commands& Commands::shared() {
    if (!commandsMaker) qFatal("The command router was not linked into the program");
    return commandsMaker();
}

void Commands::setMaker(Commands& (*maker)()) {
    commandsMaker = maker;
}

} // namespace kestrove
