/*
 * Checks the search for files by a description, from single words up to whole searches over
 * folders on disk. A description becomes weighted terms, files are read through a MeaningIndex,
 * and the ranking turns matched terms and similarity into hits with a reason. The early tests feed
 * MeaningTerms and MeaningRank with made-up values so that weights and cuts can be worked out by
 * hand; the later ones write files to a TempDir and run ContentFinders or the index on them.
 * Synonyms come from small tables in the tests, which keeps the results independent of any word
 * list on the machine.
 */
#include "FileOps/Finders/ContentFinders.h"
#include "FileOps/Finders/DocumentCandidates.h"
#include "FileOps/Finders/MeaningSearch.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "FileOps/Finders/PictureIndex.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// The function keeps its own copy of the table, so it may outlive the argument. The lookup is by
// exact spelling, and a word not in the table has no neighbours.
std::function<QStringList(const QString&)> meaningNeighbours(QHash<QString, QStringList> table) {
    return [table](const QString& word) { return table.value(word); };
}

// Keeps the order of the hits, since the tests check the ranking as well as the choice.
QStringList hitNames(const QList<MeaningRank::Hit>& hits) {
    QStringList names;
    for (const MeaningRank::Hit& hit : hits)
        names.append(FileUrl::lastComponent(hit.url));
    return names;
}

} // namespace

