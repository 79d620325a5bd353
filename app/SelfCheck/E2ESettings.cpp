// The self-check's block of things a user sets or meets once: the mosaic's
// justified rows, theme presets picked on the Settings page, the keyboard
// profiles picked there and their keys pressed in a pane, and the Problems
// list's plain words and Retry for a copy that ran out of space. It ends
// with the command palette shown.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/ThemePreset.h"
#include "Windows/ProblemsWindow.h"
#include "platform/Accounts.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <algorithm>
#include <cmath>


using namespace kestrove;

namespace E2E {

namespace {

// --- The mosaic ---

// Pictures of different shapes: name, width, height.
struct Picture {
    const char* name;
    int width;
    int height;
};
// The table is both what writePictures makes and what measuredTiles compares with, so its size is
// also the item count the pane must reach. The width to height ratios run from 0.5625 (180 by 320)
// to about 1.78 (320 by 180).
constexpr Picture mosaicPictures[] = {
    {"p01.png", 300, 200}, {"p02.png", 200, 300}, {"p03.png", 320, 180}, {"p04.png", 200, 200},
    {"p05.png", 240, 180}, {"p06.png", 180, 240}, {"p07.png", 300, 200}, {"p08.png", 300, 200},
    {"p09.png", 180, 320}, {"p10.png", 200, 200},
};

// Encodes each picture in memory and writes it as a whole file. It blocks on the disk, so
// mosaicRows runs it through offThread. A folder that can't be made ends it before any picture is
// drawn.
bool writePictures(const QByteArray& folder) {
    if (LocalFolder::makeFolders(folder) != 0) return false;
    bool all = true;
    int shade = 0;
    for (const Picture& picture : mosaicPictures) {
        QImage image(picture.width, picture.height, QImage::Format_RGB32);
        // The hue moves on by 36 degrees a picture: the first gets 36, the second 72, and the
        // tenth 360 % 360 = 0, so all ten differ.
        image.fill(QColor::fromHsv((shade += 36) % 360, 160, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // `all` stands last in the condition, so pictures after a failed one are still written
        // while the result stays false.
        all = image.save(&buffer, "PNG") &&
              AtomicFile::write(FileUrl::joinPath(folder, picture.name), bytes, 0644) && all;
    }
    return all;
}

// The mosaic's grid, or none when the pane is gone, shows another view mode or has the grid
// hidden. A null view passes through the dynamic_cast as null, so it needs no test of its own.
IconCollectionView* mosaicShown(FolderViewController* pane) {
    FileView* view = pane ? pane->fileView() : nullptr;
    if (!dynamic_cast<MosaicViewController*>(view)) return nullptr;
    auto* grid = qobject_cast<IconCollectionView*>(view->view());
    return grid && grid->isVisible() ? grid : nullptr;
}

// The tiles the mosaic shows, in the pane's order, once each has its
// picture's shape (its header read); none until then.
std::optional<QList<QRectF>> measuredTiles(FolderViewController* pane) {
    IconCollectionView* grid = mosaicShown(pane);
    const QStringList names = visibleNames(pane);
    // The pane's names and the grid's items must both have reached the full count, because the
    // loop below uses one index for the two.
    if (!grid || names.size() != qsizetype(std::size(mosaicPictures)) ||
        grid->numberOfItems(0) != int(names.size()))
        return std::nullopt;
    QList<QRectF> tiles;
    for (int i = 0; i < int(names.size()); ++i) {
        const QRectF tile = grid->itemRect({0, i});
        const auto picture =
            std::find_if(std::begin(mosaicPictures), std::end(mosaicPictures),
                         [&](const Picture& p) { return names.at(i) == QLatin1String(p.name); });
        // An empty tile means the layout isn't done; leaving here also keeps the division below
        // from a height of zero.
        if (tile.isEmpty() || picture == std::end(mosaicPictures)) return std::nullopt;
        const double shown = tile.width() / tile.height();
        const double wanted = double(picture->width) / picture->height;
        // A 300 by 200 picture wants 1.5, so a tile from 1.44 to 1.56 passes, which leaves room
        // for rounded sizes. A tile that is still square gives 1 / 1.5 - 1 = -0.33, and the caller
        // looks again later.
        if (std::abs(shown / wanted - 1) > 0.04) return std::nullopt;
        tiles.append(tile);
    }
    return tiles;
}

// Whether every row but the last (which may be left open) fills the width:
// all begin at the same left edge and end as far from the right edge of the
// view as they begin from its left, within a pixel and a half. `why` says what was
// seen otherwise.
bool rowsFillTheWidth(const QList<QRectF>& tiles, double viewWidth, QString* why) {
    struct Row {
        double left, right, top;
    };
    // Rows are rebuilt from the tiles' positions, since the grid is asked for item rectangles and
    // not for rows. This relies on the tiles coming in layout order, one row after the other.
    QList<Row> rows;
    for (const QRectF& tile : tiles) {
        // A top more than half a pixel away from the current row's begins a new row; any other
        // tile can only move that row's right edge outwards.
        if (rows.isEmpty() || std::abs(tile.top() - rows.last().top) > 0.5)
            rows.append({tile.left(), tile.right(), tile.top()});
        else
            rows.last().right = std::max(rows.last().right, tile.right());
    }
    QStringList seen;
    for (const Row& row : rows)
        seen.append(QStringLiteral("%1…%2").arg(row.left, 0, 'f', 1).arg(row.right, 0, 'f', 1));
    *why = QStringLiteral("rows (view %1 wide): %2").arg(viewWidth).arg(seen.join(u", "));
    // A lone row is also the last one, which may be left open, so it would prove nothing about
    // justified rows. No tiles at all end here too.
    if (rows.size() < 2) return false;
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
        const Row& row = rows.at(i);
        if (std::abs(row.left - rows.first().left) > 1.5) return false;
        // In a view 800 wide, a row from 12 to 788 leaves 800 - 788 = 12 on the right and passes.
        // One that ends at 780 leaves 20, which is 8 too many, and fails.
        if (std::abs((viewWidth - row.right) - row.left) > 1.5) return false;
    }
    return true;
}

// Writes the pictures on a worker, shows their folder, switches to the mosaic and polls until the
// tiles have their shapes; the rows are judged after that. At the end the earlier view mode and
// the run's root come back, because the blocks that follow use the same pane.
Task<void> mosaicRows(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    if (!pane || !run.window) co_return;
    const QByteArray folder = run.path("MosaicE2E");
    run.scratch.append(folder);
    auto making = offThread([folder] { return writePictures(folder); });
    const bool made = co_await making;
    // Read before the menu command below changes it, so the mode can be chosen again at the end.
    const ViewMode before = pane->viewMode();
    co_await showFolder(pane, folder, qsizetype(std::size(mosaicPictures)));
    // View ▸ as Mosaic, then the pictures' headers are read on workers.
    chooseMenuItem(run.window, QStringLiteral("showAsMosaic:"));
    std::optional<QList<QRectF>> tiles;
    co_await until(20, [&] {
        tiles = measuredTiles(pane);
        return tiles.has_value();
    });
    // This reason stands when the tiles never got their shapes; once rowsFillTheWidth runs, it
    // replaces the text with the rows it saw.
    QString why = QStringLiteral("the mosaic never showed the pictures in their shapes");
    // Looked up after the wait and not kept from before it, since the pane or its view may have
    // changed meanwhile.
    IconCollectionView* grid = mosaicShown(pane);
    const bool justified = made && tiles && grid && rowsFillTheWidth(*tiles, grid->viewport()->width(), &why);
    if (!justified) diag(why);
    check(QStringLiteral("mosaic rows are justified to the width"), justified);

    const std::pair<ViewMode, const char*> modes[] = {
        {ViewMode::list, "showAsList:"},       {ViewMode::icons, "showAsIcons:"},
        {ViewMode::columns, "showAsColumns:"}, {ViewMode::gallery, "showAsGallery:"},
        {ViewMode::sizeMap, "showAsSizeMap:"},
    };
    // When the pane was in the mosaic to begin with, no entry matches and the view stays as it is.
    for (const auto& [mode, command] : modes)
        if (mode == before) chooseMenuItem(run.window, QString::fromLatin1(command));
    if (pane) co_await showRoot(pane, run.root);
}

// --- The Settings page ---

} // namespace

// Chooses the menu item, waits for the page, finds the tab by its title and clicks it unless it is
// current already. The result is none when the page, the title or the switch doesn't show in time.
// The page is left open, so the caller has to close it.
Task<QPointer<QTabWidget>> openSettings(Run& run, QString section) {
    QPointer<FolderViewController> pane = run.pane;
    chooseMenuItem(run.window, QStringLiteral("showSettings:"));
    QPointer<QTabWidget> tabs;
    co_await until(10, [&] {
        tabs = pane && toolShown(pane, QStringLiteral("settings"))
                   ? shownWidget<QTabWidget>(QStringLiteral("settingsTabs"))
                   : nullptr;
        return tabs != nullptr;
    });
    int index = -1;
    for (int i = 0; tabs && i < tabs->count(); ++i)
        if (tabs->tabText(i) == section) index = i;
    // The index is still -1 when the tab widget never showed, so this also guards the use of
    // `tabs` below.
    if (index < 0) co_return nullptr;
    // tabRect answers in the tab bar's own coordinates, so the click goes to the tab bar and not
    // to the tab widget.
    if (tabs->currentIndex() != index) click(tabs->tabBar(), tabs->tabBar()->tabRect(index).center());
    const bool on = co_await until(5, [&] { return tabs && tabs->currentIndex() == index; });
    co_return on ? tabs : nullptr;
}

namespace {

// The page's own Back button.
Task<void> closeSettings(FolderViewController* paneIn) {
    // The waits below suspend this coroutine, and the pane may be destroyed meanwhile; the
    // QPointer then turns null where the plain argument would dangle.
    QPointer<FolderViewController> pane = paneIn;
    if (!pane) co_return;
    // The search also finds hidden buttons of that name, so the first visible one is taken. The
    // loop ends with the click, which may change the widgets the list points to.
    for (QAbstractButton* back : pane->findChildren<QAbstractButton*>(QStringLiteral("ToolFrameBack")))
        if (back->isVisible()) {
            click(back);
            break;
        }
    co_await until(10, [&] { return !pane || !toolShown(pane, QStringLiteral("settings")); });
    // If the Back button was missing or had no effect, the overlay is hidden directly, so that the
    // steps that follow find the files and not the page.
    if (pane && toolShown(pane, QStringLiteral("settings"))) pane->hideOverlay();
}

// --- Themes ---

} // namespace

QColor accentOf(const ThemePreset& preset) {
    return ThemePreset::rgb(Appearance::shared().isDark() ? preset.accentDark : preset.accentLight);
}

// The colour the page paints its chosen window-background segment with
// (the accent), read from what it draws.
std::optional<QColor> chosenSegmentColour() {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QRadioButton* segment : top->findChildren<QRadioButton*>()) {
            if (!segment->objectName().startsWith(u"WindowBackground-") || !segment->isVisible() ||
                !segment->isChecked())
                continue;
            // The grabbed picture is in device pixels while the widget's height is in logical
            // ones, hence the ratio. With a ratio of 2 and a height of 24 the point read is (10,
            // 24). A segment too small to hold the point gives no colour.
            const QPixmap drawn = segment->grab();
            const double ratio = drawn.devicePixelRatio();
            const QPoint inside(int(5 * ratio), int(segment->height() / 2 * ratio));
            const QImage image = drawn.toImage();
            if (!image.rect().contains(inside)) return std::nullopt;
            return image.pixelColor(inside);
        }
    return std::nullopt;
}

// No colour matches nothing. Each channel may differ by up to 3, so a red of 100 matches 97 to
// 103; alpha isn't compared.
bool sameColour(const std::optional<QColor>& a, const QColor& b) {
    return a && std::abs(a->red() - b.red()) <= 3 && std::abs(a->green() - b.green()) <= 3 &&
           std::abs(a->blue() - b.blue()) <= 3;
}

namespace {

// The swatches that show themselves chosen, as assistive technology reads them.
QStringList chosenSwatches() {
    // Swatches that aren't shown are left out, so the list is empty while the page is closed. A
    // caller that expects one theme compares with a list of one, which also catches two swatches
    // marked at once.
    QStringList chosen;
    for (const ThemePreset& preset : ThemePreset::all())
        if (QWidget* swatch = shownWidget(QStringLiteral("ThemeSwatch-") + preset.id);
            swatch && swatch->accessibleDescription() == u"Selected")
            chosen.append(preset.id);
    return chosen;
}

// Clicks two swatches in turn and waits after each for the page to follow, then clicks the swatch
// that was chosen at the start and closes the page. Two themes are used so that at least one click
// has to change the accent, whichever theme the run began with.
Task<void> themeAccent(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    QPointer<QTabWidget> tabs = co_await openSettings(run, QStringLiteral("Appearance"));
    // Taken before the first click, as this is what the theme is restored from.
    const QStringList before = chosenSwatches();
    // Settings ▸ Appearance: a click on the Ocean swatch, then on Indigo;
    // each time the page paints its accent in the preset's colour.
    bool switched = tabs != nullptr;
    QStringList seen;
    static constexpr const char* order[] = {"ocean", "indigo"};
    for (const char* id : order) {
        const std::optional<ThemePreset> preset = ThemePreset::withID(QString::fromLatin1(id));
        QWidget* swatch = shownWidget(QStringLiteral("ThemeSwatch-") + QLatin1String(id));
        const bool clicked = preset && swatch && clickWhereShown(swatch);
        std::optional<QColor> painted;
        const bool shows =
            clicked && co_await until(5, [&] {
                // Kept outside the lambda, so that after a timeout the message can name the last
                // colour seen. The preset is dereferenced here without a test because `clicked` is
                // true only when there is one.
                painted = chosenSegmentColour();
                return sameColour(painted, accentOf(*preset)) && chosenSwatches() == QStringList{preset->id};
            });
        seen.append(
            QStringLiteral("%1: %2 painted %3, chosen %4")
                .arg(QLatin1String(id), clicked ? QStringLiteral("clicked") : QStringLiteral("not clicked"),
                     painted ? painted->name() : QStringLiteral("nothing"), chosenSwatches().join(u',')));
        // A failed theme doesn't end the loop, so the message reports both.
        switched = switched && shows;
    }
    if (!switched) diag(seen.join(u"; "));
    check(QStringLiteral("themes switch the accent"), switched);
    // The theme the run began with, chosen again.
    if (before.size() == 1 && before.first() != u"indigo")
        if (QWidget* swatch = shownWidget(QStringLiteral("ThemeSwatch-") + before.first()))
            clickWhereShown(swatch);
    co_await closeSettings(pane);
}

// --- Keyboard profiles ---

// Settings ▸ General ▸ Keyboard: the profile of that title picked with the
// keys in its pop-up, then the page closed. False when the pop-up didn't
// show it picked.
Task<bool> pickProfile(Run& run, QString title) {
    QPointer<QTabWidget> tabs = co_await openSettings(run, QStringLiteral("General"));
    QComboBox* box = tabs ? shownWidget<QComboBox>(QStringLiteral("KeyboardProfile")) : nullptr;
    if (box) {
        // Home goes to the first entry, so stepping down can reach each title from there.
        QTest::keyClick(box, Qt::Key_Home);
        // The count bounds the presses, so the loop ends even when no entry has that title; the
        // comparison below then reports it.
        for (int i = 0; i < box->count() && box->currentText() != title; ++i)
            QTest::keyClick(box, Qt::Key_Down);
    }
    // Read before the page closes: `box` is a plain pointer to a widget of that page and mustn't
    // be used afterwards.
    const bool picked = box && box->currentText() == title;
    if (!picked) diag(QStringLiteral("the Keyboard pop-up didn't offer ") + title);
    co_await closeSettings(run.pane);
    co_return picked;
}

// The title the Keyboard pop-up shows when the page opens.
Task<QString> shownProfile(Run& run) {
    QPointer<QTabWidget> tabs = co_await openSettings(run, QStringLiteral("General"));
    const QComboBox* box = tabs ? shownWidget<QComboBox>(QStringLiteral("KeyboardProfile")) : nullptr;
    // An empty title means the pop-up didn't show; keyboardProfiles then picks nothing at its end.
    const QString title = box ? box->currentText() : QString();
    co_await closeSettings(run.pane);
    co_return title;
}

QString yesNo(bool holds) {
    return holds ? QStringLiteral("yes") : QStringLiteral("no");
}

// Both sides of a folder comparison go through the same standardizing, so two spellings of one
// path don't count as different folders.
QUrl folderOf(const QByteArray& path) {
    return FileUrl::standardized(FileUrl::fromPath(path, true));
}

// True only once loading is over as well, so a wait on it after a reload lasts until the new
// listing is in.
bool paneShows(FolderViewController* pane, const QByteArray& folder) {
    return pane && FileUrl::standardized(pane->folder()) == folderOf(folder) && !pane->session().isLoading();
}

// A key into the pane's file view, as the keyboard delivers it.
void pressInPane(FolderViewController* pane, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Keys go to whatever widget has the focus, so the file view has to take it first. A check of
    // where the focus itself went must call `press` alone.
    focusFileView(pane);
    press(key, modifiers);
}

// The shortcut is copied out inside the callback, while the menu is open and its items are
// validated. The result is an empty sequence when there is no window or no such item.
QKeySequence menuShortcut(BrowserWindowController* window, const QString& command) {
    QKeySequence shown;
    if (window)
        readCommandItem(qobject_cast<QMainWindow*>(window->window()), command,
                        [&](QAction* item) { shown = item ? item->shortcut() : QKeySequence(); });
    return shown;
}

// Undo's item as the Edit menu shows it: its title while it can act, else none.
QString undoTitle(BrowserWindowController* window) {
    QString shown;
    // An empty title stands for no window, no item and a disabled item alike.
    if (window)
        readCommandItem(qobject_cast<QMainWindow*>(window->window()), QStringLiteral("undo:"),
                        [&](QAction* item) {
                            if (item && item->isEnabled()) shown = item->text();
                        });
    return shown;
}

// Tries three profiles in turn on one scratch folder. Each check also requires that its profile
// was picked, so keys that happen to work under another profile don't pass. The steps build on
// each other: the folder holds four items until F7 adds a fifth, and the profile in use at the
// start is picked again at the end.
Task<void> keyboardProfiles(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    QPointer<BrowserWindowController> window = run.window;
    if (!pane || !window) co_return;
    const QByteArray keys = run.path("KeysE2E");
    const QByteArray inner = FileUrl::joinPath(keys, "Inner");
    const QByteArray deeper = FileUrl::joinPath(keys, "Deep/Deeper");
    const QByteArray trashed = FileUrl::joinPath(keys, "trash-me.txt");
    const QByteArray untitled = FileUrl::joinPath(keys, "untitled folder");
    run.scratch.append(keys);
    // KeysE2E gets four visible items (Inner, Deep, note.txt and trash-me.txt) and Deeper gets
    // one. These are the counts 4 and 1 that the showFolder calls below wait for, so a file added
    // here changes them.
    auto making = offThread([=] {
        LocalFolder::makeFolders(inner);
        LocalFolder::makeFolders(deeper);
        AtomicFile::write(FileUrl::joinPath(deeper, "leaf.txt"), "leaf", 0644);
        AtomicFile::write(FileUrl::joinPath(keys, "note.txt"), "note", 0644);
        return AtomicFile::write(trashed, "trash me", 0644);
    });
    co_await making;
    const QString started = co_await shownProfile(run);

    // Mac-style: Return on a selected folder edits its name in place.
    const bool finder = co_await pickProfile(run, QStringLiteral("Mac-style"));
    co_await showFolder(pane, keys, 4);
    co_await selectByName(pane, QStringLiteral("Inner"));
    pressInPane(pane, Qt::Key_Return);
    // The focused editor must hold the folder's name and lie inside this pane, so a text field
    // elsewhere in the window doesn't count as renaming.
    const bool renaming = co_await until(5, [&] {
        const auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor && editor->text() == u"Inner" && pane && pane->isAncestorOf(editor);
    });
    // Read before Escape: a Return that opened Inner would have taken the pane away from KeysE2E.
    const bool stayed = paneShows(pane, keys);
    // Ends the edit without a new name, since the next profile selects the folder as Inner again.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) press(Qt::Key_Escape);
    check(QStringLiteral("Finder profile: Return renames"), finder && renaming && stayed);

    // Windows Explorer: Return opens the selected folder; Backspace goes
    // back, twice to the folder shown before this one (not its parent).
    const bool explorer = co_await pickProfile(run, QStringLiteral("Windows Explorer"));
    // Showing Deeper and then KeysE2E sets up the history. Going back from KeysE2E then leads to
    // Deeper, while a step up to the parent would land on the folder that holds KeysE2E, so the
    // two can be told apart.
    co_await showFolder(pane, deeper, 1);
    co_await showFolder(pane, keys, 4);
    co_await selectByName(pane, QStringLiteral("Inner"));
    pressInPane(pane, Qt::Key_Return);
    // Each Backspace waits until the step before it is shown and loaded; a key sent earlier would
    // act on the wrong folder.
    const bool opened = co_await until(10, [&] { return paneShows(pane, inner); });
    pressInPane(pane, Qt::Key_Backspace);
    const bool backOnce = co_await until(10, [&] { return paneShows(pane, keys); });
    pressInPane(pane, Qt::Key_Backspace);
    const bool backTwice = co_await until(10, [&] { return paneShows(pane, deeper); });
    if (!(opened && backOnce && backTwice))
        diag(QStringLiteral("Return opened Inner: %1; Backspace went back to KeysE2E: %2, then to Deeper: %3 "
                            "(the pane shows %4)")
                 .arg(yesNo(opened), yesNo(backOnce), yesNo(backTwice),
                      pane ? QString::fromUtf8(FileUrl::path(pane->folder())) : QString()));
    check(QStringLiteral("Explorer profile: Return opens, Backspace goes back"),
          explorer && opened && backOnce && backTwice);

    // F5 lists the folder again; the menu shows Copy to Other Pane's key
    // moved to Ctrl+Shift+Meta+C and Refresh's on F5.
    co_await showFolder(pane, keys, 4);
    // Any loading still under way has to end first, or the loading seen after the key might not
    // come from F5.
    co_await until(10, [&] { return paneShows(pane, keys); });
    pressInPane(pane, Qt::Key_F5);
    // Read straight after the key with no wait between, because a folder this small may be listed
    // again by the next look.
    const bool reloading = pane && pane->session().isLoading();
    const QKeySequence copyKey = menuShortcut(window, QStringLiteral("copyToOtherPane:"));
    const QKeySequence reloadKey = menuShortcut(window, QStringLiteral("reloadFolder:"));
    if (!reloading || reloadKey != QKeySequence(Qt::Key_F5))
        diag(QStringLiteral("F5 %1 the folder; the menu shows Refresh on “%2”, Copy to Other Pane on “%3”")
                 .arg(reloading ? QStringLiteral("listed") : QStringLiteral("didn't list"),
                      reloadKey.toString(), copyKey.toString()));
    check(QStringLiteral("Explorer profile: F5 refreshes and copy-to-pane moves to Ctrl+Shift+Meta+C"),
          explorer && reloading && reloadKey == QKeySequence(Qt::Key_F5) &&
              copyKey ==
                  QKeySequence(Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier | Qt::Key_C));
    // Lets the reload finish before the Settings page opens over the pane for the next profile.
    co_await until(10, [&] { return paneShows(pane, keys); });

    // Commander: Tab moves to the other pane and back.
    const bool commander = co_await pickProfile(run, QStringLiteral("Commander"));
    co_await showFolder(pane, keys, 4);
    // Remembers that the second pane was opened here, so that the end closes it again only in that
    // case.
    const bool single = window && window->panes().size() == 1;
    if (single) chooseMenuItem(window, QStringLiteral("toggleDualPane:"));
    QPointer<FolderViewController> other;
    co_await until(10, [&] {
        // Cleared at each look, so a pane that has gone or was replaced isn't kept from an earlier
        // one.
        other = nullptr;
        for (FolderViewController* each : window ? window->panes() : QList<FolderViewController*>())
            if (each != pane) other = each;
        return other && other->isListed();
    });
    // Captures by reference and runs when called, so each message describes the focus at that
    // moment.
    const auto whereKeysGo = [&] {
        QWidget* focused = QApplication::focusWidget();
        return QStringLiteral("the keys go to %1 “%2” in %3; the active pane is %4")
            .arg(focused ? QString::fromLatin1(focused->metaObject()->className())
                         : QStringLiteral("nothing"),
                 focused ? focused->objectName() : QString(),
                 other && other->isAncestorOf(focused) ? QStringLiteral("the other pane")
                 : pane && pane->isAncestorOf(focused) ? QStringLiteral("the first pane")
                                                       : QStringLiteral("neither pane"),
                 window && window->folder() == other ? QStringLiteral("the other one")
                                                     : QStringLiteral("the first one"));
    };
    pressInPane(pane, Qt::Key_Tab);
    // Both the window's active pane and the keyboard focus have to move; a pane that is only
    // marked active wouldn't receive the keys.
    const bool switched = other && co_await until(5, [&] {
                              return window && other && window->folder() == other &&
                                     other->isAncestorOf(QApplication::focusWidget());
                          });
    if (!switched) diag(QStringLiteral("after Tab ") + whereKeysGo());
    // Sent with `press` and not pressInPane, which would focus the first pane itself and make the
    // way back prove nothing.
    press(Qt::Key_Tab);
    const bool returned = co_await until(5, [&] {
        return window && pane && window->folder() == pane && pane->isAncestorOf(QApplication::focusWidget());
    });
    if (!switched || !returned) diag(QStringLiteral("after the second Tab ") + whereKeysGo());
    check(QStringLiteral("Commander profile: Tab switches panes"), commander && switched && returned);

    // F7 makes a new folder; F8 moves the selected file to the Trash, and
    // Undo brings it back (a deleted file couldn't come back).
    pressInPane(pane, Qt::Key_F7);
    // Looks on the disk and not in the pane, so the folder itself is what counts.
    const bool folderMade = co_await untilSettled(30, [&] { return exists(untitled); });
    // The new folder's name editor may open a little after the folder exists. Escape then closes
    // it and the folder keeps the name “untitled folder”, which the wait below looks for.
    co_await wait(0.3);
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) press(Qt::Key_Escape);
    co_await until(10,
                   [&] { return pane && visibleNames(pane).contains(QStringLiteral("untitled folder")); });
    co_await selectByName(pane, QStringLiteral("trash-me.txt"));
    // Undo may already offer an earlier step, such as the new folder, so only a title that differs
    // from this one tells that the move to the Trash has been recorded. Ctrl+Z sent sooner could
    // undo the wrong step.
    const QString undoBefore = undoTitle(window);
    pressInPane(pane, Qt::Key_F8);
    const bool gone = co_await untilSettled(30, [&] { return !exists(trashed); });
    // Ctrl+Z once the Edit menu's Undo names the trash, as a user sees it.
    co_await until(30, [&] {
        const QString title = undoTitle(window);
        return !title.isEmpty() && title != undoBefore;
    });
    pressInPane(pane, Qt::Key_Z, Qt::ControlModifier);
    // Without `gone`, a file that had never left would count as brought back.
    const bool back = gone && co_await untilSettled(30, [&] { return exists(trashed); });
    if (!(folderMade && gone && back))
        diag(QStringLiteral(
                 "F7 made “untitled folder”: %1; F8 took trash-me.txt away: %2, Undo put it back: %3")
                 .arg(yesNo(folderMade), yesNo(gone), yesNo(back)));
    check(QStringLiteral("Commander profile: F7 new folder, F8 trash"),
          commander && folderMade && gone && back);
    if (single && window && window->panes().size() == 2)
        chooseMenuItem(window, QStringLiteral("toggleDualPane:"));

