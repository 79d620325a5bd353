// Key files other programs wrote are read entry by entry, bytes intact.
#include "platform/KeyFile.h"

#include <gtest/gtest.h>

using namespace kestrove;
using Entry = KeyFile::Entry;

TEST(KeyFile, EntriesKeepTheirBytesAndALineOfAnotherFormIsSkipped) {
    struct Case {
        const char* what;
        QByteArray text;
        QList<Entry> entries;
    };
    // Each row's entries are group, key and value in line order. Only space at the edges goes: "
    // k  =  a b  \r\n" gives "k" and "a b", with its inner space. In the last row "k=" stays as an
    // entry with an empty value, while "=v" has no key and yields no entry.
    const QList<Case> cases{
        {"groups and keys", "[A]\nk=1\n[B]\nk=2\n", {{"A", "k", "1"}, {"B", "k", "2"}}},
        {"bytes that are not UTF-8, escapes as written", "[A]\nname=\xff\xfe x\\s\\\\y\n",
         {{"A", "name", "\xff\xfe x\\s\\\\y"}}},
        {"space around the line and the equals sign", "  [A]  \r\n  k  =  a b  \r\n", {{"A", "k", "a b"}}},
        {"a stray line, comments and blank lines", "[A]\nnot an entry\n# k=0\n; k=0\n\nk=1\n", {{"A", "k", "1"}}},
        {"KDE's marks", "[A][$i]\nk[$e]=1\n", {{"A", "k", "1"}}},
        {"before any group", "k=1\n[A]\n", {{"", "k", "1"}}},
        {"a key of one line twice", "[A]\nk=1\nk=2\n", {{"A", "k", "1"}, {"A", "k", "2"}}},
        {"an empty value", "[A]\nk=\n=v\n", {{"A", "k", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KeyFile::entries(c.text), c.entries);
    }
    // With a key given twice, value() answers from the first entry, and an unknown group gives
    // nullopt rather than an empty value.
    const QList<Entry> twice = KeyFile::entries("[A]\nk=1\nk=2\n");
    EXPECT_EQ(KeyFile::value(twice, "A", "k"), QByteArray("1"));
    EXPECT_EQ(KeyFile::value(twice, "B", "k"), std::nullopt);
}
