/*
 * Makes and removes the folders and files the tests work on, and waits for work that other threads
 * or the event loop finish. The fixtures build on runFolder(), which reads the environment
 * variable that main sets, so a TempDir needs main to have run that far. Both folder classes take
 * a unique name from mkdtemp and hand it to removeTree in their destructors. The waiting helpers
 * poll a condition against a deadline: waitFor and runFor turn the event loop meanwhile, while
 * waitUntilBlocked only sleeps between looks at /proc.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>

#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrove::test {

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::chmod(path, 0700); // folders made unreadable by a test
    // An entry that has already gone counts as removed, because a non-zero return would stop the
    // nftw walk and leave the rest of the tree.
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}
} // namespace

QByteArray runFolder() {
    return qgetenv("KESTROVE_TEST_ROOT");
}

TempDir::TempDir() {
    QByteArray templ = runFolder() + "/t-XXXXXX";
    // mkdtemp overwrites the X's in place, so from here on templ holds the real folder name.
    if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = templ;
}

TempDir::~TempDir() {
    removeTree(m_path);
}

QUrl TempDir::url(const QByteArray& relative, bool isDirectory) const {
    return FileUrl::fromPath(relative.isEmpty() ? m_path : path(relative), isDirectory);
}

QByteArray TempDir::writeFile(const QByteArray& relative, const QByteArray& content) const {
    const QByteArray p = path(relative);
    SupportPaths::makeFolders(FileUrl::parentPath(p), 0755);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << "cannot create " << p.constData();
    // EXPECT_GE records the failure but carries on, and ASSERT can't be used in a function that
    // returns a value, hence the explicit return.
    if (fd < 0) return p;
    qsizetype off = 0;
    // write may take fewer bytes than asked for; off resumes after the part already written.
    while (off < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + off, size_t(content.size() - off));
        if (n <= 0) break;
        off += n;
    }
    ::close(fd);
    return p;
}

QByteArray TempDir::makeFolder(const QByteArray& relative) const {
    const QByteArray p = path(relative);
    EXPECT_TRUE(SupportPaths::makeFolders(p, 0755)) << p.constData();
    return p;
}

QByteArray TempDir::makeSymlink(const QByteArray& relative, const QByteArray& target) const {
    const QByteArray p = path(relative);
    SupportPaths::makeFolders(FileUrl::parentPath(p), 0755);
    // The target is stored as given, without being resolved, so a test can make relative or
    // dangling links.
    EXPECT_EQ(::symlink(target.constData(), p.constData()), 0) << p.constData();
    return p;
}

OtherVolumeDir::OtherVolumeDir(int mode) {
    QByteArray templ = "/dev/shm/kestrove-test-XXXXXX";
    if (!::mkdtemp(templ.data())) return;
    struct stat here {
    }, there{};
    // Differing device numbers show that a rename between the two folders would fail with EXDEV.
    // On the same device the new folder is dropped and m_path stays empty, which makes available()
    // false and the destructor's removeTree a no-op.
    if (::stat(runFolder().constData(), &here) != 0 || ::stat(templ.constData(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        ::rmdir(templ.constData());
        return;
    }
    ::chmod(templ.constData(), mode_t(mode));
    m_path = templ;
}

OtherVolumeDir::~OtherVolumeDir() {
    removeTree(m_path);
}

bool removeTree(const QByteArray& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return true;
    // Through open folders first (trees deeper than PATH_MAX), then by path
    // for whatever a test made unreadable.
    FileCalls::removeTree(AT_FDCWD, path.constData());
    if (::lstat(path.constData(), &st) == 0) ::nftw(path.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    // The answer comes from looking at the path again, not from what the two removals returned.
    return ::lstat(path.constData(), &st) != 0;
}

// The ASSERTs leave only this function: the calling test goes on unless it checks for the failure
// itself.
void writeText(const QByteArray& path, const QByteArray& text) {
    QDir().mkpath(QString::fromUtf8(FileUrl::parentPath(path)));
    QFile file(QString::fromUtf8(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.constData();
    ASSERT_EQ(file.write(text), text.size()) << path.constData();
}

// A file that can't be opened gives the same empty result as an empty one. Reading until the end,
// without asking for a size first, also suits /proc files, which report size 0; waitUntilBlocked
// relies on that.
QByteArray readFile(const QByteArray& path) {
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    ::close(fd);
    return out;
}

// lstat looks at the link itself, so a dangling symlink exists here.
bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

QList<QByteArray> namesIn(const QByteArray& folder) {
    QList<QByteArray> names;
    DirectoryReader reader(folder);
    DirectoryReader::Entry entry;
    while (reader.next(entry))
        names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    std::sort(names.begin(), names.end());
    return names;
}

bool hasTemporaryNames(const QByteArray& folder) {
    for (const QByteArray& n : namesIn(folder))
        if (n.startsWith(".kestrove-partial-") || n.startsWith(".kestrove-rename-")) return true;
    return false;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Failures that gtest records inside body stay in the child's memory, so body must report through
// its return value, of which only the low 8 bits arrive (256 reads as 0). A failed fork gives -1,
// a failed switch of user 125, and a death by signal 128 plus its number: SIGKILL gives 137.
// Without root, body runs as the current user.
int runAsUser(uint32_t uid, uint32_t gid, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            // The group goes first: once the uid is no longer root's, setgid would be refused.
            // _exit skips the exit handlers and static destructors copied from the parent.
            if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct ::stat statOf(const QByteArray& path) {
    struct ::stat st {};
    EXPECT_EQ(::lstat(path.constData(), &st), 0) << path.constData();
    return st;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without running
    // any event, and one met during the last turn still counts.
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool passQueuedCalls(int ms) {
    // Shared with the queued call, which may still run after a timeout has ended this function; a
    // reference to a local would dangle by then.
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitFor([reached] { return *reached; }, ms);
}

void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

pid_t threadId() {
    return pid_t(::syscall(SYS_gettid));
}

bool waitUntilBlocked(pid_t thread, int ms) {
    // The file's first field is the number of the call the thread is blocked
    // in ("running" when it is in none).
    const QByteArray path = "/proc/self/task/" + QByteArray::number(thread) + "/syscall";
    // On x86-64 a waiting thread's file starts with "202 ", the number of futex. "running", or an
    // empty read because the thread has ended, doesn't parse as a number, so ok is false and
    // polling goes on.
    const auto blocked = [&] {
        const QByteArray text = readFile(path);
        bool ok = false;
        const long call = text.left(text.indexOf(' ')).toLong(&ok);
        return ok && call == SYS_futex;
    };
    QElapsedTimer timer;
    timer.start();
    while (!blocked()) {
        if (timer.elapsed() > ms) return false;
        ::usleep(1000);
    }
    return true;
}

} // namespace kestrove::test
