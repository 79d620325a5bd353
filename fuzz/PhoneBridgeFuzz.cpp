// Requests to the phone page's server as a phone's browser sends them: each
// input is written as it is to a connection of its own on the loopback
// address, and the answer is read to its end. Afterwards no connection may
// be left open, no temporary upload left behind and nothing stored outside
// the receive folder.
#include "Share/PhoneBridgeServer.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;

namespace kestrove::Format {
// The page's sizes; the real formatter needs the whole application.
QString byteCount(int64_t bytes) {
    return QString::number(bytes) + QStringLiteral(" bytes");
}
} // namespace kestrove::Format

namespace {

// The token the seed inputs name.
constexpr char token[] = "abcdefghijkmnpqrstuvwxyz23";

struct Fixture {
    QByteArray root;
    QByteArray in;
    std::shared_ptr<PhoneSession> session = std::make_shared<PhoneSession>();
    std::unique_ptr<PhoneServer> server;
    quint16 port = 0;

    Fixture() {
        char pattern[] = "/tmp/fuzz-phone-XXXXXX";
        root = mkdtemp(pattern);
        in = root + "/in";
        mkdir(in.constData(), 0755);
        mkdir((root + "/out").constData(), 0755);
        FILE* offered = std::fopen((root + "/out/a & b.txt").constData(), "w");
        std::fputs("offered bytes", offered);
        std::fclose(offered);
        session->token = token;
        session->sending = {FileUrl::fromPath(root + "/out/a & b.txt"), FileUrl::fromPath(root + "/out"),
                            FileUrl::fromPath(root + "/out/gone")};
        session->receiveFolder = FileUrl::fromPath(in, true);
        PhoneServer::Limits limits;
        limits.upload = qint64(64) << 20;
        limits.idleSeconds = 2;
        limits.headDeadline = std::chrono::seconds(2);
        server = std::make_unique<PhoneServer>(session, limits, nullptr);
        port = server->listen(QHostAddress(QHostAddress::LocalHost));
        if (port == 0) std::abort();
    }
};

Fixture& fixture() {
    static Fixture* made = new Fixture;
    return *made;
}

QList<QByteArray> names(const QByteArray& folder) {
    QList<QByteArray> found;
    if (DIR* dir = opendir(folder.constData())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                found.append(entry->d_name);
        closedir(dir);
    }
    return found;
}

void exchange(quint16 port, const uint8_t* data, size_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        shutdown(fd, SHUT_WR);
        char answer[65536];
        while (recv(fd, answer, sizeof answer, 0) > 0) {
        }
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    exchange(f.port, data, size);
    // The server lets the connection go on its own thread.
    for (int i = 0; i < 5000 && f.server->openConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (f.server->openConnections() > 0) {
        std::fprintf(stderr, "a connection stayed open after its client went\n");
        std::abort();
    }
    const QList<QByteArray> top = names(f.root);
    if (top.size() != 2) {
        std::fprintf(stderr, "something was stored outside the receive folder\n");
        std::abort();
    }
    for (const QByteArray& name : names(f.in)) {
        if (name.startsWith(".")) {
            std::fprintf(stderr, "a hidden name was left in the receive folder: %s\n", name.constData());
            std::abort();
        }
        unlink((f.in + '/' + name).constData());
    }
    return 0;
}
