/*
 * Draws the library page of one phone and turns clicks into calls on its model. Showing a page
 * creates the model, builds the view around it and only then opens the phone. After that the
 * model's `changed` signal drives two listeners: the list adapter, which resets or repaints the
 * grid's rows, and the view, which updates the status line, the busy bar and the buttons. A
 * delegate paints the cells from the adapter's roles. The selection lives in the model alone, and
 * device calls are left to it.
 */
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Share/PhoneLibrary.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kestrove {

namespace {

constexpr int phoneCellPicture = 104;
constexpr int phoneCellWidth = 122; // the picture and 10 points between columns
// Picture, gap, name line and the space below, 134 in all. The gap of 4 and the line of 16 are
// repeated in the delegate's paint() and must change together with these.
constexpr int phoneCellHeight = 104 + 4 + 16 + 10;
constexpr int phoneSelectedRole = Qt::UserRole + 1;

// Goes by the ending alone, in any case: "IMG_0001.MOV" has its dot at 8 and gives "mov", a video.
// A name without a dot (-1) or with just a leading one (0) counts as a photo.
bool isVideoName(const QString& name) {
    static const QStringList videos = {QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"),
                                       QStringLiteral("3gp"), QStringLiteral("avi"), QStringLiteral("mts")};
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && videos.contains(name.mid(dot + 1).toLower());
}

// The kind's mark drawn by hand, where the icon theme has no symbol for it:
// a frame with a play mark for a video, a frame with a hill and a sun for a photo.
void drawKind(QPainter* painter, const QRect& place, bool video) {
    const QColor ink = Theme::secondaryText();
    painter->setPen(QPen(ink, 2));
    painter->setBrush(Qt::NoBrush);
    // Cuts 15% off the top and the bottom to get a landscape frame: a place of 34 × 34 leaves 32 ×
    // 23.8. The marks inside are sized from this frame, so they scale with it.
    const QRectF frame = QRectF(place).adjusted(1, place.height() * 0.15, -1, -place.height() * 0.15);
    painter->drawRoundedRect(frame, 3, 3);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ink);
    if (video) {
        const QPointF c = frame.center();
        const double r = frame.height() * 0.28;
        painter->drawPolygon(QPolygonF{{c.x() - r * 0.7, c.y() - r}, {c.x() - r * 0.7, c.y() + r}, {c.x() + r, c.y()}});
    } else {
        painter->drawPolygon(QPolygonF{{frame.left() + 2, frame.bottom() - 2},
                                       {frame.left() + frame.width() * 0.4, frame.top() + frame.height() * 0.45},
                                       {frame.right() - 2, frame.bottom() - 2}});
        painter->drawEllipse(QPointF(frame.right() - frame.width() * 0.25, frame.top() + frame.height() * 0.3),
                             frame.height() * 0.1, frame.height() * 0.1);
    }
}

// One cell: the small picture (or a placeholder with the kind's symbol) in a rounded frame,
// outlined in the accent colour while picked, and the name below on one
// line, shortened in the middle.
class PhoneCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {phoneCellWidth, phoneCellHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view uses one painter for all cells, so the pen, clip and opacity set here must not
        // reach the next cell.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect cell = option.rect;
        // Centred across the cell and flush with its top: a cell 122 wide leaves 9 on either side.
        const QRectF frame(cell.x() + (cell.width() - phoneCellPicture) / 2.0, cell.y(), phoneCellPicture,
                           phoneCellPicture);
        QPainterPath rounded;
        rounded.addRoundedRect(frame, 8, 8);
        const QImage picture = index.data(Qt::DecorationRole).value<QImage>();
        if (picture.isNull()) {
            // No small picture (yet, or the phone has none): a tile with the kind's symbol.
            QColor faint = Theme::secondaryText();
            faint.setAlphaF(0.12f);
            painter->fillPath(rounded, faint);
            const QString name = index.data(Qt::DisplayRole).toString();
            const QIcon symbol = Symbols::icon(isVideoName(name) ? QStringLiteral("film") : QStringLiteral("photo"));
            const int side = phoneCellPicture / 3;
            const QRect place(int(frame.center().x()) - side / 2, int(frame.center().y()) - side / 2, side, side);
            painter->setOpacity(0.6);
            if (!symbol.isNull())
                symbol.paint(painter, place);
            else
                drawKind(painter, place, isVideoName(name));
            painter->setOpacity(1.0);
        } else {
            // The picture is drawn larger than the frame where its shape differs, and the clip
            // cuts the overhang and rounds the corners. One of 277 × 208 is drawn at 138.5 × 104
            // and loses 17.25 on the left and on the right.
            painter->setClipPath(rounded);
            const QSizeF size = QSizeF(picture.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2,
                                size.width(), size.height());
            painter->drawImage(target, picture);
            // The name lies below the frame and would be cut away entirely if the clip stayed on.
            painter->setClipping(false);
        }
        if (index.data(phoneSelectedRole).toBool()) {
            QPen pen(Theme::accent(), 3);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // A pen of 3 reaches 1.5 to either side of its path, so the path is moved in by 1.5 to
            // keep the outline within the frame. The radius shrinks by the same amount, from 8 to
            // 6.5.
            painter->drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 6.5, 6.5);
        }
        QFont font = Theme::systemFont(10.5);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::WindowText));
        const QRect nameRect(cell.x(), int(frame.bottom()) + 4, cell.width(), 16);
        const QString name = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(),
                                                           Qt::ElideMiddle, cell.width() - 4);
        painter->drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, name);
        painter->restore();
    }
};

} // namespace

