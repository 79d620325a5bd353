/*
 * Keeps signed-in SSH connections in a registry shared by account and runs SFTP over them through
 * libssh. shared() drops idle connections, tests the one it finds and otherwise makes a new one
 * with open(), which checks the host key, signs in and starts SFTP in that order. Two kinds of
 * lock are at work: registryLock() guards the map, and each connection's m_lock guards its
 * session, taken by an Exchange for one round of requests. send() and receive() work on the raw
 * channel inside such an Exchange. Once m_broken is set the connection isn't repaired; a later
 * shared() replaces it.
 */
#include "FileCore/Remote/SSHConnection.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHash>
#include <QtEndian>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/socket.h>

namespace kestrove {

namespace {

constexpr long connectTimeout = 15; // seconds
constexpr long answerTimeout = 45;  // seconds, for every answer once connected
// A shared connection unused this long is closed when the next one is asked for.
constexpr auto idleLimit = std::chrono::minutes(2);

// Safe to call before each new session: call_once lets one thread run ssh_init() while others
// asking at the same moment wait for it to finish.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Turns "~" or a leading "~/" into the home folder. For "~/.ssh/key", mid(1) keeps the slash, so
// the home path is followed by "/.ssh/key". Other forms, "~name/key" among them, come back
// unchanged.
QString expandedIdentity(const QString& path) {
    if (path == u"~") return FileName::decode(SupportPaths::home());
    if (path.startsWith(QStringLiteral("~/"))) return FileName::decode(SupportPaths::home()) + path.mid(1);
    return path;
}

// The text lives in the session, so callers must ask before they free it. Trailing full stops are
// cut because the callers put the text in brackets inside a sentence of their own: "timed out."
// becomes "timed out". A null session gives an empty string.
QString sessionError(ssh_session session) {
    const char* text = session ? ssh_get_error(session) : nullptr;
    QString said = text ? QString::fromUtf8(text).trimmed() : QString();
    while (said.endsWith(u'.'))
        said.chop(1);
    return said;
}

// A session with the account's options and the user's ~/.ssh/config read
// (its aliases, HostName, Port, User, IdentityFile, ProxyJump); Kestrove's own
// port and user win over the file's, as a command line's do.
ssh_session configuredSession(const SFTPClient::Config& config) {
    initialiseLibrary();
    ssh_session session = ssh_new();
    if (!session) throw RemoteError::process(QStringLiteral("Couldn't start an SSH connection."));
    const QByteArray sshFolder = FileUrl::joinPath(SupportPaths::home(), ".ssh");
    const QByteArray host = hostWithoutBrackets(config.host).toUtf8();
    const int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(session, SSH_OPTIONS_SSH_DIR, sshFolder.constData());
    // The host must be set before the files are parsed, since their Host sections are matched
    // against it. The port and user follow the parsing so that they replace what the files said.
    ssh_options_set(session, SSH_OPTIONS_HOST, host.constData());
    const QByteArray userConfig = FileUrl::joinPath(sshFolder, "config");
    ssh_options_parse_config(session, userConfig.constData());
    ssh_options_parse_config(session, "/etc/ssh/ssh_config");
    // With no port or user in the account, nothing is set here, and the value from the files or
    // libssh's default stands.
    if (config.port) {
        const unsigned int port = unsigned(*config.port);
        ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    }
    if (!config.username.isEmpty()) {
        const QByteArray user = config.username.toUtf8();
        ssh_options_set(session, SSH_OPTIONS_USER, user.constData());
    }
    // Holds for connecting only; open() puts answerTimeout in its place once the host key has been
    // checked.
    const long timeout = connectTimeout;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Known-hosts files are read by Kestrove itself (SFTPClient::checkHostKey),
    // so that a refusal can name the file and line of the old key.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    return session;
}

// Builds the name used in known-hosts files from the session's options, so it must run after the
// config files are parsed. Port 22 gives the bare host, "example.org"; port 2222 gives
// "[example.org]:2222". Brackets already on the host are taken off first, so they aren't doubled.
QString patternOf(ssh_session session) {
    char* host = nullptr;
    QString name;
    if (ssh_options_get(session, SSH_OPTIONS_HOST, &host) == SSH_OK && host) {
        name = QString::fromUtf8(host);
        // ssh_options_get() hands over a copy that the caller has to free.
        ssh_string_free_char(host);
    }
    unsigned int port = 22;
    ssh_options_get_port(session, &port);
    name = hostWithoutBrackets(name);
    if (port == 22) return name;
    return u'[' + name + QStringLiteral("]:") + QString::number(port);
}

// The algorithm names of host keys of these types, those known for the
// server first, so that it offers a key we can check.
QByteArray hostKeyPreference(const QList<SFTPClient::KnownKey>& known) {
    static const QList<QByteArray> defaults = {
        "ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
        "rsa-sha2-512", "rsa-sha2-256"};
    QList<QByteArray> order;
    for (const SFTPClient::KnownKey& entry : known) {
        const QByteArray type = entry.key.type.toLatin1();
        // An "ssh-rsa" key is one key type with several signature algorithms, so it is asked for
        // under its two SHA-2 names. A known RSA key thus gives
        // "rsa-sha2-512,rsa-sha2-256,ssh-ed25519,…". Types outside the defaults are left out, and
        // duplicates are added once.
        const QList<QByteArray> algorithms = type == "ssh-rsa" ? QList<QByteArray>{"rsa-sha2-512", "rsa-sha2-256"}
                                                               : QList<QByteArray>{type};
        for (const QByteArray& a : algorithms)
            if (defaults.contains(a) && !order.contains(a)) order.append(a);
    }
    // The remaining defaults follow, so a server with no known key, or with a new kind of key, can
    // still agree on an algorithm and have its key looked at.
    for (const QByteArray& a : defaults)
        if (!order.contains(a)) order.append(a);
    return order.join(',');
}

// Reads the key from the finished key exchange, so the session must be connected. It throws when
// there is no key; the session stays the caller's to free.
SFTPClient::HostKey serverKey(ssh_session session) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || !key)
        throw RemoteError::process(QStringLiteral("The server sent no host key, so Kestrove didn't connect."));
    char* base64 = nullptr;
    SFTPClient::HostKey result;
    // ECDSA keys take their name from the key itself, because that name carries the curve, as in
    // "ecdsa-sha2-nistp256", which is how known-hosts files and hostKeyPreference() write it.
    const ssh_keytypes_e type = ssh_key_type(key);
    if (type == SSH_KEYTYPE_ECDSA_P256 || type == SSH_KEYTYPE_ECDSA_P384 || type == SSH_KEYTYPE_ECDSA_P521)
        result.type = QString::fromLatin1(ssh_pki_key_ecdsa_name(key));
    else
        result.type = QString::fromLatin1(ssh_key_type_to_char(type));
    // If the export fails, the blob stays empty while the type is still filled in.
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK && base64) {
        result.blob = QString::fromLatin1(base64);
        ssh_string_free_char(base64);
    }
    ssh_key_free(key);
    return result;
}

