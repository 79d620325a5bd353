#pragma once

#include "Design/Theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QDropEvent;
class QKeyEvent;
class QMimeData;
class QToolButton;

namespace kestrove {

// The header's colours and fonts that follow light and dark.
namespace HeaderPalette {
QColor chip();      // black 4.5 % / white 7 %
QColor chipHover(); // black 8 % / white 12 %
QColor accentSoft();
QColor hairline();
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
QFont font(double pointSize, QFont::Weight weight);
QFont titleFont();    // 22 pt bold
QFont subtitleFont(); // 12 pt regular
// The symbol drawn in one colour (the icon's own colours replaced).
QPixmap tinted(const QIcon& icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);
} // namespace HeaderPalette

// A text label that elides its text to the width it is given.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const std::optional<QColor>& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode;
    std::optional<QColor> m_color;
};

// A borderless button that shows a rounded background while the pointer is
// over it; it draws at 35 % when disabled.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

    bool hovering() const { return m_hovering; }
    // The colour of its symbol; none: the secondary text colour.
    void setContentTint(const std::optional<QColor>& tint);
    std::optional<QColor> contentTint() const { return m_tint; }
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol, int pointSize);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void paintHover(class QPainter& painter);
    void paintContent(QPainter& painter);
    QColor tintNow() const;

private:
    bool m_hovering = false;
    std::optional<QColor> m_tint;
    QString m_symbol;
    int m_symbolSize = 13;
};

// One breadcrumb: a folder's title (with its folder style's symbol), which
// goes there on a click, opens it while files rest on it during a drag and
// takes the files dropped on it. The overflow chip has no folder.
class CrumbChip : public HoverButton {
    Q_OBJECT
public:
    CrumbChip(const QString& title, const std::optional<QUrl>& url, QWidget* parent = nullptr);

    std::function<void()> onClick;
    std::function<bool(const QList<QUrl>& urls, Qt::DropAction operation)> onDrop;
    // How a drag would be dropped on the crumb's folder (the drag rules of its
    // header). Unset: the crumb takes no drops.
    std::function<Qt::DropAction(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers)>
        dropOperation;

    const std::optional<QUrl>& target() const { return m_target; }
    bool dropHighlight() const { return m_dropHighlight; }
    QString title() const { return m_title; }
    // The folder style's symbol shown before the title; empty for none.
    QString styleSymbol() const { return m_styleSymbol; }
    QColor styleTint() const { return m_styleTint; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Qt::DropAction operationFor(const QDropEvent* event) const;
    void setDropHighlight(bool on);

    QString m_title;
    std::optional<QUrl> m_target;
    bool m_dropHighlight = false;
    Qt::DropAction m_enteredOperation = Qt::IgnoreAction;
    QString m_styleSymbol;
    QColor m_styleTint;
};

// The pill that opens the header's View menu: the view mode's symbol and a chevron.
class MenuPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit MenuPillButton(QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QSize sizeHint() const override { return {50, 28}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol = QStringLiteral("list.bullet");
    bool m_hovering = false;
};

// A segmented pill of symbol or letter buttons of which one is selected. Only
// a click calls `onChange`; setting `selected` and refreshing does not.
class PillSwitch : public QWidget {
    Q_OBJECT
public:
    // One button per symbol or title (a title wins at the same index); `tips`
    // holds one tooltip per button.
    PillSwitch(const QStringList& symbols, const QStringList& tips, const QStringList& titles,
               QWidget* parent = nullptr);

    std::function<void(int)> onChange;
    int selected = 0;
    const QList<QToolButton*>& buttons() const { return m_buttons; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void clicked(int index);

    QList<QToolButton*> m_buttons;
    QStringList m_symbols;
    // What refresh() last gave the buttons: the selected one, and each one's
    // tint, pixel ratio and style (a refresh that changes none does nothing).
    struct Shown {
        QRgba64 tint;
        double ratio = 0;
        Qt::ToolButtonStyle style = Qt::ToolButtonIconOnly;
        bool operator==(const Shown&) const = default;
    };
    int m_shownSelected = -1;
    QList<Shown> m_shown;
};

// The three card sizes of the icon-like views.
enum class CardSize : uint8_t { small = 0, medium = 1, large = 2 };
inline constexpr std::array<CardSize, 3> allCardSizes = {CardSize::small, CardSize::medium, CardSize::large};
// The size the settings hold now ("IconSize", a point size): below 64 small,
// below 88 medium, else large; medium when absent, 72 when not a number.
CardSize currentCardSize();
CardSize cardSizeForStoredValue(const class QJsonValue& value);
// Posted by whoever changes the card size; every header follows it.
inline const QString cardSizeDidChange = QStringLiteral("KestroveCardSizeChanged");
inline const QString iconSizeKey = QStringLiteral("IconSize");

// A small coloured dot for menu items: (size + 4) points square.
namespace TagDot {
QIcon image(const QColor& color, int size);
}

} // namespace kestrove
