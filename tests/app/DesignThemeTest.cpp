/*
 * Checks the theme layer: how items are sorted into categories, how short dates are worded, how
 * presets are stored and turned into colours, and how meters, tiles and tinted symbols are drawn.
 * Most tests walk a table of inputs and expected results. Colours are looked up by role from the
 * preset applied last, which is shared by the process, so the fixture clears both the settings
 * store and the preset around tests. Tests that change the default locale or the colour scheme put
 * it back themselves.
 */
#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Design/ThemePreset.h"
#include "FileCore/FileItem.h"
#include "platform/UserDefaults.h"

#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using Theme::Category;

namespace {

// Starts each test with no stored theme and no preset loaded, so that a colour or preset applied
// in one test can't reach the next.
class DesignThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetAllForTesting();
        ::unlink(UserDefaults::standard().filePath().constData());
        UserDefaults::resetAllForTesting();
        // Comes after the store is emptied, so the next use of the preset loads from clean
        // settings.
        ThemePreset::resetForTesting();
    }
    void TearDown() override { ThemePreset::resetForTesting(); }
};

// Describes an item without creating anything on disk. The name is read as UTF-8, which the
// accented names in the table depend on.
FileItem item(const char* name, FileItem::Kind kind = FileItem::Kind::file) {
    FileItem i;
    i.parent = QUrl(QStringLiteral("file:///tmp/"));
    i.name = QString::fromUtf8(name);
    i.kind = kind;
    return i;
}

TEST_F(DesignThemeTest, ItemsFallIntoTheirCategory) {
    using K = FileItem::Kind;
    // The kind is weighed before the name: "Photos.app" is an app as a package but a folder as a
    // folder. Extensions ignore case, and only the last one counts, so "backup.1042.md" is a
    // document. A leading dot starts no extension, so ".zip" is other while "a.zip" is an archive.
    // Some whole names win over their extension, as "CMakeLists.txt" does. A symlink named
    // "readme.md" is still a document, but one named "IMG_2.jpg" is other.
    const struct {
        const char* name;
        K kind;
        Category expected;
    } cases[] = {
        {"Photos.app", K::folder, Category::folder},   {"Mail.app", K::package, Category::app},
        {"Mail.APP", K::package, Category::app},       {"Report.pages", K::package, Category::document},
        {"data.json", K::file, Category::code},        {"page.html", K::file, Category::code},
        {"config.yaml", K::file, Category::code},      {"layout.xml", K::file, Category::code},
        {"main.cpp", K::file, Category::code},         {"Cargo.lock", K::file, Category::code},
        {"run.sh", K::file, Category::code},           {"notes.txt", K::file, Category::document},
        {"paper.pdf", K::file, Category::document},    {"sheet.ods", K::file, Category::document},
        {"book.epub", K::file, Category::document},    {"letter.docx", K::file, Category::document},
        {"photo.svg", K::file, Category::image},       {"photo.JPG", K::file, Category::image},
        {"clip.mkv", K::file, Category::video},        {"song.flac", K::file, Category::audio},
        {"Backup.dmg", K::file, Category::archive},    {"src.tar.gz", K::file, Category::archive},
        {"disk.iso", K::file, Category::archive},      {"bundle.zip", K::file, Category::archive},
        {"Makefile", K::file, Category::other},        {"blob.qqqunknown", K::file, Category::other},
        {"readme.md", K::symlink, Category::document}, {"link", K::symlink, Category::other},
        {"tool.AppImage", K::file, Category::app},
        // Names that end alike but whose whole name or start decides.
        {"CMakeLists.txt", K::file, Category::code},   {"ls.1", K::file, Category::document},
        {"a.zip", K::file, Category::archive},         {".zip", K::file, Category::other},
        {"tar.gz", K::file, Category::archive},        {"main.C", K::file, Category::code},
        {"IMG_1.jpg", K::file, Category::image},       {"IMG_2.jpg", K::symlink, Category::other},
        {"Deck.key", K::package, Category::document},   {"backup.1041", K::file, Category::other},
        {"backup.1042.md", K::file, Category::document}, {"setup.1042.toml", K::file, Category::code},
        {"r\xc3\xa9sum\xc3\xa9.JPG", K::file, Category::image},
    };
    // The items differ in name and kind only, so those two must account for the category.
    // Neighbours such as "IMG_1.jpg" and "IMG_2.jpg" share an extension but not a result.
    for (const auto& c : cases)
        EXPECT_EQ(Theme::category(item(c.name, c.kind)), c.expected) << c.name;
}

