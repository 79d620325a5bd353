/*
 * Keeps the function that makes the look; `setMaker` must run before `shared`, which otherwise
 * ends the program.
 */
#include "Support/Look.h"

#include <QtGlobal>

namespace kestrove {

namespace {
Look& (*lookMaker)() = nullptr;
} // namespace

Look& Look::shared() {
    if (!lookMaker) qFatal("The theme was not linked into the program");
    return lookMaker();
}

void Look::setMaker(Look& (*maker)()) {
    lookMaker = maker;
}

} // namespace kestrove
