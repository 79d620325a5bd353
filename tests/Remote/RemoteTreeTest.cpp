/*
 * Runs RemoteTree's walks, downloads, uploads and copy names against a server held in memory and
 * real files in temporary folders. A test builds the server side, runs a transfer and compares the
 * outcome as a list: localTree() flattens a local folder into sorted paths with contents, and
 * pathsOf() keeps the order a walk gave. ProgressLog holds the reported byte counts, and the calls
 * recorded by the server show what it was asked and in which order. Failures, links and hooks are
 * fields of that server, so they must be set before the transfer they are meant for.
 */
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/PauseGate.h"
#include "MemoryFileSystem.h"
#include "common/TestSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Into a local folder under the item's own name, as a copy out of a server
// pane names its target.
QUrl downloadInto(RemoteFileSystem& client, const RemoteItem& item, const QUrl& folder,
                  const RemoteProgress& progress, const TransferContext& context,
                  const RemoteTree::ConflictHandler& conflicts = {}) {
    return RemoteTree::downloadAs(client, item, FileUrl::appending(folder, item.name(), item.isFolder),
                                  progress, context, conflicts);
}

QStringList pathsOf(const QList<RemoteItem>& items) {
    QStringList paths;
    for (const RemoteItem& item : items)
        paths.append(item.path);
    return paths;
}

// Collects the (done, total) pairs of a transfer. The callback refers to this object, so the log
// must stay in place until the transfer has returned; the tests read the list without the lock,
// and only after that.
struct ProgressLog {
    std::mutex lock;
    QList<std::pair<int64_t, int64_t>> reports;
    RemoteProgress callback() {
        return [this](int64_t done, int64_t total) {
            std::lock_guard guard(lock);
            reports.append({done, total});
        };
    }
};

// Flattens a folder into one list: a folder gives its path with a slash at the end, followed
// directly by its contents, and a file gives path=content. Sub/two.txt holding defgh becomes /Sub/
// and /Sub/two.txt=defgh. One comparison thus finds missing, extra and changed files alike.
QStringList localTree(const QByteArray& root, const QByteArray& relative = {}) {
    QStringList out;
    DirectoryReader reader(root + relative);
    DirectoryReader::Entry entry;
    QList<QByteArray> names;
    while (reader.next(entry))
        names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    // A directory is read in no particular order. Sorting by bytes puts capitals before small
    // letters: Empty, Sub, one.txt.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QByteArray rel = relative + '/' + name;
        const auto st = FileStatus::read(root + rel);
        if (st && st->isDirectory()) {
            out.append(QString::fromUtf8(rel) + u'/');
            out.append(localTree(root, rel));
        } else {
            out.append(QString::fromUtf8(rel) + u'=' + QString::fromUtf8(readFile(root + rel)));
        }
    }
    return out;
}

// Each folder comes directly before its contents, so a download that goes through the list once
// finds the parent already made. The folder being walked isn't listed itself, which is why an
// empty server gives an empty list.
TEST(RemoteTree, WalkListsFoldersBeforeContentsInPathOrder) {
    MemoryFileSystem fs;
    TransferContext context;
    EXPECT_TRUE(RemoteTree::walk(fs, s("/"), context).isEmpty());
    fs.addFolder(s("/b"));
    fs.addFile(s("/b/y"), "y");
    fs.addFile(s("/a"), "a");
    fs.addFolder(s("/b/sub"));
    fs.addFile(s("/b/sub/z"), "z");
    fs.addFile(s("/c"), "c");
    EXPECT_EQ(pathsOf(RemoteTree::walk(fs, s("/"), context)),
              QStringList({s("/a"), s("/b"), s("/b/sub"), s("/b/sub/z"), s("/b/y"), s("/c")}));
    EXPECT_EQ(pathsOf(RemoteTree::walk(fs, s("/b/"), context)),
              QStringList({s("/b/sub"), s("/b/sub/z"), s("/b/y")}));

    context.cancel();
    EXPECT_THROW(RemoteTree::walk(fs, s("/"), context), CancelledError);
}

