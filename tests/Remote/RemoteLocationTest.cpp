/*
 * Checks how a server id and a path become one location URL and come back unchanged, and how
 * listed server items become the file records that the rest of the program shows. The expected
 * URLs are built from one fixed server id and its prefix, so a change in the written form breaks
 * the tests at once. Later tests build on that form: records are read back through their URLs,
 * listings are filtered by parent folder, and drops are judged from two URLs alone. Nothing here
 * contacts a server.
 */
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileItem.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

const QUuid server = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
// The id is written in upper case without braces, the form that url() must give. Parsing is more
// lenient about case, which ParsesLocationUrls covers.
const char* prefix = "kestrove-remote:/.kestrove-remote/0F8FAD5B-D9CB-469F-A165-70867728950E";

// The tail is parsed as URL text, so a # or ? in it would start a fragment or a query instead of
// being part of the path.
QUrl u(const char* tail) {
    return QUrl(QString::fromUtf8(prefix) + QString::fromUtf8(tail));
}

TEST(RemoteLocation, UrlForms) {
    // The root ends in exactly one slash whether or not a folder URL is asked for, and an empty
    // path means the root as well.
    EXPECT_EQ(RemoteLocation(server, s("")).url(false).toString(), s(prefix) + u'/');
    EXPECT_EQ(RemoteLocation(server, s("/")).url(true).toString(), s(prefix) + u'/');
    EXPECT_EQ(RemoteLocation(server, s("Docs/report.pdf")).url(false).toString(),
              s(prefix) + s("/Docs/report.pdf"));
    // For any path but the root, the folder flag decides the trailing slash: "/Docs" becomes
    // "/Docs/" with true.
    EXPECT_EQ(RemoteLocation(server, s("/Docs")).url(true).toString(), s(prefix) + s("/Docs/"));
    EXPECT_EQ(RemoteLocation(server, s("/My Files")).url(false).toString(QUrl::FullyEncoded),
              s(prefix) + s("/My%20Files"));
}

