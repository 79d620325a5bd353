/*
 * Checks the column view's arithmetic and text without opening a window or touching the disk. The
 * layout tests go from splitting a URL into the levels below a folder, through rebuilding a key
 * for each level, to limiting widths and placing columns, dividers and preview in the strip. The
 * last test covers the badge and the summary that the preview shows. Most are tables of inputs and
 * results, so a new edge case is usually one more row.
 */
#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ColumnView/ColumnPreview.h"
#include "platform/FileUrl.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrove;

namespace {

// Takes raw bytes so that a path may hold bytes that are not valid UTF-8; the flag marks the URL
// as a folder's.
QUrl local(const char* path, bool folder = false) {
    return FileUrl::fromPath(QByteArray(path), folder);
}

} // namespace

TEST(ColumnLayout, AURLLiesBelowAFolderOnlyAfterAWholeComponent) {
    struct Case {
        QUrl folder;
        QUrl url;
        // Two results must stay apart: an empty list means the URL is the folder itself, and no
        // value means it does not lie inside the folder at all.
        std::optional<QStringList> expected;
    };
    const QUrl remoteRoot(
        QStringLiteral("kestrove-remote:/.kestrove-remote/6a1c3a54-8f3e-4c55-9d62-1f3b7b9b2a10/"));
    const QUrl remoteItem(
        QStringLiteral("kestrove-remote:/.kestrove-remote/6a1c3a54-8f3e-4c55-9d62-1f3b7b9b2a10/docs/a.txt"));
    const QList<Case> cases = {
        {local("/a/b", true), local("/a/b/c"), QStringList{"c"}},
        {local("/a/b", true), local("/a/b/c/d/", true), QStringList{"c", "d"}},
        {local("/a/b"), local("/a/b/c"), QStringList{"c"}}, // the folder without its "/"
        {local("/a/b", true), local("/a/b", true), QStringList{}},
        {local("/a/b", true), local("/a/b"), QStringList{}},
        {local("/a/b", true), local("/a/bc"), std::nullopt}, // a plain prefix is not a parent
        {local("/a/b", true), local("/a/bc/d"), std::nullopt},
        {local("/a/b", true), local("/a"), std::nullopt},
        {local("/a/b", true), local("/x/a/b/c"), std::nullopt},
        {local("/", true), local("/etc/hosts"), QStringList{"etc", "hosts"}},
        {local("/", true), local("/", true), QStringList{}},
        // Names that are not valid UTF-8 stay as their encoded bytes.
        {local("/a", true),
         FileUrl::fromPath(QByteArray("/a/b\xff"
                                      "c/d")),
         QStringList{"b%FFc", "d"}},
        {remoteRoot, remoteItem, QStringList{"docs", "a.txt"}},
        {remoteRoot, local("/docs/a.txt"), std::nullopt}, // another scheme
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColumnLayout::componentsBelow(c.folder, c.url), c.expected)
            << c.folder.toString().toStdString() << " / " << c.url.toString().toStdString();
}

// The number passed is how many components to add: 0 gives the folder, 1 gives /a/b/c\xff and 2
// gives the file. The odd byte must survive the trip through the encoded component.
TEST(ColumnLayout, KeysBelowAFolderRebuildTheURLsOfEachLevel) {
    const QUrl folder = local("/a/b", true);
    const QUrl deep = local("/a/b/c\xff/d.txt");
    const QStringList components = *ColumnLayout::componentsBelow(folder, deep);
    EXPECT_EQ(ColumnLayout::keyBelow(folder, components, 0), ColumnLayout::key(folder));
    EXPECT_EQ(ColumnLayout::keyBelow(folder, components, 1), ColumnLayout::key(local("/a/b/c\xff", true)));
    EXPECT_EQ(ColumnLayout::keyBelow(folder, components, 2), ColumnLayout::key(deep));
    // The root already ends in a slash, so joining must not add a second one.
    EXPECT_EQ(ColumnLayout::keyBelow(local("/", true), {"etc"}, 1), ColumnLayout::key(local("/etc", true)));
}

