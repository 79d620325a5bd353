#include "Support/CloudStates.h"

#include "FileCore/SyncClientStatus.h"
#include "platform/FileUrl.h"

#include <QLocalSocket>
#include <utility>

namespace kestrove {

namespace {

// A client that isn't running is looked for again after this long, when an
// item is asked about; a running one answers at once.
constexpr qint64 retryAfterMs = 10000;
// Paths remembered at most; past it the memory starts again.
constexpr qsizetype remembered = 20000;

} // namespace

CloudStates& CloudStates::shared() {
    static CloudStates* states = new CloudStates(qgetenv("XDG_RUNTIME_DIR")); // kept until quit
    return *states;
}

CloudStates::CloudStates(const QByteArray& runtimeFolder, QObject* parent)
    : QObject(parent), m_runtimeFolder(runtimeFolder) {
    for (const QByteArray& path : SyncClientStatus::socketPaths(runtimeFolder)) {
        auto* client = new Client;
        client->socketPath = path;
        m_clients.append(client);
    }
}

CloudStates::~CloudStates() {
    for (Client* client : std::as_const(m_clients)) {
        if (client->socket) {
            client->socket->disconnect(this);
            delete client->socket;
        }
        delete client;
    }
}

std::optional<CloudStatus> CloudStates::status(const FileItem& item) {
    if (CloudStatus::isDataless(item.flags) || CloudStatus::isCloudPath(QString::fromUtf8(item.path())))
        return CloudStatus::read(item.url(), item.flags);
    if (item.parent.scheme() != QLatin1String("file") || m_clients.isEmpty()) return std::nullopt;
    QByteArray path = item.path();
    if (path.size() > 1 && path.endsWith('/')) path.chop(1);
    std::optional<CloudStatus> state;
    const auto known = m_states.constFind(path);
    if (known != m_states.cend())
        state = *known;
    else
        ask(path);
    // A client's placeholder of a file kept online only: a cloud-only item
    // wherever the client syncs it or its folder.
    if (item.kind != FileItem::Kind::folder && SyncClientStatus::isPlaceholder(FileUrl::lastComponentBytes(item.url()))) {
        if (!state) {
            const QByteArray folder = FileUrl::path(item.parent);
            QByteArray trimmed = folder;
            if (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
            const auto parent = m_states.constFind(trimmed);
            if (parent == m_states.cend())
                ask(trimmed);
            else
                state = *parent;
        }
        if (state) return CloudStatus::cloudOnly();
    }
    return state;
}

bool CloudStates::keep(SyncClientStatus::Keep keep, const QList<QByteArray>& paths) const {
    const std::optional<QByteArray> line = SyncClientStatus::command(keep, paths);
    return line && SyncClientStatus::send(m_runtimeFolder, *line);
}

void CloudStates::resetForTesting() {
    for (Client* client : std::as_const(m_clients)) {
        if (client->socket) {
            client->socket->disconnect(this);
            client->socket->deleteLater();
            client->socket = nullptr;
        }
        client->received.clear();
        client->asked.clear();
        client->waiting.clear();
        client->failed.invalidate();
        client->connected = false;
    }
    m_states.clear();
}

void CloudStates::ask(const QByteArray& path) {
    // A line feed in a name would end the request there and have the client
    // read the rest of the name as a request of its own.
    if (path.contains('\n')) return;
    for (Client* client : std::as_const(m_clients)) {
        if (client->asked.contains(path)) continue;
        // A client that isn't running is looked for again only now and then.
        if (!client->socket && client->failed.isValid() && client->failed.elapsed() < retryAfterMs) continue;
        if (client->asked.size() >= remembered) client->asked.clear();
        client->asked.insert(path);
        if (client->socket && client->socket->state() == QLocalSocket::ConnectedState) {
            client->socket->write(SyncClientStatus::request(path));
            continue;
        }
        client->waiting.append(path);
        if (!client->socket) connectClient(*client);
    }
}

void CloudStates::connectClient(Client& client) {
    auto* socket = new QLocalSocket;
    client.socket = socket;
    Client* const c = &client;
    connect(socket, &QLocalSocket::connected, this, [c] {
        c->connected = true;
        for (const QByteArray& path : std::as_const(c->waiting))
            c->socket->write(SyncClientStatus::request(path));
        c->waiting.clear();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, c] { readLines(*c); });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, c] { lost(*c); });
    connect(socket, &QLocalSocket::disconnected, this, [this, c] { lost(*c); });
    socket->connectToServer(QString::fromUtf8(client.socketPath));
}

void CloudStates::readLines(Client& client) {
    client.received += client.socket->readAll();
    qsizetype start = 0;
    for (qsizetype end; (end = client.received.indexOf('\n', start)) >= 0; start = end + 1) {
        const auto reply = SyncClientStatus::parse(client.received.mid(start, end - start));
        if (!reply) continue;
        QByteArray path = reply->path;
        if (path.size() > 1 && path.endsWith('/')) path.chop(1);
        // Another client may sync the item: "not synced here" never hides
        // what one of them said.
        const auto known = m_states.constFind(path);
        if (!reply->status && known != m_states.cend() && known->has_value()) continue;
        if (known != m_states.cend() && *known == reply->status) continue;
        if (m_states.size() >= remembered) {
            m_states.clear();
            for (Client* other : std::as_const(m_clients))
                other->asked.clear();
        }
        m_states.insert(path, reply->status);
        Q_EMIT updated(path);
    }
    client.received.remove(0, start);
}

void CloudStates::lost(Client& client) {
    if (!client.socket) return;
    QLocalSocket* socket = client.socket;
    client.socket = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
    client.received.clear();
    client.asked.clear();
    client.waiting.clear();
    client.failed.start();
    const bool wasConnected = std::exchange(client.connected, false);
    // What a client that ran said may be out of date now: every state is
    // asked anew. A client that never answered changes nothing.
    if (!wasConnected || m_states.isEmpty()) return;
    m_states.clear();
    for (Client* other : std::as_const(m_clients))
        other->asked.clear();
    Q_EMIT updated(QByteArray());
}

} // namespace kestrove
