/*
 * Checks the list of saved library searches: which searches count as the same, how names are
 * cleaned, how many entries fit, and how the list is stored as JSON. Entries reach a list by two
 * routes with different rules. add() looks for an equal search first and cleans the name of a new
 * one, while decoding() takes stored entries as they stand or rejects the whole value. The helpers
 * at the top build searches with fresh ids, a list filled to its limit, and raw stored bytes for
 * these routes.
 */
#include "FileCore/Library/LibrarySavedSearches.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

LibrarySavedSearch search(const QString& text, LibraryTab tab = LibraryTab::everything,
                          const QString& name = {}) {
    // The counter lives across calls, so two searches made with the same text still carry
    // different ids.
    static int next = 0;
    // An omitted name falls back to the text. A name of blanks and line breaks isn't empty here,
    // so it reaches add() unchanged.
    return LibrarySavedSearch(QStringLiteral("id-%1").arg(++next), name.isEmpty() ? text : name, text, tab);
}

LibrarySavedSearches fullList() {
    LibrarySavedSearches list;
    // The texts s0, s1 and so on differ, so none is taken for a repeat, and entry i has the text
    // "s" + i. The lookup of "S5" at index 5 relies on that.
    for (int i = 0; i < LibrarySavedSearches::most; ++i)
        EXPECT_TRUE(list.add(search(QStringLiteral("s%1").arg(i))));
    return list;
}

// The text is padded with spaces on purpose: the constructor would trim it, so a reader that trims
// can be told from one that doesn't.
QByteArray storedEntries(int count) {
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(QJsonObject{{"tab", "pictures"},
                                 {"text", QStringLiteral(" t%1 ").arg(i)},
                                 {"name", "n"},
                                 {"id", QString::number(i)}});
    return QJsonDocument(array).toJson();
}

} // namespace

TEST(LibrarySavedSearchesTest, ASearchKeepsItsTextTrimmed) {
    const LibrarySavedSearch s("a", " n ", QStringLiteral("  \t pdf last week\n "), LibraryTab::documents);
    EXPECT_EQ(s.text, "pdf last week");
    EXPECT_EQ(s.name, " n ");
}

TEST(LibrarySavedSearchesTest, SameSearchIgnoresSpacingCaseAndAccentsButNotTheTab) {
    LibrarySavedSearches list;
    const auto first = list.add(search("invoices 2024", LibraryTab::documents));
    ASSERT_TRUE(first);
    // A repeat returns the entry stored first, with its spelling and id, and the list doesn't
    // grow.
    EXPECT_EQ(list.add(search("Invoices  2024", LibraryTab::documents)), first);
    EXPECT_EQ(list.add(search("INVOICES\n\t2024", LibraryTab::documents)), first);
    EXPECT_EQ(list.all.size(), 1);
    EXPECT_NE(list.add(search("Invoices  2024", LibraryTab::everything)), first);
    EXPECT_EQ(list.all.size(), 2);

    ASSERT_TRUE(list.add(search("cafe menus")));
    EXPECT_EQ(list.add(search(QString::fromUtf8("Café menus")))->text, "cafe menus");
    // The whole text has to match: "cafe menu" is one letter short of "cafe menus".
    EXPECT_FALSE(list.savedLike(search("cafe menu")));
}

TEST(LibrarySavedSearchesTest, AFullListRefusesNewSearchesButAnswersKnownOnes) {
    LibrarySavedSearches list = fullList();
    EXPECT_TRUE(list.isFull());
    EXPECT_FALSE(list.add(search("new")));
    // The search for a known entry comes before the refusal, so "S5" still finds "s5" in a full
    // list.
    EXPECT_EQ(list.add(search("S5")), list.all.at(5));
    EXPECT_EQ(list.all.size(), LibrarySavedSearches::most);
    // The constructor cuts as well: a list given twice over comes back at the limit.
    EXPECT_EQ(LibrarySavedSearches(list.all + list.all).all.size(), LibrarySavedSearches::most);
}

