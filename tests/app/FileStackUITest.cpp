#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Windows/FileStackUI.h"
#include "Windows/StackButton.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <QMainWindow>
#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Member order matters: the trash lies inside dir, and the stack is built from center and
// defaults, so it is declared after both and destroyed before them. The hooks hold this and the
// address of trash, so a Fixture must stay where it was constructed and not be copied or moved.
struct Fixture {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    QList<OperationCenter::Question> questions;
    int conflicts = 0;
    // Read anew at each conflict, so a test can change the answer after the fixture is built, as
    // long as it does so before pasting.
    ConflictAnswer conflictAnswer{ConflictChoice::keepBoth, false};
    std::unique_ptr<OperationCenter> center;
    // The random suffix gives each fixture its own settings domain. With a shared name, a stack
    // saved by one test would be read back by the next.
    UserDefaults defaults{QStringLiteral("test.filestack.") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces)};
    std::unique_ptr<FileStackCenter> stack;
    // These two count signals over the whole life of the fixture; remake() doesn't reset them.
    // Tests that paste repeatedly must compare with an earlier count.
    int refused = 0;
    int ended = 0;

    Fixture() {
        OperationCenter::Hooks h;
        // Records the question and answers 0 at once, so no dialog opens and the operation goes on
        // without a user.
        h.ask = [this](const OperationCenter::Question& q) {
            questions.append(q);
            return 0;
        };
        h.askConflict = [this](const Conflict&) {
            ++conflicts;
            return conflictAnswer;
        };
        // Failures are dropped here, so a test notices a failed item only by what is on disk or in
        // the stack.
        h.addProblems = [](const QList<OperationRecord::Failure>&, const QString&,
                           const OperationCenter::RetryMaker&) {};
        h.trash = &trash;
        const QUrl file = dir.url("UndoHistory.json");
        // Captures file by value because the hook outlives this constructor's local variable. The
        // history is kept in the temporary folder and disappears with it.
        h.makeUndoStore = [file] { return std::make_unique<UndoStore>(true, file); };
        h.endToEnd = true;
        center = std::make_unique<OperationCenter>(h);
        remake();
    }

    // Stands for a new run of the program: a fresh center reads what the previous one saved in the
    // same defaults. The signals have to be connected again, since the old connections end with
    // the old object. The new center is constructed before the assignment destroys the old one, so
    // for a moment both exist.
    void remake() {
        stack = std::make_unique<FileStackCenter>(*center, defaults);
        QObject::connect(stack.get(), &FileStackCenter::refused, [this] { ++refused; });
        QObject::connect(stack.get(), &FileStackCenter::pasteEnded, [this] { ++ended; });
    }

    QUrl url(const QByteArray& relative, bool folder = false) const { return dir.url(relative, folder); }

    // Reads the saved form directly, past the FileStackCenter: a JSON object whose "items" array
    // holds encoded URLs. The result is empty both when nothing is saved and when the array is
    // empty, so tests that care about the difference ask for dataValue() themselves.
    QList<QByteArray> stored() const {
        QList<QByteArray> items;
        const auto data = defaults.dataValue(QStringLiteral("FileStack"));
        if (!data) return items;
        for (const QJsonValue& v :
             QJsonDocument::fromJson(*data).object().value(QStringLiteral("items")).toArray())
            items.append(v.toString().toUtf8());
        return items;
    }

    // Starts a paste and waits for its pasteEnded. The count is taken before the call, so a paste
    // that ends immediately is noticed too. The list of results can arrive after this has
    // returned: what selected points to must live on until then, and the caller has to wait for it
    // separately.
    void paste(const QUrl& into, bool move, QList<QUrl>* selected = nullptr) {
        const int before = ended;
        stack->paste(into, move, [selected](const QList<QUrl>& r) {
            if (selected) *selected = r;
        });
        EXPECT_TRUE(waitFor([&] { return ended > before; }));
    }
};

} // namespace

