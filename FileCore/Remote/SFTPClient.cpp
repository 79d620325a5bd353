#include "FileCore/Remote/SFTPClient.h"

#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteTree.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SecretPipe.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <QUuid>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace kestrove {

namespace {

QString trimBlanksAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// A word of an ssh option value: quoted, with "%" doubled (ssh expands tokens
// in file paths).
QString sshConfigWord(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') out += u'\\';
        out += c;
        if (c == u'%') out += u'%';
    }
    return out + u'"';
}

bool isControlOrSpace(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace();
}

QString withoutBrackets(const QString& host) {
    if (host.startsWith(u'[') && host.endsWith(u']')) return host.mid(1, host.size() - 2);
    return host;
}

// The longest control socket path that leaves room for the suffix ssh adds
// while it creates the socket (a dot and 16 characters) within sun_path.
constexpr qsizetype maxControlPath = 107 - 17;

QByteArray controlToken(const SFTPClient::Config& config) {
    QByteArray key = config.host.toUtf8() + '\0' + QByteArray::number(config.port.value_or(0)) + '\0' +
                     config.username.toUtf8() + '\0' + config.identityFile.toUtf8();
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
}

QString expandedIdentity(const QString& path) {
    if (path == u"~") return FileName::decode(SupportPaths::home());
    if (path.startsWith(QStringLiteral("~/"))) return FileName::decode(SupportPaths::home()) + path.mid(1);
    return path;
}

std::mutex& trustLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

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

QString sshLine(const QString& typeName, const QString& fingerprint) {
    if (fingerprint.isEmpty()) return {};
    return typeName + QStringLiteral(" key fingerprint is ") + fingerprint;
}

} // namespace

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

// ---------------------------------------------------------------- process and options

QByteArray SFTPClient::executable() {
    return QByteArrayLiteral("/usr/bin/sftp");
}

QByteArray SFTPClient::privateFolderPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/')) return FileUrl::joinPath(runtime, "kestrove");
    return FileUrl::joinPath(SupportPaths::cacheFolder(), "ssh");
}

QByteArray SFTPClient::privateFolder() {
    const QByteArray path = privateFolderPath();
    int error = 0;
    const QString shown = FileName::displayText(FileName::decode(path));
    switch (PrivateFolder::ensure(path, &error)) {
    case PrivateFolder::Problem::none:
        return path;
    case PrivateFolder::Problem::cannotCreate:
        throw RemoteError::configuration(
            QStringLiteral("The folder \u201C%1\u201D for SSH connections couldn't be "
                           "created: %2.")
                .arg(shown, QString::fromLocal8Bit(::strerror(error))));
    case PrivateFolder::Problem::notAFolder:
    case PrivateFolder::Problem::otherOwner:
    case PrivateFolder::Problem::openToOthers:
        break;
    }
    throw RemoteError::configuration(
        QStringLiteral(
            "The folder \u201C%1\u201D for SSH connections can't be used safely: it must be a folder "
            "that only you can open.")
            .arg(shown));
}

QByteArray SFTPClient::askpassContent() {
    // ssh runs this with its prompt as the only argument, and sets
    // SSH_ASKPASS_PROMPT for confirmations; only the password prompt for the
    // expected login is answered (also in its keyboard-interactive form).
    return QByteArrayLiteral(
        "#!/bin/sh\n"
        "[ \"$#\" -eq 1 ] && [ -z \"$SSH_ASKPASS_PROMPT\" ] && [ -n \"$KESTROVE_SSH_LOGIN\" ] || exit 1\n"
        "case \"$1\" in\n"
        "\"$KESTROVE_SSH_LOGIN's password: \" | \"($KESTROVE_SSH_LOGIN) Password: \") ;;\n"
        "*) exit 1 ;;\n"
        "esac\n"
        "pipe=$KESTROVE_SSH_SECRET_PIPE\n"
        "[ -n \"$pipe\" ] && [ -p \"$pipe\" ] || exit 1\n"
        "exec 3<\"$pipe\" || exit 1\n"
        "rm -f \"$pipe\"\n"
        "IFS= read -r secret <&3 || exit 1\n"
        "exec 3<&-\n"
        "printf '%s\\n' \"$secret\"\n");
}

