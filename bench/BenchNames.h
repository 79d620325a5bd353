#pragma once

#include "platform/FileUrl.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::bench {

// Names of the kinds a large folder holds: camera files, numbered reports,
// words with punctuation, accented and non-Latin names.
inline QByteArray folderEntryName(int i) {
    static const char* const stems[] = {"IMG_",          "Report ", "notes-", "r\xc3\xa9sum\xc3\xa9 ",
                                        "Invoice_2024-", "track ",  "Scan (", "\xe5\x86\x99\xe7\x9c\x9f",
                                        "backup.",       "Photo "};
    static const char* const exts[] = {".jpg", ".pdf",  ".txt",  ".docx",   ".PDF",
                                       ".mp3", ").png", ".heic", ".tar.gz", ""};
    const int k = i % 10;
    return QByteArray(stems[k]) + QByteArray::number(i / 10) + exts[(i / 7) % 10];
}

// Where a benchmark keeps its fixtures: KESTROVE_BENCH_DIR, else its own
// folder under /var/tmp/kestrove-bench.
inline QByteArray fixtureBase(const char* name) {
    const QByteArray dir = qgetenv("KESTROVE_BENCH_DIR");
    return dir.isEmpty() ? QByteArrayLiteral("/var/tmp/kestrove-bench/") + name : dir;
}

// A folder of `count` entries named as above, one folder in fifty, made once
// (a ".complete" file beside it says it was finished).
inline QUrl largeFolderFixture(const QByteArray& dir, int count) {
    if (!QFile::exists(QString::fromUtf8(dir + ".complete"))) {
        QDir().mkpath(QString::fromUtf8(dir));
        const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; dfd >= 0 && i < count; ++i) {
            const QByteArray name = folderEntryName(i);
            if (i % 50 == 0) {
                ::mkdirat(dfd, name.constData(), 0755);
                continue;
            }
            const int fd = ::openat(dfd, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
        if (dfd >= 0) ::close(dfd);
        QFile done(QString::fromUtf8(dir + ".complete"));
        done.open(QIODevice::WriteOnly);
    }
    return FileUrl::fromPath(dir, true);
}

// Writes a file of `content` in the open folder, modified (and read) at
// `modified` Unix seconds; false when it can't be made or written whole.
inline bool writeFileAt(int dirfd, const char* name, const QByteArray& content, time_t modified) {
    const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ::futimens(fd, times);
    ::close(fd);
    return ok;
}

} // namespace kestrove::bench
