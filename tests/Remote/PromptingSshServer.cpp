/*
 * Runs an SSH server inside the test process. start() makes a host key and listens on loopback,
 * one thread accepts connections, and each connection gets a thread that signs the client in,
 * waits for an sftp request and then passes bytes between the channel and an sftp-server child.
 * The loops watch m_stop, and their polls are cut to 100 ms so that they see it soon. stop() joins
 * the acceptor before the sessions, since the acceptor is what adds to m_sessions.
 */
#include "PromptingSshServer.h"

#include "FileCore/Remote/SFTPClient.h"
#include "LoopbackServers.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrove::test {

namespace {

// write() may take only part of the data: of 10 bytes it may accept 4, and the loop goes on with
// the other 6. An interrupted call is repeated; any other failure gives false.
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// sftp-server on a pair of pipes, in `folder`.
pid_t startSftpServer(const QByteArray& folder, int* toChild, int* fromChild) {
    // in carries bytes to the child and out brings its answers; index 0 is the reading end.
    // O_CLOEXEC keeps these ends out of other programs the tests start, while the copies made by
    // dup2 stay open across exec.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    const pid_t pid = ::fork();
    // The child of a threaded process should do very little before exec. If exec fails, _exit
    // leaves without running the test program's exit handlers.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl("/usr/lib/openssh/sftp-server", "sftp-server", "-d", folder.constData(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    *toChild = in[1];
    *fromChild = out[0];
    return pid;
}

// Carries the channel's bytes to sftp-server and its answers back until
// either side ends.
void relay(ssh_session session, ssh_channel channel, int toChild, int fromChild,
           const std::atomic<bool>& stop) {
    char buffer[65536];
    while (!stop) {
        pollfd fds[2] = {{ssh_get_fd(session), POLLIN, 0}, {fromChild, POLLIN, 0}};
        // Bytes libssh has already buffered don't make the socket readable again, so poll() is
        // skipped while the channel holds some. revents then stays 0 and the child is read in a
        // later pass.
        if (ssh_channel_poll(channel, 0) <= 0) ::poll(fds, 2, 100);
        const int got = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
        if (got == SSH_ERROR) return;
        if (got > 0 && !writeAll(toChild, buffer, got)) return;
        if (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel)) return;
        // POLLHUP counts too: output left in the pipe is still read, and then a read of 0 ends the
        // relay.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
            if (n <= 0) return;
            if (ssh_channel_write(channel, buffer, uint32_t(n)) != int(n)) return;
        }
    }
}

} // namespace

PromptingSshServer::PromptingSshServer(QList<Prompt> prompts, QByteArray password)
    : m_prompts(std::move(prompts)), m_password(std::move(password)) {}

PromptingSshServer::~PromptingSshServer() {
    stop();
}

// May run twice, once from a test and once from the destructor: joined threads are skipped and
// m_bind is null by then. The bind is freed last because accept() uses it.
void PromptingSshServer::stop() {
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& session : m_sessions)
        if (session.joinable()) session.join();
    if (m_bind) ssh_bind_free(static_cast<ssh_bind>(m_bind));
    m_bind = nullptr;
}

bool PromptingSshServer::start() {
    m_dir.makeFolder("data");
    // ssh-keygen also writes host_ed25519.pub beside the key, which trustHostKey() reads.
    const ChildProcess::Outcome keyed = ChildProcess::run(
        "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", m_dir.path("host_ed25519")});
    if (!keyed.started || keyed.exitStatus != 0) return false;
    ssh_bind bind = ssh_bind_new();
    if (!bind) return false;
    // Stored before listening is tried, so stop() frees it after a failure too.
    m_bind = bind;
    m_port = freePort();
    const unsigned int port = unsigned(m_port);
    const QByteArray key = m_dir.path("host_ed25519");
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, key.constData());
    if (ssh_bind_listen(bind) != SSH_OK) {
        ADD_FAILURE() << "the test SSH server couldn't listen: " << ssh_get_error(bind);
        return false;
    }
    m_acceptor = std::thread([this] { accept(); });
    return true;
}

