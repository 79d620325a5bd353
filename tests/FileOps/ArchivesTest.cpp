/*
 * Runs Archives against real files in temporary folders: a test lays out files or builds an
 * archive, compresses or expands, then compares what is on disk with the steps and failures of the
 * returned record. The early tests cover naming, refused entries, modes and the trash. The later
 * ones kill an expansion or a compression part way and check that launch recovery leaves either
 * nothing or a complete result. The tests share process-wide state, namely the directory of
 * ScratchJournal and the umask, so a test that changes either puts it back before it ends.
 */
#include "ArchivesTestSupport.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/JsonWriter.h"

#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QUuid>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::archivetest;

namespace {

// Expansions here keep their journal in a folder of their own, so that the
// support folder's Journal holds only what the journal tests put there.
class ScratchJournalFolder : public ::testing::Environment {
    // GoogleTest calls this once before the first test, so expansions find their journal directory
    // already set.
    void SetUp() override { ScratchJournal::setDirectory(test::runFolder() + "/scratch-journal"); }
};
// Initialising this variable registers the environment before main runs. GoogleTest takes
// ownership of the object and deletes it, so nothing here may delete it.
const auto* const journalFolder = ::testing::AddGlobalTestEnvironment(new ScratchJournalFolder);

} // namespace

TEST(Archives, NamesTellArchivesAndTheFolderTheyExpandInto) {
    struct Case {
        const char* name;
        bool archive;
        // The name without its suffix, where a double suffix such as .TAR.GZ goes as a whole and
        // letter case doesn't matter. A name that is no archive loses only its last suffix:
        // data.gz.txt gives data.gz.
        const char* wrapper;
    } cases[] = {
        {"report.TAR.GZ", true, "report"},
        {"a.tar.xz", true, "a"},
        {"b.tbz2", true, "b"},
        {"c.7z", true, "c"},
        {"Book.EPUB", true, "Book"},
        {"Backup.TGZ", true, "Backup"},
        {"a.b.rar", true, "a.b"},
        {"notes.txt", false, "notes"},
        {"data.gz.txt", false, "data.gz"},
    };
    for (const Case& c : cases) {
        // Nothing exists at these paths, so the answer has to come from the name alone.
        EXPECT_EQ(Archives::isArchive(QUrl::fromLocalFile(QStringLiteral("/x/") + QLatin1String(c.name))),
                  c.archive)
            << c.name;
        EXPECT_EQ(Archives::wrapperName(QLatin1String(c.name)), QLatin1String(c.wrapper)) << c.name;
    }
    struct Path {
        const char* path;
        // True when the path names something below the folder it is expanded into. "a/../../b"
        // climbs one level too far, and "./" and ".//." name the folder itself, so they are
        // refused. The dots in "a..b" are merely part of a name.
        bool safe;
    } paths[] = {{"a/b.txt", true},      {"./a", true},   {"../a", false}, {"a/../../b", false},
                 {"/etc/passwd", false}, {"", false},     {"./", false},   {"a..b", true},
                 {".", false},           {".//.", false}, {"a/./b", true}};
    for (const Path& p : paths)
        EXPECT_EQ(Archives::isSafeEntryPath(p.path), p.safe) << p.path;
}

