#pragma once

#include <QUrl>

namespace kestrove {

class FolderViewController;

// Showing a file or folder, for every part of the application: it ends in the
// shell's router, which opens the folder (and selects the file) in the pane
// or, without one, in a new window once it knows what the location is.
namespace Reveal {

void reveal(const QUrl& url, FolderViewController* pane = nullptr);

// Called once by the router's own code: where `reveal` goes.
using Route = void (*)(const QUrl& url, FolderViewController* pane);
void setRoute(Route route);

} // namespace Reveal
} // namespace kestrove
