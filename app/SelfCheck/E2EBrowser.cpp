// The self-check's browser blocks after the view modes: a folder's colour
// and symbol chosen from its context menu live outside the folder; the pane
// header gives way as panes get narrower and folds chips it can't fit; the
// window background follows the theme settings; and the pane switches
// through every view mode and card size from the View menu and its keys.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/GalleryView/GalleryViewController.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/SizeMapView/SizeMapViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/KindChips.h"
#include "Design/PagePresenter.h"
#include "Design/Stage.h"
#include "Support/FolderStyles.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>

#include <dirent.h>

#include <algorithm>

using namespace kestrove;

namespace E2E {

namespace {

// The names in a folder, hidden ones included; empty when it can't be read.
QSet<QByteArray> entriesOf(const QByteArray& folder) {
    const QList<QByteArray> found = FolderEntries::names(folder).value_or(QList<QByteArray>());
    return QSet<QByteArray>(found.cbegin(), found.cend());
}

// The titles of the menu a right click on the pane's selection opens, its
// submenus' included.
QStringList menuTitles(QMenu* menu) {
    QStringList titles;
    if (!menu) return titles;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) titles.append(action->text());
        if (action->menu()) titles += menuTitles(action->menu());
    }
    return titles;
}

// The widget of that name among every window's widgets (popups included).
template <typename T = QWidget> T* anyWidgetNamed(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name)
            if (auto* typed = qobject_cast<T*>(top)) return typed;
        if (auto* found = top->findChild<T*>(name)) return found;
    }
    return nullptr;
}

// The pane's context menu for its selection, built as a right click builds
// it (the list view asks the pane for the menu of its selected rows).
QMenu* selectionMenu(FolderViewController* pane) {
    return pane->contextMenu(pane->selectedItems());
}

StageView* stageOf(BrowserWindowController* window) {
    QMainWindow* top = window ? window->window() : nullptr;
    return top ? top->findChild<StageView*>() : nullptr;
}

bool isOpaque(BrowserWindowController* window) {
    StageView* stage = stageOf(window);
    return stage && !stage->windowSeeThrough() && window->window()->windowOpacity() >= 1.0;
}

bool hasToolbar(BrowserWindowController* window) {
    QMainWindow* top = window ? window->window() : nullptr;
    if (!top) return false;
    const QList<QToolBar*> bars = top->findChildren<QToolBar*>();
    return std::any_of(bars.begin(), bars.end(), [](QToolBar* bar) { return !bar->isHidden(); });
}

// The "+N" chip of a header, when it shows one.
OverflowChip* overflowChip(HeaderView* header) {
    if (!header || !header->chips()) return nullptr;
    for (OverflowChip* chip : header->chips()->findChildren<OverflowChip*>())
        if (chip->isVisible()) return chip;
    return nullptr;
}

int visibleKindChips(HeaderView* header) {
    if (!header || !header->chips()) return 0;
    const QList<KindChip*> chips = header->chips()->findChildren<KindChip*>();
    return int(std::count_if(chips.begin(), chips.end(), [](KindChip* chip) { return chip->isVisible(); }));
}

// A scratch folder of many kinds of file (beside the fixture root), for a
// header with more chips than a narrow pane has room for.
QByteArray makeKindsFolder(const QByteArray& root) {
    const QByteArray folder = root + "-kinds";
    LocalFolder::makeFolders(FileUrl::joinPath(folder, "Folder"));
    for (const char* name : {"a.png", "b.mp4", "c.mp3", "d.pdf", "e.zip", "f.cpp", "g.xyz", "h.txt", "i.jpg"})
        AtomicFile::write(FileUrl::joinPath(folder, name), "x", 0644);
    return folder;
}

