// Icons chosen for files, kept by the desktop's real metadata service
// (gvfsd-metadata), on a session bus of this program's own that is started
// before anything here speaks to a bus, with the test's private home: the
// service keeps its store there and leaves nothing behind on the machine.

#include "MetadataBus.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FileItem.h"
#include "platform/CustomIcon.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

    // The icons of a folder's entries read at once, as a listing reads them.
    static QHash<QByteArray, QString> folderIcons(const QByteArray& folder) {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << folder.constData();
        char* real = ::realpath(folder.constData(), nullptr);
        const QHash<QByteArray, QString> icons = CustomIcon::readFolder(fd, QByteArray(real));
        ::free(real);
        ::close(fd);
        return icons;
    }

    // The icon of every entry of the folder, asked of the store one by one.
    static QHash<QByteArray, QString> eachItemsIcon(const QByteArray& folder) {
        QHash<QByteArray, QString> icons;
        DIR* dir = ::opendir(folder.constData());
        EXPECT_NE(dir, nullptr) << folder.constData();
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..") continue;
            const QString icon = CustomIcon::read(folder + '/' + name);
            if (!icon.isEmpty()) icons.insert(name, icon);
        }
        if (dir) ::closedir(dir);
        return icons;
    }

    static void gioMove(const QByteArray& from, const QByteArray& to) {
        GFile* source = g_file_new_for_path(from.constData());
        GFile* target = g_file_new_for_path(to.constData());
        EXPECT_TRUE(g_file_move(source, target, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, nullptr)) << from.constData();
        g_object_unref(source);
        g_object_unref(target);
    }

    static void gioDelete(const QByteArray& path) {
        GFile* file = g_file_new_for_path(path.constData());
        EXPECT_TRUE(g_file_delete(file, nullptr, nullptr)) << path.constData();
        g_object_unref(file);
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

TEST_F(CustomIconStoreTest, AFolderReadAtOnceHasTheIconsEachItemHasAfterSetsMovesAndRemovals) {
    TempDir outside;
    const QByteArray inHome = QFile::encodeName(QDir::homePath()) + "/Pictures folder";
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(inHome)));
    // The home folder's entries and the others are kept in different trees.
    for (const QByteArray& folder : {outside.path(), inHome}) {
        SCOPED_TRACE(folder.toStdString());
        const QByteArray uri = CustomIcon::uriOf(outside.writeFile("icon.png", "picture"));
        const auto make = [&](const QByteArray& name) {
            const QByteArray path = folder + '/' + name;
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            EXPECT_GE(fd, 0) << path.constData();
            if (fd >= 0) ::close(fd);
            return path;
        };
        EXPECT_TRUE(folderIcons(folder).isEmpty());
        for (const QByteArray name : {"kept.txt", "unset.txt", "moved.txt", "removed.txt", "caf\xe9.txt"})
            EXPECT_EQ(CustomIcon::write(make(name), uri + "#" + QByteArray(name).toPercentEncoding()), std::nullopt);
        EXPECT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder + "/sub")));
        EXPECT_EQ(CustomIcon::write(folder + "/sub", uri + "#sub"), std::nullopt);
        EXPECT_EQ(CustomIcon::write(make("sub/inner.txt"), uri + "#inner"), std::nullopt);
        make("plain.txt");

        EXPECT_EQ(CustomIcon::write(folder + "/unset.txt", {}), std::nullopt);
        gioMove(folder + "/moved.txt", folder + "/renamed.txt");
        gioDelete(folder + "/removed.txt");
        // A new file under an old name has no icon.
        make("removed.txt");

        const QHash<QByteArray, QString> expected{
            {"kept.txt", QString::fromLatin1(uri + "#kept.txt")},
            {"renamed.txt", QString::fromLatin1(uri + "#moved.txt")},
            {"caf\xe9.txt", QString::fromLatin1(uri + "#caf%E9.txt")},
            {"sub", QString::fromLatin1(uri + "#sub")},
        };
        EXPECT_EQ(eachItemsIcon(folder), expected);
        EXPECT_EQ(folderIcons(folder), expected);
        EXPECT_EQ(folderIcons(folder + "/sub"), (QHash<QByteArray, QString>{{"inner.txt", QString::fromLatin1(uri + "#inner")}}));

        // A folder moved with its entries keeps their icons.
        gioMove(folder + "/sub", folder + "/sub2");
        EXPECT_EQ(folderIcons(folder + "/sub2"), (QHash<QByteArray, QString>{{"inner.txt", QString::fromLatin1(uri + "#inner")}}));
        EXPECT_EQ(folderIcons(folder).value("sub2"), QString::fromLatin1(uri + "#sub"));
    }
}

TEST_F(CustomIconStoreTest, IconsWrittenOutOfTheJournalIntoTheTreeAreReadFromIt) {
    // The service folds its journal into the tree when the journal is full;
    // long values fill it after a few hundred.
    TempDir dir;
    const QByteArray uri = CustomIcon::uriOf(dir.path("pictures/" + QByteArray(200, 'p') + ".png"));
    QHash<QByteArray, QString> expected;
    for (int i = 0; i < 400; ++i) {
        const QByteArray name = "file-" + QByteArray::number(i);
        const QByteArray value = uri + "#" + QByteArray::number(i);
        ASSERT_EQ(CustomIcon::write(dir.writeFile(name), value), std::nullopt);
        expected.insert(name, QString::fromLatin1(value));
    }
    // Changes after the tree was written are in the new journal.
    ASSERT_EQ(CustomIcon::write(dir.path("file-7"), {}), std::nullopt);
    expected.remove("file-7");
    ASSERT_EQ(CustomIcon::write(dir.path("file-8"), uri + "#again"), std::nullopt);
    expected["file-8"] = QString::fromLatin1(uri + "#again");
    gioDelete(dir.path("file-9"));
    expected.remove("file-9");

    const QByteArray tree = QFile::encodeName(QDir::homePath()) + "/.local/share/gvfs-metadata/root";
    ASSERT_GT(QFileInfo(QFile::decodeName(tree)).size(), 32 * 1024) << "the tree was not written out";
    EXPECT_EQ(eachItemsIcon(dir.path()), expected);
    EXPECT_EQ(folderIcons(dir.path()), expected);
    // And a listing carries them.
    for (const FileItem& item : DirectoryLister::list(dir.url({}, true)))
        EXPECT_EQ(item.customIcon, expected.value(QFile::encodeName(item.name))) << item.name.toStdString();
}

} // namespace
