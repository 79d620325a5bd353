#pragma once

#include "FileOps/Sync/FolderSync.h"
#include "Tools/Compare/FolderDiffModel.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <optional>

namespace kestrove {

// The lines of the Compare Folders list: one row per shown comparison row,
// in four columns (item, status, left, right), and how they are drawn.
class FolderDiffRows : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { item = 0, status = 1, leftSide = 2, rightSide = 3 };
    static constexpr int pathRole = Qt::UserRole + 1;   // the row's relative path
    static constexpr int depthRole = Qt::UserRole + 2;  // indent levels
    static constexpr int sharedRole = Qt::UserRole + 3; // a folder on both sides
    static constexpr int colorRole = Qt::UserRole + 4;  // the status badge's colour

    explicit FolderDiffRows(QObject* parent = nullptr);

    // Replaces the rows; false (and nothing done) when they are the same rows.
    bool setRows(const QList<FolderSync::Row>& rows);
    const QList<FolderSync::Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The badge of a difference: "Only left", "Newer right" …, and its colour.
    static QString badgeTitle(FolderSync::Difference difference);
    static QColor color(FolderSync::Difference difference);
    // The dot of a filter chip (none for all differences).
    static std::optional<QColor> color(FolderDiffModel::Filter filter);
    // One side's item: "—" when absent, else the size ("Folder", "Zero bytes",
    // "12 KB") then " · " and the short modification date.
    static QString meta(const std::optional<FileItem>& item);

private:
    QList<FolderSync::Row> m_rows;
};

// Draws the item column indented by depth with its icon, and the status as a
// tinted capsule.
class FolderDiffDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kestrove
