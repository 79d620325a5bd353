/*
 * Checks the start page from its texts and column arithmetic up to clicks and keys on the finished
 * view. StartFixture supplies a loaded StartModel with fixed contents, and Calls supplies
 * callbacks that write what they were asked into a log. A StartView built from the two is then
 * searched for its cards by section title, so the titles in the tests have to match those on the
 * page. Tests that read positions or sizes show the view and let the event loop run first, since
 * layouts are settled there. The last test also swaps the process-wide command chain and sounds
 * and puts them back at its end.
 */
#include "Start/StartPage.h"
#include "App/CommandRouter.h"
#include "Start/StartCards.h"
#include "Start/StartTools.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QUrl folder(const QByteArray& path) {
    return FileUrl::fromPath(path, true);
}

// The files share one date and size, and the kind is left at its default, which the model takes as
// a plain file. The extension in the name is what the badge tests vary.
FileItem file(const QString& name, const QString& parent = QStringLiteral("/home/u/Downloads")) {
    FileItem item;
    item.parent = folder(parent.toUtf8());
    item.name = name;
    item.size = 10;
    item.modified = Date::fromUnix(1'700'000'000);
    return item;
}

// A model filled from fixed values, without the machine.
struct StartFixture {
    QList<StartModel::Disk> disks;
    QList<QUrl> folders;
    QList<FileItem> files;
    QList<StartModel::Workspace> workspaces;
    std::shared_ptr<StartModel> model;

    // Fill in the fields before calling this: it loads the model and returns once the load is
    // done, so a view made from it finds its contents in place. The workspaces and folders
    // callbacks keep a pointer to the fixture, which therefore has to outlive any use of them.
    std::shared_ptr<StartModel> make() {
        StartModel::Sources sources;
        sources.workspaces = [this] { return workspaces; };
        sources.recentFolders = [this] { return folders; };
        sources.roots = [] { return QList<QUrl>{folder("/home/u/Downloads")}; };
        sources.demoDisks = [] { return false; };
        // Disks and files are copied into their callbacks, so changing these fields after make()
        // has no effect on the model.
        sources.disks = [disks = disks] { return disks; };
        sources.exists = [](const QUrl&) { return true; };
        sources.list = [files = files](const QUrl&) { return files; };
        model = std::make_shared<StartModel>(sources);
        bool loaded = false;
        const auto connection = QObject::connect(model.get(), &StartModel::loaded, [&] { loaded = true; });
        model->load();
        // ASSERT_TRUE cannot be used in a function that returns a value, so a timeout is recorded
        // as a failure and the model is returned all the same.
        EXPECT_TRUE(test::waitFor([&] { return loaded; }));
        QObject::disconnect(connection);
        return model;
    }
};

// Records which callback ran with what.
struct Calls {
    // One line for each callback that ran, in order. The callbacks hold a pointer to this object,
    // so the tests declare it before the view, which makes it the last of the two to be destroyed.
    QStringList log;
    StartActions actions() {
        StartActions a;
        // Folder paths are logged with the slash at their end, as in "openFolder /mnt/Data/", and
        // file paths without one.
        a.openFolder = [this](const QUrl& url) { log.append(QStringLiteral("openFolder ") + url.path()); };
        a.openFile = [this](const QUrl& url) { log.append(QStringLiteral("openFile ") + url.path()); };
        a.reveal = [this](const QUrl& url) { log.append(QStringLiteral("reveal ") + url.path()); };
        a.organizeDownloads = [this] { log.append(QStringLiteral("organizeDownloads")); };
        a.sizeMap = [this] { log.append(QStringLiteral("sizeMap")); };
        a.sortDownloads = [this] { log.append(QStringLiteral("sortDownloads")); };
        a.addServer = [this] { log.append(QStringLiteral("addServer")); };
        a.jump = [this] { log.append(QStringLiteral("jump")); };
        // The number is the index in the model's list, counted from 0.
        a.openWorkspace = [this](int i) { log.append(QStringLiteral("openWorkspace %1").arg(i)); };
        a.saveWorkspace = [this] { log.append(QStringLiteral("saveWorkspace")); };
        a.recentPlaces = [this] { log.append(QStringLiteral("recentPlaces")); };
        return a;
    }
};

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Mind the order of the numbers: total first, then free. The path is made from the name, so
// disk("a", 100, 50) is half full and opens /mnt/a/.
StartModel::Disk disk(const char* name, int64_t total, int64_t free) {
    const QByteArray path = QByteArray("/mnt/") + name;
    return {QString::fromUtf8(path), folder(path), QString::fromUtf8(name), total, free};
}

} // namespace