TEST(Archives, CompressAndExpandRoundTripWithFreeNames) {
    test::TempDir dir;
    dir.writeFile("Photos/a.jpg", "A");
    dir.writeFile("Photos/deep/b.jpg", "B");
    dir.makeSymlink("Photos/link", "a.jpg");
    // Photos.zip and Photos 2.zip are both taken, so compressing Photos has to arrive at Photos
    // 3.zip and leave these two alone.
    dir.writeFile("Photos.zip", "old");
    dir.writeFile("Photos 2.zip", "old");
    const QByteArray odd("caf\xe9"); // not UTF-8
    dir.writeFile(odd, "latin");

    auto record = Archives::compress({dir.url("Photos", true)});
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(FileUrl::path(record->steps().first().url()), dir.path("Photos 3.zip"));
    // A single item keeps its whole name, extension included, in front of .zip; several items
    // share the name Archive.zip.
    EXPECT_EQ(Archives::archiveURL({dir.url("one.txt")}, dir.url("", true)), dir.url("one.txt.zip"));
    EXPECT_EQ(Archives::archiveURL({dir.url("a"), dir.url("b")}, dir.url("", true)), dir.url("Archive.zip"));

    // Expanding next to the folder it came from: the keep-both name.
    auto expanded = Archives::expand(dir.url("Photos 3.zip"));
    ASSERT_EQ(expanded->steps().size(), 1);
    // The result is named after the single top-level item in the archive, Photos, and not after
    // Photos 3.zip. Photos is still there, so the next free name is Photos 2.
    EXPECT_EQ(FileUrl::path(expanded->steps().first().url()).chopped(0), dir.path("Photos 2"));
    EXPECT_EQ(read(dir.path("Photos 2/deep/b.jpg")), "B");
    // readlink writes no terminating zero. The zeroed buffer supplies it for a target as short as
    // this one.
    char target[64] = {};
    ASSERT_GT(::readlink(dir.path("Photos 2/link").constData(), target, sizeof target), 0);
    EXPECT_STREQ(target, "a.jpg");
    EXPECT_TRUE(expanded->failures().isEmpty());

    // Several items, one of them named in bytes that aren't UTF-8.
    auto several = Archives::compress({dir.url(odd), dir.url("Photos/a.jpg")});
    EXPECT_EQ(FileUrl::path(several->steps().first().url()), dir.path("Archive.zip"));
    auto back = Archives::expand(dir.url("Archive.zip"));
    // Two top-level items don't go loose into the folder: they get a wrapper named after the
    // archive.
    EXPECT_EQ(FileUrl::path(back->steps().first().url()), dir.path("Archive"));
    EXPECT_EQ(read(dir.path("Archive/" + odd)), "latin");
    for (const QString& name : namesIn(dir))
        EXPECT_FALSE(name.startsWith(QStringLiteral(".kestrove-"))) << name.toStdString();

    // An empty selection is refused, and so are two items from different folders that share the
    // name a.jpg, since they would take the same place in the archive.
    EXPECT_THROW(Archives::compress({}), ArchiveError);
    EXPECT_THROW(Archives::compress({dir.url("Photos/a.jpg"), dir.url("Photos 2/a.jpg")}), ArchiveError);
}

TEST(Archives, ExpandingPlacesOneItemOrAWrapperWithoutTheMacFolders) {
    test::TempDir dir;
    // Apart from __MACOSX this archive has two top-level items, so it needs the wrapper Pack, and
    // the __MACOSX folder must not show up in it.
    writeArchive(dir.path("Pack.zip"), {{"a.txt", "a"}, {"b.txt", "b"}, {"__MACOSX/._a.txt", "x"}}, true);
    // Everything here sits below the one folder Docs, so no wrapper is made. As the test also
    // creates a Docs beside the archive, the expanded one becomes Docs 2.
    writeArchive(dir.path("docs.tar.gz"), {{"Docs/", {}, 'd'}, {"Docs/read.me", "r"}});
    writeArchive(dir.path("empty.tar"), {});
    dir.makeFolder("Docs");

    Archives::expand(dir.url("Pack.zip"));
    EXPECT_EQ(namesIn(dir, "Pack"), (QStringList{"a.txt", "b.txt"}));
    auto docs = Archives::expand(dir.url("docs.tar.gz"));
    EXPECT_EQ(FileUrl::path(docs->steps().first().url()), dir.path("Docs 2"));
    EXPECT_EQ(read(dir.path("Docs 2/read.me")), "r");
    // An archive without entries is no error: an exception here would fail the test.
    Archives::expand(dir.url("empty.tar"));
    EXPECT_TRUE(namesIn(dir, "empty").isEmpty());

    // Into another folder.
    dir.makeFolder("out");
    Archives::expand(dir.url("Pack.zip"), dir.url("out", true));
    EXPECT_EQ(namesIn(dir, "out/Pack"), (QStringList{"a.txt", "b.txt"}));
}

