// The self-check's test server: a local folder served through the server
// interface, never reaching outside its folder.
#include "SelfCheck/E2ELoopback.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/TransferContext.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Each test gets its own fixture, so a fresh pair of folders and a fresh server: what one test
// deletes or overwrites isn't seen by the next.
class LoopbackServerFixture : public ::testing::Test {
protected:
    // The files are written straight to disk, not through the server under test. Their lengths
    // matter, as the listing test expects 3 bytes for "old" and 13 for "on the server".
    void SetUp() override {
        served.makeFolder("Photos/2026");
        served.writeFile("alpha.txt", "old");
        served.writeFile("notes.txt", "on the server");
        served.writeFile("Photos/pic.jpg", QByteArray(3000, '\0'));
    }
    // Reads the disk directly, so a check on what the server did doesn't rest on the server's own
    // answers. A file that can't be read gives "<missing>", which shows up in the failure message.
    QByteArray contents(const QByteArray& relative) const {
        return AtomicFile::read(served.path(relative)).value_or(QByteArray("<missing>"));
    }
    bool present(const QByteArray& relative) const { return AtomicFile::read(served.path(relative)).has_value(); }

    TempDir served;
    TempDir local;
    // Must stay below served: members are initialised in the order they are declared, and this one
    // takes its path from served.
    E2E::LoopbackFileSystem server{served.path()};
    TransferContext context;
};

// Sorted so that the tests don't depend on the order in which a folder is read. The sort goes by
// character code, so "/Photos" comes before "/alpha.txt".
QStringList loopbackPaths(const QList<RemoteItem>& items) {
    QStringList paths;
    for (const RemoteItem& item : items)
        paths.append(item.path);
    paths.sort();
    return paths;
}

TEST_F(LoopbackServerFixture, ListsTheRootAndAFolderInEveryPathForm) {
    // A listing goes one level deep: Photos appears, but not the 2026 folder or the picture inside
    // it.
    const QList<RemoteItem> root = server.list(QStringLiteral("/"), context);
    ASSERT_EQ(loopbackPaths(root), (QStringList{"/Photos", "/alpha.txt", "/notes.txt"}));
    for (const RemoteItem& item : root) {
        EXPECT_TRUE(item.modified.has_value()) << item.path.toStdString();
        EXPECT_FALSE(item.etag.has_value());
        if (item.path == u"/Photos") {
            EXPECT_TRUE(item.isFolder && item.size == 0);
        } else if (item.path == u"/alpha.txt") {
            EXPECT_EQ(item.size, 3);
        } else if (item.path == u"/notes.txt") {
            EXPECT_EQ(item.size, 13);
        }
    }
    // Extra slashes, a missing first slash and a "." step all mean the same folder, and the items
    // come back with clean absolute paths whichever form was asked for.
    for (const char* form : {"/Photos", "Photos", "/Photos/", "//Photos/./"})
        EXPECT_EQ(loopbackPaths(server.list(QString::fromLatin1(form), context)),
                  (QStringList{"/Photos/2026", "/Photos/pic.jpg"}))
            << form;
    // An empty path is the root too, and the root is reported as "/" in each case.
    for (const char* form : {"", "/", "//"}) {
        const RemoteItem top = server.stat(QString::fromLatin1(form), context);
        EXPECT_EQ(top.path, u"/") << form;
        EXPECT_TRUE(top.isFolder);
    }
}

TEST_F(LoopbackServerFixture, NeverReachesOutsideItsFolderAndNamesWhatIsMissing) {
    local.writeFile("outside.txt", "x");
    // The path stands beside its call because the error is compared with the path exactly as it
    // was passed, not a tidied one. "/Photos/../../x" goes into Photos, back to the root, then one
    // step above it.
    const struct {
        const char* path;
        std::function<void()> call;
    } cases[] = {
        {"/../outside.txt", [&] { server.stat(QStringLiteral("/../outside.txt"), context); }},
        {"/Photos/../../x", [&] { server.list(QStringLiteral("/Photos/../../x"), context); }},
        {"/gone.txt", [&] { server.stat(QStringLiteral("/gone.txt"), context); }},
        {"/alpha.txt", [&] { server.list(QStringLiteral("/alpha.txt"), context); }},
    };
    // Climbing out, a missing name and listing a plain file all give the same notFound error. A
    // call that returns normally reaches ADD_FAILURE, so silence can't pass as success.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.path << " answered";
        } catch (const RemoteError& error) {
            EXPECT_EQ(error, RemoteError::notFound(QString::fromLatin1(c.path))) << c.path;
        }
    }
}

