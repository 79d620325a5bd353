#pragma once

#include "common/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove::test {

// An SSH server on loopback that signs in by keyboard-interactive only, with
// the prompts a test gives (in any language), and serves SFTP from a folder
// through OpenSSH's sftp-server. Made with libssh's server side, so that a
// test needs no system PAM setup to get prompts that aren't English.
class PromptingSshServer {
public:
    struct Prompt {
        QByteArray text; // UTF-8
        bool echo = false;
    };
    // Every hidden prompt must be answered with `password`; shown ones may
    // be answered with anything.
    PromptingSshServer(QList<Prompt> prompts, QByteArray password);
    ~PromptingSshServer();
    PromptingSshServer(const PromptingSshServer&) = delete;
    PromptingSshServer& operator=(const PromptingSshServer&) = delete;

    bool start();
    // Ends every session at once, as a server that was shut down.
    void stop();
    int port() const { return m_port; }
    QByteArray dataFolder() const { return m_dir.path("data"); }
    // Writes the host key into Kestrove's known-hosts file.
    void trustHostKey() const;
    // The answers of every round of prompts so far, one list a round.
    QList<QList<QByteArray>> answers() const;

private:
    void accept();
    void serve(void* session);

    QList<Prompt> m_prompts;
    QByteArray m_password;
    TempDir m_dir;
    int m_port = 0;
    void* m_bind = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    std::vector<std::thread> m_sessions;
    QList<QList<QByteArray>> m_answers;
};

} // namespace kestrove::test
