// Icons chosen for files, kept by the desktop's real metadata service
// (gvfsd-metadata), on a session bus of this program's own that is started
// before anything here speaks to a bus, with the test's private home: the
// service keeps its store there and leaves nothing behind on the machine.

#include "MetadataBus.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FileItem.h"
#include "platform/CustomIcon.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

const auto* const metadataBus = ::testing::AddGlobalTestEnvironment(new MetadataBus);
class CustomIconStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MetadataBus::unavailable().isEmpty()) GTEST_SKIP() << MetadataBus::unavailable().toStdString();
    }

    static QString listedIcon(const QUrl& folder, const QString& name) {
        for (const FileItem& item : DirectoryLister::list(folder))
            if (item.name == name) return item.customIcon;
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return {};
    }
};

TEST_F(CustomIconStoreTest, AStoredIconIsListedWithItsItemUntilItIsRemoved) {
    TempDir dir;
    const QByteArray picture = dir.writeFile("icon.png", "picture");
    const QByteArray uri = CustomIcon::uriOf(picture);
    const struct {
        QByteArray name;
        bool folder;
    } items[] = {{"report.txt", false}, {"Projects", true}, {"caf\xe9.txt", false}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.name.toStdString());
        const QByteArray path = item.folder ? dir.makeFolder(item.name) : dir.writeFile(item.name, "x");
        const QString name = FileUrl::lastComponent(FileUrl::fromPath(path));
        EXPECT_TRUE(listedIcon(dir.url({}, true), name).isEmpty());

        EXPECT_EQ(CustomIcon::write(path, uri), std::nullopt);
        EXPECT_EQ(CustomIcon::read(path), QString::fromLatin1(uri));
        EXPECT_EQ(listedIcon(dir.url({}, true), name), QString::fromLatin1(uri));
        const std::optional<FileItem> made = FileItem::make(FileUrl::fromPath(path, item.folder));
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->customIcon, QString::fromLatin1(uri));

        EXPECT_EQ(CustomIcon::write(path, {}), std::nullopt);
        EXPECT_TRUE(CustomIcon::read(path).isEmpty());
        EXPECT_TRUE(listedIcon(dir.url({}, true), name).isEmpty());
    }
    // The other entries of the folder carry no icon of their own.
    EXPECT_TRUE(listedIcon(dir.url({}, true), QStringLiteral("icon.png")).isEmpty());
}

} // namespace
