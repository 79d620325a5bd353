/*
 * Passes each request on to one function pointer, which setRoute() must fill before the first
 * reveal(); otherwise qFatal ends the program.
 */
#include "Support/Reveal.h"

#include <QtGlobal>

namespace kestrove::Reveal {

namespace {
Route revealRoute = nullptr;
} // namespace

void reveal(const QUrl& url, FolderViewController* pane) {
    if (!revealRoute) qFatal("The router was not linked into the program");
    revealRoute(url, pane);
}

void setRoute(Route route) {
    revealRoute = route;
}

} // namespace kestrove::Reveal