TEST_F(LoopbackServerFixture, RefusesTakenNamesAndTheRootAndChangesNothing) {
    EXPECT_THROW(server.makeFolder(QStringLiteral("/Photos"), context), RemoteError);
    // A missing parent is a different error from a taken name: LocalFileError, not RemoteError.
    // The parent isn't made along the way.
    EXPECT_THROW(server.makeFolder(QStringLiteral("/Missing/New"), context), LocalFileError);
    EXPECT_FALSE(present("Missing"));
    try {
        // The target has no leading slash on purpose: the error must carry the name as the caller
        // wrote it.
        server.move(QStringLiteral("/notes.txt"), QStringLiteral("alpha.txt"), context);
        ADD_FAILURE() << "moved onto a taken name";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::exists(QStringLiteral("alpha.txt")));
    }
    // Both ends of the refused move are checked, as neither the target may be overwritten nor the
    // source removed.
    EXPECT_EQ(contents("alpha.txt"), "old");
    EXPECT_EQ(contents("notes.txt"), "on the server");
    EXPECT_THROW(server.copy(QStringLiteral("/notes.txt"), QStringLiteral("/alpha.txt"), context), RemoteError);
    try {
        server.deleteItem(RemoteItem(QStringLiteral("/"), true, 0), context);
        ADD_FAILURE() << "deleted the root";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unsupported(QStringLiteral("Deleting the whole server")));
    }
    EXPECT_TRUE(present("notes.txt"));
}

TEST_F(LoopbackServerFixture, CopiesMovesAndDeletesWholeFolders) {
    server.copy(QStringLiteral("/Photos"), QStringLiteral("/Photos copy"), context);
    EXPECT_TRUE(present("Photos copy/pic.jpg"));
    // The empty folder 2026 must come along, not just the files.
    EXPECT_EQ(loopbackPaths(server.list(QStringLiteral("/Photos copy"), context)),
              (QStringList{"/Photos copy/2026", "/Photos copy/pic.jpg"}));
    // Done after the copy, so notes.txt lands only in the original Photos. The delete below then
    // has to remove a folder that holds both files and a subfolder.
    server.move(QStringLiteral("/notes.txt"), QStringLiteral("/Photos/notes.txt"), context);
    EXPECT_EQ(contents("Photos/notes.txt"), "on the server");
    EXPECT_FALSE(present("notes.txt"));
    server.deleteItem(RemoteItem(QStringLiteral("/Photos"), true, 0), context);
    EXPECT_THROW(server.stat(QStringLiteral("/Photos"), context), RemoteError);
    server.makeFolder(QStringLiteral("/Inbox"), context);
    EXPECT_TRUE(server.stat(QStringLiteral("/Inbox"), context).isFolder);
}

TEST_F(LoopbackServerFixture, TransfersReplaceWhatIsThereAndNeverReportProgress) {
    int reports = 0;
    const RemoteProgress counting = [&](int64_t, int64_t) { ++reports; };
    const QByteArray target = local.writeFile("notes.txt", "mine");
    // The failed download comes first, while the local file still holds "mine": an error must
    // leave the old contents in place.
    EXPECT_THROW(server.download(QStringLiteral("/gone.txt"), FileUrl::fromPath(target), counting, context),
                 RemoteError);
    EXPECT_EQ(AtomicFile::read(target), QByteArray("mine"));
    server.download(QStringLiteral("/notes.txt"), FileUrl::fromPath(target), counting, context);
    EXPECT_EQ(AtomicFile::read(target), QByteArray("on the server"));
    server.download(QStringLiteral("/Photos"), local.url("Photos", true), counting, context);
    EXPECT_TRUE(AtomicFile::read(local.path("Photos/pic.jpg")).has_value());

    const QByteArray upload = local.writeFile("alpha.txt", "a");
    server.upload(FileUrl::fromPath(upload), QStringLiteral("/alpha.txt"), counting, context);
    EXPECT_EQ(contents("alpha.txt"), "a");
    EXPECT_THROW(server.upload(FileUrl::fromPath(upload), QStringLiteral("/Nowhere/alpha.txt"), counting, context),
                 LocalFileError);
    // Covers all five transfers above, the two that fail included, since they share one counter.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(server.capabilities(), (RemoteCapabilities{true, false, false}));
}

TEST_F(LoopbackServerFixture, AnswersNotFoundOnceItsFolderIsGone) {
    // The folder goes while the server object still exists, so the error has to come from the call
    // itself and not from setting the server up.
    kestrove::test::removeTree(served.path());
    try {
        server.list(QStringLiteral("/"), context);
        ADD_FAILURE() << "listed a removed folder";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::notFound);
    }
}

} // namespace
