/*
 * Describes single file actions and carries them out through a helper program that pkexec starts
 * with administrator rights. The factories fill a PrivilegedOperation, whose name and flag fields
 * are shared between cases, and commands() turns it into argument lists. run() does the checks,
 * picks the launcher, resolves the paths with atRealPlaces() and maps the helper's exit status to
 * an OperationError. The launcher and the helper path can be replaced; both replacements sit
 * behind one lock, which run() and helperPath() hold only while they copy the value.
 */
#include "FileOps/Transfer/AdminOperations.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/Naming.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#ifndef KESTROVE_ADMIN_HELPER_INSTALLED
#define KESTROVE_ADMIN_HELPER_INSTALLED "/usr/libexec/kestrove/kestrove-admin-helper"
#endif

namespace kestrove {

namespace {

const QByteArray pkexecPath = QByteArrayLiteral("/usr/bin/pkexec");
const QByteArray helperName = QByteArrayLiteral("kestrove-admin-helper");

// Guards both customLauncher() and helperOverride(), whose callers must hold it. It isn't
// recursive, so helperPath() must not be called with it held.
std::mutex launcherLock;
PrivilegedOperation::Launcher& customLauncher() {
    static PrivilegedOperation::Launcher launcher;
    return launcher;
}

QByteArray& helperOverride() {
    static QByteArray path;
    return path;
}

PrivilegedOperation::Launch launchWithPkexec(const QByteArray& helper, const QList<QByteArray>& arguments,
                                             const PrivilegedOperation::Cancelled& cancelled) {
    QList<QByteArray> all{helper};
    all.append(arguments);
    const ChildProcess::Outcome outcome = ChildProcess::run(pkexecPath, all, cancelled);
    return {outcome.started, outcome.exitStatus, outcome.errorOutput, outcome.canceled};
}

bool isExecutable(const QByteArray& path) {
    return ::access(path.constData(), X_OK) == 0;
}

QByteArray pathOf(const QUrl& url) {
    return FileUrl::standardizedPath(FileUrl::path(url));
}

// The path with the links of its folders resolved, as the user sees them;
// the last component is kept as it is (a link there is acted on itself).
// Unchanged when the folder can't be resolved: the helper then says why.
QByteArray realPlace(const QByteArray& path) {
    // With /data a link to /mnt/d, "/data/x" becomes "/mnt/d/x" even when x is itself a link. The
    // root has no parent folder to resolve, and a relative path is left alone.
    if (path == "/" || !path.startsWith('/')) return path;
    const QByteArray folder = FileCalls::realPath(FileUrl::parentPath(path));
    return folder.isEmpty() ? path : FileUrl::joinPath(folder, FileUrl::lastPathComponent(path));
}
// For destinations: a link given as the folder to copy into is itself resolved, unlike the last
// component in realPlace().
QByteArray realFolder(const QByteArray& path) {
    const QByteArray real = FileCalls::realPath(path);
    return real.isEmpty() ? path : real;
}

// The last line the helper wrote, which is its message.
QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    // Read from the end, so whatever the helper wrote before its final message is dropped. Empty
    // output gives an empty string, for which run() puts a general message.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty()) return QString::fromUtf8(line);
    }
    return {};
}

} // namespace

