/*
 * Turns plain numbers into tile rectangles, label contrasts, row sizes and column widths, keeping
 * no state between calls. For the size map, `mapCells` scales bytes to areas that add up to the
 * inset rectangle and passes them to `layout`, which takes them as they are and does no scaling.
 * `justify` and `fit` each share a given width among entries and answer in input order, so callers
 * can match results by position.
 */
#include "Browser/ViewSupport/ViewLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrove {

namespace Squarify {

std::vector<Cell> layout(const std::vector<Input>& items, const QRectF& rect) {
    std::vector<Cell> cells;
    if (items.empty()) return cells;
    cells.reserve(items.size());
    constexpr double infinity = std::numeric_limits<double>::infinity();

    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    size_t i = 0;
    while (i < items.size() && w >= 1 && h >= 1) {
        const double side = std::min(w, h);
        // A row with total area s along this side is s / side thick, so a tile of area a is a *
        // side / s long. Its aspect ratio is then side² * a / s² or the inverse, which is why the
        // squared side is enough below.
        const double w2 = side * side;
        const size_t first = i;
        double worst = infinity;
        double sum = 0, amax = 0, amin = infinity;
        // Sums are kept running; each one adds the areas in row order, as a
        // fresh sum of the candidate row would.
        while (i < items.size()) {
            const double area = items[i].area;
            const double s = sum + area;
            const double mx = std::max(amax, area), mn = std::min(amin, area);
            // The largest tile gives the worst ratio one way and the smallest the other, so no
            // other tile needs checking. In a 6 by 4 rectangle with areas 6, 6, 4 the ratio goes
            // 2.67, 1.5, 4: the third item is refused, and the first two become 3 by 2 tiles.
            const double ratio =
                (s > 0 && mn > 0) ? std::max(w2 * mx / (s * s), (s * s) / (w2 * mn)) : infinity;
            // The first item is taken whatever its ratio, so each pass of the outer loop places
            // something. An equal ratio keeps the item in the row.
            if (i > first && ratio > worst) break;
            sum = s, amax = mx, amin = mn, worst = ratio;
            ++i;
        }
        const double rowArea = sum;
        // A wide remainder gets a column at its left edge, a tall one a row along its top. Both
        // run along `side`, which the ratios were computed for.
        if (w >= h) {
            const double t = rowArea / h;
            double runY = y;
            for (size_t k = first; k < i; ++k) {
                const double height = items[k].area / t;
                cells.push_back(
                    {items[k].item, QRectF(x, runY, t, height), items[k].bytes, items[k].gathered});
                runY += height;
            }
            x += t, w -= t;
        } else {
            const double t = rowArea / w;
            double runX = x;
            for (size_t k = first; k < i; ++k) {
                const double width = items[k].area / t;
                cells.push_back(
                    {items[k].item, QRectF(runX, y, width, t), items[k].bytes, items[k].gathered});
                runX += width;
            }
            y += t, h -= t;
        }
    }
    return cells;
}

std::vector<Cell> mapCells(const std::vector<std::pair<FileItem, double>>& input, const QRectF& bounds) {
    double total = 0;
    for (const auto& pair : input)
        total += pair.second;
    const QRectF area = bounds.adjusted(12.5, 6.5, -12.5, -6.5);
    // The negated comparisons also turn away a total or size that is not a number.
    if (!(total > 0) || !(area.width() > 20) || !(area.height() > 20)) return {};
    const double a = area.width() * area.height();
    const size_t n = std::min(input.size(), size_t(maxTiles));
    std::vector<Input> triples;
    triples.reserve(n + 1);
    for (size_t k = 0; k < n; ++k)
        triples.push_back({input[k].first, input[k].second / total * a, input[k].second});
    if (input.size() > n) {
        double rest = 0;
        for (size_t k = n; k < input.size(); ++k)
            rest += input[k].second;
        // For 1000 items this stands for 600 and makes 401 tiles. The shares still add up to the
        // whole area.
        const Input gathered{FileItem(), rest / total * a, rest, int64_t(input.size() - n)};
        // In its place by size, so the rows keep their shapes.
        const auto at = std::find_if(triples.begin(), triples.end(),
                                     [rest](const Input& other) { return other.bytes < rest; });
        // The search finds the first smaller entry, so the gathered tile goes after equals, or
        // last when nothing is smaller. This relies on the input being sorted largest first.
        triples.insert(at, gathered);
    }
    return layout(triples, area);
}

} // namespace Squarify

