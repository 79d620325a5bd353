#include "LoopbackServers.h"

#include "FileCore/Remote/SFTPClient.h"
#include "FileCore/Remote/SSHConnection.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrove::test {

QMap<QByteArray, QByteArray> treeBelow(const QByteArray& folder, const QByteArray& prefix) {
    QMap<QByteArray, QByteArray> items;
    for (const QByteArray& name : namesIn(folder)) {
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            items.insert(prefix + name, "/");
            items.insert(treeBelow(path, prefix + name + '/'));
        } else {
            items.insert(prefix + name, readFile(path));
        }
    }
    return items;
}

QList<QByteArray> temporariesBelow(const QByteArray& folder) {
    QList<QByteArray> found;
    for (const QByteArray& path : treeBelow(folder).keys())
        if (path.contains(".kestrove-")) found.append(path);
    return found;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

bool waitForPort(int port, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ---------------------------------------------------------------- processes

bool ServerProcess::start(const QByteArray& program, const QList<QByteArray>& arguments,
                          const QByteArray& logFile, const QList<QByteArray>& extraEnvironment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv{const_cast<char*>(program.constData())};
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        envp.push_back(*e);
    for (const QByteArray& e : extraEnvironment)
        envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, program.constData(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) m_pid = -1;
    return rc == 0;
}

void ServerProcess::stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

namespace {

bool runTool(const QByteArray& program, const QList<QByteArray>& arguments) {
    const ChildProcess::Outcome outcome = ChildProcess::run(program, arguments);
    if (!outcome.started || outcome.exitStatus != 0) {
        ADD_FAILURE() << program.constData() << " failed: " << outcome.errorOutput.constData();
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- sshd

SshServer::SshServer() = default;

SshServer::~SshServer() {
    stop();
}

bool SshServer::start() {
    ::chmod(m_dir.path().constData(), 0755);
    ::mkdir("/run/sshd", 0755);
    m_dir.makeFolder("data");
    if (!runTool("/usr/bin/ssh-keygen",
                 {"-q", "-t", "ed25519", "-N", "", "-f", m_dir.path("host_ed25519")}) ||
        !runTool("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", clientKey()}))
        return false;
    m_dir.writeFile("authorized_keys", test::readFile(clientKey() + ".pub"));
    return launch();
}

bool SshServer::launch() {
    m_port = freePort();
    const QByteArray config = "Port " + QByteArray::number(m_port) +
                              "\n"
                              "ListenAddress 127.0.0.1\n"
                              "HostKey " +
                              m_dir.path("host_ed25519") +
                              "\n"
                              "PidFile " +
                              m_dir.path("sshd.pid") +
                              "\n"
                              "AuthorizedKeysFile " +
                              m_dir.path("authorized_keys") +
                              "\n"
                              "StrictModes no\n"
                              "UsePAM no\n"
                              "PasswordAuthentication yes\n"
                              "KbdInteractiveAuthentication no\n"
                              "PermitRootLogin prohibit-password\n"
                              "MaxStartups 100\n"
                              "LogLevel ERROR\n"
                              "Subsystem sftp internal-sftp -d " +
                              dataFolder() + "\n";
    m_dir.writeFile("sshd_config", config);
    if (!m_process.start("/usr/sbin/sshd", {"-D", "-e", "-f", m_dir.path("sshd_config")},
                         m_dir.path("sshd.log")))
        return false;
    return waitForPort(m_port);
}

void SshServer::stop() {
    // The sessions of this server's clients go with it.
    SSHConnection::dropShared();
    m_process.stop();
}

QByteArray SshServer::hostKeyLine() const {
    const QList<QByteArray> fields = test::readFile(m_dir.path("host_ed25519.pub")).trimmed().split(' ');
    return fields.size() >= 2 ? fields[0] + ' ' + fields[1] : QByteArray();
}

QString SshServer::hostKeyFingerprint() const {
    const QList<QByteArray> fields = hostKeyLine().split(' ');
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromBase64(fields.value(1)), QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

void SshServer::trustHostKey() const {
    const QByteArray path = SFTPClient::knownHostsFile();
    QByteArray content = AtomicFile::read(path).value_or(QByteArray());
    content += "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + hostKeyLine() + '\n';
    SupportPaths::makeFolders(FileUrl::parentPath(path), 0700);
    AtomicFile::write(path, content, 0600);
}

bool SshServer::changeHostKey() {
    stop();
    const QByteArray key = m_dir.path("host_ed25519");
    ::unlink(key.constData());
    ::unlink((key + ".pub").constData());
    if (!runTool("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key})) return false;
    const int port = m_port;
    // Same port and config, so that the known-hosts entry names this server.
    if (!m_process.start("/usr/sbin/sshd", {"-D", "-e", "-f", m_dir.path("sshd_config")},
                         m_dir.path("sshd.log")))
        return false;
    m_port = port;
    return waitForPort(m_port);
}

// ---------------------------------------------------------------- password user

namespace {

QString randomPassword() {
    QByteArray bytes(18, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool setPassword(const QString& password) {
    ChildProcess child;
    if (!child.start("/usr/sbin/chpasswd", {}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"})) return false;
    const auto result = child.communicate(QByteArray(PasswordUser::name) + ':' + password.toUtf8() + '\n');
    return result.exitStatus == 0;
}

} // namespace

PasswordUser::PasswordUser() {
    if (!runningAsRoot()) return;
    m_lock = ::open("/run/kestrove-sftp-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) return;
    passwd* pw = ::getpwnam(name);
    if (!pw) {
        ChildProcess::run("/usr/sbin/useradd",
                          {"--system", "--create-home", "--home-dir", "/var/lib/kestrove-sftp", "--shell",
                           "/usr/sbin/nologin", name});
        pw = ::getpwnam(name);
    }
    if (!pw) return;
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_password = randomPassword();
    m_ready = setPassword(m_password);
}

PasswordUser::~PasswordUser() {
    if (m_ready) setPassword(randomPassword());
    if (m_lock >= 0) ::close(m_lock);
}

// ---------------------------------------------------------------- rclone

RcloneWebDAVServer::RcloneWebDAVServer() = default;

bool RcloneWebDAVServer::start(const QString& user, const QString& password) {
    m_dir.makeFolder("data");
    m_port = freePort();
    const QByteArray address = "127.0.0.1:" + QByteArray::number(m_port);
    QList<QByteArray> args{"serve", "webdav", "--addr", address, "--config", m_dir.path("rclone.conf")};
    if (!user.isEmpty()) args << "--user" << user.toUtf8() << "--pass" << password.toUtf8();
    if (!m_certificate.isEmpty()) args << "--cert" << m_certificate << "--key" << m_key;
    args << dataFolder();
    if (!m_process.start("/usr/bin/rclone", args, m_dir.path("rclone.log"))) return false;
    return waitForPort(m_port);
}

QString RcloneWebDAVServer::baseURL() const {
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(m_certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(m_port);
}

// ---------------------------------------------------------------- scripted HTTP

std::optional<QByteArray> ScriptedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.toLower() == name.toLower()) return value;
    return std::nullopt;
}

ScriptedHTTPServer::ScriptedHTTPServer(Handler handler) : m_handler(std::move(handler)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    ::listen(m_listener, 64);
    m_thread = std::thread([this] {
        while (!m_stopping) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard guard(m_lock);
            m_workers.emplace_back([this, client] { serve(client); });
        }
    });
}

ScriptedHTTPServer::~ScriptedHTTPServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(m_lock);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers)
        worker.join();
}

QString ScriptedHTTPServer::baseURL(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<ScriptedRequest> ScriptedHTTPServer::requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

void ScriptedHTTPServer::serve(int client) {
    QByteArray data;
    char buffer[65536];
    qsizetype headEnd = -1;
    const auto readMore = [&] {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, n);
        return true;
    };
    while ((headEnd = data.indexOf("\r\n\r\n")) < 0)
        if (!readMore()) {
            ::close(client);
            return;
        }
    ScriptedRequest request;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    int64_t length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        if (line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    request.body = data.mid(headEnd + 4);
    while (request.body.size() < length && readMore())
        request.body = data.mid(headEnd + 4);
    {
        std::lock_guard guard(m_lock);
        m_requests.append(request);
    }
    const ScriptedResponse response = m_handler(request);
    if (response.delayMs > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(response.delayMs);
        while (!m_stopping && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        if (name.toLower() == "content-length") hasLength = true;
    }
    if (!hasLength && response.announceLength)
        head += "Content-Length: " +
                QByteArray::number(response.declaredLength >= 0 ? response.declaredLength
                                                                : response.body.size()) +
                "\r\n";
    head += "Connection: close\r\n\r\n";
    QByteArray out = head;
    out += response.dropAfterBytes >= 0 ? response.body.left(response.dropAfterBytes) : response.body;
    qsizetype sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(client, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    if (response.holdOpenMs > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(response.holdOpenMs);
        while (!m_stopping && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

} // namespace kestrove::test
