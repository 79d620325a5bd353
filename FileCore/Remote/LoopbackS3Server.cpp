/*
 * Runs a small HTTP/1.1 server on the loopback address. start() opens the socket and an accept
 * thread; acceptLoop() gives each client its own thread, where serve() reads one request, logs it,
 * applies a fault if the hook asks for one, and otherwise hands it to handle() and the result to
 * writeReply(). The threads share State, whose mutex guards the index, the log and the connection
 * count; newFilePath() takes that mutex itself, so it must be called without it. stop() ends the
 * threads before it clears the index.
 */
#include "FileCore/Remote/LoopbackS3ServerState.h"

#include "FileCore/Remote/RemoteText.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrove {

using namespace kestrove::LoopbackS3;

// Names compare without regard to case, and the first of several equal headers wins.
std::optional<QByteArray> LoopbackS3Server::Request::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const auto& h : headers)
        if (h.first.toLower() == lower) return h.second;
    return std::nullopt;
}

QByteArray LoopbackS3Server::Request::path() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray LoopbackS3Server::Request::query() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

LoopbackS3Server::LoopbackS3Server() : LoopbackS3Server(Options()) {}

LoopbackS3Server::LoopbackS3Server(Options options) : m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
    for (const QString& b : m_state->options.buckets)
        m_state->buckets[b.toUtf8()];
}

LoopbackS3Server::~LoopbackS3Server() {
    stop();
}

const LoopbackS3Server::Options& LoopbackS3Server::options() const {
    return m_state->options;
}

bool LoopbackS3Server::start() {
    State& s = *m_state;
    if (s.listenFd >= 0) return true;
    if (s.options.storageFolder.isEmpty()) {
        QByteArray templ = FileUrl::joinPath(SupportPaths::privateTempFolder(), "loopback-s3-XXXXXX");
        if (!::mkdtemp(templ.data())) return false;
        s.folder = templ;
        s.ownsFolder = true;
    } else {
        s.folder = s.options.storageFolder;
        if (!SupportPaths::makeFolders(s.folder)) return false;
    }
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0) return false;
    const int one = 1;
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // pipe2() comes last, so a failure at any step leaves just the socket to close. isRunning(),
    // start() and stop() judge by listenFd, hence the reset to -1.
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.listenFd, 64) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(s.wakePipe, O_CLOEXEC) != 0) {
        ::close(s.listenFd);
        s.listenFd = -1;
        return false;
    }
    s.port = ntohs(addr.sin_port);
    // stop() leaves this true, and acceptLoop() would return at its first wakeup if it were not
    // cleared before the thread starts.
    s.stopping = false;
    s.acceptThread = std::thread([state = m_state] { state->acceptLoop(); });
    return true;
}

// The order matters: once the accept thread is joined no new connection can enter the set, so the
// shutdown below reaches them all. A server that isn't running is left alone, so the destructor
// may follow an explicit stop().
void LoopbackS3Server::stop() {
    State& s = *m_state;
    if (s.listenFd < 0) return;
    s.stopping = true;
    const char byte = 1;
    [[maybe_unused]] auto w = ::write(s.wakePipe[1], &byte, 1);
    if (s.acceptThread.joinable()) s.acceptThread.join();
    {
        std::unique_lock g(s.lock);
        // shutdown() makes a blocked read or write in the connection's thread return, but leaves
        // closing the descriptor to that thread.
        for (int fd : s.connections)
            ::shutdown(fd, SHUT_RDWR);
        s.connectionsDone.wait(g, [&] { return s.activeConnections == 0; });
        // No reply holds an object any more, so clearing the index runs the deleters that remove
        // the data files. The configured buckets return empty for a later start().
        s.buckets.clear();
        s.uploads.clear();
        for (const QString& b : s.options.buckets)
            s.buckets[b.toUtf8()];
    }
    ::close(s.listenFd);
    ::close(s.wakePipe[0]);
    ::close(s.wakePipe[1]);
    s.listenFd = -1;
    if (s.ownsFolder) {
        // Objects removed their files above; only the folder is left.
        ::rmdir(s.folder.constData());
    }
}

bool LoopbackS3Server::isRunning() const {
    return m_state->listenFd >= 0;
}
int LoopbackS3Server::port() const {
    return m_state->port;
}
QUrl LoopbackS3Server::endpoint() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_state->port));
}

