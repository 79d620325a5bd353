// Expansions and compressions that meet a full or refusing disk, links the
// disk can't make, and limits on what an archive may expand to.
#include "ArchivesTestSupport.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Journal/ScratchJournal.h"

#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::archivetest;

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
        small.append(
            {"notes/note" + QByteArray::number(i) + ".txt", "text of note " + QByteArray::number(i)});
    const struct Case {
        const char* name;
        QList<Item> items;
        bool zip, gzip;
        const char* says; // in the error the user sees
    } cases[] = {
        // Sizes the archive declares, over what is free: refused before anything is written.
        {"photos.zip",
         {{"a.bin", randomBytes(5 << 19, 1)}, {"b.bin", randomBytes(5 << 19, 2)}},
         true,
         false,
         "there is only"},
        // A compressed tar declares nothing ahead: its big entry is refused before it is written.
        {"zeros.tar.gz",
         {{"read.me", "keep"}, {"zeros.bin", QByteArray(8 << 20, '\0')}},
         false,
         true,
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
        EXPECT_TRUE(error.startsWith(QStringLiteral("“%1”").arg(QLatin1String(c.name))))
            << error.toStdString();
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
    writeArchive(dir.path("data.tar"),
                 {{"a.txt", "first"}, {"big.bin", randomBytes(1 << 20, 3)}, {"z.txt", "z"}});
    dir.makeFolder("out");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 256 << 10, 256 << 10 };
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
    EXPECT_EQ(
        QString::fromUtf8(error),
        QStringLiteral("“data.tar” couldn't be expanded: “big.bin” couldn't be written (File too large)."));
    EXPECT_TRUE(namesIn(dir, "out").isEmpty());
}

