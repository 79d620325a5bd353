#include "platform/FileUrl.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrove;

namespace {

// Runs the test body inside a folder and goes back afterwards.
class InFolder {
public:
    explicit InFolder(const QByteArray& folder) {
        char* old = ::getcwd(nullptr, 0);
        m_old = old;
        ::free(old);
        EXPECT_EQ(::chdir(folder.constData()), 0);
    }
    ~InFolder() { EXPECT_EQ(::chdir(m_old.constData()), 0); }

private:
    QByteArray m_old;
};

TEST(FileUrl, RelativePathsAreInsideTheWorkingFolderNeverAHost) {
    test::TempDir dir;
    dir.writeFile("fixtures/x", "content");
    InFolder inside(dir.path());
    const struct {
        QByteArray in;
        bool isDirectory;
        QByteArray out;
    } cases[] = {
        {"fixtures/x", false, dir.path("fixtures/x")},
        {"fixtures", true, dir.path("fixtures")},
        {"caf\xe9 x", false, dir.path("caf\xe9 x")},
    };
    for (const auto& c : cases) {
        const QUrl url = FileUrl::fromPath(c.in, c.isDirectory);
        EXPECT_TRUE(url.host().isEmpty()) << url.toString().toStdString();
        EXPECT_EQ(FileUrl::path(url), c.out) << c.in.constData();
    }
    EXPECT_EQ(test::readFile(FileUrl::path(FileUrl::fromPath("fixtures/x"))), "content");
}

} // namespace
