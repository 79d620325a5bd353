/*
 * Shows tool pages over the folder panes of browser windows through ToolWindow's static functions,
 * and checks which pane gets a page, how Back, Esc and close() take it away, and where a window's
 * lent content goes afterwards. The fixture fits a pane with a PagePresenter whose callbacks
 * record titles and header states for the tests to compare. ToolWindow's preferred pane and the
 * list of browser windows are shared by the whole process, so the fixture closes all windows
 * before and after a test and clears the preferred pane at the end. A page that was taken away may
 * still wait for deletion, so tests call settle() before they count frames or check what survived.
 * The last two tests need no browser window and check icons and the layout of a page's header.
 */
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Design/Symbols.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Kind = PaneOverlay::Kind;

// Deletes what deleteLater() has queued, then handles the other events. processEvents() alone is
// not enough here: outside a running event loop it leaves deferred deletions waiting, and replaced
// pages would still be found as children.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void closeAllWindows() {
    // A copy of the list is walked, so a window that drops out of all() on closing does not
    // disturb the loop.
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    for (BrowserWindowController* controller : open)
        controller->window()->close();
    settle();
}

// A pane as the window will make it: able to show pages, with a title callback.
struct PageablePane {
    FolderViewController* pane;
    PagePresenter* pages;
    // Kept in order of the calls, so last() is the title the window would show now.
    QList<QPair<QString, QUrl>> titles;
    QList<PagePresenter::HeaderState> headers;

    explicit PageablePane(FolderViewController* folderPane)
        : pane(folderPane), pages(new PagePresenter(folderPane)) {
        // The QPointer goes null if the pane is deleted first; the state then has an empty URL
        // instead of reading a dead pane.
        pages->session = [p = QPointer<FolderViewController>(pane)] {
            PagePresenter::SessionState state;
            if (p) state.url = p->folder();
            state.title = QStringLiteral("folder");
            state.canGoBack = true;
            return state;
        };
        pages->onTitleChange = [this](const QString& title, const QUrl& url) { titles.append({title, url}); };
        pages->setHeader = [this](const PagePresenter::HeaderState& state) { headers.append(state); };
    }
    // Empty while the folder itself is showing, which is why the tests can use it as a yes or no.
    std::optional<Kind> kind() const { return pages->overlay()->kind; }
};

// The one small page these tests show.
QWidget* testPage() {
    // Passed to show() as a function, so the content is built for the page that needs it. The
    // object name lets a test find this label among the frame's own labels.
    auto* page = new QLabel(QStringLiteral("test page"));
    page->setObjectName(QStringLiteral("TestPage"));
    return page;
}

class ToolPageHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Windows left by an earlier test would be candidates for ToolWindow::target(), so they go
        // before the fixture's window opens.
        closeAllWindows();
        controller = BrowserWindowController::open(folder.url({}, true));
        pane = std::make_unique<PageablePane>(controller->folder());
    }
    void TearDown() override {
        // The preferred pane is static state and would otherwise still name a pane of this test
        // when the next one runs.
        ToolWindow::setPreferredPane(nullptr);
        pane.reset();
        closeAllWindows();
    }

    // TearDown closes the windows before members are destroyed, so the directory is still there
    // while a pane shows it.
    test::TempDir folder;
    BrowserWindowController* controller = nullptr;
    std::unique_ptr<PageablePane> pane;
};

