/*
 * Checks edit scripts between two lists of lines, and the pairing, splitting and binary test built
 * around them. Small texts are compared with scripts written out by hand through render(). Where
 * many scripts could be right, expectShortestScript() checks what a shortest script must satisfy,
 * with lcsLength() as an independent slow reference. The text of 200000 lines is too big for that
 * table, so its few changes are listed outright.
 */
#include "FileOps/Sync/LineDiff.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrove;
using LineDiff::Op;

namespace {

// One line per character.
QStringList lines(const char* text) {
    QStringList result;
    for (const char* c = text; *c; ++c)
        result.append(QString(QLatin1Char(*c)));
    return result;
}

// The script as text: " x" kept, "-x" removed, "+x" added.
QString render(const QList<LineDiff::Edit>& edits, const QStringList& a, const QStringList& b) {
    // Each edit reads the text its line comes from: a removed line exists in a alone and an added
    // one in b alone, and the index for the other side is -1, which must not be used to look up a
    // line.
    QString out;
    for (const auto& e : edits) {
        if (e.op == Op::same) out += QLatin1Char(' ') + a[e.oldIndex];
        if (e.op == Op::removed) out += QLatin1Char('-') + a[e.oldIndex];
        if (e.op == Op::added) out += QLatin1Char('+') + b[e.newIndex];
    }
    return out;
}

// Length of the longest common subsequence, the slow sure way.
int lcsLength(const QStringList& a, const QStringList& b) {
    // t[i][j] is the answer for the lines of a from i on and of b from j on. The extra row and
    // column stand for an empty rest and stay 0, which lets the loops read i + 1 and j + 1 at the
    // last line.
    std::vector<std::vector<int>> t(size_t(a.size() + 1), std::vector<int>(size_t(b.size() + 1), 0));
    // Both loops run backwards because a cell needs those below it and to its right filled first.
    for (qsizetype i = a.size() - 1; i >= 0; --i)
        for (qsizetype j = b.size() - 1; j >= 0; --j)
            t[size_t(i)][size_t(j)] =
                a[i] == b[j] ? t[size_t(i + 1)][size_t(j + 1)] + 1
                             : std::max(t[size_t(i + 1)][size_t(j)], t[size_t(i)][size_t(j + 1)]);
    return t[0][0];
}

// The script walks both texts in order, keeps only equal lines and is as short as can be.
void expectShortestScript(const QStringList& a, const QStringList& b, const std::string& name) {
    // A script has a.size() + b.size() - 2 * kept removals and additions, so it is shortest
    // exactly when it keeps as many lines as the longest common subsequence.
    const auto edits = LineDiff::diff(a, b);
    int i = 0, j = 0, kept = 0;
    for (const auto& e : edits) {
        // A kept line moves both counters on, a removed one just i, an added one just j. Comparing
        // before counting proves that no line is skipped, repeated or out of order.
        if (e.op != Op::added) {
            ASSERT_EQ(e.oldIndex, i++) << name;
        }
        if (e.op != Op::removed) {
            ASSERT_EQ(e.newIndex, j++) << name;
        }
        if (e.op == Op::same) {
            ASSERT_EQ(a[e.oldIndex], b[e.newIndex]) << name;
            ++kept;
        }
    }
    // Without these two checks a script that stops before the end of a text could pass the loop.
    EXPECT_EQ(i, a.size()) << name;
    EXPECT_EQ(j, b.size()) << name;
    EXPECT_EQ(kept, lcsLength(a, b)) << name;
}

} // namespace

TEST(LineDiff, ScriptsOfSmallTexts) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    };
    // Where lines are replaced, the removals are expected before the additions: "abc" to "axc"
    // gives "-b+x", not "+x-b".
    const Case cases[] = {
        {"", "", ""},
        {"abc", "abc", " a b c"},
        {"", "ab", "+a+b"},
        {"ab", "", "-a-b"},
        {"abc", "abxc", " a b+x c"},
        {"abxc", "abc", " a b-x c"},
        {"abc", "axc", " a-b+x c"},
        {"abc", "xyz", "-a-b-c+x+y+z"},
    };
    for (const Case& c : cases) {
        const QStringList a = lines(c.a), b = lines(c.b);
        EXPECT_EQ(render(LineDiff::diff(a, b), a, b), QString::fromLatin1(c.expected)) << c.a << " → " << c.b;
    }
    // The classic example: five edits.
    const QStringList a = lines("abcabba"), b = lines("cbabac");
    const auto edits = LineDiff::diff(a, b);
    // The texts have 7 and 6 lines and share 4 at best, so 7 + 6 - 2 * 4 = 5 edits remain.
    EXPECT_EQ(std::count_if(edits.begin(), edits.end(), [](const auto& e) { return e.op != Op::same; }), 5);
    expectShortestScript(a, b, "abcabba");
}

