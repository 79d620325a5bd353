/*
 * Checks a folder pane at two levels: a live widget switched through its view modes, and the
 * per-category counts worked out from a list of items. The first test needs a real folder on disk
 * and the event loop, because listing and selection are waited for. The second builds its items in
 * memory, passes them through FolderContents for the hidden and filter rules, and compares what
 * FolderViewController::spectrum returns.
 */
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/GalleryView/GalleryViewController.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/SizeMapView/SizeMapViewController.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;

// Every mode shows the folder with its own view, keeps the selection across a
// switch, and lets the pane shrink as far as sixteen panes in a window need.
TEST(PaneViewModes, EachModeHasItsViewKeepsTheSelectionAndShrinks) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "a");
    // Plain text under an image name, so the views also meet a picture that can't be decoded.
    dir.writeFile("f/b.png", "not really");
    dir.writeFile("f/sub/c", "c");
    FolderViewController pane(dir.url("f", true));
    pane.resize(900, 700);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    const QUrl a = dir.url("f/a.txt");
    pane.select({a}, false);
    struct Case {
        ViewMode mode;
        bool (*is)(FileView*);
    } cases[] = {
        {ViewMode::icons, [](FileView* v) { return dynamic_cast<IconViewController*>(v) != nullptr; }},
        {ViewMode::columns, [](FileView* v) { return dynamic_cast<ColumnViewController*>(v) != nullptr; }},
        {ViewMode::gallery, [](FileView* v) { return dynamic_cast<GalleryViewController*>(v) != nullptr; }},
        {ViewMode::sizeMap, [](FileView* v) { return dynamic_cast<SizeMapViewController*>(v) != nullptr; }},
        {ViewMode::mosaic, [](FileView* v) { return dynamic_cast<MosaicViewController*>(v) != nullptr; }},
        {ViewMode::list, [](FileView* v) { return dynamic_cast<ListViewController*>(v) != nullptr; }},
    };
    // One pane goes through all the modes and the selection is made only once, before the loop. A
    // mode that drops it therefore fails the later ones too; the first number printed is the one
    // to look at.
    for (const Case& c : cases) {
        pane.setViewMode(c.mode, false);
        EXPECT_TRUE(c.is(pane.fileView())) << int(c.mode);
        EXPECT_TRUE(waitFor([&] { return pane.selectedURLs() == QList<QUrl>{a}; })) << int(c.mode);
        // The larger of the hint and the set minimum, per dimension: a hint of 300×100 with no set
        // minimum gives 300×100 and fails on width.
        const QSize least =
            pane.fileView()->view()->minimumSizeHint().expandedTo(pane.fileView()->view()->minimumSize());
        EXPECT_LE(least.width(), 240) << int(c.mode);
        EXPECT_LE(least.height(), 240) << int(c.mode);
    }
}

TEST(PaneSpectrum, CountsKindsThatPassTheHiddenAndFilterRulesLargestFirst) {
    const QUrl parent = QUrl::fromLocalFile(QStringLiteral("/x/"));
    auto item = [&](const char* name, FileItem::Kind kind = FileItem::Kind::file) {
        return FileItem(qHash(QByteArray(name)), parent, QString::fromUtf8(name), kind, 1, 1, {}, {},
                        std::nullopt, 0, std::nullopt);
    };
    const QList<FileItem> items = {item("a.png"),      item("b.png"), item("Café.txt"),
                                   item("d.zip"),      item("e.app"), item("sub", FileItem::Kind::folder),
                                   item(".hidden.png")};
    using C = Theme::Category;
    // The expected parts are compared as a list, so their order counts as well as their numbers.
    struct Case {
        const char* filter;
        bool showHidden;
        bool searching;
        QList<std::pair<C, qint64>> parts;
    } cases[] = {
        // Ties go by the category's name: "archive" before "document" before "folder" …
        {"", false, false, {{C::image, 2}, {C::archive, 1}, {C::document, 1}, {C::folder, 1}, {C::other, 1}}},
        {"", true, false, {{C::image, 3}, {C::archive, 1}, {C::document, 1}, {C::folder, 1}, {C::other, 1}}},
        {"  CAFE ", false, false, {{C::document, 1}}},
        {"png", false, true, {}},
        {"nothing", false, false, {}},
    };
    // With hidden items shown, .hidden.png raises the images from 2 to 3. "  CAFE " finds
    // Café.txt, so outer spaces, case and accents don't matter. "png" would match two visible
    // images, yet searching alone leaves the result empty.
    for (const Case& c : cases) {
        const FolderContents contents(items, FileSortOrder{SortKey::name, true, true}, c.showHidden,
                                      QString::fromUtf8(c.filter), FolderContents::defaultKindText,
                                      FolderSession::kindTag);
        EXPECT_EQ(FolderViewController::spectrum(contents, c.searching), c.parts) << c.filter;
    }
}
