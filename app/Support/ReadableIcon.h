#pragma once

#include <QIcon>
#include <QImage>

namespace kestrove {

// Icons of the icon theme that stay readable in the dark scheme. Some of a
// theme's small type icons are drawn as thin lines in a dark colour (Breeze's
// word-processing document is navy): on a near-black list they all but
// vanish. Drawn in the dark scheme, such an icon is lifted to a lighter shade
// of its own colours; in the light scheme, and where it reads already, it is
// drawn as the theme has it.
namespace ReadableIcon {

// The icon, drawn lifted where it would not read in the dark scheme.
QIcon of(const QIcon& icon);
// The picture lifted until its marks read on a dark background: each colour
// keeps its hue and gets lighter; one that reads already comes back as it is.
QImage lifted(const QImage& picture);
// How the picture's marks stand against the dark canvas: the contrast ratio
// of their mean luminance (weighted by coverage) and the canvas's.
double contrastOnDark(const QImage& picture);

} // namespace ReadableIcon
} // namespace kestrove