TEST(RemoteTree, WalkIgnoresTheFolderItselfAndUnusableNames) {
    // A server that lists the folder itself, or "." and "..", must not send
    // the walk round in circles or out of the folder.
    MemoryFileSystem fs;
    fs.addFolder(s("/a"));
    fs.addFile(s("/a/f"), "f");
    RemoteItem dots;
    dots.path = s("/a/..");
    dots.isFolder = true;
    // Added to what the server lists for /a: the folder itself, its parent by way of "..", and a
    // folder that isn't inside /a at all. All are marked as folders, so a walk that accepted one
    // would go on to list it.
    fs.extraListing[s("/a")] = {RemoteItem(s("/a"), true, 0), dots, RemoteItem(s("/elsewhere/x"), true, 0)};
    TransferContext context;
    EXPECT_EQ(pathsOf(RemoteTree::walk(fs, s("/a"), context)), QStringList({s("/a/f")}));
}

TEST(RemoteTree, DownloadFolderCreatesTreeAndSumsProgress) {
    TempDir dir;
    MemoryFileSystem fs;
    fs.addFolder(s("/Docs"));
    fs.addFile(s("/Docs/one.txt"), "abc");
    fs.addFolder(s("/Docs/Empty"));
    fs.addFolder(s("/Docs/Sub"));
    fs.addFile(s("/Docs/Sub/two.txt"), "defgh");
    fs.reportScale = 7; // the client's own numbers differ from the listed sizes
    TransferContext context;
    ProgressLog log;
    const QUrl target = dir.url("Out", true);
    EXPECT_EQ(RemoteTree::downloadAs(fs, RemoteItem(s("/Docs"), true, 0), target, log.callback(), context),
              target);
    EXPECT_EQ(localTree(dir.path("Out")),
              QStringList({s("/Empty/"), s("/Sub/"), s("/Sub/two.txt=defgh"), s("/one.txt=abc")}));
    ASSERT_FALSE(log.reports.isEmpty());
    for (const auto& report : log.reports)
        EXPECT_EQ(report.second, 8);
    // The total is the sum of the listed sizes, 3 for one.txt and 5 for two.txt, whatever the
    // client reports. Sub sorts before one.txt, so the count passes 5 and not 3 on its way to 8.
    EXPECT_EQ(log.reports.last(), std::make_pair(int64_t(8), int64_t(8)));
    EXPECT_TRUE(
        log.reports.contains(std::make_pair(int64_t(5), int64_t(8)))); // after the first file (Sub/two)
}

TEST(RemoteTree, DownloadEmptyFolderAndRoot) {
    TempDir dir;
    MemoryFileSystem fs;
    fs.addFolder(s("/Empty"));
    TransferContext context;
    ProgressLog log;
    downloadInto(fs, RemoteItem(s("/Empty"), true, 0), dir.url({}, true), log.callback(), context);
    EXPECT_TRUE(FileStatus::read(dir.path("Empty"))->isDirectory());
    // Without files there are no bytes to count and no report comes, so a last report can't serve
    // as the sign that a folder is done.
    EXPECT_TRUE(log.reports.isEmpty());

    fs.addFile(s("/top.txt"), "t");
    RemoteTree::downloadAs(fs, RemoteItem(s("/"), true, 0), dir.url("Root", true), {}, context);
    EXPECT_EQ(localTree(dir.path("Root")), QStringList({s("/Empty/"), s("/top.txt=t")}));
}

