/*
 * Checks how the user's choice of header buttons is read, edited and saved. The tests reach one
 * settings key in three ways: raw through UserDefaults, through HeaderLayout, and through
 * HeaderCustomiserModel, whose rows pair an item with a shown flag. The model saves just the shown
 * rows, in row order. The last tests drive such a model through the widgets of a HeaderCustomiser
 * page. Because the key is shared by the whole process, the fixture clears it before and after
 * each test, and it counts change notifications in posts.
 */
#include "Design/HeaderLayout.h"
#include "Design/HeaderCustomiser.h"
#include "DrawnInk.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Item = HeaderItem;

QStringList ids(const QList<HeaderItem>& items) {
    QStringList result;
    for (HeaderItem item : items)
        result.append(toString(item));
    return result;
}

// Marks each id with "+" when shown and "-" when hidden, so one comparison checks order and ticks
// together.
QStringList rowText(const HeaderCustomiserModel& model) {
    QStringList result;
    for (const auto& row : model.rows())
        result.append(toString(row.item) + (row.shown ? "+" : "-"));
    return result;
}

class HeaderLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::standard().remove(HeaderLayout::settingsKey);
        // Connected after the key is cleared, so posts starts at zero whether or not clearing it
        // notifies.
        connection = QObject::connect(&HeaderLayout::notifier(), &HeaderLayout::Notifier::changed,
                                      [this] { ++posts; });
    }
    void TearDown() override {
        // The connected lambda holds a pointer to this fixture, so it must be cut before the
        // fixture goes. Cutting it first also keeps the removal below from reaching it.
        QObject::disconnect(connection);
        UserDefaults::standard().remove(HeaderLayout::settingsKey);
    }
    // Reads the raw setting, before HeaderLayout filters it or falls back to the standard list. A
    // missing or non-array value also comes back empty here, so an empty result alone doesn't
    // prove that an empty list was saved.
    QStringList stored() const {
        QStringList result;
        for (const QJsonValue& v : UserDefaults::standard().storedValue(HeaderLayout::settingsKey).toArray())
            result.append(v.toString());
        return result;
    }
    int posts = 0;
    QMetaObject::Connection connection;
};

TEST(HeaderItem, IdsRoundTripExactly) {
    for (HeaderItem item : allHeaderItems)
        EXPECT_EQ(headerItemFromString(toString(item)), item);
    EXPECT_EQ(toString(HeaderItem::newItem), QStringLiteral("new"));
    // The lookup is case sensitive: the stored id is "trash".
    EXPECT_EQ(headerItemFromString(u"Trash"), std::nullopt);
    EXPECT_EQ(headerItemTitle(HeaderItem::folderButtons), QStringLiteral("Folder buttons (Notes, Project)"));
    EXPECT_EQ(headerItemCommand(HeaderItem::terminal), QStringLiteral("toggleDrawer:"));
    EXPECT_TRUE(headerItemCommand(HeaderItem::inspector).isEmpty());
}

TEST_F(HeaderLayoutTest, ReadingTheStoredChoice) {
    struct Case {
        QJsonValue stored;
        QStringList expected;
    };
    const QStringList standard = {"viewSwitch", "folderButtons", "new", "inspector"};
    // Unknown ids are dropped and a repeated id counts once, at its first place: trash, bogus,
    // new, trash gives trash, new. An empty array is a valid choice and stays empty. A value that
    // isn't an array, or an array with a single entry that isn't a string, is rejected as a whole
    // in favour of the standard list.
    const Case cases[] = {
        {QJsonValue(QJsonValue::Undefined), standard},
        {QJsonArray{"trash", "bogus", "new", "trash"}, {"trash", "new"}},
        {QJsonArray{}, {}},
        {QStringLiteral("trash"), standard},
        {QJsonArray{"trash", 3}, standard},
    };
    for (const Case& c : cases) {
        // Undefined stands for a key that was never set, so the key is removed instead of written.
        if (c.stored.isUndefined())
            UserDefaults::standard().remove(HeaderLayout::settingsKey);
        else
            UserDefaults::standard().setValue(HeaderLayout::settingsKey, c.stored);
        EXPECT_EQ(ids(HeaderLayout::items()), c.expected);
    }
}

