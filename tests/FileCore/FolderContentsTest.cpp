/*
 * Holds FolderContents to its contract: a list of items plus settings (order, hidden items,
 * filter, pins, a predicate) gives the rows shown, as indexes into that list. The small tests
 * build a value, change a setting and compare the names in row order with a literal list. The
 * large ones work out the expected rows separately, from NameKey comparisons or from a second
 * value made from the same items. Rearranging and updating are thereby held to the result a fresh
 * build gives, including how equal names are settled.
 */
#include "FileCore/FolderContents.h"
#include "FileCore/NameKey.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace kestrove;

namespace {

using Kind = FileItem::Kind;

// Never reset, so each item made by item() or named() gets an id of its own. Tests that look up by
// id or compare sets of ids depend on that; a copied item keeps the id of its source.
uint64_t nextId = 1;

// The one size fills both size arguments and the one time both date arguments, so a test that
// needs created and modified to differ sets the fields afterwards.
FileItem item(const char* name, Kind kind = Kind::file, int64_t size = 0, double modified = 0,
              std::optional<double> added = std::nullopt, uint32_t flags = 0) {
    return FileItem(nextId++, FileUrl::fromPath("/f", true), QString::fromUtf8(name), kind, size, size,
                    Date::fromUnix(modified), Date::fromUnix(modified),
                    added ? std::optional<Date>(Date::fromUnix(*added)) : std::nullopt, flags, std::nullopt);
}

// Reads visible(), not all(), so the result is in row order, after hiding, filtering and sorting.
QStringList names(const FolderContents& contents) {
    QStringList out;
    for (const FileItem& i : contents.visible())
        out.append(i.name);
    return out;
}

QStringList list(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* n : names)
        out.append(QString::fromUtf8(n));
    return out;
}

FileSortOrder order(SortKey key, bool ascending = true, bool foldersFirst = false) {
    return FileSortOrder{key, ascending, foldersFirst};
}

} // namespace

TEST(SortKey, RawValues) {
    const char* raw[] = {"name", "modified", "created", "added", "size", "kind"};
    // Runs to the size of allSortKeys, so a key added there needs its string in raw at the same
    // index.
    for (size_t i = 0; i < allSortKeys.size(); ++i) {
        EXPECT_EQ(toString(allSortKeys[i]), QString::fromUtf8(raw[i]));
        EXPECT_EQ(sortKeyFromString(QString::fromUtf8(raw[i])), allSortKeys[i]);
    }
    // The lookup is exact: another case or an empty string gives no key rather than a default one.
    EXPECT_FALSE(sortKeyFromString(u"Name").has_value());
    EXPECT_FALSE(sortKeyFromString(u"").has_value());
}

TEST(FolderContents, NameOrderAscendingAndDescending) {
    FolderContents c({item("c"), item("a10"), item("B"), item("a2"), item("a1")}, order(SortKey::name), false,
                     {});
    // Digits compare as numbers, so a2 comes before a10, and case does not split the list: B falls
    // between a10 and c.
    EXPECT_EQ(names(c), list({"a1", "a2", "a10", "B", "c"}));
    c.setOrder(order(SortKey::name, false));
    EXPECT_EQ(names(c), list({"c", "B", "a10", "a2", "a1"}));
}

TEST(FolderContents, TiesUnderOtherKeysStayInAscendingNameOrder) {
    FolderContents c(
        {item("b.txt", Kind::file, 10), item("a.txt", Kind::file, 10), item("big", Kind::file, 99)},
        order(SortKey::size, false), false, {});
    // Descending turns the sizes round (99 before 10) but not the tie: the two files of size 10
    // still read a before b.
    EXPECT_EQ(names(c), list({"big", "a.txt", "b.txt"}));
}

TEST(FolderContents, SizeCountsFoldersAsLessThanAnyFile) {
    FolderContents c({item("empty", Kind::file, 0), item("Docs", Kind::folder, 4096),
                      item("Z.app", Kind::package, 7), item("Art", Kind::folder, 0),
                      item("big", Kind::file, 50)},
                     order(SortKey::size), false, {});
    // A folder's own size plays no part. Docs carries 4096 and still precedes the empty file, and
    // the two folders tie, which leaves them in name order. A package counts with its size like a
    // file, so 7 lands between 0 and 50.
    EXPECT_EQ(names(c), list({"Art", "Docs", "empty", "Z.app", "big"}));
}

