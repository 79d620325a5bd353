/*
 * Builds the page on which the user ticks and reorders header buttons, as a view over a
 * HeaderCustomiserModel. Each control calls the model, which saves and emits rowsChanged, and that
 * signal queues a full rebuild of the list. The list's own order is therefore never read back:
 * what it shows is replaced by the model's rows. The model is held weakly, so each use tests it
 * for null first.
 */
#include "Design/HeaderCustomiser.h"

#include "Design/HeaderControls.h"
#include "Design/Symbols.h"
#include "Support/Preferences.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

HeaderCustomiser::HeaderCustomiser(HeaderCustomiserModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("headerCustomiser"));
    // A model without a parent is adopted and dies with the page; showCustomiser relies on this
    // when it passes a fresh one. A model that has a parent stays with its owner.
    if (model && !model->parent()) model->setParent(this);
    setMinimumSize(560, 520);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 14);
    stack->setSpacing(12);

    auto* top = new QVBoxLayout;
    top->setContentsMargins(20, 0, 20, 0);
    top->setSpacing(4);
    auto* title = new QLabel(L("Customise Header"), this);
    title->setFont(HeaderPalette::titleFont());
    auto* text =
        new QLabel(L("Choose the buttons on the right of every pane's header, and their order. Drag to "
                     "reorder. Narrow panes still fold buttons away."),
                   this);
    text->setWordWrap(true);
    top->addWidget(title);
    top->addWidget(text);
    stack->addLayout(top);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("headerCustomiserList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    stack->addWidget(m_list, 1);
    // A drop moves the model's rows; the list is then rebuilt from the model.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int end, const QModelIndex&, int row) {
                if (!m_model) return;
                QList<int> offsets;
                for (int i = start; i <= end; ++i)
                    offsets.append(i);
                m_model->move(offsets, row);
            });

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(20, 0, 20, 0);
    bottom->addStretch(1);
    auto* reset = new QPushButton(L("Reset to Standard"), this);
    reset->setObjectName(QStringLiteral("headerCustomiserReset"));
    connect(reset, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->resetToStandard();
    });
    bottom->addWidget(reset);
    stack->addLayout(bottom);

    if (m_model)
        connect(m_model, &HeaderCustomiserModel::rowsChanged, this, [this] {
            // Never rebuild the list inside its own drop handling.
            if (m_rebuildQueued) return;
            m_rebuildQueued = true;
            // A zero timer runs the rebuild once control is back in the event loop. The ticks and
            // arrows need this as well, since clear() destroys the very widget whose signal is
            // still being delivered. The flag merges several changes made before then into one
            // rebuild.
            QTimer::singleShot(0, this, [this] {
                m_rebuildQueued = false;
                rebuild();
            });
        });
    rebuild();
}

QWidget* HeaderCustomiser::makeRow(const HeaderCustomiserModel::Row& row) {
    const QString id = toString(row.item);
    // Created without a parent; the list takes ownership in setItemWidget.
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("headerRow-") + id);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(8, 3, 8, 3);
    line->setSpacing(12);

    auto* tick = new QCheckBox(widget);
    tick->setObjectName(QStringLiteral("tick"));
    // Set before the connection below, so filling in the initial state does not call toggle and
    // save the layout.
    tick->setChecked(row.shown);
    tick->setAccessibleName(headerItemTitle(row.item));
    // The callbacks capture the id and not the row number, which would go stale as soon as rows
    // move.
    connect(tick, &QCheckBox::toggled, this, [this, id](bool on) {
        if (m_model) m_model->toggle(id, on);
    });
    line->addWidget(tick);

    auto* symbol = new QLabel(widget);
    symbol->setFixedWidth(20);
    symbol->setPixmap(HeaderPalette::tinted(Symbols::icon(headerItemSymbol(row.item)),
                                            row.shown ? Theme::accent() : HeaderPalette::secondaryText(), 16,
                                            devicePixelRatioF()));
    line->addWidget(symbol);

    auto* title = new QLabel(headerItemTitle(row.item), widget);
    if (!row.shown) {
        // Both roles: a label in a list's row draws with the view's text role.
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, HeaderPalette::secondaryText());
        palette.setColor(QPalette::Text, HeaderPalette::secondaryText());
        title->setPalette(palette);
    }
    line->addWidget(title);
    line->addStretch(1);

    const auto arrow = [&](const char* symbolName, const QString& tip, int offset) {
        auto* button = new QToolButton(widget);
        button->setAutoRaise(true);
        button->setIcon(Symbols::icon(QString::fromLatin1(symbolName)));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        // The outer lambda may capture by reference because it runs within makeRow. This one
        // outlives the call, so it copies id and offset.
        connect(button, &QToolButton::clicked, this, [this, id, offset] {
            if (m_model) m_model->nudge(id, offset);
        });
        line->addWidget(button);
    };
    arrow("chevron.up", L("Move up"), -1);
    arrow("chevron.down", L("Move down"), +1);
    return widget;
}

// Makes every row anew, so the ticks, tints and order all follow the model. The selection is lost
// with the old items.
void HeaderCustomiser::rebuild() {
    m_list->clear();
    if (!m_model) return;
    for (const auto& row : m_model->rows()) {
        // Passing the list as parent also appends the item, so the rows keep the model's order.
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, toString(row.item));
        QWidget* widget = makeRow(row);
        // The item does not take its size from the widget set on it, so without this hint the row
        // would not be given the height its controls need.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
}

} // namespace kestrove
