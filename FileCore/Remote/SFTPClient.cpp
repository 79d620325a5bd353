/*
 * Turns an account's settings into checked connection parameters and server paths, words failed
 * requests as errors, and decides whether a server's host key is trusted. The trust path reads
 * known-hosts lines into a list of keys for one host pattern, compares the offered key with them,
 * and either returns or throws an error carrying what the user must be shown. Trusting and
 * forgetting a key edit the application's own known-hosts file under one lock. Sessions come from
 * SSHConnection, and the settings are checked before it is asked for one.
 */
#include "FileCore/Remote/SFTPClient.h"

#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/SSHConnection.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <algorithm>
#include <libssh/sftp.h>
#include <mutex>

namespace kestrove {

namespace {

// Strips only spaces and tabs, where QString::trimmed() would take line breaks and other white
// space too. Text made of nothing else gives an empty string, because the second loop stops at
// start.
QString trimBlanksAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// The space itself (0x20) is caught by isSpace(), which also covers spaces outside ASCII such as
// U+00A0; 0x7f is the delete character.
bool isControlOrSpace(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace();
}

// trustHostKey and forgetHostKey hold this from reading the file until it is written, so neither
// overwrites the other's change. The mutex isn't recursive: code that holds it must not call
// either of them.
std::mutex& trustLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

// The base class is built before the members, so the sentence is made while fp and type are still
// whole; only then are they moved. keyType keeps the protocol's name ("ssh-ed25519"), and the
// sentence shows the short one.
SFTPHostKeyError::SFTPHostKeyError(QString fp, QString type)
    : RemoteError(
          Code::process, 0,
          QStringLiteral("This server's identity can't be checked yet. Its host key: %1 key fingerprint is "
                         "%2. If that is the server's key, trust it (Edit Server\u2026, Test Connection) and "
                         "connect again.")
              .arg(SFTPClient::keyTypeName(type), fp)),
      fingerprint(std::move(fp)), keyType(std::move(type)) {}

QString SFTPHostKeyError::fingerprintLine() const {
    return SFTPClient::keyTypeName(keyType) + QStringLiteral(" key fingerprint is ") + fingerprint;
}

namespace {

// The old key is described as far as it is known: with its fingerprint, by file and line alone, or
// not at all when both oldLine and file are empty. inOwnFile picks the advice, since forgetHostKey
// edits only the application's own file and a key elsewhere has to be removed by hand.
QString changedKeyText(const QString& newLine, const QString& oldLine, const QByteArray& file, int line,
                       bool inOwnFile) {
    const QString shownFile = FileName::displayText(FileName::decode(file));
    QString text = QStringLiteral(
        "The server's host key has changed, so Kestrove didn't connect. Someone may be intercepting the "
        "connection, or the server was set up anew.\n");
    if (!oldLine.isEmpty())
        text += QStringLiteral("Trusted until now: %1 (line %2 of \u201C%3\u201D).\n")
                    .arg(oldLine)
                    .arg(line)
                    .arg(shownFile);
    else if (!file.isEmpty())
        text += QStringLiteral("The key trusted until now is on line %1 of \u201C%2\u201D.\n")
                    .arg(line)
                    .arg(shownFile);
    text += QStringLiteral("Offered now: %1.\n").arg(newLine);
    if (inOwnFile)
        text += QStringLiteral(
            "Only if the server's administrator confirms the new key, forget the old one "
            "(Edit Server\u2026, Test Connection, then Forget the Old Key\u2026) and connect again.");
    else
        text += QStringLiteral("Only if the server's administrator confirms the new key, remove the old one "
                               "from \u201C%1\u201D and connect again.")
                    .arg(file.isEmpty() ? QStringLiteral("~/.ssh/known_hosts") : shownFile);
    return text;
}

// Expects a type name already in its display form. An empty fingerprint gives an empty line, which
// changedKeyText takes as "old key unreadable".
QString sshLine(const QString& typeName, const QString& fingerprint) {
    if (fingerprint.isEmpty()) return {};
    return typeName + QStringLiteral(" key fingerprint is ") + fingerprint;
}

} // namespace

// checkHostKey passes both types through keyTypeName first, so newKeyType holds "ED25519" here
// where SFTPHostKeyError::keyType would hold "ssh-ed25519".
SFTPHostKeyChangedError::SFTPHostKeyChangedError(QString newFp, QString newType, QString oldFp,
                                                 QString oldType, QByteArray inFile, int atLine, bool own)
    : RemoteError(Code::process, 0,
                  changedKeyText(sshLine(newType, newFp), sshLine(oldType, oldFp), inFile, atLine, own)),
      newFingerprint(std::move(newFp)), newKeyType(std::move(newType)), oldFingerprint(std::move(oldFp)),
      oldKeyType(std::move(oldType)), file(std::move(inFile)), line(atLine), inOwnFile(own) {}

QString SFTPHostKeyChangedError::newFingerprintLine() const {
    return sshLine(newKeyType, newFingerprint);
}

QString SFTPHostKeyChangedError::oldFingerprintLine() const {
    return sshLine(oldKeyType, oldFingerprint);
}

SFTPClient::SFTPClient(Config config) : m_config(std::move(config)) {}

QByteArray SFTPClient::knownHostsFile() {
    return FileUrl::joinPath(SupportPaths::supportFolder(), "known_hosts");
}

std::shared_ptr<SSHConnection> SFTPClient::connection(const TransferContext& context) const {
    checkConfig();
    return SSHConnection::shared(m_config, context);
}

// Joins the root path and the components of path. With components a and b, root "/srv/www//" gives
// "/srv/www/a/b", root "/" gives "/a/b", and an empty root gives "a/b", which the server resolves
// from the login folder.
QString SFTPClient::remote(const QString& path) const {
    // The protocol carries any byte of a name but NUL, which ends libssh's strings.
    if (path.contains(QChar(u'\0')) || m_config.rootPath.contains(QChar(u'\0')))
        throw RemoteError::unsupported(QStringLiteral("Using a name that holds a NUL character"));
    const QStringList components = RemotePath::components(path);
    QString root = trimBlanksAndTabs(m_config.rootPath);
    // Stops at one character so that a root of "/" survives; chopped to nothing, it would turn
    // into the login folder.
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    if (!root.isEmpty()) {
        if (components.isEmpty()) return root;
        // A root of "/" is replaced by nothing before the separator is added, else the result
        // would start with two slashes.
        return (root == u"/" ? QString() : root) + u'/' + components.join(u'/');
    }
    return components.isEmpty() ? QStringLiteral(".") : components.join(u'/');
}

// Throws at the first setting that can't be used, in the order host, user, port. An empty user
// name and an unset port both pass.
void SFTPClient::checkConfig() const {
    const QString host = hostWithoutBrackets(m_config.host);
    if (m_config.host.isEmpty() || host.isEmpty())
        throw RemoteError::configuration(QStringLiteral("No host name."));
    // Letters, digits and the marks of names and addresses only: the user's
    // ssh configuration may put the host into a proxy command's line.
    static const QRegularExpression hostShape(QStringLiteral("^[A-Za-z0-9._:%\\-]+$"));
    // Brackets are outside this set, so the test runs on the host with them removed. "%" is let
    // through for the zone of an IPv6 address, as in "fe80::1%eth0". A leading "-" is refused
    // because a command could read such a host as an option.
    if (host.startsWith(u'-') || !hostShape.match(host).hasMatch())
        throw RemoteError::configuration(QStringLiteral(
            "The host name can hold only letters, digits, \u201C.\u201D, \u201C-\u201D, \u201C_\u201D and "
            "\u201C:\u201D, and can't begin with \u201C-\u201D."));
    const QString& user = m_config.username;
    if (user.startsWith(u'-') || user.contains(u'@') || std::any_of(user.begin(), user.end(), isControlOrSpace))
        throw RemoteError::configuration(QStringLiteral(
            "The user name can't begin with \u201C-\u201D or hold \u201C@\u201D, spaces or control "
            "characters."));
    if (m_config.port && (*m_config.port < 1 || *m_config.port > 65535))
        throw RemoteError::configuration(QStringLiteral("The port must be a number from 1 to 65535."));
}

// Port 22 and an unset port give the same bare name, so both find the same known-hosts lines. Host
// "files.lan" with port 2222 gives "[files.lan]:2222".
QString SFTPClient::hostPattern() const {
    const QString host = hostWithoutBrackets(m_config.host);
    if (!m_config.port || *m_config.port == 22) return host;
    return u'[' + host + QStringLiteral("]:") + QString::number(*m_config.port);
}

// Statuses with an error kind of their own (not found, forbidden, exists) map to it, so callers
// can tell them apart; the rest become process errors that differ only in their sentence. An empty
// subject leaves the quoted name out.
RemoteError SFTPClient::requestError(int status, const QString& operation, const QString& subject,
                                     const QString& said) {
    const QString what = subject.isEmpty()
                             ? operation
                             : operation + QStringLiteral(" \u201C") + subject + QStringLiteral("\u201D");
    switch (status) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        return RemoteError::notFound(subject);
    case SSH_FX_PERMISSION_DENIED:
        return RemoteError::forbidden(what);
    case SSH_FX_FILE_ALREADY_EXISTS:
        return RemoteError::exists(subject);
    case SSH_FX_OP_UNSUPPORTED:
        return RemoteError::process(QStringLiteral("Couldn't ") + what +
                                    QStringLiteral(": the server doesn't support it."));
    case SSH_FX_FAILURE:
        return RemoteError::process(QStringLiteral("Couldn't ") + what +
                                    QStringLiteral(": the server refused it without saying why."));
    case SSH_FX_BAD_MESSAGE:
        return RemoteError::process(QStringLiteral("Couldn't ") + what +
                                    QStringLiteral(": the server didn't understand the request."));
    // These two don't name a failure, so a caller that passes one gets the general sentence with
    // the number, such as "status 1" for SSH_FX_EOF.
    case SSH_FX_OK:
    case SSH_FX_EOF:
        break;
    default:
        if (status < 0) {
            QString text = said.isEmpty() ? QStringLiteral("the connection to the server was lost") : said;
            if (!text.endsWith(u'.')) text += u'.';
            return RemoteError::process(QStringLiteral("Couldn't ") + what + QStringLiteral(": ") + text);
        }
        break;
    }
    // arg() applies to the last literal alone, so a "%1" inside a file name in `what` stays as it
    // is.
    return RemoteError::process(QStringLiteral("Couldn't ") + what +
                                QStringLiteral(": the server answered with status %1.").arg(status));
}

// ---------------------------------------------------------------- host keys

QString SFTPClient::keyTypeName(const QString& type) {
    if (type == u"ssh-ed25519") return QStringLiteral("ED25519");
    if (type == u"sk-ssh-ed25519@openssh.com") return QStringLiteral("ED25519-SK");
    if (type.startsWith(QStringLiteral("ecdsa-sha2-"))) return QStringLiteral("ECDSA");
    if (type.startsWith(QStringLiteral("sk-ecdsa-sha2-"))) return QStringLiteral("ECDSA-SK");
    if (type == u"ssh-rsa") return QStringLiteral("RSA");
    if (type == u"ssh-dss") return QStringLiteral("DSA");
    return type;
}

namespace {

// A wildcard pattern of a known-hosts host field ("*", "?").
bool wildcardMatches(const QString& pattern, const QString& text) {
    // The conversion is asked for without anchors and they are added below: the whole name has to
    // match, so "*.lan" accepts "a.lan" but not "a.lan.example".
    const QString expression = QRegularExpression::wildcardToRegularExpression(
        pattern, QRegularExpression::UnanchoredWildcardConversion);
    return QRegularExpression(QStringLiteral("^(?:") + expression + QStringLiteral(")$"),
                              QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

// `name` is the entry from the file and may hold wildcards; `pattern` is the server being looked
// up and is taken literally.
bool nameMatches(const QByteArray& name, const QString& pattern) {
    if (name.startsWith("|1|")) {
        // A hashed name: |1|base64 salt|base64 HMAC-SHA1 of the name.
        const QList<QByteArray> parts = name.split('|');
        // The leading "|" makes an empty first part, so "|1|salt|hash" splits into four: "", "1",
        // salt, hash.
        if (parts.size() != 4) return false;
        const QByteArray salt = QByteArray::fromBase64(parts[2]);
        // The salt is the HMAC key and the name is the message. The hash covers the exact bytes,
        // so unlike the plain comparison below, a hashed name matches only in the same letter case
        // and with the same "[host]:port" form.
        const QByteArray mac =
            QMessageAuthenticationCode::hash(pattern.toUtf8(), salt, QCryptographicHash::Sha1);
        return mac == QByteArray::fromBase64(parts[3]);
    }
    const QString text = QString::fromUtf8(name);
    if (text.contains(u'*') || text.contains(u'?')) return wildcardMatches(text, pattern);
    return text.compare(pattern, Qt::CaseInsensitive) == 0;
}

} // namespace

// A match can't return at once, because a negation may follow it: for "*.lan,!db.lan", "a.lan"
// matches and "db.lan" doesn't. A field with nothing but negations matches no server.
bool SFTPClient::hostFieldMatches(const QByteArray& field, const QString& pattern) {
    bool matched = false;
    for (const QByteArray& name : field.split(',')) {
        if (name.startsWith('!')) {
            if (nameMatches(name.mid(1), pattern)) return false; // a negation wins
            continue;
        }
        matched = matched || nameMatches(name, pattern);
    }
    return matched;
}

QList<SFTPClient::KnownKey> SFTPClient::knownKeysFor(const QString& pattern) {
    QList<KnownKey> keys;
    const QByteArray files[] = {knownHostsFile(), FileUrl::joinPath(SupportPaths::home(), ".ssh/known_hosts"),
                                QByteArrayLiteral("/etc/ssh/ssh_known_hosts")};
    for (const QByteArray& file : files) {
        const std::optional<QByteArray> content = AtomicFile::read(file);
        // A file that can't be read counts as holding no keys.
        if (!content) continue;
        const QList<QByteArray> lines = content->split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // simplified() turns tabs and runs of spaces into single spaces and drops a carriage
            // return at the end, so the split gives clean fields.
            QList<QByteArray> fields = lines[i].simplified().split(' ');
            bool revoked = false;
            if (!fields.isEmpty() && fields.first().startsWith('@')) {
                if (fields.first() == "@revoked")
                    revoked = true;
                else
                    continue; // "@cert-authority": certificates aren't checked this way
                fields.removeFirst();
            }
            // The size test must come first: a line with only "@revoked" leaves no fields, and
            // first() on an empty list is undefined. It also passes over blank lines.
            if (fields.size() < 3 || fields.first().startsWith('#')) continue;
            if (!hostFieldMatches(fields.first(), pattern)) continue;
            if (QByteArray::fromBase64(fields[2]).isEmpty()) continue;
            keys.append({file, int(i + 1), HostKey{QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2])},
                         revoked});
        }
    }
    return keys;
}

