/*
 * Exercises ExtendedAttributes on real files, so the temporary folder must lie on a filesystem
 * that takes user attributes. The calls accept a path or an open descriptor, and since attributes
 * belong to the file itself, a value set one way can be read the other. Failures come back as
 * false, an empty optional or -1, with the reason left in errno; copy instead returns 0 on
 * success.
 */
#include "platform/ExtendedAttributes.h"
#include "common/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Owns a descriptor for the length of a scope. A failed open leaves fd negative, and the
// destructor then closes nothing.
struct Fd {
    int fd;
    explicit Fd(const QByteArray& path, int flags = O_RDONLY)
        : fd(::open(path.constData(), flags | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

// A name outside "user." gets that prefix; one that already has it stays as it is, without a
// second prefix.
TEST(ExtendedAttributes, UserNameMapsOurNamesIntoTheUserNamespace) {
    EXPECT_EQ(ExtendedAttributes::userName("app.kestrove.origin"), "user.app.kestrove.origin");
    EXPECT_EQ(ExtendedAttributes::userName("user.xdg.tags"), "user.xdg.tags");
}

TEST(ExtendedAttributes, SetGetListRemoveByPath) {
    TempDir dir;
    // A name that is not valid UTF-8 keeps its bytes.
    const QByteArray file = dir.writeFile("caf\xe9.txt", "x");
    // The length is given because the value holds a zero byte: without it the array would end
    // after "a" instead of holding all 5 bytes.
    const QByteArray value("a\0b,c", 5);
    ASSERT_TRUE(ExtendedAttributes::set(file, "user.one", value));
    ASSERT_TRUE(ExtendedAttributes::set(file, "user.empty", {}));
    EXPECT_EQ(ExtendedAttributes::get(file, "user.one"), value);
    EXPECT_EQ(ExtendedAttributes::size(file, "user.one"), 5);
    // An attribute with an empty value differs from a missing one: an empty optional would not
    // equal QByteArray().
    EXPECT_EQ(ExtendedAttributes::get(file, "user.empty"), QByteArray());
    const auto names = ExtendedAttributes::list(file);
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->contains("user.one"));
    EXPECT_TRUE(names->contains("user.empty"));

    // XATTR_CREATE refuses a name that already exists, so the value set above stays. errno is
    // checked straight after, before another call can change it.
    EXPECT_FALSE(ExtendedAttributes::set(file, "user.one", "new", XATTR_CREATE));
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(ExtendedAttributes::remove(file, "user.one"));
    EXPECT_FALSE(ExtendedAttributes::get(file, "user.one"));
    EXPECT_TRUE(ExtendedAttributes::isMissing(errno));
    EXPECT_FALSE(ExtendedAttributes::remove(file, "user.one"));
    EXPECT_TRUE(ExtendedAttributes::isMissing(errno));
    // A missing attribute gives -1, since 0 is the size of one that exists with an empty value.
    EXPECT_EQ(ExtendedAttributes::size(file, "user.one"), -1);
}

TEST(ExtendedAttributes, LargeValuesRoundTrip) {
    TempDir dir;
    const QByteArray file = dir.writeFile("f");
    const QByteArray value(3000, 'v');
    ASSERT_TRUE(ExtendedAttributes::set(file, "user.big", value));
    EXPECT_EQ(ExtendedAttributes::get(file, "user.big"), value);
}

TEST(ExtendedAttributes, DescriptorCallsWorkOnOpenFiles) {
    TempDir dir;
    const QByteArray file = dir.writeFile("f");
    Fd fd(file, O_RDWR);
    ASSERT_GE(fd.fd, 0);
    ASSERT_TRUE(ExtendedAttributes::set(fd.fd, "user.k", "v"));
    EXPECT_EQ(ExtendedAttributes::get(fd.fd, "user.k"), "v");
    EXPECT_EQ(ExtendedAttributes::get(file, "user.k"), "v");
    // A failed list turns into an empty one here, which fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(ExtendedAttributes::list(fd.fd).value_or(QList<QByteArray>()), QList<QByteArray>{"user.k"});
}

TEST(ExtendedAttributes, PathCallsNeverFollowSymbolicLinks) {
    TempDir dir;
    const QByteArray target = dir.writeFile("target");
    const QByteArray link = dir.makeSymlink("link", "target");
    ASSERT_TRUE(ExtendedAttributes::set(target, "user.k", "v"));
    // The target does have user.k, so finding a value here would mean that the link was followed.
    EXPECT_FALSE(ExtendedAttributes::get(link, "user.k"));
    // Linux keeps no user attributes on links.
    EXPECT_FALSE(ExtendedAttributes::set(link, "user.k", "w"));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ExtendedAttributes::get(target, "user.k"), "v");
}

TEST(ExtendedAttributes, CopyTakesTheWantedNamespaceAndReplaces) {
    TempDir dir;
    const QByteArray from = dir.writeFile("from");
    const QByteArray to = dir.writeFile("to");
    ASSERT_TRUE(ExtendedAttributes::set(from, "user.a", "1"));
    ASSERT_TRUE(ExtendedAttributes::set(from, "user.xdg.tags", "Red"));
    ASSERT_TRUE(ExtendedAttributes::set(to, "user.a", "old"));
    ASSERT_TRUE(ExtendedAttributes::set(to, "user.keep", "k"));
    Fd in(from), out(to, O_RDWR);
    // Copying merges: user.a is overwritten, user.xdg.tags added, and user.keep, which the source
    // lacks, left alone.
    EXPECT_EQ(ExtendedAttributes::copy(in.fd, out.fd), 0);
    EXPECT_EQ(ExtendedAttributes::get(to, "user.a"), "1");
    EXPECT_EQ(ExtendedAttributes::get(to, "user.xdg.tags"), "Red");
    EXPECT_EQ(ExtendedAttributes::get(to, "user.keep"), "k");

    const QByteArray other = dir.writeFile("other");
    Fd third(other, O_RDWR);
    // With prefixes given, only matching names are copied: user.xdg.tags passes "user.xdg." and
    // user.a does not.
    EXPECT_EQ(ExtendedAttributes::copy(in.fd, third.fd, {"user.xdg."}), 0);
    EXPECT_EQ(ExtendedAttributes::get(other, "user.xdg.tags"), "Red");
    EXPECT_FALSE(ExtendedAttributes::get(other, "user.a"));
}

TEST(ExtendedAttributes, CopyReportsTheFirstFailure) {
    TempDir dir;
    const QByteArray from = dir.writeFile("from");
    ASSERT_TRUE(ExtendedAttributes::set(from, "user.a", "1"));
    Fd in(from);
    dir.writeFile("to");
    // A descriptor opened with O_PATH cannot carry attributes.
    Fd pathOnly(dir.path("to"), O_PATH);
    // The source is readable and has user.a to copy, so the failure comes from writing to the
    // target, and copy must return it rather than 0.
    EXPECT_NE(ExtendedAttributes::copy(in.fd, pathOnly.fd), 0);
}
