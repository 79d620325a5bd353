// A folder rule's move to another disk, killed at random moments: after the
// launch check the file lies under its old name or its new one, whole, and
// nothing half-written is left under a final name.
#include "FileOps/OperationJournal.h"
#include "FileOps/Rules/FolderRule.h"
#include "FileOps/Rules/MoveAcross.h"
#include "FileOps/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

// Runs the rule on the file in a child process that waits at each of its
// file calls until the parent lets it go on. The parent kills it at call
// `killAt` (0: lets it finish), after `delayUs` more of running. Returns the
// number of calls seen; `killed` says whether the kill came first.
int runRule(const Rule& rule, const QByteArray& file, int killAt, int delayUs, bool* killed) {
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
        const std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(file));
        if (!item) ::_exit(2);
        const OperationRecordPtr record =
            rule.apply(*item, Date::now(), TrashCan::folder(FileUrl::fromPath(file + ".trash", true)));
        ::_exit(record->failures().isEmpty() ? 0 : 1);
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
    OperationJournal::recover(OperationJournal::folderPath());
    MoveAcross::recover();
}

} // namespace

TEST(RuleMoveKillTest, AMoveToAnotherDiskKilledAnywhereLeavesTheFileWholeUnderOneName) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root to mount a second file system (tmpfs)";
    TempDir dir;
    const QByteArray disk = dir.makeFolder("other-disk");
    if (::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "can't mount a tmpfs here: " << ::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{disk};

    const QByteArray content = patterned(3 * 1024 * 1024 + 17);
    const QByteArray sorted = disk + "/Sorted";
    ASSERT_EQ(::mkdir(sorted.constData(), 0755), 0);
    const QByteArray source = dir.path("Downloads/big.iso");
    const QByteArray target = sorted + "/big.iso";
    const Rule rule("ISOs", QString::fromUtf8(dir.path("Downloads")), true,
                    {Rule::Condition::extensionIs({"iso"})},
                    {Rule::Action::moveTo(QString::fromUtf8(sorted))});

    // One whole run first: the file calls a move makes.
    dir.writeFile("Downloads/big.iso", content);
    bool killed = false;
    const int calls = runRule(rule, source, 0, 0, &killed);
    ASSERT_GT(calls, 3);
    ASSERT_FALSE(test::exists(source));
    ASSERT_EQ(test::readFile(target), content);
    ASSERT_EQ(::unlink(target.constData()), 0);

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int delays[] = {0, 0, 20, 200, 2000};
    int kills = 0;
    for (int round = 0; round < 40 && kills < 16; ++round) {
        dir.writeFile("Downloads/big.iso", content);
        const int killAt = std::uniform_int_distribution<int>(1, calls)(random);
        const int delay = delays[std::uniform_int_distribution<size_t>(0, std::size(delays) - 1)(random)];
        SCOPED_TRACE("killed at call " + std::to_string(killAt) + " + " + std::to_string(delay) + " us");
        runRule(rule, source, killAt, delay, &killed);
        if (killed) ++kills;
        launchRecovery();

        const bool old = test::exists(source);
        const bool moved = test::exists(target);
        EXPECT_NE(old, moved) << "the file should be under exactly one of its names";
        EXPECT_EQ(test::readFile(old ? source : target), content);
        EXPECT_EQ(test::namesIn(sorted), moved ? QList<QByteArray>{"big.iso"} : QList<QByteArray>{});
        EXPECT_EQ(test::namesIn(dir.path("Downloads")),
                  old ? QList<QByteArray>{"big.iso"} : QList<QByteArray>{});
        EXPECT_TRUE(MoveAcross::unfinished().isEmpty());
        EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
        ::unlink(source.constData());
        ::unlink(target.constData());
        if (HasFailure()) break;
    }
    EXPECT_GE(kills, 12);
}
