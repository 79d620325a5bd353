#pragma once

#include "Design/Theme.h"
#include "FileCore/Library/LibraryFile.h"

#include <QColor>
#include <QString>
#include <array>

namespace kestrove {

// The look of each Library tab: the name the tiles, headings and empty
// states show, its symbol and its colour.
namespace LibraryLook {

QString name(LibraryTab tab);
QString symbol(LibraryTab tab);
// The accent colour for everything, else the colour of the tab's file category.
QColor color(LibraryTab tab);
QColor color(LibraryTab tab, bool dark);
// The same colour resolved each time it is drawn.
Theme::DynamicColor dynamicColor(LibraryTab tab);

// The tabs of the kinds of file, in the page's order.
inline constexpr std::array<LibraryTab, 6> kindTabs = {LibraryTab::pictures, LibraryTab::videos,
                                                       LibraryTab::music,    LibraryTab::documents,
                                                       LibraryTab::archives, LibraryTab::other};

// The tab whose kind the file has.
LibraryTab tabOf(LibraryKind kind);
// The tab a file's card takes its colour from: screenshots for a screen
// capture, else the tab of its kind.
LibraryTab cardTab(const LibraryFile& file);

} // namespace LibraryLook
} // namespace kestrove