TEST(FileStackCenter, AddingKeepsTheStackNormalisedSavedAndRefusesServerItems) {
    Fixture f;
    f.dir.writeFile("Photos/a.jpg");
    f.dir.writeFile("Photos/b.jpg");
    f.dir.writeFile("c.txt");
    f.stack->add({f.url("Photos/a.jpg"), f.url("Photos/b.jpg")});
    // Adding a folder takes off the items inside it, so of the two photos and Photos only Photos
    // is left.
    f.stack->add({f.url("Photos", true)});
    EXPECT_EQ(f.stack->items(), QList<QUrl>{f.url("Photos", true)});
    int changes = 0;
    QObject::connect(f.stack.get(), &FileStackCenter::stackChanged, [&] { ++changes; });
    f.stack->add({f.url("Photos/a.jpg")}); // inside a stacked folder: unchanged, still announced
    // The same file twice in one call is stacked once, giving two items with Photos. Together with
    // the line above, that makes two calls and two announcements, one for each call and not for
    // each item.
    f.stack->add({f.url("c.txt"), f.url("c.txt")});
    EXPECT_EQ(f.stack->items().size(), 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(f.stored(), (QList<QByteArray>{f.url("Photos", true).toEncoded(), f.url("c.txt").toEncoded()}));

    // Neither URL is a local file. The refusal is signalled once for the call, not once for each
    // item, and the stack stays as it was.
    f.stack->add(
        {QUrl(QStringLiteral("kestrove-remote:/.kestrove-remote/s/x")), QUrl(QStringLiteral("https://a/b"))});
    EXPECT_EQ(f.refused, 1);
    EXPECT_EQ(f.stack->items().size(), 2);

    // The next run reads it back without what was deleted meanwhile.
    removeTree(f.dir.path("c.txt"));
    f.remake();
    ASSERT_TRUE(waitFor([&] { return f.stack->items().size() == 1; }));
    EXPECT_EQ(f.stack->items(), QList<QUrl>{f.url("Photos", true)});
    EXPECT_EQ(f.stored().size(), 2); // written back only by the next save

    f.stack->clear();
    // Neither a string nor data may be left under the key: an emptied stack removes its entry
    // rather than saving an empty list.
    EXPECT_FALSE(f.defaults.storedValue(QStringLiteral("FileStack")).isString() ||
                 f.defaults.dataValue(QStringLiteral("FileStack")).has_value());
}

TEST(FileStackCenter, MovingSkipsItemsAlreadyThereAndEmptiesTheStack) {
    Fixture f;
    f.dir.writeFile("dst/in.txt", "in");
    f.dir.writeFile("src/a.txt", "a");
    f.dir.writeFile("src/b.txt", "b");
    // Every item already in the destination: nothing moves, the stack empties.
    f.stack->add({f.url("dst/in.txt")});
    f.paste(f.url("dst", true), true);
    EXPECT_TRUE(f.stack->items().isEmpty());
    // No operation was recorded, so there is no empty step for the user to undo.
    EXPECT_TRUE(f.center->history().isEmpty());
    EXPECT_TRUE(exists(f.dir.path("dst/in.txt")));

    // One of three there: two move, all three leave the stack.
    QList<QUrl> selected;
    f.stack->add({f.url("src/a.txt"), f.url("dst/in.txt"), f.url("src/b.txt")});
    f.paste(f.url("dst", true), true, &selected);
    EXPECT_TRUE(f.stack->items().isEmpty());
    EXPECT_FALSE(f.defaults.dataValue(QStringLiteral("FileStack")).has_value());
    EXPECT_EQ(readFile(f.dir.path("dst/a.txt")), "a");
    EXPECT_EQ(readFile(f.dir.path("dst/b.txt")), "b");
    EXPECT_FALSE(exists(f.dir.path("src/a.txt")));
    ASSERT_EQ(f.center->history().size(), 1); // one operation, one undo
    // in.txt is left out before the move starts. Had it been moved onto itself, it would have
    // counted as a conflict.
    EXPECT_EQ(f.conflicts, 0);
    // The results are selected shortly afterwards.
    ASSERT_TRUE(waitFor([&] { return selected.size() == 2; }));
}

TEST(FileStackCenter, CopyingAsksAboutEveryConflictAndKeepsTheOriginals) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    f.dir.writeFile("src/b.txt", "b");
    f.dir.writeFile("dst/a.txt", "old a");
    f.dir.writeFile("dst/b.txt", "old b");
    f.stack->add({f.url("src/a.txt"), f.url("src/b.txt")});
    f.paste(f.url("dst", true), false);
    // One question for each of the two names already taken. The fixture's default answer keeps
    // both, so the new a.txt arrives as "a 2.txt" beside the old one.
    EXPECT_EQ(f.conflicts, 2);
    EXPECT_TRUE(f.stack->items().isEmpty());
    EXPECT_EQ(readFile(f.dir.path("dst/a 2.txt")), "a");
    EXPECT_EQ(readFile(f.dir.path("dst/a.txt")), "old a");
    EXPECT_TRUE(exists(f.dir.path("src/a.txt")));
}

