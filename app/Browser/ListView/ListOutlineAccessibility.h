#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace kestrove {

// What screen readers see of the list's outline: a tree whose children are
// its shown rows, in order, each named after its file (or group) and with
// its columns' texts as its cells; each row says whether it is selected,
// has the keyboard focus, and is open or closed. The outline installs the
// factory when the first one is made.
namespace ListOutlineAccessibility {

// Installs the factory once (QAccessible::installFactory).
void install();
// The factory: an interface for the outline, else none.
QAccessibleInterface* factory(const QString& className, QObject* object);

} // namespace ListOutlineAccessibility
} // namespace kestrove