// Revocation wins over trust: if one file trusts the key and another revokes it, the connection is
// refused. The order of `known` matters only for which old key the error names.
void SFTPClient::checkHostKey(const QString& pattern, const HostKey& offered, const QList<KnownKey>& known) {
    // Keys are compared as decoded bytes, so a difference in base64 padding doesn't make the same
    // key look changed.
    const QByteArray blob = QByteArray::fromBase64(offered.blob.toLatin1());
    const auto same = [&](const KnownKey& entry) {
        return QByteArray::fromBase64(entry.key.blob.toLatin1()) == blob;
    };
    const auto revoked = std::find_if(known.begin(), known.end(),
                                      [&](const KnownKey& entry) { return entry.revoked && same(entry); });
    const auto trusted = std::find_if(known.begin(), known.end(),
                                      [&](const KnownKey& entry) { return !entry.revoked && same(entry); });
    if (trusted != known.end() && revoked == known.end()) return;
    QList<KnownKey> others;
    for (const KnownKey& entry : known)
        if (!entry.revoked) others.append(entry);
    // A revoked entry for some other key doesn't count as a known key: if that is all the files
    // hold, the offered key is treated as new, not as changed.
    if (others.isEmpty() && revoked == known.end()) throw SFTPHostKeyError(offered.fingerprint(), offered.type);
    // The old key to name: one of the same type, else the first.
    const KnownKey* old = revoked != known.end() ? &*revoked : nullptr;
    for (const KnownKey& entry : others)
        if (!old && entry.key.type == offered.type) old = &entry;
    // first() is valid here: old is still null only if nothing was revoked, and the check above
    // has then ruled out an empty list.
    if (!old) old = &others.first();
    const bool own = FileUrl::standardizedPath(old->file) == FileUrl::standardizedPath(knownHostsFile());
    Q_UNUSED(pattern);
    throw SFTPHostKeyChangedError(offered.fingerprint(), keyTypeName(offered.type), old->key.fingerprint(),
                                  keyTypeName(old->key.type), old->file, old->line, own);
}