TEST(FolderContents, FoldersFirstTreatsPackagesAsFiles) {
    FolderContents c({item("Z.app", Kind::package), item("b.txt"), item("Zed", Kind::folder), item("a.txt"),
                      item("Alpha", Kind::folder)},
                     order(SortKey::name, true, true), false, {});
    // Z.app sorts among the files, after b.txt, although only Zed and Alpha are grouped ahead.
    EXPECT_EQ(names(c), list({"Alpha", "Zed", "a.txt", "b.txt", "Z.app"}));
    // Descending keeps folders first and reverses within each group.
    c.setOrder(order(SortKey::name, false, true));
    EXPECT_EQ(names(c), list({"Zed", "Alpha", "Z.app", "b.txt", "a.txt"}));
}

TEST(FolderContents, AddedDatesAbsentComeFirstAscending) {
    FolderContents c(
        {item("late", Kind::file, 0, 0, 300.0), item("none"), item("early", Kind::file, 0, 0, 100.0)},
        order(SortKey::added), false, {});
    // An item without an added date sorts below every date: none, then 100, then 300.
    EXPECT_EQ(names(c), list({"none", "early", "late"}));
    c.setOrder(order(SortKey::modified, false));
    EXPECT_EQ(names(c), list({"early", "late", "none"})); // all equal: names ascending
}

TEST(FolderContents, DatesOrderByTheChosenKey) {
    // The two dates disagree on purpose of the check: created gives 50 before 60, modified gives
    // 400 before 500, so the rows must swap when the key changes.
    FileItem older = item("older");
    older.created = Date::fromUnix(50);
    older.modified = Date::fromUnix(500);
    FileItem newer = item("newer");
    newer.created = Date::fromUnix(60);
    newer.modified = Date::fromUnix(400);
    FolderContents c({older, newer}, order(SortKey::created), false, {});
    EXPECT_EQ(names(c), list({"older", "newer"}));
    c.setOrder(order(SortKey::modified));
    EXPECT_EQ(names(c), list({"newer", "older"}));
}

TEST(FolderContents, KindTextsCompareCaseInsensitivelyAndAreComputedOncePerRefresh) {
    // Counts calls across a whole rebuild; being atomic, it stays exact even if the texts are
    // asked for on more than one thread.
    std::atomic<int> calls = 0;
    auto kind = [&calls](const FileItem& i) {
        ++calls;
        return i.name.startsWith(QLatin1Char('x')) ? QStringLiteral("beta") : QStringLiteral("Alpha");
    };
    FolderContents c({item("x1"), item("y1"), item("x2"), item("y2")}, order(SortKey::kind), false, {}, kind);
    // The x names have the text "beta" and the y names "Alpha", so both y items come first. Within
    // one text the order falls back to ascending names.
    EXPECT_EQ(names(c), list({"y1", "y2", "x1", "x2"}));
    // Four items, four calls: the text is fetched once per item and kept for the sort, not fetched
    // again for each comparison.
    EXPECT_EQ(calls, 4);
    calls = 0;
    c.setOrder(order(SortKey::kind, false));
    // The two text groups change places while x1, x2 and y1, y2 keep ascending order inside them.
    EXPECT_EQ(names(c), list({"x1", "x2", "y1", "y2"}));
    EXPECT_EQ(calls, 4);
    calls = 0;
    c.setOrder(order(SortKey::name));
    EXPECT_EQ(calls, 0); // only the kind key asks
    // The default kind text is the extension.
    FolderContents d({item("b.zip"), item("a.txt"), item("c.doc")}, order(SortKey::kind), false, {});
    // The names would give a, b, c; the extensions give doc, txt, zip.
    EXPECT_EQ(names(d), list({"c.doc", "a.txt", "b.zip"}));
}

TEST(FolderContents, PinnedItemsGoFirstAndSortAmongThemselves) {
    FolderContents c(
        {item("Folder", Kind::folder), item("b.txt"), item("z.txt"), item("a.txt"), item("y.txt")},
        order(SortKey::name, true, true), false, {});
    c.setPinned({QStringLiteral("z.txt"), QStringLiteral("y.txt")});
    // Pins outrank foldersFirst: both pinned files stand above the folder. Among themselves they
    // follow the current order, not the order in which they were pinned.
    EXPECT_EQ(names(c), list({"y.txt", "z.txt", "Folder", "a.txt", "b.txt"}));
    c.setOrder(order(SortKey::name, false, true));
    // Descending reverses inside each group only, so the groups stay pinned, folders, files.
    EXPECT_EQ(names(c), list({"z.txt", "y.txt", "Folder", "b.txt", "a.txt"}));
}

