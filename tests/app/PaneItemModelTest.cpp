/*
 * Gives PaneItemModel one folder state after another and checks the rows it ends with and the
 * signals it sends on the way. A state arrives either as plain visible items, which the model
 * compares with its own, or as a FolderContents that can say which rows its last update touched.
 * An item is known by its file identifier and creation date, so a rename counts as a change and a
 * reused identifier as a removal and an insertion. Persistent indexes taken before an update must
 * follow their items or become invalid. The random tests use fixed seeds, so a failing round can
 * be repeated.
 */
#include "Browser/ViewSupport/PaneItemModel.h"

#include "platform/FileUrl.h"

#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Items named by letters; an item's id is its letter, so a renamed item keeps
// its id under a new name ("a" -> "a2").
FileItem item(const QString& name, int64_t size = 1, uint64_t id = 0) {
    // An id of 0 means that none was given, and the name must then have a first letter. Passing
    // 'b' gives 98, the same id that item("b") gets, which is how the tables write a rename.
    return FileItem(id ? id : uint64_t(name.at(0).unicode()), FileUrl::fromPath("/f", true), name,
                    FileItem::Kind::file, size, size, Date(), Date(), std::nullopt, 0, std::nullopt);
}

// A new file that was given the identifier of one just deleted.
FileItem reusing(const QString& name, uint64_t id) {
    // The :: is needed because the local variable hides the function of the same name.
    FileItem item = ::item(name, 1, id);
    // Other items have a default date, so this one differs from the deleted file although the
    // identifier is the same.
    item.created = Date::fromUnix(1000.0);
    return item;
}

// Hidden files are shown and the filter is empty, so all the items given take part.
VisibleItems visible(const QList<FileItem>& items, FileSortOrder order = {}) {
    return FolderContents(items, order, true, QString()).visible();
}

QStringList rows(const PaneItemModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.item(row).name);
    return names;
}

// Counts what the model told its views.
struct Signals {
    // Row signals are counted in rows, not in signals: a range is inclusive, so rows 2 to 4 add 3.
    // Resets and layout changes are counted once each. The lambdas capture this, so the object
    // must stay where it was built for as long as the model sends signals.
    explicit Signals(PaneItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex& a, const QModelIndex& b) { changed += b.row() - a.row() + 1; });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
    }
    int resets = 0, inserted = 0, removed = 0, changed = 0, layouts = 0;
};

} // namespace

