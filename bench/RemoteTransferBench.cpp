// Whole-file downloads and uploads through the WebDAV and SFTP clients, against
// servers that bench/compare.d/41-remote-webdav-sftp.sh starts on loopback.
// Each benchmark reports its throughput and the process's peak resident size.
//
// Environment (a benchmark runs only when its server is given):
//   KESTROVE_BENCH_FILE           the local file to upload (and its size)
//   KESTROVE_BENCH_OUT            a folder for downloads
//   KESTROVE_BENCH_WEBDAV_URL     base URL; _USER and _PASS its login; the file
//                                 to download is "big.bin" at its root
//   KESTROVE_BENCH_SFTP_PORT      sshd on 127.0.0.1; _USER, _KEY (key file) and
//                                 _ROOT (root path); "big.bin" at the root
//   KESTROVE_BENCH_TREE           a local folder of many small files: the
//                                 tree benchmarks upload it as a pasted folder
//                                 (each round into a new server folder)
//   KESTROVE_BENCH_SERVER_TREE    a server folder of many small files (its path
//                                 below the SFTP root): downloaded as a dragged
//                                 folder, each round into a new folder of _OUT
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/SFTPClient.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrove;

namespace {

QByteArray env(const char* name) {
    return qgetenv(name);
}

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::unique_ptr<RemoteFileSystem> webdav() {
    if (env("KESTROVE_BENCH_WEBDAV_URL").isEmpty()) return nullptr;
    return std::make_unique<WebDAVClient>(
        WebDAVClient::Config{QUrl(QString::fromUtf8(env("KESTROVE_BENCH_WEBDAV_URL"))),
                             QString::fromUtf8(env("KESTROVE_BENCH_WEBDAV_USER")),
                             QString::fromUtf8(env("KESTROVE_BENCH_WEBDAV_PASS"))});
}

std::unique_ptr<RemoteFileSystem> sftp() {
    if (env("KESTROVE_BENCH_SFTP_PORT").isEmpty()) return nullptr;
    SFTPClient::Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = env("KESTROVE_BENCH_SFTP_PORT").toInt();
    config.username = QString::fromUtf8(env("KESTROVE_BENCH_SFTP_USER"));
    config.identityFile = QString::fromUtf8(env("KESTROVE_BENCH_SFTP_KEY"));
    config.rootPath = QString::fromUtf8(env("KESTROVE_BENCH_SFTP_ROOT"));
    return std::make_unique<SFTPClient>(config);
}

void download(benchmark::State& state, RemoteFileSystem& client) {
    const QUrl target = FileUrl::fromPath(env("KESTROVE_BENCH_OUT") + "/download.bin");
    int64_t bytes = 0;
    int64_t reports = 0;
    for (auto _ : state) {
        const TransferContext context;
        client.download(
            QStringLiteral("/big.bin"), target, [&](int64_t, int64_t) { ++reports; }, context);
        bytes += FileDescriptor::sizeOf(FileUrl::path(target));
    }
    state.SetBytesProcessed(bytes);
    state.counters["peak_rss_mib"] = peakResidentMiB();
    state.counters["progress_reports"] = double(reports) / double(state.iterations());
}

void upload(benchmark::State& state, RemoteFileSystem& client) {
    const QByteArray file = env("KESTROVE_BENCH_FILE");
    int64_t bytes = 0;
    for (auto _ : state) {
        const TransferContext context;
        client.upload(
            FileUrl::fromPath(file), QStringLiteral("/upload.bin"), [](int64_t, int64_t) {}, context);
        bytes += FileDescriptor::sizeOf(file);
    }
    state.SetBytesProcessed(bytes);
    state.counters["peak_rss_mib"] = peakResidentMiB();
}

// The folder as a paste into a server pane uploads it: RemoteTree::upload.
void uploadTree(benchmark::State& state, RemoteFileSystem& client) {
    const QByteArray tree = env("KESTROVE_BENCH_TREE");
    int round = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString into = QStringLiteral("/round-%1-%2").arg(::getpid()).arg(++round);
        const TransferContext context;
        client.makeFolder(into, context);
        state.ResumeTiming();
        RemoteTree::upload(
            client, FileUrl::fromPath(tree), into, [&](int64_t done, int64_t) { bytes = done; }, context);
    }
    state.SetBytesProcessed(bytes * int64_t(state.iterations()));
    state.counters["peak_rss_mib"] = peakResidentMiB();
}

// A server folder downloaded as a drag out of a server pane does it:
// RemoteTree::downloadAs, into a new local folder each round.
void downloadTree(benchmark::State& state, RemoteFileSystem& client) {
    const QString source = QString::fromUtf8(env("KESTROVE_BENCH_SERVER_TREE"));
    const QByteArray out = env("KESTROVE_BENCH_OUT");
    int round = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TransferContext context;
        const QUrl into = FileUrl::fromPath(
            out + "/down-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++round), true);
        LocalFolder::makeFolders(FileUrl::path(into));
        const RemoteItem folder = client.stat(source, context);
        state.ResumeTiming();
        RemoteTree::downloadAs(
            client, folder, FileUrl::appending(into, folder.name(), true),
            [&](int64_t done, int64_t) { bytes = done; }, context);
    }
    state.SetBytesProcessed(bytes * int64_t(state.iterations()));
    state.counters["peak_rss_mib"] = peakResidentMiB();
}

} // namespace

int main(int argc, char** argv) {
    static std::unique_ptr<RemoteFileSystem> dav = webdav();
    static std::unique_ptr<RemoteFileSystem> ssh = sftp();
    if (dav) {
        benchmark::RegisterBenchmark("BM_WebDAVDownload", [](benchmark::State& s) { download(s, *dav); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_WebDAVUpload", [](benchmark::State& s) { upload(s, *dav); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (ssh) {
        benchmark::RegisterBenchmark("BM_SFTPDownload", [](benchmark::State& s) { download(s, *ssh); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SFTPUpload", [](benchmark::State& s) { upload(s, *ssh); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (!env("KESTROVE_BENCH_TREE").isEmpty()) {
        if (dav)
            benchmark::RegisterBenchmark("BM_WebDAVUploadTree",
                                         [](benchmark::State& s) { uploadTree(s, *dav); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        if (ssh && !env("KESTROVE_BENCH_SERVER_TREE").isEmpty())
            benchmark::RegisterBenchmark("BM_SFTPDownloadTree",
                                         [](benchmark::State& s) { downloadTree(s, *ssh); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        if (ssh)
            benchmark::RegisterBenchmark("BM_SFTPUploadTree",
                                         [](benchmark::State& s) { uploadTree(s, *ssh); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