bool removeTree(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() &&
           FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

// Drags the window's width until the pane's header is `target` wide (as
// near as the window lets it), and gives the width it ended at.
Task<int> headerWidthAt(QPointer<QMainWindow> top, QPointer<FolderViewController> pane, int target) {
    for (int step = 0; step < 8 && top && pane && pane->header(); ++step) {
        const int delta = target - pane->header()->width();
        if (delta == 0) break;
        const qsizetype panes = pane->windowController() ? pane->windowController()->panes().size() : 1;
        top->resize(std::max(1, top->width() + delta * int(std::max<qsizetype>(1, panes))), top->height());
        co_await until(
            2, [&] { return !top || !pane || !pane->header() || pane->header()->width() != target - delta; });
    }
    co_return pane && pane->header() ? pane->header()->width() : 0;
}

} // namespace

Task<void> folderStyleScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    if (!pane) co_return;
    chooseMenuItem(run.window, QStringLiteral("showAsList:"));
    pane->clearSelection();
    const QByteArray sub = run.path("Sub");
    const QUrl subUrl = FileUrl::fromPath(sub, true);

    // Colour and Symbol… from Sub's context menu, then a colour and a symbol
    // clicked in the chooser.
    auto before = offThread([sub] { return entriesOf(sub); });
    const QSet<QByteArray> entriesBefore = co_await before;
    co_await selectByName(pane, QStringLiteral("Sub"));
    {
        QMenu* menu = selectionMenu(pane);
        if (QAction* item = titledItem(menu, QStringLiteral("Colour and Symbol…"))) item->trigger();
        if (menu) menu->deleteLater();
    }
    auto* colour = anyWidgetNamed<QAbstractButton>(QStringLiteral("Colour-code"));
    if (colour) click(colour);
    // The chooser rebuilds its buttons after each choice: look again.
    co_await wait(0.1);
    auto* symbol = anyWidgetNamed<QAbstractButton>(QStringLiteral("Symbol-star.fill"));
    if (symbol) click(symbol);
    co_await wait(0.1);
    const FolderStyles::Style wanted{QStringLiteral("code"), QStringLiteral("star.fill")};
    const std::optional<FolderStyles::Style> stored = FolderStyles::style(subUrl);
    check(QStringLiteral("a folder's colour and symbol are stored and read back"),
          stored && *stored == wanted && FolderStyles::icon(subUrl).has_value());
    if (QWidget* picker = anyWidgetNamed(QStringLiteral("FolderStylePicker")))
        if (QWidget* popup = picker->window(); popup && popup->isVisible()) popup->close();

    auto after = offThread([sub, root = run.root] {
        return std::make_pair(entriesOf(sub), entriesOf(root).contains(".DS_Store"));
    });
    const auto [entriesAfter, strayFile] = co_await after;
    check(QStringLiteral("styling a folder writes nothing into it"),
          entriesAfter == entriesBefore && !strayFile);

    co_await selectByName(pane, QStringLiteral("Sub"));
    QMenu* menu = selectionMenu(pane);
    const QStringList titles = menuTitles(menu);
    check(QStringLiteral("the folder's menu offers Colour and Symbol… and Reset"),
          titles.contains(QStringLiteral("Colour and Symbol…")) &&
              titles.contains(QStringLiteral("Reset Colour and Symbol")));
    if (QAction* reset = titledItem(menu, QStringLiteral("Reset Colour and Symbol"))) reset->trigger();
    if (menu) menu->deleteLater();
    check(QStringLiteral("Reset clears the folder's colour and symbol"),
          !FolderStyles::style(subUrl) && !FolderStyles::icon(subUrl));
    pane->clearSelection();
}

// The header's layout as its controls show it: the view switch itself when
// regular; folded into its menu button beside New when compact; the menu
// button without New when tight; none for any other mix.
std::optional<HeaderView::LayoutMode> shownLayout(HeaderView* header) {
    if (!header || !header->modes() || !header->viewMenuButton() || !header->newButton()) return std::nullopt;
    const bool modes = header->modes()->isVisibleTo(header);
    const bool menu = header->viewMenuButton()->isVisibleTo(header);
    const bool newItem = header->newButton()->isVisibleTo(header);
    if (modes && !menu && newItem) return HeaderView::LayoutMode::regular;
    if (!modes && menu && newItem) return HeaderView::LayoutMode::compact;
    if (!modes && menu && !newItem) return HeaderView::LayoutMode::tight;
    return std::nullopt;
}

