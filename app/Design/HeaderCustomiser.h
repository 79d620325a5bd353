#pragma once

#include "Design/HeaderLayout.h"

#include <QPointer>
#include <QWidget>

class QListWidget;

namespace kestrove {

// The "Customise Header" page: one row per header item (tick, symbol, title,
// move up and down), reorderable by dragging, and "Reset to Standard". Every
// change is saved at once, so every header follows it live.
class HeaderCustomiser : public QWidget {
    Q_OBJECT
public:
    explicit HeaderCustomiser(HeaderCustomiserModel* model, QWidget* parent = nullptr);
    HeaderCustomiserModel* model() const { return m_model; }
    QListWidget* list() const { return m_list; }

private:
    void rebuild();
    QWidget* makeRow(const HeaderCustomiserModel::Row& row);

    QPointer<HeaderCustomiserModel> m_model;
    QListWidget* m_list = nullptr;
    bool m_rebuildQueued = false;
};

} // namespace kestrove
