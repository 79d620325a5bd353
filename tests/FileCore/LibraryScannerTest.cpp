/*
 * Runs the library scanner over real folder trees in a temporary directory and checks which files
 * it catalogues and what it records about them. makeHome() lays out a home folder, scanner() fixes
 * the Downloads and Desktop folders, scan() gets the roots to walk, and byPath() keys the result
 * by relative path. Later tests build smaller trees for dates, overlapping roots, links, mounts,
 * the file limit and cancellation.
 */
#include "FileCore/Library/LibraryScanner.h"

#include "platform/FileName.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QMap>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

QString text(const QByteArray& path) {
    return FileName::decode(path);
}

// The catalogued files by their path below the fixture's folder.
QMap<QByteArray, LibraryFile> byPath(const TempDir& dir, const LibraryScanner::Result& result) {
    QMap<QByteArray, LibraryFile> files;
    // The path goes back to bytes before it is cut, so names that aren't UTF-8 still match; the
    // extra 1 drops the slash after the folder. The map sorts its keys, which makes comparisons
    // independent of the walking order, but it would also merge a file catalogued twice.
    for (const LibraryFile& file : result.files)
        files.insert(FileName::encode(file.path).mid(dir.path().size() + 1), file);
    return files;
}

// Desktop is passed in the list of folders that show files of kinds the library doesn't know;
// Downloads has the same effect through its own argument.
LibraryScanner scanner(const TempDir& dir, qsizetype limit = 200000) {
    return LibraryScanner(text(dir.path("home/Downloads")), {text(dir.path("home/Desktop"))}, limit);
}

QStringList homeRoots(const TempDir& dir) {
    QStringList roots;
    for (const char* name : {"Desktop", "Documents", "Downloads", "Downloads2", "Pictures"})
        roots.append(text(dir.path(QByteArray("home/") + name)));
    return roots;
}

// A home with the usual folders and the cases the scanner must tell apart.
void makeHome(const TempDir& dir) {
    // A .xyz file has no known kind and is catalogued just when it lies directly in Desktop or
    // Downloads. So this one is listed, while Desktop/a/notes.xyz, Downloads/sub/deeper.xyz and
    // Documents/loose.xyz are left out. Known kinds such as .pdf and .docx are taken at any depth.
    dir.writeFile("home/Desktop/notes.xyz");
    dir.writeFile("home/Desktop/a/notes.xyz");
    dir.writeFile("home/Desktop/a/b/report.docx", "twelve bytes");
    dir.writeFile("home/Downloads/setup.xyz");
    dir.writeFile("home/Downloads/sub/paper.pdf");
    dir.writeFile("home/Downloads/sub/deeper.xyz");
    dir.writeFile("home/Downloads2/elsewhere.pdf");
    dir.writeFile("home/Documents/loose.xyz");
    // A folder holding a .git entry is passed over whole, so project/plan.pdf isn't catalogued.
    dir.writeFile("home/Documents/project/.git/HEAD");
    dir.writeFile("home/Documents/project/plan.pdf");
    // Here .git is a file, as in a linked worktree or submodule, and it has the same effect as the
    // folder above.
    dir.writeFile("home/Documents/checkout/.git", "gitdir: elsewhere");
    dir.writeFile("home/Documents/checkout/plan.pdf");
    // Folder names are compared with their case: node_modules is skipped, Node_Modules is walked.
    dir.writeFile("home/Documents/node_modules/lib.pdf");
    dir.writeFile("home/Documents/Node_Modules/kept.pdf");
    dir.writeFile("home/Documents/venv/env.pdf");
    dir.writeFile("home/Documents/.secret.pdf");
    dir.writeFile("home/Documents/.private/inside.pdf");
    // A .hidden file names entries of its own folder, one to a line. The listed file disappears,
    // and so does everything in the listed folder.
    dir.writeFile("home/Documents/.hidden", "listed.pdf\nlisted folder\n");
    dir.writeFile("home/Documents/listed.pdf");
    dir.writeFile("home/Documents/listed folder/inside.pdf");
    // An application bundle isn't entered, so the manual inside it stays out of the catalogue.
    dir.writeFile("home/Documents/Tool.app/Contents/manual.pdf");
    dir.writeFile("home/Documents/Tool.app/Contents/Info.plist", "<plist/>");
    dir.writeFile(QByteArray("home/Documents/caf\xe9 menu.pdf"));
    // Links aren't catalogued or followed. The paper appears once, under Downloads, and nothing
    // from Desktop appears again below Documents/desk.
    dir.makeSymlink("home/Documents/link.pdf", "../Downloads/sub/paper.pdf");
    dir.makeSymlink("home/Documents/desk", "../Desktop");
    dir.writeFile("home/Pictures/Screenshot 2024-05-01 at 10.00.00.png");
    dir.writeFile("home/Pictures/Screenshot 2024-05-01 at 10.00.00.pdf");
    // The bytes cc 81 are a combining acute accent after a plain e. The literal is split because a
    // hex escape takes all hex digits that follow, and the c of "cran" is one.
    dir.writeFile("home/Pictures/Capture d'e\xcc\x81"
                  "cran 2024.mov");
    dir.writeFile("home/Pictures/IMG_1.png");
}

