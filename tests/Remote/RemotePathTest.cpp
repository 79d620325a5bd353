/*
 * Checks the rules for server paths, the items that carry them and the sentences shown for remote
 * errors. Paths are handled as text with one canonical form, which begins with a slash and has no
 * empty or "." components, and names, parents and comparisons all follow from it. Most tests are
 * tables of raw input and expected result, and no server is needed.
 */
#include "FileCore/Remote/RemoteFileSystem.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

TEST(RemotePath, NormalizeNameParentTable) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* name;
        const char* parent;
    };
    // The name and the parent are asked of the raw path, not of the normalized one, so each
    // function has to normalize by itself. The root is its own name and parent. ".." is never
    // resolved, so "/a/../b" has the parent "/a/..".
    const Case cases[] = {
        {"", "/", "/", "/"},
        {"/", "/", "/", "/"},
        {"//", "/", "/", "/"},
        {".", "/", "/", "/"},
        {"./.", "/", "/", "/"},
        {"a", "/a", "a", "/"},
        {"/a/b/", "/a/b", "b", "/a"},
        {"/a/./b", "/a/b", "b", "/a"},
        {"a/..", "/a/..", "..", "/a"},
        {"/a/../b", "/a/../b", "b", "/a/.."},
        {"a//b/./c/", "/a/b/c", "c", "/a/b"},
        {"/a/b.txt", "/a/b.txt", "b.txt", "/a"},
        {"a/b/c", "/a/b/c", "c", "/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RemotePath::normalize(s(c.path)), s(c.normalized));
        EXPECT_EQ(RemotePath::name(s(c.path)), s(c.name));
        EXPECT_EQ(RemotePath::parent(s(c.path)), s(c.parent));
    }
}

TEST(RemotePath, ComponentsAndJoin) {
    EXPECT_TRUE(RemotePath::components(s("/")).isEmpty());
    EXPECT_EQ(RemotePath::components(s("//a///b")), QStringList({s("a"), s("b")}));
    EXPECT_EQ(RemotePath::join(s("/"), s("x")), s("/x"));
    // The second part may hold several components, and a slash at the end of the first doesn't
    // double. An empty second part adds nothing.
    EXPECT_EQ(RemotePath::join(s("/a/"), s("b/c")), s("/a/b/c"));
    EXPECT_EQ(RemotePath::join(s("/a"), s("")), s("/a"));
    EXPECT_EQ(RemotePath::join(s("/a"), s("..")), s("/a/.."));
}

TEST(RemotePath, IsInside) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // Whole components are compared, so "/ab" isn't inside "/a" although the text starts the same.
    // A folder counts as inside itself, and an empty folder path means the root, which contains
    // everything.
    const Case cases[] = {
        {"/a/b", "/a", true}, {"/a", "/a", true},    {"/ab", "/a", false},  {"/x/y", "/", true},
        {"/x/y", "", true},   {"/a", "/a/b", false}, {"a/b/", "/a/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(RemotePath::isInside(s(c.path), s(c.folder)), c.inside);
    }
}

// A server may spell an accented name either way, and both spellings must lead to the same item.
// In the order check, plain UTF-16 comparison would give the opposite result: U+1F600 begins with
// the unit D83D, which is less than FFFD.
TEST(RemotePath, ComparesByCanonicalEquivalence) {
    const QString composed = s("/Caf\u00e9");    // é as one code point
    const QString decomposed = s("/Cafe\u0301"); // e + combining acute
    EXPECT_TRUE(RemotePath::equal(composed, decomposed));
    EXPECT_EQ(RemotePath::compare(composed, decomposed), 0);
    EXPECT_TRUE(RemotePath::isInside(decomposed + s("/x"), composed));
    // Code point order: a character beyond the BMP sorts after U+FFFD.
    EXPECT_TRUE(RemotePath::less(s("/\uFFFD"), s("/\U0001F600")));
    EXPECT_TRUE(RemotePath::less(s("/a"), s("/b")));
}

