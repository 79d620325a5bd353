/*
 * Builds a small noun index and data file in a temporary folder and checks which synonyms WordNet
 * reads back from them, then tries a folder that doesn't exist and, where there is one, the
 * installed database. The data has to come first: synset() returns the byte offset of its line,
 * entry() puts such offsets into a word's index line, and write() saves both before a WordNet is
 * opened on the folder.
 */
#include "FileOps/Finders/WordNet.h"
#include "common/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// A tiny WordNet database: each synset a data line whose first field is its
// own byte offset, the index sorted, both with a licence header as the real
// files have.
struct WordNetDatabaseFixture {
    TempDir dir;
    QByteArray data = "  1 This software and database is being provided to you\n";
    QByteArray index = "  1 This software and database is being provided to you\n  2 by Princeton\n";

    qint64 synset(const QList<QByteArray>& words) {
        // Taken before the line is appended, so it is where the line will start. The 56-byte
        // header counts too: the first synset is at 56, written as 00000056.
        const qint64 offset = data.size();
        // The word count is two hexadecimal digits: seven words give 07, ten would give 0a.
        data += QByteArray::number(offset).rightJustified(8, '0') + " 06 n " +
                QByteArray::number(words.size(), 16).rightJustified(2, '0');
        for (const QByteArray& word : words)
            data += ' ' + word + " 0";
        data += " 000 | a gloss\n";
        return offset;
    }
    // Lines stay in the order of the calls and nothing sorts them here, so callers must add lemmas
    // in ascending order.
    void entry(const QByteArray& lemma, const QList<qint64>& offsets) {
        index += lemma + " n " + QByteArray::number(offsets.size()) + " 1 @ " +
                 QByteArray::number(offsets.size()) + " 0";
        for (const qint64 offset : offsets)
            index += ' ' + QByteArray::number(offset).rightJustified(8, '0');
        index += '\n';
    }
    void write() {
        dir.writeFile("index.noun", index);
        dir.writeFile("data.noun", data);
    }
};

} // namespace

TEST(WordNetTest, SynonymsComeFromEverySenseInOrder) {
    WordNetDatabaseFixture f;
    const qint64 lease = f.synset({"lease", "rental", "letting"});
    const qint64 bill = f.synset({"bill", "account", "invoice"});
    const qint64 plumber = f.synset({"plumber", "pipe_fitter"});
    const qint64 spring = f.synset({"spring", "springtime"});
    const qint64 leap = f.synset({"leap", "spring", "bound", "bounce", "saltation", "leaping", "jump"});
    const qint64 last = f.synset({"final(a)", "last"});
    f.entry("account", {bill});
    f.entry("bill", {bill});
    f.entry("invoice", {bill});
    f.entry("last", {last});
    f.entry("lease", {lease});
    f.entry("plumber", {plumber});
    f.entry("rental", {lease});
    // The first synset's words come before the second's, and a maximum of 2 takes one from each.
    f.entry("spring", {spring, leap});
    // The lemma isn't a word of its synset, so none is dropped as the word asked for and all three
    // come back.
    f.entry("zebra", {lease});
    f.write();

    const WordNet wordNet(f.dir.path());
    ASSERT_TRUE(wordNet.isAvailable());
    struct Case {
        const char* word;
        int maximum;
        QStringList expected;
    };
    const Case cases[] = {
        {"invoice", 6, {"bill", "account"}},
        {"Invoice", 6, {"bill", "account"}},
        {"rental", 6, {"lease", "letting"}},
        {"plumber", 6, {}}, // phrases ("pipe fitter") are left out
        {"spring", 6, {"springtime", "leap", "bound", "bounce", "saltation", "leaping"}},
        {"spring", 2, {"springtime", "leap"}},
        {"last", 6, {"final"}}, // an adjective's marker is dropped
        {"account", 6, {"bill", "invoice"}},
        {"zebra", 6, {"lease", "rental", "letting"}}, // the last line of the index
        {"aardvark", 6, {}},
        {"zzz", 6, {}},
        {"", 6, {}},
        {"two words", 6, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wordNet.synonyms(QString::fromUtf8(c.word), c.maximum), c.expected) << c.word << " " << c.maximum;
}

TEST(WordNetTest, AMissingDatabaseGivesNothing) {
    TempDir dir;
    const WordNet wordNet(dir.path("nowhere"));
    EXPECT_FALSE(wordNet.isAvailable());
    EXPECT_TRUE(wordNet.synonyms(QStringLiteral("invoice"), 6).isEmpty());
}

TEST(WordNetTest, TheInstalledDatabaseWhenThere) {
    const WordNet wordNet(WordNet::defaultFolder());
    // Depends on the machine, so an absent database skips the test.
    if (!wordNet.isAvailable()) GTEST_SKIP() << "WordNet is not installed";
    EXPECT_TRUE(wordNet.synonyms(QStringLiteral("invoice"), 6).contains(QStringLiteral("bill")));
    EXPECT_TRUE(wordNet.synonyms(QStringLiteral("rental"), 6).contains(QStringLiteral("lease")));
    EXPECT_TRUE(wordNet.synonyms(QStringLiteral("apartment"), 6).contains(QStringLiteral("flat")));
}