// The model's entries as rows of the grid.
class PhoneLibraryItems : public QAbstractListModel {
public:
    explicit PhoneLibraryItems(PhoneLibraryModel* model, QObject* parent)
        : QAbstractListModel(parent), m_model(model) {
        // Connected before the first follow(), which fills the rows from whatever the model
        // already holds.
        connect(model, &PhoneLibraryModel::changed, this, [this] { follow(); });
        connect(model, &PhoneLibraryModel::thumbnailArrived, this, [this](int row) {
            // Only the picture's role is announced, so an arriving picture repaints its cell and
            // leaves the other rows and the scroll position alone.
            if (row < rowCount({})) Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole});
        });
        follow();
    }

    int rowCount(const QModelIndex& parent) const override {
        // A flat list: a valid parent has no children, as Qt expects of list models.
        return parent.isValid() ? 0 : int(m_ids.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the model's own entries, not `m_ids`, because the entries can
        // shrink before follow() has caught up.
        if (!index.isValid() || index.row() >= m_model->entries().size()) return {};
        const PhoneLibraryModel::Entry& entry = m_model->entries()[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return entry.item.name;
        case Qt::ToolTipRole:
            return DisplayName::tip(DisplayName::visible(entry.item.name));
        case Qt::DecorationRole:
            return entry.thumbnail;
        case phoneSelectedRole:
            return m_model->selection().contains(entry.id);
        default:
            return {};
        }
    }

private:
    // A new list resets the rows; a new choice only repaints them.
    void follow() {
        QStringList ids;
        for (const PhoneLibraryModel::Entry& entry : m_model->entries())
            ids.append(entry.id);
        // `changed` also comes for each new status text and each pick. A reset makes the view
        // start over, so it is kept for a list whose ids or order differ; otherwise the rows stay
        // and only the selection role is announced.
        if (ids != m_ids) {
            beginResetModel();
            m_ids = ids;
            endResetModel();
        } else if (!m_ids.isEmpty()) {
            Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1), {phoneSelectedRole});
        }
    }

    PhoneLibraryModel* m_model;
    // The ids the grid was last told about. rowCount() answers from them, so they may change only
    // between the begin and the end of a reset.
    QStringList m_ids;
};