// Only the exact names "." and ".." are special, so "..." and names with a leading dot are usable.
TEST(RemotePath, UsableNames) {
    EXPECT_TRUE(RemotePath::isUsableName(s("report.pdf")));
    EXPECT_TRUE(RemotePath::isUsableName(s("...")));
    EXPECT_TRUE(RemotePath::isUsableName(s(".hidden")));
    // The NUL characters are added as QChar, because a C string passed to s() would end at the
    // first one and test a different name.
    for (const QString& bad :
         {s(""), s("."), s(".."), s("a/b"), QString(QChar(u'\0')), s("a") + QChar(u'\0')}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(RemotePath::isUsableName(bad));
    }
}

// The constructor makes the path canonical, so "a/./b/" is stored as "/a/b". Equality also covers
// the tag and the date, and an absent value differs from any present one.
TEST(RemoteItem, StoresCanonicalPathAndComparesAllFields) {
    const RemoteItem item(s("a/./b/"), false, 3, Date::fromUnix(5.0), s("e1"));
    EXPECT_EQ(item.path, s("/a/b"));
    EXPECT_EQ(item.name(), s("b"));
    EXPECT_EQ(RemoteItem(s("/"), true, 0).name(), s("/"));

    RemoteItem other = item;
    EXPECT_EQ(item, other);
    other.etag = s("e2");
    EXPECT_NE(item, other);
    other.etag.reset();
    EXPECT_NE(item, other);
    other = item;
    other.modified.reset();
    EXPECT_NE(item, other);

    // Setting the path directly stores it as given.
    other = item;
    other.path = s("a//b");
    EXPECT_EQ(other.path, s("a//b"));

    const RemoteItem composed(s("/Caf\u00e9"), false, 1);
    const RemoteItem decomposed(s("/Cafe\u0301"), false, 1);
    EXPECT_EQ(composed, decomposed);
    // Items that compare equal need equal hashes, or QSet and QHash would hold both spellings as
    // different entries. The hash therefore can't be taken from the raw path text.
    EXPECT_EQ(qHash(composed), qHash(decomposed));
}

TEST(RemoteError, Sentences) {
    struct Case {
        RemoteError error;
        const char* text;
    };
    // An HTTP error with a text puts the number in brackets after it, and without one the sentence
    // names the number alone. Path errors quote just the last component, so "/Photos/" shows as
    // Photos, and an empty path shows as "/".
    const Case cases[] = {
        {RemoteError::http(404, {}), "The server answered 404."},
        {RemoteError::http(403, s("The server doesn't allow this")), "The server doesn't allow this (403)"},
        {RemoteError::notFound(s("/Photos/")), "\u201CPhotos\u201D isn't on the server."},
        {RemoteError::notFound(s("")), "\u201C/\u201D isn't on the server."},
        {RemoteError::exists(s("/")), "\u201C/\u201D already exists."},
        {RemoteError::exists(s("/a/b.txt")), "\u201Cb.txt\u201D already exists."},
        {RemoteError::unsupported(s("Deleting the whole server")),
         "Deleting the whole server isn't supported by this kind of server."},
        {RemoteError::invalidResponse(s("no XML")), "The server sent something unexpected: no XML"},
        {RemoteError::process(s("ssh: connection refused")), "ssh: connection refused"},
        {RemoteError::configuration(s("Enter a bucket name.")), "Enter a bucket name."},
        {RemoteError::unauthorized(), "The server didn't accept the user name and password (or keys)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.description(), s(c.text));
    // Code that catches a std::exception sees the same sentence through what().
    EXPECT_STREQ(RemoteError::unauthorized().what(),
                 "The server didn't accept the user name and password (or keys).");

    EXPECT_EQ(RemoteError::notFound(s("/a")), RemoteError::notFound(s("/a")));
    EXPECT_FALSE(RemoteError::notFound(s("/a")) == RemoteError::exists(s("/a")));
    // Equality looks at the values as well as the kind, so two HTTP errors with different numbers
    // differ.
    EXPECT_FALSE(RemoteError::http(404, {}) == RemoteError::http(500, {}));
}

} // namespace