TEST_F(DesignThemeTest, CategoryNamesMatchExactly) {
    EXPECT_EQ(Theme::categoryFromString(u"image"), Category::image);
    EXPECT_EQ(Theme::categoryFromString(u"Image"), std::nullopt);
    // Walks allCategories, so a category added there must have a name that converts back to it.
    for (Category c : Theme::allCategories)
        EXPECT_EQ(Theme::categoryFromString(Theme::toString(c)), c);
}

// Local times of a fixed "now": Wednesday 18 March 2026, 00:20.
Date local(int year, int month, int day, int hour, int minute, double seconds = 0) {
    // Built in local time, so the clock times expected in the tables hold in whichever time zone
    // the test runs. Seconds are added separately because they may be fractional or negative.
    const QDateTime dt(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
    return Date::fromDateTime(dt).addingSeconds(seconds);
}

TEST_F(DesignThemeTest, ShortDatesFollowTheAgeRules) {
    // Twenty past midnight puts yesterday only minutes away, which separates the rules that count
    // elapsed time from those that look at the calendar day.
    const Date now = local(2026, 3, 18, 0, 20);
    // The test's locale is C, written as American English.
    const auto form = [&](Date d, const char* pattern) {
        return QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(d.toDateTime().toLocalTime(), QString::fromLatin1(pattern));
    };
    // The dash stands for a missing date and also for times up to one second after the Unix epoch;
    // from two seconds on, the date is written out.
    const QString dash = QStringLiteral("\u2014");
    // Under a minute is "Just now", and minutes are rounded down: 3599 seconds are 59.98 minutes,
    // so 59. From an hour on the calendar day decides, so 03:20 today still reads "Today" though
    // it lies three hours ahead. 518400 seconds are 6 * 86400, just too old for the weekday form.
    // Another year adds the year.
    const struct {
        std::optional<Date> date;
        QString expected;
    } cases[] = {
        {std::nullopt, dash},
        {Date::fromUnix(0.0), dash},
        {Date::fromUnix(1.0), dash},
        {Date::fromUnix(2.0), form(Date::fromUnix(2.0), "MMM d, yyyy")},
        {now.addingSeconds(-59.9), QStringLiteral("Just now")},
        {now.addingSeconds(-60), QStringLiteral("1 min ago")},
        {now.addingSeconds(-3599), QStringLiteral("59 min ago")},
        // 23:40 yesterday is still counted in minutes.
        {now.addingSeconds(-40 * 60), QStringLiteral("40 min ago")},
        {local(2026, 3, 18, 3, 20), QStringLiteral("Today 03:20")},
        {local(2026, 3, 17, 10, 0), QStringLiteral("Yesterday 10:00")},
        {local(2026, 3, 15, 9, 5), form(local(2026, 3, 15, 9, 5), "ddd HH:mm")},
        // Exactly six days old, not yesterday: the day and month.
        {now.addingSeconds(-518400), form(now.addingSeconds(-518400), "MMM d")},
        // A future day never takes the weekday form.
        {local(2026, 3, 20, 9, 0), form(local(2026, 3, 20, 9, 0), "MMM d")},
        {local(2025, 12, 1, 9, 0), form(local(2025, 12, 1, 9, 0), "MMM d, yyyy")},
    };
    // The current time is passed in, so the results don't depend on the real clock.
    for (const auto& c : cases)
        EXPECT_EQ(Theme::shortDate(c.date, now), c.expected)
            << (c.date ? c.date->unixSeconds() - now.unixSeconds() : 0.0);
}

// Older dates are written in the locale's own order and words, with the
// day's dot in German.
TEST_F(DesignThemeTest, ShortDatesFollowTheLocale) {
    const Date now = local(2026, 3, 18, 0, 20);
    // The age picks the form and the locale writes it. With "now" on 18 March 2026, 5 March 2024
    // is in another year and keeps its year, 5 March 2026 drops it, and 15 March, three days back,
    // gives the weekday and the time.
    const struct {
        QLocale locale;
        Date date;
        QString expected;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), local(2024, 3, 5, 9, 0), QStringLiteral("5. März 2024")},
        {QLocale(QLocale::German, QLocale::Germany), local(2026, 3, 5, 9, 0), QStringLiteral("5. März")},
        {QLocale(QLocale::German, QLocale::Germany), local(2026, 3, 15, 9, 5), QStringLiteral("So., 09:05")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), local(2024, 3, 5, 9, 0), QStringLiteral("5 Mar 2024")},
        {QLocale(QLocale::English, QLocale::UnitedStates), local(2024, 3, 5, 9, 0), QStringLiteral("Mar 5, 2024")},
    };
    for (const auto& c : cases) {
        // shortDate takes no locale argument, so the language has to be set as the process
        // default.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(Theme::shortDate(c.date, now), c.expected) << c.locale.name().toStdString();
    }
    // The age-rule test expects C-locale wording, so the default must go back. The checks above
    // are EXPECT, not ASSERT, so a failing row still reaches this line.
    QLocale::setDefault(QLocale::c());
}

