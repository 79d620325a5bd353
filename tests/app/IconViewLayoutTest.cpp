/*
 * Checks the reckoning behind the icon grid: the split into sections, the mapping between rows and
 * index paths, cell sizes, size steps, and the meaning of keys. Much of it calls static functions
 * of IconViewController with listings built in memory by shown() and named(), so no folder is
 * read. Where rows are searched or changed, a PaneItemModel holds the listing. Two tests make a
 * whole controller and work through the shared user defaults; they store the icon size before
 * making it and remove it at the end, so that later tests do not inherit it.
 */
#include "Browser/IconView/IconViewController.h"
#include "Browser/ViewSupport/PaneItemModel.h"

#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Sections = IconViewController::Sections;
using KeyAction = IconViewController::KeyAction;

// Only the name and kind vary; parent, size and flags are fixed, so nothing else can influence a
// split or a search.
FileItem entry(const QString& name, FileItem::Kind kind = FileItem::Kind::file) {
    return FileItem(1, FileUrl::fromPath("/tmp/grid", true), name, kind, 10, 10, Date(), Date(), std::nullopt,
                    0, std::nullopt);
}

// Visible items from a pattern: 'd' a folder, 'f' a file, 'p' a package.
VisibleItems shown(const QString& pattern) {
    VisibleItems items;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Any character other than 'd' and 'p' becomes a file.
        const FileItem::Kind kind = pattern[i] == 'd'   ? FileItem::Kind::folder
                                    : pattern[i] == 'p' ? FileItem::Kind::package
                                                        : FileItem::Kind::file;
        // The row number in the name keeps the items apart, since they all share one parent
        // folder.
        items.all.append(entry(QStringLiteral("item%1").arg(i), kind));
        // The order holds indexes into all. Here it is the identity, so row i shows item i and the
        // pattern reads as the rows on screen.
        items.order.append(int32_t(i));
    }
    return items;
}

VisibleItems named(const QStringList& names) {
    VisibleItems items;
    for (const QString& name : names) {
        // Taken before the item is appended, when the size of all is the index the item is about
        // to get. Appending first would make each index one too high.
        items.order.append(int32_t(items.all.size()));
        items.all.append(entry(name));
    }
    return items;
}

} // namespace

TEST(IconViewLayout, SectionsSplitFoldersOnlyWhenAllComeFirst) {
    struct Case {
        QString pattern;
        // Counts the folders at the start, not all of them: "dfdf" holds two folders but gives 1,
        // and "fdfd" gives 0.
        int folderCount;
        // True only if there are folders at the start, files after them, and no folder further
        // down.
        bool twoSections;
        // A single section is named by its leading folders: none gives "Files", nothing but
        // folders gives "Folders", and anything between gives "Items". An empty listing still has
        // one section, "Files", with no items.
        QStringList titles;
        QList<int> counts;
    };
    const QList<Case> cases = {
        {"dddfffff", 3, true, {"Folders", "Files"}, {3, 5}},
        {"ddd", 3, false, {"Folders"}, {3}},
        {"fff", 0, false, {"Files"}, {3}},
        // Sorted with folders mixed in: the order decides the one title.
        {"dfdf", 1, false, {"Items"}, {4}},
        {"fdfd", 0, false, {"Files"}, {4}},
        // Packages are not folders.
        {"dpf", 1, true, {"Folders", "Files"}, {1, 2}},
        {"", 0, false, {"Files"}, {0}},
    };
    for (const Case& c : cases) {
        const Sections s = IconViewController::sections(shown(c.pattern));
        EXPECT_EQ(s.folderCount, c.folderCount) << c.pattern.toStdString();
        EXPECT_EQ(s.twoSections, c.twoSections) << c.pattern.toStdString();
        // Has to stop the test on a mismatch, since the loop below uses the section number as an
        // index into the expected titles and counts.
        ASSERT_EQ(s.numberOfSections(), c.titles.size()) << c.pattern.toStdString();
        for (int section = 0; section < s.numberOfSections(); ++section) {
            EXPECT_EQ(s.title(section), c.titles[section]) << c.pattern.toStdString();
            EXPECT_EQ(s.numberOfItems(section), c.counts[section]) << c.pattern.toStdString();
        }
    }
}