Task<void> headerLayoutScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    BrowserWindowController* const window = run.window;
    if (!pane || !window) co_return;
    QMainWindow* top = window->window();
    const std::optional<QRect> savedFrame = top ? std::optional<QRect>(top->geometry()) : std::nullopt;
    check(QStringLiteral("a wide pane's header shows the full view switch"),
          shownLayout(pane->header()) == HeaderView::LayoutMode::regular);

    // The window made narrower, as its edge dragged in: the pane's header at
    // 900, 480 and 320 wide; then, split in two (a pane alone keeps 300),
    // each pane under 300.
    QStringList seen;
    const auto modeAt = [&](int width, HeaderView::LayoutMode wanted, HeaderView* header) {
        const std::optional<HeaderView::LayoutMode> mode = shownLayout(header);
        seen.append(QStringLiteral("%1 at %2").arg(mode ? int(*mode) : -1).arg(width));
        return mode == wanted;
    };
    auto wide = headerWidthAt(top, pane, 900);
    const int wideWidth = co_await wide;
    bool layouts =
        std::abs(wideWidth - 900) <= 10 && modeAt(wideWidth, HeaderView::LayoutMode::regular, pane->header());
    for (const int target : {480, 320}) {
        auto narrower = headerWidthAt(top, pane, target);
        const int width = co_await narrower;
        layouts = modeAt(width, HeaderView::LayoutMode::compact, pane->header()) &&
                  std::abs(width - target) <= 10 && layouts;
    }
    chooseMenuItem(window, QStringLiteral("splitPaneRight:"));
    co_await until(5, [&] { return window->panes().size() == 2; });
    auto split = headerWidthAt(top, window->panes().constFirst(), 290);
    const int splitWidth = co_await split;
    layouts = window->panes().size() == 2 && splitWidth < 300 &&
              std::all_of(window->panes().begin(), window->panes().end(),
                          [&](FolderViewController* each) {
                              return modeAt(each->header() ? each->header()->width() : 0,
                                            HeaderView::LayoutMode::tight, each->header());
                          }) &&
              layouts;
    if (!layouts)
        diag(QStringLiteral("header layouts shown (0 regular, 1 compact, 2 tight, -1 a mix): ") +
             seen.join(QStringLiteral(", ")));
    check(QStringLiteral("header layout: regular when wide, compact at 480 and 320, tight under 300"),
          layouts);
    for (int guard = 0; guard < 4 && window->panes().size() >= 2; ++guard) {
        if (window->folder() == pane) chooseMenuItem(window, QStringLiteral("focusNextPane:"));
        chooseMenuItem(window, QStringLiteral("closePane:"));
    }
    if (top && savedFrame) top->setGeometry(*savedFrame);
    co_await until(5, [&] {
        return window->panes().size() == 1 && shownLayout(pane->header()) == HeaderView::LayoutMode::regular;
    });

    chooseMenuItem(window, QStringLiteral("splitPaneRight:"));
    chooseMenuItem(window, QStringLiteral("splitPaneRight:"));
    if (top) top->resize(1180, top->height());
    co_await wait(0.6);
    const auto allCompact = [&] {
        if (window->panes().size() != 3) return false;
        for (FolderViewController* p : window->panes()) {
            HeaderView* header = p->header();
            const std::optional<HeaderView::LayoutMode> shown = shownLayout(header);
            if (!header || !shown || *shown == HeaderView::LayoutMode::regular ||
                header->height() >= 120 || header->width() >= 530)
                return false;
        }
        return true;
    };
    check(QStringLiteral("with three panes each header reports a compact layout and stays short"),
          co_await until(2, allCompact));

    // The active (last) pane goes to a folder of many kinds.
    auto making = offThread([root = run.root] { return makeKindsFolder(root); });
    const QByteArray kinds = co_await making;
    FolderViewController* narrow = window->folder();
    if (narrow) narrow->session().goTo(FileUrl::fromPath(kinds, true));
    check(QStringLiteral("kind chips that don't fit fold into +N"), co_await until(5, [&] {
              HeaderView* header = narrow ? narrow->header() : nullptr;
              OverflowChip* more = overflowChip(header);
              const int shown = visibleKindChips(header);
              return more && more->label() &&
                     more->label()->text() == QStringLiteral("+%1").arg(header->hiddenChipCount()) &&
                     shown >= 1 && header->hiddenChipCount() >= 1 && shown + header->hiddenChipCount() <= 9;
          }));

    // Back to the run's pane alone; it is never the one closed.
    for (int guard = 0; guard < 8 && window->panes().size() >= 2; ++guard) {
        if (window->folder() == pane) chooseMenuItem(window, QStringLiteral("focusNextPane:"));
        chooseMenuItem(window, QStringLiteral("closePane:"));
    }
    if (top && savedFrame) top->setGeometry(*savedFrame);
    co_await wait(0.5);
    check(QStringLiteral("back to one pane, the header is regular again"), co_await until(2, [&] {
              return window->panes().size() == 1 && window->folder() == pane &&
                     shownLayout(pane->header()) == HeaderView::LayoutMode::regular;
          }));
    auto removing = offThread([kinds] { return removeTree(kinds); });
    co_await removing;
}

