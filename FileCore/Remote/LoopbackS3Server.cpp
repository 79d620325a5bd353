#include "FileCore/Remote/LoopbackS3Server.h"

#include "FileCore/Remote/HTTPDate.h"
#include "FileCore/Remote/SigV4.h"
#include "FileCore/Remote/XMLElementNode.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QDateTime>
#include <QMutex>
#include <QUuid>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <set>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrove {

namespace {

using Header = QPair<QByteArray, QByteArray>;

struct StoredObject {
    QByteArray file; // path of the data file
    int64_t size = 0;
    QByteArray etag; // quoted
    Date modified;
    // Objects made of others (completed uploads, copies) share their data.
    QList<std::shared_ptr<StoredObject>> pieces;
};

struct Segment {
    QByteArray file;
    int64_t offset = 0;
    int64_t length = 0;
};

// The files and ranges that hold `length` bytes of the object from `from`.
void collectSegments(const StoredObject& object, int64_t from, int64_t length, QList<Segment>& out) {
    if (object.pieces.isEmpty()) {
        if (length > 0) out.append({object.file, from, length});
        return;
    }
    for (const auto& piece : object.pieces) {
        if (length <= 0) break;
        if (from >= piece->size) {
            from -= piece->size;
            continue;
        }
        const int64_t take = std::min(length, piece->size - from);
        collectSegments(*piece, from, take, out);
        length -= take;
        from = 0;
    }
}

// SHA-256 of a body, computed on its own thread from a small ring of slots
// that the receiving thread fills in order.
class BodyHasher {
public:
    static constexpr int64_t slotSize = 128 * 1024;
    static constexpr int slotCount = 4;

    BodyHasher() : m_buffer(slotSize * slotCount, Qt::Uninitialized), m_ctx(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
        m_thread = std::thread([this] { run(); });
    }
    ~BodyHasher() {
        finish();
        EVP_MD_CTX_free(m_ctx);
    }
    BodyHasher(const BodyHasher&) = delete;
    BodyHasher& operator=(const BodyHasher&) = delete;

    // The next slot to fill (waits while every slot is still being hashed).
    char* slot() {
        std::unique_lock g(m_lock);
        m_changed.wait(g, [this] { return m_filled - m_hashed < slotCount; });
        return m_buffer.data() + (m_filled % slotCount) * slotSize;
    }
    // Hands the slot returned by slot() over with its first `length` bytes.
    void submit(int64_t length) {
        {
            std::lock_guard g(m_lock);
            m_lengths[m_filled % slotCount] = length;
            ++m_filled;
        }
        m_changed.notify_all();
    }
    // Waits for every slot handed over; the digest of all of them.
    QByteArray finish() {
        if (m_thread.joinable()) {
            {
                std::lock_guard g(m_lock);
                m_done = true;
            }
            m_changed.notify_all();
            m_thread.join();
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(m_ctx, digest, &length);
            m_digest = QByteArray(reinterpret_cast<const char*>(digest), int(length));
        }
        return m_digest;
    }

private:
    void run() {
        std::unique_lock g(m_lock);
        for (;;) {
            m_changed.wait(g, [this] { return m_hashed < m_filled || m_done; });
            if (m_hashed == m_filled) return;
            const int index = int(m_hashed % slotCount);
            const int64_t length = m_lengths[index];
            g.unlock();
            EVP_DigestUpdate(m_ctx, m_buffer.constData() + index * slotSize, size_t(length));
            g.lock();
            ++m_hashed;
            m_changed.notify_all();
        }
    }

    QByteArray m_buffer;
    EVP_MD_CTX* m_ctx;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_lengths[slotCount] = {};
    uint64_t m_filled = 0; // slots handed over
    uint64_t m_hashed = 0; // slots hashed
    bool m_done = false;
    QByteArray m_digest;
};

struct Upload {
    QByteArray bucket;
    QByteArray key;
    std::map<int, std::shared_ptr<StoredObject>> parts;
};

std::shared_ptr<StoredObject> makeObject(QByteArray file, int64_t size, QByteArray etag) {
    auto o =
        std::shared_ptr<StoredObject>(new StoredObject{std::move(file),
                                                       size,
                                                       std::move(etag),
                                                       Date::fromUnix(std::floor(Date::now().unixSeconds())),
                                                       {}},
                                      [](StoredObject* p) {
                                          if (!p->file.isEmpty()) FileDescriptor::remove(p->file);
                                          delete p;
                                      });
    return o;
}

std::shared_ptr<StoredObject> makeComposite(QList<std::shared_ptr<StoredObject>> pieces, QByteArray etag) {
    int64_t size = 0;
    for (const auto& p : pieces)
        size += p->size;
    auto o = makeObject(QByteArray(), size, std::move(etag));
    o->pieces = std::move(pieces);
    return o;
}

QByteArray randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
    return raw.toHex();
}