PrivilegedOperation PrivilegedOperation::copy(const QUrl& item, const QUrl& to) {
    PrivilegedOperation op(Case::copy, item);
    op.m_destination = to;
    return op;
}
PrivilegedOperation PrivilegedOperation::move(const QUrl& item, const QUrl& to) {
    PrivilegedOperation op(Case::move, item);
    op.m_destination = to;
    return op;
}
PrivilegedOperation PrivilegedOperation::trash(const QUrl& item) {
    return {Case::trash, item};
}
PrivilegedOperation PrivilegedOperation::makeFolder(const QUrl& folder) {
    return {Case::makeFolder, folder};
}
PrivilegedOperation PrivilegedOperation::rename(const QUrl& item, const QString& to) {
    PrivilegedOperation op(Case::rename, item);
    op.m_name = to;
    return op;
}
PrivilegedOperation PrivilegedOperation::setMode(const QUrl& item, uint16_t mode, bool recursive) {
    PrivilegedOperation op(Case::setMode, item);
    op.m_mode = mode;
    op.m_flag = recursive;
    return op;
}
PrivilegedOperation PrivilegedOperation::setOwner(const QUrl& item, const QString& user,
                                                  const std::optional<QString>& group, bool recursive) {
    PrivilegedOperation op(Case::setOwner, item);
    // The name field holds the user here and the new name for rename().
    op.m_name = user;
    op.m_group = group;
    op.m_flag = recursive;
    return op;
}
PrivilegedOperation PrivilegedOperation::setLocked(const QUrl& item, bool lock) {
    PrivilegedOperation op(Case::setLocked, item);
    op.m_flag = lock;
    return op;
}

QUrl PrivilegedOperation::target() const {
    return m_case == Case::copy || m_case == Case::move ? m_destination : m_item;
}

QList<QList<QByteArray>> PrivilegedOperation::commands() const {
    // The first entry must be the helper's path, since run() takes it off as the program to
    // launch.
    QList<QByteArray> c{helperPath()};
    const QByteArray item = pathOf(m_item);
    switch (m_case) {
    case Case::copy:
        c << "copy" << item << pathOf(m_destination);
        break;
    case Case::move:
        c << "move" << item << pathOf(m_destination);
        break;
    case Case::trash:
        // The helper finds the Trash of the user pkexec names.
        c << "trash" << item;
        break;
    case Case::makeFolder:
        c << "mkdir" << item;
        break;
    case Case::rename:
        c << "rename" << item << FileName::encode(m_name);
        break;
    case Case::setMode:
        c << "chmod";
        if (m_flag) c << "-R";
        // In octal, as chmod expects: 0755 is stored as 493 and sent as "755".
        c << QByteArray::number(m_mode, 8) << item;
        break;
    case Case::setOwner:
        c << "chown";
        if (m_flag) c << "-R";
        // User root and group adm give "root:adm"; without a group only the user is sent.
        c << (m_group ? (m_name + QLatin1Char(':') + *m_group).toUtf8() : m_name.toUtf8()) << item;
        break;
    case Case::setLocked:
        c << (m_flag ? "lock" : "unlock") << item;
        break;
    }
    return {c};
}

PrivilegedOperation PrivilegedOperation::atRealPlaces() const {
    PrivilegedOperation real = *this;
    real.m_item = FileUrl::fromPath(realPlace(pathOf(m_item)), FileUrl::isDirectoryUrl(m_item));
    if (m_case == Case::copy || m_case == Case::move)
        real.m_destination = FileUrl::fromPath(realFolder(pathOf(m_destination)), true);
    return real;
}