TEST(FolderContents, FilterMatchesFoldedNamesOnly) {
    FileItem inPath = item("other.txt");
    // The parent path holds "rep" but the name does not, so this item must not match.
    inPath.parent = FileUrl::fromPath("/rep/", true);
    FolderContents c(
        {item("Report.pdf"), item("PREP.txt"), item("r\xc3\xa9sum\xc3\xa9-report"), item("notes"), inPath},
        order(SortKey::name), false, QStringLiteral("  rep\t"));
    // The blanks and the tab around the filter are dropped and "rep" is sought in the folded name,
    // at any position: it is inside PREP and at the start of "report".
    EXPECT_EQ(names(c), list({"PREP.txt", "Report.pdf", "r\xc3\xa9sum\xc3\xa9-report"}));
    c.setFilter(QString::fromUtf8("R\xc3\x89SUM"));
    // The filter is folded like the names, so capital letters, accented ones included, find their
    // small forms.
    EXPECT_EQ(names(c), list({"r\xc3\xa9sum\xc3\xa9-report"}));
    c.setFilter(QStringLiteral(" \n"));
    EXPECT_TRUE(names(c).isEmpty()); // a line break is not trimmed
    c.setFilter(QString());
    // An empty filter lets all five items through, also the one whose parent was changed.
    EXPECT_EQ(c.visible().size(), 5);
}

TEST(FolderContents, HiddenItemsStayInAllButNotInVisible) {
    // An item is hidden either by a leading dot in its name or by this flag; the test has one of
    // each.
    FileItem flagged = item("flagged", Kind::file, 0, 0, std::nullopt, FileItem::hiddenFlag);
    FolderContents c({item(".DS_Store"), flagged, item("shown")}, order(SortKey::name), false, {});
    EXPECT_EQ(c.all().size(), 3);
    EXPECT_EQ(names(c), list({"shown"}));
    // indexOf and indexOfName answer with rows, so an item that is held but not shown has none.
    EXPECT_FALSE(c.indexOf(flagged.id).has_value());
    EXPECT_FALSE(c.indexOfName(QStringLiteral(".DS_Store")).has_value());
    c.setShowHidden(true);
    EXPECT_EQ(names(c), list({".DS_Store", "flagged", "shown"}));
    // The rows are now .DS_Store 0, flagged 1, shown 2.
    EXPECT_EQ(c.indexOf(flagged.id), 1);
    EXPECT_EQ(c.indexOfName(QStringLiteral("shown")), 2);
    // Lookup by name is exact, unlike sorting and filtering, which ignore case.
    EXPECT_FALSE(c.indexOfName(QStringLiteral("SHOWN")).has_value());
}

TEST(FolderContents, SettersRebuildOnlyOnChangeExceptOnly) {
    FolderContents c({item("b"), item("a")}, order(SortKey::name), false, QStringLiteral("a"));
    // Takes the address of the row array as the sign of a rebuild: the same address afterwards
    // means the setter left the rows alone. constData() reads it without detaching the list.
    const auto unchanged = [&c](const auto& change) {
        const int32_t* before = c.visible().order.constData();
        change();
        return c.visible().order.constData() == before;
    };
    EXPECT_TRUE(unchanged([&] { c.setOrder(order(SortKey::name)); }));
    EXPECT_TRUE(unchanged([&] { c.setFilter(QStringLiteral("a")); }));
    EXPECT_TRUE(unchanged([&] { c.setShowHidden(false); }));
    EXPECT_TRUE(unchanged([&] { c.setPinned({}); }));
    c.setPinned({QStringLiteral("a")});
    EXPECT_TRUE(unchanged([&] { c.setPinned({QStringLiteral("a")}); }));
    // Two predicates can't be compared for equality, so setOnly rebuilds each time, even from none
    // to none.
    EXPECT_FALSE(unchanged([&] { c.setOnly(nullptr); }));
    // The filter "a" has to go first, or it and a predicate that admits only "b" would together
    // show nothing.
    c.setFilter({});
    c.setOnly([](const FileItem& i) { return i.name == QLatin1String("b"); });
    EXPECT_EQ(names(c), list({"b"}));
    c.setOnly(nullptr);
    EXPECT_EQ(names(c), list({"a", "b"}));
}