TEST(LineDiff, MatchesTheLongestCommonSubsequenceOnRandomTexts) {
    // The fixed seed gives the same texts on each run, so a failing round can be repeated by its
    // number.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        const auto make = [&] {
            QStringList text;
            // 0 to 39 lines from four letters: empty texts occur, and lines repeat so often that
            // many different alignments compete.
            const int length = int(random() % 40);
            for (int k = 0; k < length; ++k)
                text.append(QString(QLatin1Char(char('a' + random() % 4))));
            return text;
        };
        QStringList a = make(), b = make();
        // A random block goes into the middle of a: with 7 lines, 3 come before it and 4 after.
        if (round % 3 == 0) b = a.mid(0, a.size() / 2) + make() + a.mid(a.size() / 2); // mostly alike
        expectShortestScript(a, b, "round " + std::to_string(round));
    }
}

TEST(LineDiff, LongTextsWithFewChanges) {
    QStringList a, b;
    for (int k = 0; k < 200000; ++k)
        a.append(QStringLiteral("line %1").arg(k));
    b = a;
    // The order matters for the expected indices: the insertion at 5 comes last and pushes
    // "changed" from 1000 to 1001 in b, while removals are counted in a and stay at 1000 and
    // 150000.
    b[1000] = QStringLiteral("changed");
    b.removeAt(150000);
    b.insert(5, QStringLiteral("new"));
    const auto edits = LineDiff::diff(a, b);
    QList<LineDiff::Edit> changes;
    for (const auto& e : edits)
        if (e.op != Op::same) changes.append(e);
    const QList<LineDiff::Edit> expected = {
        {Op::added, -1, 5}, {Op::removed, 1000, -1}, {Op::added, -1, 1001}, {Op::removed, 150000, -1}};
    EXPECT_EQ(changes, expected);
}

TEST(LineDiff, SideBySidePairsChangedStretches) {
    const QStringList a = lines("abcdef"), b = lines("axyzf");
    const auto pairs = LineDiff::sideBySide(LineDiff::diff(a, b));
    const QList<LineDiff::Pair> expected = {
        {Op::same, 0, 0},  {Op::added, 1, 1},    {Op::added, 2, 2},
        {Op::added, 3, 3}, {Op::removed, 4, -1}, {Op::same, 5, 4},
    };
    EXPECT_EQ(pairs, expected);
    // With nothing removed there is no old line to pair with, so the added lines have -1 on the
    // left.
    const auto grown = LineDiff::sideBySide(LineDiff::diff(lines("ab"), lines("axyb")));
    const QList<LineDiff::Pair> grownExpected = {
        {Op::same, 0, 0}, {Op::added, -1, 1}, {Op::added, -1, 2}, {Op::same, 1, 3}};
    EXPECT_EQ(grown, grownExpected);
}

TEST(LineDiff, SplitsLinesAndSpotsBinary) {
    // A final newline ends the last line and starts no new one, so "a\n\n" is two lines, the
    // second empty.
    EXPECT_EQ(LineDiff::splitLines("a\nb\n"), (QStringList{"a", "b"}));
    EXPECT_EQ(LineDiff::splitLines("a\r\nb"), (QStringList{"a", "b"}));
    EXPECT_EQ(LineDiff::splitLines("a\n\n"), (QStringList{"a", ""}));
    EXPECT_TRUE(LineDiff::splitLines("").isEmpty());
    EXPECT_FALSE(LineDiff::isBinary("plain text\n"));
    // The length is given because the bytes hold zeros, at the first of which a plain C string
    // would end.
    EXPECT_TRUE(LineDiff::isBinary(QByteArray("PK\x03\x04\0\0", 6)));
}
