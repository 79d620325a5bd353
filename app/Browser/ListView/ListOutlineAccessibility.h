#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace kestrove {

// What screen readers see of the list's outline: a tree whose children are
// its shown rows, in order, each named after its file (or group) and with
// its columns' texts as its cells; each row says whether it is selected,
// has the keyboard focus, and is open or closed. The views' factory
// (ViewAccessibility) makes it.
namespace ListOutlineAccessibility {

QAccessibleInterface* factory(const QString& className, QObject* object);

} // namespace ListOutlineAccessibility
} // namespace kestrove