TEST_F(HeaderLayoutTest, TheModelListsShownItemsThenTheRestInOrder) {
    HeaderCustomiserModel standard;
    EXPECT_EQ(rowText(standard),
              (QStringList{"viewSwitch+", "folderButtons+", "new+", "inspector+", "terminal-", "quickLook-",
                           "getInfo-", "newFolder-", "duplicate-", "trash-"}));
    // With two items stored, the hidden rows start at index 2, with viewSwitch, the first standard
    // item that wasn't chosen.
    HeaderLayout::setItems({Item::trash, Item::newItem});
    HeaderCustomiserModel custom;
    EXPECT_EQ(rowText(custom).mid(0, 3), (QStringList{"trash+", "new+", "viewSwitch-"}));
}

TEST_F(HeaderLayoutTest, EveryChangeSavesAndPostsOnce) {
    HeaderCustomiserModel model;
    // Leaves out whatever was posted while the model was built.
    posts = 0;

    model.toggle(QStringLiteral("trash"), true); // keeps its place at the end
    EXPECT_EQ(rowText(model).last(), QStringLiteral("trash+"));
    // Five hidden rows lie between inspector and trash in the model, but only shown rows are
    // saved, so the two are neighbours here.
    EXPECT_EQ(stored(), (QStringList{"viewSwitch", "folderButtons", "new", "inspector", "trash"}));
    EXPECT_EQ(posts, 1);

    // A nudge of -1 moves the row up one place, so new changes places with folderButtons.
    model.nudge(QStringLiteral("new"), -1);
    EXPECT_EQ(stored(), (QStringList{"viewSwitch", "new", "folderButtons", "inspector", "trash"}));
    EXPECT_EQ(posts, 2);

    model.move({9}, 0);
    EXPECT_EQ(stored().first(), QStringLiteral("trash"));
    EXPECT_EQ(posts, 3);

    // Unknown ids and moves past either end change nothing and save nothing.
    const auto before = model.rows();
    model.toggle(QStringLiteral("bogus"), true);
    model.nudge(QStringLiteral("bogus"), 1);
    model.nudge(toString(model.rows().first().item), -1);
    model.nudge(toString(model.rows().last().item), +1);
    EXPECT_EQ(model.rows(), before);
    EXPECT_EQ(posts, 3);

    // Resetting removes the key instead of saving the standard list, so reading falls back to the
    // defaults. The same model rebuilds its rows, and rows 3 and 4 straddle the border between
    // shown and hidden.
    model.resetToStandard();
    EXPECT_TRUE(UserDefaults::standard().storedValue(HeaderLayout::settingsKey).isUndefined());
    EXPECT_EQ(ids(HeaderLayout::items()), (QStringList{"viewSwitch", "folderButtons", "new", "inspector"}));
    EXPECT_EQ(rowText(model).mid(3, 2), (QStringList{"inspector+", "terminal-"}));
    EXPECT_EQ(posts, 4);
}

TEST_F(HeaderLayoutTest, UntickingEverythingStoresAnEmptyList) {
    HeaderCustomiserModel model;
    for (HeaderItem item : allHeaderItems)
        model.toggle(toString(item), false);
    EXPECT_TRUE(stored().isEmpty());
    // Tells "nothing chosen" from "never chosen": if the last untick removed the key, the standard
    // buttons would come back.
    EXPECT_TRUE(UserDefaults::standard().storedValue(HeaderLayout::settingsKey).isArray());
    EXPECT_TRUE(HeaderLayout::items().isEmpty());
    HeaderCustomiserModel fresh;
    EXPECT_EQ(rowText(fresh), (QStringList{"viewSwitch-", "folderButtons-", "new-", "inspector-", "terminal-",
                                           "quickLook-", "getInfo-", "newFolder-", "duplicate-", "trash-"}));
}

