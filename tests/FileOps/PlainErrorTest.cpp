/*
 * Checks how a failed file operation becomes one sentence for the user and a flag saying whether a
 * retry makes sense. Cases that hold only a message go through explainText; the others call
 * PlainError::explain with an errno, or with a failure built from a caught exception or a recorded
 * reason. The expected sentences are shared constants, compared in full. The last test switches
 * the C library's messages to German through a message catalogue written to a temporary folder,
 * and a guard object keeps those process-wide settings in place while it lives.
 */
#include "FileOps/Transfer/PlainError.h"

#include "FileCore/ListingError.h"
#include "FileOps/FailureCause.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/TransferEngine.h"

#include "common/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <libintl.h>
#include <map>

using namespace kestrove;

namespace {

// A failure's text alone, as a record read back gives it (no cause kept).
PlainError::Explanation explainText(const QString& reason) {
    // The empty URL and the kind “other” leave explain nothing but the words to go on. The kind
    // does matter elsewhere: a read-only error gets a different sentence when the item was being
    // trashed.
    return PlainError::explain(OperationRecord::Failure(QUrl(), reason), OperationRecord::Kind::other);
}

// Sentences are compared whole, so a change of one character in the wording has to be made here
// too. In the tables below, the constants that ask for a retry are paired with true; of the rest,
// only “stopped” is.
const QString noSpace =
    QStringLiteral("There isn't enough free space on the destination. Free some space, then retry.");
const QString notAllowed =
    QStringLiteral("The system didn't allow this. The item may be owned by another user or "
                   "protected; check its permissions in Get Info.");
const QString busy = QStringLiteral("Another app is using this item. Close it there, then retry.");
const QString serverBusy =
    QStringLiteral("The server was too busy or had a problem of its own. Wait a while, then retry.");
const QString network = QStringLiteral(
    "The network connection dropped or the server stopped answering. Check the connection, then retry.");
const QString mismatch =
    QStringLiteral("The copy didn't match the original when read back, so it was not kept. "
                   "Retry; if it happens again, the destination drive may be faulty.");

// Expected for a copy or a move, which have a destination that can refuse the write. Trashing has
// none and gets its own sentence.
const QString readOnly = QStringLiteral("The destination is read-only, so nothing can be written to it.");
const QString missing = QStringLiteral(
    "The item isn't there any more. It may have been moved, renamed or deleted while Kestrove worked.");
const QString taken = QStringLiteral("Something with the same name is already there.");
const QString stopped = QStringLiteral("Stopped before it finished.");
const QString driveError = QStringLiteral("The drive reported a read or write error. It may be failing or "
                                          "its cable may be loose. Retry once; if it "
                                          "fails again, check the drive.");

// A later strerror call may overwrite the buffer it returned, so the text is copied into a QString
// at once. Asking the C library for the message keeps these cases in step with its own wording.
QString systemMessage(int error) {
    return QString::fromUtf8(::strerror(error));
}

} // namespace