void PromptingSshServer::accept() {
    ssh_bind bind = static_cast<ssh_bind>(m_bind);
    while (!m_stop) {
        pollfd listening{ssh_bind_get_fd(bind), POLLIN, 0};
        // ssh_bind_accept() would block without a connection; polling first lets the loop look at
        // m_stop.
        if (::poll(&listening, 1, 100) <= 0) continue;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) != SSH_OK) {
            ssh_free(session);
            continue;
        }
        std::lock_guard guard(m_lock);
        // The session belongs to its thread, which disconnects and frees it whichever way serve()
        // returns.
        m_sessions.push_back(std::thread([this, session] {
            serve(session);
            ssh_disconnect(session);
            ssh_free(session);
        }));
    }
}

void PromptingSshServer::serve(void* opaque) {
    ssh_session session = static_cast<ssh_session>(opaque);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_INTERACTIVE);
    if (ssh_handle_key_exchange(session) != SSH_OK) return;
    const long timeout = 10;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);

    // Signing in: the prompts, then their answers, until they are right.
    bool signedIn = false;
    while (!signedIn && !m_stop) {
        ssh_message message = ssh_message_get(session);
        if (!message) return;
        if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
            ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
            // An attempt takes two messages: the first asks to sign in and gets the prompts, the
            // second brings the answers.
            if (!ssh_message_auth_kbdint_is_response(message)) {
                QList<const char*> texts;
                QByteArray echoes;
                for (const Prompt& prompt : m_prompts) {
                    texts.append(prompt.text.constData());
                    echoes.append(char(prompt.echo));
                }
                ssh_message_auth_interactive_request(message, "Anmeldung", "Bitte melden Sie sich an.",
                                                     unsigned(texts.size()), texts.data(), echoes.data());
            } else {
                QList<QByteArray> given;
                const int count = ssh_userauth_kbdint_getnanswers(session);
                for (int i = 0; i < count; ++i)
                    given.append(QByteArray(ssh_userauth_kbdint_getanswer(session, unsigned(i))));
                // The count is compared first, which also keeps m_prompts[i] in range. With a
                // shown and then a hidden prompt, two answers pass if the second equals
                // m_password.
                bool right = count == m_prompts.size();
                for (int i = 0; right && i < count; ++i)
                    if (!m_prompts[i].echo && given[i] != m_password) right = false;
                {
                    // Noted before the reply goes out, so a client that has seen the result finds
                    // this round in answers().
                    std::lock_guard guard(m_lock);
                    m_answers.append(given);
                }
                if (right) {
                    ssh_message_auth_reply_success(message, 0);
                    signedIn = true;
                } else {
                    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_INTERACTIVE);
                    ssh_message_reply_default(message);
                }
            }
        } else {
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_INTERACTIVE);
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
    }

    // A session channel asking for the sftp subsystem.
    ssh_channel channel = nullptr;
    while (!m_stop) {
        ssh_message message = ssh_message_get(session);
        if (!message) return;
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (!channel && type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
            channel = ssh_message_channel_request_open_reply_accept(message);
        } else if (channel && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                   QByteArray(ssh_message_channel_request_subsystem(message)) == "sftp") {
            ssh_message_channel_request_reply_success(message);
            // Freed here because break skips the call at the end of the loop.
            ssh_message_free(message);
            break;
        } else {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
    }
    if (!channel || m_stop) return;
    int toChild = -1;
    int fromChild = -1;
    const pid_t child = startSftpServer(dataFolder(), &toChild, &fromChild);
    // relay() ends when either side does. Closing the pipes and SIGTERM then end a child still
    // running, and waitpid() collects it so that no zombie stays.
    if (child > 0) {
        relay(session, channel, toChild, fromChild, m_stop);
        ::close(toChild);
        ::close(fromChild);
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    ssh_channel_free(channel);
}

void PromptingSshServer::trustHostKey() const {
    // A .pub line holds type, key and comment; the first two are used. The bracketed host followed
    // by a port is the known-hosts form for a port other than 22. start() must have run, as it
    // picks the port and makes the key.
    const QList<QByteArray> fields = test::readFile(m_dir.path("host_ed25519.pub")).trimmed().split(' ');
    const QByteArray path = SFTPClient::knownHostsFile();
    QByteArray content = AtomicFile::read(path).value_or(QByteArray());
    content +=
        "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + fields.value(0) + ' ' + fields.value(1) + '\n';
    SupportPaths::makeFolders(FileUrl::parentPath(path), 0700);
    AtomicFile::write(path, content, 0600);
}

QList<QList<QByteArray>> PromptingSshServer::answers() const {
    std::lock_guard guard(m_lock);
    return m_answers;
}

} // namespace kestrove::test
