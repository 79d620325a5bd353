#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QPainter;

namespace kestrove {

// The art of a folder: a grid of up to four of its pictures, a coloured
// folder shape with a symbol and a bar of its kinds, or a faint dashed empty
// folder. Plain painting functions on a QPainter and a rectangle, so a cell
// of any collection (folder cards, the gallery's stage) draws it; the
// geometry is exposed for checks. Main thread.
namespace FolderArt {

// One picture of the grid: a content thumbnail, drawn as a photo that fills
// its cell, or an icon, drawn small in the middle of its cell.
struct Picture {
    QImage photo;
    QIcon icon;
    static Picture fromPhoto(const QImage& image) { return {image, {}}; }
    static Picture fromIcon(const QIcon& icon) { return {{}, icon}; }
    bool isPhoto() const { return !photo.isNull(); }
};

// What the art shows.
struct Mosaic {
    // Drawn as a grid when not empty (and `empty` is false).
    QList<Picture> images;
    // The folder is known to hold nothing visible.
    bool empty = false;
    QColor tint = QColor(0x0a, 0x84, 0xff);
    QString symbol = QStringLiteral("folder");
    // Segments of the kind bar: colour and count.
    QList<std::pair<QColor, int>> mix;
};

// The grid cells for `count` images in `rect` (top-down coordinates): one
// column for one image, else two; two rows from three images on; 3 points
// between cells and around them. At most four cells; with three the bottom
// right stays empty.
QList<QRectF> gridCells(int count, const QRectF& rect);
// Where a photo of `size` goes in a cell: scaled to fill it, centred (the
// clip cuts the rest); the cell itself for a size without area.
QRectF photoRect(const QSizeF& size, const QRectF& cell);
// Where an icon goes in a cell: a centred square of 0.62 of its shorter side.
QRectF iconRect(const QRectF& cell);

// The folder shape in `rect`: s is the smaller of 0.42 of the width and 0.56
// of the height; the body 1.2 s by 0.78 s about the middle (6 points higher
// when there is a kind bar), the tab on its top left.
struct Shape {
    double side = 0;
    QRectF body;
    QRectF tab;
};
Shape folderShape(const QRectF& rect, bool hasMix);
// The kind bar: 12 points in from the left and right, 9 above the bottom, 5 high.
QRectF mixBar(const QRectF& rect);
// The bar's segments, one per entry in order, each as wide as its share;
// empty when the counts add up to nothing.
QList<std::pair<QRectF, QColor>> mixSegments(const QList<std::pair<QColor, int>>& mix, const QRectF& bar);

// Draws the art into `rect`.
void paint(QPainter& painter, const QRectF& rect, const Mosaic& mosaic);

// Draws the named symbol in one colour, about `points` tall, centred on
// `centre`; an unknown symbol draws nothing.
void paintSymbol(QPainter& painter, const QString& name, double points, const QColor& color,
                 const QPointF& centre);
// The size a symbol of `points` is drawn at.
double symbolSide(double points);

// The symbol a folder shows for its most frequent kind ("folder" for none).
QString symbol(std::optional<Theme::Category> kind);

// --- Folder cards ---

// The size at which a card of `width` asks for its pictures' thumbnails.
double tileSize(double width);
// "1 item" or "N items" (plain digits), then " · " and the size ("Zero
// bytes" for 0); "—" when there is neither.
QString metaText(std::optional<qint64> count, std::optional<int64_t> bytes);

// How a collection cell is highlighted while the user drags over it.
enum class Highlight : uint8_t { none, forSelection, forDeselection, asDropTarget };
// The card selection look (folder cards and icon items): marked while
// selected, or highlighted for selection or as a drop target.
bool isMarked(bool selected, Highlight highlight);
struct CardLook {
    QColor fill;
    double borderWidth = 0;
    QColor border;
    QColor label;
};
CardLook cardLook(bool marked);
// The rounded card (radius 14) behind a cell, in the selection look.
void paintCard(QPainter& painter, const QRectF& rect, bool marked);

} // namespace FolderArt

// A folder's card in a collection: its art above its name and a meta line
// with its item count and size. One object per folder shown; the collection
// paints it in the folder's cell and calls `refreshMeta()` when the folder
// peek or the folder sizes announce this card's `path`. A thumbnail that
// arrives for another folder than the one shown is dropped.
class FolderCard : public QObject {
    Q_OBJECT
public:
    static inline const QString id = QStringLiteral("FolderCard");
    // The card width in a view of this icon size: the larger of 2.3 times
    // the icon size and 132.
    static double width(double iconSize);

    explicit FolderCard(QObject* parent = nullptr);

    // Shows a folder: name, hidden look, placeholder art from its style,
    // then asks for its peek and (unless "ShowFolderSizes" is false) its size.
    void configure(const FileItem& folder, double width);
    // Rebuilds the meta line and the art from the current peek, style and size.
    void refreshMeta();

    const QString& path() const { return m_path; }
    const std::optional<FileItem>& folder() const { return m_folder; }
    double tileSize() const { return m_tileSize; }
    const FolderArt::Mosaic& mosaic() const { return m_mosaic; }
    const QString& name() const { return m_name; }
    const QString& meta() const { return m_meta; }
    // 0.5 for a hidden folder, else 1.
    double opacity() const { return m_opacity; }

    // The parts of a card in its cell.
    struct Layout {
        QRectF card;
        QRectF mosaic;
        QRectF name;
        QRectF meta;
    };
    static Layout layout(const QRectF& rect);
    // Draws the card, its art, name and meta line in `rect`.
    void paint(QPainter& painter, const QRectF& rect, bool marked) const;

    // Called after the art or the meta line changed other than by
    // `configure` (a late thumbnail, `refreshMeta`): the cell redraws.
    std::function<void()> onChange;

private:
    void placeholderArt();
    void pictureMode(const QList<FileItem>& pictures);
    void changed();

    FolderArt::Mosaic m_mosaic;
    QString m_name;
    QString m_meta;
    QString m_path;
    std::optional<FileItem> m_folder;
    double m_tileSize = 40;
    double m_opacity = 1;
};

} // namespace kestrove