TEST(FileStackCenter, AMoveStoppedAtAQuestionStillTakesEveryItemOff) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    f.dir.writeFile("src/b.txt", "b");
    f.dir.writeFile("dst/b.txt", "old");
    // Stops at the first conflict. a.txt has no namesake in dst and is moved; b.txt raises the
    // question and stays in src with its content, yet it leaves the stack as well.
    f.conflictAnswer = {ConflictChoice::stop, false};
    f.stack->add({f.url("src/a.txt"), f.url("src/b.txt")});
    f.paste(f.url("dst", true), true);
    EXPECT_EQ(f.conflicts, 1);
    EXPECT_TRUE(f.stack->items().isEmpty());
    EXPECT_EQ(readFile(f.dir.path("dst/a.txt")), "a");
    EXPECT_EQ(readFile(f.dir.path("dst/b.txt")), "old");
    EXPECT_TRUE(exists(f.dir.path("src/b.txt")));
}

TEST(FileStackCenter, RefusesToPasteIntoAStackedFolderAndBeepsWhenAllVanished) {
    Fixture f;
    f.dir.makeFolder("Photos/2024");
    f.dir.writeFile("x.txt");
    f.stack->add({f.url("Photos", true), f.url("x.txt")});
    // Both the stacked folder itself and a folder below it are refused, and the message names the
    // stacked folder, Photos, in either case. Nothing is moved, not even x.txt, which could have
    // gone there. The refused paste still sends pasteEnded, which paste() relies on.
    for (const QUrl& into : {f.url("Photos", true), f.url("Photos/2024", true)}) {
        f.questions.clear();
        f.paste(into, true);
        ASSERT_EQ(f.questions.size(), 1);
        EXPECT_EQ(f.questions.first().message, u"\u201CPhotos\u201D can't go inside itself.");
        EXPECT_EQ(f.questions.first().informative,
                  u"Take it off the stack, or paste into a folder that isn't inside it.");
        EXPECT_EQ(f.stack->items().size(), 2);
        EXPECT_TRUE(exists(f.dir.path("x.txt")));
    }

    removeTree(f.dir.path("Photos"));
    removeTree(f.dir.path("x.txt"));
    f.dir.makeFolder("dst");
    f.paste(f.url("dst", true), false);
    // The first refusal of this test: the two rounds above asked a question instead. Here there is
    // nothing left to paste, so the stack is emptied and its saved entry removed.
    EXPECT_EQ(f.refused, 1);
    EXPECT_TRUE(f.stack->items().isEmpty());
    EXPECT_FALSE(f.defaults.dataValue(QStringLiteral("FileStack")).has_value());
}

