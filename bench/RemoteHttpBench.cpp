// HTTP transfers over loopback to our S3 server: a 256 MiB download and
// upload through S3Client, and a single signed PUT through HTTPTransport.
//   RemoteHttpBench --serve <storage-folder> <fixture-file>
//     runs the server alone (for the curl comparison) and prints its endpoint
//     and presigned GET and PUT links, then serves until stdin closes.
//   RemoteHttpBench --serve-listing <count>
//     runs a server whose bucket holds <count> keys under "many/" and that
//     continues a listing only through the first version (ListObjectsV2
//     continuations are answered 501); prints its endpoint, then serves until
//     stdin closes.
//   RemoteHttpBench --s3-list <endpoint> <folder> <known>
//     one listing of <folder> through a new client, as the app makes it for a
//     saved server: <known> 1 when the server's record says it lists only
//     through the first version, 0 when the client has to find out; prints
//     the number of items.
//   RemoteHttpBench --make-fixture [MiB]
//     writes the fixture (256 MiB unless given) into $KESTROVE_BENCH_FIXTURES
//     as remote-<MiB>MiB.bin.
//   RemoteHttpBench --s3-get <endpoint> <key> <file>
//   RemoteHttpBench --s3-put <endpoint> <file> <key>
//   RemoteHttpBench --webdav-get <url> <user> <password> <path> <file>
//   RemoteHttpBench --webdav-put <url> <user> <password> <file> <path>
//     one transfer through the client, as the app starts it (with progress),
//     for timing the whole process beside another program's.
//   RemoteHttpBench [benchmark flags]
//     uses KESTROVE_S3_ENDPOINT when set, else starts its own server in a
//     child process (so the peak memory counter is the client's alone).
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/SigV4.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;

namespace {

constexpr int64_t objectSize = 256LL << 20;
const QString bucket = QStringLiteral("bucket");

LoopbackS3Server::Options serverOptions(const QByteArray& storage) {
    LoopbackS3Server::Options o;
    o.storageFolder = storage;
    return o;
}

QByteArray fixturePath(int64_t size = objectSize) {
    QByteArray base = qgetenv("KESTROVE_BENCH_FIXTURES");
    if (base.isEmpty()) base = "/var/tmp/kestrove-bench";
    SupportPaths::makeFolders(base, 0755);
    const QByteArray path = base + "/remote-" + QByteArray::number(size >> 20) + "MiB.bin";
    if (FileDescriptor::sizeOf(path) != size) {
        FileDescriptor out = FileDescriptor::openForWriting(path, false, true, 0644);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int64_t i = 0; i < size; i += chunk.size()) {
            for (qsizetype j = 0; j < chunk.size(); ++j)
                chunk[j] = char((i + j) * 2654435761u >> 24);
            out.writeAll(chunk.constData(), chunk.size());
        }
    }
    return path;
}

QByteArray readAll(const QByteArray& path) {
    FileDescriptor in = FileDescriptor::openForReading(path);
    QByteArray data(in.size(), Qt::Uninitialized);
    in.readFully(data.data(), data.size());
    return data;
}

// Runs the server until stdin closes; prints what the curl comparison needs.
int serve(const QByteArray& storage, const QByteArray& fixture) {
    LoopbackS3Server server(serverOptions(storage));
    if (!server.start()) return 1;
    server.putObject(bucket, QStringLiteral("big.bin"), readAll(fixture));
    const S3Client::Config config(server.endpoint(), server.options().region, bucket, true,
                                  server.options().accessKey, server.options().secretKey, QString());
    const S3Client client(config);
    const SigV4 signer(config.accessKey, config.secretKey, config.region, QStringLiteral("s3"));
    std::cout << "ENDPOINT " << server.endpoint().toString().toStdString() << '\n'
              << "GET_URL "
              << client.shareLink(QStringLiteral("/big.bin"), 3600, Date::now()).toEncoded().toStdString()
              << '\n'
              << "PUT_URL "
              << signer
                     .presign(client.url(QStringLiteral("curl-up.bin")), QStringLiteral("PUT"), 3600,
                              Date::now())
                     .toStdString()
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    return 0;
}

// Runs a server for listings until stdin closes; prints its endpoint.
int serveListing(int count) {
    LoopbackS3Server::Options options;
    options.continuesListingsV2 = false;
    LoopbackS3Server server(options);
    if (!server.start()) return 1;
    for (int i = 0; i < count; ++i)
        server.putObject(bucket, QStringLiteral("many/file-%1").arg(i, 6, 10, QLatin1Char('0')), "x");
    std::cout << "ENDPOINT " << server.endpoint().toString().toStdString() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    return 0;
}

QUrl g_endpoint;
QByteArray g_fixture;
QByteArray g_work;

S3Client makeClient() {
    const LoopbackS3Server::Options o;
    return S3Client(
        S3Client::Config(g_endpoint, o.region, bucket, true, o.accessKey, o.secretKey, QString()));
}

void reportMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_S3Download256MiB(benchmark::State& state) {
    S3Client client = makeClient();
    const QUrl target = FileUrl::fromPath(g_work + "/dl.bin");
    for (auto _ : state) {
        TransferContext context;
        client.download(QStringLiteral("/big.bin"), target, {}, context);
    }
    state.SetBytesProcessed(state.iterations() * objectSize);
    reportMemory(state);
}