TEST_F(HeaderLayoutTest, MovingASetOfRowsToATarget) {
    struct Case {
        QList<int> offsets;
        int target;
        QStringList firstFive;
    };
    // The target counts positions before the moved rows are taken out. Moving row 0 to target 2
    // puts viewSwitch before new, so it ends at index 1. Rows 0 and 2 moved to 4 keep their order
    // and land just before terminal. Row 1 moved to 1 stays put.
    const Case cases[] = {
        {{0}, 2, {"folderButtons", "viewSwitch", "new", "inspector", "terminal"}},
        {{3}, 0, {"inspector", "viewSwitch", "folderButtons", "new", "terminal"}},
        {{0, 2}, 4, {"folderButtons", "inspector", "viewSwitch", "new", "terminal"}},
        {{1}, 1, {"viewSwitch", "folderButtons", "new", "inspector", "terminal"}},
    };
    for (const Case& c : cases) {
        // Each move saves, so without this the next case would start from the previous order.
        UserDefaults::standard().remove(HeaderLayout::settingsKey);
        HeaderCustomiserModel model;
        model.move(c.offsets, c.target);
        QStringList first;
        for (int i = 0; i < 5; ++i)
            first.append(toString(model.rows()[i].item));
        EXPECT_EQ(first, c.firstFive);
    }
}

TEST_F(HeaderLayoutTest, ThePageTogglesAndNudgesThroughItsModel) {
    auto* model = new HeaderCustomiserModel;
    HeaderCustomiser page(model);
    QListWidget* list = page.list();
    ASSERT_EQ(list->count(), 10);
    QWidget* trashRow = list->itemWidget(list->item(9));
    ASSERT_NE(trashRow, nullptr);
    trashRow->findChild<QCheckBox*>(QStringLiteral("tick"))->click();
    EXPECT_TRUE(model->rows()[9].shown);
    QCoreApplication::processEvents(); // the list is rebuilt from the model
    // The row widget fetched before the rebuild may be gone, so it is looked up again through the
    // list.
    QWidget* rebuilt = list->itemWidget(list->item(9));
    const auto buttons = rebuilt->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Move up"));
    buttons[0]->click();
    EXPECT_EQ(toString(model->rows()[8].item), QStringLiteral("trash"));
    // Clears any page host set earlier in the process; without one, showCustomiser has nowhere to
    // show the page and returns false.
    HeaderLayout::setPageHost(nullptr);
    EXPECT_FALSE(HeaderLayout::showCustomiser(&page)); // no page host wired
}

// A button the header doesn't show has its title in grey in the list.
TEST_F(HeaderLayoutTest, TheTitlesOfHiddenButtonsAreGrey) {
    auto* model = new HeaderCustomiserModel;
    HeaderCustomiser page(model);
    page.resize(600, 700);
    page.show();
    QListWidget* list = page.list();
    ASSERT_EQ(list->count(), 10);
    ASSERT_FALSE(model->rows()[9].shown);
    // Takes the first label with text, passing over empty ones. If there is none, the invalid
    // colour returned has red 0 and fails the range check below.
    const auto titleInk = [&](int row) {
        for (QLabel* label : list->itemWidget(list->item(row))->findChildren<QLabel*>())
            if (!label->text().isEmpty()) return test::drawnInk(label);
        return QColor();
    };
    const QColor hidden = titleInk(9);
    // Equal red and blue in the middle range means grey; black at 0 and white at 255 both fall
    // outside.
    EXPECT_TRUE(hidden.red() == hidden.blue() && hidden.red() > 60 && hidden.red() < 230)
        << hidden.name().toStdString();
}

TEST_F(HeaderLayoutTest, ARowDraggedInTheListMovesAndSaves) {
    auto* model = new HeaderCustomiserModel;
    HeaderCustomiser page(model);
    posts = 0;
    // What a drop in the list does: the last row moves to the top.
    ASSERT_TRUE(page.list()->model()->moveRow(QModelIndex(), 9, QModelIndex(), 0));
    EXPECT_EQ(toString(model->rows().first().item), QStringLiteral("trash"));
    EXPECT_EQ(posts, 1);
    // The model has already changed and saved, but the list is rebuilt only when the event loop
    // runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.list()->item(0)->data(Qt::UserRole).toString(), QStringLiteral("trash"));
    EXPECT_NE(page.list()->itemWidget(page.list()->item(0)), nullptr);
}

} // namespace