// Connects (without signing in) and checks nothing: the key it offers.
ssh_session connected(const SFTPClient::Config& config, const QList<SFTPClient::KnownKey>& known) {
    // The caller owns the session that is returned. On failure it is freed here, after its error
    // text has been copied out.
    ssh_session session = configuredSession(config);
    const QByteArray preference = hostKeyPreference(known);
    ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, preference.constData());
    if (ssh_connect(session) != SSH_OK) {
        const QString said = sessionError(session);
        ssh_free(session);
        throw RemoteError::process(QStringLiteral("Couldn't connect: the server couldn't be reached (") + said +
                                   QStringLiteral(")."));
    }
    return session;
}

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

// The map is allocated once and not deleted, so connections still in it aren't closed by static
// destructors while the program exits. Hold registryLock() for every use of the reference.
QHash<QString, std::shared_ptr<SSHConnection>>& registry() {
    static auto* connections = new QHash<QString, std::shared_ptr<SSHConnection>>();
    return *connections;
}

// The zero characters keep neighbouring fields apart, so host "ab" with user "c" can't read the
// same as host "a" with user "bc". The password and identity file are part of the key, so changed
// sign-in details don't pick up a connection made with the old ones. An unset port counts as 0,
// apart from an explicit 22.
QString registryKey(const SFTPClient::Config& c) {
    return c.host + QChar(0) + QString::number(c.port.value_or(0)) + QChar(0) + c.username + QChar(0) +
           c.identityFile + QChar(0) + c.password;
}