SFTPClient::HostKey SFTPClient::offeredHostKey(const TransferContext& context) const {
    checkConfig();
    return SSHConnection::offeredKey(m_config, context);
}

// Works on the raw lines so that comments, spacing and order of the kept ones survive. A matching
// line goes whole, including other host names listed on it.
int SFTPClient::forgetHostKey() const {
    checkConfig();
    const QString pattern = SSHConnection::effectiveHostPattern(m_config);
    std::lock_guard guard(trustLock());
    const QByteArray path = knownHostsFile();
    const std::optional<QByteArray> content = AtomicFile::read(path);
    if (!content) return 0;
    QByteArray kept;
    int removed = 0;
    for (const QByteArray& line : content->split('\n')) {
        // The host names are the first field, separated by commas.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Wildcard entries are kept even when they cover this server, since they can cover others
        // as well; a negated name doesn't make a line this server's.
        bool ours = false;
        if (!fields.isEmpty() && !fields.first().startsWith('#'))
            for (const QByteArray& name : fields.first().split(','))
                ours = ours || (!name.startsWith('!') && nameMatches(name, pattern) && !name.contains('*') &&
                                !name.contains('?'));
        if (ours) {
            ++removed;
            continue;
        }
        kept += line + '\n';
    }
    // "a\nb\n" splits into "a", "b" and "", and each piece gets a line feed back, which is one too
    // many. chop() leaves an empty array alone.
    kept.chop(1); // the split gave one piece more than there were line feeds
    // Nothing is written when no line matched. errno must be read straight after the failed write,
    // before another call can change it.
    if (removed && !AtomicFile::write(path, kept, 0600))
        throw LocalFileError(errno, path, LocalFileError::Action::save);
    SSHConnection::dropShared(hostPattern());
    return removed;
}