TEST(FolderContents, ReplaceKeepsSettingsAndEmptyGivesNothing) {
    FolderContents c({item("a"), item("b")}, order(SortKey::name, false), false, {});
    c.setPinned({QStringLiteral("a")});
    // A copy, not a reference: it has to outlive the replace below with its own items and rows.
    const VisibleItems old = c.visible();
    c.replace({item("c"), item("a"), item("d")});
    // Pins are kept by name, so the new item called "a" is pinned as the old one was. The rest
    // follow the descending order that was set before: d, c.
    EXPECT_EQ(names(c), list({"a", "d", "c"}));
    EXPECT_EQ(old.size(), 2); // an earlier value is untouched
    EXPECT_EQ(old[0].name, QStringLiteral("a"));
    c.replace({});
    EXPECT_TRUE(c.visible().isEmpty());
    EXPECT_EQ(c.visible().endIndex(), 0);
    EXPECT_FALSE(c.indexOfName(QStringLiteral("a")).has_value());
    // Emptying the list clears the rows, not the settings.
    EXPECT_EQ(c.order(), order(SortKey::name, false));
}

TEST(FolderContents, VisibleItemsShareTheItemStorage) {
    FolderContents c({item("b"), item("a")}, order(SortKey::name), false, {});
    const VisibleItems& v = c.visible();
    // Equal addresses show that the visible value shares the item list instead of holding a copy
    // of it.
    EXPECT_EQ(v.all.constData(), c.all().constData());
    EXPECT_EQ(v.startIndex(), 0);
    EXPECT_EQ(v.endIndex(), 2);
    EXPECT_EQ(v[0].name, QStringLiteral("a"));
    // Rows are places in the item list: row 0 is item 1 ("a") and row 1 is item 0 ("b").
    EXPECT_EQ(v.order, (QList<int32_t>{1, 0}));
    EXPECT_EQ(std::distance(v.begin(), v.end()), 2);
}

TEST(FolderContents, EquivalentNamesKeepListingOrderAsTheirTie) {
    // Precomposed and decomposed forms compare equal; the listing order settles them.
    const char* composed = "caf\xc3\xa9";
    const char* decomposed = "cafe\xcc\x81";
    FolderContents c({item(decomposed), item(composed)}, order(SortKey::name), false, {});
    EXPECT_EQ(names(c), list({decomposed, composed}));
    c.setOrder(order(SortKey::name, false));
    // Under the name key descending is the exact reverse of ascending, listing-order ties
    // included. That differs from ties under the other keys, which stay ascending in both
    // directions.
    EXPECT_EQ(names(c), list({composed, decomposed}));
}

TEST(FolderContents, NameOrderIsTheNameKeyOrder) {
    const QStringList raw = {QStringLiteral("x10"),
                             QStringLiteral("x9"),
                             QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
                             QStringLiteral("Ete"),
                             QStringLiteral("ete"),
                             QStringLiteral("a b"),
                             QStringLiteral("a_b"),
                             QStringLiteral("a.b"),
                             QStringLiteral("x009"),
                             QStringLiteral("x0009"),
                             QString::fromUtf8("\xe5\x86\x99"),
                             QStringLiteral("_"),
                             QStringLiteral("12345678901234567890"),
                             QStringLiteral("12345678901234567899"),
                             QString::fromUtf8("\xef\xbc\xa6ile"),
                             QStringLiteral("file"),
                             QStringLiteral("File")};
    QList<FileItem> items;
    for (const QString& n : raw)
        items.append(item(n.toUtf8().constData()));
    const FolderContents c(items, order(SortKey::name), false, {});
    QStringList expected = raw;
    // Has to be stable: where two keys compare equal the earlier listed name must stay first, as
    // FolderContents settles it.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return NameKey(a) < NameKey(b); });
    EXPECT_EQ(names(c), expected);
}

