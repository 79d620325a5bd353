// libFuzzer target for archive reading and the entry-name checks of
// expansion. Each input is used three ways:
//  - as lines "<type><path>\t<hard link>" fed straight to the checks;
//  - as an archive read from memory, every entry going through the checks;
//  - as an archive file expanded for real into a sandbox folder.
// It aborts when a name the checks let through could leave the folder, or
// when an expansion leaves anything outside its folder or a staging folder
// behind. Run: FuzzArchiveEntries -max_len=1048576 [corpus folder]
#include "FileOps/Archives/Archives.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

QByteArray sandbox;

void require(bool condition) {
    if (!condition) std::abort();
}

// A path the checks let through stays below the folder.
void requireInside(const QByteArray& path) {
    const QByteArray normal = Archives::EntryFilter::normalPath(path);
    require(!normal.isEmpty() && !normal.startsWith('/'));
    for (const QByteArray& part : normal.split('/'))
        require(!part.isEmpty() && part != "." && part != "..");
}

void check(Archives::EntryFilter& filter, const QByteArray& path, const QByteArray& link, unsigned type) {
    if (filter.check(path, link, type) != Archives::EntryFilter::Verdict::write) return;
    requireInside(path);
    if (!link.isEmpty()) requireInside(link);
    filter.written(path, link.isEmpty() && type == AE_IFDIR);
}

QList<QByteArray> namesIn(const QByteArray& folder) {
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (dirent* e = ::readdir(dir))
            if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0) names.append(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void emptyFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& name : namesIn(folder))
        FileCalls::removeTree(fd, name.constData());
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    QByteArray pattern = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/kestrove-fuzz-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr);
    sandbox = pattern;
    for (const char* folder : {"/out", "/outside", "/journal"})
        require(::mkdir((sandbox + folder).constData(), 0700) == 0);
    const int fd = ::open((sandbox + "/outside/canary").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0 && ::write(fd, "canary", 6) == 6);
    ::close(fd);
    ScratchJournal::setDirectory(sandbox + "/journal");
    // Sizes an archive doesn't declare are bounded while it is written.
    Archives::setLimits({64 << 20, 1000, 1 << 20});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    // The checks alone, on names as lines.
    {
        static const unsigned types[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO, 0};
        Archives::EntryFilter filter;
        for (const QByteArray& line : input.split('\n')) {
            if (line.isEmpty()) continue;
            const unsigned type = types[uint8_t(line[0]) % std::size(types)];
            const QByteArray rest = line.mid(1);
            const qsizetype tab = rest.indexOf('\t');
            check(filter, tab < 0 ? rest : rest.left(tab), tab < 0 ? QByteArray() : rest.mid(tab + 1), type);
        }
    }

    // The archive read from memory.
    int64_t expandedBytes = 0;
    int entries = 0;
    {
        archive* reader = archive_read_new();
        archive_read_support_filter_all(reader);
        archive_read_support_format_all(reader);
        if (archive_read_open_memory(reader, data, size) == ARCHIVE_OK) {
            Archives::EntryFilter filter;
            archive_entry* entry = nullptr;
            for (int n = 0; n < 100000 && archive_read_next_header(reader, &entry) >= ARCHIVE_WARN; ++n) {
                const char* path = archive_entry_pathname(entry);
                const char* link = archive_entry_hardlink(entry);
                check(filter, path ? QByteArray(path) : QByteArray(), link ? QByteArray(link) : QByteArray(),
                      archive_entry_filetype(entry));
                expandedBytes += std::max<int64_t>(archive_entry_size(entry), 0);
                ++entries;
            }
        }
        archive_read_free(reader);
    }
    // What holds no entry, or would fill the disk, is not expanded.
    if (entries == 0 || expandedBytes > (64 << 20)) return 0;

    // A real expansion into the sandbox.
    const QByteArray file = sandbox + "/input.tar";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0 && ::write(fd, data, size) == ssize_t(size));
    ::close(fd);
    try {
        Archives::expand(FileUrl::fromPath(file, false), FileUrl::fromPath(sandbox + "/out", true));
    } catch (...) {
    }
    require(namesIn(sandbox) == (QList<QByteArray>{"input.tar", "journal", "out", "outside"}));
    require(namesIn(sandbox + "/outside") == QList<QByteArray>{"canary"});
    for (const QByteArray& name : namesIn(sandbox + "/out"))
        require(!name.startsWith(".kestrove-"));
    require(namesIn(sandbox + "/journal").isEmpty());
    emptyFolder(sandbox + "/out");
    return 0;
}
