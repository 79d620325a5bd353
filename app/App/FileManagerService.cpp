/*
 * Answers "show in folder" calls from other programs and keeps the bus name and the activation
 * file in line with the user's choice. registerOnSessionBus() looks up the bus and the choice on a
 * worker, serves the object back on the service's thread, then hands over to follow(), which
 * claims or releases the name on a worker again. A turn counter shared by both drops answers that
 * a newer request has overtaken. Incoming calls reach the adaptor, which filters their URIs
 * through fileURLs() before anything is shown.
 */
#include "App/FileManagerService.h"

#include "App/DesktopIntegration.h"
#include "App/Router.h"
#include "Browser/PaneCommands/PaneInfoCommands.h"
#include "Browser/Session/PaneServices.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QPointer>
#include <cerrno>
#include <fcntl.h>

namespace kestrove {

namespace {

// A guarded pointer: it turns null when the service is destroyed, so running() never returns a
// dangling one.
QPointer<FileManagerService>& runningService() {
    static QPointer<FileManagerService> service;
    return service;
}

// The first line of the activation file we write: what tells ours apart.
constexpr const char* activationMark = "# Written by Kestrove";

// Claims (or gives back) the name on the session bus; whether it is held after.
bool claim(bool chosen) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!chosen) {
        bus.unregisterService(FileManagerService::busName);
        return false;
    }
    // Fails when another program already holds the name, so that file manager keeps answering.
    return bus.registerService(FileManagerService::busName);
}

} // namespace

FileManagerService::FileManagerService(QObject* parent) : QObject(parent) {
    // Not stored, because being a child is enough: Qt finds adaptors among the object's children
    // when it is registered, and deletes them with it.
    new FileManagerAdaptor(this);
    runningService() = this;
}

FileManagerService::~FileManagerService() {
    // The name goes before the object, the reverse of registering, so the name isn't held with
    // nothing behind it.
    if (m_owned) QDBusConnection::sessionBus().unregisterService(busName);
    if (m_served) QDBusConnection::sessionBus().unregisterObject(objectPath);
}

FileManagerService* FileManagerService::running() {
    return runningService().data();
}

void FileManagerService::registerOnSessionBus(std::function<void(bool)> done) {
    const int turn = ++m_turn;
    struct Found {
        bool connected = false;
        bool chosen = false;
    };
    WorkPools::run(
        WorkPools::system(), this,
        [] {
            Found found{QDBusConnection::sessionBus().isConnected(), DefaultViewer::isKestrove()};
            // Runs even without a bus: the file only matters to a later start, and its failure
            // doesn't stop the registration.
            FileManagerActivation::set(found.chosen);
            return found;
        },
        [this, turn, done](Found found) {
            // The object is there before the name, so that a call that
            // started Kestrove finds it.
            m_served = found.connected && QDBusConnection::sessionBus().registerObject(objectPath, this);
            // When follow() was called in the meantime, the choice read here is out of date:
            // nothing is claimed for it, and the caller hears the present state.
            if (!m_served || turn != m_turn) {
                if (done) done(m_owned);
                return;
            }
            follow(found.chosen, std::move(done));
        });
}

void FileManagerService::follow(bool chosen, std::function<void(bool)> done) {
    // If turns 4 and 5 are both under way, only the answer of 5 sets m_owned; both callers still
    // get their call, with the value held at that moment.
    const int turn = ++m_turn;
    // Holding the name without the object would draw calls that nothing answers.
    if (!m_served) {
        if (done) done(false);
        return;
    }
    WorkPools::run(
        WorkPools::system(), this, [chosen] { return claim(chosen); },
        [this, turn, done](bool owned) {
            if (turn == m_turn) m_owned = owned;
            if (done) done(m_owned);
        });
}

QList<QUrl> FileManagerService::fileURLs(const QStringList& uris) {
    QList<QUrl> urls;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == u"file" &&
            (url.host().isEmpty() || url.host() == u"localhost") && url.path().startsWith(u'/'))
            urls.append(FileUrl::fromPath(FileUrl::path(url)));
    }
    return urls;
}

FileManagerAdaptor::FileManagerAdaptor(FileManagerService* service) : QDBusAbstractAdaptor(service) {}

void FileManagerAdaptor::ShowFolders(const QStringList& uris, const QString&) {
    for (const QUrl& url : FileManagerService::fileURLs(uris))
        Router::show(FileUrl::asDirectory(url));
}

void FileManagerAdaptor::ShowItems(const QStringList& uris, const QString&) {
    Router::openURLs(FileManagerService::fileURLs(uris));
}

void FileManagerAdaptor::ShowItemProperties(const QStringList& uris, const QString&) {
    // Cut to the limit first, so that items beyond it don't use up the budget below.
    const QList<QUrl> urls = FileManagerService::fileURLs(uris).mid(0, PaneInfoCommands::infoLimit);
    if (urls.isEmpty()) return;
    // Without an info panel service the items are opened through the router instead.
    if (!PaneServices::application().info) return Router::openURLs(urls);
    // Each info window asked for by another program counts against the
    // budget of requests from outside, as every place they ask to show does.
    QList<QUrl> admitted;
    for (const QUrl& url : urls) {
        // When the budget ends midway, the items admitted so far are still shown: of five with
        // room for three, the first three.
        if (!Router::admitted()) break;
        admitted.append(url);
    }
    if (!admitted.isEmpty()) PaneServices::application().info->showInfo(admitted);
}

namespace FileManagerActivation {

QByteArray filePath() {
    return SupportPaths::dataHome() + "/dbus-1/services/org.freedesktop.FileManager1.service";
}

QByteArray text(const QByteArray& program) {
    // Exec quoting: the path in double quotes, with ", `, $ and \ escaped.
    QByteArray quoted = "\"";
    // Going byte by byte is sound for UTF-8 names, as these four characters don't occur inside a
    // multibyte one. A program at /opt/a$b becomes "/opt/a\$b".
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The mark must stay at the very start of the text, since set() knows its own file by that
    // prefix.
    return QByteArray(activationMark) + " for \"Show in folder\" from other apps.\n[D-BUS Service]\nName=" +
           FileManagerService::busName.toLatin1() + "\nExec=" + quoted + "\n";
}

bool set(bool chosen) {
    const QByteArray path = filePath();
    if (chosen) {
        const QByteArray wanted = text(QFile::encodeName(QCoreApplication::applicationFilePath()));
        // A file that already says the same isn't written again.
        if (AtomicFile::read(path, 64 * 1024) == wanted) return true;
        if (!SupportPaths::makeFolders(FileUrl::parentPath(path), 0700)) return false;
        return AtomicFile::write(path, wanted, 0644);
    }
    const AtomicFile::ReadResult there = AtomicFile::readRegular(path, 64 * 1024);
    if (there.status == AtomicFile::ReadStatus::missing) return true;
    // A file that can't be read or lacks the mark stays, and that counts as success: there is
    // nothing of ours to remove.
    if (!there.ok() || !there.data.startsWith(activationMark)) return true;
    // ENOENT means the file went away after it was read, which is the wanted result too.
    return FileCalls::unlinkAt(AT_FDCWD, path.constData()) == 0 || errno == ENOENT;
}

} // namespace FileManagerActivation

} // namespace kestrove