// Keyboard-interactive sign-in with the password: every prompt that hides
// what is typed gets it, whatever language the server asks in; a second
// round of such prompts means it was refused.
int keyboardInteractive(ssh_session session, const QByteArray& password) {
    bool answered = false;
    int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    // The server may ask in several rounds, and each SSH_AUTH_INFO brings one. The first pass over
    // the prompts only looks for a hidden one, so a repeated password question is refused before
    // anything is answered again. Rounds without prompts, or with visible ones only, don't count
    // as the password having been given.
    while (rc == SSH_AUTH_INFO) {
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        bool secret = false;
        for (int i = 0; i < prompts; ++i) {
            char echo = 1;
            ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo);
            if (!echo) secret = true;
        }
        if (secret && answered) return SSH_AUTH_DENIED;
        for (int i = 0; i < prompts; ++i) {
            char echo = 1;
            ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo);
            // Visible prompts get an empty answer, so the password isn't sent to a question that
            // echoes it.
            if (ssh_userauth_kbdint_setanswer(session, unsigned(i), echo ? "" : password.constData()) < 0)
                return SSH_AUTH_ERROR;
        }
        answered = answered || secret;
        rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return rc;
}

} // namespace

SSHConnection::SSHConnection(SFTPClient::Config config) : m_config(std::move(config)) {}

// The SFTP session goes first, as it uses a channel of the SSH session. A broken connection gets
// no disconnect message and is only freed. This also cleans up after an open() that threw halfway,
// since the pointers are set as each stage is reached.
SSHConnection::~SSHConnection() {
    if (m_sftp) sftp_free(m_sftp);
    if (m_session) {
        if (!m_broken) ssh_disconnect(m_session);
        ssh_free(m_session);
    }
}

// Connects to nothing: it builds a session only to have the config files applied, then reads the
// name off it.
QString SSHConnection::effectiveHostPattern(const SFTPClient::Config& config) {
    ssh_session session = configuredSession(config);
    const QString pattern = patternOf(session);
    ssh_free(session);
    return pattern;
}

SFTPClient::HostKey SSHConnection::offeredKey(const SFTPClient::Config& config, const TransferContext& context) {
    context.checkCancelled();
    const QString pattern = effectiveHostPattern(config);
    ssh_session session = connected(config, SFTPClient::knownKeysFor(pattern));
    SFTPClient::HostKey key;
    // The session is a plain pointer here, so it has to be closed by hand when serverKey() throws.
    try {
        key = serverKey(session);
    } catch (...) {
        ssh_disconnect(session);
        ssh_free(session);
        throw;
    }
    ssh_disconnect(session);
    ssh_free(session);
    context.checkCancelled();
    return key;
}

