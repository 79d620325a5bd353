/*
 * Turns a list of comparison rows into the cells of a flat four-column table and paints two of
 * those columns in a special way. The model keeps the list as it was handed over and works out
 * text, fonts and colours from it whenever the view asks. The delegate never touches the rows
 * themselves: it reads depth, badge title and badge colour back through the model's roles. A new
 * list goes in through setRows(), which resets the view, so selection and current row have to be
 * restored by the caller afterwards.
 */
#include "Tools/Compare/FolderDiffRows.h"

#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace kestrove {

namespace {

using FolderSync::Difference;

// Pixels per level: a row whose depthRole is 2 starts 32 pixels to the right.
constexpr int indentStep = 16;
constexpr int iconSide = 18;

// Gives "c.txt" for "a/b/c.txt", and the whole text when there is no slash.
QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// The left item wins when both sides exist, so the right one supplies the icon just for rows found
// on the right alone. Empty when neither side has an item, which data() turns into an empty icon.
std::optional<FileItem> shownItem(const FolderSync::Row& row) {
    return row.left ? row.left : row.right;
}

} // namespace

FolderDiffRows::FolderDiffRows(QObject* parent) : QAbstractTableModel(parent) {}

bool FolderDiffRows::setRows(const QList<FolderSync::Row>& rows) {
    // Shared lists are the same rows: a redraw of the page keeps the view as it is.
    if (rows.constData() == m_rows.constData() && rows.size() == m_rows.size()) return false;
    // The reset must enclose the assignment, because the view drops its indexes here and asks for
    // the new count after the end call.
    beginResetModel();
    m_rows = rows;
    endResetModel();
    return true;
}

// A valid parent is a cell, and cells have no children; folder nesting is shown by indentation
// alone.
int FolderDiffRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FolderDiffRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant FolderDiffRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const FolderSync::Row& row = m_rows[index.row()];
    const bool shared = FolderDiff::isSharedFolder(row);
    // These three roles are answered before the column is looked at, so any cell of a line can
    // tell its path, depth and kind.
    if (role == pathRole) return row.path;
    if (role == depthRole) return FolderDiff::depth(row.path);
    if (role == sharedRole) return shared;
    switch (index.column()) {
    case item:
        if (role == Qt::DisplayRole) return DisplayName::visible(lastComponent(row.path));
        if (role == Qt::ToolTipRole) return DisplayName::tip(DisplayName::visible(row.path));
        if (role == Qt::DecorationRole) return shownItem(row) ? Format::icon(*shownItem(row)) : QIcon();
        if (role == Qt::FontRole) return Theme::systemFont(12.5, shared ? QFont::DemiBold : QFont::Normal);
        break;
    case status:
        // A folder on both sides gets no badge. The empty title this gives is what makes the
        // delegate stop after the background.
        if (shared) return {};
        if (role == Qt::DisplayRole) return badgeTitle(row.difference);
        if (role == colorRole) return color(row.difference);
        if (role == Qt::FontRole) return Theme::systemFont(10.5, QFont::DemiBold);
        break;
    case leftSide:
    case rightSide: {
        const std::optional<FileItem>& side = index.column() == leftSide ? row.left : row.right;
        // An absent side still gets text, a dash, drawn in the fainter tertiary colour below.
        if (role == Qt::DisplayRole) return meta(side);
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole) return side ? Theme::secondaryText() : Theme::tertiaryText();
        if (role == Qt::FontRole) {
            return Theme::systemFont(11);
        }
        break;
    }
    default:
        break;
    }
    return {};
}

QVariant FolderDiffRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case item:
            return L("Item");
        case status:
            return L("Status");
        case leftSide:
            return L("Left");
        case rightSide:
            return L("Right");
        default:
            return {};
        }
    }
    // Relies on the order of the Column enum: sections 2 and 3 are right-aligned to sit over their
    // right-aligned cells, 0 and 1 are left-aligned.
    if (role == Qt::TextAlignmentRole)
        return int((section >= leftSide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role == Qt::FontRole) return Theme::systemFont(11, QFont::DemiBold);
    if (role == Qt::ForegroundRole) return Theme::secondaryText();
    return {};
}