TEST(FileStackMenu, TitlesCountTheItemsAndNeedAPane) {
    Fixture f;
    FileStackMenu menu(*f.stack);
    QAction paste;
    QAction move;
    struct Case {
        int items;
        const char16_t* paste;
        const char16_t* move;
    };
    const Case cases[] = {
        {0, u"Paste Stack Here", u"Move Stack Here"},
        {1, u"Paste Stack Here", u"Move Stack Here"},
        {2, u"Paste Stack Here (2 Items)", u"Move Stack Here (2 Items)"},
    };
    f.dir.makeFolder("pane");
    auto* window = BrowserWindowController::open(f.url("pane", true));
    FolderViewController* pane = window->folder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        f.stack->clear();
        for (int i = 0; i < c.items; ++i)
            f.stack->add({f.url(QByteArray::number(i))});
        EXPECT_EQ(menu.validate(FileStackMenu::pasteCommand, &paste, pane), c.items > 0);
        EXPECT_EQ(menu.validate(FileStackMenu::moveCommand, &move, pane), c.items > 0);
        // The title is set even when validate() returns false, so the disabled command at 0 items
        // reads correctly. The count shows only from 2 items on.
        EXPECT_EQ(paste.text(), QString::fromUtf16(c.paste));
        EXPECT_EQ(move.text(), QString::fromUtf16(c.move));
        EXPECT_FALSE(menu.validate(FileStackMenu::pasteCommand, &paste, nullptr));
        const QList<QAction*> items = menu.pasteItems(pane, &paste);
        // An empty stack offers no entries at all instead of disabled ones. This has to be an
        // ASSERT, since items[1] is read next.
        ASSERT_EQ(items.size(), c.items > 0 ? 2 : 0);
        if (c.items > 0) {
            EXPECT_EQ(items[1]->text(), QString::fromUtf16(c.move));
        }
    }
    // Nothing selected, or no pane: "Add to Stack" is disabled.
    QAction add;
    EXPECT_FALSE(menu.validate(FileStackMenu::addCommand, &add, pane));
    EXPECT_FALSE(menu.validate(FileStackMenu::addCommand, &add, nullptr));
    // With a selection it adds the pane's items through the Edit menu.
    f.stack->clear();
    f.dir.writeFile("pane/picked.txt");
    pane->goTo(f.url("pane", true));
    // The file was written after the window opened, so the pane is sent to its folder again and
    // must have listed the file before it can be selected.
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 1; }));
    pane->select({f.url("pane/picked.txt")}, false);
    ASSERT_EQ(pane->selectedURLs().size(), 1);
    EXPECT_TRUE(menu.validate(FileStackMenu::addCommand, &add, pane));
    // validate() is handed its pane, but perform() has no such argument and gets the pane from
    // this callback.
    menu.setActivePane([pane] { return pane; });
    ASSERT_TRUE(menu.respondsTo(FileStackMenu::addCommand));
    menu.perform(FileStackMenu::addCommand);
    EXPECT_EQ(f.stack->items(), QList<QUrl>{f.url("pane/picked.txt")});
    EXPECT_EQ(FileStackMenu::editMenuEntries().size(), 3);
    window->window()->close();
}

