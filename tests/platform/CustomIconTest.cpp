#include "platform/CustomIcon.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

TEST(CustomIconTest, OnlyPicturesOfThisComputerAreTakenFromAStoredValue) {
    const struct {
        const char* uri;
        std::optional<QByteArray> path;
    } cases[] = {
        {"file:///home/me/icon.png", QByteArray("/home/me/icon.png")},
        {"file://localhost/home/me/my%20icon.png", QByteArray("/home/me/my icon.png")},
        // A name that is not UTF-8 keeps its bytes.
        {"file:///home/me/caf%E9.png", QByteArray("/home/me/caf\xe9.png")},
        {"file://server/home/me/icon.png", std::nullopt},
        {"http://example.com/icon.png", std::nullopt},
        {"smb://server/share/icon.png", std::nullopt},
        {"/home/me/icon.png", std::nullopt},
        {"icon.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(CustomIcon::picturePath(QString::fromUtf8(c.uri)), c.path);
    }
    // A path written as a URI comes back as the same bytes.
    const QByteArray odd = "/tmp/a \xff%b#c?.png";
    EXPECT_EQ(CustomIcon::picturePath(QString::fromLatin1(CustomIcon::uriOf(odd))), odd);
}

TEST(CustomIconTest, WithoutAMetadataStoreNothingIsReadAndAWriteIsRefused) {
    // The tests keep GIO to plain local files, as on a system without the
    // desktop's metadata service.
    TempDir dir;
    const QByteArray file = dir.writeFile("report.txt", "hello");
    EXPECT_FALSE(CustomIcon::storeAvailable());
    const std::optional<QString> refused = CustomIcon::write(file, CustomIcon::uriOf(dir.path("icon.png")));
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->isEmpty());
    EXPECT_TRUE(CustomIcon::read(file).isEmpty());
}
