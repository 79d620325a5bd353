#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrove {

// "Collect Logs…" and "Report a Problem…": the program's journal entries of
// the last day with a line about the system and the count of unfinished
// operations, zipped into an archive on the desktop; and a new mail to the
// support address with the same line about the system.
namespace Support {

// "Kestrove 1.0 · Debian GNU/Linux 12 (bookworm) · ThinkPad X1 · 16 GB".
QString systemSummary();
QString systemSummary(const QString& version, const QString& system, const QString& model,
                      quint64 memoryBytes);

// A program whose standard output is the log.
struct LogSource {
    QString program; // a full path; no shell, no search of PATH
    QStringList arguments;
};
// journalctl: the user journal's entries of the last day from this program.
LogSource journalSource();
// The most a log may hold; the newest part is kept.
inline constexpr qsizetype logLimit = 8 * 1024 * 1024;
// How long the log program may run before it is stopped.
inline constexpr int logTimeoutMs = 60'000;

// Runs the source on the calling thread (never the main thread) and gives
// its standard output, at most `limit` bytes from the end, starting at a
// line; empty when it can't be started.
QByteArray readLog(const LogSource& source, qsizetype limit = logLimit, int timeoutMs = logTimeoutMs);
// Whether a log line may carry a secret: a password, passphrase, token,
// secret, API key, cookie, authorization header or private key.
bool looksSecret(QByteArrayView line);
// The log without the lines that look secret (each replaced by a note).
QByteArray withoutSecrets(const QByteArray& log);

// What goes into the archive.
struct Bundle {
    QString name; // "Kestrove Logs <seconds since 1970>"
    QByteArray log;
    QString summary;
    qsizetype unfinishedOperations = 0;
};
QString bundleName(qint64 secondsSince1970);
// Writes the bundle's folder ("kestrove.log", "system.txt", "state.txt")
// into `workFolder`, zips it and puts the archive at `destination`
// (atomically, readable by the user only). Blocks: off the main thread.
// Empty on success, else why it failed.
QString writeArchive(const Bundle& bundle, const QByteArray& workFolder, const QByteArray& destination);

// The archive's place in `folder`: "<name>.zip", or "<name> 2.zip" and so
// on when that is taken, so an earlier archive is never replaced. Reads the disk.
QByteArray archivePlace(const QByteArray& folder, const QString& name);

// What a collection asks of the rest of the application. It must outlive
// the collection (which ends on the main thread after the archive is written).
class LogCollection {
public:
    virtual ~LogCollection() = default;
    // The folder the archive goes to: the desktop folder (XDG_DESKTOP_DIR),
    // made when missing; the home folder where there is none.
    virtual QByteArray folder();
    // The program whose output is the log; by default `journalSource()`.
    virtual LogSource logSource();
    // Shows the written archive.
    virtual void reveal(const QUrl& archive) = 0;
    // The end of a collection with its error text (empty when it worked).
    virtual void collected(const QString& error);
};

// Gathers the logs on a worker, writes the archive to the desktop folder,
// then shows it; a failure is reported in an alert.
void collectLogs(LogCollection& collection);

// The support address of the build (KESTROVE_SUPPORT_ADDRESS); empty when
// the build names none, and "Report a Problem…" is then unavailable.
QString supportAddress();
// "mailto:" the address, subject "Kestrove problem", the questions and the
// system line as body; empty without an address.
QUrl problemReportURL(const QString& address, const QString& summary);
void reportProblem();

} // namespace Support
} // namespace kestrove