TEST(RemoteTree, DownloadedFileReplacesTargetOnlyWhenComplete) {
    TempDir dir;
    MemoryFileSystem fs;
    fs.addFile(s("/f.txt"), "new content");
    TransferContext context;
    // No conflict handler is given in this test, and yet the old file is replaced: the download of
    // a single file takes its target as settled. A folder download without a handler stops at the
    // first existing file instead.
    dir.writeFile("f.txt", "old");

    // A failure half-way keeps the old file and leaves no partial file.
    fs.failAfterPartialWrite.insert(s("/f.txt"));
    EXPECT_THROW(downloadInto(fs, RemoteItem(s("/f.txt"), false, 11), dir.url({}, true), {}, context),
                 RemoteError);
    EXPECT_EQ(localTree(dir.path()), QStringList({s("/f.txt=old")}));

    fs.failAfterPartialWrite.clear();
    ProgressLog log;
    downloadInto(fs, RemoteItem(s("/f.txt"), false, 11), dir.url({}, true), log.callback(), context);
    EXPECT_EQ(localTree(dir.path()), QStringList({s("/f.txt=new content")}));
    // A single file passes the client's numbers through.
    EXPECT_EQ(log.reports.last(), std::make_pair(int64_t(11), int64_t(11)));

    // An existing folder is never removed to make room for a file.
    dir.writeFile("g/keep.txt", "keep");
    fs.addFile(s("/g"), "file");
    EXPECT_THROW(downloadInto(fs, RemoteItem(s("/g"), false, 4), dir.url({}, true), {}, context),
                 LocalFileError);
    EXPECT_EQ(readFile(dir.path("g/keep.txt")), QByteArray("keep"));
    EXPECT_EQ(localTree(dir.path()), QStringList({s("/f.txt=new content"), s("/g/"), s("/g/keep.txt=keep")}));
}

TEST(RemoteTree, FolderDownloadStaysInsideItsTarget) {
    TempDir dir;
    dir.makeFolder("outside");
    dir.makeFolder("Out");
    // The link is relative to Out and leads to the folder outside next to it. The server has a
    // folder of the same name, so following the link would write evil.txt into outside.
    dir.makeSymlink("Out/link", "../outside");
    MemoryFileSystem fs;
    fs.addFolder(s("/Docs"));
    fs.addFolder(s("/Docs/link"));
    fs.addFile(s("/Docs/link/evil.txt"), "x");
    TransferContext context;
    // A link already inside the target is not followed.
    EXPECT_THROW(
        RemoteTree::downloadAs(fs, RemoteItem(s("/Docs"), true, 0), dir.url("Out", true), {}, context),
        LocalFileError);
    EXPECT_TRUE(localTree(dir.path("outside")).isEmpty());

    // A ".." component in a walked path (from a client that names items
    // without filtering) is refused before anything is written.
    MemoryFileSystem odd;
    odd.addFolder(s("/Docs"));
    odd.addFolder(s("/Docs/.."));
    odd.addFile(s("/Docs/../escape.txt"), "x");
    // Below Odd, the path ../escape.txt would land beside it in the temporary folder. The download
    // doesn't fail over such an item: it goes through with the item left out, and both places stay
    // empty.
    EXPECT_NO_THROW(
        RemoteTree::downloadAs(odd, RemoteItem(s("/Docs"), true, 0), dir.url("Odd", true), {}, context));
    EXPECT_TRUE(localTree(dir.path("Odd")).isEmpty());
    EXPECT_FALSE(exists(dir.path("escape.txt")));
}