TEST_F(ToolPageHost, ShowsAPageOverThePaneAndBackTakesItAway) {
    QWidget* window = ToolWindow::show(QStringLiteral("sample"), QStringLiteral("Sample"), QSize(600, 400),
                                       pane->pane, testPage);
    // The page lives inside the browser window: what show() returns is that window, not a new one
    // of the tool's own.
    EXPECT_EQ(window, controller->window());
    EXPECT_EQ(ToolWindow::lastShown(), controller->window());
    EXPECT_EQ(pane->kind(), Kind::tool(QStringLiteral("sample"), QStringLiteral("Sample")));
    ASSERT_FALSE(pane->titles.isEmpty());
    EXPECT_EQ(pane->titles.last(), qMakePair(QStringLiteral("Sample"), pane->pane->folder()));
    EXPECT_EQ(ToolWindow::window(QStringLiteral("sample")), controller->window());
    EXPECT_TRUE(dynamic_cast<ToolWindow::Token*>(pane->pages->overlay()->model.get()));

    auto* frame = pane->pane->findChild<ToolFrame*>();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->findChild<QLabel*>(QStringLiteral("TestPage")));
    EXPECT_EQ(frame->backButton()->toolTip(), QStringLiteral("Leave Sample and go back to the folder (Esc)"));
    frame->backButton()->click();
    // The overlay is empty as soon as click() returns; no events need to run first.
    EXPECT_FALSE(pane->kind());
    // Header and title return to the folder.
    EXPECT_EQ(pane->headers.last(), (PagePresenter::HeaderState{true, true, false}));
    EXPECT_EQ(pane->titles.last(), qMakePair(QStringLiteral("folder"), pane->pane->folder()));
    EXPECT_EQ(ToolWindow::window(QStringLiteral("sample")), nullptr);
    settle();
}

TEST_F(ToolPageHost, ShowingAnIdentifierAgainReplacesItsPage) {
    ToolWindow::show(QStringLiteral("sample"), QStringLiteral("Sample"), {}, pane->pane, testPage);
    // A weak pointer does not keep the token alive, so expired() proves that the second show() let
    // go of the last reference to the first page's token.
    std::weak_ptr<QObject> firstToken = pane->pages->overlay()->model;
    ToolWindow::show(QStringLiteral("sample"), QStringLiteral("Sample"), {}, pane->pane, testPage);
    EXPECT_TRUE(firstToken.expired());
    EXPECT_TRUE(pane->pages->overlay()->model);
    // Without this the replaced frame could still be among the pane's children and the count would
    // be 2.
    settle();
    EXPECT_EQ(pane->pane->findChildren<ToolFrame*>().size(), 1);
}

TEST_F(ToolPageHost, EscAnywhereInThePaneLeavesOnlyTheShownPage) {
    // Fetched before a page is shown: the shortcuts are searched in the overlay's body, which
    // stays the same while pages come and go.
    QWidget* body = pane->pages->overlay()->body();
    // Only enabled shortcuts count. When two enabled ones share a key in the same place, Qt
    // reports the key as ambiguous and does not emit activated(), so Esc would do nothing.
    auto enabledEscapes = [&] {
        QList<QShortcut*> enabled;
        for (QShortcut* shortcut : body->findChildren<QShortcut*>())
            if (shortcut->isEnabled() && shortcut->key() == QKeySequence(Qt::Key_Escape))
                enabled.append(shortcut);
        return enabled;
    };
    ToolWindow::show(QStringLiteral("first"), QStringLiteral("First"), {}, pane->pane, testPage);
    ToolWindow::show(QStringLiteral("second"), QStringLiteral("Second"), {}, pane->pane, testPage);
    // The first page waits to be deleted; its Esc must not make the key ambiguous.
    const QList<QShortcut*> escapes = enabledEscapes();
    ASSERT_EQ(escapes.size(), 1);
    EXPECT_NE(escapes.first()->parent(), pane->pane->findChild<ToolFrame*>());
    // Emitting the signal directly keeps the test independent of keyboard focus, which a simulated
    // key press would need.
    Q_EMIT escapes.first()->activated();
    // Pages replace each other and do not stack: leaving the second one shows the folder, not the
    // first page again.
    EXPECT_FALSE(pane->kind());
    settle();
    EXPECT_TRUE(enabledEscapes().isEmpty());
}

