// Compressing a folder to zip and expanding a zip through Archives, one run
// each (whole process), for compare.d/65-archives.sh to time beside zip and
// unzip.
//   ArchiveBench --make-tree DIR      makes DIR with 10,000 files of 1 to 16 KB of text in 100 folders
//   ArchiveBench --compress ITEM      one Compress of ITEM (the zip goes beside it)
//   ArchiveBench --expand ZIP FOLDER  one Expand of ZIP into FOLDER
#include "FileOps/Archives/Archives.h"
#include "platform/FileUrl.h"

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

int makeTree(const QByteArray& dir) {
    if (::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    const QByteArray line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod 0123456789\n";
    for (int f = 0; f < 100; ++f) {
        const QByteArray folder = dir + "/folder-" + QByteArray::number(f);
        if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
        for (int i = 0; i < 100; ++i) {
            const int n = f * 100 + i;
            QByteArray body;
            for (int l = 0; body.size() < 1024 * (1 + n % 16); ++l)
                body += QByteArray::number(n * 31 + l) + ' ' + line;
            const QByteArray name = folder + "/file-" + QByteArray::number(n) + ".txt";
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return std::perror("open"), 1;
            if (::write(fd, body.constData(), size_t(body.size())) != body.size()) return std::perror("write"), 1;
            ::close(fd);
        }
    }
    return 0;
}

int run(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-tree") == 0) return makeTree(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--compress") == 0)
        return run([&] { Archives::compress({FileUrl::fromPath(QByteArray(argv[2]))}); });
    if (argc == 4 && std::strcmp(argv[1], "--expand") == 0)
        return run([&] {
            Archives::expand(FileUrl::fromPath(QByteArray(argv[2])), FileUrl::fromPath(QByteArray(argv[3]), true));
        });
    std::fprintf(stderr, "usage: ArchiveBench --make-tree DIR | --compress ITEM | --expand ZIP FOLDER\n");
    return 2;
}
