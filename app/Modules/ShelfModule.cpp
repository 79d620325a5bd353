/*
 * Hosts a view made by the shared `ShelfController` in a module pane. The module keeps no count of
 * its own: `subtitle` asks the controller each time, and the controller's `changed` signal merely
 * tells the header to ask again.
 */
#include "Modules/ShelfModule.h"

#include "Support/Preferences.h"

#include <QVBoxLayout>

namespace kestrove {

ShelfModule::ShelfModule(QWidget* parent) : ModuleContent(parent) {
    setObjectName(QStringLiteral("ShelfModule"));
    ShelfController& controller = ShelfController::shared();
    m_shelf = controller.makeView(this);
    // The card shows through the list.
    m_shelf->table->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    m_shelf->table->setFrameShape(QFrame::NoFrame);
    m_shelf->table->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(m_shelf);
    // The header's count follows the shelf between refreshes.
    connect(&controller, &ShelfController::changed, this, [this] {
        if (onSubtitleChange) onSubtitleChange();
    });
}

QString ShelfModule::subtitle(qsizetype count) {
    if (count == 0) return L("Drop files here to collect them");
    return LN("%n item", "%n items", count);
}

QString ShelfModule::subtitle() const {
    return subtitle(ShelfController::shared().urls().size());
}

void ShelfModule::focusContent() {
    if (window()) m_shelf->table->setFocus(Qt::OtherFocusReason);
}

} // namespace kestrove
