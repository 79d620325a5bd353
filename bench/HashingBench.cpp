// SHA-256 of one large file through Hashing, for comparing with
// `openssl dgst -sha256` (bench/compare.sh).
//   HashingBench --make-file PATH MIB   writes MIB mebibytes of varied bytes
//   HashingBench --sha256 PATH          one digest, whole process; prints it
#include "FileOps/Sync/Hashing.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

using namespace kestrove;

namespace {

int makeFile(const char* path, long mebibytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::perror("open"), 1;
    std::mt19937_64 random(20240519);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    for (long m = 0; m < mebibytes; ++m) {
        for (uint64_t& word : block)
            word = random();
        if (::write(fd, block.data(), block.size() * sizeof(uint64_t)) != ssize_t(block.size() * sizeof(uint64_t)))
            return std::perror("write"), ::close(fd), 1;
    }
    return ::close(fd) == 0 ? 0 : 1;
}

int hashOnce(const char* path) {
    const std::optional<QString> digest = Hashing::sha256OfPath(QByteArray(path));
    if (!digest) return std::fprintf(stderr, "could not read %s\n", path), 1;
    std::printf("%s\n", digest->toLatin1().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-file") == 0) return makeFile(argv[2], std::atol(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--sha256") == 0) return hashOnce(argv[2]);
    std::fprintf(stderr, "usage: HashingBench --make-file PATH MIB | --sha256 PATH\n");
    return 2;
}
