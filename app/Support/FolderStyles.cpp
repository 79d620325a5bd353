/*
 * Remembers a colour and a symbol per folder as small JSON objects and paints the folder picture
 * that shows them. A read goes from the folder's URL through `style` to `tint` or `icon`, and
 * `icon` passes the colour and symbol on to the glyph drawing. Finished icons are kept by colour
 * and symbol, so folders styled alike share one. `set` writes the memory first and sends its two
 * notices afterwards, so a receiver that reads back at once gets the new style.
 */
#include "Support/FolderStyles.h"

#include "Support/FolderMemory.h"
#include "Support/Look.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <memory>

namespace kestrove {

namespace FolderStyles {

namespace {

FolderMemory& memory() {
    return FolderMemory::shared(QStringLiteral("FolderStyles"), limit);
}

QHash<QString, QIcon>& icons() {
    static QHash<QString, QIcon> cache;
    return cache;
}

QColor colorOrFolder(const std::optional<QString>& name) {
    // An absent or unknown name gives the look's folder colour, or an invalid QColor when the look
    // has none.
    if (auto named = color(name)) return *named;
    return Look::shared().color(u"folder").value_or(QColor());
}

} // namespace

QJsonObject Style::toJson() const {
    QJsonObject object;
    // An unset field leaves no key at all, so it comes back from `fromJson` as unset and not as an
    // empty string.
    if (color) object.insert(QStringLiteral("color"), *color);
    if (symbol) object.insert(QStringLiteral("symbol"), *symbol);
    return object;
}

Style Style::fromJson(const QJsonObject& object) {
    Style style;
    if (const QJsonValue v = object.value(QStringLiteral("color")); v.isString()) style.color = v.toString();
    if (const QJsonValue v = object.value(QStringLiteral("symbol")); v.isString()) style.symbol = v.toString();
    return style;
}

std::optional<Style> style(const QUrl& folder) {
    if (memory().isEmpty()) return std::nullopt;
    // The plain decoded path is tried first, then the key that `set` writes under; the first hit
    // wins.
    if (auto object = memory().entry(FileName::decode(FileUrl::path(folder)))) return Style::fromJson(*object);
    if (auto object = memory().entry(FolderMemory::key(folder))) return Style::fromJson(*object);
    return std::nullopt;
}

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

void set(const std::optional<Style>& style, const QUrl& folder) {
    const bool keep = style && !style->isEmpty();
    memory().set(FolderMemory::key(folder), keep ? std::optional<QJsonObject>(style->toJson()) : std::nullopt);
    Q_EMIT notifier().changed(folder);
    NotificationCenter::shared().post(Preferences::smartFoldersChanged);
}

qsizetype count() {
    return memory().size();
}

std::optional<QColor> color(const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    return Look::shared().color(*name);
}

std::optional<QColor> tint(const QUrl& folder) {
    const auto s = style(folder);
    if (!s) return std::nullopt;
    return color(s->color);
}

std::optional<QIcon> icon(const QUrl& folder) {
    const auto s = style(folder);
    if (!s) return std::nullopt;
    // The bar keeps the halves apart: a colour alone gives "accent|", a symbol alone "|star".
    const QString key = s->color.value_or(QString()) + u'|' + s->symbol.value_or(QString());
    auto it = icons().constFind(key);
    if (it != icons().constEnd()) return *it;
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap goes into the icon. The 3-pixel inset
        // leaves a 58 x 58 square, in which the folder comes out 58 wide and about 47.5 high.
        QPainter painter(&pixmap);
        FolderGlyph::draw(painter, QRectF(0, 0, 64, 64).adjusted(3, 3, -3, -3), colorOrFolder(s->color), s->symbol);
    }
    QIcon result(pixmap);
    icons().insert(key, result);
    return result;
}

void resetForTesting() {
    FolderMemory::resetSharedForTesting();
    icons().clear();
}

} // namespace FolderStyles

namespace FolderGlyph {

Geometry geometry(const QRectF& rect) {
    Geometry g;
    // The body keeps a width to height ratio of 1.22 and is centred: a 100 x 50 rectangle gives a
    // body of 61 x 50 with a front 40 high.
    const double w = std::min(rect.height() * 1.22, rect.width());
    const double h = w / 1.22;
    g.body = QRectF(rect.center().x() - w / 2, rect.center().y() - h / 2, w, h);
    g.radius = std::max(0.12 * w, 2.0);
    // Drawn top-down: the front is the lower 80 % of the body, the tab above it.
    g.front = QRectF(g.body.left(), g.body.bottom() - 0.8 * h, w, 0.8 * h);
    // The tab reaches one radius below the front's top edge, so no gap shows at the front's
    // rounded corner.
    g.tab = QRectF(g.body.left(), g.front.top() - 0.2 * h, 0.42 * w, 0.2 * h + g.radius);
    return g;
}

void draw(QPainter& painter, const QRectF& rect, const QColor& tint, const std::optional<QString>& symbol) {
    const Geometry g = geometry(rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // For a tint channel of 0.5 the tab gets 0.375, and the front runs from 0.6 at the top to 0.5
    // at the bottom.
    const QColor darker = QColor::fromRgbF(tint.redF() * 0.75, tint.greenF() * 0.75, tint.blueF() * 0.75);
    painter.setBrush(darker);
    painter.drawRoundedRect(g.tab, 0.8 * g.radius, 0.8 * g.radius);
    QLinearGradient gradient(g.front.topLeft(), g.front.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(tint.redF() + (1 - tint.redF()) * 0.2,
                                            tint.greenF() + (1 - tint.greenF()) * 0.2,
                                            tint.blueF() + (1 - tint.blueF()) * 0.2));
    gradient.setColorAt(1, tint);
    painter.setBrush(gradient);
    painter.drawRoundedRect(g.front, g.radius, g.radius);
    // These two names would put a folder on a folder, so they add nothing.
    if (symbol && *symbol != u"folder" && *symbol != u"folder.fill") {
        const QIcon icon = Look::shared().symbol(*symbol);
        if (!icon.isNull()) {
            const double side = std::min(0.62 * g.front.width(), 0.66 * g.front.height());
            const QRectF target(g.front.center().x() - side / 2, g.front.center().y() - side / 2, side, side);
            painter.setOpacity(0.95);
            icon.paint(&painter, target.toAlignedRect());
        }
    }
    painter.restore();
}

} // namespace FolderGlyph
} // namespace kestrove
