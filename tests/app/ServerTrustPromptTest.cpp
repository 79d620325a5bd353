// The server form's questions about a server's identity, against real
// servers on loopback: an SFTP host key seen for the first time or changed,
// and a WebDAV server's self-signed certificate, first and changed.
#include "AlertAnswers.h"
#include "LoopbackServers.h"
#include "Remote/RemoteTrust.h"
#include "Remote/ServerForm.h"
#include "Remote/ServerFormModel.h"

#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/SFTPClient.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrove::test {
namespace {

// One alert as the user saw it.
struct Asked {
    QString message;
    QString informative;
    QString fingerprints; // the accessory's text
    // Titles in button order with empty ones removed, so a title's index is its distance from the
    // first button.
    QStringList buttons;
    // Stays false when the alert has no plain text view as its accessory.
    bool wholeAndFixedWidth = false;
};

// Answers each alert with the next button title given, recording them.
class Prompts {
public:
    // The handler captures this object, so it must live until the last alert it is to answer. The
    // tests give each instance its own block and wait for the model to finish inside it.
    explicit Prompts(QStringList answers) : m_answers(std::move(answers)) {
        answerAlerts([this](PaneAlert& alert) {
            Asked asked{
                alert.messageText, alert.informativeText, RemoteTrust::fingerprintText(alert), {}, false};
            for (ModalButton* button : alert.buttons())
                asked.buttons << button->text();
            if (auto* view = qobject_cast<QPlainTextEdit*>(alert.accessoryView.data())) {
                // Shown on its own at the size the alert gives it, every line
                // shows without scrolling.
                view->setParent(nullptr);
                view->show();
                // The view has to be laid out before the cursor can be measured.
                QCoreApplication::processEvents();
                QTextCursor end(view->document());
                end.movePosition(QTextCursor::End);
                // The rectangle is in viewport coordinates. If the bottom of the last text
                // position lies above the viewport's lower edge, the whole text fits without
                // scrolling.
                const QRect last = view->cursorRect(end);
                asked.wholeAndFixedWidth = view->isReadOnly() && QFontInfo(view->font()).fixedPitch() &&
                                           (view->textInteractionFlags() & Qt::TextSelectableByMouse) &&
                                           last.bottom() < view->viewport()->height() &&
                                           view->viewport()->height() <= view->height();
                view->hide();
            }
            // Done before the lookup below, and it also keeps empty titles out of the lists that
            // the tests compare.
            asked.buttons.removeAll(QString());
            seen << asked;
            // Answers are used up in order. An alert beyond the last one gets Cancel, so an
            // unexpected question is still recorded and the test does not hang on it.
            const QString answer = m_answers.isEmpty() ? QStringLiteral("Cancel") : m_answers.takeFirst();
            const qsizetype index = asked.buttons.indexOf(answer);
            // With the buttons OK and "Forget the Old Key…", the second title has index 1 and
            // gives firstButton + 1. A title that is not there has index -1, which is raised to 0
            // and presses the first button.
            return PaneAlert::firstButton + int(std::max<qsizetype>(index, 0));
        });
    }
    // Takes the handler away before the object it captured is gone.
    ~Prompts() { answerAlerts({}); }
    QList<Asked> seen;

private:
    QStringList m_answers;
};

bool openssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    // False if the program did not start, ran past 60 seconds, crashed or returned an error. The
    // exit status comes first because an exit code means something only after a normal exit.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Waits up to 30 seconds for the running connection test to end. It returns true at once when none
// is running, so it says nothing about whether the test succeeded.
bool finished(ServerFormModel& model) {
    return waitFor([&] { return !model.testing; }, 30000);
}

class ServerTrustPromptTest : public ::testing::Test {
protected:
    // Control sockets of this test only, in a short private folder.
    void SetUp() override {
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        // qgetenv() returns an empty array both for an unset variable and for an empty one. This
        // flag lets TearDown tell them apart and unset the variable only if it was unset before.
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path());
    }
    // Removes the known hosts file too, so that a key trusted in one test cannot silence the
    // question in the next.
    void TearDown() override {
        ::unlink(SFTPClient::knownHostsFile().constData());
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    TempDir m_runtime;
    QByteArray m_savedRuntime;
    bool m_hadRuntime = false;
};

// Fingerprint lines wrap only between words: a key's hash stays on one row,
// and a certificate's hex pairs break only after a colon.
TEST(RemoteTrustView, FingerprintsWrapOnlyBetweenWordsOrAfterAColon) {
    // A SHA-256 hash in unpadded Base64 has 43 characters. The run of x offers no place to break,
    // so a row can start only at one of the spaces before it.
    const QString key = QStringLiteral("ED25519 key fingerprint is SHA256:") + QString(43, u'x');
    QStringList pairs;
    for (int i = 0; i < 32; ++i)
        pairs << QStringLiteral("A%1").arg(i % 10);
    // 32 pairs of two characters with 31 colons between them make 95 characters, the length of a
    // real SHA-256 fingerprint.
    const QString hex = pairs.join(u':');
    // Each kind of line is tried at a narrow and a wider width, and the last case puts a heading
    // above the hex.
    const struct {
        QStringList lines;
        int width;
    } cases[] = {
        {{key}, 200},
        {{key}, 340},
        {{hex}, 260},
        {{hex}, 380},
        {{QStringLiteral("Trusted until now:"), hex}, 380},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.join(u'|').toStdString() + " at " + std::to_string(c.width));
        QPlainTextEdit* view = RemoteTrust::fingerprintView(c.lines, c.width);
        view->show();
        QCoreApplication::processEvents();
        // Each line of text is a block of its own, and the rows it wraps into are the lines of
        // that block's layout.
        for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            const QTextLayout* layout = block.layout();
            ASSERT_TRUE(layout);
            // Starts at 1 because row 0 begins the block and has no character before it.
            for (int i = 1; i < layout->lineCount(); ++i) {
                // The character before a row's start is the last one of the row above. In A0:A1:A2
                // a row starting at 6 follows the colon at 5 and passes, while one starting at 5
                // follows the 1 at 4 and fails.
                const int at = layout->lineAt(i).textStart();
                const bool afterSpace = text[at - 1] == u' ';
                // A colon counts only in the hex line, so a break after "SHA256:" in the key line
                // fails.
                const bool afterPair = text == hex && text[at - 1] == u':';
                EXPECT_TRUE(afterSpace || afterPair)
                    << "row " << i << " of " << text.toStdString() << " starts at " << at;
            }
        }
        // Every row shows without scrolling.
        QTextCursor end(view->document());
        end.movePosition(QTextCursor::End);
        EXPECT_LT(view->cursorRect(end).bottom(), view->viewport()->height());
        // The view was made without a parent, so the loop deletes it itself.
        delete view;
    }
}

