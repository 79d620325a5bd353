#pragma once

#include <QString>

class QAction;

namespace kestrove {

// One group of a pane's commands kept together with the state it needs:
// the names it answers to, their menu state and their run.
class PaneCommandGroup {
public:
    virtual ~PaneCommandGroup() = default;
    virtual bool handles(const QString& command) const = 0;
    // Whether the command can run now; `item` (may be null) takes the
    // title and check mark the menu shows.
    virtual bool validate(const QString& command, QAction* item) = 0;
    virtual void perform(const QString& command) = 0;
};

} // namespace kestrove