// The switch has no default, so compilers that check enum switches can point out a newly added
// difference. The return after it covers values outside the enum.
QString FolderDiffRows::badgeTitle(Difference difference) {
    switch (difference) {
    case Difference::onlyLeft:
        return L("Only left");
    case Difference::onlyRight:
        return L("Only right");
    case Difference::leftNewer:
        return L("Newer left");
    case Difference::rightNewer:
        return L("Newer right");
    case Difference::differentContents:
        return L("Different");
    case Difference::differentMode:
        return L("Permissions");
    case Difference::same:
        return L("Same");
    case Difference::unknown:
        return L("Unreadable");
    }
    return {};
}

QColor FolderDiffRows::color(Difference difference) {
    switch (difference) {
    case Difference::onlyLeft:
        return QColor(59, 130, 246);
    case Difference::onlyRight:
        return QColor(168, 85, 247);
    // Both directions share one colour; the badge text tells which side is newer.
    case Difference::leftNewer:
    case Difference::rightNewer:
        return QColor(245, 158, 11);
    case Difference::differentContents:
    case Difference::differentMode:
        return QColor(239, 68, 68);
    case Difference::same:
        return QColor(16, 185, 129);
    case Difference::unknown:
        return QColor(107, 114, 128);
    }
    return {};
}

// Goes through the badge colours, so a chip's dot matches the rows it stands for and changes along
// with them.
std::optional<QColor> FolderDiffRows::color(FolderDiffModel::Filter filter) {
    using F = FolderDiffModel::Filter;
    switch (filter) {
    case F::differences:
        return std::nullopt;
    case F::onlyLeft:
        return color(Difference::onlyLeft);
    case F::onlyRight:
        return color(Difference::onlyRight);
    case F::leftNewer:
        return color(Difference::leftNewer);
    case F::rightNewer:
        return color(Difference::rightNewer);
    // One dot serves here for contents and permissions alike, as color() gives both the same red.
    case F::different:
        return color(Difference::differentContents);
    case F::same:
        return color(Difference::same);
    }
    return std::nullopt;
}

// A folder shows the word instead of a byte count, as in "Folder · " followed by its date.
QString FolderDiffRows::meta(const std::optional<FileItem>& item) {
    if (!item) return QStringLiteral("—");
    const QString size = item->kind == FileItem::Kind::folder ? L("Folder") : Format::byteCount(item->size);
    return size + QStringLiteral(" · ") + Theme::shortDate(item->modified);
}

void FolderDiffDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // Two passes: first an empty cell over the full rectangle for the background, then the usual
    // painting in a rectangle moved right by the depth.
    if (index.column() == FolderDiffRows::item) {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(index.data(FolderDiffRows::depthRole).toInt() * indentStep, 0, 0, 0);
        indented.decorationSize = QSize(iconSide, iconSide);
        indented.textElideMode = Qt::ElideMiddle;
        // The selection fills the whole line, not only the indented part.
        QStyleOptionViewItem background = option;
        // Fills in text and icon from the model, so both have to be cleared after this call, not
        // before.
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
        QStyledItemDelegate::paint(painter, indented, index);
        return;
    }
    if (index.column() != FolderDiffRows::status) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    const QString title = index.data(Qt::DisplayRole).toString();
    if (title.isEmpty()) return;
    const QColor tint = index.data(FolderDiffRows::colorRole).value<QColor>();
    const QFont font = index.data(Qt::FontRole).value<QFont>();
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(title) + 14;
    const int height = metrics.height() + 4;
    // The capsule hugs its text and is centred vertically in the cell. With a font height of 13 it
    // is 17 high, and the corner radius of 8.5 makes the ends half circles.
    const QRectF capsule(option.rect.left() + 2, option.rect.center().y() - height / 2.0, width, height);
    // The painter is shared with the cells drawn next, so pen, brush, font and hint must be put
    // back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The same tint serves twice: at 14% opacity for the fill and at full strength for the text.
    QColor fill = tint;
    fill.setAlphaF(0.14f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(capsule, height / 2.0, height / 2.0);
    painter->setPen(tint);
    painter->setFont(font);
    painter->drawText(capsule, Qt::AlignCenter, title);
    painter->restore();
}

QSize FolderDiffDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // At least 24 pixels, which leaves the 18-pixel icon some room even with a small font.
    size.setHeight(std::max(size.height(), iconSide + 6));
    return size;
}

} // namespace kestrove
