#include "FileCore/Remote/SFTPClient.h"

#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteTree.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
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

// The local side of a batch argument.
QString localArgument(const QByteArray& path) {
    return FileName::decode(path);
}

std::optional<int> integer(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size() || text.size() - i > 9) return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

// The date the calendar makes of the components, lenient like a calendar:
// days, hours and minutes beyond their ranges carry over.
std::optional<Date> makeLocalDate(int year, int month, int day, int hour, int minute) {
    const QDate first(year, month, 1);
    if (!first.isValid()) return std::nullopt;
    const QDate date = first.addDays(day - 1);
    if (!date.isValid()) return std::nullopt;
    QDateTime moment;
    if (hour >= 0 && hour < 24 && minute >= 0 && minute < 60)
        moment = QDateTime(date, QTime(hour, minute), Qt::LocalTime);
    else
        moment =
            QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(int64_t(hour) * 3600 + int64_t(minute) * 60);
    if (!moment.isValid()) return std::nullopt;
    return Date::fromDateTime(moment);
}

// sftp prints every byte of a name that isn't printable in its locale (all
// of them beyond ASCII under LC_ALL=C, and control characters) as a backslash
// and three octal digits; the bytes are read back here, losslessly.
QString unescapedName(const QString& name) {
    if (!name.contains(u'\\')) return name;
    const QByteArray text = FileName::encode(name);
    QByteArray bytes;
    bytes.reserve(text.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] <= '3' && isOctal(text[i + 1]) &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            bytes.append(char(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        bytes.append(text[i]);
    }
    return FileName::decode(bytes);
}

std::mutex& trustLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

SFTPHostKeyError::SFTPHostKeyError(QString fp, QString type)
    : RemoteError(
          Code::process, 0,
          QStringLiteral("This server's identity can't be checked yet: its host key has the fingerprint "
                         "%1. If that is the server's key, trust it and connect again.")
              .arg(fp)),
      fingerprint(std::move(fp)), keyType(std::move(type)) {}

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
    return QByteArrayLiteral("#!/bin/sh\nprintf '%s\\n' \"$KESTROVE_SSH_SECRET\"\n");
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

QHash<QByteArray, QByteArray> SFTPClient::environment() const {
    QHash<QByteArray, QByteArray> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.insert(QByteArray(*e, eq - *e), QByteArray(eq + 1));
    }
    env.insert("LC_ALL", "C");
    env.remove("KESTROVE_SSH_SECRET");
    if (m_config.password.isEmpty()) return env;
    env.insert("SSH_ASKPASS", askpassScript());
    env.insert("SSH_ASKPASS_REQUIRE", "force");
    env.insert("KESTROVE_SSH_SECRET", m_config.password.toUtf8());
    if (!env.contains("DISPLAY")) env.insert("DISPLAY", ":0");
    return env;
}

QString SFTPClient::remote(const QString& path) const {
    const QStringList components = RemotePath::components(path);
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
                                           const std::function<void()>& tick, int tickMs) {
    QList<QByteArray> env;
    env.reserve(environment.size());
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.append(it.key() + '=' + it.value());
    ChildProcess child;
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
        result = child.communicate(input, tick, tickMs);
    } catch (...) {
        context.removeCancelHook(cancelHook);
        if (gate) gate->unregisterHook(pauseHook);
        throw;
    }
    context.removeCancelHook(cancelHook);
    if (gate) gate->unregisterHook(pauseHook);
    return {result.exitStatus, result.output, result.errorOutput};
}

QString SFTPClient::run(const QStringList& commands, const TransferContext& context, const QString& subject,
                        const std::function<void()>& tick, int tickMs) const {
    checkConfig();
    for (const QString& command : commands) {
        checkArgument(command);
        if (FileName::encode(command).size() > maxCommandBytes)
            throw RemoteError::unsupported(QStringLiteral("Using a path this long"));
    }
    context.checkpoint();
    return runUnchecked(commands, context, subject, tick, tickMs);
}