// Call it after start(), which sets the folder for the file. The file is written before the object
// enters the index, so no request finds it half done. A replaced object keeps its file until its
// last user lets go.
void LoopbackS3Server::putObject(const QString& bucket, const QString& key, const QByteArray& data) {
    const QByteArray file = m_state->newFilePath("o");
    FileDescriptor out = FileDescriptor::openForWriting(file, true);
    out.writeAll(data.constData(), data.size());
    out.close();
    // As S3 tags an object sent in one piece: the MD5 of its bytes.
    auto object = makeObject(file, data.size(),
                             '"' + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex() + '"');
    std::lock_guard g(m_state->lock);
    m_state->buckets[bucket.toUtf8()][key.toUtf8()] = object;
}

// Only the lookup holds the lock. The shared pointer keeps the files in place while they are read,
// even if the key is replaced meanwhile.
std::optional<QByteArray> LoopbackS3Server::objectData(const QString& bucket, const QString& key) const {
    std::shared_ptr<StoredObject> object;
    {
        std::lock_guard g(m_state->lock);
        auto b = m_state->buckets.find(bucket.toUtf8());
        if (b == m_state->buckets.end()) return std::nullopt;
        auto o = b->second.find(key.toUtf8());
        if (o == b->second.end()) return std::nullopt;
        object = o->second;
    }
    QList<Segment> segments;
    collectSegments(*object, 0, object->size, segments);
    QByteArray data(object->size, Qt::Uninitialized);
    int64_t at = 0;
    for (const Segment& segment : segments) {
        FileDescriptor in = FileDescriptor::openForReading(segment.file);
        if (!in.seek(segment.offset) || in.readFully(data.data() + at, segment.length) != segment.length)
            return std::nullopt;
        at += segment.length;
    }
    return data;
}

QStringList LoopbackS3Server::keys(const QString& bucket) const {
    std::lock_guard g(m_state->lock);
    QStringList out;
    auto b = m_state->buckets.find(bucket.toUtf8());
    if (b != m_state->buckets.end())
        for (const auto& [key, object] : b->second)
            out.append(QString::fromUtf8(key));
    return out;
}

int LoopbackS3Server::pendingUploads() const {
    std::lock_guard g(m_state->lock);
    return int(m_state->uploads.size());
}

// serve() calls the hook with the lock held, so it must not call putObject(), keys() or another
// method that locks. It runs on connection threads, one call at a time.
void LoopbackS3Server::setFaultHookForTesting(FaultHook hook) {
    std::lock_guard g(m_state->lock);
    m_state->faultHook = std::move(hook);
}

QList<LoopbackS3Server::Request> LoopbackS3Server::requestsForTesting() const {
    std::lock_guard g(m_state->lock);
    return m_state->requests;
}

void LoopbackS3Server::clearRequestsForTesting() {
    std::lock_guard g(m_state->lock);
    m_state->requests.clear();
}

// ---------------------------------------------------------------- connections

void LoopbackS3Server::State::acceptLoop() {
    for (;;) {
        // Sleeps until a client arrives or stop() writes to the pipe; a thread blocked in
        // accept4() alone would not notice that write.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            // Counted before the thread exists, so stop() cannot find zero while a connection is
            // about to begin.
            std::lock_guard g(lock);
            connections.insert(fd);
            ++activeConnections;
        }
        // The thread holds only what it needs; stop() waits for it.
        std::thread([this, fd] {
            sigset_t set;
            sigemptyset(&set);
            // sendfile() has no flag like MSG_NOSIGNAL, so writing to a client that hung up would
            // raise SIGPIPE and end the process. Blocked, it shows up as an error from the call.
            sigaddset(&set, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            serve(fd);
            // Held to the end of the lambda: stop() then cannot shut down a descriptor number that
            // was closed and handed out again, nor return before the last notify is done with the
            // state.
            std::lock_guard g(lock);
            connections.erase(fd);
            ::close(fd);
            if (--activeConnections == 0) connectionsDone.notify_all();
        }).detach();
    }
}

