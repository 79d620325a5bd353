#include "Design/Theme.h"

#include "Design/Appearance.h"
#include "Design/Symbols.h"
#include "Design/ThemePreset.h"
#include "FileCore/ContentTypes.h"
#include "FileCore/FileItem.h"
#include "FileCore/LocaleDates.h"
#include "Support/Look.h"
#include "Support/Preferences.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QSet>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace kestrove::Theme {

namespace {

struct Pair {
    QRgb light, dark;
};

Pair pair(Category category) {
    switch (category) {
    case Category::folder:
        return {0x3B82F6, 0x60A5FA};
    case Category::image:
        return {0xEC4899, 0xF472B6};
    case Category::video:
        return {0x8B5CF6, 0xA78BFA};
    case Category::audio:
        return {0xF59E0B, 0xFBBF24};
    case Category::document:
        return {0x4F46E5, 0x8B93FF};
    case Category::code:
        return {0x10B981, 0x34D399};
    case Category::archive:
        return {0xA16207, 0xD4A15A};
    case Category::app:
        return {0x0EA5E9, 0x38BDF8};
    case Category::other:
        return {0x9CA3AF, 0x6B7280};
    }
    return {0x9CA3AF, 0x6B7280};
}

bool currentlyDark() {
    return Appearance::shared().isDark();
}

QColor gray(int value, double alpha) {
    QColor c(value, value, value);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

QString toString(Category category) {
    static const char* const names[] = {"folder", "image",   "video", "audio", "document",
                                        "code",   "archive", "app",   "other"};
    return QString::fromLatin1(names[size_t(category)]);
}

std::optional<Category> categoryFromString(QStringView text) {
    for (Category c : allCategories)
        if (text == toString(c)) return c;
    return std::nullopt;
}

QColor color(Category category, bool dark) {
    const Pair p = pair(category);
    return QColor::fromRgb(dark ? p.dark : p.light);
}

QColor color(Category category) {
    return color(category, currentlyDark());
}

// MARK: palette

namespace {

std::atomic<bool> contrastWanted = false;

// The palette roles under a high-contrast theme: the application palette's
// own colours, which such a theme sets, so every text stands out fully.
std::optional<QColor> contrastColor(Role role) {
    if (!contrastWanted.load(std::memory_order_relaxed) || !qobject_cast<QApplication*>(qApp))
        return std::nullopt;
    const QPalette palette = QApplication::palette();
    switch (role) {
    case Role::accent:
        return palette.color(QPalette::Highlight);
    case Role::accentSoft:
        return withAlpha(palette.color(QPalette::Highlight), 0.35);
    case Role::canvas:
        return palette.color(QPalette::Base);
    case Role::stage:
    case Role::panel:
        return palette.color(QPalette::Window);
    case Role::stageGlowA:
    case Role::stageGlowB:
        return QColor(Qt::transparent);
    case Role::cardBorder:
    case Role::hairline:
        return palette.color(QPalette::WindowText);
    case Role::chip:
    case Role::chipHover:
        return palette.color(QPalette::Button);
    case Role::secondaryText:
    case Role::tertiaryText:
    case Role::inactiveTabText:
        return palette.color(QPalette::WindowText);
    }
    return std::nullopt;
}

} // namespace

void setHighContrast(bool on) {
    contrastWanted.store(on, std::memory_order_relaxed);
}

QColor color(Role role, bool dark) {
    if (const std::optional<QColor> contrast = contrastColor(role)) return *contrast;
    switch (role) {
    case Role::accent:
    case Role::accentSoft:
    case Role::stage:
    case Role::stageGlowA:
    case Role::stageGlowB: {
        const ThemePreset& p = ThemePreset::cached();
        switch (role) {
        case Role::accent:
            return ThemePreset::rgb(dark ? p.accentDark : p.accentLight);
        case Role::accentSoft:
            return ThemePreset::rgb(dark ? p.accentDark : p.accentLight, dark ? 0.16 : 0.10);
        case Role::stage:
            return ThemePreset::rgb(dark ? p.stageDark : p.stageLight);
        case Role::stageGlowA:
            return ThemePreset::rgb(p.glowA, (dark ? 0.22 : 0.16) * p.glow);
        default:
            return ThemePreset::rgb(p.glowB, (dark ? 0.12 : 0.10) * p.glow);
        }
    }
    case Role::canvas:
        return QColor::fromRgb(dark ? 0x1A1A1F : 0xFFFFFF);
    case Role::panel:
        return QColor::fromRgb(dark ? 0x1F1F23 : 0xF5F5F7);
    case Role::cardBorder:
        return dark ? gray(255, 0.09) : gray(0, 0.06);
    case Role::hairline:
        return dark ? gray(255, 0.08) : gray(0, 0.07);
    case Role::chip:
        return dark ? gray(255, 0.07) : gray(0, 0.045);
    case Role::chipHover:
        return dark ? gray(255, 0.12) : gray(0, 0.08);
    // The desktop's secondary and tertiary label colours; secondary text is
    // body text and stands out at least 4.5 to 1 on the canvas and panels.
    case Role::secondaryText:
        return dark ? gray(255, 0.55) : gray(0, 0.58);
    case Role::tertiaryText:
        return dark ? gray(255, 0.25) : gray(0, 0.26);
    case Role::inactiveTabText:
        return dark ? gray(255, 0.78) : gray(0, 0.68);
    }
    return Qt::transparent;
}

QColor color(Role role) {
    return color(role, currentlyDark());
}

DynamicColor::DynamicColor(const QColor& fixed) : m_provider([fixed](bool) { return fixed; }) {}

DynamicColor::DynamicColor(Role role) : m_provider([role](bool dark) { return color(role, dark); }) {}

QColor DynamicColor::resolve() const {
    return m_provider(currentlyDark());
}

DynamicColor dynamic(const QColor& light, const QColor& dark) {
    return DynamicColor([light, dark](bool isDark) { return isDark ? dark : light; });
}

// MARK: fonts

double fontScale(double systemPoints) {
    constexpr double usual = 10;
    return systemPoints > usual ? systemPoints / usual : 1.0;
}

double fontScale() {
    const QFont font = QApplication::font();
    return fontScale(font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0);
}

QFont systemFont(double points, QFont::Weight weight) {
    // One design point is one device-independent pixel; Qt's points are 1/72
    // inch at 96 logical dots per inch.
    QFont font = QApplication::font();
    font.setPointSizeF(points * 72.0 / 96.0 * fontScale());
    font.setWeight(weight);
    return font;
}

QFont titleFont() {
    return systemFont(22, QFont::Bold);
}

QFont subtitleFont() {
    return systemFont(12);
}

QFont rowFont() {
    return systemFont(13);
}

QFont metaFont() {
    // Qt 6.4 cannot ask a font for tabular digits; the common desktop fonts
    // (Noto Sans, Cantarell, DejaVu Sans) draw their digits at one width.
    return systemFont(12);
}

QFont sectionFont() {
    return systemFont(10.5, QFont::DemiBold);
}

// MARK: focus

QColor focusRing() {
    return accent();
}

void drawFocusRing(QPainter& painter, const QWidget* widget, const QRectF& rect, double radius) {
    if (!widget || !widget->hasFocus()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focusRing(), 2));
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1),
                            std::max(0.0, radius - 1));
    painter.restore();
}