TEST(Archives, HostileEntriesAreLeftOutAndReportedAndTheRestIsExpanded) {
    test::TempDir dir;
    dir.makeFolder("outside");
    dir.makeFolder("in");
    // The entries try to get out by "..", by an absolute path, by writing through a symbolic link
    // and by a hard link. Seen from in/evil, the target ../../outside/victim is the file victim
    // written below, so a hard link made there would reach a file that really exists.
    writeArchive(dir.path("in/evil.tar"), {
                                              {"ok.txt", "fine"},
                                              {"../escaped.txt", "x"},
                                              {"a/../../escaped2.txt", "x"},
                                              {dir.path("outside/absolute.txt"), "x"},
                                              {"link", dir.path("outside"), 'l'},
                                              {"link/through.txt", "x"},
                                              {"hard", "../../outside/victim", 'h'},
                                          });
    dir.writeFile("outside/victim", "keep");
    auto record = Archives::expand(dir.url("in/evil.tar"));
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(FileUrl::path(record->steps().first().url()), dir.path("in/evil"));
    EXPECT_EQ(read(dir.path("in/evil/ok.txt")), "fine");
    EXPECT_EQ(namesIn(dir, "outside"), (QStringList{"victim"}));
    EXPECT_EQ(read(dir.path("outside/victim")), "keep");
    // From in/evil, "../escaped.txt" would land in the folder in, and one level further up would
    // be the test folder, so both places are checked.
    EXPECT_FALSE(exists(dir.path("escaped.txt")));
    EXPECT_FALSE(exists(dir.path("in/escaped.txt")));
    // Five of the seven entries fail: the two with "..", the absolute path, the file behind the
    // link, and the hard link. The symbolic link itself is not counted as a failure; only writing
    // through it is refused.
    EXPECT_EQ(record->failures().size(), 5);
    for (const auto& failure : record->failures())
        EXPECT_TRUE(failure.reason.contains(QStringLiteral("left out")));
}

TEST(Archives, ExpandAllCollectsEveryArchiveAndFailsOnlyTheDamagedOne) {
    test::TempDir dir;
    dir.makeFolder("f");
    writeArchive(dir.path("f/one.zip"), {{"one.txt", "1"}}, true);
    writeArchive(dir.path("f/two.tar"), {{"two.txt", "2"}});
    dir.writeFile("f/broken.zip", "this is not a zip");
    dir.writeFile("f/plain.txt", "p");
    dir.makeFolder("trash");
    // With true as the second argument, an archive goes to the given trash folder once it has been
    // expanded.
    auto record = Archives::expandAll(dir.url("f", true), true, TrashCan::folder(dir.url("trash", true)));
    int created = 0, trashed = 0;
    for (const auto& step : record->steps()) {
        // The comparison yields 0 or 1, so each sum counts the steps of one kind.
        created += step.type == OperationRecord::Step::Case::created;
        trashed += step.type == OperationRecord::Step::Case::trashed;
    }
    EXPECT_EQ(created, 2);
    EXPECT_EQ(trashed, 2);
    // broken.zip counts as an archive by its name and then fails to open. plain.txt is never
    // tried, so it gives no failure.
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(record->failures().first().url, dir.url("f/broken.zip"));
    // one.zip holds a single file, which is put straight into f without a wrapper.
    EXPECT_EQ(read(dir.path("f/one.txt")), "1");
    EXPECT_TRUE(exists(dir.path("f/broken.zip")));
    EXPECT_FALSE(exists(dir.path("f/one.zip")));
    // A folder that doesn't exist gives an empty record and no exception.
    EXPECT_TRUE(Archives::expandAll(dir.url("missing", true), false, TrashCan::folder(dir.url("trash", true)))
                    ->isEmpty());
}

// Plain text named like an archive is no archive: the formats read from
// text are taken only from a name that says so, and the expansion fails
// without leaving anything behind.
TEST(Archives, TextNamedLikeAnArchiveIsRefused) {
    // The third text has the shape of an mtree line, a name followed by keyword=value, so a reader
    // that goes by content alone could take it for a list of files.
    const QByteArray texts[] = {"notes\n", "Shopping list\nmilk eggs bread\n", "report.txt type=file\n",
                                "garbage garbage garbage"};
    for (const char* name : {"notes.tar", "list.7z", "old.cpio", "backup.zip"})
        for (const QByteArray& text : texts) {
            // Each pair of name and text gets a new folder, so the list of names below shows
            // exactly what that one failed expansion left: the archive and nothing else.
            test::TempDir dir;
            dir.writeFile(name, text);
            EXPECT_THROW(Archives::expand(dir.url(name)), ArchiveError) << name << ": " << text.constData();
            EXPECT_EQ(namesIn(dir, ""), QStringList{QString::fromUtf8(name)}) << name << ": " << text.constData();
        }
    // A list that is named as one is read as one.
    test::TempDir dir;
    dir.writeFile("tree.mtree", "#mtree\nfolder type=dir mode=0755\n");
    Archives::expand(dir.url("tree.mtree"));
    EXPECT_EQ(namesIn(dir, ""), (QStringList{"folder", "tree.mtree"}));
}

