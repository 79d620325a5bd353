/*
 * Works out the column strip's geometry and compares locations as text, without keeping any state.
 * Column widths pass through clamps and then into one left-to-right walk that places columns,
 * dividers and preview. The containment helpers build on the same normalised key, so their results
 * can be compared directly with one another.
 */
#include "Browser/ColumnView/ColumnLayout.h"

#include <algorithm>

namespace kestrove::ColumnLayout {

double initialWidth(double stored) {
    if (!(stored >= minimumWidth)) return defaultWidth; // NaN too
    return std::min(stored, maximumWidth);
}

double draggedWidth(double width, double delta) {
    return std::max(minimumWidth, std::min(width + delta, maximumWidth));
}

StripFrames frames(const QList<double>& widths, QSizeF visible, bool previewShown) {
    StripFrames result;
    const double height = visible.height();
    double x = 0;
    for (double width : widths) {
        result.columns.append(QRectF(x, 0, width, height));
        x += width;
        // With a first column of 236, x is 236 here: the divider spans 232 to 241 and the next
        // column starts at 237.
        result.dividers.append(QRectF(x - dividerInset, 0, dividerWidth, height));
        x += gap;
    }
    double end = x;
    if (previewShown) {
        // With x at 237, a visible width of 1000 gives a preview of 763; a visible width of 400
        // gives 280, and the strip grows to 517.
        const double width = std::max(visible.width() - x, previewMinimumWidth);
        result.preview = QRectF(x, 0, width, height);
        end = x + width;
    }
    result.strip = QSizeF(std::max(visible.width(), end), height);
    return result;
}

QString key(const QUrl& url) {
    QString text = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    // The root keeps its one "/"; every other location loses its trailing ones.
    const qsizetype pathStart = text.size() - url.path(QUrl::FullyEncoded).size();
    while (text.size() > pathStart + 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

std::optional<QStringList> componentsBelow(const QUrl& folder, const QUrl& url) {
    const QString base = key(folder);
    const QString target = key(url);
    if (target == base) return QStringList();
    // A root key already ends in "/", and a second one would make a prefix that no key below it
    // starts with.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!target.startsWith(prefix)) return std::nullopt;
    return target.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString keyBelow(const QUrl& folder, const QStringList& components, qsizetype count) {
    QString result = key(folder);
    for (qsizetype i = 0; i < count && i < components.size(); ++i) {
        if (!result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
        result += components.at(i);
    }
    return result;
}

} // namespace kestrove::ColumnLayout