// Large folders build and sort their keys on several threads: the order must
// be the one the keys give, under every setting that splits it.
TEST(FolderContents, LargeFolderOrderIsTheNameKeyOrderUnderEverySetting) {
    const char* stems[] = {"IMG_",   "img_",         "Report ", "r\xc3\xa9sum\xc3\xa9 ",
                           "Scan (", "\xe5\x86\x99", "a",       "A"};
    QList<FileItem> items;
    for (int i = 0; i < 40000; ++i) {
        // The multiplier shares no factor with 40000, so k takes each value from 0 to 39999 once:
        // i = 0, 1, 2 give 0, 35761, 31522. The product is formed in 64 bits, as it would overflow
        // 32.
        const int k = int((uint64_t(i) * 2654435761u) % 40000u); // scrambled listing order
        // k and k + 8 in one block of 16 share stem and number, so some names occur twice: k = 2
        // and k = 10 both give "Report 0.txt". Such pairs are ordered by listing alone.
        const QByteArray name = QByteArray(stems[k % 8]) + QByteArray::number(k / 16) + (k % 3 ? ".txt" : "");
        items.append(item(name.constData(), k % 10 == 0 ? Kind::folder : Kind::file));
    }
    std::vector<NameKey> keys;
    for (const FileItem& i : items)
        keys.emplace_back(i.name);
    std::vector<int32_t> byName(size_t(items.size()));
    std::iota(byName.begin(), byName.end(), 0);
    std::stable_sort(byName.begin(), byName.end(), [&](int32_t a, int32_t b) { return keys[a] < keys[b]; });
    // The inverse of byName: where byName says which item is at place r, rank says at which place
    // an item is. The stable sort has already settled equal keys, so all ranks differ and
    // descending is simply the larger rank first.
    std::vector<int32_t> rank(byName.size());
    for (size_t r = 0; r < byName.size(); ++r)
        rank[size_t(byName[r])] = int32_t(r);

    // Pins are names, so if another item bears the same name it is pinned too; the comparison
    // below tests names for the same reason.
    const QSet<QString> pins = {items[7].name, items[12345].name};
    // One value goes through all eight settings, so each order is reached from the one before and
    // not from a fresh build.
    FolderContents c(items, order(SortKey::name), true, {});
    for (const bool ascending : {true, false}) {
        for (const bool foldersFirst : {false, true}) {
            for (const bool pinned : {false, true}) {
                c.setOrder(order(SortKey::name, ascending, foldersFirst));
                c.setPinned(pinned ? pins : QSet<QString>());
                QList<int32_t> expected(items.size());
                std::iota(expected.begin(), expected.end(), 0);
                // Pins decide first, then folders, then rank, and ascending touches only the last.
                // As no two ranks are equal, an unstable sort gives one definite result.
                std::sort(expected.begin(), expected.end(), [&](int32_t l, int32_t r) {
                    const bool pl = pinned && pins.contains(items[l].name),
                               pr = pinned && pins.contains(items[r].name);
                    if (pl != pr) return pl;
                    const bool fl = foldersFirst && items[l].kind == Kind::folder;
                    const bool fr = foldersFirst && items[r].kind == Kind::folder;
                    if (fl != fr) return fl;
                    return ascending ? rank[size_t(l)] < rank[size_t(r)] : rank[size_t(l)] > rank[size_t(r)];
                });
                EXPECT_EQ(c.visible().order, expected) << ascending << foldersFirst << pinned;
            }
        }
    }
}

