/*
 * Holds the state behind the server form: the record being edited, the typed port and secret, and
 * the progress of the connection test. A test builds a client through check, lists the top folder
 * on the server's pool and reports on the main thread; an unknown or changed host key or a refused
 * certificate leads to an alert, and accepting there starts another run. Results carry the value
 * of m_attempt they were started with, so stale ones are dropped. Saving passes the same check,
 * but without a listing, before the record reaches the store.
 */
#include "Remote/ServerFormModel.h"

#include "Design/Modal.h"
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/SFTPClient.h"
#include "FileCore/Remote/TransferContext.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "Remote/RemoteTrust.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"
#include <QPlainTextEdit>

#include <QApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

namespace {

QString userText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->description();
    return QString::fromUtf8(error.what());
}

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

QString ServerFormModel::toString(Provider provider) {
    switch (provider) {
    case Provider::aws:
        return QStringLiteral("Amazon S3");
    case Provider::r2:
        return QStringLiteral("Cloudflare R2");
    case Provider::other:
        return QStringLiteral("Other (MinIO, Backblaze B2, Wasabi…)");
    }
    return {};
}

QString ServerFormModel::shortTitle(Provider provider) {
    return provider == Provider::other ? QStringLiteral("Other") : toString(provider);
}

QString ServerFormModel::r2Domain() {
    return QStringLiteral("r2.cloudflarestorage.com");
}

// The provider is read back from the endpoint: none means aws, one containing the R2 domain means
// r2, anything else means other. A record that isn't S3 counts as aws.
ServerFormModel::Provider ServerFormModel::detectProvider(const RemoteServer& server) {
    if (server.kind != RemoteServer::Kind::s3 || server.endpoint.isEmpty()) return Provider::aws;
    return server.endpoint.contains(r2Domain()) ? Provider::r2 : Provider::other;
}

void ServerFormModel::applyPreset(Provider provider, RemoteServer& server) {
    switch (provider) {
    case Provider::aws:
        server.endpoint.clear();
        server.pathStyle = false;
        // "auto" is what the r2 preset puts in, so it goes when the user switches to aws; a region
        // typed by hand, such as "eu-west-1", stays.
        if (server.region == u"auto") server.region.clear();
        break;
    case Provider::r2:
        server.region = QStringLiteral("auto");
        server.pathStyle = true;
        // An R2 address already there keeps its account part; anything else is replaced by a
        // template in which the user fills in ACCOUNT_ID.
        if (!server.endpoint.contains(r2Domain()))
            server.endpoint = QStringLiteral("https://ACCOUNT_ID.") + r2Domain();
        break;
    case Provider::other:
        server.pathStyle = true;
        // Only an R2 address is dropped here, as it belongs to the other preset; the address of
        // another service stays.
        if (server.endpoint.contains(r2Domain())) server.endpoint.clear();
        break;
    }
}