Task<void> windowBackgroundScenarios(Run& run) {
    BrowserWindowController* const window = run.window;
    FolderViewController* const pane = run.pane;
    if (!pane || !window) co_return;
    const WindowGlass::Mode saved = WindowGlass::mode();
    check(QStringLiteral("the window background is solid unless chosen"),
          saved == WindowGlass::Mode::solid ||
              UserDefaults::standard().value(WindowGlass::modeKey).isString());

    // The choices of the Settings page's window background picker.
    chooseMenuItem(window, QStringLiteral("showSettings:"));
    co_await until(3, [&] { return anyWidgetNamed(QStringLiteral("WindowBackgroundPicker")) != nullptr; });
    const auto choose = [](WindowGlass::Mode mode) {
        if (auto* segment = anyWidgetNamed<QAbstractButton>(QStringLiteral("WindowBackground-") +
                                                            WindowGlass::toString(mode)))
            click(segment);
    };
    choose(WindowGlass::Mode::clear);
    if (WindowGlass::canSeeThrough() || WindowGlass::reduceTransparency())
        check(QStringLiteral(
                  "Clear makes the window see-through at once (or stays solid under Reduce Transparency)"),
              WindowGlass::mode() == WindowGlass::Mode::clear &&
                  (WindowGlass::reduceTransparency() ? isOpaque(window) : !isOpaque(window)));
    else
        skip(QStringLiteral("Clear makes the window see-through at once (or stays solid under Reduce "
                            "Transparency): this window system offers no see-through window, so Clear draws "
                            "the solid stage (the window stays opaque)"));
    choose(WindowGlass::Mode::frosted);
    // Where the desktop blurs behind windows, Frosted asks for it; elsewhere
    // it stays solid.
    const bool blurs = WindowGlass::display().blur && !WindowGlass::reduceTransparency();
    check(QStringLiteral("Frosted ") + (blurs
                                            ? QStringLiteral("asks the compositor to blur behind the window")
                                            : QStringLiteral("stays solid where the desktop offers no blur")),
          WindowGlass::mode() == WindowGlass::Mode::frosted &&
              (blurs ? stageOf(window) && stageOf(window)->windowBlurs() && !isOpaque(window)
                     : isOpaque(window)));
    // Solid, chosen while Clear shows, must make the window opaque again.
    choose(WindowGlass::Mode::clear);
    choose(WindowGlass::Mode::solid);
    check(QStringLiteral("Solid puts the stage colour back"),
          WindowGlass::mode() == WindowGlass::Mode::solid && isOpaque(window) && hasToolbar(window));
    if (saved != WindowGlass::Mode::solid) choose(saved);
    pane->hideOverlay();
    co_await until(2, [&] { return pane->pages() && !pane->pages()->overlay()->kind.has_value(); });
}