PhoneLibraryView::PhoneLibraryView(PhoneLibraryModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("PhoneLibraryView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(12);

    auto* header =
        new ToolHeader(model->phoneName(),
                       L("Photos and videos on the phone, newest first. Select some, then copy them into "
                         "the pane's folder, or delete them from the phone after you confirm."));
    // The name comes from the device, and a label left to guess the format could take it for
    // markup. The format is therefore set before the text is set again.
    header->titleLabel()->setTextFormat(Qt::PlainText);
    header->titleLabel()->setText(model->phoneName());
    header->setContentsMargins(20, 0, 20, 0);
    column->addWidget(header);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("PhoneLibraryStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(Theme::systemFont(12.5));
    m_status->setContentsMargins(20, 0, 20, 0);
    useSecondaryText(m_status);
    column->addWidget(m_status);

    m_grid = new QListView;
    m_grid->setObjectName(QStringLiteral("PhoneLibraryGrid"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    // All cells have the delegate's one size, so the view needn't measure each of a long list.
    m_grid->setUniformItemSizes(true);
    m_grid->setSpacing(5); // 10 between cells
    // The view's own selection is off because picks are kept in the model: a click toggles the id
    // there, and the outline comes back through the selection role.
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->viewport()->setAutoFillBackground(false);
    m_grid->setAutoFillBackground(false);
    m_grid->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_grid->setItemDelegate(new PhoneCellDelegate(m_grid));
    m_items = new PhoneLibraryItems(model, m_grid);
    m_grid->setModel(m_items);
    connect(m_grid, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.row() < m_model->entries().size()) m_model->toggle(m_model->entries()[index.row()].id);
    });
    auto* gridRow = new QHBoxLayout;
    gridRow->setContentsMargins(15, 0, 15, 0);
    gridRow->addWidget(m_grid);
    column->addLayout(gridRow, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    m_selectAll = new QPushButton(L("Select All"));
    m_selectAll->setObjectName(QStringLiteral("PhoneLibrarySelectAll"));
    connect(m_selectAll, &QPushButton::clicked, model, &PhoneLibraryModel::selectAll);
    buttons->addWidget(m_selectAll);
    buttons->addStretch(1);
    // Its visibility is set by refresh(), which the constructor calls at the end, so `m_busy` and
    // the buttons must all exist by then.
    m_busy = busyBar(this);
    buttons->addWidget(m_busy, 0, Qt::AlignVCenter);
    m_delete = new ModalButton;
    m_delete->setObjectName(QStringLiteral("PhoneLibraryDelete"));
    m_delete->setText(L("Delete from Phone…"));
    m_delete->setHasDestructiveAction(true);
    connect(m_delete, &QPushButton::clicked, model, &PhoneLibraryModel::deleteFromPhone);
    buttons->addWidget(m_delete);
    m_copy = new ModalButton;
    m_copy->setObjectName(QStringLiteral("PhoneLibraryCopy"));
    m_copy->setText(L("Copy to This Folder"));
    m_copy->setRole(ModalButton::Role::primary);
    connect(m_copy, &QPushButton::clicked, model, &PhoneLibraryModel::copy);
    buttons->addWidget(m_copy);
    column->addLayout(buttons);

    connect(model, &PhoneLibraryModel::changed, this, [this] { refresh(); });
    refresh();
}

void PhoneLibraryView::refresh() {
    m_status->setText(m_model->status());
    m_busy->setVisible(m_model->busy());
    // Copy and Delete need a pick and must wait while a copy runs, so that a second one can't be
    // started on top of it. Select All stays usable throughout.
    const bool canAct = !m_model->selection().isEmpty() && !m_model->busy();
    m_delete->setEnabled(canAct);
    m_copy->setEnabled(canAct);
}

void PhoneLibraryPage::show(const PhoneDevicePtr& device) {
    // The model has no parent until the page's factory hands it to the view, which then deletes it
    // along with the page. The guarded pointer shows whether that has already happened by the time
    // `ToolWindow::show` returns.
    QPointer<PhoneLibraryModel> model = new PhoneLibraryModel(device);
    ToolWindow::show(QLatin1String(toolIdentifier), model->phoneName(), QSize(700, 520), nullptr, [model] {
        auto* view = new PhoneLibraryView(model);
        model->setParent(view);
        return view;
    });
    if (!model) return;
    // Without a parent, the factory never ran and no page owns the model, so it is deleted here.
    if (!model->parent()) {
        delete model.data();
        return;
    }
    // Comes last, when the view is connected, so the page shows the request to unlock the phone
    // from the start.
    model->open();
}

} // namespace kestrove
