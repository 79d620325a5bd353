#pragma once

#include <QColor>

namespace kestrove {

// A theme colour (a palette role's or a file category's) as it was under the
// other scheme, made the same colour under this one (`dark` or light); any
// other colour unchanged.
QColor recolourForScheme(const QColor& color, bool dark);

} // namespace kestrove
