#pragma once

// What the archive tests share: hand-made archives, and reading what an
// expansion left.
#include "FileOps/Journal/ScratchJournal.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrove::archivetest {

// One entry of a hand-made archive: a file with content, a folder, or a link.
struct Item {
    QByteArray path;
    QByteArray content;
    // 'f' file, 'd' folder, 'l' symbolic link (content = target), 'h' hard
    // link, 'c' character device, 'b' block device, 'p' named pipe
    char type = 'f';
    int mode = 0; // permission bits; 0 for the usual ones
};

inline void writeArchive(const QByteArray& file, const QList<Item>& items, bool zip = false,
                         bool gzip = false) {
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
        case 'c':
        case 'b':
            archive_entry_set_filetype(e, item.type == 'c' ? AE_IFCHR : AE_IFBLK);
            archive_entry_set_perm(e, 0666);
            archive_entry_set_rdev(e, makedev(1, 3));
            break;
        case 'p':
            archive_entry_set_filetype(e, AE_IFIFO);
            archive_entry_set_perm(e, 0644);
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
inline QByteArray read(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    QByteArray content(4096, '\0');
    const ssize_t n = ::read(fd, content.data(), size_t(content.size()));
    ::close(fd);
    content.truncate(n < 0 ? 0 : n);
    return content;
}

inline bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

inline QStringList namesIn(const test::TempDir& dir, const QByteArray& folder = {}) {
    QStringList names =
        QDir(QString::fromLocal8Bit(folder.isEmpty() ? dir.path() : dir.path(folder)))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

inline QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

// How long `work` takes, in microseconds: the faster of two runs (the first
// one also warms the caches), at least 2 ms.
inline qint64 durationOf(const std::function<void()>& work) {
    qint64 took = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 2; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        took = std::min(took, std::max<qint64>(timer.nsecsElapsed() / 1000, 2000));
    }
    return took;
}

// Runs `work` in forked children, each killed (SIGKILL) at a random point
// of its run (`took` microseconds) or just after it, and after each one the
// launch recovery, then `check(killed)`; until `kills` children were killed
// (at most four times as many runs). Returns how many were.
inline int killAtRandomPoints(qint64 took, int kills, const std::function<void()>& work,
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

} // namespace kestrove::archivetest