TEST_F(DesignThemeTest, MeterFillsAtLeastARoundDot) {
    // With a width of 200 and a height of 6, a fraction of 0.001 would fill 0.2, too narrow for
    // round ends, so it is raised to 6. Zero, negative and NaN fractions fill nothing, and
    // anything above 1 stops at 200.
    const struct {
        double fraction, expected;
    } cases[] = {{0.001, 6}, {0.5, 100}, {0, 0}, {-1, 0}, {std::nan(""), 0}, {1, 200}, {2.5, 200}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MeterView::filledWidth(c.fraction, 200, 6), c.expected) << c.fraction;
}

TEST_F(DesignThemeTest, ATileIsDrawnWhereAndAsLargeAsEachPaintAsks) {
    // One tile painted again and again, as a view repaints it: each time at
    // its own place, size and scale, a square centred in the rectangle.
    const QIcon tile = Theme::tile(QStringLiteral("folder.fill"), QColor(255, 0, 0), 22);
    // The first and last rows use the same rectangle at different scales, so a picture kept from
    // the first paint would be caught if it were reused for the last.
    const struct {
        QRect rect;
        qreal scale;
    } cases[] = {
        {{4, 6, 22, 22}, 1}, {{30, 10, 22, 22}, 1}, // the same size elsewhere
        {{2, 2, 40, 40}, 1},                        // another size
        {{10, 20, 30, 22}, 1},                      // wider than tall
        {{4, 6, 22, 22}, 2},                        // the first again, at twice the scale
    };
    for (const auto& c : cases) {
        QImage image(QSize(64, 64) * c.scale, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in logical units while the image holds scale times
        // as many pixels each way, so the same rectangles serve every scale.
        image.setDevicePixelRatio(c.scale);
        image.fill(Qt::black);
        QPainter p(&image);
        tile.paint(&p, c.rect);
        p.end();
        // The tile takes the shorter side and is centred along the longer one. For {10, 20, 30,
        // 22} the side is 22 and the box starts at x = 10 + (30 - 22) / 2 = 14, y = 20.
        const int side = std::min(c.rect.width(), c.rect.height());
        const QRect box(c.rect.x() + (c.rect.width() - side) / 2, c.rect.y() + (c.rect.height() - side) / 2, side,
                        side);
        const auto at = [&](double x, double y) { return image.pixel(int(x * c.scale), int(y * c.scale)); };
        // Left of the symbol, inside the tile: the tile's red.
        const QRgb inside = at(box.x() + 0.15 * side, box.center().y());
        // The bounds are loose on purpose of shading and blending: the pixel has to be clearly
        // red, not one exact red.
        EXPECT_GT(qRed(inside), 200) << c.rect.x() << "," << c.rect.y() << " x" << c.scale;
        EXPECT_LT(qGreen(inside), 80) << c.rect.x() << "," << c.rect.y() << " x" << c.scale;
        // Just outside the square on each side, and outside the rectangle: untouched.
        for (const QPointF& out : {QPointF(box.x() - 1, box.center().y()), QPointF(box.right() + 1.5, box.center().y()),
                                   QPointF(box.center().x(), box.y() - 1), QPointF(box.center().x(), box.bottom() + 1.5)})
            if (out.x() >= 0 && out.y() >= 0) {
                // QRect::right() is x + width - 1, hence the 1.5. For a box at x = 4, 22 wide,
                // right() is 25 and the probe at 26.5 reads pixel 26, the first one outside; at
                // scale 2 it reads pixel 53, past the edge at 52.
                EXPECT_EQ(at(out.x(), out.y()), qRgb(0, 0, 0))
                    << c.rect.x() << "," << c.rect.y() << " x" << c.scale << " at " << out.x() << ","
                    << out.y();
            }
    }
}

TEST_F(DesignThemeTest, PresetColoursResolveFromTheCurrentPreset) {
    const auto rgba = [](uint32_t rgb, double alpha) { return ThemePreset::rgb(rgb, alpha); };
    const ThemePreset ocean = *ThemePreset::withID(QStringLiteral("ocean"));
    const ThemePreset graphite = *ThemePreset::withID(QStringLiteral("graphite"));
    // Rows refer to the presets above by reference, so those have to outlive the table. Graphite's
    // glows are weakened to 35%: its first glow in the dark has alpha 0.22 * 0.35 = 0.077.
    const struct {
        const ThemePreset& preset;
        Theme::Role role;
        bool dark;
        QColor expected;
    } cases[] = {
        {ocean, Theme::Role::accent, false, rgba(0x0284C7, 1)},
        {ocean, Theme::Role::accent, true, rgba(0x38BDF8, 1)},
        {ocean, Theme::Role::accentSoft, false, rgba(0x0284C7, 0.10)},
        {ocean, Theme::Role::accentSoft, true, rgba(0x38BDF8, 0.16)},
        {ocean, Theme::Role::stage, true, rgba(0x0B1016, 1)},
        {ocean, Theme::Role::stageGlowA, false, rgba(0x0EA5E9, 0.16)},
        {ocean, Theme::Role::stageGlowB, true, rgba(0x14B8A6, 0.12)},
        {graphite, Theme::Role::stageGlowA, true, rgba(0x71717A, 0.22 * 0.35)},
        {graphite, Theme::Role::stageGlowB, false, rgba(0x71717A, 0.10 * 0.35)},
        {graphite, Theme::Role::canvas, true, rgba(0x1A1A1F, 1)},
    };
    for (const auto& c : cases) {
        // Theme::color takes no preset and answers from the one applied last, so each row applies
        // its own first.
        ThemePreset::apply(c.preset);
        const QColor got = Theme::color(c.role, c.dark);
        // rgb() leaves alpha out, so alpha is compared on its own, with a tolerance for the
        // rounding of stored colour channels.
        EXPECT_EQ(got.rgb(), c.expected.rgb()) << c.preset.id.toStdString() << int(c.role);
        EXPECT_NEAR(got.alphaF(), c.expected.alphaF(), 0.005) << c.preset.id.toStdString() << int(c.role);
    }
    // A colour kept by a view follows a later change of preset.
    const Theme::DynamicColor kept = Theme::Role::accent;
    ThemePreset::apply(ocean);
    EXPECT_EQ(kept.resolve(false).rgb(), rgba(0x0284C7, 1).rgb());
    ThemePreset::apply(graphite);
    EXPECT_EQ(kept.resolve(false).rgb(), rgba(0x3F3F46, 1).rgb());
}

TEST_F(DesignThemeTest, StoredThemeLoadsByExactID) {
    // Identifiers match exactly: "Ocean" with a capital, an unknown name or a number all give the
    // default, indigo.
    const struct {
        std::optional<QJsonValue> stored;
        const char* expected;
    } cases[] = {
        {std::nullopt, "indigo"},
        {QJsonValue(QStringLiteral("mint")), "mint"},
        {QJsonValue(QStringLiteral("Ocean")), "indigo"},
        {QJsonValue(QStringLiteral("teal")), "indigo"},
        {QJsonValue(3), "indigo"},
    };
    for (const auto& c : cases) {
        if (c.stored)
            UserDefaults::standard().setValue(ThemePreset::settingKey, *c.stored);
        else
            UserDefaults::standard().remove(ThemePreset::settingKey);
        // Drops the preset loaded for the row before; without it cached() would not have to look
        // at the value just stored.
        ThemePreset::resetForTesting();
        EXPECT_EQ(ThemePreset::cached().id, QLatin1String(c.expected));
    }
    // An unknown stored value stays as it is until a preset is applied.
    EXPECT_EQ(UserDefaults::standard().value(ThemePreset::settingKey), QJsonValue(3));
}

TEST_F(DesignThemeTest, ApplyingStoresRepaintsAndPostsOnceEachTime) {
    int posts = 0;
    const QMetaObject::Connection token =
        QObject::connect(&ThemePresetNotifier::shared(), &ThemePresetNotifier::changed, [&] { ++posts; });
    const ThemePreset rose = *ThemePreset::withID(QStringLiteral("rose"));
    ThemePreset::apply(rose);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(UserDefaults::standard().stringValue(ThemePreset::settingKey), QStringLiteral("rose"));
    EXPECT_EQ(ThemePreset::cached(), rose);
    // Applying the preset already in use still notifies, so listeners must cope with a change that
    // changes nothing.
    ThemePreset::apply(rose);
    EXPECT_EQ(posts, 2);
    // The notifier is shared and outlives posts, which the lambda holds by reference.
    QObject::disconnect(token);
}

} // namespace