QByteArray xmlEscape(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray isoDate(Date d) {
    return QDateTime::fromMSecsSinceEpoch(qint64(d.unixSeconds() * 1000), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toLatin1();
}

QByteArray httpDate(Date d) {
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(qint64(d.unixSeconds()), Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

std::optional<QByteArray> percentDecode(const QByteArray& text) {
    QByteArray out = QByteArray::fromPercentEncoding(text);
    return out;
}

// Successor of every key that starts with `prefix`.
QByteArray pastPrefix(QByteArray prefix) {
    while (!prefix.isEmpty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.chop(1);
    if (!prefix.isEmpty()) prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

bool sendAll(int fd, const char* data, int64_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

struct Reply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A streamed body from an object instead of `body`.
    std::shared_ptr<StoredObject> object;
    int64_t from = 0;
    int64_t length = 0;
    bool headOnly = false;
};

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    default:
        return "Status";
    }
}

Reply errorReply(int status, const char* code, const QString& message, const QByteArray& resource = {}) {
    Reply r;
    r.status = status;
    r.headers.append(Header{"Content-Type", "application/xml"});
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + QByteArray(code) +
             "</Code><Message>" + xmlEscape(message.toUtf8()) + "</Message><Resource>" + xmlEscape(resource) +
             "</Resource><RequestId>" + randomHex(8) + "</RequestId></Error>";
    return r;
}

Reply xmlReply(const QByteArray& xml) {
    Reply r;
    r.headers.append(Header{"Content-Type", "application/xml"});
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml;
    return r;
}

} // namespace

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

struct LoopbackS3Server::State {
    Options options;
    QByteArray folder;
    bool ownsFolder = false;
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    int port = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    mutable std::mutex lock; // guards everything below
    std::map<QByteArray, std::map<QByteArray, std::shared_ptr<StoredObject>>> buckets;
    std::map<QByteArray, Upload> uploads;
    QList<Request> requests;
    FaultHook faultHook;
    std::set<int> connections;
    int activeConnections = 0;
    std::condition_variable connectionsDone;
    uint64_t nextFile = 1;

    QByteArray newFilePath(const char* kind) {
        std::lock_guard g(lock);
        return folder + '/' + kind + '-' + QByteArray::number(qulonglong(nextFile++));
    }

    void acceptLoop();
    void serve(int fd);
    Reply handle(int fd, const Request& request, const QByteArray& leftover, bool& bodyConsumed,
                 const Fault& fault);
    std::optional<Reply> authenticate(const Request& request, QByteArray& payloadHash);
    Reply receiveBody(int fd, const Request& request, const QByteArray& leftover,
                      const QByteArray& payloadHash,
                      const std::function<Reply(std::shared_ptr<StoredObject>)>& store, bool& bodyConsumed);
    Reply list(const QByteArray& bucket, const Request& request);
    Reply getObject(const QByteArray& bucket, const QByteArray& key, const Request& request, bool head,
                    const Fault& fault);
    Reply copyObject(const QByteArray& bucket, const QByteArray& key, const QByteArray& source);
    Reply completeUpload(const QByteArray& bucket, const QByteArray& key, const QByteArray& uploadId,
                         const QByteArray& body);
    void writeReply(int fd, const Reply& reply, const Fault& fault);
};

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
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.listenFd, 64) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(s.wakePipe, O_CLOEXEC) != 0) {
        ::close(s.listenFd);
        s.listenFd = -1;
        return false;
    }
    s.port = ntohs(addr.sin_port);
    s.stopping = false;
    s.acceptThread = std::thread([state = m_state] { state->acceptLoop(); });
    return true;
}

