#include "FileOps/Archives.h"
#include "FileOps/ScratchJournal.h"
#include "FileOps/JsonWriter.h"

#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/TemporaryNames.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QUuid>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// Expansions here keep their journal in a folder of their own, so that the
// support folder's Journal holds only what the journal tests put there.
class ScratchJournalFolder : public ::testing::Environment {
    void SetUp() override { ScratchJournal::setDirectory(test::runFolder() + "/scratch-journal"); }
};
const auto* const journalFolder = ::testing::AddGlobalTestEnvironment(new ScratchJournalFolder);

// One entry of a hand-made archive: a file with content, a folder, or a link.
struct Item {
    QByteArray path;
    QByteArray content;
    char type = 'f'; // 'f' file, 'd' folder, 'l' symbolic link (content = target), 'h' hard link
    int mode = 0;    // permission bits; 0 for the usual ones
};

void writeArchive(const QByteArray& file, const QList<Item>& items, bool zip = false, bool gzip = false) {
    archive* a = archive_write_new();
    if (zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, file.constData()), ARCHIVE_OK);
    for (const Item& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.path.constData());
        archive_entry_set_mtime(e, 1'700'000'000, 0);
        switch (item.type) {
        case 'd':
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
            break;
        case 'l':
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
            archive_entry_set_symlink(e, item.content.constData());
            break;
        case 'h':
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_hardlink(e, item.content.constData());
            break;
        default:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, item.content.size());
        }
        if (item.mode) archive_entry_set_perm(e, mode_t(item.mode));
        archive_write_header(a, e);
        if (item.type == 'f') archive_write_data(a, item.content.constData(), size_t(item.content.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Read by bytes: the name may not be UTF-8.
QByteArray read(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    QByteArray content(4096, '\0');
    const ssize_t n = ::read(fd, content.data(), size_t(content.size()));
    ::close(fd);
    content.truncate(n < 0 ? 0 : n);
    return content;
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

QStringList namesIn(const test::TempDir& dir, const QByteArray& folder = {}) {
    QStringList names =
        QDir(QString::fromLocal8Bit(folder.isEmpty() ? dir.path() : dir.path(folder)))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

} // namespace

TEST(Archives, NamesTellArchivesAndTheFolderTheyExpandInto) {
    struct Case {
        const char* name;
        bool archive;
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
        EXPECT_EQ(Archives::isArchive(QUrl::fromLocalFile(QStringLiteral("/x/") + QLatin1String(c.name))),
                  c.archive)
            << c.name;
        EXPECT_EQ(Archives::wrapperName(QLatin1String(c.name)), QLatin1String(c.wrapper)) << c.name;
    }
    struct Path {
        const char* path;
        bool safe;
    } paths[] = {{"a/b.txt", true},      {"./a", true}, {"../a", false}, {"a/../../b", false},
                 {"/etc/passwd", false}, {"", false},   {"./", false},   {"a..b", true},
                 {".", false},           {".//.", false}, {"a/./b", true}};
    for (const Path& p : paths)
        EXPECT_EQ(Archives::isSafeEntryPath(p.path), p.safe) << p.path;
}

TEST(Archives, CompressAndExpandRoundTripWithFreeNames) {
    test::TempDir dir;
    dir.writeFile("Photos/a.jpg", "A");
    dir.writeFile("Photos/deep/b.jpg", "B");
    dir.makeSymlink("Photos/link", "a.jpg");
    dir.writeFile("Photos.zip", "old");
    dir.writeFile("Photos 2.zip", "old");
    const QByteArray odd("caf\xe9"); // not UTF-8
    dir.writeFile(odd, "latin");

    auto record = Archives::compress({dir.url("Photos", true)});
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(FileUrl::path(record->steps().first().url()), dir.path("Photos 3.zip"));
    EXPECT_EQ(Archives::archiveURL({dir.url("one.txt")}, dir.url("", true)), dir.url("one.txt.zip"));
    EXPECT_EQ(Archives::archiveURL({dir.url("a"), dir.url("b")}, dir.url("", true)), dir.url("Archive.zip"));

    // Expanding next to the folder it came from: the keep-both name.
    auto expanded = Archives::expand(dir.url("Photos 3.zip"));
    ASSERT_EQ(expanded->steps().size(), 1);
    EXPECT_EQ(FileUrl::path(expanded->steps().first().url()).chopped(0), dir.path("Photos 2"));
    EXPECT_EQ(read(dir.path("Photos 2/deep/b.jpg")), "B");
    char target[64] = {};
    ASSERT_GT(::readlink(dir.path("Photos 2/link").constData(), target, sizeof target), 0);
    EXPECT_STREQ(target, "a.jpg");
    EXPECT_TRUE(expanded->failures().isEmpty());

    // Several items, one of them named in bytes that aren't UTF-8.
    auto several = Archives::compress({dir.url(odd), dir.url("Photos/a.jpg")});
    EXPECT_EQ(FileUrl::path(several->steps().first().url()), dir.path("Archive.zip"));
    auto back = Archives::expand(dir.url("Archive.zip"));
    EXPECT_EQ(FileUrl::path(back->steps().first().url()), dir.path("Archive"));
    EXPECT_EQ(read(dir.path("Archive/" + odd)), "latin");
    for (const QString& name : namesIn(dir))
        EXPECT_FALSE(name.startsWith(QStringLiteral(".kestrove-"))) << name.toStdString();

    EXPECT_THROW(Archives::compress({}), ArchiveError);
    EXPECT_THROW(Archives::compress({dir.url("Photos/a.jpg"), dir.url("Photos 2/a.jpg")}), ArchiveError);
}

TEST(Archives, ExpandingPlacesOneItemOrAWrapperWithoutTheMacFolders) {
    test::TempDir dir;
    writeArchive(dir.path("Pack.zip"), {{"a.txt", "a"}, {"b.txt", "b"}, {"__MACOSX/._a.txt", "x"}}, true);
    writeArchive(dir.path("docs.tar.gz"), {{"Docs/", {}, 'd'}, {"Docs/read.me", "r"}});
    writeArchive(dir.path("empty.tar"), {});
    dir.makeFolder("Docs");

    Archives::expand(dir.url("Pack.zip"));
    EXPECT_EQ(namesIn(dir, "Pack"), (QStringList{"a.txt", "b.txt"}));
    auto docs = Archives::expand(dir.url("docs.tar.gz"));
    EXPECT_EQ(FileUrl::path(docs->steps().first().url()), dir.path("Docs 2"));
    EXPECT_EQ(read(dir.path("Docs 2/read.me")), "r");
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
    EXPECT_FALSE(exists(dir.path("escaped.txt")));
    EXPECT_FALSE(exists(dir.path("in/escaped.txt")));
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
    auto record = Archives::expandAll(dir.url("f", true), true, TrashCan::folder(dir.url("trash", true)));
    int created = 0, trashed = 0;
    for (const auto& step : record->steps()) {
        created += step.type == OperationRecord::Step::Case::created;
        trashed += step.type == OperationRecord::Step::Case::trashed;
    }
    EXPECT_EQ(created, 2);
    EXPECT_EQ(trashed, 2);
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(record->failures().first().url, dir.url("f/broken.zip"));
    EXPECT_EQ(read(dir.path("f/one.txt")), "1");
    EXPECT_TRUE(exists(dir.path("f/broken.zip")));
    EXPECT_FALSE(exists(dir.path("f/one.zip")));
    EXPECT_TRUE(Archives::expandAll(dir.url("missing", true), false, TrashCan::folder(dir.url("trash", true)))
                    ->isEmpty());
}

TEST(Archives, ListingAndExtractingOneEntry) {
    test::TempDir dir;
    writeArchive(
        dir.path("a.tar"),
        {{"./docs/", {}, 'd'}, {"./docs/guide.pdf", "pdf"}, {"x/.DS_Store", "d"}, {"top.txt", "12345"}});
    const QList<Archives::Entry> entries = Archives::list(dir.url("a.tar"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].path, QStringLiteral("docs"));
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[2].size, 5);
    EXPECT_TRUE(entries[2].modified.has_value());

    dir.makeFolder("dest");
    EXPECT_EQ(Archives::extract(dir.url("a.tar"), QStringLiteral("docs"), dir.url("dest", true)),
              dir.url("dest/docs", true));
    EXPECT_EQ(read(dir.path("dest/docs/guide.pdf")), "pdf");
    EXPECT_THROW(Archives::extract(dir.url("a.tar"), QStringLiteral("nothere"), dir.url("dest", true)),
                 ArchiveError);
    EXPECT_EQ(namesIn(dir, "dest"), (QStringList{"docs"}));
    dir.writeFile("bad.tar", "garbage garbage garbage");
    EXPECT_THROW(Archives::list(dir.url("bad.tar")), ArchiveError);
}

TEST(Archives, BrowsingCopyIsReadOnlyAndKeyedByTheArchivesIdentity) {
    test::TempDir dir;
    writeArchive(dir.path("a.zip"), {{"f.txt", "1"}}, true);
    const QUrl cache = dir.url("cache", true);
    const QUrl first = Archives::unpackForBrowsing(dir.url("a.zip"), cache);
    EXPECT_EQ(read(FileUrl::path(first) + "/f.txt"), "1");
    struct stat st;
    ASSERT_EQ(::stat((FileUrl::path(first) + "/f.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(Archives::unpackForBrowsing(dir.url("a.zip"), cache), first);
    // A changed archive gets a copy of its own.
    writeArchive(dir.path("a.zip"), {{"f.txt", "2"}, {"g.txt", "3"}}, true);
    const QUrl second = Archives::unpackForBrowsing(dir.url("a.zip"), cache);
    EXPECT_NE(second, first);
    EXPECT_EQ(read(FileUrl::path(second) + "/g.txt"), "3");
    EXPECT_NE(Archives::browseKey("/a", 1, 2, 3), Archives::browseKey("/a", 1, 2, 4));
    EXPECT_THROW(Archives::unpackForBrowsing(dir.url("missing.zip"), cache), Error);
}

TEST(Archives, HardLinksToExpandedFilesBecomeLinksAndOthersAreLeftOutWithTheirReason) {
    test::TempDir dir;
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
        EXPECT_EQ(st.st_ino, a.st_ino) << link;
        EXPECT_EQ(read(dir.path(link)), "shared") << link;
    }
    EXPECT_EQ(a.st_nlink, 3u);
    EXPECT_FALSE(exists(dir.path("links/through.txt")));
    EXPECT_FALSE(exists(dir.path("links/ahead.txt")));
    QStringList reasons;
    for (const auto& failure : record->failures())
        reasons.append(failure.reason);
    EXPECT_EQ(reasons, (QStringList{
                           "“through.txt” was left out: the file it links to isn't among the expanded files.",
                           "“ahead.txt” was left out: the file it links to isn't among the expanded files.",
                           "“out.txt” was left out: it links to a file outside the folder.",
                       }));
}

TEST(Archives, ASecondEntryOfATakenNameIsReportedAsLeftOut) {
    test::TempDir dir;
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
        names.append(failure.reason.section(QChar(u'”'), 0, 0).mid(1));
    }
    EXPECT_EQ(names, (QStringList{"./a.txt", "d", "x", "a.txt/", "a.txt"}));
}

TEST(Archives, ModesFromTheArchivePassThroughTheUmask) {
    test::TempDir dir;
    writeArchive(dir.path("modes.tar"), {
                                            {"open/", {}, 'd', 0777},
                                            {"open/run.sh", "#!", 'f', 0777},
                                            {"open/data", "d", 'f', 0666},
                                            {"open/private", "p", 'f', 0600},
                                            {"open/setuid", "s", 'f', 04755},
                                        });
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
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
        for (const auto& c : cases)
            EXPECT_EQ(test::statOf(out.path(c.path)).st_mode & 07777, c.mode & ~mask) << c.path;
    }
    ::umask(saved);
}

TEST(Archives, ExtractAndTrashKeepsEveryArchiveThatLeftEntriesOut) {
    test::TempDir dir;
    dir.makeFolder("f");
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
    QSet<QUrl> failed;
    for (const auto& failure : record->failures())
        failed.insert(failure.url);
    EXPECT_EQ(failed, (QSet<QUrl>{dir.url("f/twice.tar"), dir.url("f/unsafe.tar")}));
}

TEST(Archives, ExtractingOneEntryRefusesNamesThatLeaveTheFolder) {
    test::TempDir dir;
    writeArchive(dir.path("a.tar"), {{"docs/", {}, 'd'}, {"docs/guide.pdf", "pdf"}});
    dir.writeFile("victim.txt", "mine");
    dir.makeFolder("dest");
    for (const char* entry : {"../../victim.txt", "docs/../../../victim.txt", "..", "/etc/passwd", ""}) {
        EXPECT_THROW(Archives::extract(dir.url("a.tar"), QString::fromUtf8(entry), dir.url("dest", true)),
                     ArchiveError)
            << entry;
    }
    EXPECT_EQ(read(dir.path("victim.txt")), "mine");
    EXPECT_TRUE(namesIn(dir, "dest").isEmpty());
    EXPECT_EQ(Archives::extract(dir.url("a.tar"), QStringLiteral("./docs//guide.pdf"), dir.url("dest", true)),
              dir.url("dest/guide.pdf"));
}

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed);

// Every file, folder and link below a folder: path → content (a link's
// target, "/" for a folder).
QMap<QString, QByteArray> tree(const QByteArray& folder) {
    QMap<QString, QByteArray> found;
    const QString root = QString::fromLocal8Bit(folder);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = path.mid(root.size() + 1);
        if (info.isSymLink()) {
            char target[256] = {};
            const ssize_t n = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
            found.insert(relative, QByteArray(target, int(std::max<ssize_t>(n, 0))));
        } else if (info.isDir()) {
            found.insert(relative, "/");
        } else {
            found.insert(relative, test::readFile(path.toLocal8Bit()));
        }
    }
    return found;
}

