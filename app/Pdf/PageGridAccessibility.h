#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;
class QWidget;

namespace kestrove {

// What screen readers see of the Edit Pages grid: a list of its page tiles
// in page order, each a list item named after its page ("Page 3, was page 1,
// turned 90 degrees") and marked selected when it is. The page installs the
// factory when the first one is made.
namespace PageGridAccessibility {

// Installs the factory once (QAccessible::installFactory).
void install();
// The factory: an interface for the grid and its tiles, else none.
QAccessibleInterface* factory(const QString& className, QObject* object);
// Tells an active screen reader that the selection in the grid changed.
void selectionChanged(QWidget* grid);

} // namespace PageGridAccessibility
} // namespace kestrove
