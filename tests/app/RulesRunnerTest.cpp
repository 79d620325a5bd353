// The folder rules runner: its rules file, which files it takes (settled,
// new or changed, first matching rule only), what it records and tells, and
// the watcher that brings arrivals to it.
#include "Housekeeping/DeleteAfter.h"
#include "Operations/Problems.h"
#include "Operations/RulesRunner.h"
#include "Support/NotificationRouter.h"

#include "OperationChangesTestSupport.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Condition = Rule::Condition;
using Action = Rule::Action;

namespace {

// Gives a file a modification time `age` seconds ago (settled files are older than 3 s).
void age(const QByteArray& path, int seconds) {
    const timespec then{::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

class RulesRunnerTest : public ::testing::Test, public NotificationSink {
protected:
    TempDir dir;
    QByteArray inbox;
    std::unique_ptr<RulesRunner> runner;
    QStringList notified; // "title|body"

    void SetUp() override {
        inbox = dir.makeFolder("Inbox");
        dir.makeFolder("Sorted");
        // No wait between a scan's two readings of the files.
        runner = std::make_unique<RulesRunner>(dir.path("support/Rules.json"), RulesRunner::Options{.settleWait = [] {}});
        NotificationRouter::shared().setSink(this);
        UserDefaults::standard().remove(RulesRunner::deleteAfterPathsKey);
    }
    void TearDown() override {
        runner.reset();
        NotificationRouter::shared().setSink(nullptr);
        UserDefaults::standard().remove(RulesRunner::deleteAfterPathsKey);
    }

    void deliver(const QString& title, const QString& body, const std::optional<QUrl>&) override {
        notified.append(title + u'|' + body);
    }

    QByteArray settledFile(const QByteArray& name) {
        const QByteArray path = dir.writeFile("Inbox/" + name, "data");
        age(path, 60);
        return path;
    }
    Rule rule(const QString& name, QList<Condition> conditions, QList<Action> actions) const {
        return Rule(name, QString::fromUtf8(inbox), true, std::move(conditions), std::move(actions));
    }
    // Runs a scan of the inbox and waits for its changes to be delivered.
    void scan(bool force, const std::optional<Rule>& only = std::nullopt) {
        bool done = false;
        runner->scan(FileUrl::fromPath(inbox, true), force, only, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    void idle() {
        bool done = false;
        runner->whenIdle([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    bool exists(const QByteArray& relative) const {
        struct stat st {};
        return ::lstat(dir.path(relative).constData(), &st) == 0;
    }
    // The rules a runner of the same file reads, as at the next launch.
    QList<Rule> onDisk() {
        RulesRunner reader(dir.path("support/Rules.json"));
        reader.load();
        EXPECT_TRUE(waitFor([&] { return reader.isLoaded(); }));
        return reader.rules();
    }
};

} // namespace

TEST_F(RulesRunnerTest, TheRulesFileIsAllOrNothingAndSavingStartsWatching) {
    EXPECT_TRUE(onDisk().isEmpty()); // no file yet
    const Rule pdfs = rule("PDFs", {Condition::extensionIs({"pdf"})},
                           {Action::moveTo(QString::fromUtf8(dir.path("Sorted")))});
    Rule off = rule("Off", {Condition::nameContains("x")}, {Action::trash()});
    off.enabled = false;
    runner->setRules({pdfs, off});
    ASSERT_EQ(runner->rules().size(), 2);
    EXPECT_EQ(runner->rules().first().name, "PDFs");
    idle();
    EXPECT_EQ(runner->watchedFolders().size(), 1);
    EXPECT_EQ(onDisk(), runner->rules());

    // Disabling the last enabled rule stops the watching.
    Rule pdfsOff = pdfs;
    pdfsOff.enabled = false;
    runner->setRules({pdfsOff, off});
    EXPECT_TRUE(runner->watchedFolders().isEmpty());
    idle(); // written before the file is replaced below

    // What is not a rules file reads as no rules.
    const struct {
        const char* content;
    } broken[] = {{"not json"}, {"{\"a\": 1}"}, {"[{\"name\": \"half a rule\"}]"}};
    for (const auto& b : broken) {
        dir.writeFile("support/Rules.json", b.content);
        EXPECT_TRUE(onDisk().isEmpty()) << b.content;
    }
    // A FIFO in its place is not read (and does not hang).
    ::unlink(dir.path("support/Rules.json").constData());
    ASSERT_EQ(::mkfifo(dir.path("support/Rules.json").constData(), 0600), 0);
    EXPECT_TRUE(onDisk().isEmpty());
}

// A rules file that doesn't read is not written over: the next save sets it
// aside ("Rules.json.corrupt-<date>") with its bytes, then writes the rules.
TEST_F(RulesRunnerTest, ASaveSetsAsideARulesFileThatDoesNotRead) {
    const Rule pdfs = rule("PDFs", {Condition::extensionIs({"pdf"})}, {Action::trash()});
    for (const QByteArray& damaged :
         {QByteArray("{not json"), QByteArray("[{\"name\": \"half a rule\"}]")}) {
        SCOPED_TRACE(damaged.constData());
        test::removeTree(dir.path("support"));
        dir.writeFile("support/Rules.json", damaged);
        runner = std::make_unique<RulesRunner>(dir.path("support/Rules.json"),
                                               RulesRunner::Options{.settleWait = [] {}});
        runner->setRules({pdfs});
        runner->waitForWrites();
        QList<QByteArray> names = namesIn(dir.path("support"));
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 2);
        EXPECT_EQ(names[0], "Rules.json");
        EXPECT_TRUE(names[1].startsWith("Rules.json.corrupt-")) << names[1].constData();
        EXPECT_EQ(readFile(dir.path("support/" + names[1])), damaged);
        EXPECT_EQ(onDisk(), QList<Rule>{pdfs});

        // A file that reads is simply written over.
        runner->setRules({});
        runner->waitForWrites();
        EXPECT_EQ(namesIn(dir.path("support")).size(), 2);
        EXPECT_TRUE(onDisk().isEmpty());
    }
}

// A home folder on a mount that stops answering must not freeze the window:
// the rules file is read and written on a worker, the rules are kept in
// memory meanwhile, and the file ends with the last rules saved.
TEST_F(RulesRunnerTest, TheRulesFileIsReadAndWrittenOffTheMainThreadAndTheLastSaveWins) {
    const Rule first = rule("First", {Condition::extensionIs({"pdf"})}, {Action::trash()});
    const Rule second = rule("Second", {Condition::extensionIs({"txt"})}, {Action::trash()});
    const Rule third = rule("Third", {Condition::extensionIs({"iso"})}, {Action::trash()});
    runner->setRules({first});
    idle();

    const QByteArray file = dir.path("support/Rules.json");
    test::StalledFile stall(file);

    // The next launch: the watching waits for the rules, then starts.
    runner = std::make_unique<RulesRunner>(file, RulesRunner::Options{.settleWait = [] {}});
    runner->start();
    EXPECT_FALSE(runner->isLoaded());
    EXPECT_TRUE(runner->rules().isEmpty());
    EXPECT_TRUE(runner->watchedFolders().isEmpty());
    stall.setStalled(false);
    ASSERT_TRUE(waitFor([&] { return runner->isLoaded(); }));
    EXPECT_EQ(runner->rules(), QList<Rule>{first});
    EXPECT_TRUE(waitFor([&] { return runner->watchedFolders().size() == 1; }));

    // Saves while the disk stalls are taken at once and written in order.
    stall.setStalled(true);
    runner->setRules({first, second});
    runner->setRules({second});
    runner->setRules({third, second});
    EXPECT_EQ(runner->rules(), (QList<Rule>{third, second}));
    stall.setStalled(false);
    // What quitting does: the rules are on disk once it returns.
    runner->waitForWrites();
    EXPECT_EQ(onDisk(), (QList<Rule>{third, second}));

    // Rules given while the file is still being read are newer than its own.
    stall.setStalled(true);
    runner = std::make_unique<RulesRunner>(file, RulesRunner::Options{.settleWait = [] {}});
    runner->start();
    runner->setRules({first});
    stall.setStalled(false);
    idle();
    EXPECT_EQ(runner->rules(), QList<Rule>{first});
    EXPECT_EQ(onDisk(), QList<Rule>{first});

    // A save just before the runner ends is on disk too.
    runner->setRules({second});
    runner.reset();
    EXPECT_EQ(onDisk(), QList<Rule>{second});
    EXPECT_EQ(stall.looksOnWindowThread(), 0);
}

TEST_F(RulesRunnerTest, FilesThereAtStartWaitUntilTheyChangeOrAForcedRun) {
    settledFile("old.pdf");
    const Rule pdfs = rule("PDFs", {Condition::extensionIs({"pdf"})},
                           {Action::moveTo(QString::fromUtf8(dir.path("Sorted")))});
    runner->setRules({pdfs});
    scan(false);
    EXPECT_TRUE(exists("Inbox/old.pdf"));

    // A change (a new, settled modification time) makes it new again.
    age(dir.path("Inbox/old.pdf"), 30);
    scan(false);
    EXPECT_TRUE(exists("Sorted/old.pdf"));
    ASSERT_EQ(runner->log().size(), 1);
    EXPECT_EQ(runner->log().first().rule, "PDFs");
    EXPECT_EQ(runner->log().first().file, "old.pdf");

    // A forced run takes what was already seen. The file is put there while
    // the rules are off and every scan asked so far is done: made while they
    // watch, it would be an arrival for them to take.
    Rule pdfsOff = pdfs;
    pdfsOff.enabled = false;
    runner->setRules({pdfsOff});
    idle();
    settledFile("second.pdf");
    runner->setRules({pdfs});
    idle();
    scan(false);
    EXPECT_TRUE(exists("Inbox/second.pdf"));
    scan(true, pdfs);
    EXPECT_TRUE(exists("Sorted/second.pdf"));
}

TEST_F(RulesRunnerTest, OnlyTheFirstMatchingEnabledRuleActsOnSettledPlainFiles) {
    const QString sorted = QString::fromUtf8(dir.path("Sorted"));
    const Rule first = rule("First", {Condition::nameContains("report")}, {Action::rename("{name}-first")});
    const Rule second = rule("Second", {Condition::nameContains("report")}, {Action::moveTo(sorted)});
    runner->setRules({first, second});
    idle();
    settledFile("report.txt");
    const QByteArray fresh = dir.writeFile("Inbox/report-fresh.txt", "x"); // changed just now
    dir.writeFile("Inbox/.report-hidden.txt", "x");
    age(dir.path("Inbox/.report-hidden.txt"), 60);
    dir.writeFile("Inbox/report.txt.crdownload", "x");
    age(dir.path("Inbox/report.txt.crdownload"), 60);
    dir.makeFolder("Inbox/report-folder");
    dir.makeSymlink("Inbox/report-link", "report.txt");
    scan(false);
    EXPECT_TRUE(exists("Inbox/report-first.txt"));
    EXPECT_FALSE(exists("Sorted/report.txt"));
    for (const char* untouched : {"Inbox/report-fresh.txt", "Inbox/.report-hidden.txt",
                                  "Inbox/report.txt.crdownload", "Inbox/report-folder", "Inbox/report-link"})
        EXPECT_TRUE(exists(untouched)) << untouched;
    EXPECT_EQ(runner->log().size(), 1);
    // What a rule made is not taken again by the watcher's scans (else a
    // rename rule would rename its own results for ever).
    runner->scan(FileUrl::fromPath(inbox, true), false);
    idle(); // the scan has run and been delivered
    EXPECT_TRUE(exists("Inbox/report-first.txt"));
    EXPECT_EQ(runner->log().size(), 1);

    // A disabled rule given alone does nothing; the preview ignores that and settledness.
    Rule disabled = second;
    disabled.enabled = false;
    age(fresh, 60);
    scan(true, disabled);
    EXPECT_TRUE(exists("Inbox/report-fresh.txt"));
    const QStringList preview = RulesRunner::dryRun(disabled);
    EXPECT_TRUE(preview.contains("report-fresh.txt"));
    EXPECT_TRUE(preview.contains(".report-hidden.txt"));
    EXPECT_FALSE(preview.contains("report-folder"));
    EXPECT_FALSE(preview.contains("report-link"));
}

TEST_F(RulesRunnerTest, NotifyAndDeleteAfterFollowTheFileToItsNewName) {
    const QString sorted = QString::fromUtf8(dir.path("Sorted"));
    runner->setRules({rule(
        "Bills", {Condition::nameContains("bill")},
        {Action::rename("{name}-paid"), Action::moveTo(sorted), Action::notify(), Action::deleteAfter(7)})});
    idle();
    settledFile("bill.pdf");
    scan(false);
    ASSERT_TRUE(exists("Sorted/bill-paid.pdf"));
    const QUrl result = FileUrl::fromPath(dir.path("Sorted/bill-paid.pdf"));
    EXPECT_EQ(runner->lastNotified(), result);
    EXPECT_EQ(notified, QStringList({"New in “Inbox”|“bill-paid.pdf” arrived — rule “Bills”."}));
    EXPECT_EQ(UserDefaults::standard().stringList(RulesRunner::deleteAfterPathsKey),
              QStringList({QString::fromUtf8(dir.path("Sorted/bill-paid.pdf"))}));
    ASSERT_EQ(runner->log().size(), 1);
    EXPECT_EQ(runner->log().first().file, "bill.pdf");
}

TEST_F(RulesRunnerTest, AFileDatedAgainByItsRuleIsTrackedAndTrashedOnce) {
    const Rule dates = rule("Dates", {Condition::nameContains("bill")}, {Action::deleteAfter(7)});
    runner->setRules({dates});
    idle();
    settledFile("b-bill.pdf");
    settledFile("a-bill.pdf");
    scan(false);
    scan(true, dates); // "Run Now on Existing Files" dates them again
    ASSERT_EQ(runner->log().size(), 4);
    const QString a = QString::fromUtf8(dir.path("Inbox/a-bill.pdf"));
    const QString b = QString::fromUtf8(dir.path("Inbox/b-bill.pdf"));
    EXPECT_EQ(UserDefaults::standard().stringList(RulesRunner::deleteAfterPathsKey), QStringList({a, b}));

    // When the day comes each goes to the Trash once, and nothing is reported.
    const qsizetype problems = Problems::shared().items().size();
    auto moved = std::make_shared<std::optional<QList<QUrl>>>();
    DeleteAfter::checkLater(Date::now().addingSeconds(8 * 86400.0),
                            [moved](const QList<QUrl>& urls) { *moved = urls; });
    ASSERT_TRUE(waitFor([&] { return moved->has_value(); }));
    EXPECT_EQ((*moved)->size(), 2);
    EXPECT_FALSE(exists("Inbox/a-bill.pdf"));
    EXPECT_FALSE(exists("Inbox/b-bill.pdf"));
    EXPECT_EQ(Problems::shared().items().size(), problems);
    EXPECT_TRUE(UserDefaults::standard().stringList(RulesRunner::deleteAfterPathsKey).isEmpty());
}

TEST_F(RulesRunnerTest, TheLogKeepsTheNewestFiveHundred) {
    runner->setRules({rule("Tell", {Condition::nameContains("n")}, {Action::notify()})});
    idle();
    for (int i = 0; i < 501; ++i)
        settledFile("n" + QByteArray::number(i));
    scan(false);
    EXPECT_EQ(runner->log().size(), RulesRunner::logLimit);
    EXPECT_EQ(notified.size(), 501);
}

TEST_F(RulesRunnerTest, ARuleNamingItsFolderThroughALinkOrTildeStillApplies) {
    dir.makeSymlink("InboxLink", "Inbox");
    Rule linked = rule("Linked", {Condition::nameContains("x")}, {Action::rename("{name}-seen")});
    linked.folder = QString::fromUtf8(dir.path("InboxLink"));
    runner->setRules({linked});
    idle();
    settledFile("x.txt");
    scan(false); // reported for the real folder
    EXPECT_TRUE(exists("Inbox/x-seen.txt"));
}

TEST_F(RulesRunnerTest, AnArrivalInAWatchedFolderIsTakenByTheWatcher) {
    runner->setRules({rule("Move", {Condition::extensionIs({"pdf"})},
                           {Action::moveTo(QString::fromUtf8(dir.path("Sorted")))})});
    idle();
    // Written elsewhere and settled first, then moved in whole, as a finished download is.
    const QByteArray outside = dir.writeFile("arrival.pdf", "data");
    age(outside, 60);
    ASSERT_EQ(::rename(outside.constData(), dir.path("Inbox/arrival.pdf").constData()), 0);
    EXPECT_TRUE(waitFor([&] { return exists("Sorted/arrival.pdf"); }, 15000));
}

// Watching a rule's folder resolves and opens it, which waits on a mount that
// stops answering: never on the window's thread.
TEST_F(RulesRunnerTest, WatchingTheRulesFoldersLooksNothingUpOnTheWindowThread) {
    const WindowThreadLookups lookups(dir.path(""));
    runner->setRules({rule("PDFs", {Condition::extensionIs({"pdf"})}, {Action::trash()})});
    idle();
    EXPECT_EQ(runner->watchedFolders(), QSet<QString>{QString::fromUtf8(inbox)});
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
}

TEST_F(RulesRunnerTest, AFolderThatIsNotThereCountsAsEmpty) {
    Rule missing("Missing", QString::fromUtf8(dir.path("Gone")), true, {Condition::nameContains("a")},
                 {Action::notify()});
    runner->setRules({missing});
    idle();
    bool done = false;
    runner->scan(FileUrl::fromPath(dir.path("Gone"), true), true, missing, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(runner->log().isEmpty());
    EXPECT_TRUE(RulesRunner::dryRun(missing).isEmpty());
}

// A file is taken only once no other program holds it open and its size and
// dates held still between two readings; one that wasn't is tried again. The
// runner here watches nothing, so the test's scans are the folder's only ones
// and the writing between the readings happens in them alone.
TEST_F(RulesRunnerTest, AFileStillBeingWrittenWaitsUntilItSettles) {
    const QByteArray held = settledFile("held.pdf");       // a writer pauses with it open
    const QByteArray growing = settledFile("growing.pdf"); // written to between the readings
    settledFile("done.pdf");
    const auto writing = std::make_shared<std::atomic<bool>>(true);
    RulesRunner::Options options;
    options.watchFolders = false;
    options.settleWait = [growing, writing] {
        if (!*writing) return;
        const int fd = ::open(growing.constData(), O_WRONLY | O_APPEND);
        (void)!::write(fd, "more", 4);
        ::close(fd);
    };
    runner = std::make_unique<RulesRunner>(dir.path("support/Rules.json"), options);
    runner->setRules({rule("Move", {Condition::extensionIs({"pdf"})},
                           {Action::moveTo(QString::fromUtf8(dir.path("Sorted")))})});
    idle();
    EXPECT_TRUE(runner->watchedFolders().isEmpty());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(held.constData(), O_WRONLY | O_APPEND);
        (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(opened, 'y');
    scan(true);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(exists("Sorted/done.pdf"));
    EXPECT_TRUE(exists("Inbox/held.pdf"));
    EXPECT_TRUE(exists("Inbox/growing.pdf"));
    EXPECT_EQ(runner->log().size(), 1);

    // Closed and still: the next scan of the folder takes both.
    *writing = false;
    age(growing, 60);
    scan(false);
    EXPECT_TRUE(exists("Sorted/held.pdf"));
    EXPECT_TRUE(exists("Sorted/growing.pdf"));
    EXPECT_EQ(runner->log().size(), 3);
}

// A download written under its final name by a writer that closes it
// between writes (a downloader appending every few seconds) held still
// between the two readings, yet changed seconds ago: it is left alone, and a
// scan is arranged for when its quiet time is over, which takes it once it
// has stood still that long.
TEST_F(RulesRunnerTest, AFileChangedSecondsAgoWaitsForTheScanAfterItsQuietTime) {
    QList<QPair<int, std::function<void()>>> arranged;
    RulesRunner::Options options;
    options.watchFolders = false;
    options.settleWait = [] {};
    options.rescanAfter = [&arranged](int ms, std::function<void()> rescan) {
        arranged.append({ms, std::move(rescan)});
    };
    runner = std::make_unique<RulesRunner>(dir.path("support/Rules.json"), options);
    runner->setRules({rule("ISOs", {Condition::extensionIs({"iso"})},
                           {Action::moveTo(QString::fromUtf8(dir.path("Sorted")))})});
    idle();
    const QByteArray download = dir.writeFile("Inbox/append.iso", "first part");
    age(download, 5);
    scan(false);
    EXPECT_TRUE(exists("Inbox/append.iso"));
    EXPECT_TRUE(runner->log().isEmpty());
    ASSERT_EQ(arranged.size(), 1);
    EXPECT_GE(arranged[0].first, 9000); // the rest of its quiet time
    EXPECT_LE(arranged[0].first, 16000);

    // The writer appends again before that scan: it is still left alone.
    const int fd = ::open(download.constData(), O_WRONLY | O_APPEND);
    (void)!::write(fd, ", second part", 13);
    ::close(fd);
    age(download, 8);
    arranged.takeFirst().second();
    idle();
    EXPECT_TRUE(exists("Inbox/append.iso"));
    ASSERT_EQ(arranged.size(), 1);

    // Quiet long enough: the arranged scan moves it, whole and once.
    age(download, 20);
    arranged.takeFirst().second();
    idle();
    EXPECT_EQ(readFile(dir.path("Sorted/append.iso")), "first part, second part");
    EXPECT_FALSE(exists("Inbox/append.iso"));
    EXPECT_EQ(runner->log().size(), 1);
    EXPECT_TRUE(arranged.isEmpty());
}

// A run that acts on several files has the centre's progress row; Stop on
// it while the second file is renamed leaves the third as it is, and what
// was done is recorded and logged.
TEST_F(RulesRunnerTest, StopOnTheRunsProgressRowLeavesTheRestAsTheyAre) {
    const QList<QByteArray> names = {"a", "b", "c"};
    for (const QByteArray& name : names)
        settledFile(name + ".txt");
    runner->setRules({rule("Done", {Condition::extensionIs({"txt"})}, {Action::rename("{name}-done")})});
    idle();
    WorkerGate gate;
    std::atomic<int> renames{0};
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* to) {
        if (call == FileCalls::Call::renameNoReplace && QByteArray(to).endsWith("-done.txt") &&
            ++renames == 2)
            gate.arrive();
        return 0;
    });
    struct Unhook {
        ~Unhook() { FileCalls::setFaultHook({}); }
    } unhook;
    const qsizetype recorded = OperationCenter::shared().history().size();
    bool done = false;
    runner->scan(FileUrl::fromPath(inbox, true), true, std::nullopt, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return gate.arrived(); }));
    EXPECT_TRUE(clickStopOfProgressRow(OperationCenter::shared(),
                                       QStringLiteral("Applying rules in \u201CInbox\u201D")));
    gate.release();
    ASSERT_TRUE(waitFor([&] { return done; }));

    int renamed = 0;
    for (const QByteArray& name : names) {
        const bool isDone = exists("Inbox/" + name + "-done.txt");
        EXPECT_NE(isDone, exists("Inbox/" + name + ".txt")) << name.constData();
        renamed += isDone ? 1 : 0;
    }
    EXPECT_EQ(renamed, 2);
    EXPECT_EQ(runner->log().size(), 2);
    EXPECT_EQ(OperationCenter::shared().history().size(), recorded + 2);
    for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
        EXPECT_FALSE(job->title().startsWith(QStringLiteral("Applying rules"))) << "the row stays";
}
