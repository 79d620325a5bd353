/*
 * Holds one maker function for the whole program; setMaker must store it before the first pane
 * calls make, which otherwise aborts.
 */
#include "Browser/Pane/PaneCommandSet.h"

#include <QtGlobal>

namespace kestrove {

namespace {
PaneCommandSet::Maker commandsMaker = nullptr;
} // namespace

std::unique_ptr<PaneCommandSet> PaneCommandSet::make(FolderViewController& pane) {
    if (!commandsMaker) qFatal("The commands of the pane were not linked into the program");
    return commandsMaker(pane);
}

void PaneCommandSet::setMaker(Maker maker) {
    commandsMaker = maker;
}

} // namespace kestrove