TEST_F(ToolPageHost, CloseLeavesAPaneThatShowsSomethingElseAlone) {
    ToolWindow::show(QStringLiteral("first"), QStringLiteral("First"), {}, pane->pane, testPage);
    ToolWindow::show(QStringLiteral("second"), QStringLiteral("Second"), {}, pane->pane, testPage);
    // "first" is no longer on show, as "second" took its place, so closing it must not touch the
    // pane.
    ToolWindow::close(QStringLiteral("first"));
    EXPECT_EQ(pane->kind(), Kind::tool(QStringLiteral("second"), QStringLiteral("Second")));
    EXPECT_EQ(ToolWindow::window(QStringLiteral("first")), nullptr);
    ToolWindow::close(QStringLiteral("second"));
    EXPECT_FALSE(pane->kind());
    // An identifier that was never shown is accepted and does nothing.
    ToolWindow::close(QStringLiteral("never-shown"));
}

TEST_F(ToolPageHost, BackLeavesItsOwnPageWhenTheIdentifierMovedToAnotherPane) {
    BrowserWindowController* second = BrowserWindowController::open(folder.url({}, true));
    PageablePane other(second->folder());
    ToolWindow::show(QStringLiteral("sample"), QStringLiteral("Sample"), {}, pane->pane, testPage);
    // The identifier now belongs to the second window, yet the first pane still shows its older
    // page. Both pages carry the same identifier from here on.
    ToolWindow::show(QStringLiteral("sample"), QStringLiteral("Sample"), {}, other.pane, testPage);
    auto* firstFrame = pane->pane->findChild<ToolFrame*>();
    ASSERT_TRUE(firstFrame);
    // Back has to act on the page it sits in. If it looked up the pane by identifier, it would
    // take away the other window's page and leave this one.
    firstFrame->backButton()->click();
    EXPECT_FALSE(pane->kind());
    EXPECT_TRUE(other.kind());
    EXPECT_EQ(ToolWindow::window(QStringLiteral("sample")), second->window());
    ToolWindow::close(QStringLiteral("sample"));
    EXPECT_FALSE(other.kind());
}

TEST_F(ToolPageHost, TheTargetIsThePreferredPaneOnlyWhileItIsInAWindow) {
    auto* loose = new FolderViewController(folder.url({}, true));
    PageablePane loosePane(loose);
    ToolWindow::setPreferredPane(loose);
    // The preferred pane has no window, so the choice falls back to the fixture's window.
    EXPECT_EQ(ToolWindow::target(), controller->folder());
    // A pane given to show that is in no window is passed over too.
    ToolWindow::show(QStringLiteral("sample"), QStringLiteral("Sample"), {}, loose, testPage);
    // The same fallback applies to a pane passed to show(): the page lands in the fixture's pane.
    EXPECT_FALSE(loosePane.kind());
    EXPECT_TRUE(pane->kind());

    BrowserWindowController* second = BrowserWindowController::open(folder.url({}, true));
    ToolWindow::setPreferredPane(second->folder());
    EXPECT_EQ(ToolWindow::target(), second->folder());
    ToolWindow::setPreferredPane(nullptr);
    // No window holds this pane, so the test has to delete it itself.
    delete loose;
}

TEST_F(ToolPageHost, APanelSendsThePageToTheBrowserWindowItBelongsTo) {
    BrowserWindowController* second = BrowserWindowController::open(folder.url({}, true));
    // The panel is declared after its parent window was opened and leaves scope before TearDown
    // closes that window. A parent that deletes a child living on the stack would crash.
    QDialog panel(second->window());
    panel.show();
    QApplication::setActiveWindow(&panel);
    // Stops here if the platform did not activate the panel, since the next check would then say
    // nothing about panels.
    ASSERT_EQ(QApplication::activeWindow(), &panel);
    // The active window is the dialog, so the target is found through the dialog's parent window.
    EXPECT_EQ(ToolWindow::target(), second->folder());
    QApplication::setActiveWindow(controller->window());
    EXPECT_EQ(ToolWindow::target(), controller->folder());
}