// Works without m_lock because shared() puts the connection in the registry only after this
// returns. If it throws, the destructor frees whatever was set up so far.
void SSHConnection::open(const TransferContext& context) {
    SFTPClient(m_config).checkConfig();
    context.checkCancelled();
    // The known keys must be found before connecting, as they decide the order of host key
    // algorithms, and finding them needs the name after the config files. Hence a session made for
    // the name alone.
    ssh_session probe = configuredSession(m_config);
    const QString pattern = patternOf(probe);
    ssh_free(probe);
    const QList<SFTPClient::KnownKey> known = SFTPClient::knownKeysFor(pattern);
    m_session = connected(m_config, known);
    // The server's key against the known-hosts files, before anything is sent.
    SFTPClient::checkHostKey(pattern, serverKey(m_session), known);
    context.checkCancelled();

    const long timeout = answerTimeout;
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Signing in as ssh does: keys (the one given alone, else the agent's
    // and ~/.ssh's), then the password by keyboard-interactive or password.
    int rc = ssh_userauth_none(m_session, nullptr);
    // The list of methods is filled by the server's answer to the "none" request, so that request
    // has to come first. Some servers accept "none" itself, and then there is nothing left to try.
    const int methods = rc == SSH_AUTH_SUCCESS ? 0 : ssh_userauth_list(m_session, nullptr);
    if (rc != SSH_AUTH_SUCCESS && (methods & SSH_AUTH_METHOD_PUBLICKEY)) {
        if (!m_config.identityFile.isEmpty()) {
            ssh_key key = nullptr;
            const QByteArray file = FileName::encode(expandedIdentity(m_config.identityFile));
            // No passphrase is passed, so a key file that needs one isn't loaded. rc then keeps
            // the result of the "none" request and the password is tried next.
            if (ssh_pki_import_privkey_file(file.constData(), nullptr, nullptr, nullptr, &key) == SSH_OK) {
                rc = ssh_userauth_publickey(m_session, nullptr, key);
                ssh_key_free(key);
            }
        } else {
            rc = ssh_userauth_publickey_auto(m_session, nullptr, nullptr);
        }
    }
    // Tells a lost connection from refused keys, which would otherwise both end as unauthorized.
    // An error on a connection that still stands falls through to the password.
    if (rc == SSH_AUTH_ERROR && !ssh_is_connected(m_session))
        throw RemoteError::process(QStringLiteral("Couldn't sign in: the connection to the server was lost (") +
                                   sessionError(m_session) + QStringLiteral(")."));
    const QByteArray password = m_config.password.toUtf8();
    if (rc != SSH_AUTH_SUCCESS && !password.isEmpty()) {
        // Asked again because a server may offer other methods after the keys were tried.
        // Keyboard-interactive goes first, and the plain password method follows if that didn't
        // succeed.
        const int now = ssh_userauth_list(m_session, nullptr);
        if (now & SSH_AUTH_METHOD_INTERACTIVE) rc = keyboardInteractive(m_session, password);
        if (rc != SSH_AUTH_SUCCESS && (now & SSH_AUTH_METHOD_PASSWORD))
            rc = ssh_userauth_password(m_session, nullptr, password.constData());
    }
    if (rc != SSH_AUTH_SUCCESS) throw RemoteError::unauthorized();
    context.checkCancelled();

    m_sftp = sftp_new(m_session);
    if (!m_sftp || sftp_init(m_sftp) != SSH_OK)
        throw RemoteError::process(QStringLiteral("Couldn't start SFTP on the server (") +
                                   sessionError(m_session) + QStringLiteral(")."));
    m_lastUse = std::chrono::steady_clock::now();
}

std::shared_ptr<SSHConnection> SSHConnection::shared(const SFTPClient::Config& config,
                                                     const TransferContext& context) {
    const QString key = registryKey(config);
    std::shared_ptr<SSHConnection> found;
    // Declared before the lock guard's block, so the last references go after the lock is
    // released. Closing can involve the network and would hold up every other call to shared().
    QList<std::shared_ptr<SSHConnection>> closing; // closed outside the lock
    {
        std::lock_guard guard(registryLock());
        const auto now = std::chrono::steady_clock::now();
        for (auto it = registry().begin(); it != registry().end();) {
            // A use count of 1 means that only the registry still holds the connection. The
            // account being asked for is spared, as it is about to be used again.
            if (it.key() != key && it.value().use_count() == 1 && now - it.value()->m_lastUse > idleLimit) {
                closing.append(it.value());
                it = registry().erase(it);
            } else {
                ++it;
            }
        }
        found = registry().value(key);
    }
    // Tested outside the registry lock, since looking at the channel can take time. When the test
    // fails, a new connection is made.
    if (found && found->stillThere()) return found;
    auto fresh = std::make_shared<SSHConnection>(config);
    fresh->open(context);
    std::lock_guard guard(registryLock());
    const std::shared_ptr<SSHConnection> other = registry().value(key);
    // Two threads can both find nothing and connect at once. The first to get here inserts its
    // connection; the second returns that one and lets its own close. A connection equal to found
    // has just failed stillThere(), so it is replaced.
    if (other && other != found && !other->isBroken()) return other; // made meanwhile by another thread
    registry().insert(key, fresh);
    return fresh;
}

void SSHConnection::dropShared(const QString& hostPattern) {
    // Declared before the guard and so destroyed after it, which puts the closing outside the
    // lock. A connection that a caller still holds only leaves the registry here and closes when
    // that caller lets go of it.
    QList<std::shared_ptr<SSHConnection>> closing;
    std::lock_guard guard(registryLock());
    for (auto it = registry().begin(); it != registry().end();) {
        if (hostPattern.isEmpty() || SFTPClient(it.value()->m_config).hostPattern() == hostPattern) {
            closing.append(it.value());
            it = registry().erase(it);
        } else {
            ++it;
        }
    }
}

// Also true for a connection whose open() hasn't reached the SFTP stage.
bool SSHConnection::isBroken() const {
    return m_broken.load() || !m_session || !m_sftp;
}

bool SSHConnection::stillThere() {
    if (isBroken()) return false;
    // Waiting for the lock could take as long as another thread's whole exchange. A connection
    // that is busy is taken to be alive, and a failure shows up in the next Exchange.
    std::unique_lock guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock()) return true; // in use right now
    // A connection the server closed while it was idle reads as ended here.
    if (!ssh_is_connected(m_session) || ssh_channel_poll_timeout(m_sftp->channel, 0, 0) == SSH_ERROR ||
        ssh_channel_is_eof(m_sftp->channel) || !ssh_is_connected(m_session)) {
        m_broken = true;
        return false;
    }
    return true;
}

