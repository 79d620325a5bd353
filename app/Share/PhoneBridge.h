#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrove {

class PhoneServer;
struct PhoneSession;

// The small web server through which a phone on the same network fetches
// the files the user offers and sends photos and files back, with nothing
// but its browser. It listens only while the phone page is shown, only on
// the computer's local IPv4 address, and every path lies under a random
// 128-bit token drawn anew for each session; a request for any other token
// is answered 404 before its body is read. The page is plain HTTP, so anyone
// on the network who sees the address can use it while sharing lasts.
// Uploads (multipart form data) are streamed part by part to a hidden
// temporary name in the receive folder and renamed into place under a free
// name, never replacing a file; names from the phone are cleaned (the last
// path part only, no control characters, no leading dots, at most 255
// bytes). A request body over the size limit or the receive folder's free
// space is refused with a page that says so. Only the files in the offered
// list can be downloaded, by their position in it.
//
// The HTTP side is libmicrohttpd on a thread of its own (PhoneServer), so no
// socket or file work waits on the user interface; what it stores reaches
// this object on the main thread. Nothing it serves or receives is logged.
class PhoneBridge : public QObject {
    Q_OBJECT
public:
    static PhoneBridge& shared();
    PhoneBridge();
    ~PhoneBridge() override;

    // (Re)starts listening with a new token and the limits below as they are
    // now; false with `error()` when the port can't be opened or the
    // computer has no local IPv4 address.
    bool start(const QList<QUrl>& sending, const QUrl& receiveFolder);
    // Stops listening and ends every open connection (a partial upload is
    // removed) on the server's thread, without waiting for it.
    void stop();
    bool isRunning() const;
    QString error() const { return m_error; }

    // "http://<address>:<port>/<token>/" while running, else none.
    std::optional<QString> address() const;
    QByteArray token() const;
    quint16 port() const { return m_port; }
    QUrl receiveFolder() const;
    QList<QUrl> sending() const;
    void setSending(const QList<QUrl>& files);

    // The largest request body taken (an upload of all its files together).
    static inline qint64 uploadLimit = qint64(4) << 30;
    // A connection that sends or takes nothing for this many seconds is closed.
    static inline unsigned idleSeconds = 30;
    // A request's head must have arrived this long after connecting, else
    // the connection is closed, however often bytes trickle in.
    static inline std::chrono::milliseconds headDeadline = std::chrono::seconds(10);
    // At most this many connections at once, and this many from one address
    // that haven't named the token. Past either, the oldest connection that
    // hasn't named the token is closed to make room for the new one.
    static inline int connectionLimit = 32;
    static inline int perPeerLimit = 8;
    // Tests listen on the loopback address instead of the network's.
    static inline std::optional<QHostAddress> listenAddressForTesting;

    // The computer's address for the phone: the first IPv4 address of an
    // interface that is up and not loopback, one named "en…", "wl…" or
    // "eth…" first; none without a network.
    static std::optional<QHostAddress> localIPv4();
    // A name from the phone as it may be stored: only what follows the last
    // "/" or "\\", control characters gone, blanks trimmed, leading dots
    // dropped (nothing lands hidden, nor as a dot file of the receive
    // folder), an empty name becomes "From Phone", and a name is cut to 255
    // bytes of UTF-8 keeping its extension.
    static QString cleanName(const QString& name);
    // 128 random bits from the system's generator, as 26 letters and digits.
    static QByteArray makeToken();
    // The connections open now, or those of them whose request line named
    // the token.
    int openConnections(bool namingToken = false) const;

Q_SIGNALS:
    // A file was stored in the receive folder (main thread).
    void received(const QUrl& file);

private:
    std::shared_ptr<PhoneSession> m_session;
    // The running server, and stopped ones whose threads are still ending.
    std::unique_ptr<PhoneServer> m_server;
    std::vector<std::unique_ptr<PhoneServer>> m_stopping;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace kestrove