TEST(LibrarySavedSearchesTest, NamesAreCleanedWhenAdded) {
    const QString eighty = QString(80, u'x');
    const QString accented = QString::fromUtf8("e\u0301").repeated(70); // 70 characters, 140 code units
    // One such emoji is two code points and four UTF-16 units. With 61 of them, the cut at 60 must
    // fall between whole characters and not split off a skin tone.
    const QString emoji = QString::fromUtf8("👍🏽").repeated(61);
    struct Case {
        QString name;
        std::optional<QString> cleaned;
    };
    // The limit is 60 characters as a reader counts them, so 70 accented letters keep 60, which is
    // 120 code units. A run of line breaks becomes one space, a tab inside stays, and a name with
    // nothing left gives no value.
    const Case cases[] = {
        {eighty, QString(60, u'x')},
        {accented, QString::fromUtf8("e\u0301").repeated(60)},
        {emoji, QString::fromUtf8("👍🏽").repeated(60)},
        {"Tax\nreturns", "Tax returns"},
        {"Tax\r\n\r\nreturns\u2028now", "Tax returns now"},
        {"  \n \r\n ", std::nullopt},
        {" a \t b ", "a \t b"},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibrarySavedSearches::cleaned(c.name), c.cleaned) << c.name.toStdString();

    LibrarySavedSearches list;
    // When cleaning leaves no name, add() uses the text in its place.
    EXPECT_EQ(list.add(search("pdf", LibraryTab::everything, " \n\n "))->name, "pdf");
    EXPECT_EQ(list.add(search("zip", LibraryTab::everything, "Old\nzips"))->name, "Old zips");
}

TEST(LibrarySavedSearchesTest, RemoveTakesEveryEntryWithTheIdAndKeepsTheOrder) {
    // The constructor accepts the repeated id "a", which is why remove() can't stop at the first
    // match.
    LibrarySavedSearches list({LibrarySavedSearch("a", "1", "one", LibraryTab::music),
                               LibrarySavedSearch("b", "2", "two", LibraryTab::music),
                               LibrarySavedSearch("a", "3", "three", LibraryTab::music),
                               LibrarySavedSearch("c", "4", "four", LibraryTab::music)});
    list.remove("a");
    ASSERT_EQ(list.all.size(), 2);
    EXPECT_EQ(list.all[0].id, "b");
    EXPECT_EQ(list.all[1].id, "c");
    list.remove("unknown");
    EXPECT_EQ(list.all.size(), 2);
}

TEST(LibrarySavedSearchesTest, TheStoredFormIsACompactArrayThatReadsBack) {
    LibrarySavedSearches list(
        {LibrarySavedSearch("1", "Photos", "kind:image", LibraryTab::pictures),
         LibrarySavedSearch("2", QString::fromUtf8("Déjà \"vu\""), "tax", LibraryTab::downloads)});
    const std::optional<QByteArray> bytes = list.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->contains('\n'));
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    ASSERT_TRUE(document.isArray());
    // Parsed objects are compared, so the order of the members in the bytes doesn't matter.
    EXPECT_EQ(document.array().at(0).toObject(),
              (QJsonObject{{"id", "1"}, {"name", "Photos"}, {"text", "kind:image"}, {"tab", "pictures"}}));
    EXPECT_EQ(LibrarySavedSearches::decoding(bytes).all, list.all);
    EXPECT_EQ(LibrarySavedSearches::decoding(LibrarySavedSearches().encoded()).all.size(), 0);
}

TEST(LibrarySavedSearchesTest, ReadingTakesEntriesAsStoredAndAtMost24) {
    // Of 30 stored entries the first 24 are kept, ids "0" to "23"; the surplus is dropped without
    // making the value unreadable.
    const LibrarySavedSearches read = LibrarySavedSearches::decoding(storedEntries(30));
    ASSERT_EQ(read.all.size(), 24);
    EXPECT_EQ(read.all[0].text, " t0 "); // not trimmed again
    EXPECT_EQ(read.all[23].id, "23");
    EXPECT_EQ(read.all[0].tab, LibraryTab::pictures);
    // Extra members are ignored.
    EXPECT_EQ(LibrarySavedSearches::decoding(
                  QByteArray(R"([{"id":"1","name":"n","text":"t","tab":"music","x":1}])"))
                  .all.size(),
              1);
}

TEST(LibrarySavedSearchesTest, OneBadEntryMakesTheWholeValueUnreadable) {
    // The array cases start with a sound entry, so a reader that skipped bad entries and kept the
    // rest would return one search and fail. A tab's name is matched with its case: "music" is
    // known, "Music" isn't.
    const char* bad[] = {
        R"([{"id":"1","name":"n","text":"t","tab":"music"},{"id":"2","name":"n","text":"t","tab":"Music"}])",
        R"([{"id":"1","name":"n","text":"t","tab":"music"},{"id":"2","name":"n","tab":"music"}])",
        R"([{"id":"1","name":"n","text":"t","tab":"music"},{"id":2,"name":"n","text":"t","tab":"music"}])",
        R"([{"id":"1","name":"n","text":"t","tab":"music"},"x"])",
        R"({"id":"1","name":"n","text":"t","tab":"music"})",
        R"([{"id":"1","name":"n","text":"t","tab":"music"})",
        "",
    };
    for (const char* bytes : bad)
        EXPECT_TRUE(LibrarySavedSearches::decoding(QByteArray(bytes)).all.isEmpty()) << bytes;
    EXPECT_TRUE(LibrarySavedSearches::decoding(std::nullopt).all.isEmpty());
}