// Called by the cancel hook while the cancelled Exchange holds m_lock, so it must not take that
// lock. It shuts the socket down to end a blocked read or write but frees nothing; the descriptor
// and session stay valid until the destructor.
void SSHConnection::breakOff() {
    m_broken = true;
    if (m_session) {
        const int fd = ssh_get_fd(m_session);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

QString SSHConnection::lostText() const {
    return sessionError(m_session);
}

bool SSHConnection::hasExtension(const char* name, const char* version) const {
    return m_sftp && sftp_extension_supported(m_sftp, name, version) == 1;
}

// Taking m_guard in the initialiser list waits for the exchange before this one. Whether the
// connection is broken is asked after that wait, because the earlier exchange may have been the
// one that broke it.
SSHConnection::Exchange::Exchange(SSHConnection& connection, const TransferContext& context)
    : m_connection(connection), m_context(context), m_guard(connection.m_lock) {
    if (connection.isBroken())
        throw RemoteError::process(QStringLiteral("the connection to the server was lost (") +
                                   connection.lostText() + u')');
    SSHConnection* target = &connection;
    // Registered only once the lock is held, so cancelling a call that is still waiting doesn't
    // cut off another call's exchange.
    m_hook = context.addCancelHook([target] { target->breakOff(); });
    context.checkCancelled();
}

SSHConnection::Exchange::~Exchange() {
    // The hook holds a bare pointer to the connection, so it is removed first. m_guard is released
    // after this body, which means the time of last use and the broken mark are written under the
    // lock.
    m_context.removeCancelHook(m_hook);
    m_connection.m_lastUse = std::chrono::steady_clock::now();
    if (!m_connection.m_broken && m_connection.m_session && !ssh_is_connected(m_connection.m_session))
        m_connection.m_broken = true;
}

// ---------------------------------------------------------------- raw requests

void SSHConnection::appendU32(QByteArray& out, uint32_t value) {
    // SFTP numbers travel with the highest byte first: 258 becomes 00 00 01 02.
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void SSHConnection::appendU64(QByteArray& out, uint64_t value) {
    char bytes[8];
    qToBigEndian(value, bytes);
    out.append(bytes, 8);
}

// A string on the wire is its length in four bytes and then its bytes: "abc" becomes 00 00 00 03
// 61 62 63.
QByteArray SSHConnection::wireString(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() + 4);
    appendU32(out, uint32_t(bytes.size()));
    out.append(bytes);
    return out;
}

int SSHConnection::Reply::status() const {
    // The code is the first four bytes of a status payload. One too short to hold it gives -1,
    // like a reply of another type.
    if (type != SSH_FXP_STATUS || payload.size() < 4) return -1;
    return int(qFromBigEndian<uint32_t>(payload.constData()));
}

uint32_t SSHConnection::send(uint8_t type, const QByteArray& payload) {
    // Ids come from libssh's own counter, so raw requests and those libssh sends itself don't
    // share an id.
    const uint32_t id = ++m_sftp->id_counter;
    QByteArray packet;
    packet.reserve(payload.size() + 9);
    // The length counts the type byte, the four id bytes and the payload, but not itself. A
    // payload of 10 bytes gives a length of 15 and a packet of 19.
    appendU32(packet, uint32_t(payload.size() + 5));
    packet.append(char(type));
    appendU32(packet, id);
    packet.append(payload);
    qsizetype sent = 0;
    while (sent < packet.size()) {
        // One write may take only part of the packet, so the loop goes on from what was sent. A
        // failure can leave half a packet with the server, which is why the connection is given
        // up.
        const int n = ssh_channel_write(m_sftp->channel, packet.constData() + sent, uint32_t(packet.size() - sent));
        if (n <= 0) {
            m_broken = true;
            throw RemoteError::process(QStringLiteral("the connection to the server was lost (") + lostText() +
                                       u')');
        }
        sent += n;
    }
    return id;
}

SSHConnection::Reply SSHConnection::receive() {
    // The channel is a stream, and a read may return less than was asked for. The time limit
    // applies to each read, not to the whole reply, so a slow answer that keeps arriving isn't cut
    // off.
    const auto readExactly = [this](char* into, qsizetype size) {
        qsizetype got = 0;
        while (got < size) {
            const int n = ssh_channel_read_timeout(m_sftp->channel, into + got, uint32_t(size - got), 0,
                                                   int(answerTimeout * 1000));
            if (n <= 0) {
                m_broken = true;
                const QString said = n == 0 ? QStringLiteral("no answer in %1 seconds").arg(answerTimeout)
                                            : lostText();
                throw RemoteError::process(QStringLiteral("the connection to the server was lost (") + said +
                                           u')');
            }
            got += n;
        }
    };
    char head[4];
    readExactly(head, 4);
    const uint32_t length = qFromBigEndian<uint32_t>(head);
    // Five bytes, type and id, are the least a reply can have; the upper limit of 16,777,216 bytes
    // keeps a wrong length from causing a huge allocation. After a bad length the start of the
    // next reply can't be found, so the connection is marked broken.
    if (length < 5 || length > (uint32_t(1) << 24)) {
        m_broken = true;
        throw RemoteError::invalidResponse(QStringLiteral("an SFTP reply of %1 bytes").arg(length));
    }
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    readExactly(body.data(), body.size());
    Reply reply;
    reply.type = uint8_t(body[0]);
    // Replies are returned as they arrive. With several requests under way, the caller matches
    // them up by this id.
    reply.id = qFromBigEndian<uint32_t>(body.constData() + 1);
    reply.payload = body.mid(5);
    return reply;
}

QString hostWithoutBrackets(const QString& host) {
    // Both brackets must be there: "[::1]" becomes "::1", while "::1" and "example.org" stay as
    // they are.
    if (host.startsWith(u'[') && host.endsWith(u']')) return host.mid(1, host.size() - 2);
    return host;
}

} // namespace kestrove