TEST(StackButton, OneButtonOnTopFollowingTheStack) {
    Fixture f;
    f.dir.makeFolder("pane");
    f.dir.writeFile("report.pdf");
    auto* window = BrowserWindowController::open(f.url("pane", true));
    QWidget* area = window->window()->centralWidget();
    StackButtonHost::install(window, *f.stack);
    // Installing again must replace or keep the host, not add a second one; only direct children
    // of the central widget are counted.
    StackButtonHost::install(window, *f.stack);
    auto hosts = [&] { return area->findChildren<StackButtonHost*>(Qt::FindDirectChildrenOnly); };
    ASSERT_EQ(hosts().size(), 1);
    EXPECT_FALSE(FileStackCenter::buttonShown(window)); // empty stack: hidden

    f.stack->add({f.url("report.pdf")});
    EXPECT_TRUE(FileStackCenter::buttonShown(window));
    EXPECT_EQ(hosts().first()->button()->text(), u"1 in Stack");
    EXPECT_EQ(hosts().first()->button()->toolTip(),
              u"The File Stack: \u201Creport.pdf\u201D. Click to see it, paste it or move it here.");

    // Another view above it: the next installation puts a new one on top.
    auto* cover = new QWidget(area);
    cover->show();
    // (A new host may be given the old one's address: follow the old one.)
    QPointer<StackButtonHost> old = hosts().first();
    StackButtonHost::install(window, *f.stack);
    ASSERT_EQ(hosts().size(), 1);
    EXPECT_TRUE(old.isNull());
    // Qt draws later siblings over earlier ones, so being the last child means lying above the
    // cover.
    EXPECT_EQ(area->children().last(), hosts().first());

    // Return in the list pastes into the active pane and closes the list.
    hosts().first()->toggleList();
    ASSERT_TRUE(hosts().first()->list());
    EXPECT_TRUE(
        hosts().first()->list()->findChild<QLabel*>(QStringLiteral("stackFooter"))->text().contains(u"pane"));
    // Sent straight to the list, so the test doesn't depend on the window having keyboard focus.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(hosts().first()->list(), &enter);
    ASSERT_TRUE(waitFor([&] { return f.ended == 1; }));
    EXPECT_TRUE(exists(f.dir.path("pane/report.pdf")));
    EXPECT_TRUE(waitFor([&] { return !hosts().first()->list(); }));
    EXPECT_FALSE(FileStackCenter::buttonShown(window));

    // The list: removing the last item closes it and hides the button.
    f.stack->add({f.url("report.pdf")});
    hosts().first()->toggleList();
    StackList* list = hosts().first()->list();
    ASSERT_TRUE(list);
    auto* remove = list->findChild<QToolButton*>(QStringLiteral("stackRowRemove"));
    ASSERT_TRUE(remove);
    remove->click();
    ASSERT_TRUE(waitFor([&] { return f.stack->items().isEmpty(); }));
    EXPECT_FALSE(FileStackCenter::buttonShown(window));
    EXPECT_TRUE(waitFor([&] { return !hosts().first()->list(); }));
    window->window()->close();
}

TEST(StackList, HeightsAndFolderLines) {
    // A row takes 41, so 3 items give 123, and an empty list is still one row high. Ten items
    // would need 410 but stop at 290, a little over seven rows; the rest is scrolled.
    EXPECT_EQ(StackList::listHeight(0), 41);
    EXPECT_EQ(StackList::listHeight(3), 123);
    EXPECT_EQ(StackList::listHeight(10), 290);
    const QByteArray home = "/home/ann";
    EXPECT_EQ(StackList::folderLine(FileUrl::fromPath("/home/ann/Documents/a.txt"), home), u"~/Documents");
    EXPECT_EQ(StackList::folderLine(FileUrl::fromPath("/home/ann/a.txt"), home), u"~");
    // The home folder must match as a whole path component: /home/anna begins with the same
    // letters as /home/ann but isn't inside it.
    EXPECT_EQ(StackList::folderLine(FileUrl::fromPath("/home/anna/a.txt"), home), u"/home/anna");
    EXPECT_EQ(StackList::destinationTitle(nullptr), u"this folder");
}