TEST(Archives, BrowsingCopyIsReadOnlyAndKeyedByTheArchivesIdentity) {
    test::TempDir dir;
    writeArchive(dir.path("a.zip"), {{"f.txt", "1"}}, true);
    const QUrl cache = dir.url("cache", true);
    const QUrl first = Archives::unpackForBrowsing(dir.url("a.zip"), cache);
    EXPECT_EQ(read(FileUrl::path(first) + "/f.txt"), "1");
    struct stat st;
    ASSERT_EQ(::stat((FileUrl::path(first) + "/f.txt").constData(), &st), 0);
    // None of the three write bits, for owner, group and others, may be set.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // While the archive is unchanged, asking again gives the same folder.
    EXPECT_EQ(Archives::unpackForBrowsing(dir.url("a.zip"), cache), first);
    // A changed archive gets a copy of its own.
    writeArchive(dir.path("a.zip"), {{"f.txt", "2"}, {"g.txt", "3"}}, true);
    const QUrl second = Archives::unpackForBrowsing(dir.url("a.zip"), cache);
    EXPECT_NE(second, first);
    EXPECT_EQ(read(FileUrl::path(second) + "/g.txt"), "3");
    // The keys differ in their last number only, and that must be enough to tell two archives
    // apart.
    EXPECT_NE(Archives::browseKey("/a", 1, 2, 3), Archives::browseKey("/a", 1, 2, 4));
    EXPECT_THROW(Archives::unpackForBrowsing(dir.url("missing.zip"), cache), Error);
}

TEST(Archives, HardLinksToExpandedFilesBecomeLinksAndOthersAreLeftOutWithTheirReason) {
    test::TempDir dir;
    // Hard links name their target by its path in the archive, and a leading "./" makes no
    // difference. through.txt is refused because its target path runs through the symbolic link
    // ln, even though sub/b.txt is there. ahead.txt is refused because later.txt comes after it
    // and is not yet expanded.
    writeArchive(dir.path("links.tar"), {
                                            {"a.txt", "shared"},
                                            {"sub/", {}, 'd'},
                                            {"sub/b.txt", "a.txt", 'h'},
                                            {"./c.txt", "./sub/b.txt", 'h'},
                                            {"ln", "sub", 'l'},
                                            {"through.txt", "ln/b.txt", 'h'},
                                            {"ahead.txt", "later.txt", 'h'},
                                            {"later.txt", "l"},
                                            {"out.txt", "../a.txt", 'h'},
                                        });
    const OperationRecordPtr record = Archives::expand(dir.url("links.tar"));
    const struct stat a = test::statOf(dir.path("links/a.txt"));
    for (const char* link : {"links/sub/b.txt", "links/c.txt"}) {
        const struct stat st = test::statOf(dir.path(link));
        // The same inode number shows a real link; equal content alone would also fit a copy.
        EXPECT_EQ(st.st_ino, a.st_ino) << link;
        EXPECT_EQ(read(dir.path(link)), "shared") << link;
    }
    // Three names share the file: a.txt, sub/b.txt and c.txt. The refused links must not have
    // raised the count.
    EXPECT_EQ(a.st_nlink, 3u);
    EXPECT_FALSE(exists(dir.path("links/through.txt")));
    EXPECT_FALSE(exists(dir.path("links/ahead.txt")));
    QStringList reasons;
    for (const auto& failure : record->failures())
        reasons.append(failure.reason);
    // The comparison includes the order, so failures have to be reported in the order of the
    // entries.
    EXPECT_EQ(reasons, (QStringList{
                           "“through.txt” was left out: the file it links to isn't among the expanded files.",
                           "“ahead.txt” was left out: the file it links to isn't among the expanded files.",
                           "“out.txt” was left out: it links to a file outside the folder.",
                       }));
}

