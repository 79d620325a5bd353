/*
 * Keeps one function pointer that `setMaker` must fill before the first call to `shared`, which
 * otherwise ends the program.
 */
#include "Browser/Pane/PanePages.h"

#include <QtGlobal>

namespace kestrove {

namespace {
PanePages& (*pagesMaker)() = nullptr;
} // namespace

PanePages& PanePages::shared() {
    if (!pagesMaker) qFatal("The pages of the pane were not linked into the program");
    return pagesMaker();
}

void PanePages::setMaker(PanePages& (*maker)()) {
    pagesMaker = maker;
}

} // namespace kestrove