// Runs `work` in forked children, each killed (SIGKILL) at a random point
// of its run (`took` microseconds) or just after it, and after each one the
// launch recovery, then `check(killed)`; until `kills` children were killed
// (at most four times as many runs). Returns how many were.
int killAtRandomPoints(qint64 took, int kills, const std::function<void()>& work,
                       const std::function<void(bool killed)>& check) {
    test::RandomKills random(took * 1000, 2000 * 1000);
    for (int round = 0; round < kills * 4 && random.killed() < kills; ++round) {
        SCOPED_TRACE(round);
        const test::KilledRun run = random.run([&] {
            work();
            return 0;
        });
        ScratchJournal::recover();
        check(run.killed);
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
    }
    return random.killed();
}

// How long `work` takes, in microseconds: the faster of two runs (the first
// one also warms the caches), at least 2 ms.
qint64 durationOf(const std::function<void()>& work) {
    qint64 took = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 2; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        took = std::min(took, std::max<qint64>(timer.nsecsElapsed() / 1000, 2000));
    }
    return took;
}

} // namespace

TEST(Archives, LaunchRecoveryRemovesOnlyTheStagingFoldersItsEntriesName) {
    test::TempDir dir;
    const QByteArray journal = dir.makeFolder("journal");
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal);
    dir.makeFolder("dest/Photos");
    const auto entryFor = [&](const QUuid& id, const QByteArray& staging) {
        const ScratchJournal::Entry entry{id, dir.path(staging), Date::now()};
        dir.writeFile("journal/" + id.toString(QUuid::WithoutBraces).toLatin1() + ".json", entry.toJson());
    };
    const QUuid ours = QUuid::createUuid();
    dir.writeFile("dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, ours) + "/half.txt", "half");
    entryFor(ours, "dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, ours));
    // An entry naming a user's folder, and a staging name no entry names.
    entryFor(QUuid::createUuid(), "dest/Photos");
    const QByteArray stray = "dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, QUuid::createUuid());
    dir.makeFolder(stray);
    // An entry of an expansion still running (its file locked) is left alone.
    const ScratchJournal::Entry running = ScratchJournal::begin(dir.path("dest"), TemporaryNames::expandingPrefix);
    dir.makeFolder("dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, running.id));

    EXPECT_EQ(ScratchJournal::recover(), 1);
    EXPECT_FALSE(exists(dir.path("dest/" + ScratchJournal::scratchName(TemporaryNames::expandingPrefix, ours))));
    EXPECT_TRUE(exists(dir.path("dest/Photos")));
    EXPECT_TRUE(exists(dir.path(stray)));
    EXPECT_TRUE(exists(running.staging));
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
        if (i % 40 == 0) items.append({"Album/part" + n + "/", {}, 'd'});
        items.append({"Album/part" + QByteArray::number(i / 40 * 40) + "/photo" + n + ".jpg",
                      QByteArray(i % 60 == 0 ? 1 << 20 : 2000, char('a' + i % 26))});
    }
    // Files and folders alone are written on several threads at once; links
    // make the expansion go one entry after the other.
    writeArchive(dir.path("Album.zip"), items, true);
    items.append({"Album/cover.jpg", "Album/part0/photo0.jpg", 'h'});
    items.append({"Album/latest", "part200", 'l'});
    writeArchive(dir.path("Album.tar"), items);
    for (const auto& [name, entries] : {std::pair{"Album.zip", 247}, std::pair{"Album.tar", 249}}) {
        SCOPED_TRACE(name);
        const QByteArray archive = dir.path(name);
        const QByteArray archiveBytes = test::readFile(archive);
        const QByteArray prefix = QByteArray(name) + "-";
        int run = 0;
        const qint64 took = durationOf([&] {
            const QByteArray folder = dir.makeFolder(prefix + "reference" + QByteArray::number(run++));
            Archives::expand(dir.url(name), FileUrl::fromPath(folder, true));
        });
        const QMap<QString, QByteArray> whole = tree(dir.path(prefix + "reference0"));
        ASSERT_EQ(whole.size(), entries);

        int round = 0;
        QByteArray out = dir.makeFolder(prefix + "out0");
        const int kills = killAtRandomPoints(took, 25,
            [&] { Archives::expand(dir.url(name), FileUrl::fromPath(out, true)); },
            [&](bool) {
                const QList<QByteArray> names = test::namesIn(out);
                EXPECT_TRUE(names.isEmpty() || names == QList<QByteArray>{"Album"}) << names.join(' ').constData();
                if (names == QList<QByteArray>{"Album"}) {
                    EXPECT_EQ(tree(out), whole);
                }
                EXPECT_EQ(test::readFile(archive), archiveBytes);
                out = dir.makeFolder(prefix + "out" + QByteArray::number(++round));
            });
        EXPECT_GE(kills, 20);
    }
}

TEST(Archives, ManyFilesExpandWholeWithTheirFoldersModesAndTimes) {
    // Enough files to be written on several threads: in folders the archive
    // names before them (one read-only), in a folder it never names, and
    // under a name that is not UTF-8.
    test::TempDir dir;
    QList<Item> items{{"Pack/", {}, 'd'}, {"Pack/locked/", {}, 'd', 0555}};
    QMap<QString, QByteArray> expected{{"Pack", "/"}, {"Pack/locked", "/"}, {"Pack/implied", "/"}};
    const QByteArray odd = "Pack/locked/odd\xff.txt";
    items.append({odd, "odd bytes"});
    for (int i = 0; i < 300; ++i) {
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
    ASSERT_EQ(::chmod(locked.constData(), 0755), 0);
    EXPECT_EQ(read(dir.path("out/" + odd)), "odd bytes");
    EXPECT_EQ(test::namesIn(locked).size(), 101);
    const QMap<QString, QByteArray> found = tree(dir.path("out"));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(found.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(Archives, CompressingKilledAtAnyPointLeavesNoHalfArchiveAndNoScratchNameAfterLaunchRecovery) {
    test::TempDir dir;
    for (int i = 0; i < 120; ++i)
        dir.writeFile("src/Album/part" + QByteArray::number(i / 40) + "/photo" + QByteArray::number(i) + ".jpg",
                      i % 30 == 0 ? randomBytes(1 << 20, quint32(i)) : QByteArray(3000, char('a' + i % 26)));
    dir.makeSymlink("src/Album/latest", "part2");
    const QMap<QString, QByteArray> source = tree(dir.path("src/Album"));
    const auto expandedAgain = [&] {
        const QByteArray check = dir.makeFolder("check");
        Archives::expand(dir.url("src/Album.zip"), FileUrl::fromPath(check, true));
        const QMap<QString, QByteArray> found = tree(dir.path("check/Album"));
        test::removeTree(check);
        return found;
    };
    Archives::compress({dir.url("src/Album", true)});
    ASSERT_EQ(expandedAgain(), source);
    ASSERT_EQ(::unlink(dir.path("src/Album.zip").constData()), 0);
    const qint64 took = durationOf([&] {
        Archives::compress({dir.url("src/Album", true)});
        ::unlink(dir.path("src/Album.zip").constData());
    });

    const int kills = killAtRandomPoints(took, 16, [&] { Archives::compress({dir.url("src/Album", true)}); },
        [&](bool) {
            const QList<QByteArray> names = test::namesIn(dir.path("src"));
            EXPECT_TRUE(names == QList<QByteArray>{"Album"} ||
                        names == (QList<QByteArray>{"Album", "Album.zip"}))
                << names.join(' ').constData();
            EXPECT_EQ(tree(dir.path("src/Album")), source);
            if (names.contains("Album.zip")) {
                EXPECT_EQ(expandedAgain(), source);
                ::unlink(dir.path("src/Album.zip").constData());
            }
        });
    EXPECT_GE(kills, 12);
}

namespace {

// A tmpfs of `bytes` mounted on a temporary folder for as long as the object
// lives; unavailable unless the tests run as root.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes) {
        if (!test::runningAsRoot()) return;
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", m_dir.path().constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_dir.path().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QByteArray path(const QByteArray& relative) const { return m_dir.path(relative); }
    QUrl url(const QByteArray& relative, bool folder = false) const { return m_dir.url(relative, folder); }
    QList<QByteArray> names(const QByteArray& folder) const { return test::namesIn(m_dir.path(folder)); }
    void makeFolder(const QByteArray& relative) const { m_dir.makeFolder(relative); }

private:
    test::TempDir m_dir;
    bool m_mounted = false;
};

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

QString descriptionOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& error) {
        return error.description();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(Archives, AnExpansionThatDoesNotFitFailsWithItsCausePlacesNothingAndKeepsTheArchive) {
    // A 6 MiB disk the archives lie on and expand into.
    SmallDisk disk(6 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    QList<Item> small; // more small files than the disk has pages for
    for (int i = 0; i < 1500; ++i)
        small.append({"notes/note" + QByteArray::number(i) + ".txt", "text of note " + QByteArray::number(i)});
    const struct Case {
        const char* name;
        QList<Item> items;
        bool zip, gzip;
        const char* says; // in the error the user sees
    } cases[] = {
        // Sizes the archive declares, over what is free: refused before anything is written.
        {"photos.zip", {{"a.bin", randomBytes(5 << 19, 1)}, {"b.bin", randomBytes(5 << 19, 2)}}, true, false,
         "there is only"},
        // A compressed tar declares nothing ahead: its big entry is refused before it is written.
        {"zeros.tar.gz", {{"read.me", "keep"}, {"zeros.bin", QByteArray(8 << 20, '\0')}}, false, true,
         "“zeros.bin” needs"},
        // Each entry fits, the whole doesn't: refused once the disk is full.
        {"notes.tar", small, false, false, "there is no free space left in “in”."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk.makeFolder("in");
        const QByteArray archive = disk.path(QByteArray("in/") + c.name);
        writeArchive(archive, c.items, c.zip, c.gzip);
        const QByteArray before = test::readFile(archive);
        const QString error = descriptionOf([&] { Archives::expand(disk.url(QByteArray("in/") + c.name)); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("“%1”").arg(QLatin1String(c.name)))) << error.toStdString();
        EXPECT_EQ(disk.names("in"), QList<QByteArray>{c.name});
        EXPECT_EQ(test::readFile(archive), before);
        test::removeTree(disk.path("in"));
    }

    // Extract and Trash over the same archives: each fails with its cause and stays.
    disk.makeFolder("all");
    writeArchive(disk.path("all/zeros.tar.gz"), cases[1].items, false, true);
    writeArchive(disk.path("all/notes.tar"), small);
    test::TempDir trash;
    const OperationRecordPtr record =
        Archives::expandAll(disk.url("all", true), true, TrashCan::folder(trash.url({}, true)));
    EXPECT_TRUE(record->steps().isEmpty());
    ASSERT_EQ(record->failures().size(), 2);
    for (const auto& failure : record->failures())
        EXPECT_TRUE(failure.reason.contains(QLatin1String("free"))) << failure.reason.toStdString();
    EXPECT_EQ(disk.names("all"), (QList<QByteArray>{"notes.tar", "zeros.tar.gz"}));
    EXPECT_TRUE(namesIn(trash).isEmpty());
}

TEST(Archives, AWriteTheDiskRefusesFailsTheExpansionInsteadOfLeavingAFileOfZeros) {
    // The largest file a process may write stands in for a disk that fails a
    // write the free space said would fit.
    test::TempDir dir;
    writeArchive(dir.path("data.tar"), {{"a.txt", "first"}, {"big.bin", randomBytes(1 << 20, 3)}, {"z.txt", "z"}});
    dir.makeFolder("out");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{256 << 10, 256 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const QByteArray error =
            descriptionOf([&] { Archives::expand(dir.url("data.tar"), dir.url("out", true)); }).toUtf8();
        (void)!::write(report[1], error.constData(), size_t(error.size()));
        ::_exit(0);
    }
    ::close(report[1]);
    QByteArray error;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, qsizetype(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(QString::fromUtf8(error),
              QStringLiteral("“data.tar” couldn't be expanded: “big.bin” couldn't be written (File too large)."));
    EXPECT_TRUE(namesIn(dir, "out").isEmpty());
}

TEST(Archives, ExpansionsBeyondTheSizeOrRatioLimitAreRefusedBeforeTheyFillTheDisk) {
    const Archives::Limits saved = Archives::limits();
    test::TempDir dir;
    // Zeros compress to almost nothing: a gzip of 4 MiB is a few KB.
    writeArchive(dir.path("bomb.tar.gz"), {{"zeros.bin", QByteArray(4 << 20, '\0')}}, false, true);
    writeArchive(dir.path("big.zip"), {{"data.bin", randomBytes(2 << 20, 4)}}, true);
    writeArchive(dir.path("fine.tar.gz"), {{"small.bin", QByteArray(512 << 10, '\0')}}, false, true);
    const struct Case {
        const char* archive;
        Archives::Limits limits;
        const char* says; // empty: expands
    } cases[] = {
        // Over 100 times its size, once past 1 MiB.
        {"bomb.tar.gz", {int64_t(1) << 40, 100, 1 << 20}, "“bomb.tar.gz” wasn't expanded: it would write more than 1 MB, over 100 times its own size"},
        // Declared in the zip: over the most one expansion may write.
        {"big.zip", {1 << 20, 1000, int64_t(1) << 30}, "“big.zip” wasn't expanded: it would write more than 1 MB, the most one expansion may write."},
        // Under the floor the ratio isn't asked.
        {"fine.tar.gz", {int64_t(1) << 40, 100, 1 << 20}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Archives::setLimits(c.limits);
        const QByteArray out = dir.makeFolder(QByteArray("out-") + c.archive);
        const QString error =
            descriptionOf([&] { Archives::expand(dir.url(c.archive), FileUrl::fromPath(out, true)); });
        if (*c.says) {
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.says))) << error.toStdString();
            EXPECT_TRUE(test::namesIn(out).isEmpty());
        } else {
            EXPECT_EQ(error, QStringLiteral("<no error>"));
            EXPECT_EQ(test::namesIn(out), QList<QByteArray>{"small.bin"});
        }
    }
    Archives::setLimits(saved);
    EXPECT_EQ(Archives::limits(), Archives::Limits{});
}

TEST(Archives, HardLinksTheDiskCantMakeBecomeCopiesAndTheArchiveCountsAsExpandedWhole) {
    // An ext4 image: one file takes at most 65000 names there, so the last
    // links of the archive are refused by the disk.
    if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a disk image needs root";
    test::TempDir dir;
    const QByteArray image = dir.path("disk.img");
    const QByteArray disk = dir.makeFolder("disk");
    const QByteArray make = "truncate -s 96M '" + image + "' && mkfs.ext4 -q -F '" + image +
                            "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + disk + "'";
    if (::system(make.constData()) != 0) GTEST_SKIP() << "no ext4 image could be mounted";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{disk};
    QList<Item> items{{"Shared/a.txt", "shared"}};
    constexpr int links = 65010;
    for (int i = 0; i < links; ++i)
        items.append({"Shared/l" + QByteArray::number(i / 1000) + "/" + QByteArray::number(i), "Shared/a.txt", 'h'});
    dir.makeFolder("disk/f");
    writeArchive(disk + "/f/Shared.tar", items);
    dir.makeFolder("disk/trash");
    const OperationRecordPtr record =
        Archives::expandAll(FileUrl::fromPath(disk + "/f", true), true, TrashCan::folder(dir.url("disk/trash", true)));
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().first().reason.toStdString();
    EXPECT_EQ(test::namesIn(disk + "/f"), QList<QByteArray>{"Shared"});
    int copies = 0;
    for (int i = 0; i < links; ++i) {
        const QByteArray path = disk + "/f/Shared/l" + QByteArray::number(i / 1000) + "/" + QByteArray::number(i);
        const struct stat st = test::statOf(path);
        if (st.st_nlink == 1) {
            ++copies;
            EXPECT_EQ(test::readFile(path), "shared") << path.constData();
        }
    }
    EXPECT_EQ(test::statOf(disk + "/f/Shared/a.txt").st_nlink, 65000u);
    EXPECT_EQ(copies, links + 1 - 65000);
}

TEST(Archives, AFailedExpansionRemovesItsStagingFolderEvenWithReadOnlyFoldersInIt) {
    // Root may change a read-only folder anyway: the expansion runs as another user.
    if (!test::runningAsRoot()) GTEST_SKIP() << "running as another user needs root";
    test::OtherVolumeDir place(0755);
    if (!place.available()) GTEST_SKIP() << "no tmpfs at /dev/shm";
    ASSERT_EQ(::chown(place.path().constData(), test::nobodyUid, test::nogroupGid), 0);
    // Compressed, so that its sizes are met only as it is written.
    writeArchive(place.path("locked.tar.gz"), {{"ro/", {}, 'd', 0555},
                                               {"ro/inside.txt", "in"},
                                               {"big.bin", QByteArray(2 << 20, 'b')}},
                 false, true);
    const Archives::Limits saved = Archives::limits();
    // The big entry is refused once the read-only folder is written.
    Archives::setLimits({1 << 20, 1000, int64_t(1) << 30});
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        ::umask(022);
        ScratchJournal::setDirectory(place.path("journal"));
        if (::mkdir(place.path("out").constData(), 0755) != 0) return 2;
        const QString error =
            descriptionOf([&] { Archives::expand(QUrl::fromLocalFile(QString::fromLocal8Bit(place.path("locked.tar.gz"))),
                                                 QUrl::fromLocalFile(QString::fromLocal8Bit(place.path("out")))); });
        if (!error.contains(QLatin1String("wasn't expanded"))) return 3;
        return test::namesIn(place.path("out")).isEmpty() && test::namesIn(place.path("journal")).isEmpty() ? 0 : 1;
    });
    Archives::setLimits(saved);
    EXPECT_EQ(status, 0);
    for (const QByteArray& name : test::namesIn(place.path("out")))
        ADD_FAILURE() << "left behind: " << name.constData();
}

TEST(Archives, AnExpansionKilledWhileItFillsTheDiskLeavesOnlyTheArchiveAfterLaunchRecovery) {
    SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // More than the disk holds, met only while it is written.
    QList<Item> items;
    for (int i = 0; i < 600; ++i)
        items.append({"notes/note" + QByteArray::number(i) + ".txt", QByteArray(i % 50 == 0 ? 300000 : 900, 'n')});
    disk.makeFolder("in");
    writeArchive(disk.path("in/notes.tar.gz"), items, false, true);
    const QByteArray archiveBytes = test::readFile(disk.path("in/notes.tar.gz"));
    const auto expand = [&] { Archives::expand(disk.url("in/notes.tar.gz")); };
    ASSERT_TRUE(descriptionOf(expand).contains(QLatin1String("free"))) << descriptionOf(expand).toStdString();
    const qint64 took = durationOf([&] { descriptionOf(expand); });

    const int kills = killAtRandomPoints(took, 12, expand, [&](bool) {
        EXPECT_EQ(disk.names("in"), QList<QByteArray>{"notes.tar.gz"});
        EXPECT_EQ(test::readFile(disk.path("in/notes.tar.gz")), archiveBytes);
    });
    EXPECT_GE(kills, 12);
}

TEST(Archives, ArchivesWithReadOnlyFoldersExpandForTheirOwnerWithTheFoldersModes) {
    // Root may move a read-only folder anyway: the expansion runs as another user.
    if (!test::runningAsRoot()) GTEST_SKIP() << "running as another user needs root";
    test::OtherVolumeDir place(0755);
    if (!place.available()) GTEST_SKIP() << "no tmpfs at /dev/shm";
    ASSERT_EQ(::chown(place.path().constData(), test::nobodyUid, test::nogroupGid), 0);
    // One read-only folder alone, and beside a file (moved into the wrapper folder).
    writeArchive(place.path("one.tar"), {{"ro/", {}, 'd', 0555}, {"ro/f.txt", "f", 'f', 0444}});
    writeArchive(place.path("two.tar"), {{"ro/", {}, 'd', 0555}, {"ro/f.txt", "f", 'f', 0444}, {"g.txt", "g"}});
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        ::umask(022);
        ScratchJournal::setDirectory(place.path("journal"));
        const auto url = [&](const QByteArray& name) {
            return QUrl::fromLocalFile(QString::fromLocal8Bit(place.path(name)));
        };
        if (descriptionOf([&] { Archives::expand(url("one.tar")); }) != QLatin1String("<no error>")) return 1;
        if (descriptionOf([&] { Archives::expand(url("two.tar")); }) != QLatin1String("<no error>")) return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
    for (const char* folder : {"ro", "two/ro"}) {
        EXPECT_EQ(test::readFile(place.path(folder) + "/f.txt"), "f") << folder;
        EXPECT_EQ(test::statOf(place.path(folder)).st_mode & 07777, 0555u) << folder;
    }
    EXPECT_EQ(test::namesIn(place.path({})), (QList<QByteArray>{"journal", "one.tar", "ro", "two", "two.tar"}));
}

TEST(Archives, CompressingOntoAFullDiskFailsWithItsCauseAndLeavesNoHalfArchive) {
    SmallDisk disk(6 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk.makeFolder("f");
    const QByteArray content = randomBytes(4 << 20, 5); // doesn't compress
    {
        const int fd = ::open(disk.path("f/big.bin").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    const QString error = descriptionOf([&] { Archives::compress({disk.url("f/big.bin")}); });
    EXPECT_EQ(error, QStringLiteral("The archive couldn't be written: there isn't enough free space in “f”."));
    EXPECT_EQ(disk.names("f"), QList<QByteArray>{"big.bin"});
    EXPECT_EQ(test::readFile(disk.path("f/big.bin")), content);
    EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
}
