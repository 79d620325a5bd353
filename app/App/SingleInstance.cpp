/*
 * Passes a launch's request to an instance that is already running, over a local socket with one
 * line each way. The sending side connects, writes the request and waits for the answer; the
 * listening side decodes the line, answers and calls the handler. Both ends must agree on the
 * socket's path and on the framing, which is compact JSON ended by a line break. The answer goes
 * out before the handler runs, so the sender doesn't wait for the work that its request starts.
 */
#include "App/SingleInstance.h"

#include "platform/Accounts.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/Processes.h"
#include "platform/SupportPaths.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrove {

namespace {

// 1 MiB, or 1048576 bytes: a connection with more than that waiting to be read is dropped.
constexpr qsizetype maxRequest = 1 << 20;

bool peerIsThisUser(const QLocalSocket* socket) {
    const std::optional<uid_t> peer = Processes::peerUser(int(socket->socketDescriptor()));
    // A peer whose user can't be found out counts as another user.
    return peer && *peer == Accounts::currentUser();
}

} // namespace

QByteArray SingleInstance::socketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR is ignored in favour of the cache folder.
    const QByteArray folder = runtime.startsWith('/') ? FileUrl::joinPath(runtime, "kestrove")
                                                      : FileUrl::joinPath(SupportPaths::cacheFolder(), "run");
    return FileUrl::joinPath(folder, "instance");
}

QByteArray SingleInstance::encode(const Request& request) {
    QJsonArray arguments;
    for (const QString& a : request.arguments)
        arguments.append(a);
    const QJsonObject object{{QStringLiteral("arguments"), arguments},
                             {QStringLiteral("cwd"), FileName::decode(request.workingFolder)}};
    // JSON escapes line breaks inside strings, so the one added here is the only one and marks the
    // end of the request.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<SingleInstance::Request> SingleInstance::decode(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue arguments = object.value(QStringLiteral("arguments"));
    const QJsonValue cwd = object.value(QStringLiteral("cwd"));
    if (!arguments.isArray() || !cwd.isString()) return std::nullopt;
    Request request;
    for (const QJsonValue& a : arguments.toArray()) {
        // One argument of the wrong type refuses the whole request; an empty list is valid.
        if (!a.isString()) return std::nullopt;
        request.arguments.append(a.toString());
    }
    request.workingFolder = FileName::encode(cwd.toString());
    return request;
}

bool SingleInstance::forward(const Request& request, const QByteArray& path, int timeoutMs) {
    // One budget for the whole exchange: an instance that hangs holds the
    // launch up no longer than that, and this one goes on by itself.
    const QDeadlineTimer deadline(timeoutMs);
    // Never below 0, because Qt's waitFor… calls take a negative time as no limit at all.
    const auto left = [&deadline] { return int(std::max<qint64>(0, deadline.remainingTime())); };
    QLocalSocket socket;
    socket.connectToServer(FileName::decode(path));
    if (!socket.waitForConnected(left())) return false;
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(left())) return false;
    // The running instance answers once it has the request.
    while (!socket.canReadLine())
        if (deadline.hasExpired() || !socket.waitForReadyRead(left())) return false;
    // Any other answer, "refused" included, counts as not taken.
    return socket.readLine().trimmed() == "ok";
}

SingleInstance::SingleInstance(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

bool SingleInstance::listen(const QByteArray& path) {
    if (PrivateFolder::ensure(FileUrl::parentPath(path)) != PrivateFolder::Problem::none) return false;
    m_server = new QLocalServer(this);
    // Must be set before listening, since the socket gets its access rights when it is made.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = FileName::decode(path);
    if (!m_server->listen(name)) {
        // A socket left by an instance that ended without cleaning up.
        QLocalServer::removeServer(name);
        if (!m_server->listen(name)) return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Otherwise finished sockets would pile up under the server. An aborted connection is
        // freed this way too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > maxRequest) {
                socket->abort();
                return;
            }
            // The request may arrive in pieces; until the line break is there, the next readyRead
            // looks again.
            if (!socket->canReadLine()) return;
            const auto request = decode(socket->readLine(maxRequest));
            socket->write(request ? "ok\n" : "refused\n");
            socket->flush();
            socket->disconnectFromServer();
            if (request && m_handler) m_handler(*request);
        });
    }
}

} // namespace kestrove