// Rows that came or went: the sections worked out from the rows of the
// change are those of every row.
TEST(IconViewLayout, SectionsAfterAChangeMatchThoseOfEveryRow) {
    struct Case {
        QString before, after;
        // Both ends are included. For rows that came they are places in the new listing, for rows
        // that went places in the old one: "dddf" losing row 3 leaves "ddd", which has no row 3.
        int first, last;
        bool removed;
    };
    // The hard rows are those that change the number of leading folders. In "dddff" to "dfddff" a
    // file lands at row 1, so the count falls from 3 to 1 and the two sections become one. In
    // "fdf" to "df" the leading file goes, and the count rises from 0 to 1.
    const QList<Case> cases = {
        {"dddff", "dddfff", 3, 3, false},  // a file among the files
        {"dddff", "dddfff", 5, 5, false},  // at the end
        {"ddd", "dddf", 3, 3, false},      // the first file after the folders
        {"fff", "ffff", 0, 0, false},      // files only
        {"", "ff", 0, 1, false},           // into nothing
        {"fdf", "ffdf", 1, 1, false},      // after a leading file of mixed rows
        {"fff", "dfff", 0, 0, false},      // a folder before the files
        {"dddff", "ddddff", 3, 3, false},  // a folder after the folders
        {"dddff", "dfddff", 1, 1, false},  // a file among the folders
        {"dddfff", "dddff", 3, 3, true},   // a file from the files
        {"dddf", "ddd", 3, 3, true},       // the last file
        {"fdf", "df", 0, 0, true},         // the leading file of mixed rows
        {"fdf", "ff", 1, 1, true},         // a folder among files
        {"dfdf", "dfd", 3, 3, true},       // from mixed rows
        {"ddff", "ff", 0, 1, true},        // the folders
    };
    for (const Case& c : cases) {
        PaneItemModel model;
        // The model already holds the rows after the change when sectionsAfter() is called; the
        // old state reaches it only through the old sections.
        model.apply(shown(c.after), true);
        // The full count over every row serves as the reference for the shorter way.
        const Sections expected = IconViewController::sections(shown(c.after));
        const Sections s = IconViewController::sectionsAfter(IconViewController::sections(shown(c.before)), model,
                                                             c.first, c.last, c.removed);
        const std::string label = (c.before + u'>' + c.after).toStdString();
        EXPECT_EQ(s.itemCount, expected.itemCount) << label;
        EXPECT_EQ(s.folderCount, expected.folderCount) << label;
        EXPECT_EQ(s.twoSections, expected.twoSections) << label;
    }
}

TEST(IconViewLayout, PositionsMapToIndexPathsAndBack) {
    struct Case {
        QString pattern;
        int position;
        IndexPath path;
    };
    // In "dddfffff" the second section starts at row 3, so row 7 is item 7 − 3 = 4 of section 1.
    // "dfdf" has a single section, so its row 3 keeps its number.
    const QList<Case> cases = {
        {"dddfffff", 0, {0, 0}}, {"dddfffff", 2, {0, 2}}, {"dddfffff", 3, {1, 0}},
        {"dddfffff", 7, {1, 4}}, {"dfdf", 3, {0, 3}},     {"fff", 2, {0, 2}},
    };
    for (const Case& c : cases) {
        const Sections s = IconViewController::sections(shown(c.pattern));
        EXPECT_EQ(s.indexPath(c.position), c.path) << c.pattern.toStdString() << " " << c.position;
        EXPECT_EQ(s.position(c.path), c.position) << c.pattern.toStdString() << " " << c.position;
    }
    // Places beyond the items (a stale path during a change) hold nothing;
    // with one section the section number is not looked at.
    const Sections two = IconViewController::sections(shown("dddfffff"));
    // Item 5 of section 1 would be row 3 + 5 = 8, one past the last of the eight rows.
    EXPECT_EQ(two.position({1, 5}), std::nullopt);
    EXPECT_EQ(two.position({0, -1}), std::nullopt);
    const Sections one = IconViewController::sections(shown("fff"));
    EXPECT_EQ(one.position({0, 3}), std::nullopt);
    // Read as row 1, although no section 1 exists here.
    EXPECT_EQ(one.position({1, 1}), 1);
}