// Spaces and tabs around the number are ignored: " 22" gives 22. Empty or blank text, a lone sign
// and text with any other character, such as "22a", give no port.
std::optional<int> ServerFormModel::parsePort(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    const QStringView digits = QStringView(text).mid(start, end - start);
    if (digits.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (digits[0] == u'+' || digits[0] == u'-') {
        negative = digits[0] == u'-';
        i = 1;
    }
    if (i == digits.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < digits.size(); ++i) {
        const QChar c = digits[i];
        // Compares with the ASCII digits, so the digits of other scripts are refused, which the
        // subtraction below relies on.
        if (c < u'0' || c > u'9') return std::nullopt;
        // Beyond an int the port is none (no range check beyond that).
        value = value * 10 + (c.unicode() - u'0');
        // Checked after every digit, so the value is at most the int maximum before it is
        // multiplied by ten and the 64-bit sum can't overflow. 2147483647 passes, 2147483648 gives
        // none.
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return int(negative ? -value : value);
}

// Works on a copy, so the text in the form isn't changed under the user's cursor. The fields not
// named here pass through as typed, and port text that is no number leaves the record without a
// port.
RemoteServer ServerFormModel::cleaned(const RemoteServer& server, const QString& portText) {
    RemoteServer record = server;
    record.port = parsePort(portText);
    record.endpoint = record.endpoint.trimmed();
    record.bucket = record.bucket.trimmed();
    record.region = record.region.trimmed();
    record.username = record.username.trimmed();
    return record;
}

// Called by the test, by the host key changes and by save, so all of them refuse the same records.
// It reports a refusal by throwing, so every caller must catch.
std::shared_ptr<RemoteFileSystem> ServerFormModel::check(const RemoteServer& server, const QString& secret) {
    std::shared_ptr<RemoteFileSystem> client = server.makeFileSystem(secret);
    if (server.kind == RemoteServer::Kind::webdav) {
        const RemoteServer::WebDAVSettings settings = server.webdavSettings(secret);
        // A user name or a password alone is enough to count. With either, a plain http address
        // passes only for a loopback host; without both, http is allowed.
        const bool credentials = !settings.username.isEmpty() || !settings.password.isEmpty();
        if (settings.baseURL.scheme().compare(u"http", Qt::CaseInsensitive) == 0 && credentials &&
            !WebDAVClient::isLoopbackHost(settings.baseURL.host()))
            throw RemoteError::configuration(
                QStringLiteral("This server's address starts with http://, which would send the password "
                               "unencrypted. Use its https:// address instead."));
    }
    return client;
}

QString ServerFormModel::connectedText(qsizetype count) {
    return LN("Connected. %n item at the top.", "Connected. %n items at the top.", count);
}

// With the home "/home/me/", the path "/home/me/.ssh/key" becomes "~/.ssh/key". "/home/me2/key"
// stays as it is, because the comparison includes the slash after the home folder. An empty home
// or "/" shortens nothing.
QString ServerFormModel::abbreviateHome(const QString& path, const QString& home) {
    QString base = home;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    if (base.isEmpty() || base == u"/") return path;
    if (path == base) return QStringLiteral("~");
    if (path.startsWith(base + u'/')) return u'~' + path.mid(base.size());
    return path;
}

RemoteServerStore& ServerFormModel::store() {
    return storeForTesting ? *storeForTesting : RemoteServerStore::shared();
}

// The port text and the provider are derived from the record, so they are set last, once `server`
// is filled in.
ServerFormModel::ServerFormModel(const std::optional<RemoteServer>& existing, RemoteServer::Kind kind,
                                 QObject* parent)
    : QObject(parent) {
    isNew = !existing.has_value();
    if (existing) {
        server = *existing;
        m_storedSecret = store().secret(existing->id);
        // An empty stored secret counts as none; otherwise the form would claim to have one and
        // secretToSave would hold back an empty entry.
        if (m_storedSecret && m_storedSecret->isEmpty()) m_storedSecret.reset();
    } else {
        // A new record needs its id at once, not only on saving: the test builds the server's
        // location from it to choose a pool.
        server.id = QUuid::createUuid();
        server.kind = kind;
    }
    hasStoredSecret = m_storedSecret.has_value();
    portText = server.port ? QString::number(*server.port) : QString();
    provider = detectProvider(server);
}

ServerFormModel::~ServerFormModel() = default;

// Expects `provider` to hold the new choice already; it changes the fields of `server` to suit and
// then lets the view refresh.
void ServerFormModel::providerChanged() {
    applyPreset(provider, server);
    Q_EMIT changed();
}

RemoteServer ServerFormModel::current() const {
    return cleaned(server, portText);
}

// An empty secret field with a secret stored means "unchanged", so the test uses the stored one.
// Typed text takes precedence over it.
QString ServerFormModel::effectiveSecret() const {
    if (secret.isEmpty() && m_storedSecret) return *m_storedSecret;
    return secret;
}

// Follows the same rule as effectiveSecret, but returns none for an unchanged secret, which the
// store can tell from an empty one. Without a stored secret, an empty field gives an empty string.
std::optional<QString> ServerFormModel::secretToSave() const {
    if (secret.isEmpty() && m_storedSecret) return std::nullopt;
    return secret;
}

void ServerFormModel::test() {
    // One test at a time: the flag stays set through the questions about an unknown host key and
    // is cleared in finishTest.
    if (testing) return;
    testing = true;
    status = QStringLiteral("Connecting…");
    statusIsError = false;
    Q_EMIT changed();
    // The worker gets copies of the fields as they are now, so editing the form during a test
    // doesn't affect it.
    runTest(current(), effectiveSecret());
}

// Runs `change` on an SFTP client for the record, then starts the test over with the same record
// and secret. If the client can't be made or `change` throws, the attempt ends with that error
// instead. The attempt number must be the current one, or the outcome is ignored.
void ServerFormModel::changeHostKeyThenTest(quint64 attempt, const RemoteServer& record, const QString& secretText,
                                            std::function<void(SFTPClient& sftp)> change) {
    QPointer<ServerFormModel> weak(this);
    QThreadPool* const pool = WorkPools::forUrl(RemoteLocation(record.id, QStringLiteral("/")).url(true));
    pool->start([weak, attempt, record, secretText, change = std::move(change)] {
        std::optional<QString> failure;
        try {
            std::shared_ptr<RemoteFileSystem> client = check(record, secretText);
            auto* sftp = dynamic_cast<SFTPClient*>(client.get());
            // The cast gives null for a missing client as well as for one of another kind, so both
            // end here before `change` is called.
            if (!sftp) throw RemoteError::configuration(QStringLiteral("Enter the host name."));
            change(*sftp);
        } catch (const std::exception& error) {
            failure = userText(error);
        }
        QMetaObject::invokeMethod(
            qApp,
            [weak, attempt, failure, record, secretText] {
                // The form may be closed or a newer attempt started while the worker ran. The
                // pointer is looked at only here, on the main thread, where the model lives; the
                // worker merely carries it.
                if (!weak || attempt != weak->m_attempt) return;
                if (failure)
                    weak->finishTest(attempt, failure, 0);
                else
                    weak->runTest(record, secretText);
            },
            Qt::QueuedConnection);
    });
}

// Takes a new attempt number first, which makes the results of all earlier runs stale. It doesn't
// set `testing` or the status; callers have done so before.
void ServerFormModel::runTest(const RemoteServer& record, const QString& secretText) {
    const quint64 attempt = ++m_attempt;
    QPointer<ServerFormModel> weak(this);
    QThreadPool* const pool = WorkPools::forUrl(RemoteLocation(record.id, QStringLiteral("/")).url(true));
    pool->start([weak, attempt, record, secretText] {
        std::optional<QString> failure;
        std::optional<SFTPHostKeyError> unknownKey;
        std::optional<SFTPHostKeyChangedError> changedKey;
        std::optional<ServerCertificate> certificate;
        qsizetype count = 0;
        try {
            std::shared_ptr<RemoteFileSystem> client = check(record, secretText);
            TransferContext context;
            // Listing the top folder is the actual test, and the number of its items goes into the
            // success message.
            count = client->list(QStringLiteral("/"), context).size();
        } catch (const SFTPHostKeyError& error) {
            // The whole error is kept, not only its sentence, because the question on the main
            // thread shows the fingerprint it carries.
            unknownKey = error;
            failure = error.description();
        } catch (const SFTPHostKeyChangedError& error) {
            changedKey = error;
            failure = error.description();
        } catch (const URLError& error) {
            certificate = error.certificate();
            failure = error.description();
        } catch (const std::exception& error) {
            failure = userText(error);
        }
        QMetaObject::invokeMethod(
            qApp,
            [weak, attempt, failure, unknownKey, changedKey, certificate, count, record, secretText] {
                if (!weak) return;
                // The attempt isn't finished yet: the form goes on showing the test as running
                // while the question is open, and askHostKey either ends the attempt or continues
                // it.
                if (unknownKey && attempt == weak->m_attempt) {
                    weak->askHostKey(attempt, record, secretText, *unknownKey);
                    return;
                }
                if (changedKey && attempt == weak->m_attempt) {
                    // Here the attempt ends before the dialog opens, so the form already shows the
                    // failure if the user just closes it. Going on from the dialog begins a new
                    // attempt.
                    weak->finishTest(attempt, failure, 0);
                    weak->explainChangedHostKey(record, secretText, *changedKey);
                    return;
                }
                if (certificate && attempt == weak->m_attempt) {
                    weak->finishTest(attempt, failure, 0);
                    weak->askCertificate(record, secretText, *certificate);
                    return;
                }
                // Reached by plain successes and failures, and also by stale results with a key or
                // certificate, for which no question is asked; finishTest drops those.
                weak->finishTest(attempt, failure, count);
            },
            Qt::QueuedConnection);
    });
}

// Asks about a key met for the first time and waits for the answer. Refusing ends the attempt with
// a message of its own; accepting records the key on the server's pool and tests again, with the
// record and secret of the test rather than the fields of the form.
void ServerFormModel::askHostKey(quint64 attempt, const RemoteServer& record, const QString& secretText,
                                 const SFTPHostKeyError& key) {
    const QString host = record.endpoint;
    // Copied because the change runs on a worker after this method has returned, when the
    // reference `key` may no longer be valid.
    const QString fingerprint = key.fingerprint;
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::warning;
    alert.messageText = L("Trust the host “%1”?", host);
    alert.informativeText =
        L("Kestrove hasn't connected to this host before. Trust its key only if this fingerprint matches the "
          "one the server's administrator gave you, character for character:");
    alert.accessoryView = RemoteTrust::fingerprintView({key.fingerprintLine()});
    alert.addButton(QStringLiteral("Trust"));
    alert.addButton(QStringLiteral("Cancel"));
    const bool trust = alert.runModal() == PaneAlert::firstButton;
    if (!trust) {
        finishTest(attempt, L("The host's key wasn't trusted, so nothing was sent to it."), 0);
        return;
    }
    // Records the key only when the server still offers the one shown.
    changeHostKeyThenTest(attempt, record, secretText,
                          [fingerprint](SFTPClient& sftp) {
                              TransferContext context;
                              sftp.trustHostKey(fingerprint, context);
                          });
}

// Called after the failed attempt has ended. Leaving either dialog without agreeing changes
// nothing, and the failure stays in the status.
void ServerFormModel::explainChangedHostKey(const RemoteServer& record, const QString& secretText,
                                            const SFTPHostKeyChangedError& key) {
    const QString host = record.endpoint;
    const QString file = DisplayName::visible(FileName::decode(key.file));
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::critical;
    alert.messageText = L("The host key of “%1” has changed", host);
    alert.informativeText =
        L("Kestrove didn't connect. Someone may be intercepting the connection, or the server was set up "
          "anew. Ask the server's administrator which key it has now.");
    QStringList lines;
    // Without a known old fingerprint only the key offered now is shown.
    if (!key.oldFingerprint.isEmpty())
        lines << L("Trusted until now (line %1 of “%2”):", QString::number(key.line), file)
              << key.oldFingerprintLine();
    lines << L("Offered now:") << key.newFingerprintLine();
    // A key kept in another file is left to the user, so the text names that file instead of
    // offering a button.
    if (!key.inOwnFile)
        lines << QString()
              << L("The old key is kept in “%1”. Remove it there, then connect again.",
                   key.file.isEmpty() ? QStringLiteral("~/.ssh/known_hosts") : file);
    alert.accessoryView = RemoteTrust::fingerprintView(lines, 380);
    alert.addButton(QStringLiteral("OK"));
    // Only Kestrove's own file is Kestrove's to change.
    if (key.inOwnFile) alert.addButton(QStringLiteral("Forget the Old Key…"));
    // Buttons are numbered in the order added, so firstButton + 1 is "Forget the Old Key…", which
    // exists only when the key is in Kestrove's own file.
    if (alert.runModal() != PaneAlert::firstButton + 1 || !key.inOwnFile) return;

    PaneAlert question;
    question.alertStyle = PaneAlert::Style::critical;
    question.messageText = L("Forget the old host key of “%1”?", host);
    question.informativeText =
        L("Do this only if the server's administrator told you its key changed. Kestrove removes the key it "
          "trusts for “%1” from its known-hosts file (“%2”); the next connection then shows the new key for "
          "you to trust or refuse.",
          host, file);
    question.addButton(QStringLiteral("Forget the Old Key"))->setHasDestructiveAction(true);
    question.addButton(QStringLiteral("Cancel"));
    if (question.runModal() != PaneAlert::firstButton) return;

    // test() isn't used here: it would read the form again and list at once, while the old key has
    // to be removed first. So its state is set by hand, and a new attempt number is taken because
    // the last attempt is finished.
    testing = true;
    status = QStringLiteral("Connecting…");
    statusIsError = false;
    Q_EMIT changed();
    const quint64 attempt = ++m_attempt;
    // The next test asks to trust the key offered now.
    changeHostKeyThenTest(attempt, record, secretText, [](SFTPClient& sftp) { sftp.forgetHostKey(); });
}

// Asks whether to pin a certificate that was refused. A first one takes one question, one that
// replaces a pinned certificate takes two, and any other answer returns with the failed test's
// status unchanged. Agreeing pins the fingerprint and tests again.
void ServerFormModel::askCertificate(const RemoteServer& record, const QString& secretText,
                                     const ServerCertificate& certificate) {
    const QString name = record.displayName();
    QStringList lines{L("SHA-256 fingerprint:"), certificate.fingerprint()};
    // A change replaces the single fingerprint with the old and the new one, so that both can be
    // compared.
    if (certificate.changed)
        lines = QStringList{L("Trusted until now (SHA-256):"),
                            ServerCertificate::fingerprint(certificate.trusted),
                            L("Presented now (SHA-256):"), certificate.fingerprint()};
    if (!certificate.subject.isEmpty()) lines << L("Issued to: %1", certificate.subject);
    // A certificate that names itself as issuer would only repeat the line above, so the issuer is
    // left out.
    if (!certificate.issuer.isEmpty() && certificate.issuer != certificate.subject)
        lines << L("Issued by: %1", certificate.issuer);
    if (!certificate.names.isEmpty()) lines << L("For: %1", certificate.names.join(QStringLiteral(", ")));

    PaneAlert alert;
    if (certificate.changed) {
        // Refused as a changed host key is: trusting the new one takes a
        // second, plain question.
        alert.alertStyle = PaneAlert::Style::critical;
        alert.messageText = L("The certificate of “%1” has changed", name);
        alert.informativeText =
            L("Kestrove didn't connect. Someone may be intercepting the connection, or the server has a new "
              "certificate. Ask the server's administrator which certificate it has now.");
        alert.accessoryView = RemoteTrust::fingerprintView(lines, 380);
        alert.addButton(QStringLiteral("OK"));
        alert.addButton(QStringLiteral("Trust the New Certificate…"));
        if (alert.runModal() != PaneAlert::firstButton + 1) return;
        PaneAlert question;
        question.alertStyle = PaneAlert::Style::critical;
        question.messageText = L("Trust the new certificate of “%1”?", name);
        question.informativeText = L(
            "Do this only if the server's administrator told you its certificate was replaced. Kestrove then "
            "trusts the new certificate for “%1” instead of the old one, and refuses every other.",
            name);
        question.addButton(QStringLiteral("Trust the New Certificate"))->setHasDestructiveAction(true);
        question.addButton(QStringLiteral("Cancel"));
        if (question.runModal() != PaneAlert::firstButton) return;
    } else {
        // Several reasons are joined into one sentence with semicolons; with none given, a general
        // phrase keeps the text below complete.
        const QString why = certificate.reasons.isEmpty() ? L("it couldn't be checked")
                                                          : certificate.reasons.join(QStringLiteral("; "));
        alert.alertStyle = PaneAlert::Style::warning;
        alert.messageText = L("Trust the certificate of “%1”?", name);
        alert.informativeText =
            L("This server's certificate isn't valid: %1. A server of your own (a NAS) may use a certificate "
              "it made itself. Trust it only if this fingerprint matches the one the server shows you, "
              "character for character; Kestrove then trusts exactly this certificate, for this server only.",
              why);
        alert.accessoryView = RemoteTrust::fingerprintView(lines, 380);
        alert.addButton(QStringLiteral("Trust This Certificate"));
        alert.addButton(QStringLiteral("Cancel"));
        if (alert.runModal() != PaneAlert::firstButton) return;
    }
    // Kept with the server when it is saved; the test runs again with it.
    server.trustedCertificate = ServerCertificate::hex(certificate.sha256);
    // The pin goes into two records: `server`, from which a later save takes it, and this copy of
    // the tested record, so that the new run differs from the refused one only by the pin.
    RemoteServer pinned = record;
    pinned.trustedCertificate = server.trustedCertificate;
    // The attempt was finished before the question, so the form is set back to testing; runTest
    // takes the new attempt number itself.
    testing = true;
    status = QStringLiteral("Connecting…");
    statusIsError = false;
    Q_EMIT changed();
    runTest(pinned, secretText);
}

// The one place where an attempt ends. `count` matters only without a failure, so failing callers
// pass 0. The state is complete before the signals go out, so a listener can read it or start
// another test.
void ServerFormModel::finishTest(quint64 attempt, const std::optional<QString>& failure, qsizetype count) {
    // A result belongs to the attempt the form still shows.
    if (attempt != m_attempt) return;
    testing = false;
    if (failure) {
        status = *failure;
        statusIsError = true;
    } else {
        status = connectedText(count);
        statusIsError = false;
    }
    Q_EMIT changed();
    Q_EMIT testFinished();
}

// Saves without connecting, so a server that is out of reach can be stored too. A record refused
// by check, or an error from the store, is shown in the status and leaves the form open.
void ServerFormModel::save() {
    const RemoteServer record = current();
    try {
        check(record, effectiveSecret());
        store().save(record, secretToSave());
    } catch (const std::exception& error) {
        status = userText(error);
        statusIsError = true;
        Q_EMIT changed();
        return;
    }
    // Called only once the store has taken the record, and with the cleaned copy that was stored,
    // not the raw fields.
    if (close) close(record);
}

// Hands over no record, which is how the callback tells cancelling from saving.
void ServerFormModel::cancel() {
    if (close) close(std::nullopt);
}

void ServerFormModel::chooseKey() {
    // Names as the key's path reaches ssh again (FileName::encode), whatever its bytes.
    const QString home = FileName::decode(SupportPaths::home());
    Desk::FileQuestion question;
    question.parent = QApplication::activeWindow();
    question.title = L("Choose a private key (not the .pub file)");
    question.startFolder = SupportPaths::home() + "/.ssh";
    question.pick = Desk::FileQuestion::Pick::file;
    // The name .ssh begins with a dot, so the folder and others like it would otherwise be missing
    // from the dialog.
    question.showHidden = true;
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // The list is empty when nothing was chosen, and a location that isn't local has no path to
    // use as a key file. Both leave the current key as it is.
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return;
    // Path and home are both decoded with FileName::decode, so the home prefix is compared like
    // with like. A key in the home folder is kept in the "~/" form.
    server.identityFile = abbreviateHome(FileName::decode(FileUrl::path(chosen.first())), home);
    Q_EMIT changed();
}

} // namespace kestrove