QByteArray SFTPClient::askpassScript() {
    const QByteArray path = FileUrl::joinPath(privateFolder(), "askpass");
    const QByteArray content = askpassContent();
    const bool current = PrivateFolder::isOwnedRegularFile(path) && AtomicFile::read(path) == content;
    if (!current && !AtomicFile::write(path, content, 0700))
        throw LocalFileError(errno, path, LocalFileError::Action::save);
    if (const int error = PrivateFolder::setMode(path, 0700))
        throw LocalFileError(error, path, LocalFileError::Action::save);
    return path;
}

QByteArray SFTPClient::knownHostsFile() {
    return FileUrl::joinPath(SupportPaths::supportFolder(), "known_hosts");
}

QHash<QByteArray, QByteArray> SFTPClient::environment(const QByteArray& secretPipe) const {
    QHash<QByteArray, QByteArray> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.insert(QByteArray(*e, eq - *e), QByteArray(eq + 1));
    }
    env.insert("LC_ALL", "C");
    for (const char* name : {"KESTROVE_SSH_SECRET", "KESTROVE_SSH_SECRET_PIPE", "KESTROVE_SSH_LOGIN"})
        env.remove(name);
    if (m_config.password.isEmpty()) return env;
    env.insert("SSH_ASKPASS", askpassScript());
    env.insert("SSH_ASKPASS_REQUIRE", "force");
    env.insert("KESTROVE_SSH_LOGIN", expectedLogin().toUtf8());
    if (!secretPipe.isEmpty()) env.insert("KESTROVE_SSH_SECRET_PIPE", secretPipe);
    if (!env.contains("DISPLAY")) env.insert("DISPLAY", ":0");
    return env;
}

QString SFTPClient::expectedLogin() const {
    QString user = m_config.username;
    if (user.isEmpty()) user = FileName::decode(currentUserName());
    // ssh writes the host in lower case, without the brackets of an address.
    return user + u'@' + withoutBrackets(m_config.host).toLower();
}

QString SFTPClient::remote(const QString& path) const {
    const QStringList components = RemotePath::components(path);
    // An entry whose exact name a listing couldn't confirm is never acted on.
    for (const QString& component : components)
        if (component.contains(unclearMark()))
            throw RemoteError::process(
                QStringLiteral(
                    "The exact name of \u201C%1\u201D on the server couldn't be confirmed, so it was "
                    "left alone.")
                    .arg(FileName::displayText(QString(component).remove(unclearMark()))));
    QString root = trimBlanksAndTabs(m_config.rootPath);
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    QString result;
    if (!root.isEmpty()) {
        if (components.isEmpty())
            result = root;
        else
            result = (root == u"/" ? QString() : root) + u'/' + components.join(u'/');
    } else {
        result = components.isEmpty() ? QStringLiteral(".") : components.join(u'/');
    }
    // sftp reads a leading "-" as an option of the command.
    if (result.startsWith(u'-')) result.prepend(QStringLiteral("./"));
    return result;
}

