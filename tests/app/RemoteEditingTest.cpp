/*
 * Exercises editing a server file through a local copy. A session ties the server address to the
 * copy; a poll looks for a newer modification date on the copy and starts an upload, which first
 * compares the server's file with the baseline the session remembers. The fixture plays all sides:
 * it writes the copy, changes the file in a memory server, answers the questions and sets the
 * clock. Sessions live in one shared object, so they are stopped and its test settings put back
 * after each test.
 */
#include "RemoteTestSupport.h"

#include "DeskTestSupport.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteEditing.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// The time the test sets.
class FixtureClock : public RemoteEditing::Clock {
public:
    // Keeps a reference to the fixture's clock, not a copy, so assigning to that member moves the
    // time for running sessions too. The referenced date must outlive this object.
    explicit FixtureClock(const Date& time) : m_time(time) {}
    Date now() const override { return m_time; }

private:
    const Date& m_time;
};

class RemoteEditingTest : public RemoteServiceTest {
protected:
    void SetUp() override {
        RemoteServiceTest::SetUp();
        RemoteEditing::shared().setClock(std::make_shared<FixtureClock>(clock));
    }
    // The sessions end first, then the clock is taken back: it refers to a member of this fixture
    // and must not be used once the fixture is gone.
    void TearDown() override {
        RemoteEditing::shared().stopAll();
        RemoteEditing::shared().setClock(nullptr);
        RemoteEditing::conflictAnswerForTesting.reset();
        RemoteEditing::opensAppsForTesting = true;
        RemoteServiceTest::TearDown();
    }
    // Puts the file on the server and makes the item a listing would give. The item carries the
    // size but not the etag, which stays with the server's node.
    FileItem file(const QString& path, const QByteArray& data, const QString& etag = QStringLiteral("v1")) {
        server->putFile(path, data, etag);
        return RemoteFileItem::make(RemoteItem(path, false, data.size()),
                                    RemoteLocation(record.id, RemotePath::parent(path)));
    }
    // Starts a session and waits for its copy.
    QUrl edit(const FileItem& item) {
        // Filled by the callback once the copy is ready; if that doesn't come in time, the failure
        // is recorded and an empty address returned.
        std::optional<QUrl> copy;
        RemoteEditing::shared().edit(item, [&](const QUrl& url) { copy = url; });
        EXPECT_TRUE(waitFor([&] { return copy.has_value(); }));
        return copy.value_or(QUrl());
    }
    // A save of the copy: new content and a later modification date.
    void save(const QUrl& copy, const QByteArray& data) {
        const QByteArray path = FileUrl::path(copy);
        QFile out(QString::fromUtf8(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(data);
        out.close();
        // Moves the date ten seconds further with each save, so two saves in the same second still
        // differ: the first is dated about now + 10, the next now + 20. This is the real time, as
        // files have it, not the fixture's clock.
        saves += 10;
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(Date::now().unixSeconds()) + saves;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    // Null when the file has no session.
    std::shared_ptr<RemoteEditing::Session> session(const FileItem& item) const {
        return RemoteEditing::shared().sessions().value(item.url());
    }
    // One pass over the sessions, done.
    static void poll() {
        RemoteEditing::shared().poll();
        EXPECT_TRUE(waitFor([] { return !RemoteEditing::shared().isPolling(); }));
    }
    // One tick, then the end of the upload it started.
    void tick(const FileItem& item) {
        // The poll starts the upload but doesn't wait for it. A session that ended meanwhile
        // counts as done, otherwise the wait would run out.
        poll();
        EXPECT_TRUE(waitFor([&] { return !session(item) || !session(item)->uploading; }));
    }

    AnsweringDesk desk;
    // Bound to a member of desk, so desk has to be declared before it.
    const QList<QUrl>& openedApps = desk.opened;
    Date clock = Date::fromUnix(1800000000);
    int saves = 0;
};

TEST_F(RemoteEditingTest, ASecondEditReopensTheSameCopyAndASaveIsUploaded) {
    const FileItem notes = file(QStringLiteral("/docs/notes.txt"), "first");
    const QUrl copy = edit(notes);
    EXPECT_EQ(readFile(FileUrl::path(copy)), "first");
    EXPECT_EQ(edit(notes), copy);
    EXPECT_EQ(openedApps, (QList<QUrl>{copy, copy}));
    // The second edit opens the existing copy again without another download.
    EXPECT_EQ(server->count(QStringLiteral("download")), 1);
    EXPECT_TRUE(RemoteEditing::shared().isEditing(notes.url()));
    EXPECT_TRUE(RemoteEditing::shared().hasTimer());

    // An unchanged copy uploads nothing.
    tick(notes);
    EXPECT_EQ(server->count(QStringLiteral("upload")), 0);

    save(copy, "second");
    tick(notes);
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes.txt")), "second");
    EXPECT_EQ(session(notes)->uploads, 1);
    // The baseline takes the etag the upload produced; with the old one, the next save would look
    // like someone else's change.
    EXPECT_EQ(session(notes)->baseline->etag, server->node(QStringLiteral("/docs/notes.txt"))->etag);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(RemoteEditingTest, AChangeOnTheServerIsAskedAbout) {
    const FileItem notes = file(QStringLiteral("/docs/notes.txt"), "mine");
    const QUrl copy = edit(notes);
    // The new etag differs from the v1 the session started from, which is what makes the next save
    // a conflict.
    server->putFile(QStringLiteral("/docs/notes.txt"), "theirs", QStringLiteral("v2"));

    // Answers are queued before the save, because the question comes up while tick() runs.
    answer(0); // Keep Both
    save(copy, "mine 2");
    tick(notes);
    EXPECT_EQ(alerts, QStringList{QStringLiteral(
                          "\u201Cnotes.txt\u201D changed on the server since you opened it.")});
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes (edited on this computer).txt")), "mine 2");
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes.txt")), "theirs");

    answer(1); // Don't Upload: the next save asks again
    save(copy, "mine 3");
    tick(notes);
    // Keeping both left the baseline at v1, so the server's file still counts as changed and the
    // question returns.
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes (edited on this computer).txt")), "mine 2");

    answer(2); // Replace
    save(copy, "mine 4");
    tick(notes);
    EXPECT_EQ(alerts.size(), 3);
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes.txt")), "mine 4");
    // The baseline follows the upload: the next save asks nothing.
    save(copy, "mine 5");
    tick(notes);
    EXPECT_EQ(alerts.size(), 3);
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes.txt")), "mine 5");

    // The testing answer shows no question.
    server->putFile(QStringLiteral("/docs/notes.txt"), "theirs again", QStringLiteral("v9"));
    RemoteEditing::conflictAnswerForTesting = RemoteEditing::ConflictAnswer::keepBoth;
    save(copy, "mine 6");
    tick(notes);
    EXPECT_EQ(alerts.size(), 3);
    // The second copy has a fixed name, so keeping both again replaces "mine 2" instead of adding
    // a third file.
    EXPECT_EQ(server->data(QStringLiteral("/docs/notes (edited on this computer).txt")), "mine 6");
}

// When both sides have an etag, it decides alone: equal etags mean unchanged even with sizes 5 and
// 9. Otherwise a different size counts, and so do dates two seconds apart in either direction,
// while one second is let pass and a missing date says nothing. In the last row one side has no
// etag, so the dates 100 and 102 decide.
TEST_F(RemoteEditingTest, TheChangeRuleAndTheKeepBothName) {
    const auto at = [](std::optional<double> seconds, int64_t size,
                       std::optional<QString> etag = std::nullopt) {
        return RemoteItem(QStringLiteral("/f"), false, size,
                          seconds ? std::optional<Date>(Date::fromUnix(*seconds)) : std::nullopt, etag);
    };
    struct Case {
        RemoteItem current;
        RemoteItem baseline;
        bool changed;
    } cases[] = {
        {at(100, 5, QStringLiteral("a")), at(100, 5, QStringLiteral("b")), true},
        {at(100, 5, QStringLiteral("a")), at(900, 9, QStringLiteral("a")), false},
        {at(100, 5), at(100, 6), true},
        {at(101, 5), at(100, 5), false},
        {at(102, 5), at(100, 5), true},
        {at(std::nullopt, 5), at(100, 5), false},
        {at(100, 5, QStringLiteral("a")), at(102, 5), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteEditing::changed(c.current, c.baseline), c.changed);
    EXPECT_EQ(RemoteEditing::keepBothName(QStringLiteral("notes.txt")),
              "notes (edited on this computer).txt");
    EXPECT_EQ(RemoteEditing::keepBothName(QStringLiteral("Makefile")), "Makefile (edited on this computer)");
    // The addition goes before the last dot, so of a double extension just the final part stays at
    // the end.
    EXPECT_EQ(RemoteEditing::keepBothName(QStringLiteral("a.tar.gz")), "a.tar (edited on this computer).gz");
}

TEST_F(RemoteEditingTest, AFileGoneFromTheServerIsUploadedAgainAndFailedUploadsAreReported) {
    const FileItem notes = file(QStringLiteral("/notes.txt"), "one");
    const QUrl copy = edit(notes);
    server->deleteItem(RemoteItem(QStringLiteral("/notes.txt"), false, 0), TransferContext());
    save(copy, "two");
    tick(notes);
    // With the file gone there is nothing to overwrite, so no question is asked.
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(server->data(QStringLiteral("/notes.txt")), "two");

    // Runs ahead of the server's operations; throwing here makes uploads fail while the others go
    // on working.
    server->before = [](const QString& operation, const QString&) {
        if (operation == u"upload") throw RemoteError::http(507, QStringLiteral("Full"));
    };
    save(copy, "three");
    tick(notes);
    EXPECT_EQ(problems(QStringLiteral("upload")),
              QStringList{QStringLiteral("Your changes couldn't be saved to the server: Full (507)")});
    // Failed uploads don't count: the one is the save of "two".
    EXPECT_EQ(session(notes)->uploads, 1);
    // The failed save is not tried again; the next one is.
    server->before = {};
    // The server works again, but the copy hasn't changed since the failed save, so nothing is
    // sent. The changes reach the server with the next save.
    tick(notes);
    EXPECT_EQ(server->data(QStringLiteral("/notes.txt")), "two");
    save(copy, "four");
    tick(notes);
    EXPECT_EQ(server->data(QStringLiteral("/notes.txt")), "four");
}

// A copy taken over after an open: its saves are uploaded like an edit's,
// through the client it came with when one is given; a save whose server
// can't be reached at all is reported, not dropped.
TEST_F(RemoteEditingTest, AnAdoptedCopyUploadsItsSavesAndSaysWhenItCant) {
    const FileItem notes = file(QStringLiteral("/notes.txt"), "first");
    const QUrl copy = temp.url("opened/notes.txt");
    temp.writeFile("opened/notes.txt", "first");
    // The copy's date at the moment of the open; a later date on the copy is what marks a save.
    const std::optional<Date> seen = RemoteEditing::modified(copy);
    const RemoteItem baseline = server->stat(QStringLiteral("/notes.txt"), TransferContext());
    // Returns the copy the session really uses, which the second call shows: it offers another
    // path and gets the first one back.
    EXPECT_EQ(RemoteEditing::shared().adopt(notes.url(), copy, baseline, seen), copy);
    // A second open of the same file keeps to the one copy.
    EXPECT_EQ(RemoteEditing::shared().adopt(notes.url(), temp.url("other/notes.txt"), baseline, seen), copy);
    tick(notes);
    EXPECT_EQ(server->count(QStringLiteral("upload")), 0);
    save(copy, "second");
    tick(notes);
    EXPECT_EQ(server->data(QStringLiteral("/notes.txt")), "second");

    // Through a client of its own, for a server no connection knows.
    const auto own = std::make_shared<MemoryServer>();
    own->putFile(QStringLiteral("/w.txt"), "w");
    // A fresh server id that no connection can resolve, so the upload can succeed just through the
    // client handed over.
    const QUrl windowFile = RemoteLocation(QUuid::createUuid(), QStringLiteral("/w.txt")).url(false);
    const QUrl windowCopy = temp.url("window/w.txt");
    temp.writeFile("window/w.txt", "w");
    RemoteEditing::shared().adopt(windowFile, windowCopy, own->stat(QStringLiteral("/w.txt"), TransferContext()),
                                  RemoteEditing::modified(windowCopy), own);
    save(windowCopy, "w2");
    poll();
    // There is no item to give tick(), so the wait looks at the server's content instead.
    EXPECT_TRUE(waitFor([&] { return own->data(QStringLiteral("/w.txt")) == "w2"; }));

    // No client and no connection: said.
    const QUrl lost = RemoteLocation(QUuid::createUuid(), QStringLiteral("/lost.txt")).url(false);
    const QUrl lostCopy = temp.url("lost/lost.txt");
    temp.writeFile("lost/lost.txt", "l");
    // Neither a baseline nor a client comes with this copy, and the id is unknown, so its upload
    // can't find a server.
    RemoteEditing::shared().adopt(lost, lostCopy, std::nullopt, RemoteEditing::modified(lostCopy));
    save(lostCopy, "l2");
    poll();
    EXPECT_TRUE(waitFor([&] { return !problems(QStringLiteral("upload")).isEmpty(); }));
    EXPECT_TRUE(problems(QStringLiteral("upload")).value(0).startsWith(
        QStringLiteral("Your changes couldn't be saved to the server: ")))
        << problems(QStringLiteral("upload")).value(0).toStdString();
}

TEST_F(RemoteEditingTest, SessionsEndAfterADayWithoutChangesOrWhenStopped) {
    const FileItem a = file(QStringLiteral("/a.txt"), "a");
    const FileItem b = file(QStringLiteral("/b.txt"), "b");
    const QUrl copyA = edit(a);
    const QUrl copyB = edit(b);
    // Noted now, while the session exists; the folder made for the copy must go together with it.
    const QByteArray folderA = FileUrl::parentPath(FileUrl::path(copyA));
    // The save of b falls exactly one day after both sessions began and renews b. One more second
    // makes a idle for 86401 seconds, past the limit, while b has been idle for one.
    clock = clock.addingSeconds(86400);
    save(copyB, "b2");
    tick(b);
    // a is idle for more than a day; b changed just now.
    clock = clock.addingSeconds(1);
    poll();
    EXPECT_FALSE(RemoteEditing::shared().isEditing(a.url()));
    EXPECT_TRUE(RemoteEditing::shared().isEditing(b.url()));
    EXPECT_TRUE(waitFor([&] { return !exists(folderA); }));
    EXPECT_TRUE(RemoteEditing::shared().hasTimer());
    RemoteEditing::shared().stop(b.url());
    // The timer runs as long as a session is left, and b was the last.
    EXPECT_FALSE(RemoteEditing::shared().hasTimer());
    EXPECT_TRUE(waitFor([&] { return !exists(FileUrl::path(copyB)); }));
    // A new session starts a new timer.
    edit(a);
    EXPECT_TRUE(RemoteEditing::shared().hasTimer());
}

// A file whose server is unknown is refused at once with an alert, before any job starts. One
// whose download fails is reported later as a problem of the "open" kind, so that part has to
// wait.
TEST_F(RemoteEditingTest, AnUnreachableFileGivesAWarningAndNoJob) {
    FileItem lost = RemoteFileItem::make(RemoteItem(QStringLiteral("/x.txt"), false, 1),
                                         RemoteLocation(QUuid::createUuid(), "/"));
    RemoteEditing::opensAppsForTesting = false;
    RemoteEditing::shared().edit(lost);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("\u201Cx.txt\u201D can't be reached.")});
    EXPECT_TRUE(OperationCenter::shared().progress().jobs().isEmpty());
    EXPECT_FALSE(RemoteEditing::shared().isEditing(lost.url()));

    // A download that fails is reported and leaves no session.
    server->before = [](const QString& operation, const QString&) {
        if (operation == u"download") throw RemoteError::unauthorized();
    };
    const FileItem locked = file(QStringLiteral("/locked.txt"), "l");
    RemoteEditing::shared().edit(locked);
    ASSERT_TRUE(waitFor([&] { return !problems(QStringLiteral("open")).isEmpty(); }));
    EXPECT_FALSE(RemoteEditing::shared().isEditing(locked.url()));
    EXPECT_TRUE(openedApps.isEmpty());
}

} // namespace
} // namespace kestrove::test