void LoopbackS3Server::State::serve(int fd) {
    QByteArray buffer;
    qsizetype headEnd = -1;
    char chunk[16384];
    while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > 65536 || stopping) return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        buffer.append(chunk, n);
    }
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return;
    request.method = first[0];
    request.target = first[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append(Header{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    Fault fault;
    {
        std::lock_guard g(lock);
        requests.append(request);
        if (faultHook) fault = faultHook(request);
    }
    if (fault.closeAfterRequestBytes >= 0) {
        // Body bytes that came with the head count too: 1000 bytes buffered with headEnd at 396
        // start got at 600. A limit of 0 closes at once.
        qsizetype got = buffer.size() - (headEnd + 4);
        while (got < fault.closeAfterRequestBytes && !stopping) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        return;
    }
    if (fault.status) {
        Reply r;
        r.status = fault.status;
        r.body = fault.body;
        if (!fault.body.isEmpty()) r.headers.append(Header{"Content-Type", "application/xml"});
        r.headers += fault.headers;
        writeReply(fd, r, fault);
        return;
    }
    bool bodyConsumed = false;
    Reply reply = handle(fd, request, buffer.mid(headEnd + 4), bodyConsumed, fault);
    // Read an unread body before answering, so the client sees the answer
    // rather than a reset connection (unless it waits for "100 Continue").
    const bool waitsForContinue = request.header("Expect").value_or(QByteArray()).toLower() == "100-continue";
    if (!bodyConsumed && !waitsForContinue) {
        // What is still on the way: a Content-Length of 1000 with 300 body bytes buffered leaves
        // 700. An absent or unparsable length counts as 0.
        int64_t left =
            RemoteText::parseCount(request.header("Content-Length").value_or("0").trimmed()).value_or(0) -
            (buffer.size() - headEnd - 4);
        while (left > 0 && !stopping) {
            const ssize_t n = ::recv(fd, chunk, size_t(std::min<int64_t>(left, sizeof chunk)), 0);
            if (n <= 0) break;
            left -= n;
        }
    }
    if (fault.omitETag) reply.headers.removeIf([](const auto& h) { return h.first == "ETag"; });
    writeReply(fd, reply, fault);
}

void LoopbackS3Server::State::writeReply(int fd, const Reply& reply, const Fault& fault) {
    Reply r = reply;
    int64_t from = r.from;
    int64_t length = r.object ? r.length : r.body.size();
    if (r.object && r.status == 206 && (fault.shiftRangeStart || fault.reportTotal >= 0)) {
        // For bytes 10-19 of a 100-byte object, a shift of 5 sends "bytes 15-24/100"; a shift of
        // 85 starts at 95 and cuts the length to 5. The clamp keeps the range inside the stored
        // data, while reportTotal changes only the number after the slash.
        from = std::clamp<int64_t>(from + fault.shiftRangeStart, 0, r.object->size);
        length = std::min(length, r.object->size - from);
        const int64_t claimedFirst = from;
        const int64_t total = fault.reportTotal >= 0 ? fault.reportTotal : r.object->size;
        r.headers.removeIf([](const auto& h) { return h.first == "Content-Range"; });
        r.headers.append(
            Header{"Content-Range", "bytes " + QByteArray::number(qlonglong(claimedFirst)) + '-' +
                                        QByteArray::number(qlonglong(claimedFirst + length - 1)) + '/' +
                                        QByteArray::number(qlonglong(total))});
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    for (const auto& [name, value] : r.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(qlonglong(length)) + "\r\n";
    head += "Date: " + httpDate(Date::now()) + "\r\nServer: KestroveLoopbackS3\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, head.constData(), head.size()) || r.headOnly) return;
    // Content-Length above still names the full length, so a lower limit looks to the client like
    // a connection lost midway.
    const int64_t limit = fault.dropAfterBytes >= 0 ? std::min(fault.dropAfterBytes, length) : length;
    if (!r.object) {
        sendAll(fd, r.body.constData(), limit);
        return;
    }
    QList<Segment> segments;
    collectSegments(*r.object, from, limit, segments);
    // Twenty steps a second, one per 50 ms pause below: 1000000 bytes per second gives steps of
    // 50000. A step of 0 would make sendfile() return 0 and end the body, hence the minimum of 1.
    const int64_t step =
        fault.bytesPerSecond > 0 ? std::max<int64_t>(fault.bytesPerSecond / 20, 1) : (8 << 20);
    for (const Segment& segment : segments) {
        FileDescriptor in = FileDescriptor::openForReading(segment.file);
        if (!in.isOpen()) return;
        off_t offset = off_t(segment.offset);
        int64_t left = segment.length;
        while (left > 0 && !stopping) {
            // The call moves offset on by what it sent, so a partial send carries on from the
            // right byte.
            const ssize_t n = ::sendfile(fd, in.fd(), &offset, size_t(std::min(left, step)));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            left -= n;
            if (fault.bytesPerSecond > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

} // namespace kestrove