TEST(PlainError, ExplainsMessagesByTheFirstMatchingKeywordRow) {
    struct Case {
        QString message;
        QString text;
        bool retryable;
    };
    // Several rows hold words that fit more than one sentence. “The server is busy” must not end
    // in the advice to close another app, and the host key text mentions a connection yet comes
    // back word for word with retry off, where the lost upload connection gives the network
    // sentence with retry on.
    const QList<Case> cases{
        {systemMessage(ENOSPC), noSpace, true},
        {systemMessage(EPERM), notAllowed, false},
        {systemMessage(EACCES), notAllowed, false},
        {systemMessage(EBUSY), busy, true},
        {QStringLiteral("Connection refused by peer"), network, true},
        // Table order decides between two rows.
        {QStringLiteral("permission problem on the network share"), notAllowed, false},
        {QStringLiteral("Verification failed: the copy didn't match"), mismatch, true},
        {systemMessage(EROFS),
         QStringLiteral("The destination is read-only, so nothing can be written to it."), false},
        {systemMessage(ENOENT),
         QStringLiteral("The item isn't there any more. It may have been moved, renamed or deleted while "
                        "Kestrove worked."),
         false},
        {QStringLiteral("An item named x already exists."),
         QStringLiteral("Something with the same name is already there."), false},
        {systemMessage(EIO),
         QStringLiteral(
             "The drive reported a read or write error. It may be failing or its cable may be loose. "
             "Retry once; if it fails again, check the drive."),
         true},
        {QStringLiteral("The request for administrator rights was canceled."),
         QStringLiteral("Stopped before it finished."), true},
        // A server's own state is no other app's doing; a lost connection can be tried again.
        {QStringLiteral("The server is busy and asked to be given time; Kestrove tried again a few times. Try "
                        "again later (503)"),
         serverBusy, true},
        {QStringLiteral("The server had an internal error and couldn't do this; Kestrove tried again a few "
                        "times. Try again later (500)"),
         serverBusy, true},
        {QStringLiteral("Couldn't upload \u201Cg1.bin\u201D: the connection to the server was lost after 3.1 MB "
                        "of 10 MB."),
         network, true},
        // A refused server identity keeps its words (they name the keys); trying again as it is can't help.
        {QStringLiteral("The server's host key has changed, so Kestrove didn't connect. Someone may be "
                        "intercepting the connection, or the server was set up anew.\nTrusted until now: "
                        "ED25519 key fingerprint is SHA256:abc (line 2 of \u201Cknown_hosts\u201D)."),
         QStringLiteral("The server's host key has changed, so Kestrove didn't connect. Someone may be "
                        "intercepting the connection, or the server was set up anew.\nTrusted until now: "
                        "ED25519 key fingerprint is SHA256:abc (line 2 of \u201Cknown_hosts\u201D)."),
         false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows all the rows that are off,
    // each labelled with its message.
    for (const Case& c : cases) {
        const PlainError::Explanation e = explainText(c.message);
        EXPECT_EQ(e.text, c.text) << c.message.toStdString();
        EXPECT_EQ(e.retryable, c.retryable) << c.message.toStdString();
    }
}

TEST(PlainError, UnmatchedMessagesComeBackUnchangedAndRetryable) {
    // “Stopped.” is close to the sentence for a cancelled run but isn't turned into it: the word
    // alone chooses nothing.
    EXPECT_EQ(explainText(QStringLiteral("Stopped.")),
              (PlainError::Explanation{QStringLiteral("Stopped."), true}));
    // An empty reason stays empty instead of getting an invented sentence.
    EXPECT_EQ(explainText(QString()), (PlainError::Explanation{QString(), true}));
    // If matching folds case, the folded copy must not be what is returned.
    EXPECT_EQ(explainText(QStringLiteral("Odd Case Kept")).text, QStringLiteral("Odd Case Kept"));
}

TEST(PlainError, NamesQuotedInAFailureTextNeverChooseTheSentence) {
    struct Case {
        QString message;
        QString text;
    };
    // The quoted names carry words that would choose a sentence by themselves. In the first row
    // “no space” is only a file name, and the permission error after it decides. In the third,
    // “network” stands between two quoted names, outside both pairs, and still must not win over
    // the input/output error. In the last, the only telling word is inside the quotes, so the text
    // stays as it is.
    const QList<Case> cases{
        {QStringLiteral("“no space.txt” couldn't be copied: Permission denied."), notAllowed},
        {QStringLiteral("Something named “permission.txt” is already there."), taken},
        {QStringLiteral("“a” network “b” couldn't be copied: Input/output error."), driveError},
        {QStringLiteral("“busy” was replaced by another item, so it was left alone."),
         QStringLiteral("“busy” was replaced by another item, so it was left alone.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(explainText(c.message).text, c.text) << c.message.toStdString();
}

TEST(PlainError, ErrorNumbersAndErrorCasesChooseTheSentence) {
    using Kind = OperationRecord::Kind;
    struct Number {
        int error;
        QString text;
        bool retryable;
    };
    // Different numbers may share a sentence: EDQUOT reads like ENOSPC, and ENOTEMPTY like EEXIST.
    // EXDEV has no sentence, so the system's own message comes back with retry on, as unmatched
    // text does.
    const QList<Number> numbers{
        {ENOSPC, noSpace, true},    {EDQUOT, noSpace, true},
        {EPERM, notAllowed, false}, {EACCES, notAllowed, false},
        {EROFS, readOnly, false},   {EBUSY, busy, true},
        {ENOENT, missing, false},   {EEXIST, taken, false},
        {ENOTEMPTY, taken, false},  {ECONNRESET, network, true},
        {ETIMEDOUT, network, true}, {EIO, driveError, true},
        {ECANCELED, stopped, true}, {EXDEV, systemMessage(EXDEV), true},
    };
    for (const Number& n : numbers) {
        // The kind is copy, so EROFS is expected to speak of the destination; the check after the
        // loop repeats that number with trash.
        const PlainError::Explanation e = PlainError::explain(n.error, Kind::copy);
        EXPECT_EQ(e, (PlainError::Explanation{n.text, n.retryable})) << n.error;
    }
    // A read-only disk under an item being renamed or trashed is no destination.
    EXPECT_EQ(PlainError::explain(EROFS, Kind::trash).text,
              QStringLiteral("The disk that holds this item is read-only, so it can't be changed."));

    // Errors whose names would have matched other sentences.
    const QString name = QStringLiteral("no space, permission denied, network.txt");
    // The errors are of different classes, so a row stores a function that throws one instead of
    // the error itself. One list can then hold them all without cutting them down to a common
    // base.
    struct Thrown {
        std::function<void()> raise;
        QString text;
        bool retryable;
    };
    // The lambdas capture name by reference, so it has to outlive this list. Its text holds words
    // of three sentences, and the path “/network/busy” holds two more; the results must come from
    // the error's number or case. EIO on that name, for example, has to give the drive sentence.
    const QList<Thrown> errors{
        {[&] { throw TransferError::failed(name, EIO); }, driveError, true},
        // A copy that reads back different says so, and may go well again.
        {[&] { throw TransferError::verifyFailed(name); }, mismatch, true},
        {[] { throw TransferError::cancelled(); }, stopped, true},
        // What can't be done as asked keeps its own words, with no retry.
        {[&] { throw TransferError::intoItself(name); }, TransferError::intoItself(name).description(), false},
        {[] { throw OperationError::refused(QStringLiteral("The home folder itself can't be moved.")); },
         QStringLiteral("The home folder itself can't be moved."), false},
        {[&] { throw OperationError::fromErrno(ENOENT); }, missing, false},
        {[&] { throw OperationError::nameTaken(name); }, taken, false},
        {[] { throw OperationError::badName(QStringLiteral("A name can't contain \u201C/\u201D.")); },
         QStringLiteral("A name can't contain \u201C/\u201D."), false},
        {[&] { throw ListingError::cannotOpen(QStringLiteral("/network/busy"), EACCES); }, notAllowed, false},
    };
    for (const Thrown& t : errors) {
        // Catching by reference keeps the thrown object's full type, which the dynamic_cast below
        // depends on.
        try {
            t.raise();
        } catch (const std::exception& error) {
            // As an operation records what it met: the error's description and its cause.
            const auto* ours = dynamic_cast<const Error*>(&error);
            // An exception that isn't an Error has no description(), so what() stands in for it.
            // The third argument is what sets this failure apart from those of explainText: with
            // the cause kept, the words need not be searched.
            const OperationRecord::Failure failure(
                QUrl::fromLocalFile(QStringLiteral("/d/item")),
                ours ? ours->description() : QString::fromUtf8(error.what()), FailureCause::of(error, {}));
            const PlainError::Explanation plain = PlainError::explain(failure, Kind::copy);
            EXPECT_EQ(plain.text, t.text) << error.what();
            EXPECT_EQ(plain.retryable, t.retryable) << error.what();
        }
    }
}

namespace {

// The system's messages in German for as long as it lives: a message catalogue
// of the C library's domain with these translations, in a temporary folder.
class GermanSystemMessages {
public:
    // Builds the catalogue in memory, writes it out, then points the C library at it. The file has
    // to be complete before the domain is bound and the locale set, because messages may be looked
    // up from then on.
    explicit GermanSystemMessages(const std::map<std::string, std::string>& translations) {
        std::map<std::string, std::string> entries = translations;
        entries[""] = "Content-Type: text/plain; charset=UTF-8\n";
        // A catalogue without a hash table: the originals sorted, looked up by halving.
        const uint32_t count = uint32_t(entries.size());
        // All offsets count from the start of the file. The seven header words take 28 bytes, and
        // each table has 8 bytes per entry, a length and an offset. With the seven entries of the
        // test below, the second table starts at 28 + 56 = 84 and the strings at 84 + 56 = 140.
        const uint32_t originals = 28, translated = originals + 8 * count;
        QByteArray table, strings;
        uint32_t at = translated + 8 * count;
        // Writes the number in the machine's own byte order, which the C library reading it in
        // this same process shares.
        auto word = [](QByteArray& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        QByteArray originalTable, translatedTable;
        // std::map hands out its keys in byte order, which is the sorting that the lookup by
        // halving needs. A hash map here would make lookups miss.
        for (const auto& [from, _] : entries) {
            word(originalTable, uint32_t(from.size()));
            word(originalTable, at);
            // The ending zero byte is stored and moves the offset on, but isn't part of the length
            // in the table: an 18-byte message takes 19 bytes.
            strings.append(from.c_str(), qsizetype(from.size() + 1));
            at += uint32_t(from.size() + 1);
        }
        // Runs in the same order as the first loop, since entry i of one table belongs to entry i
        // of the other. The offset carries on from there, so the translations lie after all the
        // originals.
        for (const auto& [_, to] : entries) {
            word(translatedTable, uint32_t(to.size()));
            word(translatedTable, at);
            strings.append(to.c_str(), qsizetype(to.size() + 1));
            at += uint32_t(to.size() + 1);
        }
        QByteArray catalogue;
        for (uint32_t v : {0x950412deu, 0u, count, originals, translated, 0u, 0u})
            word(catalogue, v);
        // This order must match the offsets computed above: header, originals' table,
        // translations' table, strings.
        catalogue += originalTable + translatedTable + strings;
        QFile file(QString::fromUtf8(m_dir.makeFolder("de/LC_MESSAGES") + "/libc.mo"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(catalogue);
        file.close();

        // Both calls only ask for the current setting when given null. The answers are copied into
        // strings because the library may change its own storage on the next call.
        m_locale = std::setlocale(LC_MESSAGES, nullptr);
        m_binding = ::bindtextdomain("libc", nullptr);
        ::bindtextdomain("libc", m_dir.path().constData());
        ::setenv("LANGUAGE", "de", 1);
        std::setlocale(LC_MESSAGES, "C.UTF-8"); // any locale but C lets the catalogue speak
    }
    // The body runs before the members are destroyed, so the domain is bound away from the
    // temporary folder while that folder still exists.
    ~GermanSystemMessages() {
        ::unsetenv("LANGUAGE");
        ::bindtextdomain("libc", m_binding.c_str());
        std::setlocale(LC_MESSAGES, m_locale.c_str());
    }

private:
    test::TempDir m_dir;
    std::string m_locale, m_binding;
};

} // namespace

TEST(PlainError, TranslatedSystemMessagesAreExplainedByTheirErrorNumber) {
    // The last translation is split into two literals because “b” is a hex digit and would
    // otherwise be read as part of the escape before it.
    const GermanSystemMessages german({
        {"Permission denied", "Keine Berechtigung"},
        {"Read-only file system", "Dateisystem nur lesbar"},
        {"No space left on device", "Auf dem Ger\xc3\xa4t ist kein Speicherplatz mehr verf\xc3\xbcgbar"},
        {"Input/output error", "Eingabe-/Ausgabefehler"},
        {"No such file or directory", "Datei oder Verzeichnis nicht gefunden"},
        {"Invalid cross-device link", "Ung\xc3\xbcltiger Link \xc3\xbc" "ber Ger\xc3\xa4tegrenzen hinweg"},
    });
    // The reasons below are built from messageFor. Were the catalogue not in use they would be
    // English, and the cases could pass without testing a translation, so the test stops here
    // instead.
    ASSERT_EQ(OperationError::messageFor(EACCES), QStringLiteral("Keine Berechtigung"))
        << "the C library didn't take the test's message catalogue";

    struct Case {
        int error;
        QString text;
        bool retryable;
    };
    const QList<Case> cases{
        {EACCES, notAllowed, false}, {EROFS, readOnly, false},  {ENOSPC, noSpace, true},
        {EIO, driveError, true},     {ENOENT, missing, false},
    };
    // The file name holds “network” and “busy”, and it also appears in the reason, so a search
    // through the whole text could pick the wrong sentence.
    const QUrl item = QUrl::fromLocalFile(QStringLiteral("/data/network busy.txt"));
    for (const Case& c : cases) {
        // As the operations record a failure whose cause they didn't keep.
        const QString reason =
            QStringLiteral("“network busy.txt” couldn't be moved: ") + OperationError::messageFor(c.error);
        const OperationRecord::Failure failure(item, reason);
        // No cause was given to the failure, so the error has to be found again from the
        // translated message at the end of the reason. A move counts as having a destination,
        // hence readOnly for EROFS.
        EXPECT_EQ(PlainError::explain(failure, OperationRecord::Kind::move),
                  (PlainError::Explanation{c.text, c.retryable}))
            << reason.toStdString();
        EXPECT_EQ(explainText(reason).text, c.text) << reason.toStdString();
    }
    // A system message with no sentence of its own leaves the text as it was.
    const QString other = QStringLiteral("It couldn't be moved: ") + OperationError::messageFor(EXDEV);
    // EXDEV is in the catalogue but has no sentence, so the whole reason returns, including the
    // words before the system message.
    EXPECT_EQ(explainText(other), (PlainError::Explanation{other, true}));
    // Untranslated messages are still known by their number.
    EXPECT_EQ(explainText(QStringLiteral("It couldn't be moved: Read-only file system")).text, readOnly);
}