TEST_F(ServerTrustPromptTest, AnSFTPHostKeyIsShownWholeAndAChangedOneIsForgottenOnlyAfterAWarning) {
    SshServer ssh;
    ASSERT_TRUE(ssh.start());
    ServerFormModel model(std::nullopt, RemoteServer::Kind::sftp);
    model.server.endpoint = QStringLiteral("127.0.0.1");
    model.portText = QString::number(ssh.port());
    model.server.username = QStringLiteral("root");
    model.server.identityFile = QString::fromUtf8(ssh.clientKey());
    model.server.rootPath = QString::fromUtf8(ssh.dataFolder());
    // Taken now, because after changeHostKey() the server reports the new key's fingerprint.
    const QString first = QStringLiteral("ED25519 key fingerprint is ") + ssh.hostKeyFingerprint();
    {
        Prompts prompts({QStringLiteral("Trust")});
        model.test();
        ASSERT_TRUE(waitFor([&] { return !model.testing && !prompts.seen.isEmpty(); }, 30000));
        ASSERT_TRUE(finished(model));
        // Exactly one question: trusting the key must let the same test go on to connect without
        // asking again.
        ASSERT_EQ(prompts.seen.size(), 1);
        EXPECT_EQ(prompts.seen[0].message, QStringLiteral("Trust the host “127.0.0.1”?"));
        EXPECT_EQ(prompts.seen[0].fingerprints, first);
        EXPECT_TRUE(prompts.seen[0].wholeAndFixedWidth);
        EXPECT_EQ(model.status, ServerFormModel::connectedText(0)) << model.status->toStdString();
    }

    // Another server's line in the same file stays when the old key goes.
    const QByteArray other = "nas.example " + ssh.hostKeyLine() + '\n';
    // The other server's line is put first and the lines already there follow it. This must happen
    // before the key changes, while the file still holds the old one.
    ASSERT_TRUE(AtomicFile::write(
        SFTPClient::knownHostsFile(),
        other + AtomicFile::read(SFTPClient::knownHostsFile()).value_or(QByteArray()), 0600));
    ASSERT_TRUE(ssh.changeHostKey());
    const QString second = QStringLiteral("ED25519 key fingerprint is ") + ssh.hostKeyFingerprint();
    {
        // Refused, with both keys; cancelling the warning changes nothing.
        Prompts prompts({QStringLiteral("Forget the Old Key…"), QStringLiteral("Cancel")});
        model.test();
        ASSERT_TRUE(waitFor([&] { return prompts.seen.size() == 2; }, 30000));
        ASSERT_TRUE(finished(model));
        EXPECT_EQ(prompts.seen[0].message, QStringLiteral("The host key of “127.0.0.1” has changed"));
        EXPECT_EQ(prompts.seen[0].buttons, (QStringList{"OK", "Forget the Old Key…"}));
        // The newline shows that the old fingerprint ends its line and that more text follows it.
        EXPECT_TRUE(prompts.seen[0].fingerprints.contains(first + u'\n'))
            << prompts.seen[0].fingerprints.toStdString();
        EXPECT_TRUE(prompts.seen[0].fingerprints.contains(second))
            << prompts.seen[0].fingerprints.toStdString();
        EXPECT_TRUE(prompts.seen[0].wholeAndFixedWidth);
        EXPECT_EQ(prompts.seen[1].message, QStringLiteral("Forget the old host key of “127.0.0.1”?"));
        EXPECT_TRUE(prompts.seen[1].informative.contains(QString::fromUtf8(SFTPClient::knownHostsFile())));
        EXPECT_TRUE(model.statusIsError);
        EXPECT_TRUE(model.status->startsWith(QStringLiteral("The server's host key has changed")));
    }
    {
        // Forgotten: the next connection asks about the new key.
        Prompts prompts({QStringLiteral("Forget the Old Key…"), QStringLiteral("Forget the Old Key"),
                         QStringLiteral("Trust")});
        model.test();
        // The third question belongs to a connection made after the forgetting, so the count and
        // the end of the test are waited for together.
        ASSERT_TRUE(waitFor([&] { return prompts.seen.size() == 3 && !model.testing; }, 30000));
        ASSERT_TRUE(finished(model));
        EXPECT_EQ(prompts.seen[2].message, QStringLiteral("Trust the host “127.0.0.1”?"));
        EXPECT_EQ(prompts.seen[2].fingerprints, second);
        EXPECT_EQ(model.status, ServerFormModel::connectedText(0)) << model.status->toStdString();
    }
    const QByteArray known = readFile(SFTPClient::knownHostsFile());
    EXPECT_TRUE(known.startsWith(other)) << known.constData();
    // One line for nas.example and one for the new key. A third would mean that the old key's line
    // had stayed.
    EXPECT_EQ(known.count('\n'), 2) << known.constData();
    ssh.stop();
}

