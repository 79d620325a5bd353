/*
 * Checks the rules a FileStack keeps over a list of file URLs: a folder absorbs what lies inside
 * it, spellings of one place collapse into one item, and a prefix test stops at path separators.
 * The later tests cover the summary text, the items that stand in the way of a paste, dropping
 * items that are gone, and the JSON round trip. Each test builds its own stacks, mostly from
 * made-up paths; the one about missing files also uses real files and a link.
 */
#include "FileOps/Transfer/FileStack.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The path goes in as raw bytes; `folder` picks the spelling with a trailing slash.
QUrl u(const char* path, bool folder = false) {
    return FileUrl::fromPath(QByteArray(path), folder);
}

} // namespace

TEST(FileStack, AFolderTakesInItemsInsideItAndKeepsOutLaterOnes) {
    FileStack stack;
    EXPECT_EQ(stack.add({u("/a/Photos", true)}), 1);
    EXPECT_EQ(stack.add({u("/a/Photos/x.jpg")}), 0);
    EXPECT_EQ(stack.items(), QList{u("/a/Photos", true)});

    FileStack other;
    EXPECT_EQ(other.add({u("/b/1.txt"), u("/a/Photos/x.jpg"), u("/a/Photos/sub/y.jpg")}), 3);
    // Two of the three items lie inside the new folder and give way to it, so the stack shrinks
    // from 3 to 2. The result is still 1: it counts what was taken in, not the net change.
    EXPECT_EQ(other.add({u("/a/Photos")}), 1);
    EXPECT_EQ(other.items(), (QList{u("/b/1.txt"), u("/a/Photos")})); // the folder goes to the end
}

TEST(FileStack, SpellingsOfOnePlaceAreOneItem) {
    FileStack stack({u("/a/b/c.txt"), u("/a/./b/c.txt"), u("/a/x/../b/c.txt"), u("/a//b/c.txt")});
    EXPECT_EQ(stack.items(), QList{u("/a/b/c.txt")});
    // A folder written with and without its trailing slash is one item too.
    FileStack folders({u("/a/b", true), u("/a/b")});
    EXPECT_EQ(folders.count(), 1);

    // Removal resolves its argument as well: /a/q/../b/./c.txt becomes /a/b/c.txt, a spelling that
    // matches the stored item.
    stack.remove(u("/a/q/../b/./c.txt"));
    EXPECT_TRUE(stack.isEmpty());
}

TEST(FileStack, PrefixTestStopsAtTheSlash) {
    // As plain text /a/Photos is a prefix of "/a/Photos 2", so a comparison without the slash
    // would swallow x.jpg and leave one item.
    FileStack stack({u("/a/Photos", true), u("/a/Photos 2/x.jpg")});
    EXPECT_EQ(stack.count(), 2);
    EXPECT_TRUE(stack.conflictsPastingInto(u("/a/Photos 2", true)).isEmpty());
}

TEST(FileStack, Summaries) {
    struct Case {
        QList<QUrl> items;
        QString summary;
    } cases[] = {
        {{}, QStringLiteral("Empty")},
        {{u("/a/Report.pdf")}, QStringLiteral("“Report.pdf”")},
        {{u("/a/1"), u("/a/2")}, QStringLiteral("2 items")},
        {{u("/a/1"), u("/b/2")}, QStringLiteral("2 items from 2 folders")},
        {{u("/a/1"), u("/b/2"), u("/c/3"), u("/a/4"), u("/b/5")}, QStringLiteral("5 items from 3 folders")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileStack(c.items).summary(), c.summary);
    EXPECT_EQ(FileStack({u("/a/1"), u("/b/2"), u("/b/3")}).folderCount(), 2);
}

TEST(FileStack, ConflictsAreTheDestinationAndTheFoldersHoldingIt) {
    const FileStack stack({u("/a/Work", true), u("/b/Other", true), u("/c/file.txt"), u("/d", true)});
    EXPECT_EQ(stack.conflictsPastingInto(u("/a/Work", true)), QList{u("/a/Work", true)});
    EXPECT_EQ(stack.conflictsPastingInto(u("/a/Work/deep/er")), QList{u("/a/Work", true)});
    // /d/x/../y resolves to /d/y, which is inside /d.
    EXPECT_EQ(stack.conflictsPastingInto(u("/d/x/../y")), QList{u("/d", true)});
    // /b holds a stacked item but is neither stacked itself nor inside a stacked folder.
    EXPECT_TRUE(stack.conflictsPastingInto(u("/b")).isEmpty());
    // The root already ends in a slash. Adding another to build the prefix would give "//", which
    // /any/where doesn't start with.
    EXPECT_EQ(FileStack({u("/")}).conflictsPastingInto(u("/any/where")).size(), 1);
}

TEST(FileStack, DropMissingFollowsLinks) {
    test::TempDir dir;
    dir.writeFile("kept.txt");
    dir.makeSymlink("dangling", dir.path("nowhere"));
    // The link itself exists, but its target doesn't, so it counts as missing along with gone.txt.
    FileStack stack({dir.url("kept.txt"), dir.url("gone.txt"), dir.url("dangling")});
    EXPECT_EQ(stack.dropMissing(), 2);
    EXPECT_EQ(stack.items(), QList{dir.url("kept.txt")});

    FileStack custom({u("/x"), u("/y")});
    // The predicate answers whether an item still exists: /y stays, /x is dropped and counted.
    EXPECT_EQ(custom.dropMissing([](const QUrl& url) { return url == u("/y"); }), 1);
    EXPECT_EQ(custom.items(), QList{u("/y")});
}

TEST(FileStack, JsonHasOneKeyAndDecodesUnchanged) {
    // The byte 0xFF is not valid UTF-8. It has to come through as %FF and not as a replacement
    // character.
    const FileStack stack({u("/a/x y"), FileUrl::fromPath(QByteArray("/a/\xff"))});
    const QByteArray json = QJsonDocument(stack.toJson()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(json, QByteArray("{\"items\":[\"file:///a/x%20y\",\"file:///a/%FF\"]}"));
    const auto back = FileStack::fromJson(QJsonDocument::fromJson(json).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, stack);
    EXPECT_EQ(FileUrl::path(back->items().at(1)), QByteArray("/a/\xff"));

    // Decoding doesn't normalize.
    const auto raw = FileStack::fromJson(
        QJsonDocument::fromJson("{\"items\":[\"file:///a/b\",\"file:///a/b/c\",\"file:///a/b\"]}").object());
    ASSERT_TRUE(raw);
    // Through add() these three would end as one item, since /a/b/c lies inside /a/b and /a/b is
    // repeated.
    EXPECT_EQ(raw->count(), 3);
    // An object without the "items" key gives no stack at all, not an empty one.
    EXPECT_FALSE(FileStack::fromJson(QJsonDocument::fromJson("{\"things\":[]}").object()));
}
