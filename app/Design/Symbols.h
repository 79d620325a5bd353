#pragma once

#include <QIcon>
#include <QString>

namespace kestrove {

// The program's own symbol names ("folder.fill", "sparkles") drawn with the
// desktop's icon theme: one table from each name to freedesktop icon names,
// with Breeze as the fallback theme. A name that has no icon gives a null
// icon, which draws nothing.
namespace Symbols {

// Installs the fallback theme; call once after the application object exists.
void install();
// The freedesktop icon names tried for a symbol, best first; empty when unknown.
QStringList iconNames(const QString& symbol);
QIcon icon(const QString& symbol);

} // namespace Symbols
} // namespace kestrove
