#pragma once

#include "FileCore/Remote/SFTPClient.h"

#include <QByteArray>
#include <QString>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>


namespace kestrove {

// One signed-in SSH connection to a server with its SFTP channel, through
// libssh. Every client of the same account shares one (shared()), so a folder
// of many files goes over one session. libssh's sessions serve one thread at
// a time: every exchange holds the connection's lock (an Exchange), and a
// long transfer takes it again for each round of requests, so other calls
// go in between.
// Attributes that libssh handed over, freed with their owner.
struct SFTPAttributes {
    sftp_attributes_struct* value = nullptr;
    explicit SFTPAttributes(sftp_attributes_struct* a) : value(a) {}
    ~SFTPAttributes() {
        if (value) sftp_attributes_free(value);
    }
    SFTPAttributes(const SFTPAttributes&) = delete;
    SFTPAttributes& operator=(const SFTPAttributes&) = delete;
};

// A host as the user may write it for a literal IPv6 address ("[::1]"),
// without its brackets.
QString hostWithoutBrackets(const QString& host);

class SSHConnection {
public:
    explicit SSHConnection(SFTPClient::Config config);
    ~SSHConnection();
    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    // The open connection of the account, made (host key checked, signed in)
    // when there is none or the one there was has been lost. Throws the
    // errors of the connection: SFTPHostKeyError, SFTPHostKeyChangedError,
    // RemoteError unauthorized or process.
    static std::shared_ptr<SSHConnection> shared(const SFTPClient::Config& config,
                                                 const TransferContext& context);
    // Closes every shared connection to the host pattern (after its trusted
    // key changed), or all when empty.
    static void dropShared(const QString& hostPattern = {});

    // The server's host key as it offers it, without signing in.
    static SFTPClient::HostKey offeredKey(const SFTPClient::Config& config, const TransferContext& context);
    // The known-hosts name of the server after ~/.ssh/config (its HostName
    // and Port): host, or "[host]:port".
    static QString effectiveHostPattern(const SFTPClient::Config& config);

    // The lock held around one exchange with the server. A cancel while it
    // is held breaks the connection off (a server that stopped answering
    // would otherwise hold the call until its time-out); the next call
    // connects again.
    class Exchange {
    public:
        Exchange(SSHConnection& connection, const TransferContext& context);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;
        sftp_session_struct* sftp() const { return m_connection.m_sftp; }
        SSHConnection& connection() const { return m_connection; }

    private:
        SSHConnection& m_connection;
        const TransferContext& m_context;
        std::unique_lock<std::mutex> m_guard;
        uint64_t m_hook = 0;
    };

    // ---- raw requests, for what libssh 0.10 doesn't offer (several writes
    // or reads under way at once, the replacing rename). Only inside an
    // Exchange, and only while no request of libssh's own is waiting.

    // Sends a request of the type with the payload after its id; returns the id.
    uint32_t send(uint8_t type, const QByteArray& payload);
    // The next reply: type, id, and the payload after the id. Throws
    // RemoteError process when the connection fails.
    struct Reply {
        uint8_t type = 0;
        uint32_t id = 0;
        QByteArray payload;
        // A status reply's code (SSH_FX_…); -1 for other replies.
        int status() const;
    };
    Reply receive();
    // The handle of an open file, as the wire carries it.
    static QByteArray wireString(const QByteArray& bytes);
    static void appendU32(QByteArray& out, uint32_t value);
    static void appendU64(QByteArray& out, uint64_t value);

    bool isBroken() const;
    // Whether the server offers the SFTP extension.
    bool hasExtension(const char* name, const char* version) const;
    // The account this connection signed in to.
    const SFTPClient::Config& config() const { return m_config; }
    // The connection lost (or failed): the sentence for it, from libssh.
    QString lostText() const;

private:
    void open(const TransferContext& context);
    void breakOff();
    bool stillThere();

    SFTPClient::Config m_config;
    ssh_session_struct* m_session = nullptr;
    sftp_session_struct* m_sftp = nullptr;
    std::mutex m_lock;
    std::atomic<bool> m_broken{false};
    std::chrono::steady_clock::time_point m_lastUse;
};

} // namespace kestrove
