#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

namespace kestrove {

// What screen readers see of the views that draw their own items: the
// collection view (icons, gallery filmstrip, mosaic) is a list whose
// children are its cells, and the size map a list whose children are its
// tiles; each child has its item's name, its place on screen, and whether it
// is selected and has the keyboard focus. The views install the factory when
// the first one is made.
namespace ViewAccessibility {

// Installs the factory once (QAccessible::installFactory).
void install();
// The factory: an interface for the two views, else none.
QAccessibleInterface* factory(const QString& className, QObject* object);

// Tells an active screen reader that the focused item of a view moved to the
// child at `index` (-1: the view itself), and that its selection changed.
void focusMoved(QObject* view, int index);
void selectionChanged(QObject* view);

} // namespace ViewAccessibility
} // namespace kestrove