// Arranging the items in the order shown moves them, not what is shown: the
// rows are those a value made from the arranged items shows, and they read
// the items front to back. Only names that fold alike (composed and
// decomposed forms) may swap, being ordered by their new places.
TEST(FolderContents, ArrangingItemsAsShownKeepsWhatIsShown) {
    QList<FileItem> items;
    for (int i = 0; i < 3000; ++i) {
        // Again a permutation, here of 0 to 2999, and as k is part of the name no two of these
        // names are alike.
        const int k = int((uint64_t(i) * 2654435761u) % 3000u);
        const QByteArray name = QByteArray(k % 2 ? "Item " : "item_") + QByteArray::number(k) +
                                (k % 5 ? ".txt" : "");
        // Every seventh value of k gets a leading dot and so is hidden in the cases that don't
        // show hidden items. The joined name is a temporary that lives until the end of this
        // statement, by which time item() has decoded it. Sizes and dates repeat, so those keys
        // have many ties.
        items.append(item(k % 7 == 0 ? ("." + name).constData() : name.constData(),
                          k % 11 == 0 ? Kind::folder : Kind::file, k % 13, double(k % 17)));
    }
    items.append(item("cafe\xcc\x81", Kind::file, 1));
    items.append(item("caf\xc3\xa9", Kind::file, 2));
    const QSet<QString> pins = {items[5].name, items[2000].name};
    const FolderContents::Predicate sizable = [](const FileItem& i) { return i.size > 3; };
    const struct {
        FileSortOrder order;
        bool showHidden;
        const char* filter;
        bool pinned;
        bool only;
        // Set where both forms of "café" are among the rows. Descending shows the later listed one
        // first; arranging gives that one the lower place, and descending order by the new places
        // then puts it second. The names before and after may therefore differ.
        bool equivalentNamesShown;
    } cases[] = {
        {order(SortKey::name), false, "item", false, false, false},
        {order(SortKey::name, false, true), true, "", true, false, true},
        {order(SortKey::size, false), false, "", false, true, false},
        {order(SortKey::modified, true, true), true, "item", true, false, false},
        {order(SortKey::name, false), false, "caf", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.order.key).toStdString() + (c.order.ascending ? " up" : " down") +
                     (c.order.foldersFirst ? " folders first " : " ") + c.filter);
        // Starts empty and takes the items last, so the rows are built with every setting in
        // place.
        FolderContents arranged({}, c.order, c.showHidden, QString::fromUtf8(c.filter));
        if (c.pinned) arranged.setPinned(pins);
        if (c.only) arranged.setOnly(sizable);
        arranged.replace(items);
        const QStringList before = names(arranged);
        arranged.arrangeAsShown();
        if (!c.equivalentNamesShown) {
            EXPECT_EQ(names(arranged), before);
        }
        const QList<int32_t>& rows = arranged.visible().order;
        // With the shown items moved to the front in row order, the rows are just 0, 1, 2 and so
        // on.
        if (!c.only && !c.equivalentNamesShown) {
            QList<int32_t> front(rows.size());
            std::iota(front.begin(), front.end(), 0);
            EXPECT_EQ(rows, front);
        }
        FolderContents fresh({}, c.order, c.showHidden, QString::fromUtf8(c.filter));
        if (c.pinned) fresh.setPinned(pins);
        if (c.only) fresh.setOnly(sizable);
        // Built from the arranged list, so it settles ties by the new places. This comparison
        // holds in every case, including those left out above.
        fresh.replace(arranged.all());
        EXPECT_EQ(names(arranged), names(fresh));
        QSet<uint64_t> ids, wanted;
        for (const FileItem& i : arranged.all())
            ids.insert(i.id);
        for (const FileItem& i : items)
            wanted.insert(i.id);
        // Items that are not shown must survive the move as well, hence all() and ids rather than
        // the rows.
        EXPECT_EQ(ids, wanted);
        // positionOfName searches all items, not the rows: under the filter "caf" this one is not
        // shown and must still be found at its new place.
        EXPECT_EQ(arranged.positionOfName(QStringLiteral("Item 1.txt")).has_value(), true);
    }
}

TEST(FolderContents, FilterSeesTheNamesOfReplacedItemsInLargeAndSmallFolders) {
    // Small folders fold their names on one thread, large ones on several.
    for (const int count : {3, 40000}) {
        const char* stems[] = {"Report ", "r\xc3\xa9sum\xc3\xa9 ", "PREP_", "notes ",
                               "\xef\xbc\xb2\xef\xbc\xa5P "};
        QList<FileItem> first, second;
        for (int i = 0; i < count; ++i) {
            first.append(item(("old " + QByteArray::number(i)).constData()));
            second.append(item((QByteArray(stems[i % 5]) + QByteArray::number(i)).constData()));
        }
        // No "old" name holds "rep", so a match after the replace can only come from folding the
        // new names; folded names kept from the first list would show nothing.
        FolderContents c(first, order(SortKey::name), false, QStringLiteral("rep"));
        EXPECT_TRUE(c.visible().isEmpty()) << count;
        c.replace(second);
        QStringList expected;
        for (const FileItem& i : second)
            if (NameKey::fold(i.name).contains(QStringLiteral("rep"))) expected.append(i.name);
        QStringList shown = names(c);
        EXPECT_EQ(shown.size(), expected.size()) << count;
        // Only the set of names matters here, so both lists are brought into the same plain string
        // order.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << count;
        // Three of the five stems hold "rep" once folded (case and width ignored).
        EXPECT_EQ(expected.size(), count == 3 ? 2 : count * 3 / 5) << count;
    }
}