// The note over the buttons shows whole in the list's fixed width, taking
// more lines for a long destination; a name too long for a line, with no
// space to break it at, is shortened in the middle.
TEST(StackList, TheNoteShowsWhole) {
    Fixture f;
    f.dir.writeFile("report.pdf");
    f.stack->add({f.url("report.pdf")});
    const QByteArray unbroken = "Quarterly_reports_and_summaries_for_the_board_meeting_of_2024_final_version";
    const QByteArray spacedName = "The quarterly reports and summaries for the board meeting of 2024";
    f.dir.makeFolder(spacedName);
    f.dir.makeFolder(unbroken);
    BrowserWindowController* spaced = BrowserWindowController::open(f.url(spacedName, true));
    BrowserWindowController* unspaced = BrowserWindowController::open(f.url(unbroken, true));
    struct Case {
        FolderViewController* pane;
        QStringList shown; // parts of the note
    };
    const Case cases[] = {
        {nullptr, {QStringLiteral("this folder")}},
        {spaced->folder(), {QString::fromUtf8(spacedName)}},
        {unspaced->folder(),
         {QStringLiteral("\u201CQuarterly_"), QStringLiteral("\u2026"), QStringLiteral("version\u201D")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.first().toStdString());
        StackList list(*f.stack, [pane = c.pane] { return pane; }, {});
        list.show();
        // Lets the pending layout happen; before that, the sizes measured below wouldn't be final.
        QCoreApplication::processEvents();
        auto* note = list.findChild<QLabel*>(QStringLiteral("stackFooter"));
        ASSERT_TRUE(note);
        for (const QString& part : c.shown)
            EXPECT_TRUE(note->text().contains(part)) << note->text().toStdString();
        const QRect room = note->contentsRect();
        // Measures the text as the label would break it, with 1000 as ample height. Text that
        // needs more lines than the label has room for comes out taller than room and fails below.
        const QRect needed = QFontMetrics(note->font())
                                 .boundingRect(QRect(0, 0, room.width(), 1000),
                                               note->wordWrap() ? int(Qt::TextWordWrap) : 0, note->text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
        // A label big enough for its text could still reach past the edge of the list and be cut
        // off there.
        EXPECT_TRUE(list.rect().contains(QRect(note->mapTo(&list, QPoint(0, 0)), note->size())));
    }
    spaced->window()->close();
    unspaced->window()->close();
}

// The rows fit the list: as tall as a row needs each (no scroll bar for a
// few items), and a long name or folder is shortened in the middle, with the
// whole of it as help, rather than scrolling sideways.
TEST(StackList, RowsFitTheList) {
    Fixture f;
    const QByteArray longFolder = "A folder whose name is far too long for the stack list to show on one line";
    const QByteArray longName = "a-file-whose-name-is-also-far-too-long-for-the-list-to-show-whole.txt";
    f.dir.writeFile("report.pdf");
    f.dir.writeFile(longFolder + "/" + longName);
    f.stack->add({f.url("report.pdf"), f.url(longFolder + "/" + longName)});
    StackList list(*f.stack, [] { return nullptr; }, {});
    list.show();
    QCoreApplication::processEvents();
    auto* scroll = list.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    const QList<QWidget*> rows = list.findChildren<QWidget*>(QStringLiteral("stackRow"));
    ASSERT_EQ(rows.size(), 2);
    QStringList tips;
    for (QWidget* row : rows) {
        EXPECT_GE(row->height(), row->sizeHint().height());
        for (QLabel* label : row->findChildren<QLabel*>()) {
            // In the viewport's coordinates, because a label may fit its row while the row itself
            // reaches beyond the visible part.
            const QRect shown(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << label->text().toStdString();
            // The label's text must already be the shortened one: a full name merely clipped by
            // the label would measure wider than it.
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
                << label->text().toStdString();
            if (!label->toolTip().isEmpty()) tips.append(label->toolTip());
        }
    }
    EXPECT_TRUE(tips.contains(QString::fromUtf8(longName))) << tips.join(u'|').toStdString();
    // Compared by its end, since the folder's help begins with the path of the temporary folder,
    // which differs between runs.
    EXPECT_TRUE(std::any_of(tips.begin(), tips.end(),
                            [&](const QString& tip) { return tip.endsWith(QString::fromUtf8(longFolder)); }))
        << tips.join(u'|').toStdString();
}