TEST_F(ToolPageHost, WithNoBrowserWindowANewOneOpensAtTheNewWindowFolder) {
    pane.reset();
    closeAllWindows();
    test::TempDir other;
    // target() has to open a window itself here, and this setting tells it which folder to use.
    UserDefaults::standard().setValue(QStringLiteral("NewWindowFolder"), QString::fromUtf8(other.path()));
    FolderViewController* target = ToolWindow::target();
    // Removed before the first ASSERT, because a failed ASSERT returns from the test at once and
    // would leave the setting for later tests.
    UserDefaults::standard().remove(QStringLiteral("NewWindowFolder"));
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    EXPECT_EQ(target, BrowserWindowController::all().first()->folder());
    EXPECT_EQ(FileUrl::path(target->folder()), other.path());
}

TEST_F(ToolPageHost, AWindowsContentMovesIntoEachPageAndBackToItsWindow) {
    QMainWindow tool;
    tool.setWindowTitle(QStringLiteral("Problems"));
    auto* content = new QLabel(QStringLiteral("problems"));
    tool.setCentralWidget(content);
    // Becomes null if the label is deleted, so the checks below can tell whether the content
    // survived before they use it.
    QPointer<QLabel> alive = content;

    // The page takes its title from the window and its content from the central widget. The second
    // round below passes false as the last argument, so both values are covered.
    ToolWindow::showInPane(&tool, QStringLiteral("ProblemsWindow"), true);
    EXPECT_EQ(pane->kind(), Kind::tool(QStringLiteral("ProblemsWindow"), QStringLiteral("Problems")));
    EXPECT_NE(tool.centralWidget(), content); // the window keeps an empty holder
    EXPECT_TRUE(pane->pane->isAncestorOf(content));
    EXPECT_FALSE(tool.isVisible());

    ToolWindow::close(QStringLiteral("ProblemsWindow"));
    settle();
    ASSERT_TRUE(alive);
    // Back under its window, the label is owned by it again; had it stayed a child of the page, it
    // would have been deleted together with the page.
    EXPECT_EQ(content->parentWidget(), &tool);

    // The second round shows that content which came back once can be lent again, which needs the
    // window to have it in place of the holder.
    ToolWindow::showInPane(&tool, QStringLiteral("ProblemsWindow"), false);
    ASSERT_TRUE(alive);
    EXPECT_TRUE(pane->pane->isAncestorOf(content));
    ToolWindow::close(QStringLiteral("ProblemsWindow"));
    settle();
    EXPECT_TRUE(alive);
}

// A page's heading quotes a folder's name as written: never as markup, its
// control and direction characters as marks.
TEST_F(ToolPageHost, AHeadingShowsAHostileNameAsItIs) {
    QMainWindow tool;
    // The quoted name holds a tag, an escape character and a right-to-left override. The hex
    // escape ends at "[", which is not a hex digit.
    tool.setWindowTitle(QStringLiteral("Duplicates in \u201C<b>x\x1b[2J\u202E\u201D"));
    tool.setCentralWidget(new QLabel(QStringLiteral("duplicates")));
    ToolWindow::showInPane(&tool, QStringLiteral("DuplicatesWindow"), true);
    QLabel* heading = nullptr;
    // Found by the start of its text, since the rest is changed on the way to the label.
    for (QLabel* label : pane->pane->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Duplicates in"))) heading = label;
    ASSERT_TRUE(heading);
    // QLabel's default format guesses, and could take "<b>" for markup and hide it.
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    // The tag stays as typed, U+001B becomes the visible sign U+241B, and U+202E becomes the
    // letters RLO in angle brackets. U+2068 and U+2069 isolate the name, so its direction cannot
    // reorder the heading around it.
    EXPECT_EQ(heading->text(),
              QStringLiteral("Duplicates in \u201C\u2068<b>x\u241B[2J\u27E8RLO\u27E9\u2069\u201D"));
    ToolWindow::close(QStringLiteral("DuplicatesWindow"));
    settle();
}

} // namespace

