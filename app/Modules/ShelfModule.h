#pragma once

#include "Modules/ModuleContent.h"
#include "Windows/Shelf.h"

namespace kestrove {

// The application's one shelf inside a module pane: the same list as the
// floating shelf panel. It ignores the pane's folder and selection.
class ShelfModule : public ModuleContent {
    Q_OBJECT
public:
    explicit ShelfModule(QWidget* parent = nullptr);

    void show(const ModuleContext&) override {}
    using ModuleContent::show;
    QString subtitle() const override;
    void focusContent() override;
    void shutDown() override {}

    ShelfController::ShelfView* shelf() const { return m_shelf; }

    // "Drop files here to collect them", "1 item", "12 items".
    static QString subtitle(qsizetype count);

private:
    ShelfController::ShelfView* m_shelf = nullptr;
};

} // namespace kestrove