void BM_S3Upload256MiB(benchmark::State& state) {
    S3Client client = makeClient();
    for (auto _ : state) {
        TransferContext context;
        client.upload(FileUrl::fromPath(g_fixture), QStringLiteral("/up.bin"), {}, context);
    }
    state.SetBytesProcessed(state.iterations() * objectSize);
    reportMemory(state);
}

// One signed PUT of the whole file, unsigned payload as the presigned curl
// upload sends it: the transport alone.
void BM_TransportPut256MiB(benchmark::State& state) {
    S3Client client = makeClient();
    const LoopbackS3Server::Options o;
    const SigV4 signer(o.accessKey, o.secretKey, o.region, QStringLiteral("s3"));
    HTTPTransport http;
    for (auto _ : state) {
        HTTPRequest request;
        request.method = "PUT";
        request.url = client.url(QStringLiteral("put.bin"));
        signer.sign(request, QString::fromLatin1(SigV4::unsignedPayload), Date::now());
        TransferContext context;
        http.uploadFromFile(request, FileUrl::fromPath(g_fixture), {}, context);
    }
    state.SetBytesProcessed(state.iterations() * objectSize);
    reportMemory(state);
}

BENCHMARK(BM_S3Download256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_S3Upload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransportPut256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// One transfer with a progress callback, as the app runs it; 0 on success.
int once(const std::function<void(const RemoteFileSystem::Progress&, const TransferContext&)>& transfer) {
    int64_t reports = 0;
    try {
        const TransferContext context;
        transfer([&](int64_t, int64_t) { ++reports; }, context);
    } catch (const Error& e) {
        std::cerr << e.description().toStdString() << std::endl;
        return 1;
    }
    if (qEnvironmentVariableIsSet("KESTROVE_BENCH_VERBOSE")) std::cerr << reports << " progress reports\n";
    return 0;
}

S3Client clientFor(const char* endpoint) {
    const LoopbackS3Server::Options o;
    return S3Client(S3Client::Config(QUrl(QString::fromLatin1(endpoint)), o.region, bucket, true, o.accessKey,
                                     o.secretKey, QString()));
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "--serve") return serve(argv[2], argv[3]);
    if (argc == 3 && mode == "--serve-listing") return serveListing(std::stoi(argv[2]));
    if (argc == 5 && mode == "--s3-list") {
        const LoopbackS3Server::Options o;
        S3Client::Config config(QUrl(QString::fromLatin1(argv[2])), o.region, bucket, true, o.accessKey,
                                o.secretKey, QString());
        config.listsByMarker = std::strcmp(argv[4], "1") == 0;
        S3Client client(config);
        try {
            std::cout << client.list(QString::fromUtf8(argv[3]), TransferContext()).size() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            return 1;
        }
        return 0;
    }
    if ((argc == 2 || argc == 3) && mode == "--make-fixture")
        return fixturePath(argc == 3 ? int64_t(std::stoll(argv[2])) << 20 : objectSize).isEmpty() ? 1 : 0;
    if (argc == 5 && mode == "--s3-get") {
        S3Client client = clientFor(argv[2]);
        return once([&](const auto& progress, const auto& context) {
            client.download(QString::fromUtf8(argv[3]), FileUrl::fromPath(argv[4]), progress, context);
        });
    }
    if (argc == 5 && mode == "--s3-put") {
        S3Client client = clientFor(argv[2]);
        return once([&](const auto& progress, const auto& context) {
            client.upload(FileUrl::fromPath(argv[3]), QString::fromUtf8(argv[4]), progress, context);
        });
    }
    if (argc == 7 && mode == "--webdav-get") {
        WebDAVClient client(WebDAVClient::Config{QUrl(QString::fromUtf8(argv[2])), QString::fromUtf8(argv[3]),
                                                 QString::fromUtf8(argv[4])});
        return once([&](const auto& progress, const auto& context) {
            client.download(QString::fromUtf8(argv[5]), FileUrl::fromPath(argv[6]), progress, context);
        });
    }
    if (argc == 7 && mode == "--webdav-put") {
        WebDAVClient client(WebDAVClient::Config{QUrl(QString::fromUtf8(argv[2])), QString::fromUtf8(argv[3]),
                                                 QString::fromUtf8(argv[4])});
        return once([&](const auto& progress, const auto& context) {
            client.upload(FileUrl::fromPath(argv[5]), QString::fromUtf8(argv[6]), progress, context);
        });
    }

    g_fixture = fixturePath();
    QByteArray work = SupportPaths::privateTempFolder() + "/remote-bench";
    SupportPaths::makeFolders(work);
    g_work = work;

    pid_t child = -1;
    int toChild[2] = {-1, -1};
    if (const QByteArray endpoint = qgetenv("KESTROVE_S3_ENDPOINT"); !endpoint.isEmpty()) {
        g_endpoint = QUrl(QString::fromLatin1(endpoint));
    } else {
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return 1;
        child = ::fork();
        if (child == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            std::_Exit(serve(work + "/store", g_fixture));
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        FILE* in = ::fdopen(fromChild[0], "r");
        char line[4096];
        if (!in || !std::fgets(line, sizeof line, in)) return 1;
        g_endpoint = QUrl(QString::fromLatin1(line).mid(9).trimmed());
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FileDescriptor::remove(work + "/dl.bin");
    if (child > 0) {
        ::close(toChild[1]);
        ::waitpid(child, nullptr, 0);
    }
    ::rmdir((work + "/store").constData());
    ::rmdir(work.constData());
    return 0;
}