namespace {

uint8_t tagOf(const FileItem& i) {
    // Gives 0 to 3 for files and 4 to 7 for folders: "a.txt" has five characters and gets 1, the
    // folder "sub" gets 3 + 4 = 7. A change of name or kind can thus move an item to another
    // count.
    return uint8_t(i.name.size() % 4 + (i.kind == Kind::folder ? 4 : 0));
}

// Takes a QString so that a name decoded from bytes that aren't UTF-8 arrives unaltered. The size
// also serves as the time, so ordering by size or by date can be tested with one number.
FileItem named(const QString& name, int64_t size = 0, uint32_t flags = 0, Kind kind = Kind::file) {
    return FileItem(nextId++, FileUrl::fromPath("/f", true), name, kind, size, size, Date::fromUnix(size),
                    Date::fromUnix(size), std::nullopt, flags, std::nullopt);
}

// Applies an update and checks it against a value made from scratch of the
// same items, and the rows it reports against the rows shown before.
void checkUpdate(FolderContents& c, const QList<FileItem>& present, const QList<QString>& gone) {
    // Names and serial have to be read before the update, which replaces both.
    const QStringList before = names(c);
    const uint64_t serial = c.serial();
    c.update(present, gone);
    // Made from c.all() and not from the caller's list, so both values have the same listing order
    // and their row indexes can be compared directly.
    FolderContents fresh(c.all(), c.order(), c.showHidden(), c.filter(), FolderContents::defaultKindText,
                         tagOf);
    fresh.setPinned(c.pinned());
    EXPECT_EQ(c.visible().order, fresh.visible().order);
    EXPECT_EQ(c.tagCounts(), fresh.tagCounts());
    for (const FileItem& i : present) {
        const auto p = c.positionOfName(i.name);
        ASSERT_TRUE(p) << qPrintable(i.name);
        EXPECT_EQ(c.all().at(*p), i);
    }
    // A name that is both gone and present stays, so only names missing from present are expected
    // to vanish.
    for (const QString& name : gone)
        if (std::none_of(present.begin(), present.end(), [&](const FileItem& i) { return i.name == name; })) {
            EXPECT_FALSE(c.positionOfName(name)) << qPrintable(name);
        }
    // Requires that something changed, as an update without effect reports no row changes.
    ASSERT_TRUE(c.rowChanges());
    const FolderContents::RowChanges& rows = *c.rowChanges();
    EXPECT_EQ(rows.from, serial);
    EXPECT_NE(c.serial(), serial);
    // Removing and inserting the rows named turns the old rows into the new.
    QStringList follow = before;
    // Removed rows are numbered as they were before the update, so they are taken from the end:
    // with 1 and 3 removed, taking 1 first would shift row 3 to 2.
    for (qsizetype i = rows.removed.size() - 1; i >= 0; --i)
        follow.removeAt(rows.removed[i]);
    if (!rows.orderKept) std::sort(follow.begin(), follow.end());
    // Inserted rows are numbered as they are afterwards. Going upwards, each name lands at its
    // final row because those before it are already in.
    for (const qsizetype r : rows.inserted)
        follow.insert(r, c.visible()[r].name);
    if (rows.orderKept)
        EXPECT_EQ(follow, names(c));
    else
        EXPECT_EQ(follow.size(), names(c).size());
    // Changed rows use the new numbering too and exclude the inserted ones; each must show one of
    // the items passed in, compared whole and not just by name.
    for (const qsizetype r : rows.changed) {
        EXPECT_FALSE(rows.inserted.contains(r));
        EXPECT_TRUE(present.contains(c.visible()[r])) << qPrintable(c.visible()[r].name);
    }
}

} // namespace

