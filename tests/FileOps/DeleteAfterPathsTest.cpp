#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

TEST(DeleteAfterPathsTest, StoredListIsUniqueAndSortedAndAnythingElseReadsAsEmpty) {
    UserDefaults defaults(QStringLiteral("delete-after-paths-test"));
    EXPECT_TRUE(DeleteAfterPaths::read(defaults).isEmpty());
    DeleteAfterPaths::write(defaults, {"/b", "/a", "/b", "/\U0001F600", "/\uFFFD"});
    // By Unicode scalars: U+FFFD before U+1F600 (UTF-16 order would differ).
    EXPECT_EQ(DeleteAfterPaths::read(defaults), (QStringList{"/a", "/b", "/\uFFFD", "/\U0001F600"}));
    DeleteAfterPaths::append(defaults, {"/0", "/a"});
    EXPECT_EQ(DeleteAfterPaths::read(defaults).first(), QStringLiteral("/0"));
    EXPECT_EQ(DeleteAfterPaths::read(defaults).size(), 5);

    defaults.setValue(DeleteAfterPaths::key, QStringLiteral("/a"));
    EXPECT_TRUE(DeleteAfterPaths::read(defaults).isEmpty());
    defaults.setValue(DeleteAfterPaths::key, QJsonArray{QStringLiteral("/a"), 3});
    EXPECT_TRUE(DeleteAfterPaths::read(defaults).isEmpty());
}

TEST(DeleteAfterPathsTest, CheckTrashesDueItemsAndForgetsWhatLostItsDate) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-check-test"));
    const Date now = Date::fromUnix(1700000000);
    const QUrl dueNow = FileUrl::fromPath(dir.writeFile("due-now.txt"));
    const QUrl later = FileUrl::fromPath(dir.writeFile("later.txt"));
    const QUrl kept = FileUrl::fromPath(dir.writeFile("kept.txt"));
    Expiry::set(now, dueNow);
    Expiry::set(now.addingSeconds(1), later);
    const QString gone = QString::fromUtf8(dir.path("gone.txt"));
    DeleteAfterPaths::write(
        defaults, {Expiry::pathText(dueNow), Expiry::pathText(later), Expiry::pathText(kept), gone});

    const DeleteAfterPaths::Check result =
        DeleteAfterPaths::check(defaults, now, TrashCan::folder(dir.url("trash", true)));
    EXPECT_EQ(result.moved, QList<QUrl>{dueNow});
    EXPECT_EQ(result.record->steps().size(), 1);
    EXPECT_EQ(DeleteAfterPaths::read(defaults), QStringList{Expiry::pathText(later)});
    EXPECT_TRUE(test::exists(FileUrl::path(later)));
}

// Past, present and a name that is no UTF-8 alike: every item due by now goes.
TEST(DeleteAfterPathsTest, EveryItemDueByNowGoesWhateverItsName) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-due-test"));
    const Date now = Date::fromUnix(1700000000.0);
    const QUrl past = FileUrl::fromPath(dir.writeFile("past.txt"));
    const QUrl exact = FileUrl::fromPath(dir.writeFile("exact.txt"));
    const QUrl later = FileUrl::fromPath(dir.writeFile("later.txt"));
    const QUrl undated = FileUrl::fromPath(dir.writeFile("undated.txt"));
    const QUrl odd = FileUrl::fromPath(dir.writeFile("odd-\xff.txt"));
    Expiry::set(now.addingSeconds(-86400), past);
    Expiry::set(now, exact);
    Expiry::set(now.addingSeconds(1), later);
    Expiry::set(now.addingSeconds(-5), odd);
    DeleteAfterPaths::write(defaults, {Expiry::pathText(later), QString::fromUtf8(dir.path("gone.txt")),
                                       Expiry::pathText(exact), Expiry::pathText(undated),
                                       Expiry::pathText(odd), Expiry::pathText(past)});

    const DeleteAfterPaths::Check result =
        DeleteAfterPaths::check(defaults, now, TrashCan::folder(dir.url("trash", true)));
    EXPECT_EQ(QSet<QUrl>(result.moved.begin(), result.moved.end()), (QSet<QUrl>{past, exact, odd}));
    EXPECT_TRUE(result.record->failures().isEmpty());
    EXPECT_FALSE(test::exists(dir.path("odd-\xff.txt")));
    EXPECT_TRUE(test::exists(FileUrl::path(undated)));
    EXPECT_EQ(DeleteAfterPaths::read(defaults), QStringList{Expiry::pathText(later)});
}