// A link on the server to a folder (its own, one above, or "/") would take a
// walk round in circles or across the whole server: it is never entered, and
// the download says so once everything else is in place. A link to a file
// still brings the file.
TEST(RemoteTree, FolderDownloadNeverEntersALinkToAFolder) {
    TempDir dir;
    MemoryFileSystem fs;
    fs.addFolder(s("/Docs"));
    fs.addFile(s("/Docs/a.txt"), "a");
    fs.addFolder(s("/Docs/Sub"));
    fs.addFile(s("/Docs/Sub/b.txt"), "b");
    fs.addFile(s("/Docs/file-link"), "f");
    // What the server would show inside the links if they were entered.
    fs.addFolder(s("/Docs/loop"));
    fs.addFile(s("/Docs/loop/a.txt"), "again");
    fs.addFolder(s("/Docs/Sub/root"));
    fs.addFile(s("/Docs/Sub/root/etc.txt"), "everything");
    // Marks which paths the server shows as links; the node behind each says whether it is a
    // folder or a file. Two of these three are folders, hence the count of 2 below.
    fs.links = {s("/Docs/loop"), s("/Docs/Sub/root"), s("/Docs/file-link")};

    TransferContext context;
    try {
        RemoteTree::downloadAs(fs, RemoteItem(s("/Docs"), true, 0), dir.url("Out", true), {}, context);
        ADD_FAILURE() << "links to folders passed over silently";
    } catch (const LinkedFoldersError& error) {
        EXPECT_EQ(error.count, 2);
        // Sub sorts before loop, so /Docs/Sub/root is met first. The error holds the bare name,
        // not the path.
        EXPECT_EQ(error.firstName, s("root"));
        EXPECT_EQ(error.description(),
                  s("2 links to folders on the server weren't downloaded (links to folders aren't "
                    "followed); the first is \u201Croot\u201D."));
    }
    // Looked at after the error: by then everything else is in place, and the links have left no
    // empty folders behind.
    EXPECT_EQ(localTree(dir.path("Out")),
              QStringList({s("/Sub/"), s("/Sub/b.txt=b"), s("/a.txt=a"), s("/file-link=f")}));
    EXPECT_FALSE(fs.calls.contains(s("list /Docs/loop")));
    EXPECT_FALSE(fs.calls.contains(s("list /Docs/Sub/root")));

    // One link: named on its own.
    fs.links.remove(s("/Docs/Sub/root"));
    // Taking the path out of the links alone would turn root into an ordinary folder, which would
    // then be downloaded. Its nodes have to go too, which leaves loop as the one link to a folder.
    fs.nodes.remove(s("/Docs/Sub/root"));
    fs.nodes.remove(s("/Docs/Sub/root/etc.txt"));
    TempDir other;
    try {
        RemoteTree::downloadAs(fs, RemoteItem(s("/Docs"), true, 0), other.url("Out", true), {}, context);
        ADD_FAILURE() << "a link to a folder passed over silently";
    } catch (const LinkedFoldersError& error) {
        EXPECT_EQ(error.description(), s("\u201Cloop\u201D is a link to a folder on the server, so it wasn't "
                                         "downloaded: links to folders aren't followed."));
    }
    // A link the user chose is downloaded: only the links inside it aren't entered.
    fs.links.insert(s("/Docs"));
    // The item comes from stat(), so that it carries what the server now says of /Docs. The error
    // is still thrown, because of loop inside, but a.txt shows that the chosen folder was entered.
    EXPECT_THROW(
        RemoteTree::downloadAs(fs, fs.stat(s("/Docs"), context), other.url("Chosen", true), {}, context),
        LinkedFoldersError);
    EXPECT_EQ(readFile(other.path("Chosen/a.txt")), QByteArray("a"));
}