void LoopbackS3Server::stop() {
    State& s = *m_state;
    if (s.listenFd < 0) return;
    s.stopping = true;
    const char byte = 1;
    [[maybe_unused]] auto w = ::write(s.wakePipe[1], &byte, 1);
    if (s.acceptThread.joinable()) s.acceptThread.join();
    {
        std::unique_lock g(s.lock);
        for (int fd : s.connections)
            ::shutdown(fd, SHUT_RDWR);
        s.connectionsDone.wait(g, [&] { return s.activeConnections == 0; });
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

void LoopbackS3Server::putObject(const QString& bucket, const QString& key, const QByteArray& data) {
    const QByteArray file = m_state->newFilePath("o");
    FileDescriptor out = FileDescriptor::openForWriting(file, true);
    out.writeAll(data.constData(), data.size());
    out.close();
    auto object = makeObject(file, data.size(), '"' + randomHex(16) + '"');
    std::lock_guard g(m_state->lock);
    m_state->buckets[bucket.toUtf8()][key.toUtf8()] = object;
}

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
            std::lock_guard g(lock);
            connections.insert(fd);
            ++activeConnections;
        }
        // The thread holds only what it needs; stop() waits for it.
        std::thread([this, fd] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            serve(fd);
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
        int64_t left =
            request.header("Content-Length").value_or("0").toLongLong() - (buffer.size() - headEnd - 4);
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
    const int64_t limit = fault.dropAfterBytes >= 0 ? std::min(fault.dropAfterBytes, length) : length;
    if (!r.object) {
        sendAll(fd, r.body.constData(), limit);
        return;
    }
    QList<Segment> segments;
    collectSegments(*r.object, from, limit, segments);
    const int64_t step =
        fault.bytesPerSecond > 0 ? std::max<int64_t>(fault.bytesPerSecond / 20, 1) : (8 << 20);
    for (const Segment& segment : segments) {
        FileDescriptor in = FileDescriptor::openForReading(segment.file);
        if (!in.isOpen()) return;
        off_t offset = off_t(segment.offset);
        int64_t left = segment.length;
        while (left > 0 && !stopping) {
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

// ---------------------------------------------------------------- authentication

std::optional<Reply> LoopbackS3Server::State::authenticate(const Request& request, QByteArray& payloadHash) {
    const SigV4 signer(options.accessKey, options.secretKey, options.region, QStringLiteral("s3"));
    const QByteArray host = request.header("Host").value_or(QByteArray());
    const QByteArray url = "http://" + host + request.target;
    const auto query = SigV4::queryItemsOfQuery(request.query());
    const auto denied = [&](const char* code, const QString& message) {
        return errorReply(403, code, message, request.path());
    };
    const auto parseStamp = [](const QString& stamp) -> std::optional<Date> {
        const QDateTime dt = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        if (!dt.isValid()) return std::nullopt;
        QDateTime utc = dt;
        utc.setTimeSpec(Qt::UTC);
        return Date::fromDateTime(utc);
    };
    const auto checkScope = [&](const QString& credential, const QString& stamp) -> std::optional<Reply> {
        const QStringList parts = credential.split(u'/');
        if (parts.size() != 5 || parts[4] != u"aws4_request" || parts[3] != u"s3")
            return errorReply(400, "AuthorizationHeaderMalformed",
                              QStringLiteral("The credential is malformed."));
        if (parts[0] != options.accessKey)
            return denied(
                "InvalidAccessKeyId",
                QStringLiteral("The AWS Access Key Id you provided does not exist in our records."));
        if (parts[2] != options.region)
            return errorReply(
                400, "AuthorizationHeaderMalformed",
                QStringLiteral("The authorization header is malformed; the region '%1' is wrong; "
                               "expecting '%2'")
                    .arg(parts[2], options.region));
        if (parts[1] != stamp.left(8))
            return denied("SignatureDoesNotMatch", QStringLiteral("The credential date does not match."));
        return std::nullopt;
    };

    bool presigned = false;
    QString signature, credential, signedHeaders, stamp;
    int64_t expires = 0;
    for (const auto& [name, value] : query) {
        if (name == u"X-Amz-Signature") {
            presigned = true;
            signature = value;
        }
    }
    if (presigned) {
        for (const auto& [name, value] : query) {
            if (name == u"X-Amz-Credential") credential = value;
            if (name == u"X-Amz-SignedHeaders") signedHeaders = value;
            if (name == u"X-Amz-Date") stamp = value;
            if (name == u"X-Amz-Expires") expires = value.toLongLong();
        }
        const auto date = parseStamp(stamp);
        if (!date)
            return denied("AccessDenied", QStringLiteral("X-Amz-Date must be in the ISO8601 Long Format"));
        if (auto bad = checkScope(credential, stamp)) return bad;
        const double now = Date::now().unixSeconds();
        if (expires < 1 || expires > 604800)
            return denied("AuthorizationQueryParametersError",
                          QStringLiteral("X-Amz-Expires is out of range."));
        if (now > date->unixSeconds() + double(expires))
            return denied("AccessDenied", QStringLiteral("Request has expired"));
        if (date->unixSeconds() > now + 900)
            return denied("RequestTimeTooSkewed",
                          QStringLiteral("The difference between the request time and the "
                                         "current time is too large."));
        // The canonical query is everything but the signature.
        QByteArray strippedQuery;
        for (const QByteArray& piece : request.query().split('&')) {
            if (piece.startsWith("X-Amz-Signature=")) continue;
            if (!strippedQuery.isEmpty()) strippedQuery += '&';
            strippedQuery += piece;
        }
        QList<QPair<QString, QString>> headers;
        for (const QString& name : signedHeaders.split(u';'))
            for (const auto& [h, v] : request.headers)
                if (QString::fromLatin1(h).toLower() == name)
                    headers.append(QPair<QString, QString>(name, QString::fromUtf8(v)));
        const QByteArray canonicalUrl = "http://" + host + request.path() + '?' + strippedQuery;
        const auto s = signer.sign(QString::fromLatin1(request.method), canonicalUrl, headers,
                                   QString::fromLatin1(SigV4::unsignedPayload), *date);
        if (CRYPTO_memcmp(s.signature.toLatin1().constData(), signature.toLatin1().constData(),
                          size_t(std::min(s.signature.size(), signature.size()))) != 0 ||
            s.signature.size() != signature.size())
            return denied("SignatureDoesNotMatch",
                          QStringLiteral("The request signature we calculated does not "
                                         "match the signature you provided."));
        payloadHash = SigV4::unsignedPayload;
        return std::nullopt;
    }

    const auto authorization = request.header("Authorization");
    if (!authorization) return denied("AccessDenied", QStringLiteral("Access Denied"));
    const QString auth = QString::fromUtf8(*authorization);
    if (!auth.startsWith(QStringLiteral("AWS4-HMAC-SHA256 ")))
        return errorReply(400, "InvalidArgument", QStringLiteral("Unsupported Authorization Type"));
    for (QString part : auth.mid(17).split(u',')) {
        part = part.trimmed();
        if (part.startsWith(QStringLiteral("Credential="))) credential = part.mid(11);
        if (part.startsWith(QStringLiteral("SignedHeaders="))) signedHeaders = part.mid(14);
        if (part.startsWith(QStringLiteral("Signature="))) signature = part.mid(10);
    }
    stamp = QString::fromLatin1(request.header("x-amz-date").value_or(QByteArray()));
    const auto date = parseStamp(stamp);
    if (!date)
        return denied("AccessDenied",
                      QStringLiteral("AWS authentication requires a valid Date or x-amz-date header"));
    if (auto bad = checkScope(credential, stamp)) return bad;
    if (std::abs(Date::now().unixSeconds() - date->unixSeconds()) > 900)
        return denied(
            "RequestTimeTooSkewed",
            QStringLiteral("The difference between the request time and the current time is too large."));
    const QStringList names = signedHeaders.split(u';');
    if (!names.contains(QStringLiteral("host")) || !names.contains(QStringLiteral("x-amz-content-sha256")))
        return denied("AccessDenied", QStringLiteral("Host and x-amz-content-sha256 must be signed."));
    const auto hash = request.header("x-amz-content-sha256");
    if (!hash)
        return errorReply(400, "InvalidRequest",
                          QStringLiteral("Missing required header x-amz-content-sha256"));
    QList<QPair<QString, QString>> headers;
    for (const QString& name : names)
        for (const auto& [h, v] : request.headers)
            if (QString::fromLatin1(h).toLower() == name)
                headers.append(QPair<QString, QString>(name, QString::fromUtf8(v)));
    const auto s =
        signer.sign(QString::fromLatin1(request.method), url, headers, QString::fromLatin1(*hash), *date);
    if (s.signature != signature || s.signedHeaders != signedHeaders)
        return denied("SignatureDoesNotMatch",
                      QStringLiteral("The request signature we calculated does not match "
                                     "the signature you provided."));
    payloadHash = *hash;
    return std::nullopt;
}

// ---------------------------------------------------------------- operations

Reply LoopbackS3Server::State::receiveBody(int fd, const Request& request, const QByteArray& leftover,
                                           const QByteArray& payloadHash,
                                           const std::function<Reply(std::shared_ptr<StoredObject>)>& store,
                                           bool& bodyConsumed) {
    if (request.header("Transfer-Encoding"))
        return errorReply(501, "NotImplemented", QStringLiteral("Chunked bodies aren't supported."));
    const auto lengthText = request.header("Content-Length");
    bool ok = false;
    const int64_t length = lengthText ? lengthText->toLongLong(&ok) : -1;
    if (!ok || length < 0)
        return errorReply(411, "MissingContentLength",
                          QStringLiteral("You must provide the Content-Length HTTP header."));
    if (request.header("Expect").value_or(QByteArray()).toLower() == "100-continue")
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    const QByteArray file = newFilePath("o");
    FileDescriptor out = FileDescriptor::openForWriting(file, true);
    auto object = makeObject(file, length, '"' + randomHex(16) + '"');
    const bool verify = payloadHash != SigV4::unsignedPayload;
    // A signed body is hashed on a second thread while this one receives and
    // stores it, so the check costs no time on the wire.
    std::optional<BodyHasher> hasher;
    if (verify) hasher.emplace();
    int64_t received = 0;
    const int64_t first = std::min<int64_t>(leftover.size(), length);
    out.writeAll(leftover.constData(), first);
    for (int64_t done = 0; hasher && done < first; done += BodyHasher::slotSize) {
        const int64_t n = std::min(BodyHasher::slotSize, first - done);
        memcpy(hasher->slot(), leftover.constData() + done, size_t(n));
        hasher->submit(n);
    }
    received = first;
    QByteArray own;
    if (!hasher) own.resize(1 << 20);
    const int64_t step = hasher ? BodyHasher::slotSize : own.size();
    while (received < length && !stopping) {
        char* buffer = hasher ? hasher->slot() : own.data();
        const int64_t want = std::min(step, length - received);
        int64_t filled = 0;
        while (filled < want && !stopping) {
            const ssize_t n = ::recv(fd, buffer + filled, size_t(want - filled), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += n;
        }
        if (filled == 0) break;
        out.writeAll(buffer, filled);
        if (hasher) hasher->submit(filled);
        received += filled;
        if (filled < want) break;
    }
    const QByteArray digest = hasher ? hasher->finish() : QByteArray();
    out.close();
    bodyConsumed = true;
    if (received < length)
        return errorReply(
            400, "IncompleteBody",
            QStringLiteral(
                "You did not provide the number of bytes specified by the Content-Length HTTP header."));
    if (verify && digest.toHex() != payloadHash)
        return errorReply(
            400, "XAmzContentSHA256Mismatch",
            QStringLiteral("The provided 'x-amz-content-sha256' header does not match what was computed."));
    return store(object);
}

Reply LoopbackS3Server::State::handle(int fd, const Request& request, const QByteArray& leftover,
                                      bool& bodyConsumed, const Fault& fault) {
    QByteArray payloadHash;
    if (auto denied = authenticate(request, payloadHash)) return *denied;

    // Path style: /bucket/key
    const QByteArray path = request.path();
    if (!path.startsWith('/'))
        return errorReply(400, "InvalidURI", QStringLiteral("Couldn't parse the URI."));
    const qsizetype slash = path.indexOf('/', 1);
    const QByteArray bucket =
        QByteArray::fromPercentEncoding(slash < 0 ? path.mid(1) : path.mid(1, slash - 1));
    const QByteArray key = slash < 0 ? QByteArray() : *percentDecode(path.mid(slash + 1));
    {
        std::lock_guard g(lock);
        if (!buckets.count(bucket))
            return errorReply(404, "NoSuchBucket", QStringLiteral("The specified bucket does not exist"),
                              bucket);
    }
    QMap<QString, QString> query;
    for (const auto& [name, value] : SigV4::queryItemsOfQuery(request.query()))
        query.insert(name, value);
    const QByteArray method = request.method;

    if (key.isEmpty()) {
        if (method == "GET" && query.value(QStringLiteral("list-type")) == u"2") return list(bucket, request);
        if (method == "HEAD" || method == "GET") return Reply{};
        return errorReply(501, "NotImplemented", QStringLiteral("This bucket operation isn't supported."));
    }

    if (method == "GET" || method == "HEAD") return getObject(bucket, key, request, method == "HEAD", fault);

    if (method == "DELETE") {
        if (query.contains(QStringLiteral("uploadId"))) {
            std::lock_guard g(lock);
            if (!uploads.erase(query.value(QStringLiteral("uploadId")).toUtf8()))
                return errorReply(404, "NoSuchUpload",
                                  QStringLiteral("The specified upload does not exist."));
        } else {
            std::lock_guard g(lock);
            buckets[bucket].erase(key);
        }
        Reply r;
        r.status = 204;
        return r;
    }

    if (method == "POST" && query.contains(QStringLiteral("uploads"))) {
        const QByteArray id = randomHex(16);
        {
            std::lock_guard g(lock);
            uploads[id] = Upload{bucket, key, {}};
        }
        return xmlReply(
            "<InitiateMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
            xmlEscape(bucket) + "</Bucket><Key>" + xmlEscape(key) + "</Key><UploadId>" + id +
            "</UploadId></InitiateMultipartUploadResult>");
    }

    if (method == "POST" && query.contains(QStringLiteral("uploadId"))) {
        // The completion body is small; read it whole.
        QByteArray body;
        Reply stored = receiveBody(
            fd, request, leftover, payloadHash,
            [&](std::shared_ptr<StoredObject> o) {
                std::optional<QByteArray> data;
                FileDescriptor in = FileDescriptor::openForReading(o->file);
                body.resize(o->size);
                in.readFully(body.data(), body.size());
                return Reply{};
            },
            bodyConsumed);
        if (stored.status != 200) return stored;
        return completeUpload(bucket, key, query.value(QStringLiteral("uploadId")).toUtf8(), body);
    }

    if (method == "PUT") {
        if (auto source = request.header("x-amz-copy-source")) return copyObject(bucket, key, *source);
        if (query.contains(QStringLiteral("uploadId"))) {
            const QByteArray id = query.value(QStringLiteral("uploadId")).toUtf8();
            bool ok = false;
            const int number = query.value(QStringLiteral("partNumber")).toInt(&ok);
            if (!ok || number < 1 || number > 10000)
                return errorReply(
                    400, "InvalidArgument",
                    QStringLiteral("Part number must be an integer between 1 and 10000, inclusive"));
            {
                std::lock_guard g(lock);
                if (!uploads.count(id))
                    return errorReply(404, "NoSuchUpload",
                                      QStringLiteral("The specified upload does not exist."));
            }
            return receiveBody(
                fd, request, leftover, payloadHash,
                [&](std::shared_ptr<StoredObject> o) {
                    std::lock_guard g(lock);
                    auto u = uploads.find(id);
                    if (u == uploads.end())
                        return errorReply(404, "NoSuchUpload",
                                          QStringLiteral("The specified upload does not exist."));
                    u->second.parts[number] = o;
                    Reply r;
                    r.headers.append(Header{"ETag", o->etag});
                    return r;
                },
                bodyConsumed);
        }
        return receiveBody(
            fd, request, leftover, payloadHash,
            [&](std::shared_ptr<StoredObject> o) {
                std::lock_guard g(lock);
                buckets[bucket][key] = o;
                Reply r;
                r.headers.append(Header{"ETag", o->etag});
                return r;
            },
            bodyConsumed);
    }
    return errorReply(405, "MethodNotAllowed", QStringLiteral("The specified method is not allowed."));
}

Reply LoopbackS3Server::State::list(const QByteArray& bucket, const Request& request) {
    QMap<QString, QString> query;
    for (const auto& [name, value] : SigV4::queryItemsOfQuery(request.query()))
        query.insert(name, value);
    const QByteArray prefix = query.value(QStringLiteral("prefix")).toUtf8();
    const QByteArray delimiter = query.value(QStringLiteral("delimiter")).toUtf8();
    int maxKeys = options.maxKeys;
    if (query.contains(QStringLiteral("max-keys")))
        maxKeys = std::min(maxKeys, query.value(QStringLiteral("max-keys")).toInt());
    QByteArray start = prefix;
    const QString token = query.value(QStringLiteral("continuation-token"));
    if (!token.isEmpty()) {
        const QByteArray resume = QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding);
        if (resume > start) start = resume;
    }
    QByteArray contents, prefixes;
    int count = 0;
    bool truncated = false;
    QByteArray next;
    {
        std::lock_guard g(lock);
        const auto& objects = buckets[bucket];
        for (auto it = objects.lower_bound(start); it != objects.end();) {
            const QByteArray& k = it->first;
            if (!k.startsWith(prefix)) break;
            if (count >= maxKeys) {
                truncated = true;
                next = k;
                break;
            }
            const qsizetype d = delimiter.isEmpty() ? -1 : k.indexOf(delimiter, prefix.size());
            if (d >= 0) {
                const QByteArray common = k.left(d + delimiter.size());
                prefixes += "<CommonPrefixes><Prefix>" + xmlEscape(common) + "</Prefix></CommonPrefixes>";
                ++count;
                it = objects.lower_bound(pastPrefix(common));
                continue;
            }
            const StoredObject& o = *it->second;
            contents += "<Contents><Key>" + xmlEscape(k) + "</Key><LastModified>" + isoDate(o.modified) +
                        "</LastModified><ETag>" + xmlEscape(o.etag) + "</ETag><Size>" +
                        QByteArray::number(qlonglong(o.size)) +
                        "</Size><StorageClass>STANDARD</StorageClass></Contents>";
            ++count;
            ++it;
        }
    }
    QByteArray xml = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>" +
                     xmlEscape(bucket) + "</Name><Prefix>" + xmlEscape(prefix) + "</Prefix>";
    if (!token.isEmpty()) xml += "<ContinuationToken>" + xmlEscape(token.toUtf8()) + "</ContinuationToken>";
    xml += "<KeyCount>" + QByteArray::number(count) + "</KeyCount><MaxKeys>" + QByteArray::number(maxKeys) +
           "</MaxKeys>";
    if (!delimiter.isEmpty()) xml += "<Delimiter>" + xmlEscape(delimiter) + "</Delimiter>";
    xml += QByteArray("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    if (truncated)
        xml += "<NextContinuationToken>" + next.toBase64(QByteArray::Base64UrlEncoding) +
               "</NextContinuationToken>";
    xml += contents + prefixes + "</ListBucketResult>";
    return xmlReply(xml);
}

Reply LoopbackS3Server::State::getObject(const QByteArray& bucket, const QByteArray& key,
                                         const Request& request, bool head, const Fault& fault) {
    std::shared_ptr<StoredObject> object;
    {
        std::lock_guard g(lock);
        auto& objects = buckets[bucket];
        auto it = objects.find(key);
        if (it != objects.end()) object = it->second;
    }
    if (!object) {
        Reply r = errorReply(404, "NoSuchKey", QStringLiteral("The specified key does not exist."), key);
        r.headOnly = head;
        return r;
    }
    Reply r;
    r.headOnly = head;
    r.object = object;
    r.from = 0;
    r.length = object->size;
    r.headers.append(Header{"ETag", object->etag});
    r.headers.append(Header{"Last-Modified", httpDate(object->modified)});
    r.headers.append(Header{"Accept-Ranges", "bytes"});
    r.headers.append(Header{"Content-Type", "application/octet-stream"});
    const auto range = request.header("Range");
    bool useRange = range.has_value() && !fault.ignoreRange;
    if (useRange) {
        if (const auto ifRange = request.header("If-Range"))
            useRange = *ifRange == object->etag || *ifRange == httpDate(object->modified);
    }
    if (useRange && range->startsWith("bytes=")) {
        const QByteArray spec = range->mid(6);
        const qsizetype dash = spec.indexOf('-');
        bool ok1 = false, ok2 = true;
        const int64_t first = spec.left(dash).toLongLong(&ok1);
        int64_t last = object->size - 1;
        if (dash >= 0 && dash + 1 < spec.size())
            last = std::min(last, int64_t(spec.mid(dash + 1).toLongLong(&ok2)));
        if (ok1 && ok2 && dash > 0) {
            if (first >= object->size) {
                Reply bad =
                    errorReply(416, "InvalidRange", QStringLiteral("The requested range is not satisfiable"));
                bad.headers.append(
                    Header{"Content-Range", "bytes */" + QByteArray::number(qlonglong(object->size))});
                return bad;
            }
            r.status = 206;
            r.from = first;
            r.length = last - first + 1;
            r.headers.append(Header{"Content-Range", "bytes " + QByteArray::number(qlonglong(first)) + '-' +
                                                         QByteArray::number(qlonglong(last)) + '/' +
                                                         QByteArray::number(qlonglong(object->size))});
        }
    }
    return r;
}

Reply LoopbackS3Server::State::copyObject(const QByteArray& bucket, const QByteArray& key,
                                          const QByteArray& source) {
    const QByteArray decoded =
        QByteArray::fromPercentEncoding(source.startsWith('/') ? source.mid(1) : source);
    const qsizetype slash = decoded.indexOf('/');
    if (slash <= 0)
        return errorReply(
            400, "InvalidArgument",
            QStringLiteral("Copy Source must mention the source bucket and key: sourcebucket/sourcekey"));
    const QByteArray sourceBucket = decoded.left(slash);
    const QByteArray sourceKey = decoded.mid(slash + 1);
    std::shared_ptr<StoredObject> object;
    {
        std::lock_guard g(lock);
        auto b = buckets.find(sourceBucket);
        if (b == buckets.end())
            return errorReply(404, "NoSuchBucket", QStringLiteral("The specified bucket does not exist"));
        auto o = b->second.find(sourceKey);
        if (o == b->second.end())
            return errorReply(404, "NoSuchKey", QStringLiteral("The specified key does not exist."),
                              sourceKey);
        object = o->second;
    }
    auto copy = makeComposite({object}, '"' + randomHex(16) + '"');
    {
        std::lock_guard g(lock);
        buckets[bucket][key] = copy;
    }
    return xmlReply("<CopyObjectResult><LastModified>" + isoDate(copy->modified) + "</LastModified><ETag>" +
                    xmlEscape(copy->etag) + "</ETag></CopyObjectResult>");
}

Reply LoopbackS3Server::State::completeUpload(const QByteArray& bucket, const QByteArray& key,
                                              const QByteArray& uploadId, const QByteArray& body) {
    XMLElementNode::Pointer root;
    try {
        root = XMLElementNode::parse(body);
    } catch (const std::exception&) {
        return errorReply(400, "MalformedXML", QStringLiteral("The XML you provided was not well-formed."));
    }
    Upload upload;
    {
        std::lock_guard g(lock);
        auto u = uploads.find(uploadId);
        if (u == uploads.end() || u->second.key != key || u->second.bucket != bucket)
            return errorReply(404, "NoSuchUpload", QStringLiteral("The specified upload does not exist."));
        upload = u->second;
    }
    QList<std::shared_ptr<StoredObject>> parts;
    int previous = 0;
    const auto listed = root->all(QStringLiteral("Part"));
    if (root->name != u"CompleteMultipartUpload" || listed.isEmpty())
        return errorReply(400, "MalformedXML", QStringLiteral("The XML you provided was not well-formed."));
    for (const auto& part : listed) {
        const int number = part->child(QStringLiteral("PartNumber"))
                               ? part->child(QStringLiteral("PartNumber"))->text.trimmed().toInt()
                               : 0;
        const QString etag = part->child(QStringLiteral("ETag"))
                                 ? part->child(QStringLiteral("ETag"))->text.trimmed()
                                 : QString();
        if (number <= previous)
            return errorReply(400, "InvalidPartOrder",
                              QStringLiteral("The list of parts was not in ascending order."));
        previous = number;
        auto it = upload.parts.find(number);
        if (it == upload.parts.end() ||
            (etag.toUtf8() != it->second->etag && '"' + etag.toUtf8() + '"' != it->second->etag))
            return errorReply(400, "InvalidPart",
                              QStringLiteral("One or more of the specified parts could not be found."));
        parts.append(it->second);
    }
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (parts[i]->size < 5 * 1024 * 1024)
            return errorReply(
                400, "EntityTooSmall",
                QStringLiteral("Your proposed upload is smaller than the minimum allowed object size."));
    auto object = makeComposite(parts, '"' + randomHex(16) + '-' + QByteArray::number(parts.size()) + '"');
    {
        std::lock_guard g(lock);
        uploads.erase(uploadId);
        buckets[bucket][key] = object;
    }
    return xmlReply(
        "<CompleteMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
        xmlEscape(bucket) + "</Bucket><Key>" + xmlEscape(key) + "</Key><ETag>" + xmlEscape(object->etag) +
        "</ETag></CompleteMultipartUploadResult>");
}

} // namespace kestrove