    // The profile the run began with, picked again.
    if (!started.isEmpty()) co_await pickProfile(run, started);
    // Back to the root last, after the Settings page has closed, for the block that follows.
    if (pane) co_await showRoot(pane, run.root);
}

// --- Problems ---

// The Problems window's row of `name`: its plain words and whether it
// offers Retry, as shown.
struct ShownProblem {
    QString text;
    bool retry = false;
};
// Goes through the widgets in the table's cells and returns the first row that carries the name.
// None means that the window is hidden or has no such row yet, so callers poll it.
std::optional<ShownProblem> shownProblem(const QString& name) {
    QTableWidget* table = ProblemsWindow::shared().table();
    if (!table || !table->isVisible()) return std::nullopt;
    for (int row = 0; row < table->rowCount(); ++row) {
        bool named = false;
        // Text and Retry may turn up before the name does, so they are gathered for each row and
        // dropped with it when the name isn't there.
        ShownProblem shown;
        for (int column = 0; column < table->columnCount(); ++column) {
            QWidget* cell = table->cellWidget(row, column);
            if (!cell) continue;
            QList<QWidget*> parts = cell->findChildren<QWidget*>();
            // findChildren leaves out the widget it is called on, and a cell may itself be the
            // label or the button.
            parts.append(cell);
            for (QWidget* part : parts) {
                if (!part->isVisible()) continue;
                // The name counts in either kind of label, the eliding one here or a plain QLabel
                // below.
                if (auto* label = qobject_cast<ElidedLabel*>(part); label && label->text() == name) named = true;
                if (auto* label = qobject_cast<QLabel*>(part)) {
                    if (label->text() == name) named = true;
                    if (label->objectName() == u"problemText") shown.text = label->text();
                }
                // Retry counts as offered only when its button is visible, by the test above, and
                // enabled.
                if (auto* button = qobject_cast<QPushButton*>(part);
                    button && button->objectName() == u"problemRetry" && button->isEnabled())
                    shown.retry = true;
            }
        }
        if (named) return shown;
    }
    return std::nullopt;
}

// Copies `file` into `into` as a user does: selected in the pane, Ctrl+C,
// the folder shown, Ctrl+V.
Task<void> copyWithKeys(FolderViewController* paneIn, QByteArray file, QByteArray into, qsizetype intoCount) {
    QPointer<FolderViewController> pane = paneIn;
    const QByteArray from = FileUrl::parentPath(file);
    co_await showFolder(pane, from, 1);
    co_await selectByName(pane, QString::fromUtf8(FileUrl::lastPathComponent(file)));
    pressInPane(pane, Qt::Key_C, Qt::ControlModifier);
    // The waits above may have outlived the pane, and the steps below need one to paste into.
    if (!pane) co_return;
    co_await showFolder(pane, into, intoCount);
    // Ctrl+V pastes into the folder the pane shows, so the target has to be shown and loaded
    // first.
    co_await until(10, [&] { return paneShows(pane, into); });
    // This only starts the copy; the caller learns how it ended by waiting on the Problems list.
    pressInPane(pane, Qt::Key_V, Qt::ControlModifier);
}

// Window ▸ Show Problems, then the row of `name` as it shows.
Task<std::optional<ShownProblem>> problemShown(BrowserWindowController* window, QString name) {
    chooseMenuItem(window, QStringLiteral("showProblems:"));
    std::optional<ShownProblem> shown;
    co_await until(10, [&] {
        // Read anew at each look, since the window may open before its rows are filled in.
        shown = shownProblem(name);
        return shown.has_value();
    });
    co_return shown;
}

// The Problems window emptied with its Clear button, and closed.
void clearProblems() {
    // The button is clicked only when it can act, while the window closes in either case. The
    // waits in problemsPlainWords end as soon as the list holds anything, so a row left behind
    // would end such a wait early.
    if (auto* clear = ProblemsWindow::shared().findChild<QPushButton*>(QStringLiteral("problemsClear"));
        clear && clear->isVisible() && clear->isEnabled())
        click(clear);
    ProblemsWindow::shared().close();
}

// Takes one of two ways. With a scratch volume, the copy runs out of space and its row must
// explain that and offer Retry. Without one, that check is skipped and a copy into a folder closed
// to writing is tried instead, where only the wording is checked.
Task<void> problemsPlainWords(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    if (!pane || !run.window) co_return;
    // A file larger than a small scratch disk, copied onto it.
    const QByteArray folder = run.path("ProblemsE2E");
    const QByteArray large = FileUrl::joinPath(folder, "too-large.bin");
    run.scratch.append(folder);
    auto writing = offThread([folder, large] {
        LocalFolder::makeFolders(folder);
        // The file is 24 MiB and the disk image made below 16 MiB, so the copy can't fit, however
        // little the file system keeps for itself.
        QByteArray bytes(24 * 1024 * 1024, 'k');
        // The first byte of each 4096-byte block is set to the block's number, cut to one byte: 0
        // at offset 0, 1 at 4096, and 0 again at block 256. Neighbouring blocks therefore differ.
        for (qsizetype i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i / 4096);
        return AtomicFile::write(large, bytes, 0644);
    });
    co_await writing;
    auto making = scratchExfat(16 * 1024 * 1024);
    ScratchExfat disk = co_await making;
    const QString name = QStringLiteral("too-large.bin");
    if (disk.volume) {
        // The new volume has no visible items yet, hence the count of 0.
        co_await copyWithKeys(pane, large, disk.volume->mountPoint(), 0);
        co_await until(60, [] { return !Problems::shared().items().isEmpty(); });
        const std::optional<ShownProblem> shown = co_await problemShown(run.window, name);
        if (!shown || !shown->text.contains(QStringLiteral("enough free space")) || !shown->retry)
            diag(shown ? QStringLiteral("the row says “%1”, %2")
                             .arg(shown->text, shown->retry ? QStringLiteral("with Retry")
                                                            : QStringLiteral("without Retry"))
                       : QStringLiteral("the Problems window shows no row for ") + name);
        check(QStringLiteral("problems list explains in plain words and offers Retry"),
              shown && shown->text.contains(QStringLiteral("enough free space")) && shown->retry);
        clearProblems();
        // The pane leaves the volume before it is detached, since a volume still in use may refuse
        // to go.
        co_await showRoot(pane, run.root);
        // The capture copies the shared pointers, so the volume stays alive while the worker
        // detaches it.
        auto detaching = offThread([disk] {
            disk.volume->detach();
            return true;
        });
        co_await detaching;
        co_return;
    }
    skip(QStringLiteral("problems list explains in plain words and offers Retry: no scratch disk to fill (") +
         disk.why + u')');
    // Without a disk to fill, a folder that refuses writing, for a user the
    // permissions hold for (they don't hold for the administrator).
    if (Accounts::effectiveUser() == 0) co_return;
    const QByteArray closed = FileUrl::joinPath(folder, "Closed");
    // Mode 0555 lets everyone list and enter the folder and nobody write in it, so the pane can
    // show it while the paste is refused.
    auto closing = offThread([closed] { return LocalFolder::makeFolders(closed, 0555) == 0; });
    co_await closing;
    co_await copyWithKeys(pane, large, closed, 0);
    co_await until(30, [] { return !Problems::shared().items().isEmpty(); });
    const std::optional<ShownProblem> shown = co_await problemShown(run.window, name);
    const QString label = QStringLiteral("problems list explains in plain words a copy into a folder that "
                                         "refuses it");
    // A label of its own, because this way proves less than the full disk does: it asks for the
    // word about permissions and leaves Retry out.
    check(label, shown && shown->text.contains(QStringLiteral("permissions")));
    clearProblems();
    co_await showRoot(pane, run.root);
}

} // namespace

Task<void> settingsScenarios(Run& run) {
    // Both are needed by all the blocks. They run one after the other on the same window and pane,
    // and each puts back what it changed, such as the view mode, the theme or the keyboard
    // profile, before the next begins.
    if (!run.window || !run.pane) co_return;
    co_await mosaicRows(run);
    co_await themeAccent(run);
    co_await keyboardProfiles(run);
    co_await problemsPlainWords(run);

    // Ctrl+Shift+P shows the command palette.
    chooseMenuItem(run.window, QStringLiteral("showCommandPalette:"));
}

} // namespace E2E