// The gate is closed from within the first download, so the job has to wait before the second. The
// count goes to 1 and stays there for 100 ms; resume() lets it go to 2, and since the hook acts on
// the value 1 only, the gate then stays open.
TEST(RemoteTree, FolderDownloadPausesBeforeEachEntryAndStopsWhenCancelled) {
    TempDir dir;
    MemoryFileSystem fs;
    fs.addFolder(s("/D"));
    fs.addFile(s("/D/a"), "a");
    fs.addFile(s("/D/b"), "b");
    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    std::atomic<int> downloads{0};
    fs.beforeDownload = [&](const QString&) {
        if (++downloads == 1) gate->pause(); // pause while the first file is under way
    };
    auto job = std::async(std::launch::async, [&] {
        RemoteTree::downloadAs(fs, RemoteItem(s("/D"), true, 0), dir.url("Out", true), {}, context);
    });
    ASSERT_EQ(job.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(downloads.load(), 1);
    gate->resume();
    ASSERT_EQ(job.wait_for(5s), std::future_status::ready);
    job.get();
    EXPECT_EQ(downloads.load(), 2);

    // Cancel while paused: the waiting job stops with the cancellation error.
    downloads = 0;
    // The count starts again from 0, so the hook closes the gate at the first file once more. The
    // folder is a new one because Out already holds both files, and a folder download without a
    // handler stops at those.
    TempDir other;
    TransferContext cancelled(gate);
    auto stopped = std::async(std::launch::async, [&] {
        RemoteTree::downloadAs(fs, RemoteItem(s("/D"), true, 0), other.url("Out", true), {}, cancelled);
    });
    ASSERT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    cancelled.cancel();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(stopped.get(), CancelledError);
    EXPECT_EQ(downloads.load(), 1);
    // cancel() reaches a job that waits at the gate without a call of resume(), and it leaves the
    // gate open.
    EXPECT_FALSE(gate->isPaused());
}

TEST(RemoteTree, UploadFolderWithHiddenFilesMergesIntoExistingFolder) {
    TempDir dir;
    dir.writeFile("Pics/.hidden", "h");
    dir.writeFile("Pics/a.jpg", "aaaa");
    dir.writeFile("Pics/Sub/b.jpg", "bb");
    dir.makeFolder("Pics/Empty");
    // Bytes that aren't UTF-8 are lost on the way through QString::fromUtf8 and back.
    // FileName::decode gives a name that the download at the end turns into the same four bytes.
    const QByteArray oddName("odd\xff", 4); // not UTF-8
    dir.writeFile("Pics/" + oddName, "o");
    MemoryFileSystem fs;
    fs.addFolder(s("/Up"));
    fs.addFolder(s("/Up/Pics"));
    TransferContext context;
    ProgressLog log;
    RemoteTree::upload(fs, dir.url("Pics", true), s("/Up"), log.callback(), context);
    const QString odd = s("/Up/Pics/") + FileName::decode(oddName);
    for (const QString& path : {s("/Up/Pics/.hidden"), s("/Up/Pics/a.jpg"), s("/Up/Pics/Sub/b.jpg"), odd})
        EXPECT_TRUE(fs.nodes.contains(path)) << path.toStdString();
    EXPECT_TRUE(fs.nodes.value(s("/Up/Pics/Empty")).isFolder);
    EXPECT_EQ(fs.nodes.value(s("/Up/Pics/Sub/b.jpg")).data, QByteArray("bb"));
    // 1 for .hidden, 4 for a.jpg, 2 for b.jpg and 1 for the odd name; the empty folder adds
    // nothing.
    for (const auto& report : log.reports)
        EXPECT_EQ(report.second, 8);
    EXPECT_EQ(log.reports.last(), std::make_pair(int64_t(8), int64_t(8)));
    // Folders are made before anything inside them.
    EXPECT_LT(fs.calls.indexOf(s("mkdir /Up/Pics/Sub")), fs.calls.indexOf(s("upload /Up/Pics/Sub/b.jpg")));

    // The non-UTF-8 name comes back as the same bytes.
    TempDir back;
    downloadInto(fs, RemoteItem(odd, false, 1), back.url({}, true), {}, context);
    EXPECT_EQ(readFile(back.path(oddName)), QByteArray("o"));
}

TEST(RemoteTree, UploadFailures) {
    TempDir dir;
    MemoryFileSystem fs;
    TransferContext context;
    try {
        RemoteTree::upload(fs, dir.url("missing.txt"), s("/"), {}, context);
        FAIL() << "no error";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::notFound);
        EXPECT_EQ(error.text, QString::fromUtf8(dir.path("missing.txt")));
    }
    // The missing local file is noticed before the server is asked anything, and the error names
    // the local path.
    EXPECT_TRUE(fs.calls.isEmpty());

    dir.writeFile("Pics/a.jpg", "a");
    fs.failingPaths.insert(s("/Pics"));
    EXPECT_THROW(RemoteTree::upload(fs, dir.url("Pics", true), s("/"), {}, context), RemoteError);
    EXPECT_EQ(fs.calls, QStringList({s("mkdir /Pics")}));

    // A single file goes up unchanged, without a folder.
    dir.writeFile("one.txt", "1");
    RemoteTree::upload(fs, dir.url("one.txt"), s("/"), {}, context);
    EXPECT_EQ(fs.nodes.value(s("/one.txt")).data, QByteArray("1"));
}