TEST(MeaningSearchTest, WordsAreFoldedLongAndNotStopWords) {
    // Case and accents are folded, and spaces, punctuation, underscores, hyphens and dots all
    // separate words. Repeats are kept, as three times "lease" shows. Words such as "find" and
    // "photos" are dropped too, so a description can end up with no words at all.
    const std::pair<const char*, QStringList> cases[] = {
        {"Find my lease PDF", {"lease", "pdf"}},
        {"Ünïcode Résumé", {"unicode", "resume"}},
        {"my photos of me", {}},
        {"the invoice from the plumber last spring", {"invoice", "plumber", "last", "spring"}},
        {"tax_return-2023.final", {"tax", "return", "2023", "final"}},
        {"lease, lease; LEASE", {"lease", "lease", "lease"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MeaningTerms::words(QString::fromUtf8(text)), expected) << text;
}

TEST(MeaningSearchTest, TermsWeighOwnWordsModelWordsAndNeighbours) {
    const auto neighbours = meaningNeighbours({{"lease", {"rental", "letting", "Lease"}}, {"notice", {"lease"}}});
    using Terms = QHash<QString, double>;
    struct Case {
        const char* what;
        // nullopt and an empty string are different cases: without an answer the neighbours are
        // used, while an empty answer adds nothing to the own words.
        std::optional<QString> answer;
        Terms expected;
    };
    // Own words weigh 1.0, words of an answer 0.6 and neighbours 0.3. A word that turns up again
    // keeps its first weight: "lease" is also a neighbour of "notice" here and stays at 1.0. Words
    // of an answer are folded, so "Lease" falls together with "lease", but neighbours are not, so
    // "Lease" becomes a term of its own at 0.3.
    const Case cases[] = {
        {"a model answer, a stop word left out", QStringLiteral("Lease, rental, contract, notice, the"),
         Terms{{"lease", 1.0}, {"notice", 1.0}, {"rental", 0.6}, {"contract", 0.6}}},
        {"an empty answer: no neighbours", QString(), Terms{{"lease", 1.0}, {"notice", 1.0}}},
        {"no answer: the neighbours, as given, keep the first weight", std::nullopt,
         Terms{{"lease", 1.0}, {"notice", 1.0}, {"rental", 0.3}, {"letting", 0.3}, {"Lease", 0.3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeaningTerms::expandWith(QStringLiteral("lease notice"), c.answer, neighbours), c.expected) << c.what;
    // Without a word list only the own words remain; this system has no model.
    EXPECT_EQ(MeaningTerms::expand(QStringLiteral("the lease"), {}), (Terms{{"lease", 1.0}}));
    // "notice" isn't in the text, so it is missing from the result in spite of its full weight.
    EXPECT_EQ(MeaningTerms::score(QStringLiteral("Lease. A rental of the flat"),
                                  {{"lease", 1.0}, {"rental", 0.3}, {"notice", 1.0}}, 2),
              (QStringList{"lease", "rental"}));
}

TEST(MeaningSearchTest, CleanNames) {
    // Just the last extension goes: "final" stays as a word although a dot stands before it.
    EXPECT_EQ(MeaningIndex::cleanName(QStringLiteral("tax_return-2023.final.pdf")), "tax return 2023 final");
    EXPECT_EQ(MeaningIndex::cleanName(QStringLiteral("README")), "README");
}

TEST(MeaningSearchTest, RankingKeepsScoresCutsAndExplains) {
    const QHash<QString, double> terms{{"lease", 1.0}, {"notice", 1.0}, {"rental", 0.3}};
    // Makes a file as if it had been read. Nothing is on disk under /d, so the ranking has to work
    // from these values alone.
    auto read = [](const char* name, QStringList matched, double similarity, QString description = {}) {
        return MeaningRank::Read{FileUrl::fromPath(QByteArray("/d/") + name), matched, similarity, description};
    };
    // Similarity alone: above 0.55 listed, at or below not.
    {
        // The two files lie on either side of the limit and matched no term, so similarity alone
        // decides. The description has 120 characters to show that the reason is cut at 110.
        const QList<MeaningRank::Read> files{read("close.txt", {}, 0.56, QString(120, u'x')),
                                             read("far.txt", {}, 0.55)};
        const QList<MeaningRank::Hit> hits = MeaningRank::rank(files, {}, terms);
        ASSERT_EQ(hitNames(hits), QStringList{"close.txt"});
        EXPECT_EQ(hits[0].why, QString(110, u'x')); // no term: the description's start
    }
    // Terms: idf over the files read, most telling first in the reason.
    {
        // "none.txt" has no term and a similarity of 0.1, well below the 0.55 needed without one,
        // so it can't be listed.
        const QList<MeaningRank::Read> files{read("both.txt", {"notice", "lease"}, 0),
                                             read("lease.txt", {"lease"}, 0), read("none.txt", {}, 0.1),
                                             read("rent.txt", {"rental"}, 0), read("notice.txt", {"notice"}, 0)};
        // How many files mention each term, which has to agree with the matched lists above:
        // "lease" and "notice" in two files each, "rental" in one. The rarer a term, the more it
        // tells.
        const QHash<QString, int> counts{{"lease", 2}, {"notice", 2}, {"rental", 1}};
        const QList<MeaningRank::Hit> hits = MeaningRank::rank(files, counts, terms);
        // both 1.0, lease and notice 0.5 each, rent 0.24: under 0.4 of the best.
        EXPECT_EQ(hitNames(hits), (QStringList{"both.txt", "lease.txt", "notice.txt"}));
        // Scores are relative to the best file. "lease" and "notice" have the same weight and
        // count, so a file with one of them gets half of what the file with both gets.
        EXPECT_NEAR(hits[0].score, 1.0, 1e-9);
        EXPECT_NEAR(hits[1].score, 0.5, 1e-9);
        // The two terms tell equally much here, and the expected order is the one in which the
        // file's matched list gives them.
        EXPECT_EQ(hits[0].why, QStringLiteral("Mentions \u201Cnotice\u201D, \u201Clease\u201D"));
    }
    // At most 60, stable among equals.
    {
        QList<MeaningRank::Read> files;
        for (int i = 0; i < 75; ++i)
            files.append(read(QByteArray("f" + QByteArray::number(i) + ".txt").constData(), {"lease"}, 0));
        const QList<MeaningRank::Hit> hits = MeaningRank::rank(files, {{"lease", 75}}, terms);
        // Every file mentions it: no term tells them apart, so nothing scores.
        EXPECT_TRUE(hits.isEmpty());
        // One file without the word is enough to make the word tell files apart: now 75 of 76
        // mention it, and those 75 score alike.
        files.append(read("other.txt", {}, 0));
        const QList<MeaningRank::Hit> some = MeaningRank::rank(files, {{"lease", 75}}, terms);
        ASSERT_EQ(some.size(), 60);
        // With equal scores the files must stay in the order given, so the cut at 60 keeps f0 to
        // f59 and drops f60 to f74.
        EXPECT_EQ(FileUrl::lastComponent(some[0].url), "f0.txt");
        EXPECT_EQ(FileUrl::lastComponent(some[59].url), "f59.txt");
    }
}

TEST(MeaningSearchTest, ADescribedFileIsFoundByItsWordsAndSynonyms) {
    TempDir dir;
    dir.writeFile("Documents/Bills/harbour-invoice.txt",
                  "INVOICE 2026-041\nHarbour Plumbing Ltd\nYour plumber: Dave Rees\nDate: 14 April 2026\n"
                  "Replaced the kitchen tap and a leaking pipe.\nAmount due: EUR 180.00\n");
    dir.writeFile("Documents/lease.txt",
                  "Tenancy agreement between the landlord, Mrs Hale, and the tenant, Mr Ode, for the flat at "
                  "12 Mill Lane. Either party may end it with two months' notice.");
    dir.writeFile("Documents/cake.txt", "Lemon cake. 200 g flour, 3 eggs, 150 g sugar. Bake for 40 minutes.");
    dir.writeFile("Documents/note.txt", "Call the garage about the car on Monday.");
    dir.writeFile("Documents/bookshop-receipt.txt", "Receipt. Thank you for your order. Total 12.00");
    // The text of lease.txt has none of the words "apartment", "rental" and "contract". It is
    // found through "rental" to "lease", which is in its name, and "apartment" to "flat", which is
    // in its text.
    const auto neighbours = meaningNeighbours({{"invoice", {"bill", "account"}},
                                               {"rental", {"lease", "letting"}},
                                               {"apartment", {"flat"}},
                                               {"spring", {"springtime", "leap"}}});
    PictureIndex pictures(dir.path("PictureIndex.json"));
    MeaningIndex index(pictures);
    // The one root is the top folder, so the invoice in Bills is found just if subfolders are
    // searched too.
    const QList<QUrl> roots{dir.url("Documents", true)};

    const struct {
        const char* description;
        QString first;
        // Files that must not appear at any rank, since a loose cut would still leave the right
        // file first.
        QStringList never;
    } cases[] = {
        {"the invoice from the plumber last spring", "harbour-invoice.txt", {"cake.txt", "note.txt"}},
        {"apartment rental contract", "lease.txt", {"cake.txt", "note.txt", "harbour-invoice.txt"}},
    };
    for (const auto& c : cases) {
        const QString description = QString::fromUtf8(c.description);
        // nullopt stands for no answer, so the terms are the own words and the neighbours from the
        // table.
        const auto result = ContentFinders::searchByMeaning(
            description, roots, index, MeaningTerms::expandWith(description, std::nullopt, neighbours), nullptr, {});
        // A cancelled search gives no result, so this must hold before result is dereferenced.
        ASSERT_TRUE(result) << c.description;
        const QStringList names = hitNames(result->hits);
        ASSERT_FALSE(names.isEmpty()) << c.description;
        EXPECT_EQ(names.first(), c.first) << c.description;
        for (const QString& never : c.never)
            EXPECT_FALSE(names.contains(never)) << c.description << " " << never.toStdString();
        // The status counts the hits against all files read, here the five written above, whether
        // they matched or not.
        EXPECT_EQ(result->status, QStringLiteral("%1 closest of 5 files").arg(names.size()));
    }
    const auto nothing = ContentFinders::searchByMeaning(QStringLiteral("zebra crossing"), roots, index,
                                                         {{"zebra", 1.0}, {"crossing", 1.0}}, nullptr, {});
    // Finding nothing is still a result, with an empty list and a status of its own, unlike a
    // cancelled search.
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->hits.isEmpty());
    EXPECT_EQ(nothing->status, QStringLiteral("Nothing close to that. Try other words."));
}

TEST(MeaningSearchTest, ProgressEveryFortyFilesAndCancellation) {
    TempDir dir;
    // A single file mentions the word, so exactly one hit is expected among the 100.
    for (int i = 0; i < 100; ++i)
        dir.writeFile("Docs/n" + QByteArray::number(i) + ".txt", i == 7 ? "the lease" : "nothing here");
    PictureIndex pictures(dir.path("PictureIndex.json"));
    MeaningIndex index(pictures);
    QStringList lines;
    ContentFinders::MeaningHooks hooks;
    hooks.progress = [&](const QString& status, const QList<MeaningRank::Hit>&) { lines.append(status); };
    const auto result = ContentFinders::searchByMeaning(QStringLiteral("lease"), {dir.url("Docs", true)}, index,
                                                        {{"lease", 1.0}}, nullptr, hooks);
    ASSERT_TRUE(result);
    // Progress is told before files 0, 40 and 80. There is no line for the end, as the result's
    // own status follows.
    EXPECT_EQ(lines, (QStringList{"Reading 0 of 100\u2026", "Reading 40 of 100\u2026", "Reading 80 of 100\u2026"}));
    EXPECT_EQ(result->status, QStringLiteral("1 closest of 100 files"));

    // Cancelled after the first progress line: nothing more, no result.
    lines.clear();
    // The progress hook sets the flag and isCancelled reads it. Both hold it by reference, so the
    // search sees the change during the same call.
    bool cancelled = false;
    hooks.isCancelled = [&] { return cancelled; };
    hooks.progress = [&](const QString& status, const QList<MeaningRank::Hit>&) {
        lines.append(status);
        cancelled = true;
    };
    EXPECT_FALSE(ContentFinders::searchByMeaning(QStringLiteral("lease"), {dir.url("Docs", true)}, index,
                                                 {{"lease", 1.0}}, nullptr, hooks));
    // The line for 0 files came before the flag was set. A second one would mean that the search
    // read on to file 40 without asking.
    EXPECT_EQ(lines.size(), 1);
}

TEST(MeaningSearchTest, TheRootsOfMyFilesAndOfAFolder) {
    const QUrl home = FileUrl::fromPath("/home/u", true);
    const QList<QUrl> folders{FileUrl::fromPath("/home/u/Downloads", true), FileUrl::fromPath("/home/u/Documents", true),
                              FileUrl::fromPath("/home/u/Desktop", true)};
    const QUrl pictures = FileUrl::fromPath("/home/u/Pictures", true);
    // The home folder stands for the usual folders with the pictures added last, and isn't a root
    // itself.
    EXPECT_EQ(ContentFinders::meaningRoots(home, home, folders, pictures), folders + QList<QUrl>{pictures});
    // The same folder written without the folder flag must still be recognised as home.
    EXPECT_EQ(ContentFinders::meaningRoots(FileUrl::fromPath("/home/u"), home, folders, pictures),
              folders + QList<QUrl>{pictures});
    const QUrl taxes = FileUrl::fromPath("/home/u/Taxes", true);
    // Any other folder is searched alone, even one that lies in home.
    EXPECT_EQ(ContentFinders::meaningRoots(taxes, home, folders, pictures), QList<QUrl>{taxes});
}

TEST(MeaningSearchTest, AnUnchangedFileIsDescribedFromTheCache) {
    TempDir dir;
    dir.writeFile("Docs/lease_notice-2024.txt", "first text");
    PictureIndex pictures(dir.path("PictureIndex.json"));
    MeaningIndex index(pictures);
    int reads = 0;
    // Counts the reads and passes them on to the real reader, so the text is genuine and a cache
    // hit shows as a missing read.
    index.documentText = [&](const QUrl& url, qsizetype limit) {
        ++reads;
        return OnDeviceModel::documentText(url, limit);
    };
    // value(0) gives a default item if nothing was found, so the test then fails at the checks
    // below instead of reading past the end of the list.
    FileItem item = DocumentText::candidates({dir.url("Docs", true)}, 10, 1000).value(0);
    // The description is the name made readable, then ". " and the text.
    EXPECT_EQ(index.entry(item), QStringLiteral("lease notice 2024. first text"));
    EXPECT_EQ(index.entry(item), QStringLiteral("lease notice 2024. first text"));
    EXPECT_EQ(reads, 1);
    // A change of one second in the modification time is enough to make the entry stale. The file
    // itself is untouched, so the time alone causes the second read.
    item.modified = item.modified.addingSeconds(1);
    index.entry(item);
    EXPECT_EQ(reads, 2);
}

// Names that differ only in bytes that aren't UTF-8 are two files, each
// described by its own text.
TEST(MeaningSearchTest, NamesThatArentUTF8AreDescribedApart) {
    TempDir dir;
    // The bytes E9 and E8 are not valid UTF-8 here. Decoded carelessly, both names would become
    // the same text and the two files would share one cache entry.
    dir.writeFile("Docs/caf\xE9.txt", "first text");
    dir.writeFile("Docs/caf\xE8.txt", "second text");
    PictureIndex pictures(dir.path("PictureIndex.json"));
    MeaningIndex index(pictures);
    index.documentText = [](const QUrl& url, qsizetype limit) {
        return OnDeviceModel::documentText(url, limit);
    };
    QList<FileItem> items = DocumentText::candidates({dir.url("Docs", true)}, 10, 1000);
    ASSERT_EQ(items.size(), 2);
    // With equal times the cache can't tell the files apart by age, which leaves the name to do
    // it.
    items[1].modified = items[0].modified; // copied together
    QStringList texts;
    for (const FileItem& item : items)
        texts.append(index.entry(item).section(QStringLiteral(". "), 1));
    // Takes what follows the name in each description. The texts are sorted because the order of
    // the two files isn't what is tested.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"first text", "second text"}));
}