TEST(IconViewLayout, CellSizesFollowTheIconSize) {
    struct Case {
        double iconSize;
        double width;
        double folderHeight;
        double otherHeight;
    };
    // The width is 2.3 × the icon size but at least 132: 57 gives 131.1 and stays at 132, 58 gives
    // 133.4. The heights follow from the width: 0.62 × width + 52 for folders and 0.72 × width +
    // 58 for the rest, so size 72 gives 165.6, 154.672 and 177.232.
    const QList<Case> cases = {
        {30, 132, 133.84, 153.04},     {56, 132, 133.84, 153.04},      {57, 132, 133.84, 153.04},
        {58, 133.4, 134.708, 154.048},
        {72, 165.6, 154.672, 177.232}, {104, 239.2, 200.304, 230.224}, {80, 184, 166.08, 190.48},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(IconViewController::cellWidth(c.iconSize), c.width, 1e-9) << c.iconSize;
        EXPECT_NEAR(IconViewController::cellSize(c.iconSize, true).height(), c.folderHeight, 1e-9)
            << c.iconSize;
        EXPECT_NEAR(IconViewController::cellSize(c.iconSize, false).height(), c.otherHeight, 1e-9)
            << c.iconSize;
        EXPECT_NEAR(IconViewController::cellSize(c.iconSize, false).width(), c.width, 1e-9) << c.iconSize;
    }
}

TEST(IconViewLayout, StepsCountStoredSizesByRange) {
    struct Case {
        double iconSize;
        int by;
        // No value means there is no step left in that direction.
        std::optional<CardSize> result;
    };
    // A stored size need not be one of the three steps, so it is first placed in a range: below 64
    // counts as small, from 64 to below 88 as medium, from 88 up as large. The bounds lie halfway
    // between the steps 56, 72 and 104. So 80 counts as medium and goes to large or small, and 300
    // counts as large and goes down to medium.
    const QList<Case> cases = {
        {56, +1, CardSize::medium}, {56, -1, std::nullopt},      {63.9, +1, CardSize::medium},
        {64, -1, CardSize::small},  {72, +1, CardSize::large},   {80, +1, CardSize::large},
        {80, -1, CardSize::small},  {87.9, +1, CardSize::large}, {88, -1, CardSize::medium},
        {104, +1, std::nullopt},    {300, -1, CardSize::medium}, {10, +1, CardSize::medium},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconViewController::stepped(c.iconSize, c.by), c.result) << c.iconSize << " " << c.by;
    EXPECT_EQ(IconViewController::points(CardSize::small), 56);
    EXPECT_EQ(IconViewController::points(CardSize::medium), 72);
    EXPECT_EQ(IconViewController::points(CardSize::large), 104);
}

