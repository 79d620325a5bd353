/*
 * Keeps one mode for the whole process; current() refers to that same object, so a reference held
 * earlier shows a later install.
 */
#include "Support/RunMode.h"

namespace kestrove {

namespace {

RunMode& installed() {
    static RunMode mode;
    return mode;
}

} // namespace

const RunMode& RunMode::current() {
    return installed();
}

void RunMode::install(const RunMode& mode) {
    installed() = mode;
}

} // namespace kestrove