TEST(LibraryScanner, CataloguesWhatTheLibraryShows) {
    TempDir dir;
    makeHome(dir);
    const LibraryScanner::Result result = scanner(dir).scan(homeRoots(dir));
    const QMap<QByteArray, LibraryFile> files = byPath(dir, result);
    // The order is that of the bytes, so Node_Modules comes before caf\xe9, as upper-case letters
    // have lower codes.
    EXPECT_EQ(files.keys(), (QList<QByteArray>{
                                "home/Desktop/a/b/report.docx",
                                "home/Desktop/notes.xyz",
                                "home/Documents/Node_Modules/kept.pdf",
                                QByteArray("home/Documents/caf\xe9 menu.pdf"),
                                "home/Downloads/setup.xyz",
                                "home/Downloads/sub/paper.pdf",
                                "home/Downloads2/elsewhere.pdf",
                                "home/Pictures/Capture d'e\xcc\x81"
                                "cran 2024.mov",
                                "home/Pictures/IMG_1.png",
                                "home/Pictures/Screenshot 2024-05-01 at 10.00.00.pdf",
                                "home/Pictures/Screenshot 2024-05-01 at 10.00.00.png",
                            }));
    EXPECT_TRUE(result.unreadable.isEmpty());
    EXPECT_FALSE(result.truncated);

    const LibraryFile report = files.value("home/Desktop/a/b/report.docx");
    EXPECT_EQ(report.kind, LibraryKind::documents);
    EXPECT_EQ(report.bytes, 12);
    EXPECT_EQ(report.name, QStringLiteral("report.docx"));
    EXPECT_FALSE(report.inDownloads);
    EXPECT_EQ(files.value("home/Desktop/notes.xyz").kind, LibraryKind::other);
    EXPECT_EQ(files.value("home/Downloads/setup.xyz").kind, LibraryKind::other);

    // Inside Downloads at any depth, but not a folder whose name merely starts the same.
    EXPECT_TRUE(files.value("home/Downloads/setup.xyz").inDownloads);
    EXPECT_TRUE(files.value("home/Downloads/sub/paper.pdf").inDownloads);
    EXPECT_FALSE(files.value("home/Downloads2/elsewhere.pdf").inDownloads);

    // Screenshots by name, pictures and videos only, decomposed accents too.
    EXPECT_TRUE(files.value("home/Pictures/Screenshot 2024-05-01 at 10.00.00.png").isScreenshot);
    EXPECT_FALSE(files.value("home/Pictures/Screenshot 2024-05-01 at 10.00.00.pdf").isScreenshot);
    EXPECT_TRUE(files
                    .value("home/Pictures/Capture d'e\xcc\x81"
                           "cran 2024.mov")
                    .isScreenshot);
    EXPECT_FALSE(files.value("home/Pictures/IMG_1.png").isScreenshot);

    // A name that is not UTF-8 keeps its bytes.
    const LibraryFile cafe = files.value(QByteArray("home/Documents/caf\xe9 menu.pdf"));
    EXPECT_EQ(FileName::encode(cafe.path), dir.path(QByteArray("home/Documents/caf\xe9 menu.pdf")));
    EXPECT_FALSE(cafe.isCloudOnly);
    EXPECT_FALSE(cafe.lastOpened.has_value());
}

TEST(LibraryScanner, DatesComeFromTheFileStatus) {
    TempDir dir;
    const QByteArray path = dir.writeFile("home/Documents/old.pdf", "x");
    // The pair holds the access time and then the modification time; the half second shows that
    // fractions survive. The kernel stamps the status change itself during the call, so that time
    // is the present while the content dates from 2001.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    const LibraryScanner::Result result = scanner(dir).scan({text(dir.path("home/Documents"))});
    ASSERT_EQ(result.files.size(), 1);
    const LibraryFile& file = result.files[0];
    EXPECT_EQ(file.modified, Date::fromUnix(int64_t(1000000000), int64_t(500000000)));
    // Arrival in the folder: the status change, later than the old content date.
    EXPECT_GT(file.added, file.modified);
    EXPECT_EQ(file.date(), file.added);
}

TEST(LibraryScanner, OverlappingRootsCatalogueEachFileOnce) {
    TempDir dir;
    makeHome(dir);
    const QStringList once = homeRoots(dir);
    const qsizetype expected = scanner(dir).scan(once).files.size();
    QStringList roots = once;
    // Downloads is now given twice, home encloses all the other roots, and Documents also comes
    // with a trailing slash. None of these may add to the count.
    roots.prepend(text(dir.path("home/Downloads")));
    roots.append(text(dir.path("home")));
    roots.append(text(dir.path("home/Documents/")));
    const LibraryScanner::Result result = scanner(dir).scan(roots);
    EXPECT_EQ(result.files.size(), expected);
    QSet<QString> paths;
    for (const LibraryFile& file : result.files)
        paths.insert(file.path);
    // Equal totals could still hide one file doubled and another lost; distinct paths rule that
    // out.
    EXPECT_EQ(paths.size(), result.files.size());
}

