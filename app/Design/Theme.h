#pragma once

#include "platform/Date.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace kestrove {

class FileItem;
struct ThemePreset;

// The application's shared look: the palette (each colour with a light and a
// dark value, the accent and the stage following the current theme preset),
// the standard fonts, the short relative date of file lists, the rounded
// symbol tiles, and the file categories with their colours.
namespace Theme {

enum class Category : uint8_t { folder, image, video, audio, document, code, archive, app, other };
inline constexpr std::array<Category, 9> allCategories = {
    Category::folder, Category::image,   Category::video, Category::audio, Category::document,
    Category::code,   Category::archive, Category::app,   Category::other};
QString toString(Category category);
// Exact match only; none otherwise.
std::optional<Category> categoryFromString(QStringView text);

QColor color(Category category);
QColor color(Category category, bool dark);

// The palette.
enum class Role : uint8_t {
    accent,
    accentSoft,
    canvas,
    stage,
    stageGlowA,
    stageGlowB,
    cardBorder,
    panel,
    hairline,
    chip,
    chipHover,
    secondaryText,
    tertiaryText,
    inactiveTabText,
};
QColor color(Role role, bool dark);
QColor color(Role role); // under the current appearance

// Under a high-contrast desktop theme the palette roles take the
// application palette's colours (text, window, highlight) in place of the
// program's own tints and faded greys. Set by the desktop's display wishes.
void setHighContrast(bool on);

// The colour with another opacity.
inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

inline QColor accent() {
    return color(Role::accent);
}
// Black or white, whichever reads better on `fill` (a selection, a chosen
// segment in the accent).
inline QColor textOn(const QColor& fill) {
    return fill.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
}
inline QColor accentSoft() {
    return color(Role::accentSoft);
}
inline QColor canvas() {
    return color(Role::canvas);
}
inline QColor stage() {
    return color(Role::stage);
}
inline QColor stageGlowA() {
    return color(Role::stageGlowA);
}
inline QColor stageGlowB() {
    return color(Role::stageGlowB);
}
inline QColor cardBorder() {
    return color(Role::cardBorder);
}
inline QColor panel() {
    return color(Role::panel);
}
inline QColor hairline() {
    return color(Role::hairline);
}
inline QColor chip() {
    return color(Role::chip);
}
inline QColor chipHover() {
    return color(Role::chipHover);
}
inline QColor secondaryText() {
    return color(Role::secondaryText);
}
inline QColor tertiaryText() {
    return color(Role::tertiaryText);
}
inline QColor inactiveTabText() {
    return color(Role::inactiveTabText);
}

// A colour resolved each time it is drawn, so an appearance or preset change
// needs only a repaint. A fixed colour or a palette role converts to one.
class DynamicColor {
public:
    using Provider = std::function<QColor(bool dark)>;
    DynamicColor() : DynamicColor(QColor(Qt::transparent)) {}
    DynamicColor(const QColor& fixed);
    DynamicColor(Qt::GlobalColor fixed) : DynamicColor(QColor(fixed)) {}
    DynamicColor(Role role);
    explicit DynamicColor(Provider provider) : m_provider(std::move(provider)) {}

    QColor resolve(bool dark) const { return m_provider(dark); }
    QColor resolve() const; // under the current appearance

private:
    Provider m_provider;
};

// The second colour under a dark appearance, the first otherwise.
DynamicColor dynamic(const QColor& light, const QColor& dark);

// The standard fonts: the application font at the program's own point sizes,
// grown by fontScale().
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);
// How much larger than the desktops' usual 10 points the system font is: its
// size over 10, and 1 for that size or smaller. Every point size of the
// program's own texts, and the heights of rows that hold them, grow by it.
double fontScale();
double fontScale(double systemPoints);
QFont titleFont();    // 22, bold
QFont subtitleFont(); // 12
QFont rowFont();      // 13
QFont metaFont();     // 12
QFont sectionFont();  // 10.5, semibold

// The keyboard focus mark of the controls the program draws itself: a ring
// two pixels wide in the accent colour, just inside `rect`, following its
// rounded corners. Drawn only while `widget` has the keyboard focus.
QColor focusRing();
void drawFocusRing(QPainter& painter, const QWidget* widget, const QRectF& rect, double radius);

// The category of an item (a stateless rule; any thread).
Category category(const FileItem& item);

// The short relative date of lists and cards: "Just now", "5 min ago",
// "Today 14:05", "Yesterday 09:12", a weekday within six days, else the day
// and month (with the year outside the current year); "—" for no date.
QString shortDate(const std::optional<Date>& date);
QString shortDate(const std::optional<Date>& date, Date now);

// A rounded gradient tile of `size` points with a white symbol, drawn afresh
// at each scale. An unknown symbol leaves the tile alone.
QIcon tile(const QString& symbol, const QColor& color, double size);
// The same tile with the symbol at `symbolShare` of the side.
QIcon tile(const QString& symbol, const QColor& color, double size, double symbolShare);

} // namespace Theme
} // namespace kestrove
