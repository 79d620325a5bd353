#include "Share/PhoneBridge.h"

#include "Share/PhoneBridgeServer.h"
#include "platform/FileUrl.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <algorithm>

namespace kestrove {

namespace {

constexpr const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";

} // namespace

PhoneBridge& PhoneBridge::shared() {
    static PhoneBridge* bridge = new PhoneBridge; // kept until quit
    return *bridge;
}

PhoneBridge::PhoneBridge() : m_session(std::make_shared<PhoneSession>()) {
    m_session->receiveFolder = FileUrl::fromPath(qgetenv("HOME") + "/Downloads", true);
}

PhoneBridge::~PhoneBridge() {
    stop();
    m_stopping.clear(); // waits for the servers' threads
}

QByteArray PhoneBridge::makeToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Five bits a letter: 26 letters hold the 128 bits.
    QByteArray token;
    token.reserve(26);
    for (int bit = 0; bit < 128; bit += 5) {
        unsigned value = 0;
        for (int i = bit; i < bit + 5; ++i)
            value = (value << 1) | (i < 128 ? (words[i / 32] >> (31 - i % 32)) & 1u : 0u);
        token += alphabet[value];
    }
    return token;
}

int PhoneBridge::openConnections(bool namingToken) const {
    return m_server ? m_server->openConnections(namingToken) : 0;
}

std::optional<QHostAddress> PhoneBridge::localIPv4() {
    std::optional<QHostAddress> preferred;
    std::optional<QHostAddress> other;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()) continue;
            const QString name = interface.name();
            if (!preferred && (name.startsWith(u"en") || name.startsWith(u"wl") || name.startsWith(u"eth")))
                preferred = ip;
            if (!other) other = ip;
        }
    }
    return preferred ? preferred : other;
}

QString PhoneBridge::cleanName(const QString& name) {
    return phoneFileName(name);
}

bool PhoneBridge::start(const QList<QUrl>& sending, const QUrl& receiveFolder) {
    stop();
    m_error.clear();
    {
        const QMutexLocker locker(&m_session->lock);
        m_session->token = makeToken();
        m_session->sending = sending;
        m_session->receiveFolder = receiveFolder;
    }
    const std::optional<QHostAddress> address =
        listenAddressForTesting ? listenAddressForTesting : localIPv4();
    if (!address) {
        m_error = QStringLiteral("This computer isn't on a network.");
        return false;
    }
    // Servers stopped before have ended by now, or soon will.
    std::erase_if(m_stopping, [](const std::unique_ptr<PhoneServer>& server) { return server->finished(); });
    PhoneServer::Limits limits;
    limits.upload = uploadLimit;
    limits.idleSeconds = idleSeconds;
    limits.headDeadline = headDeadline;
    limits.connections = connectionLimit;
    limits.perPeer = perPeerLimit;
    // Each file stored reaches the bridge on the main thread. The bridge
    // outlives its servers (it waits for their threads when it goes).
    auto server = std::make_unique<PhoneServer>(m_session, limits, [this](const QUrl& url) {
        QMetaObject::invokeMethod(
            this, [this, url] { Q_EMIT received(url); }, Qt::QueuedConnection);
    });
    // Binding a local port: no waiting on the network.
    QString failure;
    const quint16 port = server->listen(*address, &failure);
    if (port == 0) {
        m_error = failure;
        return false;
    }
    m_server = std::move(server);
    m_address = *address;
    m_port = port;
    return true;
}

void PhoneBridge::stop() {
    m_port = 0;
    if (m_server) {
        m_server->stop();
        m_stopping.push_back(std::move(m_server));
    }
    const QMutexLocker locker(&m_session->lock);
    m_session->token.clear();
}

bool PhoneBridge::isRunning() const {
    return m_port != 0;
}

std::optional<QString> PhoneBridge::address() const {
    if (!m_port) return std::nullopt;
    return QStringLiteral("http://%1:%2/%3/")
        .arg(m_address.toString())
        .arg(m_port)
        .arg(QString::fromLatin1(token()));
}

QByteArray PhoneBridge::token() const {
    const QMutexLocker locker(&m_session->lock);
    return m_session->token;
}

QUrl PhoneBridge::receiveFolder() const {
    const QMutexLocker locker(&m_session->lock);
    return m_session->receiveFolder;
}

QList<QUrl> PhoneBridge::sending() const {
    const QMutexLocker locker(&m_session->lock);
    return m_session->sending;
}

void PhoneBridge::setSending(const QList<QUrl>& files) {
    const QMutexLocker locker(&m_session->lock);
    m_session->sending = files;
}

} // namespace kestrove