// Hashes the decoded key, not its base64 text. The 32-byte digest takes 43 characters without
// padding, so the result is 50 long with its prefix.
QString SFTPClient::HostKey::fingerprint() const {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromBase64(blob.toLatin1()), QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

// Asks the server for its key again and compares that with the fingerprint the user confirmed, so
// the key recorded is the one offered now. The network call comes before the lock, so a slow
// server doesn't hold up other edits of the file.
void SFTPClient::trustHostKey(const QString& fingerprint, const TransferContext& context) const {
    const HostKey key = offeredHostKey(context);
    if (key.fingerprint() != fingerprint)
        throw RemoteError::process(
            QStringLiteral("The server no longer offers the host key with the fingerprint "
                           "%1, so it wasn't trusted.")
                .arg(fingerprint));
    const QString pattern = SSHConnection::effectiveHostPattern(m_config);
    std::lock_guard guard(trustLock());
    const QByteArray path = knownHostsFile();
    QByteArray content = AtomicFile::read(path).value_or(QByteArray());
    // Without this, a last line lacking its line feed, as forgetHostKey can leave when it removes
    // the end of such a file, would run into the new entry and spoil both.
    if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
    // Existing entries aren't looked at, so trusting the same key twice adds a second line;
    // forgetHostKey removes both.
    content += pattern.toUtf8() + ' ' + key.type.toLatin1() + ' ' + key.blob.toLatin1() + '\n';
    SupportPaths::makeFolders(FileUrl::parentPath(path), 0700);
    if (!AtomicFile::write(path, content, 0600))
        throw LocalFileError(errno, path, LocalFileError::Action::save);
}

} // namespace kestrove