// The second call finds the folder and is content. In the third the parent /x is missing, and that
// error has to come through: parents aren't made along the way.
TEST(RemoteTree, MakeFolderIfNeeded) {
    MemoryFileSystem fs;
    TransferContext context;
    RemoteTree::makeFolderIfNeeded(fs, s("/a"), context);
    EXPECT_NO_THROW(RemoteTree::makeFolderIfNeeded(fs, s("/a"), context));
    EXPECT_THROW(RemoteTree::makeFolderIfNeeded(fs, s("/x/y"), context), RemoteError);
}

// The word copy goes before the extension, and numbers start at 2. With Report copy.pdf and Report
// copy 2.pdf taken, the next free name is Report copy 3.pdf. Only what follows the last dot is the
// extension, so archive.tar.gz gives archive.tar copy.gz. A dot at the very start or the very end
// makes no extension, and copy goes to the end of the name.
TEST(RemoteTree, CopyNames) {
    struct Case {
        const char* name;
        QSet<QString> taken;
        const char* result;
    };
    const Case cases[] = {
        {"Report.pdf", {}, "Report copy.pdf"},
        {"Report.pdf", {s("Report copy.pdf")}, "Report copy 2.pdf"},
        {"Report.pdf", {s("Report copy.pdf"), s("Report copy 2.pdf")}, "Report copy 3.pdf"},
        {"Photos", {}, "Photos copy"},
        {"Photos", {s("Photos copy")}, "Photos copy 2"},
        {"archive.tar.gz", {}, "archive.tar copy.gz"},
        {".profile", {}, ".profile copy"},
        {"trailing.", {}, "trailing. copy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteTree::copyName(s(c.name), c.taken), s(c.result)) << c.name;
}

} // namespace

namespace {

// A server folder /D downloaded into a local folder that already holds some
// of its items: a.txt and sub/b.txt as files, and a file where the folder f goes.
struct ConflictFixture {
    TempDir dir;
    MemoryFileSystem fs;
    // The server's files have 5, 5, 1 and 5 bytes, the total of 16 expected below. Here a.txt and
    // sub/b.txt clash as files and f as a file where a folder must go; c.txt is new, and sub is a
    // folder on both sides.
    ConflictFixture() {
        fs.addFolder(s("/D"));
        fs.addFile(s("/D/a.txt"), "new a");
        fs.addFile(s("/D/c.txt"), "new c");
        fs.addFolder(s("/D/f"));
        fs.addFile(s("/D/f/x.txt"), "x");
        fs.addFolder(s("/D/sub"));
        fs.addFile(s("/D/sub/b.txt"), "new b");
        dir.writeFile("D/a.txt", "old a");
        dir.writeFile("D/f", "old f");
        dir.writeFile("D/sub/b.txt", "old b");
    }
};

} // namespace

// Runs the same clashes once for each way of answering. The walk meets a.txt first, so the first
// question is about that. An answer given with true holds for the later clashes as well and leaves
// it at one question; skip with false is asked three times, for a.txt, f and sub/b.txt. Folders
// that exist on both sides, D and sub, are merged without a question.
TEST(RemoteTree, AFolderDownloadAsksBeforeReplacingAnything) {
    struct Case {
        const char* name;
        std::optional<RemoteTree::ConflictAnswer> answer; // none: no callback
        int expectedQuestions;
        QStringList expectedTree;
        bool throws;
    };
    using Choice = RemoteTree::ConflictChoice;
    // c.txt isn't in this list: a.txt comes before it in the walk, so a download that stops there
    // has written nothing.
    const QStringList untouched{s("/D/"), s("/D/a.txt=old a"), s("/D/f=old f"), s("/D/sub/"),
                                s("/D/sub/b.txt=old b")};
    // With keepBoth a folder is renamed too and its contents follow, so /D/f/x.txt ends up in "f
    // copy". With skip the folder f is left out with all it holds, and x.txt neither appears nor
    // raises a question.
    const Case cases[] = {
        {"no callback stops", std::nullopt, 0, untouched, true},
        {"stop", RemoteTree::ConflictAnswer{Choice::stop, false}, 1, untouched, true},
        {"replace all",
         RemoteTree::ConflictAnswer{Choice::replace, true},
         1,
         {s("/D/"), s("/D/a.txt=new a"), s("/D/c.txt=new c"), s("/D/f/"), s("/D/f/x.txt=x"), s("/D/sub/"),
          s("/D/sub/b.txt=new b")},
         false},
        {"keep both for all",
         RemoteTree::ConflictAnswer{Choice::keepBoth, true},
         1,
         {s("/D/"), s("/D/a copy.txt=new a"), s("/D/a.txt=old a"), s("/D/c.txt=new c"), s("/D/f=old f"),
          s("/D/f copy/"), s("/D/f copy/x.txt=x"), s("/D/sub/"), s("/D/sub/b copy.txt=new b"),
          s("/D/sub/b.txt=old b")},
         false},
        {"skip each",
         RemoteTree::ConflictAnswer{Choice::skip, false},
         3,
         {s("/D/"), s("/D/a.txt=old a"), s("/D/c.txt=new c"), s("/D/f=old f"), s("/D/sub/"),
          s("/D/sub/b.txt=old b")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConflictFixture fixture;
        TransferContext context;
        QList<RemoteTree::Conflict> asked;
        RemoteTree::ConflictHandler handler;
        if (c.answer)
            handler = [&](const RemoteTree::Conflict& conflict) {
                asked.append(conflict);
                return *c.answer;
            };
        ProgressLog log;
        const auto run = [&] {
            downloadInto(fixture.fs, RemoteItem(s("/D"), true, 0), fixture.dir.url({}, true), log.callback(),
                         context, handler);
        };
        if (c.throws) {
            try {
                run();
                ADD_FAILURE() << "went on";
            } catch (const LocalFileError& error) {
                // The error tells the two ways of stopping apart: without a handler it is EEXIST
                // with the path of the first clash, while the answer stop ends like a
                // cancellation.
                EXPECT_FALSE(c.answer);
                EXPECT_EQ(error.code, EEXIST);
                EXPECT_EQ(error.path, fixture.dir.path("D/a.txt"));
            } catch (const CancelledError&) {
                EXPECT_TRUE(c.answer);
            }
        } else {
            run();
            // Skipped files count as done, so progress reaches 16 of 16 even where only the 5
            // bytes of c.txt were fetched.
            EXPECT_EQ(log.reports.last(), std::make_pair(int64_t(16), int64_t(16)));
        }
        EXPECT_EQ(localTree(fixture.dir.path()), c.expectedTree);
        ASSERT_EQ(asked.size(), c.expectedQuestions);
        if (!asked.isEmpty()) {
            EXPECT_EQ(asked[0].source, s("/D/a.txt"));
            EXPECT_EQ(FileUrl::path(asked[0].existing), fixture.dir.path("D/a.txt"));
            EXPECT_FALSE(asked[0].sourceIsFolder);
        }
        if (asked.size() == 3) {
            EXPECT_EQ(asked[1].source, s("/D/f")); // a folder where a file is
            EXPECT_TRUE(asked[1].sourceIsFolder);
            EXPECT_FALSE(asked[1].existingIsFolder);
        }
    }
}

namespace {

// Runs `work` on a thread that cannot read past file permissions (root's
// override dropped for that thread only), so a folder of mode 000 is as
// unreadable to it as to a user.
void withoutPermissionOverride(const std::function<void()>& work) {
    // An exception that leaves a thread's function ends the program, so it is kept here and thrown
    // again on the calling thread after the join.
    std::exception_ptr failure;
    std::thread worker([&] {
        // Process id 0 stands for the calling thread. Version 3 splits each capability set over
        // two structures of 32 bits, so the array needs two entries; both bits cleared below are
        // in the first.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // The bare system call changes this thread alone, so the override is back once the
            // worker has ended, and the test itself keeps it throughout. For an ordinary user the
            // bits are clear already and nothing changes.
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ::syscall(SYS_capset, &header, data);
        }
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace

TEST(RemoteTree, UploadReportsFoldersItCouldNotRead) {
    TempDir dir;
    dir.writeFile("Pics/a.jpg", "a");
    dir.writeFile("Pics/Locked/hidden.jpg", "h");
    dir.writeFile("Pics/Sub/b.jpg", "b");
    dir.writeFile("Pics/Sub/Shut/c.jpg", "c");
    ::chmod(dir.path("Pics/Locked").constData(), 0);
    ::chmod(dir.path("Pics/Sub/Shut").constData(), 0);
    MemoryFileSystem fs;
    TransferContext context;
    try {
        withoutPermissionOverride(
            [&] { RemoteTree::upload(fs, dir.url("Pics", true), s("/"), {}, context); });
        ADD_FAILURE() << "unreadable folders passed over silently";
    } catch (const UnreadableFoldersError& error) {
        EXPECT_EQ(error.count, 2);
        // The test leaves open which of the two folders is read first.
        EXPECT_TRUE(error.firstPath == dir.path("Pics/Locked") ||
                    error.firstPath == dir.path("Pics/Sub/Shut"))
            << error.firstPath.toStdString();
        EXPECT_EQ(error.firstError, EACCES);
        EXPECT_TRUE(error.description().contains(s("2 folders couldn't be read")));
    }
    ::chmod(dir.path("Pics/Locked").constData(), 0755);
    ::chmod(dir.path("Pics/Sub/Shut").constData(), 0755);
    // Everything readable went up first.
    EXPECT_EQ(fs.nodes.value(s("/Pics/a.jpg")).data, QByteArray("a"));
    EXPECT_EQ(fs.nodes.value(s("/Pics/Sub/b.jpg")).data, QByteArray("b"));
    EXPECT_FALSE(fs.nodes.contains(s("/Pics/Locked/hidden.jpg")));
}

// A link to a folder in an uploaded folder is never entered (it may lead back
// into the folder): everything else goes up, and the link is named. A link to
// a file takes the file up.
TEST(RemoteTree, UploadLeavesLinksToFoldersOut) {
    TempDir dir;
    dir.writeFile("Pics/a.jpg", "a");
    dir.writeFile("Pics/Sub/b.jpg", "b");
    // loop leads to Pics itself, and up leads from Sub back to Pics, so entering either would
    // never end. same.jpg leads to a file and goes up under its own name with the content of
    // a.jpg.
    dir.makeSymlink("Pics/loop", ".");
    dir.makeSymlink("Pics/Sub/up", "..");
    dir.makeSymlink("Pics/same.jpg", "a.jpg");
    MemoryFileSystem fs;
    TransferContext context;
    try {
        RemoteTree::upload(fs, dir.url("Pics", true), s("/"), {}, context);
        ADD_FAILURE() << "links to folders passed over silently";
    } catch (const LinkedFoldersError& error) {
        EXPECT_EQ(error.count, 2);
        EXPECT_EQ(error.description(), s("2 links to folders weren't uploaded (links to folders aren't "
                                         "followed); the first is \u201Cloop\u201D."));
    }
    QStringList paths = fs.nodes.keys();
    EXPECT_EQ(paths, QStringList({s("/"), s("/Pics"), s("/Pics/Sub"), s("/Pics/Sub/b.jpg"), s("/Pics/a.jpg"),
                                  s("/Pics/same.jpg")}));
    EXPECT_EQ(fs.nodes.value(s("/Pics/same.jpg")).data, QByteArray("a"));
}