QByteArray PrivilegedOperation::quote(const QByteArray& bytes) {
    QByteArray out = bytes;
    // The word it's becomes 'it'\''s': the quote closes, an escaped quote follows and a new quote
    // opens. An empty input gives two quotes, which the shell reads as one empty argument.
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

void PrivilegedOperation::run() const {
    run({});
}

void PrivilegedOperation::run(const Cancelled& cancelled) const {
    const QByteArray home = SupportPaths::home();
    if (m_case == Case::rename) {
        // These checks come before anything is started, so a refused action never brings up the
        // password prompt.
        if (const std::optional<QString> problem = Naming::problem(m_name))
            throw OperationError::badName(*problem);
    }
    if (m_case == Case::move || m_case == Case::trash || m_case == Case::rename) {
        if (const std::optional<QString> refusal = DeletionGuard::refusal(m_item, home))
            throw OperationError::refused(*refusal);
    }

    // Copied in a scope of its own: the lock must be free again before helperPath() takes it, and
    // isn't held while the helper runs.
    Launcher launcher;
    {
        std::lock_guard guard(launcherLock);
        launcher = customLauncher();
    }
    const QByteArray helper = helperPath();
    if (!launcher) {
        if (!isExecutable(pkexecPath))
            throw OperationError::system(QStringLiteral(
                "Administrator rights can't be asked for on this computer: pkexec isn't installed."));
        launcher = &launchWithPkexec;
    }
    // helperFor() can return the installed path without looking whether anything is there, so the
    // check is made here.
    if (!isExecutable(helper))
        throw OperationError::system(QStringLiteral("The administrator helper program is missing."));

    // The helper follows no link in a path: it gets the real places, which
    // are also what the password prompt shows.
    for (const QList<QByteArray>& command : atRealPlaces().commands()) {
        const Launch launch = launcher(command.first(), command.mid(1), cancelled);
        if (!launch.started)
            throw OperationError::system(QStringLiteral("The administrator helper couldn't be started."));
        // Comes before the switch so that a helper ended by a signal after being told to stop,
        // with status -1, counts as canceled and not as a crash. Status 0 passes: the work had
        // finished before the stop took effect.
        if (launch.canceled && launch.exitStatus != 0)
            throw OperationError::system(QStringLiteral("The operation was canceled."), ECANCELED);
        switch (launch.exitStatus) {
        case 0:
            // Goes on to the next command of the loop; any other status throws, so later commands
            // aren't run after a failure.
            continue;
        case 3: // the helper's word for having been stopped
            throw OperationError::system(QStringLiteral("The operation was canceled."), ECANCELED);
        // 126 and 127 are pkexec's own statuses: the prompt was dismissed, or authorisation wasn't
        // obtained.
        case 126:
            throw OperationError::system(QStringLiteral("The request for administrator rights was canceled."),
                                         ECANCELED);
        case 127:
            throw OperationError::system(
                QStringLiteral("Administrator rights weren't granted: the password was not accepted or no "
                               "authentication agent answered."));
        case -1:
            throw OperationError::system(QStringLiteral("The administrator helper stopped unexpectedly."));
        default: {
            const QString message = lastLine(launch.errorOutput);
            throw OperationError::system(
                message.isEmpty() ? QStringLiteral("The operation couldn't be completed.") : message);
        }
        }
    }
}

void PrivilegedOperation::setLauncherForTesting(Launcher launcher) {
    std::lock_guard guard(launcherLock);
    customLauncher() = std::move(launcher);
}

QByteArray PrivilegedOperation::helperPath() {
    {
        std::lock_guard guard(launcherLock);
        if (!helperOverride().isEmpty()) return helperOverride();
    }
    // On Linux this link leads to the running program's own file, whatever name or folder it was
    // started from.
    return helperFor(FileCalls::realPath("/proc/self/exe"));
}

QByteArray PrivilegedOperation::helperFor(const QByteArray& program) {
    if (!program.isEmpty()) {
        const QByteArray folder = FileUrl::parentPath(program);
        // For /opt/k/bin/app this is /opt/k/bin/kestrove-admin-helper; it is taken only if it can
        // be executed, else the search goes on.
        const QByteArray beside = FileUrl::joinPath(folder, helperName);
        if (isExecutable(beside)) return beside;
#ifdef KESTROVE_ADMIN_HELPER_FROM_PROGRAM
        const QByteArray inPrefix =
            FileUrl::standardizedPath(FileUrl::joinPath(folder, KESTROVE_ADMIN_HELPER_FROM_PROGRAM));
        if (isExecutable(inPrefix)) return inPrefix;
#endif
    }
    // Also the answer when the running program's path could not be found.
    return QByteArray(KESTROVE_ADMIN_HELPER_INSTALLED);
}

void PrivilegedOperation::setHelperPathForTesting(const QByteArray& path) {
    std::lock_guard guard(launcherLock);
    helperOverride() = path;
}

} // namespace kestrove
