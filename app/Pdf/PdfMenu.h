#pragma once

#include "Support/Commands.h"

#include <QList>

namespace kestrove {

// The "PDF" submenu of the File menu: its items, and the watch that enables
// the submenu itself only while the selection holds a PDF.
namespace PdfMenu {

// The submenu's items, in order: Edit Pages, Combine, Split, Compress,
// Make Searchable, and the three turns (their degrees as the items' data).
QList<CommandEntry> entries();
// The menu's title.
QString title();
// The commands answer from the application's responders; the submenu item
// follows the selection whenever a menu holding it opens.
void install();

} // namespace PdfMenu
} // namespace kestrove