TEST(LibraryScanner, DownloadsAndEverythingFoldersAreResolved) {
    // The folders are given through links; the roots are walked by their real paths.
    TempDir dir;
    dir.writeFile("home/real-downloads/setup.xyz");
    dir.writeFile("home/real-desk/todo.xyz");
    dir.makeSymlink("home/Downloads", "real-downloads");
    dir.makeSymlink("home/Desktop", "real-desk");
    const LibraryScanner::Result result =
        scanner(dir).scan({text(dir.path("home/real-downloads")), text(dir.path("home/real-desk"))});
    const QMap<QByteArray, LibraryFile> files = byPath(dir, result);
    // Neither file has a known kind, so both would be missing if the scanner compared the link
    // paths with the real ones.
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files.value("home/real-downloads/setup.xyz").inDownloads);
    EXPECT_FALSE(files.value("home/real-desk/todo.xyz").inDownloads);
}

TEST(LibraryScanner, RootsThatCannotBeListed) {
    TempDir dir;
    dir.writeFile("home/Documents/a.pdf");
    const QString file = text(dir.writeFile("home/not-a-folder"));
    const QString missing = text(dir.path("home/missing"));
    const LibraryScanner::Result result =
        scanner(dir).scan({missing, file, text(dir.path("home/Documents"))});
    // A missing root is passed over silently, while a root that exists but isn't a folder is
    // reported. Neither keeps the next root from being scanned.
    EXPECT_EQ(result.unreadable, QStringList{file});
    EXPECT_EQ(result.files.size(), 1);
}

TEST(LibraryScanner, StaysOnEachRootsFileSystem) {
    TempDir dir;
    dir.writeFile("home/Documents/own.pdf");
    const QByteArray target = dir.makeFolder("home/Documents/mounted");
    if (::mount("none", target.constData(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "mounting needs privilege";
    // Written after mounting, so the file lies on the tmpfs and not in the folder beneath. The
    // mount has to stay until both scans are done, as the second one reads from it.
    dir.writeFile("home/Documents/mounted/inside.pdf");
    const LibraryScanner::Result inDocuments = scanner(dir).scan({text(dir.path("home/Documents"))});
    const LibraryScanner::Result ofMount = scanner(dir).scan({text(target)});
    ::umount2(target.constData(), MNT_DETACH);
    EXPECT_EQ(byPath(dir, inDocuments).keys(), QList<QByteArray>{"home/Documents/own.pdf"});
    // A mount given as a root is walked.
    EXPECT_EQ(ofMount.files.size(), 1);
}

// Files go into folders of a hundred: number 250 becomes f2/250.pdf, and 1234 files fill f0 to
// f12.
void makeFiles(const TempDir& dir, int count) {
    for (int i = 0; i < count; ++i)
        dir.writeFile("home/Documents/f" + QByteArray::number(i / 100) + "/" + QByteArray::number(i) +
                      ".pdf");
}

TEST(LibraryScanner, LimitProgressAndCancellation) {
    struct Case {
        int files;
        qsizetype limit;
        int cancelAfter; // entries asked about before the scan is cancelled; 0: never
        qsizetype expectedFiles;
        bool truncated;
        QList<qsizetype> progress;
    };
    // Progress comes after each 500 files and once more at the end, unless that total was just
    // reported: 1234 files give 500, 1000, 1234, but 1000 files give 500, 1000. Reaching the limit
    // counts as truncated even if no file is left over. A cancelled scan makes no closing report
    // and isn't marked truncated.
    const Case cases[] = {
        {3000, 1000, 0, 1000, true, {500, 1000}},
        {1234, 200000, 0, 1234, false, {500, 1000, 1234}},
        {1000, 1000, 0, 1000, true, {500, 1000}},
        {1234, 200000, 700, -1, false, {500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " files, limit " << c.limit);
        TempDir dir;
        makeFiles(dir, c.files);
        QList<qsizetype> progress;
        int asked = 0;
        // With cancelAfter at 700 the answer turns true at question 701 and stays so. At 0 the
        // condition stops early and nothing is counted.
        const auto isCancelled = [&] { return c.cancelAfter && ++asked > c.cancelAfter; };
        const LibraryScanner::Result result =
            scanner(dir, c.limit).scan({text(dir.path("home/Documents"))}, isCancelled, [&](qsizetype n) {
                progress.append(n);
            });
        // The -1 of the cancelled case stands for bounds in place of an exact count: past the one
        // report at 500, but short of all 1234.
        if (c.expectedFiles >= 0) {
            EXPECT_EQ(result.files.size(), c.expectedFiles);
        } else {
            // Stopped within one entry: the folders already listed, nothing more.
            EXPECT_GT(result.files.size(), 500);
            EXPECT_LT(result.files.size(), c.files);
        }
        EXPECT_EQ(result.truncated, c.truncated);
        EXPECT_EQ(progress, c.progress);
    }
}

} // namespace
