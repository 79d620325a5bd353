#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace kestrove {

// What a phone session offers and where it receives files, shared between
// the bridge on the main thread and its server's thread, under its lock.
struct PhoneSession {
    mutable QMutex lock;
    QByteArray token;
    QList<QUrl> sending;
    QUrl receiveFolder;
};

// The phone page's HTTP server: one libmicrohttpd daemon, whose own thread
// reads, routes and answers every request, so that no socket or file work
// waits on the user interface, and a second thread that keeps the head
// deadlines and stops the daemon when asked.
//
// Every path lies under the session's token; a request that doesn't name it
// is answered 404 as soon as its head has arrived, before any body is read.
// An upload (multipart form data) is streamed by the library's post
// processor, part by part, to a hidden temporary name in the receive folder
// and published under a free name with a rename that never replaces a file,
// only once the part has ended; a part cut off, or the whole upload when the
// phone goes away, leaves nothing behind. A body larger than the upload limit
// or than the free space of the receive folder is refused before it is read.
//
// The daemon caps connections in all and per address, and closes idle ones;
// on top of that a head must arrive within a deadline however slowly it
// trickles in, and when the places run out, the oldest connection whose
// request line hasn't named the token makes room, so that a flood of slow
// connections never keeps out a phone that has the address.
class PhoneServer {
public:
    struct Limits {
        qint64 upload = qint64(4) << 30;
        unsigned idleSeconds = 30;
        std::chrono::milliseconds headDeadline = std::chrono::seconds(10);
        int connections = 32;
        int perPeer = 8;
        // How often the head deadlines are looked at.
        std::chrono::milliseconds tick = std::chrono::milliseconds(100);
    };
    // Called on the server's thread once for every file stored, in order.
    using Received = std::function<void(const QUrl&)>;

    PhoneServer(std::shared_ptr<PhoneSession> session, const Limits& limits, Received received);
    // Stops, if still running, and waits for the thread (which removes any
    // partial upload).
    ~PhoneServer();
    PhoneServer(const PhoneServer&) = delete;
    PhoneServer& operator=(const PhoneServer&) = delete;

    // Starts listening on `address` (IPv4) at a port the system picks and
    // returns it, or 0 with `error` set.
    quint16 listen(const QHostAddress& address, QString* error = nullptr);
    // Asks the thread to end every connection and the daemon; returns at
    // once. Requests still coming in meanwhile get no answer.
    void stop();
    // The thread has ended.
    bool finished() const { return m_finished; }
    // The connections open now, or those whose request line named the token.
    int openConnections(bool namingToken = false) const;

    // One connection and its one request (every answer closes the connection).
    struct Connection;

private:
    void run();
    void admit(MHD_Connection* connection);
    void forget(MHD_Connection* connection);
    void sweep();
    void evict(Connection& connection);
    Connection* find(MHD_Connection* connection) const;
    // Answer a request whose head has arrived (libmicrohttpd's MHD_Result).
    int route(Connection& connection, const QByteArray& method);
    int startUpload(Connection& connection);
    int finishUpload(Connection& connection);
    int sendFile(Connection& connection, const QByteArray& index);

    // libmicrohttpd's callbacks, which reach in here.
    struct Callbacks;
    friend struct Callbacks;

    std::shared_ptr<PhoneSession> m_session;
    Limits m_limits;
    Received m_received;
    MHD_Daemon* m_daemon = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::atomic<bool> m_finished = false;
    mutable QMutex m_lock; // guards m_connections for openConnections()
    std::map<MHD_Connection*, std::unique_ptr<Connection>> m_connections;
    quint64 m_opened = 0;
};

// A name from the phone as it may be stored: only what follows the last "/"
// or "\\", control characters gone, blanks trimmed, leading dots dropped
// (nothing lands hidden, nor as a dot file of the receive folder), an empty
// name becomes "From Phone", and a name is cut to 255 bytes of UTF-8 keeping
// its extension.
QString phoneFileName(const QString& name);

// The page a phone sees, and the plain page of an error (exposed for tests).
namespace PhonePages {
QByteArray page(const PhoneSession& session, const QString& message);
QByteArray errorPage(const QString& message);
} // namespace PhonePages

} // namespace kestrove
