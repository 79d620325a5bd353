// A folder rule's move to another disk, killed at random moments: after the
// launch check the file lies under its old name or its new one, whole, and
// nothing half-written is left under a final name.
#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Rules/FolderRule.h"
#include "FileOps/Rules/MoveAcross.h"
#include "FileOps/Rules/MovePlan.h"
#include "FileOps/Trash/TrashCan.h"
#include "LaunchRecovery.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;

namespace {

// The journal of the rule moves here lies in the run's own folder, apart
// from the support folder's journals.
class RuleMoveJournalFolder : public ::testing::Environment {
public:
    void SetUp() override { MoveAcross::setDirectory(test::runFolder() + "/RuleMoves"); }
    void TearDown() override { MoveAcross::setDirectory(std::nullopt); }
};
[[maybe_unused]] ::testing::Environment* const ruleMoveJournalFolder =
    ::testing::AddGlobalTestEnvironment(new RuleMoveJournalFolder);

// Data that differs from byte to byte, so a misplaced or missing chunk shows.
QByteArray patterned(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeEnd(int end) {
        ::close(fds[end]);
        fds[end] = -1;
    }
};

// Runs `move` (true when it succeeded) in a child process that waits at each
// of its file calls until the parent lets it go on. The parent kills it at
// call `killAt` (0: lets it finish), after `delayUs` more of running. Returns
// the number of calls seen; `killed` says whether the kill came first.
int runStepped(const std::function<bool()>& move, int killAt, int delayUs, bool* killed) {
    Pipe events;
    Pipe acks;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(events.fds[0]);
        ::close(acks.fds[1]);
        const int eventOut = events.fds[1];
        const int ackIn = acks.fds[0];
        FileCalls::setFaultHook([eventOut, ackIn](FileCalls::Call, const char*) {
            const char event = 1;
            char go = 0;
            if (::write(eventOut, &event, 1) != 1 || ::read(ackIn, &go, 1) != 1) ::_exit(3);
            return 0;
        });
        ::_exit(move() ? 0 : 1);
    }
    events.closeEnd(1);
    acks.closeEnd(0);
    int seen = 0;
    *killed = false;
    char event = 0;
    const char go = 1;
    while (::read(events.fds[0], &event, 1) == 1) {
        ++seen;
        if (seen == killAt) {
            if (delayUs > 0) {
                (void)!::write(acks.fds[1], &go, 1);
                ::usleep(useconds_t(delayUs));
            }
            ::kill(pid, SIGKILL);
            *killed = true;
            break;
        }
        if (::write(acks.fds[1], &go, 1) != 1) break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (*killed)
        *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the move failed";
    return seen;
}

// What the launch does with the journals of interrupted transfers and moves.
void launchRecovery() {
    test::launchRecovery();
    MoveAcross::recover();
}

// A tmpfs mounted in a temporary folder for as long as this lives (the tests
// run as root), apart from the folder the files come from.
class OtherDisk {
public:
    OtherDisk() : m_path(m_dir.makeFolder("other-disk")) {
        if (!test::runningAsRoot()) {
            m_why = "needs root to mount a second file system (tmpfs)";
            return;
        }
        if (::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=16m") != 0)
            m_why = std::string("can't mount a tmpfs here: ") + ::strerror(errno);
    }
    ~OtherDisk() {
        if (m_why.empty()) ::umount2(m_path.constData(), MNT_DETACH);
    }
    const std::string& unavailable() const { return m_why; }
    const QByteArray& path() const { return m_path; }

private:
    TempDir m_dir;
    QByteArray m_path;
    std::string m_why;
};

// Moves `source` to `target` on the other disk with `move`, once whole and
// then killed at random file calls: after the launch check the file lies
// whole under exactly one of its two names, with nothing beside it.
void killAnywhere(const std::function<bool()>& move, const QByteArray& source, const QByteArray& target) {
    const QByteArray content = patterned(3 * 1024 * 1024 + 17);
    const QByteArray from = FileUrl::parentPath(source);
    const QByteArray into = FileUrl::parentPath(target);
    const auto put = [&] {
        const int fd = ::open(source.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };

    // One whole run first: the file calls a move makes.
    put();
    bool killed = false;
    const int calls = runStepped(move, 0, 0, &killed);
    ASSERT_GT(calls, 3);
    ASSERT_FALSE(test::exists(source));
    ASSERT_TRUE(test::readFile(target) == content);
    ASSERT_EQ(::unlink(target.constData()), 0);

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int delays[] = {0, 0, 20, 200, 2000};
    int kills = 0;
    for (int round = 0; round < 40 && kills < 16; ++round) {
        put();
        const int killAt = std::uniform_int_distribution<int>(1, calls)(random);
        const int delay = delays[std::uniform_int_distribution<size_t>(0, std::size(delays) - 1)(random)];
        SCOPED_TRACE("killed at call " + std::to_string(killAt) + " + " + std::to_string(delay) + " us");
        runStepped(move, killAt, delay, &killed);
        if (killed) ++kills;
        launchRecovery();

        const bool old = test::exists(source);
        const bool moved = test::exists(target);
        EXPECT_NE(old, moved) << "the file should be under exactly one of its names";
        EXPECT_TRUE(test::readFile(old ? source : target) == content) << "not whole";
        const QByteArray name = FileUrl::lastPathComponent(target);
        EXPECT_EQ(test::namesIn(into), moved ? QList<QByteArray>{name} : QList<QByteArray>{});
        EXPECT_EQ(test::namesIn(from),
                  old ? QList<QByteArray>{FileUrl::lastPathComponent(source)} : QList<QByteArray>{});
        EXPECT_TRUE(JournalFolder::readUnheld(MoveAcross::dir(), MoveAcross::entryLimit).empty());
        EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
        ::unlink(source.constData());
        ::unlink(target.constData());
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(kills, 12);
}

} // namespace

TEST(RuleMoveKillTest, AMoveToAnotherDiskKilledAnywhereLeavesTheFileWholeUnderOneName) {
    const OtherDisk disk;
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    TempDir dir;
    const QByteArray sorted = disk.path() + "/Sorted";
    ASSERT_EQ(::mkdir(sorted.constData(), 0755), 0);
    const QByteArray source = dir.makeFolder("Downloads") + "/big.iso";
    const Rule rule("ISOs", QString::fromUtf8(dir.path("Downloads")), true,
                    {Rule::Condition::extensionIs({"iso"})},
                    {Rule::Action::moveTo(QString::fromUtf8(sorted))});
    killAnywhere(
        [&] {
            const std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(source));
            if (!item) return false;
            const OperationRecordPtr record =
                rule.apply(*item, Date::now(), TrashCan::folder(FileUrl::fromPath(source + ".trash", true)));
            return record->failures().isEmpty();
        },
        source, sorted + "/big.iso");
}

// Move by Rule: a name that isn't UTF-8, given another by the plan (the
// name it would have is taken in the plan by a file moved before it).
TEST(RuleMoveKillTest, AMoveByRuleToAnotherDiskKilledAnywhereLeavesTheFileWholeUnderOneName) {
    const OtherDisk disk;
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    TempDir dir;
    const QByteArray sorted = disk.path() + "/Sorted";
    ASSERT_EQ(::mkdir(sorted.constData(), 0755), 0);
    const QByteArray source = dir.makeFolder("base") + "/caf\xe9.iso";
    const QByteArray target = sorted + "/caf\xe9 2.iso";
    const TrashCan trash = TrashCan::folder(dir.url("Trash", true));
    killAnywhere(
        [&] {
            const MovePlan plan(
                MoveCommand("", FileName::decode(dir.path("base")), "→ " + FileName::decode(sorted), false),
                Date::now(), 10000, [&](const QUrl& url) {
                    return FileUrl::path(url) == sorted + "/caf\xe9.iso" || MovePlan::itemExists(url);
                });
            if (plan.entries.size() != 1 || FileUrl::path(plan.entries[0].target) != target) return false;
            const OperationRecordPtr record = plan.apply(trash);
            return record->failures().isEmpty();
        },
        source, target);
}