// Counts the rows named in signals as well as comparing the end result, since a model that reset
// itself each time would show the right rows but lose the view's selection.
TEST(PaneItemModel, AppliesANewValueAsTheRangesThatDiffer) {
    struct Case {
        const char* what;
        QList<FileItem> before, after;
        FileSortOrder order;
        int inserted, removed, changed, layouts;
    };
    // Largest first: sizes 1, 2, 3 for a, b, c are shown as c, b, a.
    const FileSortOrder bySizeDown{SortKey::size, false, true};
    // In the last case the rows a, b, c, d become e, c, a, f. Here e and f are inserted, b and d
    // removed, a changes from size 1 to 2, and a and c swap places, which takes one layout change.
    // The rename case keeps the id of b under the name d, so it is one change and one move, with
    // no row inserted or removed.
    const QList<Case> cases = {
        {"nothing changed", {item("a"), item("b")}, {item("a"), item("b")}, {}, 0, 0, 0, 0},
        {"one file changed",
         {item("a"), item("b"), item("c")},
         {item("a"), item("b", 9), item("c")},
         {},
         0,
         0,
         1,
         0},
        {"one file added", {item("a"), item("c")}, {item("a"), item("b"), item("c")}, {}, 1, 0, 0, 0},
        {"two files gone",
         {item("a"), item("b"), item("c"), item("d")},
         {item("a"), item("d")},
         {},
         0,
         2,
         0,
         0},
        {"a rename that moves",
         {item("a"), item("b"), item("c")},
         {item("a"), item("c"), item("d", 1, 'b')},
         {},
         0,
         0,
         1,
         1},
        {"an identifier reused by a new file",
         {item("a"), item("b")},
         {item("a"), reusing("c", 'b')},
         {},
         1,
         1,
         0,
         0},
        {"renamed in place", {item("a"), item("b")}, {item("a"), item("b2")}, {}, 0, 0, 1, 0},
        {"re-sorted",
         {item("a", 1), item("b", 2), item("c", 3)},
         {item("a", 1), item("b", 2), item("c", 3)},
         bySizeDown,
         0,
         0,
         0,
         1},
        {"everything at once",
         {item("a", 1), item("b", 2), item("c", 3), item("d")},
         {item("e", 5), item("c", 3), item("a", 2), item("f")},
         bySizeDown,
         2,
         2,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaneItemModel model;
        // The first fill happens before Signals is connected, so only the second apply is counted.
        model.apply(visible(c.before), true);
        Signals seen(model);
        const VisibleItems next = visible(c.after, c.order);
        model.apply(next, false);
        QStringList expected;
        for (const FileItem& i : next)
            expected.append(i.name);
        // The counts alone would not show rows in the wrong order.
        EXPECT_EQ(rows(model), expected);
        EXPECT_EQ(seen.resets, 0);
        EXPECT_EQ(seen.inserted, c.inserted);
        EXPECT_EQ(seen.removed, c.removed);
        EXPECT_EQ(seen.changed, c.changed);
        EXPECT_EQ(seen.layouts, c.layouts);
    }
}

// The new state is passed without a hint of what changed, so the model has to work it out by
// comparing.
TEST(PaneItemModel, PersistentIndexesFollowTheirItemsThroughRandomChanges) {
    // What views keep (selection, current item) must stay on the same items.
    QRandomGenerator random(7);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    PaneItemModel model;
    QList<FileItem> current;
    for (int round = 0; round < 200; ++round) {
        QList<FileItem> next;
        // Each letter is present in about two rounds out of three. Sizes run from 0 to 3, so many
        // items tie when sorted by size.
        for (QChar letter : letters)
            if (random.bounded(3) != 0) next.append(item(QString(letter), random.bounded(4)));
        const FileSortOrder order{random.bounded(2) ? SortKey::size : SortKey::name, random.bounded(2) == 0,
                                  true};
        // Taken before the update, together with the names, because afterwards the model can no
        // longer say what a row used to be. In the first round the model is empty and nothing is
        // kept.
        QList<QPersistentModelIndex> kept;
        QStringList keptNames;
        for (int row = 0; row < model.rowCount(); ++row) {
            // Column 1 rather than 0, so that an index which loses its column is noticed.
            kept.append(QPersistentModelIndex(model.index(row, 1)));
            keptNames.append(model.item(row).name);
        }
        model.apply(visible(next, order), false);
        QStringList expected;
        for (const FileItem& i : visible(next, order))
            expected.append(i.name);
        ASSERT_EQ(rows(model), expected) << "round " << round;
        for (int k = 0; k < kept.size(); ++k) {
            // A name is enough to identify an item in this test, because nothing is renamed and
            // ids follow from the letters.
            const bool stays = expected.contains(keptNames[k]);
            // Works in both directions: a vanished item must invalidate its index, and one that
            // stays must not.
            ASSERT_EQ(kept[k].isValid(), stays) << keptNames[k].toStdString() << " round " << round;
            if (stays) {
                EXPECT_EQ(model.item(kept[k].row()).name, keptNames[k]);
                EXPECT_EQ(kept[k].column(), 1);
            }
        }
        current = next;
    }
}

// Two names for one file share identifier and creation date, so the model needs more than those to
// tell the rows apart.
TEST(PaneItemModel, HardLinksWithOneIdentityAreKeptApart) {
    PaneItemModel model;
    FileItem first = item("a"), second = item("a");
    // Changed after construction, which leaves the id that was taken from the letter a.
    second.name = QStringLiteral("alias");
    model.apply(visible({first, second}), true);
    // Row 1 is alias, as it sorts after a.
    const QPersistentModelIndex aliasRow(model.index(1, 0));
    FileItem grown = second;
    grown.size = 5;
    model.apply(visible({first, grown, item("b")}), false);
    EXPECT_EQ(rows(model), (QStringList{"a", "alias", "b"}));
    // An index matched by identity alone could have landed on row 0.
    EXPECT_EQ(aliasRow.row(), 1);
    EXPECT_EQ(model.item(1).size, 5);
}

// Past some number of separate ranges, the model gives up on single insertions and resets instead.
TEST(PaneItemModel, ManyScatteredRunsBecomeOneReset) {
    // A large folder's first entries, then the whole folder around them.
    QList<FileItem> some, all;
    for (int i = 0; i < 2000; ++i) {
        // Five padded digits make name order the same as number order. The id starts at 1, since 0
        // would make item() use the letter n for every entry.
        FileItem entry = item(QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0')), 1, uint64_t(i + 1));
        all.append(entry);
        // Keeps 500 of the 2000 entries, so the full list has 500 separate gaps of three rows to
        // fill.
        if (i % 4 == 0) some.append(entry);
    }
    PaneItemModel model;
    model.apply(visible(some), true);
    Signals seen(model);
    // The result is true when the model was reset; updates that send ranges return false.
    EXPECT_TRUE(model.apply(visible(all), false));
    EXPECT_EQ(seen.resets, 1);
    EXPECT_EQ(seen.inserted, 0);
    EXPECT_EQ(model.rowCount(), 2000);
    EXPECT_EQ(model.item(1999).name, QStringLiteral("n01999"));
}

namespace {

// Whether a row kept before an update still stands for its item: one with the
// same file identifier and creation date (a renamed item is the same item).
struct KeptPaneRow {
    QPersistentModelIndex index;
    // Copied out of the item, which the model may no longer hold after the update.
    uint64_t id;
    Date created;
};

QList<KeptPaneRow> keepEveryRow(const PaneItemModel& model) {
    QList<KeptPaneRow> kept;
    for (int row = 0; row < model.rowCount(); ++row)
        kept.append({QPersistentModelIndex(model.index(row, 1)), model.item(row).id, model.item(row).created});
    return kept;
}

// Compares the model with the contents, then each kept row with what became of its item. A failed
// ASSERT leaves only this function, so a caller that loops has to check for it.
void expectRowsFollowed(const PaneItemModel& model, const FolderContents& contents,
                        const QList<KeptPaneRow>& kept) {
    QStringList expected;
    for (const FileItem& i : contents.visible())
        expected.append(i.name);
    ASSERT_EQ(rows(model), expected);
    for (const KeptPaneRow& row : kept) {
        // Looks among the visible items only, so a file that was hidden or filtered out counts as
        // gone.
        const bool stays = std::any_of(contents.visible().begin(), contents.visible().end(),
                                       [&](const FileItem& i) { return i.id == row.id && i.created == row.created; });
        ASSERT_EQ(row.index.isValid(), stays) << row.id;
        if (!stays) continue;
        EXPECT_EQ(model.item(row.index.row()).id, row.id);
        EXPECT_EQ(row.index.column(), 1);
    }
}

} // namespace

// Here the folder value is updated in place and handed over whole, so the model can use the row
// changes it recorded instead of comparing everything.
TEST(PaneItemModel, FollowsTheRowsAnUpdateSaysChanged) {
    struct Case {
        const char* what;
        QList<FileItem> before;
        FileSortOrder order;
        // Files that are new or have changed, in their new state.
        QList<FileItem> present;
        // Names that no longer exist. A rename lists the old name here and the item under its new
        // name above.
        QList<QString> gone;
        int inserted, removed, changed, layouts;
    };
    const FileSortOrder bySizeDown{SortKey::size, false, true};
    // It has the same id as the visible b, so the update must turn a known row into a removal.
    FileItem hidden = item("b");
    hidden.flags = FileItem::hiddenFlag;
    // With the largest first, c, b, a stay in that order when a shrinks to 0 and c grows to 4, so
    // two rows change and no layout change is sent. In the last case c, b, a, d become e, a, c, g,
    // f: d goes, e and f come, a and the renamed b change, and a moves ahead of c. The name x in
    // the second case was never there and is ignored.
    const QList<Case> cases = {
        {"one file added", {item("a"), item("c")}, {}, {item("b")}, {}, 1, 0, 0, 0},
        {"files gone at both ends",
         {item("a"), item("b"), item("c"), item("d")},
         {},
         {},
         {"a", "d", "x"},
         0,
         2,
         0,
         0},
        {"one file changed in place", {item("a"), item("b"), item("c")}, {}, {item("b", 9)}, {}, 0, 0, 1, 0},
        {"a changed file that moves",
         {item("a", 1), item("b", 2), item("c", 3)},
         bySizeDown,
         {item("a", 9)},
         {},
         0,
         0,
         1,
         1},
        {"changed files that keep their places among themselves",
         {item("a", 1), item("b", 2), item("c", 3)},
         bySizeDown,
         {item("a", 0), item("c", 4)},
         {},
         0,
         0,
         2,
         0},
        {"renamed in place", {item("a"), item("b")}, {}, {item("b2")}, {"b"}, 0, 0, 1, 0},
        {"a rename that moves", {item("a"), item("b"), item("c")}, {}, {item("d", 1, 'b')}, {"b"}, 0, 0, 1, 1},
        {"an identifier reused by a new file", {item("a"), item("b")}, {}, {reusing("c", 'b')}, {"b"}, 1, 1, 0, 0},
        {"a file that becomes hidden", {item("a"), item("b"), item("c")}, {}, {hidden}, {}, 0, 1, 0, 0},
        {"everything at once",
         {item("a", 1), item("b", 2), item("c", 3), item("d")},
         bySizeDown,
         {item("e", 5), item("a", 4), item("f"), item("g", 2, 'b')},
         {"b", "d"},
         2,
         1,
         2,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The false keeps hidden files out of the rows, which the case of the file that becomes
        // hidden depends on.
        FolderContents contents(c.before, c.order, false, QString());
        PaneItemModel model;
        model.apply(contents, true);
        // Has to come before the update: the indexes must exist while the model still shows the
        // old rows.
        const QList<KeptPaneRow> kept = keepEveryRow(model);
        Signals seen(model);
        contents.update(c.present, c.gone);
        // Makes sure that the value describes its changes; without this the case could pass by way
        // of a full comparison.
        ASSERT_TRUE(contents.rowChanges());
        EXPECT_FALSE(model.apply(contents, false));
        expectRowsFollowed(model, contents, kept);
        EXPECT_EQ(seen.resets, 0);
        EXPECT_EQ(seen.inserted, c.inserted);
        EXPECT_EQ(seen.removed, c.removed);
        EXPECT_EQ(seen.changed, c.changed);
        EXPECT_EQ(seen.layouts, c.layouts);
        // The same value again tells the views nothing.
        Signals again(model);
        // A copy must be recognised as the state already shown, so the recorded changes are not
        // applied a second time.
        EXPECT_FALSE(model.apply(FolderContents(contents), false));
        EXPECT_EQ(again.inserted + again.removed + again.changed + again.layouts + again.resets, 0);
    }
}

// Recorded changes only fit a model that shows the state just before them. In these cases it shows
// an older one, so they must not be applied to its rows.
TEST(PaneItemModel, UpdatesOfAValueNotShownAreComparedInstead) {
    const QList<FileItem> items = {item("a", 1), item("b", 2), item("c", 3)};
    struct Case {
        const char* what;
        std::function<void(FolderContents&)> meanwhile; // done to the value after the model took it
    };
    // After the first case the rows are b, c, d, and b must have size 7 from the update that the
    // model never saw. After the filter only c is left, so the indexes kept for a and b must
    // become invalid.
    const QList<Case> cases = {
        {"an update the model missed", [](FolderContents& c) { c.update({item("b", 7)}, {}); }},
        {"a new order", [](FolderContents& c) { c.setOrder({SortKey::size, false, true}); }},
        {"a new filter", [](FolderContents& c) { c.setFilter(QStringLiteral("c")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderContents contents(items, {}, false, QString());
        PaneItemModel model;
        model.apply(contents, true);
        const QList<KeptPaneRow> kept = keepEveryRow(model);
        // Runs between the model's apply and the update below, so that update starts from a state
        // which was never shown.
        c.meanwhile(contents);
        contents.update({item("d")}, {QStringLiteral("a")});
        Signals seen(model);
        EXPECT_FALSE(model.apply(contents, false));
        // Having to compare is no reason to reset, since that would drop the view's selection.
        EXPECT_EQ(seen.resets, 0);
        expectRowsFollowed(model, contents, kept);
    }
}

// Unlike the earlier random test, this one goes through update() and setOrder() on one long-lived
// value, so a mistake in one round would carry into the next.
TEST(PaneItemModel, PersistentIndexesFollowTheirItemsThroughRandomUpdates) {
    // Files come, go, grow and are renamed; now and then the order changes.
    QRandomGenerator random(11);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    // Each created file takes a fresh number, so a letter that is deleted and later returns is a
    // new item and old indexes must not come back to it.
    uint64_t nextId = 1000;
    QList<FileItem> start;
    for (int i = 0; i < 12; ++i)
        start.append(item(QString(letters.at(i)), i, nextId++));
    FolderContents contents(start, {}, false, QString());
    PaneItemModel model;
    model.apply(contents, true);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const QList<KeptPaneRow> kept = keepEveryRow(model);
        // About one round in ten only re-sorts, which leaves no list of touched files for the
        // model to use.
        if (random.bounded(10) == 0) {
            contents.setOrder({random.bounded(2) ? SortKey::size : SortKey::name, random.bounded(2) == 0, true});
        } else {
            QList<FileItem> present;
            QList<QString> gone;
            QSet<QString> named;
            // One to four changes, as the upper bound is left out.
            for (int change = int(random.bounded(1, 5)); change > 0; --change) {
                const QString name(letters.at(random.bounded(int(letters.size()))));
                // A name takes part once per update, so the same file is not both removed and
                // changed in it.
                if (named.contains(name)) continue;
                named.insert(name);
                const auto at = contents.positionOfName(name);
                const int what = random.bounded(3);
                if (!at) {
                    // A letter that is not present is created, whichever change was drawn for it.
                    present.append(item(name, random.bounded(5), nextId++));
                } else if (what == 0) {
                    gone.append(name);
                } else if (what == 1) {
                    // A copy of the current item, so its id and date stay and only the size may
                    // differ. Drawing the old size again is allowed.
                    FileItem grown = contents.all().at(*at);
                    grown.size = random.bounded(5);
                    present.append(grown);
                } else {
                    const QString to = name + QStringLiteral("2");
                    // The rename is dropped when a2, say, is already there, as two files cannot
                    // share a name.
                    if (named.contains(to) || contents.positionOfName(to)) continue;
                    named.insert(to);
                    FileItem renamed = contents.all().at(*at);
                    renamed.name = to;
                    // Removing the old name and presenting the same id under the new one is what
                    // makes this a rename.
                    gone.append(name);
                    present.append(renamed);
                }
            }
            contents.update(present, gone);
        }
        // With at most 26 letters and their renamed forms, a reset is not expected in any round.
        EXPECT_FALSE(model.apply(contents, false));
        expectRowsFollowed(model, contents, kept);
        // An ASSERT in the helper ends only the helper. Stopping here keeps one bad round from
        // being reported again in all that follow.
        if (HasFatalFailure()) return;
    }
}
