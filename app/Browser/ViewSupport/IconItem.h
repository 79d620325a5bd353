#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QStaticText>
#include <QString>
#include <optional>

class QPainter;

namespace kestrove {

// The thumbnail-or-icon well of a card: the item's content picture when
// there is one, else its icon on a ground tinted with its category colour.
struct PreviewWell {
    QImage image;
    QIcon icon;
    QColor tint = QColor(142, 142, 147);

    // Where a picture of this size goes in a well: a tall picture (height over
    // 1.15 × width) is fitted inside margins of 10 across and 8 down and casts
    // a shadow; any other fills the well, centred and cut by its rounded
    // edge; a picture without area is drawn into the bounds.
    struct Placement {
        QRectF rect;
        bool shadow = false;
    };
    static Placement place(const QRectF& bounds, const QSizeF& picture);
    static constexpr double cornerRadius = 9;

    void draw(QPainter& painter, const QRectF& bounds) const;
};

// The capsule naming an item's kind in capitals, in the kind's colour.
struct KindBadge {
    QString text;
    QColor color = QColor(142, 142, 147);

    static QFont font(); // bold, 9.5 points
    // The text's size plus 6 points on each side and 2 above and below.
    QSizeF size() const;
    // A capsule: half the height.
    static double cornerRadius(const QSizeF& size) { return size.height() / 2; }
    void draw(QPainter& painter, const QPointF& topLeft) const;

    // The item's extension in capitals when it has 1 to 5 characters, else
    // the name of its category ("IMAGE", "CODE", … "FILE" for other).
    static QString textFor(const FileItem& item);
    static QString categoryName(Theme::Category category);

private:
    // The text as last laid out and for which text and font: drawn again
    // without being shaped again.
    struct Shown {
        QString text;
        QFont font;
        QStaticText laidOut;
        QSizeF size;
    };
    const Shown& shown() const;
    mutable Shown m_shown;
};

// The card of an item that is not a folder in the icon view: the preview
// well on top, the name under it and a kind badge with the size under the
// name. A cell object is kept per place on screen and configured again when
// that place shows another item, as a reused cell is; `showing` is the path
// of the item it shows. The card asks for nothing itself: its owner hands it
// the picture the pane's roles updater holds for the item.
class IconItem : public QObject {
    Q_OBJECT
public:
    static inline const QString id = QStringLiteral("IconItem");

    explicit IconItem(QObject* parent = nullptr);

    // Whether an item deserves a content thumbnail rather than its icon: a
    // server item when the server's previews want one; a local plain file of
    // 1 to 1,999,999,999 bytes with local data, unless its extension marks an
    // archive, disk image, installer or partial download.
    static bool wantsPreview(const FileItem& item);
    // The thumbnail size asked for a card of this width.
    static double thumbnailSize(double cardWidth) { return cardWidth * 1.1; }

    // Shows an item on a card `width` points wide, with its picture when it
    // has one, else its icon.
    void configure(const FileItem& item, double width, const std::optional<QImage>& picture = std::nullopt);

    // Draws the card into `rect` (the cell's rectangle) in the card selection
    // look of folder cards.
    void paint(QPainter& painter, const QRectF& rect, bool marked, bool focused) const;

    // The well's rectangle inside a card of this rectangle.
    static QRectF wellRect(const QRectF& rect);

    // What the card shows.
    QString showing;
    FileItem item;
    double width = 0;
    PreviewWell preview;
    QString label;
    KindBadge kind;
    QString sizeText;
    double alpha = 1;
    QString toolTip;
    bool pinned = false;

private:
    // A line of text as last elided and laid out, and for what: a card drawn
    // again (scrolled, or moved along by a row coming or going) draws it
    // without shaping it again.
    struct Line {
        QString text;
        QFont font;
        double width = -1;
        Qt::TextElideMode elide = Qt::ElideNone;
        QStaticText laidOut;
    };
    static const QStaticText& laidOut(Line& line, const QString& text, const QFont& font, double width,
                                      Qt::TextElideMode elide);
    mutable Line m_label;
    mutable Line m_size;
};

} // namespace kestrove