TEST(RemoteLocation, ParsesLocationUrls) {
    struct Case {
        QUrl url;
        std::optional<const char*> path; // none: no location
    };
    // Empty and "." components are dropped, so "//a/./b//" reads as "/a/b", but ".." stays as an
    // ordinary component. A host, query or fragment is ignored. The id may be in either case but
    // not in braces, while the marker folder before it must match exactly.
    const Case cases[] = {
        {u(""), "/"},
        {u("/"), "/"},
        {u("/Docs/"), "/Docs"},
        {u("//a/./b//"), "/a/b"},
        {u("/a/../b"), "/a/../b"},
        {QUrl(s("kestrove-remote:/.kestrove-remote/0f8fad5b-d9cb-469f-a165-70867728950e/x")), "/x"},
        {QUrl(s("kestrove-remote://host/.kestrove-remote/0F8FAD5B-D9CB-469F-A165-70867728950E/x?q#f")), "/x"},
        {QUrl(s("kestrove-remote:/other/0F8FAD5B-D9CB-469F-A165-70867728950E/x")), std::nullopt},
        {QUrl(s("kestrove-remote:/.kestrove-remote/not-a-uuid/x")), std::nullopt},
        {QUrl(s("kestrove-remote:/.kestrove-remote/{0F8FAD5B-D9CB-469F-A165-70867728950E}/x")), std::nullopt},
        {QUrl(s("kestrove-remote:/.kestrove-remote")), std::nullopt},
        {QUrl(s("kestrove-remote:/.Kestrove-Remote/0F8FAD5B-D9CB-469F-A165-70867728950E/")), std::nullopt},
        {QUrl(s("file:///.kestrove-remote/0F8FAD5B-D9CB-469F-A165-70867728950E/")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        const auto location = RemoteLocation::fromUrl(c.url);
        // Both sides must agree before going on, because the last check dereferences the expected
        // path, which is empty for the rejected URLs.
        ASSERT_EQ(location.has_value(), c.path.has_value());
        if (!location) continue;
        EXPECT_EQ(location->server(), server);
        EXPECT_EQ(location->path(), s(*c.path));
    }
    // The scheme test looks at nothing else; it is exact.
    EXPECT_TRUE(RemoteLocation::isRemote(QUrl(s("kestrove-remote:/other"))));
    EXPECT_FALSE(RemoteLocation::isRemote(QUrl(s("/no/scheme"))));
}

// These names hold characters with a meaning of their own in URLs. "a%2Fb" is the hardest: its
// percent sign must be written as %25, or parsing would turn %2F into a slash and make two
// components of one name.
TEST(RemoteLocation, AnyNameSurvivesTheUrl) {
    for (const char* name :
         {"a b", "#hash", "100%", "what?", "Caf\u00e9", "a%2Fb", "semi;colon", "\U0001F600"}) {
        SCOPED_TRACE(name);
        const RemoteLocation location(server, s("/Folder/") + s(name));
        // The trailing slash isn't part of a location, so the folder and the file form must both
        // read back as the same one.
        for (bool folder : {false, true}) {
            const QUrl url = location.url(folder);
            // Strict mode rejects bad percent-encoding, where the tolerant default would repair it
            // and hide a mistake in url().
            const QUrl reparsed(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
            ASSERT_TRUE(reparsed.isValid());
            const auto back = RemoteLocation::fromUrl(reparsed);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, location);
        }
    }
}

// The root is its own parent, so a loop that walks upwards has to stop at isRoot(). A child may be
// several components at once, an empty child is the folder itself, and ".." is appended without
// being resolved.
TEST(RemoteLocation, NavigationAndStandardize) {
    const RemoteLocation root(server, s("/"));
    EXPECT_TRUE(root.isRoot());
    EXPECT_EQ(root.name(), s("/"));
    EXPECT_EQ(root.parent(), root);
    EXPECT_EQ(root.child(s("a/b")).path(), s("/a/b"));
    EXPECT_EQ(root.child(s("")), root);
    EXPECT_EQ(root.child(s("..")).path(), s("/.."));
    EXPECT_EQ(RemoteLocation(server, s("/a/b")).parent().path(), s("/a"));

    EXPECT_EQ(RemoteLocation::standardize(u("//Docs")), u("/Docs"));
    // Standardizing cleans the path but keeps the trailing slash, since that slash is what tells a
    // folder from a file.
    EXPECT_EQ(RemoteLocation::standardize(u("/Docs/./")), u("/Docs/"));
    EXPECT_EQ(RemoteLocation::standardize(u("")), u("/"));
    // A URL of another scheme passes through unchanged, so callers needn't test for it first.
    const QUrl local(s("file:///home/x/a"));
    EXPECT_EQ(RemoteLocation::standardize(local), local);

    // The item's kind comes from the trailing slash. The bare prefix has none, yet counts as a
    // folder because it is the root.
    const auto folderItem = RemoteItem::fromUrl(u("/Docs/"));
    ASSERT_TRUE(folderItem);
    EXPECT_EQ(*folderItem, RemoteItem(s("/Docs"), true, 0));
    EXPECT_EQ(RemoteItem::fromUrl(u(""))->isFolder, true);
    EXPECT_EQ(RemoteItem::fromUrl(u("/a.txt"))->isFolder, false);
    EXPECT_FALSE(RemoteItem::fromUrl(local));
}

// The 64-bit FNV-1a hash of no bytes is its offset basis, the first number. The empty path and "/"
// give different ids, so the path is hashed as given, without being made canonical first.
TEST(RemoteLocation, RemoteIdIsFnv1a) {
    EXPECT_EQ(RemoteFileItem::id(s("")), 14695981039346656037ULL);
    EXPECT_EQ(RemoteFileItem::id(s("/")), 12638123428881205758ULL);
    EXPECT_EQ(RemoteFileItem::id(s("/a")), 564752086074186029ULL);
}

TEST(RemoteLocation, FileItemOfServerItem) {
    const RemoteLocation folder(server, s("/Docs"));
    // The name holds a space and a #, so the checks of the record's URL below fail if either is
    // left unencoded.
    const RemoteItem file(s("/Docs/a #1.txt"), false, 42, Date::fromUnix(1000.0), s("tag"));
    const FileItem record = RemoteFileItem::make(file, folder);
    EXPECT_EQ(record.id, RemoteFileItem::id(s("/Docs/a #1.txt")));
    EXPECT_EQ(record.parent, folder.url(true));
    EXPECT_EQ(record.name, s("a #1.txt"));
    EXPECT_EQ(record.kind, FileItem::Kind::file);
    EXPECT_EQ(record.size, 42);
    EXPECT_EQ(record.allocatedSize, 42);
    // A server item has no creation date, so the record gets the 1970 date in its place, while the
    // added date and the entry count stay empty.
    EXPECT_EQ(record.created, Date::fromUnix(0.0));
    EXPECT_EQ(record.modified, Date::fromUnix(1000.0));
    EXPECT_FALSE(record.added);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_FALSE(record.entryCount);
    EXPECT_TRUE(RemoteFileItem::isRemote(record));
    EXPECT_EQ(RemoteFileItem::location(record), RemoteLocation(server, s("/Docs/a #1.txt")));
    // The record's URL is the location URL of the item itself.
    EXPECT_EQ(RemoteLocation::fromUrl(record.url()), RemoteLocation(server, s("/Docs/a #1.txt")));
    // The tag has no place in the record, so the item read back equals one made without it.
    EXPECT_EQ(RemoteFileItem::item(record),
              RemoteItem(s("/Docs/a #1.txt"), false, 42, Date::fromUnix(1000.0)));

    // The listed size of 99 is dropped for a folder, and the missing date becomes 1970. Reading
    // the record back turns that date into none again.
    const FileItem folderRecord = RemoteFileItem::make(RemoteItem(s("/Docs/Sub"), true, 99), folder);
    EXPECT_EQ(folderRecord.kind, FileItem::Kind::folder);
    EXPECT_EQ(folderRecord.size, 0);
    EXPECT_EQ(folderRecord.modified, Date::fromUnix(0.0));
    EXPECT_EQ(RemoteFileItem::item(folderRecord), RemoteItem(s("/Docs/Sub"), true, 0));

    // Dates up to one second after 1970 read back as none.
    FileItem early = record;
    early.modified = Date::fromUnix(1.0);
    EXPECT_FALSE(RemoteFileItem::item(early)->modified);

    const FileItem local(1, QUrl(s("file:///tmp/")), s("x"), FileItem::Kind::file, 0, 0, {}, {}, {}, 0, {});
    EXPECT_FALSE(RemoteFileItem::isRemote(local));
    EXPECT_FALSE(RemoteFileItem::location(local));
    EXPECT_FALSE(RemoteFileItem::item(local));
}

TEST(RemoteListing, ItemsKeepDirectChildrenOnly) {
    const RemoteLocation folder(server, s("/Docs"));
    // Of these, the folder itself, the item one level deeper and the item of another folder must
    // go. The two entries for "/Docs/b" both stay, in listed order, because duplicates aren't
    // merged.
    QList<RemoteItem> listed = {
        RemoteItem(s("/Docs/b"), false, 1),      RemoteItem(s("/Docs"), true, 0),
        RemoteItem(s("/Docs/x/deep"), false, 1), RemoteItem(s("/Docs/a"), true, 0),
        RemoteItem(s("/Docs/b"), false, 2),      RemoteItem(s("/Other/c"), false, 1),
    };
    // Since ".." isn't resolved, the parent of "/Docs/.." is "/Docs". A test of the parent alone
    // would let this entry in as a direct child.
    RemoteItem dots;
    dots.path = s("/Docs/..");
    listed.append(dots);
    const QList<FileItem> records = RemoteListing::items(listed, folder);
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].name, s("b"));
    EXPECT_EQ(records[1].name, s("a"));
    EXPECT_EQ(records[2].name, s("b"));
    EXPECT_EQ(records[2].size, 2);
}

