#include "App/SupportCommands.h"

#include "Design/OpenWith.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Journal/OperationJournal.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/Processes.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove::Support {

namespace {

QString modelName() {
    // The machine's product name as the firmware reports it.
    const std::optional<QByteArray> name = AtomicFile::read("/sys/devices/virtual/dmi/id/product_name", 256);
    const QString text = name ? QString::fromUtf8(*name).trimmed() : QString();
    return text.isEmpty() ? QSysInfo::currentCpuArchitecture() : text;
}

quint64 memoryBytes() {
    return Processes::physicalMemory();
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString systemSummary(const QString& version, const QString& system, const QString& model, quint64 memory) {
    const QString separator = QStringLiteral(" · ");
    return QStringLiteral("Kestrove ") + (version.isEmpty() ? QStringLiteral("dev") : version) + separator +
           system + separator + model + separator + QString::number(memory >> 30) + QStringLiteral(" GB");
}

QString systemSummary() {
    return systemSummary(QCoreApplication::applicationVersion(), QSysInfo::prettyProductName(), modelName(),
                         memoryBytes());
}

LogSource journalSource() {
    // The entries of this program's processes ("_COMM" is the executable's
    // name, as the kernel keeps it: at most 15 bytes).
    QString name = QCoreApplication::applicationFilePath().section(u'/', -1);
    if (name.isEmpty()) name = QStringLiteral("kestrove");
    return {QStringLiteral("/usr/bin/journalctl"),
            {QStringLiteral("--user"), QStringLiteral("--since=-24h"), QStringLiteral("--no-pager"),
             QStringLiteral("--output=short-iso"), QStringLiteral("_COMM=") + name.left(15)}};
}

QByteArray readLog(const LogSource& source, qsizetype limit, int timeoutMs) {
    QList<QByteArray> arguments;
    for (const QString& argument : source.arguments)
        arguments.append(argument.toLocal8Bit());
    ChildProcess process;
    process.setInputFromNull(true);
    process.setOutputKept(0);
    QByteArray output;
    bool cut = false;
    auto keepNewest = [&] {
        if (output.size() <= limit) return;
        output = output.right(limit);
        cut = true;
    };
    // Only the newest part is kept, so a huge log never fills memory.
    process.setOutputObserver([&](QByteArrayView piece) {
        output += piece;
        if (output.size() > 2 * limit) keepNewest();
    });
    if (!process.start(QFile::encodeName(source.program), arguments, ChildProcess::environment())) return {};
    QElapsedTimer timer;
    timer.start();
    const ChildProcess::Handle handle = process.handle();
    process.communicate(
        {},
        [&] {
            if (timer.elapsed() > timeoutMs) handle.kill();
        },
        100, 0);
    keepNewest();
    if (cut) {
        // The first line lost its beginning.
        const qsizetype newline = output.indexOf('\n');
        output.remove(0, newline < 0 ? output.size() : newline + 1);
    }
    return output;
}

bool looksSecret(QByteArrayView line) {
    const QByteArray lower = line.toByteArray().toLower();
    static const char* const words[] = {"password", "passwd",        "passphrase",  "secret",     "token",
                                        "api_key",  "api-key",       "apikey",      "access_key", "cookie",
                                        "bearer ",  "authorization", "private key", "-----begin"};
    for (const char* word : words)
        if (lower.contains(word)) return true;
    // Credentials inside a URL: "scheme://user:password@host".
    static const QRegularExpression credentials(QStringLiteral("[a-z][a-z0-9+.-]*://[^/\\s:@]+:[^/\\s@]*@"));
    return credentials.match(QString::fromUtf8(lower)).hasMatch();
}

QByteArray withoutSecrets(const QByteArray& log) {
    QList<QByteArray> lines = log.split('\n');
    for (QByteArray& line : lines)
        if (looksSecret(line)) line = QByteArrayLiteral("[line left out: it may hold a secret]");
    return lines.join('\n');
}

QString bundleName(qint64 secondsSince1970) {
    return QStringLiteral("Kestrove Logs ") + QString::number(secondsSince1970);
}

QString writeArchive(const Bundle& bundle, const QByteArray& workFolder, const QByteArray& destination) {
    const QByteArray folder = workFolder + '/' + FileName::encode(bundle.name);
    if (!SupportPaths::makeFolders(folder)) return errorText(errno);
    const QList<std::pair<const char*, QByteArray>> files = {
        {"kestrove.log", bundle.log},
        {"system.txt", bundle.summary.toUtf8()},
        {"state.txt", "Unfinished operations: " + QByteArray::number(bundle.unfinishedOperations) + '\n'},
    };
    for (const auto& [name, content] : files)
        if (!AtomicFile::write(folder + '/' + name, content)) return errorText(errno);
    QUrl archive;
    try {
        const QList<QUrl> made = Archives::compress({FileUrl::fromPath(folder, true)})->results();
        if (made.isEmpty()) return L("The archive could not be made.");
        archive = made.first();
    } catch (const Error& error) {
        return error.description();
    }
    const QByteArray archivePath = FileUrl::path(archive);
    // The archive is made beside the folder and then put in place whole.
    const std::optional<QByteArray> data = AtomicFile::read(archivePath, 4 * logLimit);
    QString failure;
    if (!data)
        failure = L("The archive could not be read.");
    else if (!AtomicFile::write(destination, *data))
        failure = errorText(errno);
    FileCalls::unlinkAt(AT_FDCWD, archivePath.constData());
    return failure;
}

QByteArray archivePlace(const QByteArray& folder, const QString& name) {
    for (int n = 1;; ++n) {
        const QString numbered = n == 1 ? name : name + u' ' + QString::number(n);
        const QByteArray place = folder + '/' + FileName::encode(numbered + QStringLiteral(".zip"));
        if (!PathCalls::exists(place)) return place;
    }
}

QByteArray LogCollection::folder() {
    const QString desktop = UserFolders::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty()) {
        const QByteArray path = FileName::encode(desktop);
        if (PathCalls::isFolder(path) || SupportPaths::makeFolders(path, 0755)) return path;
    }
    return SupportPaths::home();
}

LogSource LogCollection::logSource() {
    return journalSource();
}

void LogCollection::collected(const QString& error) {
    Q_UNUSED(error);
}

void collectLogs(LogCollection& collection) {
    const QString name = bundleName(QDateTime::currentSecsSinceEpoch());
    const LogSource source = collection.logSource();
    // The desktop folder is read (and made) on the worker too.
    const QByteArray home = SupportPaths::home();
    WorkPools::forPath(home)->start([name, source, &collection] {
        Bundle bundle;
        bundle.name = name;
        bundle.log = withoutSecrets(readLog(source));
        bundle.summary = systemSummary();
        bundle.unfinishedOperations = OperationJournal::unfinished().size();
        const QByteArray destination = archivePlace(collection.folder(), name);
        const QByteArray work = SupportPaths::privateTempFolder();
        const QString failure = work.isEmpty() ? L("No private temporary folder could be made.")
                                               : writeArchive(bundle, work, destination);
        if (!qApp) return;
        QMetaObject::invokeMethod(
            qApp,
            [failure, destination, &collection] {
                if (failure.isEmpty()) {
                    collection.reveal(FileUrl::fromPath(destination));
                } else {
                    OperationCenter::shared().alert(L("The logs couldn't be collected."), failure);
                }
                collection.collected(failure);
            },
            Qt::QueuedConnection);
    });
}

QString supportAddress() {
#ifdef KESTROVE_SUPPORT_ADDRESS
    return QStringLiteral(KESTROVE_SUPPORT_ADDRESS);
#else
    return {};
#endif
}

QUrl problemReportURL(const QString& address, const QString& summary) {
    if (address.isEmpty()) return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    const QString body = QStringLiteral("What happened?\n\n\nWhat did you expect?\n\n\n— ") + summary;
    // Every value percent-encoded whole, so "&", "=" and "+" in it stay text.
    url.setQuery(QStringLiteral("subject=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Kestrove problem"))) +
                     QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body)),
                 QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

void reportProblem() {
    const QUrl url = problemReportURL(supportAddress(), systemSummary());
    if (url.isValid()) OpenWith::openInDefaultApp(url);
}

} // namespace kestrove::Support
