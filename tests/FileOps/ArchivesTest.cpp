#include "FileOps/Archives.h"

#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// One entry of a hand-made archive: a file with content, a folder, or a link.
struct Item {
    QByteArray path;
    QByteArray content;
    char type = 'f'; // 'f' file, 'd' folder, 'l' symbolic link (content = target), 'h' hard link
};

void writeArchive(const QByteArray& file, const QList<Item>& items, bool zip = false) {
    archive* a = archive_write_new();
    if (zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_pax_restricted(a);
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
                 {"/etc/passwd", false}, {"", false},   {"./", false},   {"a..b", true}};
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
