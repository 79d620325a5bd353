#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestrove::test {

// A temporary folder removed (with everything in it) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const QByteArray& path() const { return m_path; }
    QByteArray path(const QByteArray& relative) const { return m_path + '/' + relative; }
    QUrl url(const QByteArray& relative = {}, bool isDirectory = false) const;

    // Fixture helpers; relative paths, parents made as needed. Abort the test on failure.
    QByteArray writeFile(const QByteArray& relative, const QByteArray& content = {}) const;
    QByteArray makeFolder(const QByteArray& relative) const;
    QByteArray makeSymlink(const QByteArray& relative, const QByteArray& target) const;

private:
    QByteArray m_path;
};

// Removes a tree (no following of links); true when it is gone.
// A temporary folder on another file system than the test folders (the tmpfs
// at /dev/shm), removed with its contents; unavailable (empty path) where
// there is no such file system. For moves and trashing across volumes.
class OtherVolumeDir {
public:
    explicit OtherVolumeDir(int mode = 0755);
    ~OtherVolumeDir();
    OtherVolumeDir(const OtherVolumeDir&) = delete;
    OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;

    bool available() const { return !m_path.isEmpty(); }
    const QByteArray& path() const { return m_path; }
    QByteArray path(const QByteArray& relative) const { return m_path + '/' + relative; }

private:
    QByteArray m_path;
};

bool removeTree(const QByteArray& path);
QByteArray readFile(const QByteArray& path);
// Writes `text` as the whole of the file at `path`, making its folders; a
// failed write fails the test.
void writeText(const QByteArray& path, const QByteArray& text);
bool exists(const QByteArray& path);
// The names in a folder (without "." and ".."), sorted bytewise.
QList<QByteArray> namesIn(const QByteArray& folder);
// True when the folder holds a partial copy or a two-step rename's temporary name.
bool hasTemporaryNames(const QByteArray& folder);
bool runningAsRoot();
// lstat of a path; a test failure (and a zeroed status) when it fails.
struct ::stat statOf(const QByteArray& path);

// Runs `body` in a forked child with the given uid/gid (root drops privileges
// there) and returns the child's exit status; the child exits with what body
// returns. Use it for "permission denied" cases that root would bypass.
int runAsUser(uint32_t uid, uint32_t gid, const std::function<int()>& body);
constexpr uint32_t nobodyUid = 65534;
constexpr uint32_t nogroupGid = 65534;

// The base temporary folder of this test run (under the private HOME).
QByteArray runFolder();

// Runs the event loop until `done` holds; false when it still doesn't after
// `ms` milliseconds. A busy machine runs a due timer late, never early, so
// waiting for the effect (not for a fixed time) keeps tests steady.
bool waitFor(const std::function<bool()>& done, int ms = 20000);
// Runs the event loop for `ms` milliseconds (for "nothing happens" checks).
void runFor(int ms);
// The calling thread's id in the kernel, for waitUntilBlocked.
pid_t threadId();
// Polls, without running the event loop (any thread may call it), until
// `thread` of this process is blocked in a lock or condition-variable wait
// (the futex call); false when it still isn't after `ms` milliseconds. A test
// learns that another thread has reached its blocking wait this way, not by
// sleeping for a guessed time.
bool waitUntilBlocked(pid_t thread, int ms = 20000);
// Runs the event loop until every call queued on the main thread before this
// one has run (a call queued now is delivered after them); false when that
// takes more than `ms` milliseconds.
bool passQueuedCalls(int ms = 20000);

} // namespace kestrove::test