TEST_F(ServerTrustPromptTest, ASelfSignedCertificateIsTrustedForItsServerAndAnotherOneIsRefused) {
    TempDir pki;
    // Both certificates have the same subject and DNS name but keys of their own, so the name
    // cannot tell them apart and the fingerprint must.
    for (const char* name : {"nas", "other"})
        ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", QString::fromUtf8(pki.path(QByteArray(name) + ".key")),
                             "-out", QString::fromUtf8(pki.path(QByteArray(name) + ".pem")), "-days", "2",
                             "-subj", "/CN=nas.home.arpa", "-addext", "subjectAltName=DNS:nas.home.arpa"}));
    RcloneWebDAVServer dav;
    dav.useTLS(pki.path("nas.pem"), pki.path("nas.key"));
    ASSERT_TRUE(dav.start());
    ServerFormModel model(std::nullopt, RemoteServer::Kind::webdav);
    model.server.name = QStringLiteral("NAS");
    model.server.endpoint = dav.baseURL();
    model.server.username = QStringLiteral("kestrove");
    model.secret = QStringLiteral("secret");
    QString fingerprint;
    {
        Prompts prompts({QStringLiteral("Trust This Certificate")});
        model.test();
        ASSERT_TRUE(waitFor([&] { return !prompts.seen.isEmpty() && !model.testing; }, 30000));
        ASSERT_TRUE(finished(model));
        ASSERT_EQ(prompts.seen.size(), 1);
        const Asked& asked = prompts.seen[0];
        EXPECT_EQ(asked.message, QStringLiteral("Trust the certificate of “NAS”?"));
        EXPECT_TRUE(asked.informative.contains(QStringLiteral("it is self-signed")))
            << asked.informative.toStdString();
        EXPECT_TRUE(asked.fingerprints.contains(QStringLiteral("Issued to: CN=nas.home.arpa")));
        EXPECT_TRUE(asked.wholeAndFixedWidth);
        // The second line of the accessory's text, counting from 0. It is kept outside this block
        // for the comparisons further down.
        fingerprint = asked.fingerprints.section(u'\n', 1, 1);
        // 32 hex pairs and 31 colons: 64 + 31 = 95.
        EXPECT_EQ(fingerprint.size(), 95) << asked.fingerprints.toStdString();
        // The record holds the certificate as hex, not its fingerprint. Decoding it and computing
        // the fingerprint again shows that the pinned certificate is the one the user was shown.
        EXPECT_EQ(ServerCertificate::fingerprint(ServerCertificate::fromHex(model.server.trustedCertificate)),
                  fingerprint);
        EXPECT_EQ(model.status, ServerFormModel::connectedText(0)) << model.status->toStdString();
    }
    // The pin is the record's: a test without a question connects.
    {
        // With no answers given, a question would be answered with Cancel and still be recorded,
        // failing the check that nothing was asked.
        Prompts prompts({});
        model.test();
        ASSERT_TRUE(finished(model));
        EXPECT_TRUE(prompts.seen.isEmpty());
        EXPECT_EQ(model.status, ServerFormModel::connectedText(0));
    }
    // The form shows the trusted certificate, and Forget lets it go.
    {
        const std::pair<QString, bool> row{QStringLiteral("Trusted certificate (SHA-256)"), false};
        // Kept because the Forget button below clears the field in the model itself, and the last
        // part of the test needs the pin again.
        const QString pinned = model.server.trustedCertificate;
        ServerFormView view(&model);
        EXPECT_TRUE(view.rows().contains(row));
        auto* shown = view.findChild<QPlainTextEdit*>(QStringLiteral("TrustFingerprints"));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->toPlainText(), fingerprint);
        // The row's label shows whole, on two lines if need be.
        view.show();
        QCoreApplication::processEvents();
        const QLabel* label = nullptr;
        for (const QLabel* each : view.findChildren<QLabel*>())
            if (each->text() == row.first) label = each;
        ASSERT_TRUE(label);
        const QRect room = label->contentsRect();
        // Measures the text at the label's real width with practically unlimited height, wrapping
        // only if the label does. A label that is too narrow or too low then fails one of the two
        // comparisons.
        const QRect needed =
            label->fontMetrics().boundingRect(QRect(room.topLeft(), QSize(room.width(), 10000)),
                                              label->wordWrap() ? int(Qt::TextWordWrap) : 0, label->text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
        view.hide();
        auto* forget = view.findChild<QPushButton*>(QStringLiteral("ServerForgetCertificate"));
        ASSERT_TRUE(forget);
        forget->click();
        EXPECT_TRUE(model.server.trustedCertificate.isEmpty());
        // The row must go as soon as the button is clicked, in the same view.
        EXPECT_FALSE(view.rows().contains(row));
        model.server.trustedCertificate = pinned;
    }

    // Another certificate: refused with both fingerprints, the pin kept.
    dav.stop();
    dav.useTLS(pki.path("other.pem"), pki.path("other.key"));
    ASSERT_TRUE(dav.start());
    // Read again because the restarted server may have another address.
    model.server.endpoint = dav.baseURL();
    const QString pinned = model.server.trustedCertificate;
    {
        // OK is the first button and only closes the alert, so the pin must be the same
        // afterwards.
        Prompts prompts({QStringLiteral("OK")});
        model.test();
        ASSERT_TRUE(waitFor([&] { return !prompts.seen.isEmpty() && !model.testing; }, 30000));
        ASSERT_EQ(prompts.seen.size(), 1);
        EXPECT_EQ(prompts.seen[0].message, QStringLiteral("The certificate of “NAS” has changed"));
        EXPECT_EQ(prompts.seen[0].buttons, (QStringList{"OK", "Trust the New Certificate…"}));
        EXPECT_TRUE(prompts.seen[0].fingerprints.contains(fingerprint));
        EXPECT_TRUE(model.statusIsError);
        EXPECT_TRUE(model.status->contains(QStringLiteral("has changed since you trusted it")));
        EXPECT_EQ(model.server.trustedCertificate, pinned);
    }
    dav.stop();
}

} // namespace
} // namespace kestrove::test
