#pragma once

#include <QWidget>

namespace kestrove {

// The two buttons of the start page's header: the tour ("Show Me Around")
// and the settings, run as the menu's commands.
class StartHeaderLinks : public QWidget {
    Q_OBJECT
public:
    explicit StartHeaderLinks(QWidget* parent = nullptr);
};

} // namespace kestrove