TEST(IconViewLayout, SizeStepsStoreAnnounceOrBeep) {
    // 80 is none of the steps, so the first change below also shows that such a size moves to a
    // real step.
    UserDefaults::standard().setValue(iconSizeKey, 80);
    IconViewController view;
    EXPECT_EQ(view.iconSize(), 80);
    int announced = 0;
    int beeps = 0;
    const auto token = NotificationCenter::shared().addObserver(cardSizeDidChange,
                                                                [&](const Notification&) { ++announced; });
    view.onBeep = [&] { ++beeps; };

    // 80 counts as medium, so one step up is large, 104.
    view.biggerIcons();
    EXPECT_EQ(view.iconSize(), 104);
    EXPECT_EQ(UserDefaults::standard().value(iconSizeKey).toDouble(), 104);
    EXPECT_EQ(announced, 1);
    // At the top: a beep, nothing stored or announced.
    view.biggerIcons();
    EXPECT_EQ(view.iconSize(), 104);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(beeps, 1);

    // Setting a size directly announces it as well, which makes the second announcement; the step
    // down from small then only beeps.
    view.setCardSize(CardSize::small);
    view.smallerIcons();
    EXPECT_EQ(view.iconSize(), 56);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(announced, 2);
    // The observer captures a local counter by reference, so it has to go before the test returns.
    NotificationCenter::shared().removeObserver(token);

    // Nothing stored: the medium step.
    UserDefaults::standard().remove(iconSizeKey);
    IconViewController first;
    EXPECT_EQ(first.iconSize(), 72);
    // A stored value that is not a number reads as 72.
    UserDefaults::standard().setValue(iconSizeKey, QStringLiteral("big"));
    IconViewController fresh;
    // Converted to a number the text would give 0, so the fallback cannot rest on the conversion
    // alone.
    EXPECT_EQ(fresh.iconSize(), 72);
    UserDefaults::standard().remove(iconSizeKey);
}

TEST(IconViewLayout, SizeMenuItemsAreRetitledAndStayEnabled) {
    UserDefaults::standard().setValue(iconSizeKey, 104);
    IconViewController controller;
    // The cast is unchecked: it relies on the controller's view being an IconView.
    auto* view = static_cast<IconView*>(controller.view());
    int beeps = 0;
    controller.onBeep = [&] { ++beeps; };
    struct Case {
        QString command;
        QString title;
    };
    for (const Case& c : QList<Case>{{"biggerIcons:", "Bigger Icons"}, {"smallerIcons:", "Smaller Icons"}}) {
        // Starts with another title, so the text compared below can only come from validate().
        QAction action(QStringLiteral("old"));
        EXPECT_TRUE(view->respondsTo(c.command));
        // Stays valid even for "Bigger Icons" at 104, the largest step; the beep below tells the
        // user instead of a disabled item.
        EXPECT_TRUE(view->validate(c.command, &action));
        EXPECT_EQ(action.text(), c.title);
    }
    EXPECT_FALSE(view->respondsTo(QStringLiteral("rename:")));
    view->perform(QStringLiteral("biggerIcons:"));
    EXPECT_EQ(beeps, 1);
    // From 104 one step down is 72.
    view->perform(QStringLiteral("smallerIcons:"));
    EXPECT_EQ(controller.iconSize(), 72);
    UserDefaults::standard().remove(iconSizeKey);
}