TEST(Archives, ASecondEntryOfATakenNameIsReportedAsLeftOut) {
    test::TempDir dir;
    // The first entry to take a name keeps it, whether it is a file, a named folder or a folder
    // implied by a longer path such as x/y.txt. Spellings like "./a.txt" and "a.txt/" count as the
    // same name as a.txt, and so does a hard link from a.txt to itself.
    writeArchive(dir.path("twice.tar"), {
                                            {"a.txt", "first"},
                                            {"./a.txt", "second"},
                                            {"d/", {}, 'd'},
                                            {"d/in.txt", "in"},
                                            {"d/", {}, 'd'}, // a folder given twice is one folder
                                            {"d", "a file over the folder"},
                                            {"x/y.txt", "y"},
                                            {"x", "a file over an implied folder"},
                                            {"a.txt/", {}, 'd'},
                                            {"a.txt", "a.txt", 'h'},
                                        });
    const OperationRecordPtr record = Archives::expand(dir.url("twice.tar"));
    EXPECT_EQ(read(dir.path("twice/a.txt")), "first");
    EXPECT_EQ(read(dir.path("twice/d/in.txt")), "in");
    EXPECT_EQ(read(dir.path("twice/x/y.txt")), "y");
    QStringList names;
    for (const auto& failure : record->failures()) {
        EXPECT_TRUE(
            failure.reason.endsWith("was left out: an earlier entry of the archive has the same name."))
            << failure.reason.toStdString();
        // A reason starts with the entry's name in curly quotes. Cutting at the closing quote
        // leaves “./a.txt, and mid(1) drops the opening quote.
        names.append(failure.reason.section(QChar(u'”'), 0, 0).mid(1));
    }
    // Names are reported as the archive spells them. The repeated "d/" is missing from this list
    // because it is no conflict.
    EXPECT_EQ(names, (QStringList{"./a.txt", "d", "x", "a.txt/", "a.txt"}));
}

// Devices and pipes in an archive are left out and named; the files beside
// them are expanded.
TEST(Archives, DevicesAndPipesAreLeftOutAndReported) {
    test::TempDir dir;
    writeArchive(dir.path("dev.tar"), {
                                          {"ok.txt", "fine"},
                                          {"also.txt", "too"},
                                          {"null", {}, 'c'},
                                          {"disk", {}, 'b'},
                                          {"pipe", {}, 'p'},
                                      });
    auto record = Archives::expand(dir.url("dev.tar"));
    EXPECT_EQ(read(dir.path("dev/ok.txt")), "fine");
    EXPECT_EQ(read(dir.path("dev/also.txt")), "too");
    for (const char* name : {"dev/null", "dev/disk", "dev/pipe"})
        EXPECT_FALSE(exists(dir.path(name))) << name;
    ASSERT_EQ(record->failures().size(), 3);
    for (const auto& failure : record->failures())
        EXPECT_TRUE(failure.reason.endsWith(QStringLiteral("devices and pipes are not expanded.")))
            << failure.reason.toStdString();
}

TEST(Archives, ModesFromTheArchivePassThroughTheUmask) {
    test::TempDir dir;
    // The modes include bits that the masks below take away, and setuid carries 04000 on top of
    // 0755, a bit that must not reach the disk.
    writeArchive(dir.path("modes.tar"), {
                                            {"open/", {}, 'd', 0777},
                                            {"open/run.sh", "#!", 'f', 0777},
                                            {"open/data", "d", 'f', 0666},
                                            {"open/private", "p", 'f', 0600},
                                            {"open/setuid", "s", 'f', 04755},
                                        });
    // The umask can only be read by setting it, so this call serves to learn the old value, which
    // is put back at the end.
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        // All entries lie below the one folder open, so no wrapper is added, and a new folder for
        // each mask keeps the paths the same every time.
        test::TempDir out;
        Archives::expand(dir.url("modes.tar"), out.url({}, true));
        const struct {
            const char* path;
            mode_t mode;
        } cases[] = {{"open", 0777},
                     {"open/run.sh", 0777},
                     {"open/data", 0666},
                     {"open/private", 0600},
                     {"open/setuid", 0755}};
        // The expected mode is the archive's mode without the masked bits: under 077, 0777 becomes
        // 0700 and 0666 becomes 0600. An ASSERT in this loop would return from the test before the
        // umask is restored.
        for (const auto& c : cases)
            EXPECT_EQ(test::statOf(out.path(c.path)).st_mode & 07777, c.mode & ~mask) << c.path;
    }
    ::umask(saved);
}

TEST(Archives, ExtractAndTrashKeepsEveryArchiveThatLeftEntriesOut) {
    test::TempDir dir;
    dir.makeFolder("f");
    // The hard link can be made, so nothing of this archive is left out and it may go to the
    // trash. The other two each lose one entry, and trashing them would lose the only copy of it.
    writeArchive(dir.path("f/linked.tar"), {{"a.txt", "a"}, {"b.txt", "a.txt", 'h'}});
    writeArchive(dir.path("f/twice.tar"), {{"t.txt", "1"}, {"t.txt", "2"}});
    writeArchive(dir.path("f/unsafe.tar"), {{"u.txt", "u"}, {"../u.txt", "x"}});
    dir.makeFolder("trash");
    const OperationRecordPtr record =
        Archives::expandAll(dir.url("f", true), true, TrashCan::folder(dir.url("trash", true)));
    QList<QUrl> trashed;
    for (const auto& step : record->steps())
        if (step.type == OperationRecord::Step::Case::trashed) trashed.append(step.original());
    EXPECT_EQ(trashed, QList<QUrl>{dir.url("f/linked.tar")});
    EXPECT_TRUE(exists(dir.path("f/twice.tar")));
    EXPECT_TRUE(exists(dir.path("f/unsafe.tar")));
    EXPECT_EQ(read(dir.path("f/linked/b.txt")), "a");
    // A set, because neither the order in which the archives are handled nor several failures for
    // one archive matter here.
    QSet<QUrl> failed;
    for (const auto& failure : record->failures())
        failed.insert(failure.url);
    EXPECT_EQ(failed, (QSet<QUrl>{dir.url("f/twice.tar"), dir.url("f/unsafe.tar")}));
}

