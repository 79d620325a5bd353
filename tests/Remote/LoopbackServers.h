#pragma once

// Servers on 127.0.0.1 for the WebDAV and SFTP client tests: a real sshd and
// a real WebDAV server (rclone), each in a temporary folder on a free port,
// and a small scripted HTTP server for answers a real server won't give.

#include "common/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kestrove::test {

// A free TCP port on 127.0.0.1 (bound once and released).
int freePort();

// Every item below a folder, by relative path: a file's bytes, or "/" for a
// folder.
QMap<QByteArray, QByteArray> treeBelow(const QByteArray& folder, const QByteArray& prefix = {});
// The temporary names (".kestrove-…") left anywhere below a folder.
QList<QByteArray> temporariesBelow(const QByteArray& folder);
// Whether something accepts connections on 127.0.0.1:port within `ms`.
bool waitForPort(int port, int ms = 10000);

// A program started in a process group of its own, stopped (SIGTERM to the
// group, then SIGKILL) when the object goes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    bool start(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray& logFile,
               const QList<QByteArray>& extraEnvironment = {});
    void stop();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// sshd with its own host key, client key and config. Logins: root with the
// client key; a test user with a password (see PasswordUser).
class SshServer {
public:
    SshServer();
    ~SshServer();
    bool start();
    void stop();
    int port() const { return m_port; }
    const QByteArray& folder() const { return m_dir.path(); }
    QByteArray dataFolder() const { return m_dir.path("data"); }
    QByteArray clientKey() const { return m_dir.path("client_ed25519"); }
    QByteArray hostKeyLine() const; // "ssh-ed25519 AAAA…"
    QString hostKeyFingerprint() const;
    // Writes the host key into Kestrove's known-hosts file (as a user would by
    // confirming it once).
    void trustHostKey() const;
    // Replaces the host key with a new one and restarts (a changed server).
    bool changeHostKey();

private:
    bool launch();
    TempDir m_dir;
    ServerProcess m_process;
    int m_port = 0;
};

// The test user for password logins, created once on this machine (needs
// root). Holding the object holds a lock, so concurrent tests don't change
// the password under each other; the password is new each time and is
// replaced by an unknown one afterwards.
class PasswordUser {
public:
    static constexpr const char* name = "kestrove-sftp";
    PasswordUser();
    ~PasswordUser();
    bool isReady() const { return m_ready; }
    const QString& password() const { return m_password; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

private:
    int m_lock = -1;
    bool m_ready = false;
    QString m_password;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// `rclone serve webdav` over a temporary folder, with a user and password.
class RcloneWebDAVServer {
public:
    RcloneWebDAVServer();
    // Serves https with this certificate and key (PEM files) from the next start.
    void useTLS(const QByteArray& certificate, const QByteArray& key) {
        m_certificate = certificate;
        m_key = key;
    }
    bool start(const QString& user = QStringLiteral("kestrove"),
               const QString& password = QStringLiteral("secret"));
    void stop() { m_process.stop(); }
    int port() const { return m_port; }
    QByteArray dataFolder() const { return m_dir.path("data"); }
    QString baseURL() const;

private:
    TempDir m_dir;
    ServerProcess m_process;
    int m_port = 0;
    QByteArray m_certificate;
    QByteArray m_key;
};

// One request as the scripted server received it.
struct ScriptedRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// What the scripted server answers.
struct ScriptedResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int64_t declaredLength = -1; // Content-Length to announce; -1: the body's size
    int64_t dropAfterBytes = -1; // close the connection after this many body bytes
    int delayMs = 0;             // wait before answering
    bool announceLength = true;  // false: no Content-Length, the body ends when the connection does
    int holdOpenMs = 0;          // wait after the body before closing the connection
};

// Answers each request on its own connection with the handler's response.
class ScriptedHTTPServer {
public:
    using Handler = std::function<ScriptedResponse(const ScriptedRequest&)>;
    explicit ScriptedHTTPServer(Handler handler);
    ~ScriptedHTTPServer();
    int port() const { return m_port; }
    QString baseURL(const QString& path = QStringLiteral("/dav/")) const;
    QList<ScriptedRequest> requests() const;

private:
    void serve(int client);
    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    QList<ScriptedRequest> m_requests;
    std::vector<std::thread> m_workers;
};

} // namespace kestrove::test