TEST(StartPage, TextsOfTheCards) {
    struct Greeting {
        int hour;
        const char* text;
    };
    // The hours sit on both edges of the spans: 5 to 11 is morning, 12 to 16 afternoon, 17 to 21
    // evening, and 22 to 4 runs over midnight.
    for (const Greeting& g : QList<Greeting>{{4, "Working late"},
                                             {5, "Good morning"},
                                             {11, "Good morning"},
                                             {12, "Good afternoon"},
                                             {16, "Good afternoon"},
                                             {17, "Good evening"},
                                             {21, "Good evening"},
                                             {22, "Working late"},
                                             {0, "Working late"}})
        EXPECT_EQ(StartTexts::greeting(g.hour), QString::fromUtf8(g.text)) << g.hour;

    struct DiskCase {
        int64_t total, free;
        bool full;
        const char* percent;
        double arc;
    };
    // A disk is nearly full when less than a tenth is free: 100 of 1000 is not, 99 is. The
    // percentage is rounded, so 0.5% used reads "1%". The arc never gets shorter than 0.02, which
    // keeps a mark visible on an empty disk, and a total of 0 counts as nothing used instead of
    // dividing by zero.
    for (const DiskCase& d : QList<DiskCase>{{1000, 100, false, "90%", 0.9},
                                             {1000, 99, true, "90%", 0.901},
                                             {1000, 0, true, "100%", 1},
                                             {1000, 1000, false, "0%", 0.02},
                                             {1000, 995, false, "1%", 0.02},
                                             {0, 0, false, "0%", 0.02}}) {
        EXPECT_EQ(StartTexts::nearlyFull(d.total, d.free), d.full) << d.total << " " << d.free;
        EXPECT_EQ(StartTexts::usedPercent(d.total, d.free), QString::fromUtf8(d.percent)) << d.free;
        EXPECT_NEAR(StartTexts::arcFraction(StartTexts::usedFraction(d.total, d.free)), d.arc, 1e-9)
            << d.free;
    }
    EXPECT_EQ(StartTexts::freeText(0), QStringLiteral("Zero bytes free"));
    EXPECT_EQ(StartTexts::ringColors(true).second, QColor(0xEF, 0x44, 0x44));

    EXPECT_EQ(StartTexts::organizeDetail(0), QStringLiteral("Sort loose files into folders"));
    EXPECT_EQ(StartTexts::organizeDetail(1), QStringLiteral("1 loose files, sorted with a preview"));
    EXPECT_EQ(StartTexts::saveDetail(false), QStringLiteral("Reopen them in one click"));
    EXPECT_EQ(StartTexts::saveDetail(true), QStringLiteral("As a new workspace"));
    // The hint's digit is one more than the index: index 8 ends in 9, and the tenth workspace,
    // index 9, gets no hint.
    EXPECT_FALSE(StartTexts::workspaceHint(0).isEmpty());
    EXPECT_TRUE(StartTexts::workspaceHint(8).endsWith(u'9'));
    EXPECT_TRUE(StartTexts::workspaceHint(9).isEmpty());

    // The detail names the folder that holds the item, with home shortened to "~". For
    // /home/u/Work/Site that is ~/Work. The root has no parent and gets a text of its own.
    const QUrl home = folder("/home/u");
    EXPECT_EQ(StartTexts::folderDetail(folder("/"), home), QStringLiteral("Startup disk"));
    EXPECT_EQ(StartTexts::folderDetail(folder("/home/u/Music"), home), QStringLiteral("~"));
    EXPECT_EQ(StartTexts::folderDetail(folder("/home/u/Work/Site"), home), QStringLiteral("~/Work"));
    EXPECT_EQ(StartTexts::folderDetail(folder("/mnt/disk/Photos"), home), QStringLiteral("/mnt/disk"));

    EXPECT_EQ(StartTexts::badge(file(QStringLiteral("a.pdf"))), QStringLiteral("PDF"));
    // Here the badge is the category's name in capitals, not simply the extension as for a.pdf.
    // The expected text is asked from Theme, so renaming a category does not break this check.
    EXPECT_EQ(StartTexts::badge(file(QStringLiteral("notes.markdown"))),
              Theme::toString(Theme::category(file(QStringLiteral("notes.markdown")))).toUpper());
    // A long extension that is not known ends as plain FILE.
    EXPECT_EQ(StartTexts::badge(file(QStringLiteral("blob.qqqqqqq"))), QStringLiteral("FILE"));
    // At a width of 100 the answer changes somewhere between a height of 110 and one of 120.
    EXPECT_FALSE(StartTexts::fitsInside(QSizeF(100, 110)));
    EXPECT_TRUE(StartTexts::fitsInside(QSizeF(100, 120)));
}

