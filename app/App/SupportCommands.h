#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace kestrove {

// "Collect Logs…" and "Report a Problem…": the program's journal entries of
// the last day with a line about the system and the count of unfinished
// operations, zipped into an archive the user places; and a new mail to the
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

// Asks where to put the archive, gathers and writes it on a worker, then
// shows it in a browser window; a failure is reported in an alert.
void collectLogs(QWidget* parent = nullptr);
// Hooks: the destination asked for (the proposed path; empty on Cancel),
// the log source, how the archive is shown, and the end of a collection
// with its error text (tests).
inline std::function<QString(const QString& proposed)> askDestination;
inline std::function<LogSource()> logSource;
inline std::function<void(const QUrl& archive)> reveal;
inline std::function<void(const QString& error)> collected;

// The support address of the build (KESTROVE_SUPPORT_ADDRESS); empty when
// the build names none, and "Report a Problem…" is then unavailable.
QString supportAddress();
// "mailto:" the address, subject "Kestrove problem", the questions and the
// system line as body; empty without an address.
QUrl problemReportURL(const QString& address, const QString& summary);
void reportProblem();

} // namespace Support
} // namespace kestrove