// A dated link goes to the Trash itself, never its target, and its kept date goes with it.
TEST(DeleteAfterPathsTest, ADueLinkGoesToTheTrashAndItsTargetStays) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-link-test"));
    const Date now = Date::fromUnix(1700000000);
    const QByteArray target = dir.writeFile("target.txt", "kept");
    const QUrl link = FileUrl::fromPath(dir.makeSymlink("link", "target.txt"));
    Expiry::set(now, link);
    DeleteAfterPaths::append(defaults, {Expiry::pathText(link)});

    const DeleteAfterPaths::Check result =
        DeleteAfterPaths::check(defaults, now, TrashCan::folder(dir.url("trash", true)));
    EXPECT_EQ(result.moved, QList<QUrl>{link});
    EXPECT_TRUE(result.record->failures().isEmpty());
    EXPECT_FALSE(test::exists(FileUrl::path(link)));
    EXPECT_EQ(test::readFile(target), QByteArray("kept"));
    EXPECT_TRUE(DeleteAfterPaths::read(defaults).isEmpty());
    EXPECT_FALSE(UserDefaults::standard().value(Expiry::linkDatesKey).toObject().contains(Expiry::pathText(link)));
}

TEST(DeleteAfterPathsTest, NothingDueAndNothingToForgetLeavesTheSettingAlone) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-quiet-test"));
    const QUrl later = FileUrl::fromPath(dir.writeFile("later.txt"));
    Expiry::set(Date::fromUnix(2000000000), later);
    // Stored out of order on purpose: a write would sort it.
    const QJsonArray stored{Expiry::pathText(later), Expiry::pathText(later)};
    defaults.setValue(DeleteAfterPaths::key, stored);
    const DeleteAfterPaths::Check result = DeleteAfterPaths::check(defaults, Date::fromUnix(1700000000),
                                                                   TrashCan::folder(dir.url("trash", true)));
    EXPECT_TRUE(result.moved.isEmpty());
    EXPECT_EQ(defaults.storedValue(DeleteAfterPaths::key).toArray(), stored);
}

TEST(DeleteAfterPathsTest, AnItemThatCantBeTrashedStaysTracked) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-fail-test"));
    const Date now = Date::fromUnix(1700000000);
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    const QUrl b = FileUrl::fromPath(dir.writeFile("b.txt"));
    Expiry::set(now, a);
    Expiry::set(now, b);
    DeleteAfterPaths::write(defaults, {Expiry::pathText(a), Expiry::pathText(b)});
    const TrashCan refusesB([&](const QUrl& item) -> QUrl {
        if (item == b) throw OperationError(OperationError::Code::system, QStringLiteral("busy"));
        return TrashCan::folder(dir.url("trash", true)).trash(item);
    });
    const DeleteAfterPaths::Check result = DeleteAfterPaths::check(defaults, now, refusesB);
    EXPECT_EQ(result.moved, QList<QUrl>{a});
    EXPECT_EQ(result.record->failures().size(), 1);
    EXPECT_EQ(DeleteAfterPaths::read(defaults), QStringList{Expiry::pathText(b)});
}

