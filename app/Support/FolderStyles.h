#pragma once

#include <QColor>
#include <QIcon>
#include <QJsonObject>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <optional>

class QPainter;

namespace kestrove {

// A colour and symbol the user gave a folder (settings key `FolderStyles`,
// at most 2,000 folders). Colours are names ("accent" or a file category), so
// a styled folder follows the theme. Main thread only.
namespace FolderStyles {

struct Style {
    std::optional<QString> color;
    std::optional<QString> symbol;

    bool operator==(const Style&) const = default;
    bool isEmpty() const { return !color && !symbol; }
    QJsonObject toJson() const;
    static Style fromJson(const QJsonObject& object);
};

inline constexpr qsizetype limit = 2000;
// Sends `changed` with the folder after `set` stored its style.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed(const QUrl& folder);
};
Notifier& notifier();

std::optional<Style> style(const QUrl& folder);
// Stores the style (an empty or absent one removes the folder's entry), then
// sends `changed` with the folder URL and posts the sidebar's rebuild notice.
void set(const std::optional<Style>& style, const QUrl& folder);
qsizetype count();

// "accent" or a category name; none for anything else.
std::optional<QColor> color(const std::optional<QString>& name);
std::optional<QColor> tint(const QUrl& folder);
// The styled folder's 64 x 64 icon (one cached icon per colour and symbol); none when unstyled.
std::optional<QIcon> icon(const QUrl& folder);
void resetForTesting();

} // namespace FolderStyles

// The tinted folder shape with an optional symbol on its front.
namespace FolderGlyph {

struct Geometry {
    QRectF body;  // the whole folder
    QRectF front; // its front panel
    QRectF tab;
    double radius = 0;
};
Geometry geometry(const QRectF& rect);
void draw(QPainter& painter, const QRectF& rect, const QColor& tint, const std::optional<QString>& symbol);

} // namespace FolderGlyph
} // namespace kestrove