TEST(IconViewLayout, KeysStepSizesOrTypeAhead) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        // Whether a type-ahead is already under way. Among these cases it matters only for the
        // space, which extends a search but never starts one.
        bool typing;
        KeyAction action;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // With Control only the plus, equal and minus keys mean something, and Shift may be held too,
    // but Alt may not. Without Control the same keys type. Return, Tab, Escape, Backspace and
    // Delete do carry text, but control characters, so they are refused even while typing; keys
    // with no text are refused too.
    const QList<Case> cases = {
        {Qt::Key_Equal, Qt::ControlModifier, "=", false, KeyAction::bigger},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+", false, KeyAction::bigger},
        {Qt::Key_Minus, Qt::ControlModifier, "-", false, KeyAction::smaller},
        {Qt::Key_A, Qt::ControlModifier, "a", false, KeyAction::none},
        {Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier, "=", false, KeyAction::none},
        {Qt::Key_A, none, "a", false, KeyAction::type},
        {Qt::Key_A, Qt::ShiftModifier, "A", false, KeyAction::type},
        {Qt::Key_7, none, "7", false, KeyAction::type},
        {Qt::Key_Period, none, ".", false, KeyAction::type},
        {Qt::Key_Eacute, none, "é", false, KeyAction::type},
        {Qt::Key_Space, none, " ", false, KeyAction::none},
        {Qt::Key_Space, none, " ", true, KeyAction::type},
        {Qt::Key_A, Qt::AltModifier, "a", false, KeyAction::none},
        {Qt::Key_A, Qt::MetaModifier, "a", false, KeyAction::none},
        {Qt::Key_Return, none, "\r", true, KeyAction::none},
        {Qt::Key_Tab, none, "\t", true, KeyAction::none},
        {Qt::Key_Escape, none, "\x1b", true, KeyAction::none},
        {Qt::Key_Comma, none, ",", true, KeyAction::type},
        {Qt::Key_Minus, none, "-", false, KeyAction::type},
        {Qt::Key_Plus, Qt::ShiftModifier, "+", false, KeyAction::type},
        {Qt::Key_Underscore, Qt::ShiftModifier, "_", false, KeyAction::type},
        {Qt::Key_Backspace, none, "\b", true, KeyAction::none},
        {Qt::Key_Delete, none, "\x7f", true, KeyAction::none},
        {Qt::Key_Left, none, "", true, KeyAction::none},
        {Qt::Key_F5, none, "", true, KeyAction::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconViewController::keyAction(c.key, c.modifiers, c.text, c.typing), c.action)
            << c.key << " " << c.text.toStdString();
}

TEST(IconViewLayout, TypeAheadExtendsWithinASecond) {
    struct Case {
        QList<std::pair<QChar, double>> keys; // character and time
        QString folded;
    };
    // In the second case 1.5 seconds pass between the keys, so 'c' replaces 'b' instead of giving
    // "bc". Case and accents are folded away: 'R' and 'é' give "re".
    const QList<Case> cases = {
        {{{'r', 0}, {'e', 0.5}}, "re"},         {{{'b', 0}, {'c', 1.5}}, "c"},
        {{{'b', 10}, {'c', 11.0}}, "bc"}, // exactly one second still extends
        {{{'R', 0}, {QChar(0xE9), 0.2}}, "re"}, {{{'m', 0}, {'y', 0.1}, {' ', 0.2}, {'F', 0.3}}, "my f"},
    };
    for (const Case& c : cases) {
        // A new one for each case, because it remembers the text and time of the keys before.
        IconViewController::TypeAhead typeAhead;
        QString folded;
        for (const auto& [character, time] : c.keys)
            folded = typeAhead.type(character, time);
        EXPECT_EQ(folded, c.folded);
    }
    PaneItemModel model;
    // The rows are deliberately not sorted, so a match is the first in row order: "re" finds the
    // accented name in row 1 before REPORT in row 2, and "rep" only REPORT.
    model.apply(named({"apple", "Résumé.pdf", "REPORT", "My File.txt", "notes-1", "notes-4"}), true);
    struct Match {
        QString folded;
        std::optional<int> position;
    };
    for (const Match& m : QList<Match>{
             {"re", 1}, {"rep", 2}, {"my f", 3}, {"zz", std::nullopt}, {"a", 0}, {"notes-4", 5}})
        EXPECT_EQ(model.firstRowStartingWith(m.folded), m.position) << m.folded.toStdString();
    // Folded once, the names follow the rows: a new listing is searched as it is.
    model.apply(named({"zebra", "notes-9"}), true);
    // In the old listing the first such name was in row 4, so an answer from names kept too long
    // would show.
    EXPECT_EQ(model.firstRowStartingWith(QStringLiteral("notes-")), 1);
    EXPECT_EQ(model.firstRowStartingWith(QStringLiteral("apple")), std::nullopt);
}