TEST(FolderContents, UpdateChangesItemsByNameAndTellsTheRows) {
    const QString odd = FileName::decode("caf\xe9"); // not UTF-8
    QList<FileItem> base;
    for (const char* n : {"a.txt", "b.txt", "c.txt", "Report 1", "report 2", ".dot", "sub"})
        base.append(named(QString::fromUtf8(n), 10, 0, n == std::string("sub") ? Kind::folder : Kind::file));
    const FileItem& a = base[0];
    // The copies keep name and id; update() finds the item to replace by its name.
    FileItem aLarger = a;
    aLarger.size = 99;
    FileItem aHidden = a;
    aHidden.flags = FileItem::hiddenFlag;
    FileItem cLarger = base[2];
    cLarger.size = 99;
    struct Case {
        const char* what;
        FileSortOrder order;
        QString filter;
        QList<FileItem> present;
        QList<QString> gone;
        bool orderKept;
    } cases[] = {
        {"added, removed, changed in place",
         order(SortKey::name),
         {},
         {named(QStringLiteral("b2.txt")), aLarger, named(odd)},
         {QStringLiteral("c.txt"), QStringLiteral("nope")},
         true},
        {"a changed item that moves", order(SortKey::size, false), {}, {cLarger}, {}, false},
        {"under a filter",
         order(SortKey::name),
         QStringLiteral("rep"),
         {named(QStringLiteral("REP 3")), named(QStringLiteral("other"))},
         {QStringLiteral("Report 1")},
         true},
        {"an item that becomes hidden",
         order(SortKey::name),
         {},
         {aHidden, named(QStringLiteral(".new"))},
         {},
         true},
        {"gone and back",
         order(SortKey::modified),
         {},
         {named(QStringLiteral("b.txt"), 5)},
         {QStringLiteral("b.txt")},
         false},
    };
    // In the second case c.txt grows from 10 to 99 and jumps to the top of the descending sizes,
    // so the order is not kept. In the last b.txt returns with time 5 against 10 for the rest and
    // moves to the front. The item that becomes hidden only leaves the rows, and the others keep
    // their order.
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        FolderContents c(base, t.order, false, t.filter, FolderContents::defaultKindText, tagOf);
        checkUpdate(c, t.present, t.gone);
        EXPECT_EQ(c.rowChanges()->orderKept, t.orderKept);
    }

    // Nothing to change leaves the value alone.
    FolderContents c(base, order(SortKey::name), false, {}, FolderContents::defaultKindText, tagOf);
    const uint64_t serial = c.serial();
    // An item equal to the one held and a name that isn't there amount to no change: the serial
    // stays and no rows are reported.
    c.update({a}, {QStringLiteral("absent")});
    EXPECT_EQ(c.serial(), serial);
    EXPECT_FALSE(c.rowChanges());
}

TEST(FolderContents, UpdatesOfALargeFolderKeepTheNameKeyOrder) {
    // A few added names are placed one by one, many make a new sort; names
    // that fold alike are settled as a new listing would settle them.
    const char* stems[] = {"IMG_", "img_", "Report ", "r\xc3\xa9sum\xc3\xa9 ", "\xe5\x86\x99", "a", "A"};
    QList<FileItem> items;
    for (int i = 0; i < 20000; ++i) {
        const int k = int((uint64_t(i) * 2654435761u) % 20000u);
        // Stem k % 7 and number k / 7 together identify k, so the 20000 names are distinct.
        items.append(named(QString::fromUtf8(QByteArray(stems[k % 7]) + QByteArray::number(k / 7)), k % 97));
    }
    for (const SortKey key : {SortKey::name, SortKey::size}) {
        for (const int added : {3, 50, 5000}) {
            SCOPED_TRACE(QStringLiteral("%1 added, key %2").arg(added).arg(toString(key)).toStdString());
            FolderContents c(items, order(key, false, true), false, {}, FolderContents::defaultKindText,
                             tagOf);
            QList<FileItem> present;
            // Odd values of i give names already in the folder, even ones get " new" and are
            // added. So i = 1 gives "img_1", which replaces the item made from k = 8 and changes
            // its size from 8 to 1.
            for (int i = 0; i < added; ++i)
                present.append(named(QString::fromUtf8(QByteArray(stems[i % 7]) +
                                                       QByteArray::number(i % 1500) + (i % 2 ? "" : " new")),
                                     i % 50));
            present.append(named(QString::fromUtf8("cafe\xcc\x81")));
            present.append(named(QString::fromUtf8("caf\xc3\xa9")));
            QList<QString> gone;
            for (int i = 0; i < 100; ++i)
                gone.append(items[i * 7].name);
            checkUpdate(c, present, gone);
        }
    }
}