TEST(StartPage, GridColumnsAdaptToTheWidth) {
    struct Case {
        double width, minimum, maximum, spacing;
        StartLayout::Columns columns;
    };
    // As many columns as fit at the minimum width, with the spacing between them, then widened to
    // share the rest. For 1116 wide, 250 minimum and 14 spacing, (1116 + 14) / (250 + 14) is 4.28,
    // so 4 columns, each (1116 - 3 * 14) / 4 = 268.5 wide. At 500 the single column stops at its
    // maximum of 380.
    const QList<Case> cases = {
        {1116, 250, 380, 14, {4, 268.5}}, // disks in a full-width column
        {1116, 230, 340, 10, {4, 271.5}}, // tools
        {500, 250, 380, 14, {1, 380}},    // one column, never wider than the maximum
        {200, 250, 380, 14, {1, 200}},    // narrower than the minimum: one column that fits
        {800, 170, 240, 14, {4, 189.5}},  // recent files
        {2000, 200, 300, 10, {9, 1920.0 / 9}},
    };
    for (const Case& c : cases) {
        const StartLayout::Columns columns = StartLayout::columns(c.width, c.minimum, c.maximum, c.spacing);
        EXPECT_EQ(columns.count, c.columns.count) << c.width << " " << c.minimum;
        EXPECT_NEAR(columns.width, c.columns.width, 1e-9) << c.width << " " << c.minimum;
    }
}