// Every symbol the tool pages draw finds an icon in the installed theme: an
// unknown one leaves its button or cell blank.
TEST(ToolPageSymbols, EverySymbolOfTheToolPagesHasAnIcon) {
    Symbols::install();
    // `where` only serves the failure message, to say which control would be blank. A symbol newly
    // used on a tool page needs a row here to be covered.
    const struct {
        const char* where;
        const char* symbol;
    } cases[] = {
        {"the rename table's arrows", "arrow.right"},
        {"AI Rename", "sparkles"},
        {"the rename footer's warning", "exclamationmark.triangle.fill"},
        {"a saved move's chip", "arrow.triangle.turn.up.right.diamond"},
        {"forgetting a saved move", "xmark"},
        {"a clear rule line", "checkmark.circle.fill"},
        {"an unclear rule line", "xmark.circle.fill"},
        {"nothing to move", "tray"},
        {"a destination folder", "folder.fill"},
        {"an empty review list", "checkmark.circle"},
        {"Move to Trash", "trash"},
        {"Do It", "wand.and.stars"},
        {"Shift Date Taken…", "clock.arrow.2.circlepath"},
        {"Set Date Taken…", "calendar"},
        {"Edit Info's revert", "arrow.uturn.backward"},
        {"Back", "chevron.left"},
        {"a PDF's password and Move into an Encrypted Folder…", "lock.doc"},
        {"a folder over its size limit", "gauge.with.dots.needle.67percent"},
    };
    // EXPECT rather than ASSERT lets one run list all the missing icons.
    for (const auto& c : cases)
        EXPECT_FALSE(Symbols::icon(QString::fromLatin1(c.symbol)).isNull()) << c.where << ": " << c.symbol;
}

// A page's title wraps in a narrow pane instead of being cut off mid-word, and
// its heading keeps the height its lines need, alone in a page's column or
// beside the page's controls.
TEST(ToolPageHeader, ANarrowPageWrapsTheTitleAndKeepsItsLinesWhole) {
    for (const bool besideControls : {false, true}) {
        SCOPED_TRACE(besideControls ? "beside controls" : "alone");
        // Made anew in each round; the page owns what its layouts take in, so nothing carries over
        // from one arrangement to the other.
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* header = new ToolHeader(QStringLiteral("Look-alike Photos in \u201CHoliday pictures\u201D"),
                                      QStringLiteral("Bursts, edits and the same photo saved twice. The best "
                                                     "copy of each group is kept unless you tick it."));
        if (besideControls) {
            auto* top = new QHBoxLayout;
            // Stretch 1 gives the header the width the box leaves: of 420 pixels, 150 go to the
            // box, so less than 270 remain after margins and spacing.
            top->addWidget(header, 1, Qt::AlignBottom);
            auto* year = new QComboBox;
            year->setFixedWidth(150);
            top->addWidget(year, 0, Qt::AlignBottom);
            column->addLayout(top);
        } else {
            column->addWidget(header);
        }
        // Takes up the spare height. Without it the header could be stretched towards the page's
        // 600 pixels and the height checks would pass even if it asked for too little.
        column->addWidget(new QWidget, 1);
        page.resize(420, 600);
        page.show();
        for (int round = 0; round < 3; ++round) // the header's height follows its width
            QCoreApplication::processEvents();
        // The title asks for no more width than the narrow page has.
        EXPECT_LE(page.minimumSizeHint().width(), 420);
        QLabel* title = header->titleLabel();
        EXPECT_LE(title->x() + title->width(), header->width());
        // A label narrower than this word would have to cut it or break inside it.
        EXPECT_GE(title->width(),
                  QFontMetrics(title->font()).horizontalAdvance(QStringLiteral("Look-alike")));
        // heightForWidth() is what the wrapped text needs at the width the label really got; a
        // smaller height would clip the last line.
        EXPECT_GE(title->height(), title->heightForWidth(title->width()));
        QLabel* subtitle = header->subtitleLabel();
        EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
        // The subtitle starts below the title's last line, so the two do not overlap when the
        // title wraps.
        EXPECT_GE(subtitle->y(), title->y() + title->height());
    }
}