TEST(DeleteAfterPathsTest, AnItemThatKeepsFailingIsRecordedAgainOnlyOnceItOrItsDateChanged) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-unmoved-test"));
    const Date now = Date::fromUnix(1700000000);
    const QUrl stuck = FileUrl::fromPath(dir.writeFile("stuck.txt", "x"));
    const QUrl other = FileUrl::fromPath(dir.writeFile("other.txt", "x"));
    Expiry::set(now, stuck);
    Expiry::set(now, other);
    DeleteAfterPaths::write(defaults, {Expiry::pathText(stuck), Expiry::pathText(other)});
    QString reason = QStringLiteral("busy");
    const TrashCan refuses(
        [&](const QUrl&) -> QUrl { throw OperationError(OperationError::Code::system, reason); });
    DeleteAfterPaths::Unmoved unmoved;
    const auto failedNow = [&] {
        QList<QUrl> urls;
        for (const OperationRecord::Failure& failure :
             DeleteAfterPaths::check(defaults, now, refuses, {}, &unmoved).record->failures())
            urls.append(failure.url);
        return urls;
    };
    const QList<QUrl> both{other, stuck}; // the tracked order
    const struct {
        const char* name;
        std::function<void()> change;
        QList<QUrl> recorded;
    } runs[] = {
        {"the first run", [] {}, both},
        {"nothing changed", [] {}, {}},
        {"again nothing changed", [] {}, {}},
        {"the item changed", [&] { dir.writeFile("stuck.txt", "longer"); }, {stuck}},
        {"its date changed", [&] { Expiry::set(now.addingSeconds(-60), stuck); }, {stuck}},
        {"the reason changed", [&] { reason = QStringLiteral("still busy"); }, both},
        {"not due for a while", [&] { Expiry::set(now.addingSeconds(60), stuck); }, {}},
        {"due again with the same date", [&] { Expiry::set(now.addingSeconds(-60), stuck); }, {stuck}},
        {"no longer tracked, then again",
         [&] {
             DeleteAfterPaths::write(defaults, {Expiry::pathText(other)});
             failedNow();
             DeleteAfterPaths::write(defaults, {Expiry::pathText(stuck), Expiry::pathText(other)});
         },
         {stuck}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        run.change();
        EXPECT_EQ(failedNow(), run.recorded);
    }
    EXPECT_EQ(DeleteAfterPaths::read(defaults),
              (QStringList{Expiry::pathText(other), Expiry::pathText(stuck)}));
    // Without a memory every run records every failure.
    EXPECT_EQ(DeleteAfterPaths::check(defaults, now, refuses).record->failures().size(), 2);
    EXPECT_EQ(DeleteAfterPaths::check(defaults, now, refuses).record->failures().size(), 2);
}

TEST(DeleteAfterPathsTest, APathStoredTwiceIsMovedOnceWithoutAFailure) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-twice-test"));
    const Date now = Date::fromUnix(1700000000);
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    Expiry::set(now, a);
    defaults.setValue(DeleteAfterPaths::key, QJsonArray{Expiry::pathText(a), Expiry::pathText(a)});
    const DeleteAfterPaths::Check result =
        DeleteAfterPaths::check(defaults, now, TrashCan::folder(dir.url("trash", true)));
    EXPECT_EQ(result.moved, QList<QUrl>{a});
    EXPECT_TRUE(result.record->failures().isEmpty());
    EXPECT_TRUE(DeleteAfterPaths::read(defaults).isEmpty());
}

TEST(DeleteAfterPathsTest, AStoppedRunLeavesTheRestInPlaceAndKeepsPathsDatedMeanwhile) {
    TempDir dir;
    UserDefaults defaults(QStringLiteral("delete-after-stop-test"));
    const Date now = Date::fromUnix(1700000000);
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    const QUrl b = FileUrl::fromPath(dir.writeFile("b.txt"));
    Expiry::set(now, a);
    Expiry::set(now, b);
    DeleteAfterPaths::write(defaults, {Expiry::pathText(a), Expiry::pathText(b)});
    // While "a.txt" goes, another item is dated and the user stops the run.
    const QString datedMeanwhile = QString::fromUtf8(dir.path("c.txt"));
    bool stop = false;
    const TrashCan stopsAfterA([&](const QUrl& item) -> QUrl {
        DeleteAfterPaths::append(defaults, {datedMeanwhile});
        stop = true;
        return TrashCan::folder(dir.url("trash", true)).trash(item);
    });
    const DeleteAfterPaths::Check result =
        DeleteAfterPaths::check(defaults, now, stopsAfterA, [&] { return stop; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.moved, QList<QUrl>{a});
    EXPECT_EQ(result.record->steps().size(), 1);
    EXPECT_TRUE(test::exists(FileUrl::path(b)));
    EXPECT_EQ(DeleteAfterPaths::read(defaults), (QStringList{Expiry::pathText(b), datedMeanwhile}));
}