TEST(Archives, ExpansionsBeyondTheSizeEntryOrRatioLimitsAreRefusedBeforeTheyFillTheDisk) {
    const Archives::Limits saved = Archives::limits();
    test::TempDir dir;
    // Zeros compress to almost nothing: a gzip of 4 MiB is a few KB.
    writeArchive(dir.path("bomb.tar.gz"), {{"zeros.bin", QByteArray(4 << 20, '\0')}}, false, true);
    writeArchive(dir.path("big.zip"), {{"data.bin", randomBytes(2 << 20, 4)}}, true);
    writeArchive(dir.path("fine.tar.gz"), {{"small.bin", QByteArray(512 << 10, '\0')}}, false, true);
    // Empty files cost a gzip a few bytes each.
    const auto emptyFiles = [](int count) {
        QList<Item> items{{"many/", {}, 'd'}};
        for (int i = 0; i < count; ++i)
            items.append({"many/" + QByteArray::number(i), {}});
        return items;
    };
    writeArchive(dir.path("empties.tar.gz"), emptyFiles(3000), false, true);
    writeArchive(dir.path("empties.tar"), emptyFiles(3000));
    writeArchive(dir.path("few.tar.gz"), emptyFiles(500), false, true);
    const struct Case {
        const char* archive;
        Archives::Limits limits;
        const char* says;     // empty: expands
        const char* top = {}; // what an expansion puts in the folder
    } cases[] = {
        // Over one entry for every 64 bytes of the archive, once past 1000.
        {"empties.tar.gz",
         {int64_t(1) << 40, 1000, int64_t(1) << 30, 1000000, 64, 1000},
         "“empties.tar.gz” wasn't expanded: it holds more than 1000 items, over one for every 64 bytes of "
         "its own size"},
        // Declared in the tar: over the most items one expansion may make.
        {"empties.tar",
         {int64_t(1) << 40, 1000, int64_t(1) << 30, 2000, 64, 1000},
         "“empties.tar” wasn't expanded: it holds more than 2000 items, the most one expansion may make."},
        // Under the floor the entries aren't counted against the size.
        {"few.tar.gz", {int64_t(1) << 40, 1000, int64_t(1) << 30, 1000000, 64, 1000}, "", "many"},
        // Over 100 times its size, once past 1 MiB.
        {"bomb.tar.gz",
         {int64_t(1) << 40, 100, 1 << 20},
         "“bomb.tar.gz” wasn't expanded: it would write more than 1 MB, over 100 times its own size"},
        // Declared in the zip: over the most one expansion may write.
        {"big.zip",
         {1 << 20, 1000, int64_t(1) << 30},
         "“big.zip” wasn't expanded: it would write more than 1 MB, the most one expansion may write."},
        // Under the floor the ratio isn't asked.
        {"fine.tar.gz", {int64_t(1) << 40, 100, 1 << 20}, "", "small.bin"},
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
            EXPECT_EQ(test::namesIn(out), QList<QByteArray>{c.top});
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
        items.append(
            {"Shared/l" + QByteArray::number(i / 1000) + "/" + QByteArray::number(i), "Shared/a.txt", 'h'});
    dir.makeFolder("disk/f");
    writeArchive(disk + "/f/Shared.tar", items);
    dir.makeFolder("disk/trash");
    const OperationRecordPtr record = Archives::expandAll(FileUrl::fromPath(disk + "/f", true), true,
                                                          TrashCan::folder(dir.url("disk/trash", true)));
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().first().reason.toStdString();
    EXPECT_EQ(test::namesIn(disk + "/f"), QList<QByteArray>{"Shared"});
    int copies = 0;
    for (int i = 0; i < links; ++i) {
        const QByteArray path =
            disk + "/f/Shared/l" + QByteArray::number(i / 1000) + "/" + QByteArray::number(i);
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
    writeArchive(place.path("locked.tar.gz"),
                 {{"ro/", {}, 'd', 0555}, {"ro/inside.txt", "in"}, {"big.bin", QByteArray(2 << 20, 'b')}},
                 false, true);
    const Archives::Limits saved = Archives::limits();
    // The big entry is refused once the read-only folder is written.
    Archives::setLimits({1 << 20, 1000, int64_t(1) << 30});
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        ::umask(022);
        ScratchJournal::setDirectory(place.path("journal"));
        if (::mkdir(place.path("out").constData(), 0755) != 0) return 2;
        const QString error = descriptionOf([&] {
            Archives::expand(QUrl::fromLocalFile(QString::fromLocal8Bit(place.path("locked.tar.gz"))),
                             QUrl::fromLocalFile(QString::fromLocal8Bit(place.path("out"))));
        });
        if (!error.contains(QLatin1String("wasn't expanded"))) return 3;
        return test::namesIn(place.path("out")).isEmpty() && test::namesIn(place.path("journal")).isEmpty()
                   ? 0
                   : 1;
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
        items.append(
            {"notes/note" + QByteArray::number(i) + ".txt", QByteArray(i % 50 == 0 ? 300000 : 900, 'n')});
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
    writeArchive(place.path("two.tar"),
                 {{"ro/", {}, 'd', 0555}, {"ro/f.txt", "f", 'f', 0444}, {"g.txt", "g"}});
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
    EXPECT_EQ(test::namesIn(place.path({})),
              (QList<QByteArray>{"journal", "one.tar", "ro", "two", "two.tar"}));
}

TEST(Archives, CompressingOntoAFullDiskFailsWithItsCauseAndLeavesNoHalfArchive) {
    SmallDisk disk(6 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk.makeFolder("f");
    const QByteArray content = randomBytes(4 << 20, 5); // doesn't compress
    {
        const int fd =
            ::open(disk.path("f/big.bin").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    const QString error = descriptionOf([&] { Archives::compress({disk.url("f/big.bin")}); });
    EXPECT_EQ(error,
              QStringLiteral("The archive couldn't be written: there isn't enough free space in “f”."));
    EXPECT_EQ(disk.names("f"), QList<QByteArray>{"big.bin"});
    EXPECT_EQ(test::readFile(disk.path("f/big.bin")), content);
    EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
}
