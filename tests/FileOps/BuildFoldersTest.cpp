#include "FileOps/Housekeeping/BuildFolders.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include "FileCore/GitFixture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

BuildFolders::Folder folderAt(const QByteArray& path) {
    const std::optional<FileStatus> status = FileStatus::read(path, false);
    EXPECT_TRUE(status) << path.constData();
    return {path, status ? status->device : 0, status ? status->inode : 0};
}

} // namespace

TEST(BuildFolders, FoldersHoldingWhatGitTracksAreLeftOut) {
    TempDir dir;
    test::GitFixture git(dir.path("p"));
    dir.writeFile("p/build/toolchain.cmake", "set(X 1)");
    dir.writeFile("p/docs/dist/notes.md", "notes");
    dir.writeFile("p/src/dist/bundle.js", "bundle");
    dir.writeFile("p/target/ignored.o", "o");
    git.add({"build/toolchain.cmake", "docs/dist/notes.md"});
    git.commit("First commit");
    // A repository of its own inside the project keeps what it tracks.
    test::GitFixture inner(dir.path("p/vendor/dep"));
    dir.writeFile("p/vendor/dep/build/kept.txt", "kept");
    inner.add({"build/kept.txt"});
    // A ".git" that is no repository says nothing; one that is a repository
    // but can't be read keeps everything below it.
    dir.writeFile("q/.git/notes", "x");
    dir.writeFile("q/dist/out.js", "out");
    dir.writeFile("r/.git/HEAD", "not a reference");
    dir.writeFile("r/dist/out.js", "out");
    dir.writeFile("s/build/out.o", "out");

    const QList<QByteArray> folders{dir.path("p/build"),
                                    dir.path("p/docs/dist"),
                                    dir.path("p/src/dist"),
                                    dir.path("p/target"),
                                    dir.path("p/vendor/dep/build"),
                                    dir.path("q/dist"),
                                    dir.path("r/dist"),
                                    dir.path("s/build")};
    EXPECT_EQ(BuildFolders::withoutTrackedFiles(folders),
              (QList<QByteArray>{dir.path("p/src/dist"), dir.path("p/target"), dir.path("q/dist"),
                                 dir.path("s/build")}));
}

TEST(BuildFolders, EachFolderIsReachedAgainWithoutALinkRightBeforeItGoes) {
    const QStringList names{QStringLiteral("build"), QStringLiteral("dist")};
    struct Case {
        const char* what;
        const char* folder; // below the project
        std::function<void(const TempDir& dir)> change;
        bool trashed;
    };
    const QList<Case> cases{
        {"as found", "src/build", {}, true},
        {"a folder on the way swapped for a link", "src/build",
         [](const TempDir& dir) {
             ASSERT_EQ(::rename(dir.path("p/src").constData(), dir.path("p/src-moved").constData()), 0);
             dir.makeSymlink("p/src", dir.path("elsewhere"));
         },
         false},
        {"the folder swapped for a link", "src/build",
         [](const TempDir& dir) {
             ASSERT_EQ(::rename(dir.path("p/src/build").constData(), dir.path("p/src/moved").constData()), 0);
             dir.makeSymlink("p/src/build", dir.path("elsewhere/build"));
         },
         false},
        {"another folder put in its place", "src/build",
         [](const TempDir& dir) {
             ASSERT_EQ(::rename(dir.path("p/src/build").constData(), dir.path("p/src/moved").constData()), 0);
             dir.makeFolder("p/src/build");
         },
         false},
        {"a name that is no build folder's", "src/keep", {}, false},
        {"a file Git tracks put in since", "src/build",
         [](const TempDir& dir) {
             const test::GitFixture git(dir.path("p"));
             git.add({"src/build/out.o"});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.writeFile("p/src/build/out.o", "out");
        dir.writeFile("p/src/keep/out.o", "out");
        dir.writeFile("elsewhere/build/precious", "precious");
        const QByteArray path = dir.path("p/" + QByteArray(c.folder));
        const BuildFolders::Folder found = folderAt(path);
        if (c.change) c.change(dir);
        const OperationRecordPtr record =
            BuildFolders::trash(dir.path("p"), {found}, names, TrashCan::folder(dir.url("bin", true)));
        EXPECT_EQ(record->steps().size(), c.trashed ? 1 : 0);
        EXPECT_EQ(record->failures().size(), c.trashed ? 0 : 1);
        EXPECT_EQ(test::namesIn(dir.path("bin")).size(), c.trashed ? 1 : 0);
        EXPECT_EQ(test::readFile(dir.path("elsewhere/build/precious")), "precious");
    }
}
