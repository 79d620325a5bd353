#pragma once

#include <QString>
#include <QUndoCommand>
#include <functional>
#include <utility>

namespace kestrove {

// An undo step for a change that was already made and is not redone: undo
// runs the handler once, after which the step leaves the stack. For changes
// that keep no operation record (tags of a plain command, file dates).
class UndoOnlyStep : public QUndoCommand {
public:
    UndoOnlyStep(const QString& name, std::function<void()> undo) : m_undo(std::move(undo)) { setText(name); }
    void undo() override {
        if (m_undo) std::exchange(m_undo, {})();
        setObsolete(true);
    }
    void redo() override {}

private:
    std::function<void()> m_undo;
};

} // namespace kestrove