// MARK: categories

namespace {

const QSet<QString>& applicationTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/x-executable"), QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/vnd.appimage"), QStringLiteral("application/x-desktop"),
        QStringLiteral("application/vnd.flatpak"),
    };
    return types;
}

const QSet<QString>& documentTypes() {
    // PDF, presentations and spreadsheets; text is tested apart.
    static const QSet<QString> types = {
        QStringLiteral("application/pdf"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.apple.keynote"),
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.apple.numbers"),
    };
    return types;
}

// The extensions the rule names itself, beside the types the database gives.
constexpr QLatin1StringView archiveExtensions[] = {
    QLatin1StringView("zip"), QLatin1StringView("gz"), QLatin1StringView("tgz"), QLatin1StringView("7z"),
    QLatin1StringView("rar"), QLatin1StringView("xz"), QLatin1StringView("bz2"), QLatin1StringView("dmg")};
constexpr QLatin1StringView codeExtensions[] = {QLatin1StringView("toml"), QLatin1StringView("css"),
                                                QLatin1StringView("html"), QLatin1StringView("lock")};
constexpr QLatin1StringView documentExtensions[] = {
    QLatin1StringView("doc"),  QLatin1StringView("docx"), QLatin1StringView("pages"), QLatin1StringView("key"),
    QLatin1StringView("numbers"), QLatin1StringView("xlsx"), QLatin1StringView("pptx"), QLatin1StringView("md"),
    QLatin1StringView("rtf"),  QLatin1StringView("epub")};

template <size_t n> bool inList(const QString& extension, const QLatin1StringView (&list)[n]) {
    for (const QLatin1StringView e : list)
        if (extension.size() == e.size() && extension == e) return true;
    return false;
}

bool isNamedExtension(const QString& extension) {
    return extension == u"app" || inList(extension, archiveExtensions) || inList(extension, codeExtensions) ||
           inList(extension, documentExtensions) || ContentTypes::isSourceExtension(extension);
}

// The item's extension when the rule names it, else none: the rule reads
// nothing else of the extension, so that names whose extensions it doesn't
// name ("backup.1041") can share an answer.
QString namedExtension(const FileItem& item) {
    QString ext = item.pathExtension();
    return isNamedExtension(ext) ? ext : QString();
}

// The rule itself: one call to the type database.
Category categoryByType(const FileItem& item) {
    using namespace ContentTypes;
    const QString ext = namedExtension(item);
    if (item.kind == FileItem::Kind::package) return ext == u"app" ? Category::app : Category::document;
    // A name whose extension no type claims has no content type here; like a
    // type that conforms to nothing, it is judged by its extension alone.
    const std::optional<QMimeType> type = item.contentType();
    const QString typeName = type && type->isValid() ? type->name() : QString();
    const QStringList names = type && type->isValid() ? lineage(*type) : QStringList();
    if (anyStartsWith(names, QLatin1StringView("image/"))) return Category::image;
    if (anyStartsWith(names, QLatin1StringView("video/"))) return Category::video;
    if (anyStartsWith(names, QLatin1StringView("audio/"))) return Category::audio;
    if (archiveTypes().contains(typeName) || inList(ext, archiveExtensions)) return Category::archive;
    // JSON, XML and YAML count as code here.
    if (anyIn(names, sourceCodeTypes()) || anyIn(names, dataFormatTypes()) || isSourceExtension(ext) ||
        inList(ext, codeExtensions))
        return Category::code;
    if (applicationTypes().contains(typeName)) return Category::app;
    if (names.contains(QStringLiteral("text/plain")) || anyIn(names, documentTypes()) ||
        inList(ext, documentExtensions))
        return Category::document;
    return Category::other;
}

// What the rule reads of an item besides its kind: whether the name has an
// extension (without one the database is not asked), the end of the name
// that decides its types and the extension when the rule names it; none
// when more of the name matters. Whether that end is the whole name is part
// of it: the database names a name that is all ending apart.
bool categoryKey(const FileItem& item, QString& key) {
    const QString& name = item.name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    qsizetype end = 0;
    // The named extension as namedExtension() gives it, plain text lower-cased in place.
    thread_local QString ext;
    ext.resize(0);
    if (hasExtension) {
        const std::optional<qsizetype> deciding = ContentTypes::typeDecidingEnd(name);
        if (!deciding) return false;
        end = *deciding;
        const QStringView raw = QStringView(name).mid(dot + 1);
        bool plain = true;
        for (const QChar c : raw)
            plain = plain && c.unicode() < 0x80;
        if (plain) {
            ext.resize(raw.size());
            char16_t* out = reinterpret_cast<char16_t*>(ext.data());
            for (qsizetype i = 0; i < raw.size(); ++i) {
                const char16_t c = raw[i].unicode();
                out[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            }
            if (!isNamedExtension(ext)) ext.resize(0);
        } else {
            ext = namedExtension(item);
        }
    }
    key.resize(3 + end + ext.size());
    QChar* out = key.data();
    *out++ = QChar(u'0' + char16_t(item.kind));
    *out++ = !hasExtension ? u'-' : end == name.size() ? u'=' : u'+';
    out = std::copy_n(ext.constData(), ext.size(), out);
    *out++ = u'/'; // no extension holds one
    std::copy_n(name.constData() + name.size() - end, end, out);
    return true;
}

// Answers by the key, kept for the process: a large folder asks about
// thousands of names that end alike, on several threads at once. Each
// thread keeps the answers it used, in front of the shared ones.
// Names that end in ever new ways (numbered extensions) empty them now and then.
struct CategoryCache {
    static constexpr qsizetype mostShared = 65536;
    static constexpr qsizetype mostPerThread = 4096;
    std::mutex lock;
    QHash<QString, Category> shared;
};

CategoryCache& categoryCache() {
    static CategoryCache cache;
    return cache;
}

} // namespace

Category category(const FileItem& item) {
    if (item.kind == FileItem::Kind::folder) return Category::folder;
    thread_local QString key;
    thread_local QHash<QString, Category> mine;
    if (!categoryKey(item, key)) return categoryByType(item);
    if (const auto known = mine.constFind(key); known != mine.constEnd()) return *known;
    const QString stored(key.constData(), key.size());
    CategoryCache& cache = categoryCache();
    std::optional<Category> answer;
    {
        std::lock_guard guard(cache.lock);
        if (const auto known = cache.shared.constFind(stored); known != cache.shared.constEnd()) answer = *known;
    }
    if (!answer) {
        answer = categoryByType(item);
        std::lock_guard guard(cache.lock);
        if (cache.shared.size() >= CategoryCache::mostShared) cache.shared.clear();
        cache.shared.insert(stored, *answer);
    }
    if (mine.size() >= CategoryCache::mostPerThread) mine.clear();
    mine.insert(stored, *answer);
    return *answer;
}

// MARK: dates

QString shortDate(const std::optional<Date>& date) {
    return shortDate(date, Date::now());
}

QString shortDate(const std::optional<Date>& date, Date now) {
    if (!date || date->unixSeconds() <= 1.0) return QStringLiteral("\u2014");
    const double age = now.secondsSince(*date);
    if (age >= 0 && age < 60) return L("Just now");
    if (age >= 60 && age < 3600) return L("%1 min ago", int(age / 60));
    const QDateTime when = date->toDateTime().toLocalTime();
    const QDate today = now.toDateTime().toLocalTime().date();
    const QString time = when.toString(QStringLiteral("HH:mm"));
    if (when.date() == today) return L("Today %1", time);
    if (when.date() == today.addDays(-1)) return L("Yesterday %1", time);
    // The other forms in the locale's own order and words, made once per
    // locale and thread.
    struct Forms {
        QLocale locale;
        LocaleDates::Pattern weekday{"EEEHHmm", locale}, dayMonth{"dMMM", locale}, full{"dMMMy", locale};
    };
    thread_local std::unique_ptr<Forms> forms;
    const QLocale locale;
    if (!forms || forms->locale != locale) forms.reset(new Forms{locale});
    if (age >= 0 && age < 518400) return forms->weekday.format(when);
    if (when.date().year() == today.year()) return forms->dayMonth.format(when);
    return forms->full.format(when);
}

// MARK: tiles

namespace {

// Draws the tile at whatever size and scale it is asked for.
class TileEngine : public QIconEngine {
public:
    TileEngine(QString symbol, QColor color, double symbolShare)
        : m_symbol(std::move(symbol)), m_color(std::move(color)), m_share(symbolShare) {}

    // Views paint their icons again at every repaint: a tile drawn at a
    // plain position is copied from the drawing kept for its size and scale.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        if (painter->worldTransform().type() > QTransform::TxTranslate || rect.isEmpty()) {
            draw(painter, rect);
            return;
        }
        painter->drawPixmap(rect.topLeft(), scaledPixmap(rect.size(), mode, state, scale));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        for (const QPixmap& kept : std::as_const(m_drawn))
            if (kept.devicePixelRatio() == scale && kept.size() == size * scale) return kept;
        QPixmap out(size * scale);
        out.setDevicePixelRatio(scale);
        out.fill(Qt::transparent);
        QPainter p(&out);
        draw(&p, QRect(QPoint(), size));
        p.end();
        // A few sizes at most are asked of one tile.
        if (m_drawn.size() >= 4) m_drawn.removeFirst();
        m_drawn.append(out);
        return out;
    }

    QIconEngine* clone() const override { return new TileEngine(m_symbol, m_color, m_share); }

    static QColor blendTowardsWhite(const QColor& c, double share) {
        if (!c.isValid()) return c;
        const QColor rgb = c.toRgb();
        return QColor::fromRgbF(float(rgb.redF() + (1 - rgb.redF()) * share),
                                float(rgb.greenF() + (1 - rgb.greenF()) * share),
                                float(rgb.blueF() + (1 - rgb.blueF()) * share), rgb.alphaF());
    }

private:
    void draw(QPainter* painter, const QRect& rect) {
        const double side = std::min(rect.width(), rect.height());
        const QRectF box(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                         side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(box, 0.27 * side, 0.27 * side);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, blendTowardsWhite(m_color, 0.18));
        fill.setColorAt(1, m_color);
        painter->fillPath(shape, fill);
        const QIcon symbol = Symbols::icon(m_symbol);
        const int glyph = int(std::round(m_share * side));
        if (!symbol.isNull() && glyph > 0) {
            const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            QPixmap white = symbol.pixmap(QSize(glyph, glyph), scale);
            if (!white.isNull()) {
                QPainter tint(&white);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(white.rect(), Qt::white);
                tint.end();
                const QSizeF natural = QSizeF(white.size()) / white.devicePixelRatio();
                painter->drawPixmap(QRectF(box.center().x() - natural.width() / 2,
                                           box.center().y() - natural.height() / 2, natural.width(),
                                           natural.height()),
                                    white, white.rect());
            }
        }
        painter->restore();
    }

    QString m_symbol;
    QColor m_color;
    double m_share;
    QList<QPixmap> m_drawn;
};

} // namespace

QIcon tile(const QString& symbol, const QColor& color, double size, double symbolShare) {
    Q_UNUSED(size); // the engine draws at the size it is asked for
    return QIcon(new TileEngine(symbol, color, symbolShare));
}

QIcon tile(const QString& symbol, const QColor& color, double size) {
    return tile(symbol, color, size, 0.48);
}

} // namespace kestrove::Theme

namespace kestrove {

namespace {

// The look the services draw with: this theme under the current appearance.
class ThemeLook final : public Look {
public:
    bool isDark() const override { return Appearance::shared().isDark(); }
    std::optional<QColor> color(QStringView name) const override {
        if (name == u"accent") return Theme::accent();
        if (const auto category = Theme::categoryFromString(name)) return Theme::color(*category);
        return std::nullopt;
    }
    QIcon symbol(const QString& name) const override { return Symbols::icon(name); }
};

const bool themeIsTheLook = (Look::setMaker([]() -> Look& {
                                 static ThemeLook look;
                                 return look;
                             }),
                             true);

} // namespace

} // namespace kestrove
