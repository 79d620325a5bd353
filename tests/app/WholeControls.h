#pragma once

#include <QAbstractButton>
#include <QRect>
#include <QWidget>
#include <string>

namespace kestrove::test {

// Why a control does not show whole inside `within` (one of its ancestors):
// narrower than it asks to be, which cuts its text, or reaching past the
// edge; empty when it shows whole.
inline std::string cutControl(const QWidget* within, const QWidget* control) {
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    const std::string name = (button ? button->text() : control->objectName()).toStdString();
    if (!control->isVisible()) return name + " is hidden";
    if (control->width() < control->sizeHint().width())
        return name + " is " + std::to_string(control->width()) + " wide of the " +
               std::to_string(control->sizeHint().width()) + " it needs";
    const QRect box(control->mapTo(within, QPoint(0, 0)), control->size());
    if (!within->rect().contains(box)) return name + " reaches past the edge";
    return {};
}

} // namespace kestrove::test