QString SFTPClient::runUnchecked(const QStringList& commands, const TransferContext& context,
                                 const QString& subject, const std::function<void()>& tick,
                                 int tickMs) const {
    QByteArray input;
    for (const QString& command : commands)
        input += FileName::encode(command) + '\n';
    const QHash<QByteArray, QByteArray> env = environment();
    privateFolder(); // the control sockets' folder, checked before ssh uses it
    QList<QByteArray> args;
    for (const QString& a : arguments())
        args.append(FileName::encode(a));
    const Outcome outcome = runProcess(executable(), args, env, input, context, tick, tickMs);
    if (context.isCancelled()) throw CancelledError();

    const QString output = FileName::decode(outcome.output); // lossless: names may be any bytes
    if (outcome.status == 0) {
        QStringList kept;
        for (const QString& line : output.split(u'\n'))
            if (!line.startsWith(QStringLiteral("sftp> "))) kept.append(line);
        return kept.join(u'\n');
    }
    throw failure(QString::fromUtf8(outcome.errorOutput), subject, context);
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
            QStringLiteral("The server's host key has changed or couldn't be checked. If you expected this, "
                           "remove the old key from ~/.ssh/known_hosts."));
    if (lower.contains(QStringLiteral("no such file")) || lower.contains(QStringLiteral("not found")))
        return RemoteError::notFound(message);
    return RemoteError::process(message.isEmpty() ? QStringLiteral("sftp failed.") : message);
}

RemoteError SFTPClient::failure(const QString& errorText, const QString& subject,
                                const TransferContext& context) const {
    RemoteError mapped = error(errorText, QString());
    if (mapped.code == RemoteError::Code::notFound && !subject.isEmpty())
        return RemoteError::notFound(subject);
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
    return mapped;
}

// ---------------------------------------------------------------- host keys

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

// ---------------------------------------------------------------- listings

QList<RemoteItem> SFTPClient::parseListing(const QString& text, const QString& folder, Date now) {
    QList<RemoteItem> items;
    const QString base = RemotePath::normalize(folder);
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList columns;
        qsizetype i = 0;
        const qsizetype n = line.size();
        while (columns.size() < 8) {
            while (i < n && (line[i] == u' ' || line[i] == u'\t'))
                ++i;
            if (i >= n) break;
            const qsizetype start = i;
            while (i < n && line[i] != u' ' && line[i] != u'\t')
                ++i;
            columns.append(line.mid(start, i - start));
        }
        if (columns.size() != 8) continue;
        const QString& mode = columns[0];
        if (mode.size() < 10 || !QStringLiteral("-dlpscb").contains(mode[0])) continue;
        QString name = line.mid(i);
        if (name.startsWith(u' ')) name.remove(0, 1);
        if (mode[0] == u'l') {
            const qsizetype arrow = name.indexOf(QStringLiteral(" -> "));
            if (arrow >= 0) name.truncate(arrow);
        }
        while (name.size() > 1 && name.endsWith(u'/'))
            name.chop(1);
        const qsizetype slash = name.lastIndexOf(u'/');
        if (slash >= 0) name = name.mid(slash + 1);
        name = unescapedName(name);
        if (!RemotePath::isUsableName(name)) continue;
        const bool isFolder = mode[0] == u'd';
        bool ok = false;
        int64_t size = isFolder ? 0 : columns[4].toLongLong(&ok);
        if (!ok) size = 0;
        items.append(RemoteItem(RemotePath::normalize(base + u'/' + name), isFolder, size,
                                parseDate(columns[5], columns[6], columns[7], now), std::nullopt));
    }
    return items;
}

