#include "Browser/PaneMarks/RecentFolders.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// A settings domain of the test's own.
struct Store {
    UserDefaults defaults{QStringLiteral("test.recent.") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces)};
    QStringList stored() const { return defaults.stringList(RecentFolders::key); }
};

QString pathOf(const QUrl& url) {
    return FileName::decode(FileUrl::path(url));
}

TEST(RecentFolders, NotingKeepsTheNewestTwelveFirstAndStoresThem) {
    test::TempDir dir;
    QList<QUrl> folders;
    for (int i = 0; i < 13; ++i)
        folders.append(FileUrl::fromPath(dir.makeFolder("f" + QByteArray::number(i)), true));
    Store store;
    RecentFolders recent(store.defaults);
    EXPECT_TRUE(recent.urls.isEmpty());

    for (int i = 0; i < 3; ++i)
        recent.note(folders[i]);
    EXPECT_EQ(recent.urls, (QList<QUrl>{folders[2], folders[1], folders[0]}));

    // The folder already at the front: same order, stored again.
    store.defaults.remove(RecentFolders::key);
    recent.note(folders[2]);
    EXPECT_EQ(recent.urls, (QList<QUrl>{folders[2], folders[1], folders[0]}));
    EXPECT_EQ(store.stored().size(), 3);

    // One in the middle moves to the front; the list does not grow.
    recent.note(folders[1]);
    EXPECT_EQ(recent.urls, (QList<QUrl>{folders[1], folders[2], folders[0]}));

    for (int i = 3; i < 13; ++i)
        recent.note(folders[i]);
    ASSERT_EQ(recent.urls.size(), 12);
    EXPECT_EQ(recent.urls.first(), folders[12]);
    EXPECT_FALSE(recent.urls.contains(folders[0])); // the oldest went
    QStringList expected;
    for (const QUrl& url : recent.urls)
        expected.append(pathOf(url));
    EXPECT_EQ(store.stored(), expected);

    // The list read back at the next start, before and after the checks.
    RecentFolders again(store.defaults);
    EXPECT_EQ(again.urls, recent.urls);
    test::runFor(50);
    EXPECT_EQ(again.urls, recent.urls);

    recent.clear();
    EXPECT_TRUE(recent.urls.isEmpty());
    EXPECT_FALSE(store.defaults.storedValue(RecentFolders::key).isArray());
}

TEST(RecentFolders, AFolderThatIsGoneIsDroppedAtTheNextStart) {
    test::TempDir dir;
    const QUrl kept = FileUrl::fromPath(dir.makeFolder("kept"), true);
    const QByteArray oddName("caf\xe9", 4); // not UTF-8
    const QUrl odd = FileUrl::fromPath(dir.makeFolder(oddName), true);
    Store store;
    store.defaults.setValue(RecentFolders::key,
                            QJsonArray{pathOf(kept), pathOf(dir.url("gone")), pathOf(odd), 42, QString()});
    RecentFolders recent(store.defaults);
    // Listed at once; the gone one leaves when the check answers.
    EXPECT_EQ(recent.urls, (QList<QUrl>{kept, dir.url("gone", true), odd}));
    EXPECT_TRUE(test::waitFor([&] { return recent.urls.size() == 2; }));
    EXPECT_EQ(recent.urls, (QList<QUrl>{kept, odd}));
    EXPECT_EQ(FileUrl::path(recent.urls.last()), dir.path(oddName));
    // The stored list still names it until the next note.
    EXPECT_EQ(store.defaults.value(RecentFolders::key).toArray().size(), 5);
    recent.note(kept);
    EXPECT_EQ(store.stored(), (QStringList{pathOf(kept), pathOf(odd)}));
}

TEST(RecentFolders, AMissingOrForeignStoredValueStartsEmpty) {
    const QJsonValue values[] = {QJsonValue(), QJsonValue(QStringLiteral("/tmp")), QJsonValue(QJsonArray{}),
                                 QJsonValue(7)};
    for (const QJsonValue& value : values) {
        Store store;
        if (!value.isUndefined()) store.defaults.setValue(RecentFolders::key, value);
        RecentFolders recent(store.defaults);
        EXPECT_TRUE(recent.urls.isEmpty());
    }
}

} // namespace