namespace SizeMapStyle {

double fillOpacity(TileState state, bool dark) {
    switch (state) {
    case TileState::normal:
        return dark ? 0.22 : 0.16;
    case TileState::hover:
        return dark ? 0.30 : 0.24;
    case TileState::selected:
        return dark ? 0.34 : 0.30;
    }
    return dark ? 0.22 : 0.16;
}

QColor canvas(bool dark) {
    // This overload ignores the alpha byte, so the colour is opaque although the constants carry
    // none.
    return QColor::fromRgb(dark ? 0x1A1A1F : 0xFFFFFF);
}

namespace {

struct Rgb {
    double r, g, b;
};

Rgb rgbOf(const QColor& color) {
    const QColor c = color.toRgb();
    return {c.redF(), c.greenF(), c.blueF()};
}

// `t` is the opacity of `over`: 0 leaves `under` as it is, 1 covers it.
Rgb mix(const Rgb& under, const Rgb& over, double t) {
    return {under.r * (1 - t) + over.r * t, under.g * (1 - t) + over.g * t, under.b * (1 - t) + over.b * t};
}

// Each channel is made linear before weighting. The weights add up to 1, so black gives 0 and
// white 1.
double luminance(const Rgb& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The order of the colours doesn't matter. Black and white give 1.05 / 0.05 = 21.
double ratio(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

double labelContrast(const QColor& tile, const QColor& canvasColor, TileState state, bool dark) {
    const Rgb fill = mix(rgbOf(canvasColor), rgbOf(tile), fillOpacity(state, dark));
    const Rgb label = dark ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
    const double alpha = dark ? 0.76 : 0.64;
    // The label is translucent, so it is blended over the fill before comparing. A white tile on
    // white in the light appearance gives a label grey of 0.36 and a contrast of about 6.7.
    return ratio(fill, mix(fill, label, alpha));
}

double labelContrast(Theme::Category category, TileState state, bool dark) {
    return labelContrast(Theme::color(category, dark), canvas(dark), state, dark);
}

} // namespace SizeMapStyle

namespace MosaicLayout {

QList<QSizeF> justify(const QList<double>& aspects, double width, double rowHeight, double gap) {
    QList<QSizeF> sizes;
    if (aspects.isEmpty()) return sizes;
    sizes.reserve(aspects.size());
    if (!(width > 0)) {
        for (double r : aspects)
            sizes.append(QSizeF(r * rowHeight, rowHeight));
        return sizes;
    }
    const double tallest = 1.8 * rowHeight;
    QList<double> row;
    double sum = 0;
    for (double raw : aspects) {
        // A ratio that is not a number counts as the narrowest.
        const double r = std::isnan(raw) ? 0.45 : std::clamp(raw, 0.45, 3.2);
        row.append(r);
        sum += r;
        const qsizetype n = row.size();
        // Gaps count towards the width. With width 400, height 100, gap 4 and three ratios of 1.5,
        // two tiles reach 304 and the row stays open; the third brings 458 and closes it.
        if (sum * rowHeight + double(n - 1) * gap < width) continue;
        const double available = width - double(n - 1) * gap;
        const double fill = available / sum;
        const double t = fill >= 40 ? std::min(tallest, fill) : std::min(40.0, tallest);
        const double height = std::floor(t);
        double used = 0;
        for (qsizetype k = 0; k + 1 < n; ++k) {
            const double w = std::floor(row[k] * t);
            used += w;
            sizes.append(QSizeF(w, height));
        }
        // The last tile takes what rounding down left over. In the example above, 392 / 4.5 gives
        // a height of 87 and widths 130, 130 and 132, which with two gaps make 400.
        sizes.append(QSizeF(std::max(20.0, available - used), height));
        row.clear();
        sum = 0;
    }
    for (double r : row)
        sizes.append(QSizeF(std::floor(r * rowHeight), std::floor(rowHeight)));
    return sizes;
}

double defaultAspect(const FileItem& item) {
    return item.kind == FileItem::Kind::folder ? 1.25 : 1.0;
}

double layoutWidth(double clipWidth) {
    // A clip of 33 or less gives 0, which `justify` handles as a width that is not positive.
    return std::max(0.0, clipWidth - 32 - 1);
}

} // namespace MosaicLayout

namespace NameColumnFitting {

double floorWidth(const QString& identifier) {
    if (identifier == QLatin1String("size")) return 84;
    if (identifier == QLatin1String("kind")) return 80;
    return 88;
}

Fit fit(double available, const QList<Column>& others, double nameMinimum) {
    const double room = available - nameMinimum;
    double wantedSum = 0, leastSum = 0, spareSum = 0;
    QList<double> spares;
    for (const Column& c : others) {
        // A column already narrower than its floor has nothing to spare and keeps its width; it is
        // not widened.
        const double least = std::min(c.wanted, floorWidth(c.identifier));
        wantedSum += c.wanted;
        leastSum += least;
        spares.append(c.wanted - least);
        spareSum += c.wanted - least;
    }
    Fit result;
    if (wantedSum > room && spareSum > 0) {
        // Wanted widths 104 for "size" and 160 for "kind" can spare 20 and 80. With room for 214
        // the excess is 50 and the share 0.5, giving 94 and 120. With room below the floors the
        // share is 1 and each column stops at its floor.
        const double excess = wantedSum - std::max(leastSum, room);
        const double share = std::min(excess / spareSum, 1.0);
        for (qsizetype k = 0; k < others.size(); ++k)
            result.widths.append(others[k].wanted - spares[k] * share);
    } else {
        for (const Column& c : others)
            result.widths.append(c.wanted);
    }
    double used = 0;
    for (double w : result.widths)
        used += w;
    // The name column keeps its minimum even when the floors leave less, so the widths can then
    // add up to more than `available`.
    result.nameWidth = std::max(nameMinimum, available - used);
    return result;
}

double chrome(double lastColumnMaxX, double firstColumnMinX, double totalColumnWidths) {
    // Columns of 200 and 90 starting at 10 with 4 between them end at 304; 304 + 10 - 290 = 24,
    // which is both margins and the spacing.
    return lastColumnMaxX + firstColumnMinX - totalColumnWidths;
}

} // namespace NameColumnFitting

} // namespace kestrove