QString SFTPClient::quote(const QString& argument) {
    if (argument.isEmpty()) return QStringLiteral("\"\"");
    QString out;
    out.reserve(argument.size() + 8);
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case u' ':
        case u'\t':
        case u'\v':
        case u'\f':
        case u'"':
        case u'\'':
        case u'\\':
        case u'#':
        case u'*':
        case u'?':
        case u'[':
        case u']':
            out += u'\\';
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

void SFTPClient::checkArgument(const QString& argument) {
    if (argument.contains(u'\n') || argument.contains(u'\r') || argument.contains(QChar(u'\0')))
        throw RemoteError::unsupported(QStringLiteral("Using a name that holds a line break"));
}

void SFTPClient::checkCommands(const QStringList& commands) {
    for (const QString& command : commands) {
        checkArgument(command);
        if (FileName::encode(command).size() > maxCommandBytes)
            throw RemoteError::unsupported(QStringLiteral("Using a path this long"));
    }
}

void SFTPClient::checkConfig() const {
    const QString host = withoutBrackets(m_config.host);
    if (m_config.host.isEmpty() || host.isEmpty())
        throw RemoteError::configuration(QStringLiteral("No host name."));
    if (host.startsWith(u'-') || std::any_of(host.begin(), host.end(), isControlOrSpace))
        throw RemoteError::configuration(QStringLiteral(
            "The host name can't begin with \u201C-\u201D or hold spaces or control characters."));
    const QString& user = m_config.username;
    if (user.startsWith(u'-') || std::any_of(user.begin(), user.end(), isControlOrSpace))
        throw RemoteError::configuration(QStringLiteral(
            "The user name can't begin with \u201C-\u201D or hold spaces or control characters."));
    if (m_config.port && (*m_config.port < 1 || *m_config.port > 65535))
        throw RemoteError::configuration(QStringLiteral("The port must be a number from 1 to 65535."));
}

QStringList SFTPClient::arguments() const {
    // ssh keeps the first value it is given for an option, and sftp's "-b"
    // passes "BatchMode yes" on: the batch mode of a password login has to
    // come before it. Without "-q", which would also silence ssh's own
    // diagnostics (a refused login, an unknown host key), LogLevel=ERROR keeps
    // only the failures.
    QStringList args{QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR")};
    if (!m_config.password.isEmpty())
        args << QStringLiteral("-o") << QStringLiteral("BatchMode=no") << QStringLiteral("-o")
             << QStringLiteral("NumberOfPasswordPrompts=1");
    else
        args << QStringLiteral("-o") << QStringLiteral("BatchMode=yes");
    args << QStringLiteral("-b") << QStringLiteral("-");
    const QString knownHosts = FileName::decode(knownHostsFile());
    const QString userKnownHosts =
        FileName::decode(FileUrl::joinPath(SupportPaths::home(), ".ssh/known_hosts"));
    args << QStringLiteral("-o") << QStringLiteral("ConnectTimeout=15") << QStringLiteral("-o")
         << QStringLiteral("ServerAliveInterval=15") << QStringLiteral("-o")
         << QStringLiteral("StrictHostKeyChecking=yes") << QStringLiteral("-o")
         << QStringLiteral("UserKnownHostsFile=") + sshConfigWord(knownHosts) + u' ' +
                sshConfigWord(userKnownHosts);
    const QByteArray controlPath = FileUrl::joinPath(privateFolderPath(), "c-" + controlToken(m_config));
    if (controlPath.size() <= maxControlPath) {
        args << QStringLiteral("-o") << QStringLiteral("ControlMaster=auto") << QStringLiteral("-o")
             << QStringLiteral("ControlPath=") + sshConfigWord(FileName::decode(controlPath))
             << QStringLiteral("-o") << QStringLiteral("ControlPersist=60");
    } else {
        args << QStringLiteral("-o") << QStringLiteral("ControlMaster=no");
    }
    if (m_config.port) args << QStringLiteral("-P") << QString::number(*m_config.port);
    if (!m_config.identityFile.isEmpty())
        args << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes") << QStringLiteral("-i")
             << expandedIdentity(m_config.identityFile);
    args << m_config.extraOptions;
    QString destination = m_config.host;
    if (destination.contains(u':') && !destination.startsWith(u'[')) destination = u'[' + destination + u']';
    if (!m_config.username.isEmpty()) destination = m_config.username + u'@' + destination;
    args << destination;
    return args;
}

QString SFTPClient::hostPattern() const {
    const QString host = withoutBrackets(m_config.host);
    if (!m_config.port || *m_config.port == 22) return host;
    return u'[' + host + QStringLiteral("]:") + QString::number(*m_config.port);
}

SFTPClient::Outcome SFTPClient::runProcess(const QByteArray& program, const QList<QByteArray>& arguments,
                                           const QHash<QByteArray, QByteArray>& environment,
                                           const QByteArray& input, const TransferContext& context,
                                           const std::function<void()>& tick, int tickMs,
                                           const std::function<void(QByteArrayView)>& onOutput) {
    QList<QByteArray> env;
    env.reserve(environment.size());
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.append(it.key() + '=' + it.value());
    ChildProcess child;
    if (onOutput) child.setOutputObserver(onOutput);
    if (!child.start(program, arguments, env)) {
        const QByteArray name = FileUrl::lastPathComponent(program);
        throw RemoteError::process(
            QStringLiteral("Couldn't start %1: %2")
                .arg(QString::fromUtf8(name), QString::fromLocal8Bit(::strerror(child.error()))));
    }
    // A paused transfer stops the child (at once when already paused); a
    // cancelled one continues and ends it.
    QUuid pauseHook;
    PauseGate* gate = context.pauseGate();
    const ChildProcess::Handle handle = child.handle(); // valid after `child` is gone
    if (gate)
        pauseHook = gate->registerHook([handle](bool paused) { paused ? handle.stop() : handle.resume(); });
    const uint64_t cancelHook = context.addCancelHook([handle] { handle.terminate(); });
    ChildProcess::Result result;
    try {
        result = child.communicate(input, tick, tickMs, 1 << 20, qsizetype(remoteReplyLimit));
    } catch (...) {
        context.removeCancelHook(cancelHook);
        if (gate) gate->unregisterHook(pauseHook);
        throw;
    }
    context.removeCancelHook(cancelHook);
    if (gate) gate->unregisterHook(pauseHook);
    // A listing that long is read no further: the child was ended at the limit.
    if (result.outputOverLimit && !context.isCancelled()) throw RemoteError::replyTooLarge(remoteReplyLimit);
    return {result.exitStatus, result.output, result.errorOutput};
}

SFTPClient::Outcome SFTPClient::runBatch(const QStringList& commands, const TransferContext& context,
                                         const std::function<void()>& tick, int tickMs,
                                         const std::function<void(QByteArrayView)>& onOutput) const {
    checkConfig();
    checkCommands(commands);
    context.checkpoint();
    QByteArray input;
    for (const QString& command : commands)
        input += FileName::encode(command) + '\n';
    // The password goes through a pipe that lives as long as this batch: a
    // connection master the child leaves behind never holds it.
    SecretPipe secret;
    if (!m_config.password.isEmpty()) {
        const QByteArray path =
            FileUrl::joinPath(privateFolder(), "s-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1());
        if (const int error = secret.open(path, m_config.password.toUtf8()))
            throw LocalFileError(error, path, LocalFileError::Action::save);
    }
    const QHash<QByteArray, QByteArray> env = environment(secret.path());
    privateFolder(); // the control sockets' folder, checked before ssh uses it
    QList<QByteArray> args;
    for (const QString& a : arguments())
        args.append(FileName::encode(a));
    Outcome outcome = runProcess(executable(), args, env, input, context, tick, tickMs, onOutput);
    if (context.isCancelled()) throw CancelledError();
    return outcome;
}

QString SFTPClient::run(const QStringList& commands, const TransferContext& context, const QString& subject,
                        const std::function<void()>& tick, int tickMs) const {
    const Outcome outcome = runBatch(commands, context, tick, tickMs);
    const QString output = FileName::decode(outcome.output); // lossless: names may be any bytes
    if (outcome.status == 0) {
        QStringList kept;
        for (const QString& line : output.split(u'\n'))
            if (!line.startsWith(QStringLiteral("sftp> "))) kept.append(line);
        return kept.join(u'\n');
    }
    throw failure(outcome, commands, subject, context);
}

RemoteError SFTPClient::error(const QString& errorText, const QString&) {
    QStringList lines;
    for (const QString& piece : errorText.split(u'\n', Qt::SkipEmptyParts)) {
        QString line = trimBlanksAndTabs(piece);
        while (line.endsWith(u'\r'))
            line = trimBlanksAndTabs(line.chopped(1));
        if (line.isEmpty() || line.startsWith(QStringLiteral("Warning: Permanently added"))) continue;
        lines.append(line);
    }
    const QString message = lines.join(u'\n');
    const QString lower = message.toLower();
    if (lower.contains(QStringLiteral("permission denied (")) ||
        lower.contains(QStringLiteral("too many authentication failures")))
        return RemoteError::unauthorized();
    if (lower.contains(QStringLiteral("host key verification failed")) ||
        lower.contains(QStringLiteral("remote host identification has changed")))
        return RemoteError::process(
            QStringLiteral(
                "The server's host key has changed or couldn't be checked, so Kestrove didn't "
                "connect. The keys it trusts are in \u201C%1\u201D and in \u201C~/.ssh/known_hosts\u201D.")
                .arg(FileName::displayText(FileName::decode(knownHostsFile()))));
    // Signed in, but the server refuses the operation.
    if (lower.contains(QStringLiteral("permission denied"))) return RemoteError::forbidden();
    if (lower.contains(QStringLiteral("no such file")) || lower.contains(QStringLiteral("not found")))
        return RemoteError::notFound(message);
    // Empty: the caller says how sftp ended (explained()).
    return RemoteError::process(message);
}

QString SFTPClient::operation(const QStringList& commands) {
    QString word = commands.isEmpty() ? QString() : commands.first().section(u' ', 0, 0);
    if (word.startsWith(u'-')) word.remove(0, 1); // a command whose failure sftp ignores
    static const QHash<QString, QString> verbs = {
        {QStringLiteral("ls"), QStringLiteral("list")},
        {QStringLiteral("get"), QStringLiteral("download")},
        {QStringLiteral("put"), QStringLiteral("upload")},
        {QStringLiteral("mkdir"), QStringLiteral("create the folder")},
        {QStringLiteral("rename"), QStringLiteral("move")},
        {QStringLiteral("rm"), QStringLiteral("delete")},
        {QStringLiteral("rmdir"), QStringLiteral("delete")},
        {QStringLiteral("cd"), QStringLiteral("open")},
        {QStringLiteral("chmod"), QStringLiteral("change")},
    };
    return verbs.value(word, QStringLiteral("reach"));
}

RemoteError SFTPClient::explained(const RemoteError& mapped, const QString& operation, const QString& subject,
                                  int status) {
    const QString what = subject.isEmpty()
                             ? operation
                             : operation + QStringLiteral(" \u201C") + subject + QStringLiteral("\u201D");
    switch (mapped.code) {
    case RemoteError::Code::forbidden:
        return RemoteError::forbidden(what);
    case RemoteError::Code::process: {
        // The host key's sentence says what to do; it stays as it is.
        if (mapped.text.startsWith(QStringLiteral("The server's host key"))) return mapped;
        QString said = mapped.text;
        const QString lower = said.toLower();
        if (said.isEmpty()) {
            said = status < 0 ? QStringLiteral("sftp was stopped before it finished.")
                              : QStringLiteral("sftp ended with status %1 without saying why.").arg(status);
        } else if (lower.contains(QStringLiteral("connection closed")) ||
                   lower.contains(QStringLiteral("connection reset")) ||
                   lower.contains(QStringLiteral("broken pipe")) ||
                   lower.contains(QStringLiteral("connection lost"))) {
            said = QStringLiteral("the connection to the server was lost (") + said + u')';
        } else if (lower.contains(QStringLiteral("connection refused")) ||
                   lower.contains(QStringLiteral("timed out")) ||
                   lower.contains(QStringLiteral("could not resolve")) ||
                   lower.contains(QStringLiteral("no route to host")) ||
                   lower.contains(QStringLiteral("network is unreachable"))) {
            said = QStringLiteral("the server couldn't be reached (") + said + u')';
        }
        return RemoteError::process(QStringLiteral("Couldn't ") + what + QStringLiteral(": ") + said);
    }
    default:
        return mapped;
    }
}

RemoteError SFTPClient::failure(const Outcome& outcome, const QStringList& commands, const QString& subject,
                                const TransferContext& context) const {
    const QString errorText = QString::fromUtf8(outcome.errorOutput);
    RemoteError mapped = error(errorText, QString());
    if (mapped.code == RemoteError::Code::notFound && !subject.isEmpty())
        return RemoteError::notFound(subject);
    // A server whose key changed: both keys, and where the old one is kept.
    if (errorText.contains(QStringLiteral("REMOTE HOST IDENTIFICATION HAS CHANGED")) &&
        !context.isCancelled())
        throw changedHostKey(errorText);
    // A server whose key isn't known yet: show the key it offers, so that the
    // user can confirm it (trustHostKey) instead of it being taken silently.
    if (errorText.contains(QStringLiteral("host key is known for")) && !context.isCancelled()) {
        try {
            const QList<HostKey> keys = scanHostKeys(context);
            if (!keys.isEmpty()) throw SFTPHostKeyError(keys.first().fingerprint(), keys.first().type);
        } catch (const SFTPHostKeyError&) {
            throw;
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
        }
    }
    return explained(mapped, operation(commands), subject, outcome.status);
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

std::optional<SFTPClient::HostKey> SFTPClient::keyOfKnownHostsLine(const QByteArray& line) {
    QList<QByteArray> fields = line.simplified().split(' ');
    // A marker ("@cert-authority", "@revoked") comes before the host names.
    if (!fields.isEmpty() && fields.first().startsWith('@')) fields.removeFirst();
    if (fields.size() < 3 || fields.first().startsWith('#')) return std::nullopt;
    const QByteArray blob = QByteArray::fromBase64(fields[2]);
    if (blob.isEmpty()) return std::nullopt;
    return HostKey{QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2])};
}

SFTPHostKeyChangedError SFTPClient::changedHostKey(const QString& errorText) const {
    // ssh says: "The fingerprint for the ED25519 key sent by the remote host
    // is\nSHA256:….", and "Offending ED25519 key in /path/known_hosts:3".
    QString newType, newFingerprint, oldType, oldFingerprint;
    QByteArray file;
    int line = 0;
    const QStringList lines = errorText.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = lines[i].trimmed();
        static const QString sent = QStringLiteral("The fingerprint for the ");
        if (text.startsWith(sent) && text.endsWith(QStringLiteral(" key sent by the remote host is")) &&
            i + 1 < lines.size()) {
            newType = text.mid(sent.size()).section(u' ', 0, 0);
            newFingerprint = lines[i + 1].trimmed();
            if (newFingerprint.endsWith(u'.')) newFingerprint.chop(1);
        }
        static const QString offending = QStringLiteral("Offending ");
        if (text.startsWith(offending) && file.isEmpty()) {
            const qsizetype in = text.indexOf(QStringLiteral(" key in "));
            const qsizetype colon = text.lastIndexOf(u':');
            bool ok = false;
            const int number = colon > in ? text.mid(colon + 1).toInt(&ok) : 0;
            if (in > 0 && ok && number > 0) {
                file = FileName::encode(text.mid(in + 8, colon - in - 8));
                line = number;
            }
        }
    }
    if (!file.isEmpty()) {
        const QList<QByteArray> known = AtomicFile::read(file).value_or(QByteArray()).split('\n');
        if (line <= known.size())
            if (const std::optional<HostKey> key = keyOfKnownHostsLine(known[line - 1])) {
                oldType = keyTypeName(key->type);
                oldFingerprint = key->fingerprint();
            }
    }
    const bool own =
        !file.isEmpty() && FileUrl::standardizedPath(file) == FileUrl::standardizedPath(knownHostsFile());
    return SFTPHostKeyChangedError(newFingerprint, newType, oldFingerprint, oldType, file, line, own);
}

int SFTPClient::forgetHostKey() const {
    std::lock_guard guard(trustLock());
    const QByteArray path = knownHostsFile();
    const std::optional<QByteArray> content = AtomicFile::read(path);
    if (!content) return 0;
    const QByteArray pattern = hostPattern().toUtf8().toLower();
    QByteArray kept;
    int removed = 0;
    for (const QByteArray& line : content->split('\n')) {
        // The host names are the first field, separated by commas.
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ours = false;
        if (!fields.isEmpty() && !fields.first().startsWith('#'))
            for (const QByteArray& name : fields.first().split(','))
                ours = ours || name.toLower() == pattern;
        if (ours) {
            ++removed;
            continue;
        }
        kept += line + '\n';
    }
    kept.chop(1); // the split gave one piece more than there were line feeds
    if (removed && !AtomicFile::write(path, kept, 0600))
        throw LocalFileError(errno, path, LocalFileError::Action::save);
    return removed;
}

QString SFTPClient::HostKey::fingerprint() const {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromBase64(blob.toLatin1()), QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

QList<SFTPClient::HostKey> SFTPClient::scanHostKeys(const TransferContext& context) const {
    checkConfig();
    QList<QByteArray> args{"-T", "15"};
    if (m_config.port) args << "-p" << QByteArray::number(*m_config.port);
    args << "--" << withoutBrackets(m_config.host).toUtf8();
    QHash<QByteArray, QByteArray> env;
    env.insert("LC_ALL", "C");
    env.insert("PATH", "/usr/bin:/bin");
    const Outcome outcome = runProcess("/usr/bin/ssh-keyscan", args, env, {}, context);
    if (context.isCancelled()) throw CancelledError();
    QList<HostKey> keys;
    for (const QByteArray& raw : outcome.output.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3) continue;
        keys.append({QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2])});
    }
    // The order in which ssh prefers host key types.
    const auto rank = [](const QString& type) {
        if (type == u"ssh-ed25519") return 0;
        if (type.startsWith(QStringLiteral("ecdsa-"))) return 1;
        if (type == u"ssh-rsa") return 2;
        return 3;
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const HostKey& a, const HostKey& b) { return rank(a.type) < rank(b.type); });
    return keys;
}

void SFTPClient::trustHostKey(const QString& fingerprint, const TransferContext& context) const {
    const QList<HostKey> keys = scanHostKeys(context);
    const auto it = std::find_if(keys.begin(), keys.end(),
                                 [&](const HostKey& key) { return key.fingerprint() == fingerprint; });
    if (it == keys.end())
        throw RemoteError::process(
            QStringLiteral("The server no longer offers the host key with the fingerprint "
                           "%1, so it wasn't trusted.")
                .arg(fingerprint));
    std::lock_guard guard(trustLock());
    const QByteArray path = knownHostsFile();
    QByteArray content = AtomicFile::read(path).value_or(QByteArray());
    if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
    content += hostPattern().toUtf8() + ' ' + it->type.toLatin1() + ' ' + it->blob.toLatin1() + '\n';
    SupportPaths::makeFolders(FileUrl::parentPath(path), 0700);
    if (!AtomicFile::write(path, content, 0600))
        throw LocalFileError(errno, path, LocalFileError::Action::save);
}

} // namespace kestrove
