#include "App/DesktopIntegration.h"

#include "App/FileManagerService.h"

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace kestrove {

namespace LoginItem {

QByteArray entryPath() {
    return SupportPaths::configHome() + "/autostart/kestrove.desktop";
}

bool isEnabled() {
    const AtomicFile::ReadResult read = AtomicFile::readRegular(entryPath(), 64 * 1024);
    if (!read.ok()) return false;
    for (const QByteArray& raw : read.data.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

QByteArray entryText(const QByteArray& program) {
    // Exec quoting: the path in double quotes, with ", `, $ and \ escaped.
    QByteArray quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\nType=Application\nName=Kestrove\nExec=" + quoted +
           "\nIcon=app.kestrove.Kestrove\nX-GNOME-Autostart-enabled=true\n";
}

bool set(bool enabled) {
    const QByteArray path = entryPath();
    if (!enabled) return FileCalls::unlinkAt(AT_FDCWD, path.constData()) == 0 || errno == ENOENT;
    if (!SupportPaths::makeFolders(SupportPaths::configHome() + "/autostart", 0700)) return false;
    return AtomicFile::write(path, entryText(QFile::encodeName(QCoreApplication::applicationFilePath())),
                             0644);
}

} // namespace LoginItem

namespace {

// Runs xdg-mime with our environment; its output, or none when it failed.
std::optional<QByteArray> xdgMime(const QList<QByteArray>& arguments) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty()) return std::nullopt;
    QList<QByteArray> environment;
    for (char** e = environ; e && *e; ++e)
        environment.append(QByteArray(*e));
    ChildProcess child;
    if (!child.start(QFile::encodeName(program), arguments, environment)) return std::nullopt;
    const ChildProcess::Result result = child.communicate({});
    if (result.exitStatus != 0) return std::nullopt;
    return result.output.trimmed();
}

bool isOurs(const QByteArray& id) {
    return id == DefaultViewer::desktopId || id == DefaultViewer::earlierDesktopId;
}

// A desktop role Kestrove can take for some content types and give back to
// the handler it had before.
struct HandlerRole {
    QString previousKey;         // where the handler before is remembered
    QList<QByteArray> types;     // the first one is asked who handles it

    QByteArray currentHandler() const {
        return xdgMime({"query", "default", types.constFirst()}).value_or(QByteArray());
    }

    bool set(bool kestrove) const {
        UserDefaults& defaults = UserDefaults::standard();
        if (kestrove) {
            const QByteArray before = currentHandler();
            if (before == DefaultViewer::desktopId) return true;
            if (!before.isEmpty() && !isOurs(before))
                defaults.setValue(previousKey, QString::fromUtf8(before));
            return xdgMime(QList<QByteArray>{"default", DefaultViewer::desktopId} + types).has_value();
        }
        const QByteArray previous = defaults.stringValue(previousKey).toUtf8();
        // Only a desktop entry's id goes back; nothing else is passed on.
        if (previous.isEmpty() || !previous.endsWith(".desktop") || previous.contains('/')) return false;
        if (!xdgMime(QList<QByteArray>{"default", previous} + types)) return false;
        defaults.remove(previousKey);
        return true;
    }
};

const HandlerRole& folderRole() {
    static const HandlerRole role{QStringLiteral("PreviousFolderHandler"), {DefaultViewer::folderType}};
    return role;
}

const HandlerRole& diskImageRole() {
    static const HandlerRole role{QStringLiteral("PreviousDiskImageHandler"),
                                  {DiskImageHandler::cdImageType, DiskImageHandler::rawImageType}};
    return role;
}

} // namespace

namespace DefaultViewer {

QByteArray currentHandler() {
    return folderRole().currentHandler();
}

bool isKestrove() {
    return isOurs(currentHandler());
}

bool set(bool kestrove) {
    if (!folderRole().set(kestrove)) return false;
    // "Show in folder" from other apps follows the choice: the activation
    // file, and the bus name of the running Kestrove.
    FileManagerActivation::set(kestrove);
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [kestrove] {
                if (FileManagerService* service = FileManagerService::running()) service->follow(kestrove);
            },
            Qt::QueuedConnection);
    return true;
}

} // namespace DefaultViewer

namespace DiskImageHandler {

QByteArray currentHandler() {
    return diskImageRole().currentHandler();
}

bool isKestrove() {
    return isOurs(currentHandler());
}

bool set(bool kestrove) {
    return diskImageRole().set(kestrove);
}

} // namespace DiskImageHandler
} // namespace kestrove