TEST(StartPage, SectionsFollowTheModel) {
    // With nothing in the model the sections behave differently: Disks stays with no cards, while
    // Recent files is left out altogether.
    StartFixture empty;
    Calls calls;
    StartView view(empty.make(), calls.actions());
    view.resize(1100, 700);
    view.show();
    EXPECT_TRUE(view.section(QStringLiteral("Disks")));
    EXPECT_TRUE(view.cards(QStringLiteral("Disks")).isEmpty());
    EXPECT_EQ(view.cards(QStringLiteral("Do it in one click")).size(), 4);
    EXPECT_EQ(view.section(QStringLiteral("Recent files")), nullptr);
    const QList<QWidget*> workspaceChips = view.cards(QStringLiteral("Workspaces"));
    // The one chip is the one that saves a workspace. It comes after any saved ones, which is why
    // the tests reach it with last().
    ASSERT_EQ(workspaceChips.size(), 1);
    EXPECT_EQ(static_cast<StartChip*>(workspaceChips.first())->detail(),
              QStringLiteral("Reopen them in one click"));
    const QList<QWidget*> folderChips = view.cards(QStringLiteral("Jump back in"));
    ASSERT_EQ(folderChips.size(), 1);
    EXPECT_EQ(static_cast<StartChip*>(folderChips.first())->name(), QStringLiteral("Recent Places"));
    // A card for every tool whose command this build has.
    qsizetype built = 0;
    for (const StartTools::Group& group : StartTools::groups())
        for (const StartTools::Tool& tool : group.tools)
            if (StartTools::isBuilt(tool)) ++built;
    // Counted from the tool groups and not written as a number, because the commands present
    // depend on the build.
    EXPECT_EQ(view.cards(QStringLiteral("Everything Kestrove does")).size(), built);

    StartFixture full;
    // Ten workspaces, one more than there are digits for hints, so that both sides of that limit
    // are on the page.
    for (int i = 0; i < 10; ++i)
        full.workspaces.append({QStringLiteral("W%1").arg(i), QStringLiteral("1 window")});
    full.files = {file(QStringLiteral("a.pdf"))};
    full.folders = {folder("/home/u/Music")};
    StartView fullView(full.make(), calls.actions());
    const QList<QWidget*> chips = fullView.cards(QStringLiteral("Workspaces"));
    // Ten workspaces and the chip that saves a new one.
    ASSERT_EQ(chips.size(), 11);
    EXPECT_FALSE(static_cast<StartChip*>(chips.at(8))->hint().isEmpty());
    EXPECT_TRUE(static_cast<StartChip*>(chips.at(9))->hint().isEmpty());
    EXPECT_EQ(static_cast<StartChip*>(chips.last())->detail(), QStringLiteral("As a new workspace"));
    EXPECT_TRUE(fullView.section(QStringLiteral("Recent files")));
    // The Music folder and the Recent Places chip.
    EXPECT_EQ(fullView.cards(QStringLiteral("Jump back in")).size(), 2);
}

TEST(StartPage, CardsAreLaidOutInAdaptiveColumns) {
    StartFixture fixture;
    // Five disks for four columns, so the last one has to wrap to a second row.
    fixture.disks = {disk("a", 100, 50), disk("b", 100, 50), disk("c", 100, 50), disk("d", 100, 50),
                     disk("e", 100, 50)};
    Calls calls;
    StartView view(fixture.make(), calls.actions());
    view.resize(1300, 800); // wider than the page: the column is 1,180 points, centred
    view.show();
    // The cards get their places when the event loop runs the layout. Before that their geometry
    // means nothing.
    QCoreApplication::processEvents();
    const QList<QWidget*> cards = view.cards(QStringLiteral("Disks"));
    ASSERT_EQ(cards.size(), 5);
    // The page column is 1180 wide and loses 64 to its margins, which leaves 1116 for the grid.
    const StartLayout::Columns columns = StartLayout::columns(1180 - 64, 250, 380, 14);
    ASSERT_EQ(columns.count, 4);
    // Widgets have whole-number widths, so the column width of 268.5 is cut to 268.
    for (QWidget* card : cards)
        EXPECT_EQ(card->width(), int(columns.width));
    // Cards 0 to 3 share the first row. Card 4 lies lower and starts again at the left edge.
    EXPECT_EQ(cards.at(0)->y(), cards.at(3)->y());
    EXPECT_GT(cards.at(4)->y(), cards.at(0)->y());
    EXPECT_EQ(cards.at(4)->x(), cards.at(0)->x());
    // The step is 268.5 + 14 = 282.5, which no whole position can hit, hence the tolerance of 1.
    EXPECT_NEAR(cards.at(1)->x() - cards.at(0)->x(), columns.width + 14, 1);

    const QList<QWidget*> tools = view.cards(QStringLiteral("Everything Kestrove does"));
    // The tools use a narrower minimum and tighter spacing than the disks, giving four columns of
    // 271.5, cut to 271.
    const StartLayout::Columns toolColumns = StartLayout::columns(1180 - 64, 230, 340, 10);
    for (QWidget* card : tools) {
        EXPECT_EQ(card->width(), int(toolColumns.width));
        EXPECT_GE(card->height(), 66);
    }
}