TEST(RemoteListing, DropChecks) {
    // The same paths on another server are unrelated, so "/a" may be dropped into "/a/b" there.
    const QUuid other = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    const auto loc = [](const char* path, bool folder) {
        return RemoteLocation(server, s(path)).url(folder);
    };
    struct Case {
        QUrl item;
        QUrl folder;
        RemoteListing::Check check;
    };
    // The root dropped on itself fits two answers, as its parent is itself and it is also inside
    // itself. The expected answer is alreadyThere, so that test has to come first. "/a" on "/a" is
    // intoItself, because the parent of "/a" is "/".
    const Case cases[] = {
        {loc("/a/f.txt", false), loc("/a", true), RemoteListing::Check::alreadyThere},
        {loc("/a/f.txt", false), loc("/b", true), RemoteListing::Check::ok},
        {loc("/a", true), loc("/a/b/c", true), RemoteListing::Check::intoItself},
        {loc("/a", true), loc("/a", true), RemoteListing::Check::intoItself},
        {loc("/", true), loc("/", true), RemoteListing::Check::alreadyThere},
        {loc("/", true), loc("/x", true), RemoteListing::Check::intoItself},
        {loc("/a", false), loc("/a/b", true), RemoteListing::Check::ok}, // only folder URLs are tested
        {loc("/a", true), RemoteLocation(other, s("/a/b")).url(true), RemoteListing::Check::ok},
        {loc("/a", true), QUrl(s("file:///tmp/")), RemoteListing::Check::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.toString().toStdString() + " -> " + c.folder.toString().toStdString());
        EXPECT_EQ(RemoteListing::check(c.item, c.folder), c.check);
    }
}

} // namespace