TEST(ColumnLayout, WidthsStayBetweenTheLimits) {
    struct Case {
        double stored;
        double width;
    };
    // The two limits are not treated alike. A stored width under 140 counts as unusable and gives
    // the default, so 139.9 becomes 236 and not 140, while 600 is cut to 520. NaN fails ordinary
    // comparisons and must still end at the default.
    const QList<Case> initial = {
        {0, 236},   {-5, 236},  {139.9, 236}, {140, 140},
        {300, 300}, {520, 520}, {600, 520},   {std::numeric_limits<double>::quiet_NaN(), 236}};
    for (const Case& c : initial)
        EXPECT_EQ(ColumnLayout::initialWidth(c.stored), c.width) << c.stored;

    struct Drag {
        double width, delta, result;
    };
    // A drag is clamped at both ends: 236 - 1000 is -764 and stops at 140, where a stored value
    // that small would give 236.
    const QList<Drag> drags = {
        {236, 10, 246}, {236, -10, 226}, {236, 1000, 520}, {236, -1000, 140}, {520, 5, 520}};
    for (const Drag& d : drags)
        EXPECT_EQ(ColumnLayout::draggedWidth(d.width, d.delta), d.result) << d.width << " " << d.delta;
}

TEST(ColumnLayout, TheStripPlacesColumnsDividersAndThePreview) {
    // Two columns in a wide view: the preview fills the rest.
    auto wide = ColumnLayout::frames({236, 300}, QSizeF(1000, 500), true);
    ASSERT_EQ(wide.columns.size(), 2);
    // Columns stand one unit apart, so the second starts at 236 + 1 = 237. A divider is 9 wide and
    // begins 4 before its column's right edge, at 236 - 4 = 232, overlapping both neighbours to be
    // easier to grab.
    EXPECT_EQ(wide.columns[0], QRectF(0, 0, 236, 500));
    EXPECT_EQ(wide.dividers[0], QRectF(232, 0, 9, 500));
    EXPECT_EQ(wide.columns[1], QRectF(237, 0, 300, 500));
    EXPECT_EQ(wide.dividers[1], QRectF(533, 0, 9, 500));
    ASSERT_TRUE(wide.preview);
    // The columns and their gaps end at 237 + 300 + 1 = 538, which leaves 1000 - 538 = 462.
    EXPECT_EQ(*wide.preview, QRectF(538, 0, 462, 500));
    EXPECT_EQ(wide.strip, QSizeF(1000, 500));

    // A narrow view: the preview keeps its minimum and the strip grows past the view.
    auto narrow = ColumnLayout::frames({236, 300}, QSizeF(600, 400), true);
    // Only 600 - 538 = 62 would be left, less than the minimum of 280, so the strip becomes 538 +
    // 280 = 818 wide and has to scroll.
    EXPECT_EQ(*narrow.preview, QRectF(538, 0, 280, 400));
    EXPECT_EQ(narrow.strip, QSizeF(818, 400));

    // Without the preview the strip ends after the last column's gap, or fills the view.
    auto plain = ColumnLayout::frames({236, 300}, QSizeF(400, 400), false);
    EXPECT_FALSE(plain.preview);
    EXPECT_EQ(plain.strip, QSizeF(538, 400));
    // One column needs just 237, so the view's 900 decides the width.
    EXPECT_EQ(ColumnLayout::frames({236}, QSizeF(900, 300), false).strip, QSizeF(900, 300));
}

TEST(ColumnPreview, BadgesAndTheSummaryOfSeveralItems) {
    // The items exist only in memory, so badge and summary must work from these fields alone.
    auto item = [](const char* name, FileItem::Kind kind, int64_t size) {
        FileItem it;
        it.parent = local("/nowhere", true);
        it.name = QString::fromUtf8(name);
        it.kind = kind;
        it.size = size;
        return it;
    };
    EXPECT_EQ(ColumnPreview::badge(item("photo.jpeg", FileItem::Kind::file, 1)), "JPEG");
    EXPECT_EQ(ColumnPreview::badge(item("data.abcdef", FileItem::Kind::file, 1)),
              "FILE"); // six letters: the word
    EXPECT_EQ(ColumnPreview::badge(item("Projects", FileItem::Kind::folder, 0)), "FOLDER");
    EXPECT_EQ(ColumnPreview::badge(item("v1.2", FileItem::Kind::folder, 0)),
              "FOLDER"); // folders show no extension

    // The sizes add up to 1000 + 500 + 250 + 5 = 1755 bytes, shown rounded as 2 KB. The PNG and
    // JPEG files fall under one heading, which gives Images its 3.
    const QList<FileItem> items = {
        item("a.png", FileItem::Kind::file, 1000), item("b.png", FileItem::Kind::file, 500),
        item("c.jpg", FileItem::Kind::file, 250), item("d.pdf", FileItem::Kind::file, 5),
        item("Unmeasured", FileItem::Kind::folder, 0)};
    const QList<ColumnPreview::Fact> summary = ColumnPreview::summaryOf(items);
    ASSERT_EQ(summary.size(), 4);
    EXPECT_EQ(summary[0], ColumnPreview::Fact("Images", "3")); // the largest count first
    EXPECT_EQ(summary.last(), ColumnPreview::Fact("Size", "2 KB"));
}