namespace {

// Every file, folder and link below a folder: path → content (a link's
// target, "/" for a folder).
QMap<QString, QByteArray> tree(const QByteArray& folder) {
    QMap<QString, QByteArray> found;
    const QString root = QString::fromLocal8Bit(folder);
    // System makes the listing include links whose target is missing. Without FollowSymlinks the
    // iterator doesn't enter linked folders, so a link appears once, as itself.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Drops the root and the slash after it, so trees from different places can be compared.
        // The folder must be passed without a trailing slash.
        const QString relative = path.mid(root.size() + 1);
        // Links have to be tested first, because isDir follows a link and would record one to a
        // folder as a folder.
        if (info.isSymLink()) {
            char target[256] = {};
            const ssize_t n = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
            // readlink returns -1 on failure; the clamp turns that into an empty target where a
            // negative length would be misread.
            found.insert(relative, QByteArray(target, int(std::max<ssize_t>(n, 0))));
        } else if (info.isDir()) {
            found.insert(relative, "/");
        } else {
            found.insert(relative, test::readFile(path.toLocal8Bit()));
        }
    }
    return found;
}

} // namespace

TEST(Archives, LaunchRecoveryRemovesOnlyTheStagingFoldersItsEntriesName) {
    test::TempDir dir;
    const QByteArray journal = dir.makeFolder("journal");
    // The journal directory is shared by the whole process. It is kept here and set back in the
    // last line, so later tests don't write into a folder that is gone.
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal);
    dir.makeFolder("dest/Photos");
    // Writes the entry straight to a file named after its id, without ScratchJournal::begin, the
    // way a process that has died leaves it behind.
    const auto entryFor = [&](const QUuid& id, const QByteArray& staging) {
        ScratchJournal::Entry entry;
        entry.id = id;
        entry.staging = dir.path(staging);
        entry.started = Date::now();
        dir.writeFile("journal/" + id.toString(QUuid::WithoutBraces).toLatin1() + ".json", entry.toJson());
    };
    const QUuid ours = QUuid::createUuid();
    dir.writeFile("dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, ours) + "/half.txt",
                  "half");
    entryFor(ours, "dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, ours));
    // An entry naming a user's folder, and a staging name no entry names.
    entryFor(QUuid::createUuid(), "dest/Photos");
    const QByteArray stray =
        "dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, QUuid::createUuid());
    dir.makeFolder(stray);
    // An entry of an expansion still running (its file locked) is left alone.
    const ScratchJournal::Entry running =
        ScratchJournal::begin(dir.path("dest"), TemporaryNames::expandingPrefix);
    dir.makeFolder("dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, running.id));

    // Only the folder of ours is removed. Photos has an entry but no staging name, the stray has
    // the name but no entry, and the running one is still locked.
    EXPECT_EQ(ScratchJournal::recover(), 1);
    EXPECT_FALSE(
        exists(dir.path("dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, ours))));
    EXPECT_TRUE(exists(dir.path("dest/Photos")));
    EXPECT_TRUE(exists(dir.path(stray)));
    EXPECT_TRUE(exists(running.staging));
    // The entry that named Photos is gone from the journal although its folder was kept, so a
    // refused entry isn't tried again at every launch.
    EXPECT_EQ(namesIn(dir, "journal"), QStringList{JsonWriter::uuidText(running.id) + ".json"});
    ScratchJournal::end(running);
    EXPECT_TRUE(namesIn(dir, "journal").isEmpty());
    ScratchJournal::setDirectory(previous);
}

TEST(Archives, AnExpansionKilledAtAnyPointLeavesNothingOrTheWholeResultAfterLaunchRecovery) {
    test::TempDir dir;
    QList<Item> items;
    for (int i = 0; i < 240; ++i) {
        const QByteArray n = QByteArray::number(i);
        // A folder entry comes before each block of 40 photos, which makes six: part0, part40 and
        // so on up to part200.
        if (i % 40 == 0) items.append({"Album/part" + n + "/", {}, 'd'});
        // The integer division rounds down to the start of the block: photo87 goes into part80,
        // since 87 / 40 * 40 is 80. Every 60th photo is 1 MiB, so that a kill can also fall in the
        // middle of one file.
        items.append({"Album/part" + QByteArray::number(i / 40 * 40) + "/photo" + n + ".jpg",
                      QByteArray(i % 60 == 0 ? 1 << 20 : 2000, char('a' + i % 26))});
    }
    // Files and folders alone are written on several threads at once; links
    // make the expansion go one entry after the other.
    writeArchive(dir.path("Album.zip"), items, true);
    items.append({"Album/cover.jpg", "Album/part0/photo0.jpg", 'h'});
    items.append({"Album/latest", "part200", 'l'});
    writeArchive(dir.path("Album.tar"), items);
    // 247 is 240 photos, six part folders and Album itself, which no entry names. The tar adds
    // cover.jpg and latest, hence 249.
    for (const auto& [name, entries] : {std::pair{"Album.zip", 247}, std::pair{"Album.tar", 249}}) {
        SCOPED_TRACE(name);
        const QByteArray archive = dir.path(name);
        const QByteArray archiveBytes = test::readFile(archive);
        const QByteArray prefix = QByteArray(name) + "-";
        int run = 0;
        const qint64 took = durationOf([&] {
            // Counting the runs gives each call an empty folder. The first, reference0, becomes
            // the complete result that the later ones are compared with.
            const QByteArray folder = dir.makeFolder(prefix + "reference" + QByteArray::number(run++));
            Archives::expand(dir.url(name), FileUrl::fromPath(folder, true));
        });
        const QMap<QString, QByteArray> whole = tree(dir.path(prefix + "reference0"));
        ASSERT_EQ(whole.size(), entries);

        int round = 0;
        // Both lambdas below capture out by reference: the check points it to a new empty folder,
        // and the next expansion then writes there.
        QByteArray out = dir.makeFolder(prefix + "out0");
        const int kills = killAtRandomPoints(
            took, 25, [&] { Archives::expand(dir.url(name), FileUrl::fromPath(out, true)); },
            [&](bool) {
                // A staging folder that recovery missed would appear in this list beside Album or
                // in its place.
                const QList<QByteArray> names = test::namesIn(out);
                EXPECT_TRUE(names.isEmpty() || names == QList<QByteArray>{"Album"})
                    << names.join(' ').constData();
                if (names == QList<QByteArray>{"Album"}) {
                    // Once the name Album is visible its content must be complete, which holds
                    // only if the folder gets its name after everything has been written.
                    EXPECT_EQ(tree(out), whole);
                }
                EXPECT_EQ(test::readFile(archive), archiveBytes);
                out = dir.makeFolder(prefix + "out" + QByteArray::number(++round));
            });
        // A run that finishes before its kill shows nothing about interruption, so enough of them
        // must really have been killed.
        EXPECT_GE(kills, 20);
    }
}

TEST(Archives, ManyFilesExpandWholeWithTheirFoldersModesAndTimes) {
    // Enough files to be written on several threads: in folders the archive
    // names before them (one read-only), in a folder it never names, and
    // under a name that is not UTF-8.
    test::TempDir dir;
    // Pack/locked is read-only in the archive, yet files have to be created in it. Its mode can
    // therefore be applied only after they are written.
    QList<Item> items{{"Pack/", {}, 'd'}, {"Pack/locked/", {}, 'd', 0555}};
    QMap<QString, QByteArray> expected{{"Pack", "/"}, {"Pack/locked", "/"}, {"Pack/implied", "/"}};
    // This name can't be turned into a QString and back without loss, so it stays out of expected
    // and is read by its bytes further down.
    const QByteArray odd = "Pack/locked/odd\xff.txt";
    items.append({odd, "odd bytes"});
    for (int i = 0; i < 300; ++i) {
        // The files rotate through the three folders, 100 in each: file0 goes to Pack, file1 to
        // locked, file2 to implied.
        const QByteArray folder = i % 3 == 0 ? "Pack/" : i % 3 == 1 ? "Pack/locked/" : "Pack/implied/";
        const QByteArray path = folder + "file" + QByteArray::number(i) + ".txt";
        const QByteArray content = randomBytes(i % 50 == 0 ? 300000 : 100 + i, quint32(i));
        items.append({path, content});
        expected.insert(QString::fromUtf8(path), content);
    }
    writeArchive(dir.path("Pack.tar"), items);
    dir.makeFolder("out");
    const OperationRecordPtr record = Archives::expand(dir.url("Pack.tar"), dir.url("out", true));
    EXPECT_TRUE(record->failures().isEmpty());
    const QByteArray locked = dir.path("out/Pack/locked");
    EXPECT_EQ(test::statOf(locked).st_mode & 07777, 0555u);
    // Each folder the archive names gets its time once its files are in.
    for (const char* folder : {"out/Pack", "out/Pack/locked"})
        EXPECT_EQ(test::statOf(dir.path(folder)).st_mtim.tv_sec, 1'700'000'000) << folder;
    EXPECT_EQ(test::statOf(dir.path("out/Pack/implied/file2.txt")).st_mtim.tv_sec, 1'700'000'000);
    // Removing files from a folder needs write permission on it, so the folder is opened up again,
    // after its mode was checked and before the temporary folder is cleared.
    ASSERT_EQ(::chmod(locked.constData(), 0755), 0);
    EXPECT_EQ(read(dir.path("out/" + odd)), "odd bytes");
    // The 100 numbered files and the one with the odd name.
    EXPECT_EQ(test::namesIn(locked).size(), 101);
    const QMap<QString, QByteArray> found = tree(dir.path("out"));
    // A path that is missing gives an empty value, which never matches, since each expected file
    // has at least 100 bytes and each folder has "/".
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(found.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(Archives, CompressingKilledAtAnyPointLeavesNoHalfArchiveAndNoScratchNameAfterLaunchRecovery) {
    test::TempDir dir;
    // 120 photos in three folders, part0 to part2. Every 30th is 1 MiB of random bytes, which
    // hardly shrink, so the archive grows large enough to be interrupted while it is written.
    for (int i = 0; i < 120; ++i)
        dir.writeFile("src/Album/part" + QByteArray::number(i / 40) + "/photo" + QByteArray::number(i) +
                          ".jpg",
                      i % 30 == 0 ? randomBytes(1 << 20, quint32(i)) : QByteArray(3000, char('a' + i % 26)));
    dir.makeSymlink("src/Album/latest", "part2");
    const QMap<QString, QByteArray> source = tree(dir.path("src/Album"));
    // Expands the archive into a folder made for this call and removes it afterwards, so that each
    // call starts empty. The archive holds the single item Album, which therefore lands in
    // check/Album.
    const auto expandedAgain = [&] {
        const QByteArray check = dir.makeFolder("check");
        Archives::expand(dir.url("src/Album.zip"), FileUrl::fromPath(check, true));
        const QMap<QString, QByteArray> found = tree(dir.path("check/Album"));
        test::removeTree(check);
        return found;
    };
    // One full round trip comes first: if the tree didn't survive it undisturbed, the comparisons
    // after a kill would prove nothing.
    Archives::compress({dir.url("src/Album", true)});
    ASSERT_EQ(expandedAgain(), source);
    // With Album.zip left in place the next compression would choose Album 2.zip. That is why the
    // timed run and the check below delete the archive as well.
    ASSERT_EQ(::unlink(dir.path("src/Album.zip").constData()), 0);
    const qint64 took = durationOf([&] {
        Archives::compress({dir.url("src/Album", true)});
        ::unlink(dir.path("src/Album.zip").constData());
    });

    const int kills = killAtRandomPoints(
        took, 16, [&] { Archives::compress({dir.url("src/Album", true)}); },
        [&](bool) {
            const QList<QByteArray> names = test::namesIn(dir.path("src"));
            // Recovery must leave the source alone or the source with a finished archive. A
            // scratch name would be a further entry and fail both comparisons.
            EXPECT_TRUE(names == QList<QByteArray>{"Album"} ||
                        names == (QList<QByteArray>{"Album", "Album.zip"}))
                << names.join(' ').constData();
            EXPECT_EQ(tree(dir.path("src/Album")), source);
            // An archive under its final name has to be complete, so it is expanded and compared
            // with the source in full before it is deleted for the next run.
            if (names.contains("Album.zip")) {
                EXPECT_EQ(expandedAgain(), source);
                ::unlink(dir.path("src/Album.zip").constData());
            }
        });
    EXPECT_GE(kills, 12);
}
