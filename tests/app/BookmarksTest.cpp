#include "Browser/Bookmarks.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QUrl folder(int i) {
    return FileUrl::fromPath("/bookmarked/f" + QByteArray::number(i), true);
}

class BookmarksTest : public ::testing::Test {
protected:
    void TearDown() override { UserDefaults::standard().remove(Bookmarks::key); }
};

TEST_F(BookmarksTest, AStoredValueThatIsNotAListOfPathsReadsAsEmpty) {
    const QJsonValue values[] = {QJsonValue(), QJsonValue(QStringLiteral("/a")),
                                 QJsonValue(QJsonArray{"/a", 3}), QJsonValue(QJsonArray{})};
    for (const QJsonValue& value : values) {
        UserDefaults::standard().remove(Bookmarks::key);
        if (!value.isUndefined()) UserDefaults::standard().setValue(Bookmarks::key, value);
        EXPECT_TRUE(Bookmarks::all().isEmpty());
    }
    Bookmarks::setAll({});
    EXPECT_TRUE(UserDefaults::standard().storedValue(Bookmarks::key).isArray());
    EXPECT_TRUE(Bookmarks::all().isEmpty());
}

TEST_F(BookmarksTest, AddingMovesAFolderToTheEndAndKeepsTheNewestNine) {
    Bookmarks::add(folder(1));
    Bookmarks::add(folder(2));
    Bookmarks::add(folder(1)); // already there: to the end, not twice
    EXPECT_EQ(Bookmarks::all(), (QList<QUrl>{folder(2), folder(1)}));
    // The same folder named without its final slash is the same bookmark.
    Bookmarks::add(FileUrl::fromPath("/bookmarked/f2"));
    EXPECT_EQ(Bookmarks::all().size(), 2);

    for (int i = 3; i <= 10; ++i)
        Bookmarks::add(folder(i));
    const QList<QUrl> all = Bookmarks::all();
    ASSERT_EQ(all.size(), 9);
    EXPECT_EQ(all.first(), folder(2)); // folder 1 was the oldest
    EXPECT_EQ(all.last(), folder(10));
    EXPECT_EQ(UserDefaults::standard().stringList(Bookmarks::key).first(), QStringLiteral("/bookmarked/f2"));

    EXPECT_EQ(Bookmarks::at(0), folder(2));
    EXPECT_EQ(Bookmarks::at(8), folder(10));
    EXPECT_EQ(Bookmarks::at(9), std::nullopt);
    EXPECT_EQ(Bookmarks::at(-1), std::nullopt);
}

TEST_F(BookmarksTest, ANameThatIsNotUtf8RoundTrips) {
    const QUrl odd = FileUrl::fromPath(QByteArray("/bookmarked/caf\xe9", 16), true);
    Bookmarks::add(odd);
    ASSERT_EQ(Bookmarks::all().size(), 1);
    EXPECT_EQ(FileUrl::path(Bookmarks::all().first()), QByteArray("/bookmarked/caf\xe9", 16));
}

TEST_F(BookmarksTest, TheFirstSelectedFolderIsBookmarkedElseThePanesFolder) {
    const QUrl pane = FileUrl::fromPath("/work", true);
    FileItem file;
    file.parent = pane;
    file.name = QStringLiteral("notes.txt");
    file.kind = FileItem::Kind::file;
    FileItem sub = file;
    sub.name = QStringLiteral("sub");
    sub.kind = FileItem::Kind::folder;
    FileItem package = file;
    package.name = QStringLiteral("App.app");
    package.kind = FileItem::Kind::package;
    EXPECT_EQ(Bookmarks::target({file, sub}, pane), sub.url());
    EXPECT_EQ(Bookmarks::target({file, package}, pane), pane);
    EXPECT_EQ(Bookmarks::target({}, pane), pane);
}

} // namespace