TEST(StartPage, TheGreetingIsNeverCutAtCommonPaneWidths) {
    StartFixture fixture;
    Calls calls;
    StartView view(fixture.make(), calls.actions());
    view.show();
    // The pane of a window at its first size, a narrower one and a wide one.
    for (const int width : {735, 560, 1180}) {
        SCOPED_TRACE(width);
        view.resize(width, 700);
        // One round of layout can post requests for another, so a few rounds run before sizes are
        // read at the new width.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        auto* greeting = view.findChild<QLabel*>(QStringLiteral("StartGreeting"));
        ASSERT_TRUE(greeting);
        // A label narrower than its text would cut it, so the width is compared with what the font
        // needs for the whole greeting.
        EXPECT_GE(greeting->width(), greeting->fontMetrics().horizontalAdvance(greeting->text()));
        // Nothing in the header overlaps the greeting.
        const QRect greetingRect(greeting->mapTo(&view, QPoint()), greeting->size());
        auto* jump = view.findChild<QWidget*>(QStringLiteral("StartJumpButton"));
        ASSERT_TRUE(jump);
        // Both rectangles are mapped to the view first, since positions relative to different
        // parents could not be compared.
        EXPECT_FALSE(QRect(jump->mapTo(&view, QPoint()), jump->size()).intersects(greetingRect));
    }
}