std::optional<Date> SFTPClient::parseDate(const QString& month, const QString& day, const QString& timeOrYear,
                                          Date now) {
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const qsizetype monthIndex = months.indexOf(month);
    if (monthIndex < 0) return std::nullopt;
    const auto dayNumber = integer(day);
    if (!dayNumber) return std::nullopt;
    if (timeOrYear.contains(u':')) {
        const QStringList parts = timeOrYear.split(u':', Qt::SkipEmptyParts);
        const int hour = parts.isEmpty() ? 0 : integer(parts[0]).value_or(0);
        const int minute = parts.size() < 2 ? 0 : integer(parts[1]).value_or(0);
        int year = now.toDateTime().toLocalTime().date().year();
        auto date = makeLocalDate(year, int(monthIndex) + 1, *dayNumber, hour, minute);
        if (date && *date > now.addingSeconds(86400))
            date = makeLocalDate(year - 1, int(monthIndex) + 1, *dayNumber, hour, minute);
        return date;
    }
    // Without a readable year the calendar's first year is taken.
    const int year = integer(timeOrYear).value_or(1);
    return makeLocalDate(year, int(monthIndex) + 1, *dayNumber, 0, 0);
}

// ---------------------------------------------------------------- operations

QList<RemoteItem> SFTPClient::list(const QString& path, const TransferContext& context) {
    const QString output = run({QStringLiteral("ls -lan ") + quote(remote(path))}, context, path);
    return parseListing(output, path, Date::now());
}

RemoteItem SFTPClient::stat(const QString& path, const TransferContext& context) {
    const QString p = RemotePath::normalize(path);
    if (p == u"/") {
        run({QStringLiteral("cd ") + quote(remote(p))}, context, p);
        return RemoteItem(p, true, 0);
    }
    for (const RemoteItem& item : list(RemotePath::parent(p), context))
        if (RemotePath::equal(item.path, p)) return item;
    throw RemoteError::notFound(p);
}

void SFTPClient::download(const QString& path, const QUrl& localFile, const Progress& progress,
                          const TransferContext& context) {
    const QByteArray target = FileUrl::path(localFile);
    const QByteArray folder = FileUrl::parentPath(target);
    if (const int error = LocalFolder::makeFolders(folder))
        throw LocalFileError(error, folder, LocalFileError::Action::createFolder);
    const QByteArray partial =
        FileUrl::joinPath(folder, '.' + FileUrl::lastPathComponent(target) + ".kestrove-part");
    struct Cleanup {
        QByteArray path;
        ~Cleanup() { LocalFolder::removeFile(path); }
    } cleanup{partial};
    // The partial file is made here, new, so that sftp writes into a file of
    // ours and never through a link someone left at that name.
    LocalFolder::removeFile(partial);
    {
        FileDescriptor file = FileDescriptor::openForWriting(partial, /*exclusive=*/true, false, 0666);
        if (!file.isOpen()) throw LocalFileError(file.error(), partial, LocalFileError::Action::save);
    }

    int64_t total = 0;
    std::function<void()> tick;
    if (progress) {
        try {
            total = stat(path, context).size;
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
            total = 0;
        }
        tick = [&] {
            const int64_t size = FileDescriptor::sizeOf(partial);
            if (size >= 0) progress(size, total);
        };
    }
    run({QStringLiteral("get ") + quote(remote(path)) + u' ' + quote(localArgument(partial))}, context, path,
        tick, 400);
    // Only a complete file takes the target's place, by rename: an old file is
    // replaced in one step and a folder of that name is never removed.
    if (const int error = LocalFolder::rename(partial, target))
        throw LocalFileError(error, target, LocalFileError::Action::save);
    const int64_t size = std::max<int64_t>(FileDescriptor::sizeOf(target), 0);
    if (progress) progress(size, size);
}

