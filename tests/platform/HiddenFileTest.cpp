/*
 * Reads .hidden files that are ordinary, special, linked, too large or absent, and expects names
 * only from the ordinary one. Each read runs on a second thread with a time limit, so a blocking
 * read becomes a failed assertion instead of a stuck test run.
 */
#include "platform/FileStatus.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace std::chrono_literals;

namespace {

// Reads a folder's .hidden on another thread; a reader stuck on a FIFO is
// released by opening the FIFO's other end, and the read counts as hung.
std::optional<QSet<QByteArray>> namesWithin(const QByteArray& folder, std::chrono::seconds limit = 5s) {
    auto future = std::async(std::launch::async, [folder] { return HiddenFile::namesIn(folder); });
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    // O_NONBLOCK makes this open fail at once when no reader has the FIFO open, so the helper
    // can't get stuck itself. Closing the writer gives a waiting reader its end of file.
    const int writer = ::open((folder + "/.hidden").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    future.wait();
    return std::nullopt;
}

TEST(HiddenFile, ReadsOnlyARegularFileOfModestSize) {
    test::TempDir dir;
    // Gives just a and b: the carriage return is stripped, and the blank line and the entry with a
    // slash are dropped.
    dir.writeFile("plain/.hidden", "a\nb\r\n\nsub/dir\n");
    dir.makeFolder("fifo");
    ASSERT_EQ(::mkfifo(dir.path("fifo/.hidden").constData(), 0600), 0);
    dir.makeFolder("zero");
    dir.makeSymlink("zero/.hidden", "/dev/zero");
    dir.makeSymlink("link/.hidden", dir.path("plain/.hidden"));
    dir.writeFile("large/.hidden", QByteArray(2 << 20, 'x'));
    const struct {
        QByteArray folder;
        QSet<QByteArray> names;
    } cases[] = {
        {"plain", {"a", "b"}}, {"fifo", {}}, {"zero", {}}, {"link", {}}, {"large", {}}, {"missing", {}},
    };
    for (const auto& c : cases) {
        const auto names = namesWithin(dir.path(c.folder));
        // No value means the read hung, while an empty set is a proper answer.
        ASSERT_TRUE(names) << c.folder.constData() << " hung";
        EXPECT_EQ(*names, c.names) << c.folder.constData();
    }
}

} // namespace