// A chip's detail too long for its width keeps its beginning and is cut at
// its end, where an ellipsis shows (it read "…ou've been, day by day").
TEST(StartPage, AChipsDetailIsCutAtItsEnd) {
    // Draws a chip into an image without showing a window. Everything but the detail is the same
    // from call to call, so any difference between two pictures comes from the detail.
    const auto picture = [](const QString& detail) {
        StartChip chip(StartChip::Style::filled, Qt::blue, QIcon(), QStringLiteral("Recent Places"), detail);
        chip.resize(170, 50);
        QImage image(chip.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        chip.render(&image);
        return image;
    };
    // This text is the beginning of the longer one and short enough for the chip, so it shows what
    // an uncut start looks like.
    const QImage whole = picture(QStringLiteral("Where you"));
    const QImage cut = picture(QStringLiteral("Where you've been, day by day"));
    // The first words are drawn alike: the left part of both chips is the same picture.
    const QRect start(0, 0, 100, whole.height());
    // The left 100 of the 170 points must match. An ellipsis at the front would move the letters
    // and change this part.
    EXPECT_EQ(whole.copy(start), cut.copy(start));
    // Guards the check above: two chips that ignored their detail would be equal as well.
    EXPECT_NE(whole, cut);
}

TEST(StartPage, EveryCardCallsItsCallback) {
    StartFixture fixture;
    fixture.disks = {disk("Data", 1000, 10)};
    fixture.folders = {folder("/home/u/Music")};
    fixture.workspaces = {{QStringLiteral("A"), {}}, {QStringLiteral("B"), {}}};
    fixture.files = {file(QStringLiteral("a.pdf"))};
    Calls calls;
    StartView view(fixture.make(), calls.actions());
    view.resize(1100, 2400);
    view.show();
    QCoreApplication::processEvents();

    click(view.cards(QStringLiteral("Disks")).first());
    // Clicks the tiles in page order, which gives the four entries from organizeDownloads to
    // addServer in the log.
    for (QWidget* tile : view.cards(QStringLiteral("Do it in one click")))
        click(tile);
    const QList<QWidget*> workspaces = view.cards(QStringLiteral("Workspaces"));
    // The second chip is workspace B, logged with its index 1. The last chip saves instead of
    // opening.
    click(workspaces.at(1));
    click(workspaces.last());
    for (QWidget* chip : view.cards(QStringLiteral("Jump back in")))
        click(chip);
    click(view.cards(QStringLiteral("Recent files")).first());
    click(view.findChild<QWidget*>(QStringLiteral("StartJumpButton")));
    // The whole log is compared, so a callback that runs twice, runs for the wrong card or runs
    // out of order fails here too.
    EXPECT_EQ(calls.log,
              (QStringList{"openFolder /mnt/Data/", "organizeDownloads", "sizeMap", "sortDownloads",
                           "addServer", "openWorkspace 1", "saveWorkspace", "openFolder /home/u/Music/",
                           "recentPlaces", "openFile /home/u/Downloads/a.pdf", "jump"}));
}

TEST(StartPage, KeysMoveBetweenCardsAndClickThem) {
    StartFixture fixture;
    fixture.workspaces = {{QStringLiteral("A"), {}}};
    Calls calls;
    StartView view(fixture.make(), calls.actions());
    view.resize(1100, 900);
    view.show();
    QWidget* first = view.cards(QStringLiteral("Workspaces")).first();
    // The focus chain is followed from here. With one workspace the section holds two chips, A and
    // the one that saves.
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(calls.log, QStringList{"openWorkspace 0"});
    QWidget* next = first->nextInFocusChain();
    EXPECT_EQ(next, view.cards(QStringLiteral("Workspaces")).last());
    // Return was used on the first chip and Space on this one, as both keys have to act like a
    // click.
    QTest::keyClick(next, Qt::Key_Space);
    EXPECT_EQ(calls.log.last(), QStringLiteral("saveWorkspace"));
}

TEST(StartPage, AThumbnailReplacesTheIconWhenItArrives) {
    // The callbacks not set here stay empty, so the model and the page also have to manage without
    // workspaces, folders or disks.
    StartModel::Sources sources;
    sources.roots = [] { return QList<QUrl>{folder("/home/u/Downloads")}; };
    sources.list = [](const QUrl&) { return QList<FileItem>{file(QStringLiteral("a.png"))}; };
    std::function<void(const QImage&)> deliver;
    sources.thumbnail = [&](const FileItem&, QObject*, std::function<void(const QImage&)> done) {
        // Keeps the callback instead of answering, so the test decides when the picture arrives
        // and can look at the card before it does.
        deliver = done;
    };
    auto model = std::make_shared<StartModel>(sources);
    Calls calls;
    StartView view(model, calls.actions());
    // Loaded after the view is built, so the file card comes from the view following the model and
    // not from its construction.
    model->load();
    // Waits for the thumbnail request and not for loaded, because deliver must hold a callback
    // before it is called below.
    ASSERT_TRUE(test::waitFor([&] { return bool(deliver); }));
    auto* card = static_cast<FileCard*>(view.cards(QStringLiteral("Recent files")).first());
    EXPECT_FALSE(card->hasThumbnail());
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    deliver(image);
    EXPECT_EQ(view.cards(QStringLiteral("Recent files")).first(), card); // the same card, not a new one
    EXPECT_TRUE(card->hasThumbnail());
}

namespace {

// Claims every command but validates none, which is the case of a command that exists and is
// disabled at the moment. Whatever reaches perform() is recorded, so the list must stay empty.
class Refusing : public CommandResponder {
public:
    QStringList performed;
    bool respondsTo(const QString&) const override { return true; }
    bool validate(const QString&, QAction*) override { return false; }
    void perform(const QString& command) override { performed.append(command); }
};

} // namespace

TEST(StartPage, ADisabledToolIsDimmedAndNeverPerformed) {
    Refusing refusing;
    // The router is shared by the process and now hands out a pointer to a local, so the chain has
    // to be emptied before this test ends.
    CommandRouter::shared().setWindowChain([&] { return QList<CommandResponder*>{&refusing}; });
    int beeps = 0;
    // Counts the beeps instead of playing them. This too is process-wide and is undone at the end.
    test::standInSounds([&] { ++beeps; });
    StartFixture fixture;
    Calls calls;
    StartView view(fixture.make(), calls.actions());
    view.resize(1100, 2400);
    view.show();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    // Has the tools ask the command chain again, so the card's state comes from the refusing
    // responder.
    view.tools()->refresh();
    ToolCard* card = view.tools()->card(QStringLiteral("Get Link"));
    ASSERT_TRUE(card);
    EXPECT_FALSE(view.tools()->isAvailable(QStringLiteral("Get Link")));
    EXPECT_DOUBLE_EQ(card->contentOpacity(), 0.55);
    click(card); // still clickable: it beeps
    EXPECT_TRUE(refusing.performed.isEmpty());
    EXPECT_EQ(beeps, 1);
    CommandRouter::shared().setWindowChain({});
    test::standInSounds(nullptr);
}
