/*
 * Checks the conversion between byte paths and file URLs in both directions. Tables of cases go
 * through fromPath and encodedPath, and what path and isDirectoryUrl read back is compared with
 * the input. Many names hold bytes that are not valid UTF-8, so a detour through text would show
 * as a changed path. The relative-path test changes the working folder of the whole process, which
 * a guard object puts back.
 */
#include "platform/FileUrl.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrove;

namespace {

// Runs the test body inside a folder and goes back afterwards.
class InFolder {
public:
    explicit InFolder(const QByteArray& folder) {
        // With a null buffer and size 0, glibc's getcwd allocates the result itself, so it has to
        // be freed once m_old holds its own copy.
        char* old = ::getcwd(nullptr, 0);
        m_old = old;
        ::free(old);
        EXPECT_EQ(::chdir(folder.constData()), 0);
    }
    ~InFolder() { EXPECT_EQ(::chdir(m_old.constData()), 0); }

private:
    QByteArray m_old;
};

TEST(FileUrl, RelativePathsAreInsideTheWorkingFolderNeverAHost) {
    test::TempDir dir;
    dir.writeFile("fixtures/x", "content");
    // Declared after dir, so it is destroyed first: the process leaves the folder before the
    // TempDir goes.
    InFolder inside(dir.path());
    const struct {
        QByteArray in;
        bool isDirectory;
        QByteArray out;
    } cases[] = {
        {"fixtures/x", false, dir.path("fixtures/x")},
        {"fixtures", true, dir.path("fixtures")},
        {"caf\xe9 x", false, dir.path("caf\xe9 x")},
    };
    for (const auto& c : cases) {
        const QUrl url = FileUrl::fromPath(c.in, c.isDirectory);
        EXPECT_TRUE(url.host().isEmpty()) << url.toString().toStdString();
        EXPECT_EQ(FileUrl::path(url), c.out) << c.in.constData();
    }
    EXPECT_EQ(test::readFile(FileUrl::path(FileUrl::fromPath("fixtures/x"))), "content");
}

// Every byte of a name is either kept or written as an upper-case %XX
// escape (unreserved characters and the path's own punctuation are kept),
// trailing slashes go unless the URL is a folder's, and the path comes back.
TEST(FileUrl, AbsolutePathsEncodeEveryByteAndComeBackWhole) {
    QByteArray every;
    // NUL can't occur in a Unix path and '/' separates names, which leaves 254 bytes for a single
    // name.
    for (int c = 1; c < 256; ++c)
        if (c != '/') every.append(char(c));
    const struct {
        QByteArray in;
        bool isDirectory;
        QByteArray encoded;
        QByteArray path;
    } cases[] = {
        {"/", false, "file:///", "/"},
        {"/", true, "file:///", "/"},
        {"//", true, "file:///", "/"},
        {"/a b/c%d", false, "file:///a%20b/c%25d", "/a b/c%d"},
        {"/a/", false, "file:///a", "/a"},
        {"/a//", true, "file:///a/", "/a"},
        {"/caf\xe9", true, "file:///caf%E9/", "/caf\xe9"},
        {"/x!$&'()*+,;=:@~-._y", false, "file:///x!$&'()*+,;=:@~-._y", "/x!$&'()*+,;=:@~-._y"},
        {"/d/" + every, false, "file:///d/" + every.toPercentEncoding("!$&'()*+,;=:@~"), "/d/" + every},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileUrl::encodedPath(c.in, c.isDirectory), c.encoded) << c.in.constData();
        const QUrl url = FileUrl::fromPath(c.in, c.isDirectory);
        EXPECT_TRUE(url.isValid()) << c.in.constData();
        EXPECT_EQ(FileUrl::path(url), c.path) << c.in.constData();
        // The root's only slash can't be dropped, so "/" reads as a folder even when isDirectory
        // is false.
        EXPECT_EQ(FileUrl::isDirectoryUrl(url), c.isDirectory || c.path == "/") << c.in.constData();
    }
}

// Whatever way a URL is made, it is the URL its encoded text reads as: the
// same components, the same text, the same path back.
TEST(FileUrl, UrlsAreTheOnesTheirEncodedTextReadsAs) {
    // Among the names are a decomposed and a composed accent side by side, which must not be
    // normalised into one another, and byte sequences UTF-8 forbids: an encoded surrogate (ed a0
    // 80) and an overlong slash (c0 af).
    const struct {
        QByteArray in;
        bool isDirectory;
    } cases[] = {
        {"/Photos/IMG_000001 holiday.JPG", false},
        {"/Photos/Trip", true},
        {"/Photos//Trip/", true},
        {"//server/share", false},
        {"/caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x93\xb7.txt", false},
        {"/e\xcc\x81t\xc3\xa9", true},
        {"/caf\xe9/x", false},
        {"/bad/\xed\xa0\x80", false},
        {"/bad/\xc0\xaf", false},
        {"/x/100% sure", false},
        {"/x/a#b?c", false},
        {"/x/[1]{2}<3>|\\^`\"", false},
        {"/x/tab\there", false},
        {"/x!$&'()*+,;=:@~-._y/", false},
    };
    for (const auto& c : cases) {
        const QUrl url = FileUrl::fromPath(c.in, c.isDirectory);
        // StrictMode keeps QUrl from mending malformed text, so a stray percent sign left by
        // encodedPath shows as a difference.
        const QUrl read = QUrl::fromEncoded(FileUrl::encodedPath(c.in, c.isDirectory), QUrl::StrictMode);
        EXPECT_EQ(url, read) << c.in.constData();
        EXPECT_EQ(url.toEncoded(), read.toEncoded()) << c.in.constData();
        EXPECT_EQ(url.toString(), read.toString()) << c.in.constData();
        EXPECT_EQ(url.path(), read.path()) << c.in.constData();
        EXPECT_EQ(url.isLocalFile(), read.isLocalFile()) << c.in.constData();
        // Equal URLs must hash alike, or a QHash or QSet could hold the same one twice.
        EXPECT_EQ(qHash(url), qHash(read)) << c.in.constData();
        EXPECT_EQ(FileUrl::path(url), FileUrl::path(read)) << c.in.constData();
    }
}

} // namespace
