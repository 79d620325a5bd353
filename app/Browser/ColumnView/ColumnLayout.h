#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace kestrove {

// The pure rules of the column view: column widths, where the columns, their
// dividers and the preview go in the strip, and how a URL lies below the
// folder of a column.
namespace ColumnLayout {

// The settings key holding the width of newly opened columns.
inline const QString widthKey = QStringLiteral("ColumnWidth");
constexpr double minimumWidth = 140;
constexpr double maximumWidth = 520;
constexpr double defaultWidth = 236;
constexpr double previewMinimumWidth = 280;
// The divider straddles its column's right edge: 4 points left of it, 9 wide.
constexpr double dividerInset = 4;
constexpr double dividerWidth = 9;
// One point of gap between columns.
constexpr double gap = 1;

// The width of a new column for the stored setting: below the minimum (the
// unset value 0 included) the default, else the value up to the maximum.
double initialWidth(double stored);
// A column's width after its divider moved by `delta` points.
double draggedWidth(double width, double delta);

struct StripFrames {
    QList<QRectF> columns;
    QList<QRectF> dividers;
    std::optional<QRectF> preview; // none while the preview is hidden
    QSizeF strip;
};
// Columns left to right at full height, each followed by its divider and a
// gap; the preview after the last column, at least `previewMinimumWidth`
// wide and filling the rest of the visible width; the strip at least as
// wide as the visible area.
StripFrames frames(const QList<double>& widths, QSizeF visible, bool previewShown);

// The comparable form of a location: its encoded text without a trailing
// "/" (the bytes of a name stay as they are, percent-encoded).
QString key(const QUrl& url);
// The encoded path components of `url` below `folder`: empty when they are
// the same place, none when `url` does not lie inside `folder`. A URL lies
// inside a folder only when it continues the folder's path after a "/"
// ("/a/bc" is not inside "/a/b").
std::optional<QStringList> componentsBelow(const QUrl& folder, const QUrl& url);
// The key of `folder` with the first `count` of `components` appended.
QString keyBelow(const QUrl& folder, const QStringList& components, qsizetype count);

} // namespace ColumnLayout
} // namespace kestrove