namespace {

// Lists the upload's target every second and reports its size, on a thread
// of its own, until stopped.
class UploadMonitor {
public:
    UploadMonitor(const SFTPClient& client, QString path, int64_t total, RemoteProgress progress)
        : m_client(client), m_path(std::move(path)), m_total(total), m_progress(std::move(progress)),
          m_thread([this] { loop(); }) {}
    ~UploadMonitor() {
        {
            std::lock_guard guard(m_lock);
            m_stopped = true;
        }
        m_wake.notify_all();
        m_context.cancel();
        m_thread.join();
    }

private:
    void loop() {
        for (;;) {
            {
                std::unique_lock guard(m_lock);
                m_wake.wait_for(guard, std::chrono::seconds(1), [this] { return m_stopped; });
                if (m_stopped) return;
            }
            try {
                const QString output =
                    m_client.run({QStringLiteral("ls -lan ") + SFTPClient::quote(m_client.remote(m_path))},
                                 m_context, m_path);
                const QList<RemoteItem> items =
                    SFTPClient::parseListing(output, RemotePath::parent(m_path), Date::now());
                std::lock_guard guard(m_lock);
                if (!items.isEmpty() && !m_stopped)
                    m_progress(std::min(items.first().size, m_total), m_total);
            } catch (...) {
                // A failed listing only skips one report.
            }
        }
    }

    const SFTPClient& m_client;
    QString m_path;
    int64_t m_total;
    RemoteProgress m_progress;
    TransferContext m_context; // its own: the monitor isn't paused with the transfer
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace

void SFTPClient::upload(const QUrl& localFile, const QString& path, const Progress& progress,
                        const TransferContext& context) {
    const QByteArray local = FileUrl::path(localFile);
    const int64_t size = FileDescriptor::sizeOf(local);
    {
        std::optional<UploadMonitor> monitor;
        if (progress && size > uploadMonitorThreshold) monitor.emplace(*this, path, size, progress);
        run({QStringLiteral("put ") + quote(localArgument(local)) + u' ' + quote(remote(path))}, context,
            path);
    }
    const int64_t done = std::max<int64_t>(FileDescriptor::sizeOf(local), 0);
    if (progress) progress(done, done);
}

void SFTPClient::makeFolder(const QString& path, const TransferContext& context) {
    try {
        run({QStringLiteral("mkdir ") + quote(remote(path))}, context, path);
    } catch (const RemoteError& error) {
        if (error.code == RemoteError::Code::unauthorized || error.code == RemoteError::Code::configuration ||
            error.code == RemoteError::Code::unsupported)
            throw;
        std::optional<RemoteItem> existing;
        try {
            existing = stat(path, context);
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
        }
        if (existing && existing->isFolder) throw RemoteError::exists(path);
        throw;
    }
}

void SFTPClient::move(const QString& from, const QString& to, const TransferContext& context) {
    bool occupied = false;
    try {
        stat(to, context);
        occupied = true;
    } catch (const CancelledError&) {
        throw;
    } catch (const Error&) {
    }
    if (occupied) throw RemoteError::exists(to);
    run({QStringLiteral("rename ") + quote(remote(from)) + u' ' + quote(remote(to))}, context, from);
}

void SFTPClient::deleteItem(const RemoteItem& item, const TransferContext& context) {
    if (RemotePath::normalize(item.path) == u"/")
        throw RemoteError::unsupported(QStringLiteral("Deleting the whole server"));
    if (!item.isFolder) {
        run({QStringLiteral("rm ") + quote(remote(item.path))}, context, item.path);
        return;
    }
    const QList<RemoteItem> walked = RemoteTree::walk(*this, item.path, context);
    QStringList commands;
    QStringList folders{item.path};
    for (const RemoteItem& entry : walked) {
        if (entry.isFolder)
            folders.append(entry.path);
        else
            commands.append(QStringLiteral("rm ") + quote(remote(entry.path)));
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders)
        commands.append(QStringLiteral("rmdir ") + quote(remote(folder)));
    run(commands, context, item.path);
}

void SFTPClient::copy(const QString&, const QString&, const TransferContext&) {
    throw RemoteError::unsupported(QStringLiteral("Copying on the server"));
}

} // namespace kestrove