Task<void> cardSizeScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    if (!pane) co_return;
    const std::pair<const char*, ViewMode> modes[] = {
        {"showAsColumns:", ViewMode::columns}, {"showAsIcons:", ViewMode::icons},
        {"showAsMosaic:", ViewMode::mosaic},   {"showAsGallery:", ViewMode::gallery},
        {"showAsSizeMap:", ViewMode::sizeMap}, {"showAsList:", ViewMode::list},
    };
    // The view of each mode is what the window shows: what lies under the
    // middle of the pane's view is that view.
    const auto shows = [pane](ViewMode mode) {
        FileView* view = pane->fileView();
        bool kind = false;
        switch (mode) {
        case ViewMode::columns:
            kind = dynamic_cast<ColumnViewController*>(view);
            break;
        case ViewMode::icons:
            kind = dynamic_cast<IconViewController*>(view);
            break;
        case ViewMode::mosaic:
            kind = dynamic_cast<MosaicViewController*>(view);
            break;
        case ViewMode::gallery:
            kind = dynamic_cast<GalleryViewController*>(view);
            break;
        case ViewMode::sizeMap:
            kind = dynamic_cast<SizeMapViewController*>(view);
            break;
        case ViewMode::list:
            kind = dynamic_cast<ListViewController*>(view);
            break;
        }
        QWidget* shown = kind ? view->view() : nullptr;
        if (!shown || !shown->isVisible() || shown->width() < 50 || shown->height() < 50) return false;
        QWidget* top = shown->window();
        QWidget* under = top->childAt(shown->mapTo(top, shown->rect().center()));
        return under && (under == shown || shown->isAncestorOf(under));
    };
    for (const auto& [command, mode] : modes) {
        chooseMenuItem(run.window, QString::fromLatin1(command));
        check(QStringLiteral("view mode ") + toString(mode),
              co_await until(3, [&, mode = mode] { return shows(mode); }));
    }

    // Icons at the large card size (View ▸ Bigger Icons until it is), then
    // one step smaller with Ctrl+Minus.
    chooseMenuItem(run.window, QStringLiteral("showAsIcons:"));
    const CardSize saved = currentCardSize();
    for (int i = 0; i < 2 && currentCardSize() != CardSize::large; ++i)
        chooseMenuItem(run.window, QStringLiteral("biggerIcons:"));
    // The cards as the grid lays them out and draws them, not the setting.
    const auto cardWidth = [pane]() -> double {
        for (IconCollectionView* grid : pane->findChildren<IconCollectionView*>())
            if (grid->isVisible() && grid->numberOfSections() > 0 && grid->numberOfItems(0) > 0)
                return grid->itemRect(IndexPath{0, 0}).width();
        return 0;
    };
    double large = 0;
    const bool drawnLarge = co_await until(3, [&] {
        large = cardWidth();
        return currentCardSize() == CardSize::large && large >= IconViewController::points(CardSize::large);
    });
    check(QStringLiteral("card size L"), drawnLarge);
    focusFileView(pane);
    press(Qt::Key_Minus, Qt::ControlModifier);
    check(QStringLiteral("Ctrl+− steps down to M"), co_await until(3, [&] {
              const double medium = cardWidth();
              return currentCardSize() == CardSize::medium && medium >= IconViewController::points(CardSize::medium) &&
                     medium < large;
          }));
    for (int i = 0; i < 2 && currentCardSize() != saved; ++i)
        chooseMenuItem(run.window, currentCardSize() < saved ? QStringLiteral("biggerIcons:")
                                                             : QStringLiteral("smallerIcons:"));
}

} // namespace E2E