TEST_F(DesignThemeTest, APageKeepsTheCanvasColourAcrossASchemeChange) {
    Appearance& appearance = Appearance::shared();
    const Appearance::Scheme before = appearance.scheme();
    QWidget page;
    Appearance::keepCanvas(&page);
    QList<QColor> seen;
    for (const Appearance::Scheme scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        // The page's palette is read straight after force() with no events processed in between,
        // so keepCanvas has to update the page during the scheme change.
        appearance.force(scheme);
        seen.append(Theme::canvas());
        EXPECT_EQ(page.palette().color(QPalette::Window), seen.last());
    }
    EXPECT_NE(seen[0], seen[1]); // the canvas really differs between the schemes
    // Appearance is shared by the process, so a scheme left forced would change the colours later
    // tests see.
    appearance.force(before);
}

// The server kinds', the terminal's and the pages' check symbols are glyphs
// once tinted, as the globe beside them is: not missing, and not a
// full-colour icon filled solid.
TEST_F(DesignThemeTest, TintedSymbolsAreGlyphsNotSolidSquares) {
    Symbols::install();
    // Without an icon theme there is nothing to tint, so the test is skipped instead of failing on
    // machines that lack one.
    if (Symbols::icon(QStringLiteral("globe")).isNull()) GTEST_SKIP() << "no icon theme installed";
    for (const char* name : {"globe", "shippingbox", "terminal", "terminal.fill", "checkmark.circle.fill"}) {
        SCOPED_TRACE(name);
        const QPixmap glyph =
            HeaderPalette::tinted(Symbols::icon(QString::fromLatin1(name)), Qt::red, 16, 1.0);
        ASSERT_FALSE(glyph.isNull());
        const QImage image = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
        // Counts pixels with alpha under 32, about an eighth of full, so faint edges count as
        // clear. More than a fifth must be clear: in a 16 by 16 image that is over 256 / 5 = 51
        // pixels. An icon filled edge to edge would have almost none.
        int clear = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) < 32) ++clear;
        EXPECT_GT(clear, image.width() * image.height() / 5);
    }
}
