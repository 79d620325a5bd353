#pragma once

#include "Browser/ListView/ListOutlineModel.h"
#include "FileCore/CloudStatus.h"
#include "FileCore/GitStatus.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

namespace kestrove {

// The row size of every list view.
enum class ListRowSize : uint8_t { small = 0, medium = 1, large = 2 };

namespace ListRowSizes {
inline const QString settingKey = QStringLiteral("ListRowSize");
// Posted without an object when the row size changed.
inline const QString didChange = QStringLiteral("KestroveListRowSizeChanged");

struct Metrics {
    int rowHeight = 0;
    int groupRowHeight = 0;
    int iconSize = 0;
    double fontPoints = 0;
    bool operator==(const Metrics&) const = default;
};
Metrics metrics(ListRowSize size);
// A stored value: the integers 0, 1 and 2; anything else is medium.
ListRowSize fromStored(const QJsonValue& value);
ListRowSize current();
// One step bigger (+1) or smaller (-1): stores the new size and posts
// `didChange`; false, with nothing stored, beyond either end.
bool step(int delta);
} // namespace ListRowSizes

// What a list row's cells show beyond plain text: pure rules, for tests.
namespace ListCellRules {

// The part of a name selected when renaming starts: the name without its
// extension, or the whole name when it has none (a leading dot alone is no
// extension). {start, length}; length 0 selects nothing.
std::pair<int, int> renameSelection(const QString& name);

// The badges and opacity of a name cell.
struct NameLook {
    QString badgeSymbol; // "lock.fill", a cloud symbol, or empty
    QString badgeTip;
    QString gitLetter;
    QColor gitColor;
    QString gitTip;
    double opacity = 1;
    bool operator==(const NameLook&) const = default;
};
// `cloud`: the item's cloud state when it is in a cloud folder or dataless;
// `git`: the status of the repository holding the item's folder.
NameLook nameLook(const FileItem& item, const std::optional<CloudStatus>& cloud,
                  const std::optional<GitStatus>& git, bool darkAppearance);

// The size column of an item: text and, for a measured folder, the bar's
// fraction of the biggest measured folder on screen.
struct SizeLook {
    QString text;
    std::optional<double> fraction;
    bool operator==(const SizeLook&) const = default;
};
SizeLook sizeLook(const FileItem& item, std::optional<int64_t> measured, int64_t biggestFolder);

// The title of a group row: the title, three spaces, the item count.
QString groupTitle(const QString& title, qsizetype count);

// Whether a row shows a content picture instead of its icon: pictures and
// films do; a document's page at row size would be a blank sheet, so a PDF
// keeps its type's icon.
bool wantsThumbnail(const FileItem& item);
// The size of the rows' pictures.
inline constexpr double thumbnailSize = 48;

} // namespace ListCellRules

// Paints the list's rows: a rounded selection, the disclosure triangle, and
// the cells of each column; the name column's editor is the inline rename.
class ListCellPainter : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ListCellPainter(QObject* parent = nullptr);

    // Inputs the painter reads at paint time (set by the list view).
    std::function<std::optional<int64_t>(const FileItem&)> measuredSize;
    std::function<int64_t()> biggestFolder;
    std::function<bool(const FileItem&)> isPinned;
    // The picture held for an item (the pane's roles updater asks for those
    // of the rows shown); none: its icon is drawn.
    std::function<std::optional<QImage>(const FileItem&)> thumbnail;
    // The colour every row shows beside its name (the tag a tag's search
    // finds); invalid for none.
    std::function<QColor()> tagColor;
    // Inline renaming: the editor's text when editing ends with a commit.
    std::function<void(const QModelIndex& index, const QString& name)> commitRename;
    std::function<void()> renameEnded;

    void setRowSize(ListRowSize size);
    ListRowSize rowSize() const { return m_rowSize; }
    // The font of the columns other than the name.
    const QFont& metaFont() const { return m_metaFont; }
    // The width a cell of a column other than the name needs to show a text
    // `textWidth` wide in full (a size with room for a folder's size bar
    // beside it when `bar`).
    static int cellWidth(ListOutlineModel::Column column, int textWidth, bool bar = false);
    // The width a column's text is painted in (and elided to) in a cell of
    // that width: the inverse of cellWidth, so measured text is never cut.
    static int labelWidth(ListOutlineModel::Column column, int cellWidth);
    // The room kept between a cell's text and the view's edge.
    static constexpr int viewEdgeMargin = 5;

    // One cell at `rect` (the name cell after its indentation and triangle);
    // `slot` is the place on screen.
    void paintCell(QPainter* painter, const QRect& rect, const QModelIndex& index, int slot, QWidget* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    // The pin badge's tooltip over a pinned item's badge; the name elsewhere.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // Where a name cell's icon is laid out (left to right) and where the pin
    // badge is drawn on it, as placed in the view.
    static QRect iconLayout(const QRect& rect, const ListRowSizes::Metrics& metrics);
    QRect pinBadgeRect(const QRect& rect, const QWidget* view) const;
    void paintName(QPainter* painter, const QRect& rect, const FileItem& item, QWidget* view);
    // The kind column of an item: its category (the dot's colour) and text,
    // worked out from its content type once for each item drawn.
    struct KindLook {
        FileItem item;
        int category = 0;
        QString text;
    };
    const KindLook& kindOf(const FileItem& item);
    QHash<QString, KindLook> m_kinds;
    ListRowSize m_rowSize = ListRowSize::medium;
    QFont m_nameFont;
    QFont m_metaFont;
    QFont m_groupFont;
};

} // namespace kestrove
