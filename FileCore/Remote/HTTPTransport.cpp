#include "FileCore/Remote/HTTPTransport.h"

#include "FileCore/Remote/CertificateCheck.h"
#include "FileCore/Remote/HTTPDate.h"
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteText.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QRandomGenerator>
#include <QUuid>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <curl/curl.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrove {

// ---------------------------------------------------------------- libcurl

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

URLError::Code codeFor(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::Code::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLError::Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return URLError::Code::secureConnectionFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLError::Code::networkConnectionLost;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLError::Code::badURL;
    case CURLE_READ_ERROR:
        return URLError::Code::cannotOpenFile;
    case CURLE_WRITE_ERROR:
        return URLError::Code::cannotWriteToFile;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLError::Code::cancelled;
    default:
        return URLError::Code::unknown;
    }
}

// One request and its answer over one easy handle.
struct Exchange {
    const TransferContext* context = nullptr;
    // Request body: memory or file.
    const QByteArray* memoryBody = nullptr;
    int64_t memoryPosition = 0;
    FileDescriptor* fileBody = nullptr;
    bool fileReadFailed = false;
    // Answer.
    HTTPResponse response;
    bool headComplete = false;
    std::function<bool(const HTTPResponse&)> onHead; // false aborts
    std::function<bool(const char*, size_t)> onData; // false aborts
    std::function<bool()> onTick; // when libcurl reports progress (often while data flows); false aborts
    // Progress and stopping.
    HTTPTransport::Progress uploadProgress;
    curl_off_t lastUploaded = -1;
    std::shared_ptr<std::atomic<bool>> pausing;
    bool stoppedForPause = false;
    CertificateCheck certificate;
};

// Asks the exchange to stop at its next callback whenever the gate pauses;
// the hook's id, for unregistering it once the exchange is over (none
// without a gate).
QUuid stopOnPause(PauseGate* gate, const Exchange& ex) {
    if (!gate) return {};
    std::weak_ptr<std::atomic<bool>> flag = ex.pausing;
    return gate->registerHook([flag](bool paused) {
        if (!paused) return;
        if (auto f = flag.lock()) f->store(true, std::memory_order_release);
    });
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new head (an interim 1xx answer comes before the real one).
        ex->response = HTTPResponse();
        ex->headComplete = false;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() >= 2) {
            const auto status = RemoteText::parseCount(parts[1]);
            ex->response.status = status && *status <= 999 ? int(*status) : 0;
        }
        return length;
    }
    if (line.isEmpty()) {
        if (ex->response.status >= 100 && ex->response.status < 200) return length;
        ex->headComplete = true;
        if (ex->onHead && !ex->onHead(ex->response)) return 0;
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) ex->response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return length;
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (ex->onData && !ex->onData(data, length)) return 0;
    return length;
}

size_t readCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t room = size * count;
    if (ex->memoryBody) {
        const int64_t left = ex->memoryBody->size() - ex->memoryPosition;
        const size_t n = size_t(std::min<int64_t>(left, int64_t(room)));
        memcpy(buffer, ex->memoryBody->constData() + ex->memoryPosition, n);
        ex->memoryPosition += int64_t(n);
        return n;
    }
    if (ex->fileBody) {
        const int64_t n = ex->fileBody->read(buffer, int64_t(room));
        if (n < 0) {
            ex->fileReadFailed = true;
            return CURL_READFUNC_ABORT;
        }
        return size_t(n);
    }
    return 0;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->context && ex->context->isCancelled()) return 1;
    if (ex->onTick && !ex->onTick()) return 1;
    if (ex->pausing && ex->pausing->load(std::memory_order_acquire)) {
        ex->stoppedForPause = true;
        return 1;
    }
    if (ex->uploadProgress && ulnow != ex->lastUploaded && (ulnow > 0 || ultotal > 0)) {
        ex->lastUploaded = ulnow;
        ex->uploadProgress(int64_t(ulnow), ultotal > 0 ? int64_t(ultotal) : 0);
    }
    return 0;
}

struct EasyHandle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    EasyHandle() : curl(curl_easy_init()) {}
    ~EasyHandle() {
        if (headers) curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Runs one request. `bodySize` < 0: no body.
CURLcode perform(const HTTPRequest& request, Exchange& ex, int64_t bodySize, char* errorText) {
    initCurlOnce();
    EasyHandle h;
    if (!h.curl) return CURLE_OUT_OF_MEMORY;
    CURL* c = h.curl;
    curl_easy_setopt(c, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const long timeout = request.timeoutSeconds > 0 ? long(request.timeoutSeconds) : 60L;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    // The time-out is the longest stretch without data, not a limit on the whole transfer.
    if (!request.waitsForServer) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    }
    if (!request.caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.constData());
    // The certificate is looked at in the handshake, to say why it was refused
    // and to hold it against the one the user trusts for this server.
    ex.certificate = CertificateCheck();
    ex.certificate.pin = request.pinnedCertificate;
    if (const std::optional<HTTPURL> url = HTTPURL::parse(request.url)) {
        QByteArray host = url->host;
        if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
        ex.certificate.host = host;
    }
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, setUpCertificateCheck);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ex.certificate);
    // A trusted certificate stands for this server whatever names it holds.
    if (!request.pinnedCertificate.isEmpty()) curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024L * 1024L);

    const QByteArray method = request.method.isEmpty() ? QByteArray("GET") : request.method.toUpper();
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (bodySize >= 0 || method == "PUT" || method == "POST") {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(std::max<int64_t>(bodySize, 0)));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, readCallback);
        curl_easy_setopt(c, CURLOPT_READDATA, &ex);
        if (method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    for (const auto& [name, value] : request.headers) {
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        h.headers = curl_slist_append(h.headers, line.constData());
    }
    // No "Expect: 100-continue" round trip; no default Accept.
    h.headers = curl_slist_append(h.headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    return curl_easy_perform(c);
}

[[noreturn]] void throwFailure(CURLcode code, const Exchange& ex, const char* errorText) {
    if (ex.context && ex.context->isCancelled()) throw CancelledError();
    if (ex.fileReadFailed) throw URLError(URLError::Code::cannotOpenFile);
    const QString detail =
        errorText && *errorText ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
    const URLError::Code mapped = codeFor(code);
    const CertificateCheck& check = ex.certificate;
    const bool refused = mapped == URLError::Code::serverCertificateUntrusted ||
                         (mapped == URLError::Code::secureConnectionFailed &&
                          (check.certificate.changed || !check.errors.empty()));
    if (refused && check.seen && !check.certificate.sha256.isEmpty()) {
        ServerCertificate certificate = ex.certificate.certificate;
        certificate.reasons = certificateReasons(ex.certificate);
        if (certificate.changed) certificate.trusted = ex.certificate.pin;
        throw URLError(URLError::Code::serverCertificateUntrusted, detail, certificate);
    }
    throw URLError(mapped, detail);
}

// ---------------------------------------------------------------- retries

// A try that ended without an answer in a way that another try may mend: the
// connection was reset or dropped (not a refusal, a TLS failure or a local file).
bool isRetryableFailure(CURLcode code, const Exchange& ex) {
    if (ex.fileReadFailed || (ex.context && ex.context->isCancelled())) return false;
    return codeFor(code) == URLError::Code::networkConnectionLost;
}

// How long to wait before try number `nextTry` (2 for the first repeat); none
// when the server asks for a longer wait than the policy allows.
std::optional<std::chrono::milliseconds> retryDelay(const HTTPTransport::RetryPolicy& policy, int nextTry,
                                                    const HTTPResponse* response) {
    using std::chrono::milliseconds;
    if (response) {
        if (const auto value = response->header("Retry-After")) {
            const QByteArray text = value->trimmed();
            std::optional<double> seconds;
            if (const auto n = RemoteText::parseCount(text)) {
                seconds = double(*n);
            } else if (const auto date = HTTPDate::parse(QString::fromLatin1(text))) {
                seconds = std::max(0.0, date->unixSeconds() - Date::now().unixSeconds());
            }
            if (seconds) {
                if (*seconds > policy.longestRetryAfterSeconds) return std::nullopt;
                return milliseconds(int64_t(std::ceil(*seconds * 1000.0)));
            }
        }
    }
    const int doublings = std::clamp(nextTry - 2, 0, 30);
    const int64_t full =
        std::min<int64_t>(int64_t(policy.firstDelayMs) << doublings, int64_t(policy.longestDelayMs));
    if (full <= 0) return milliseconds(0);
    // Jitter: anywhere in the upper half, so that clients that failed together
    // do not all come back together.
    const int64_t half = full / 2;
    return milliseconds(half + int64_t(QRandomGenerator::global()->bounded(quint64(full - half + 1))));
}

// Sleeps for the delay; cancelling the context ends the wait at once and throws.
void waitBeforeRetry(const TransferContext& context, std::chrono::milliseconds delay) {
    struct Wake {
        std::mutex lock;
        std::condition_variable changed;
        bool cancelled = false;
    };
    auto wake = std::make_shared<Wake>();
    const uint64_t hook = context.addCancelHook([wake] {
        std::lock_guard guard(wake->lock);
        wake->cancelled = true;
        wake->changed.notify_all();
    });
    {
        std::unique_lock guard(wake->lock);
        wake->changed.wait_for(guard, delay, [&] { return wake->cancelled; });
    }
    context.removeCancelHook(hook);
    context.checkCancelled();
}

HTTPTransport::Result runSimple(const HTTPRequest& request, const TransferContext& context,
                                const QByteArray* memoryBody, FileDescriptor* fileBody, int64_t bodySize,
                                const HTTPTransport::Progress& progress,
                                const HTTPTransport::RetryPolicy& policy) {
    const bool retryable = request.isRetryable();
    for (int attempt = 1;; ++attempt) {
        context.checkCancelled();
        // A repeated body starts again from its first byte.
        if (attempt > 1 && fileBody && !fileBody->seek(0))
            throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(fileBody->error()));
        Exchange ex;
        ex.context = &context;
        ex.memoryBody = memoryBody;
        ex.fileBody = fileBody;
        ex.uploadProgress = progress;
        QByteArray body;
        bool overLimit = false;
        const bool isHead = request.method.toUpper() == "HEAD"; // its length is the resource's
        ex.onHead = [&](const HTTPResponse& head) {
            if (!isHead && head.expectedContentLength() > request.replyLimit) overLimit = true;
            return !overLimit;
        };
        ex.onData = [&](const char* data, size_t length) {
            if (int64_t(body.size()) + int64_t(length) > request.replyLimit) {
                overLimit = true;
                return false;
            }
            body.append(data, qsizetype(length));
            return true;
        };
        char errorText[CURL_ERROR_SIZE] = {0};
        const CURLcode code = perform(request, ex, bodySize, errorText);
        const bool mayRepeat = retryable && attempt < policy.maxAttempts;
        if (overLimit && !(ex.context && ex.context->isCancelled()))
            throw RemoteError::replyTooLarge(request.replyLimit);
        if (code != CURLE_OK) {
            if (mayRepeat && isRetryableFailure(code, ex)) {
                waitBeforeRetry(context, *retryDelay(policy, attempt + 1, nullptr));
                continue;
            }
            throwFailure(code, ex, errorText);
        }
        if (!ex.headComplete || ex.response.status < 100)
            throw RemoteError::invalidResponse(QStringLiteral("not HTTP"));
        if (mayRepeat && HTTPTransport::isRetryableAnswer(ex.response.status, body)) {
            if (const auto delay = retryDelay(policy, attempt + 1, &ex.response)) {
                waitBeforeRetry(context, *delay);
                continue;
            }
        }
        return {body, ex.response};
    }
}

// Content-Range "bytes first-last/total" or "bytes */total": first (-1 for
// "*") and total (-1 for "*").
struct ContentRange {
    bool valid = false;
    int64_t first = -1;
    int64_t total = -1;
};
ContentRange parseContentRange(const QByteArray& value) {
    QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes ")) return {};
    v = v.mid(6).trimmed();
    const qsizetype slash = v.lastIndexOf('/');
    if (slash <= 0) return {};
    const QByteArray span = v.left(slash);
    const QByteArray total = v.mid(slash + 1);
    ContentRange r;
    if (total != "*") {
        const auto n = RemoteText::parseCount(total);
        if (!n) return {};
        r.total = *n;
    }
    if (span == "*") {
        if (r.total < 0) return {};
        r.valid = true;
        return r;
    }
    const qsizetype dash = span.indexOf('-');
    if (dash <= 0) return {};
    const auto first = RemoteText::parseCount(span.left(dash));
    const auto last = RemoteText::parseCount(span.mid(dash + 1));
    if (!first || !last || *last < *first) return {};
    r.first = *first;
    r.valid = true;
    return r;
}

} // namespace

// ---------------------------------------------------------------- transport

HTTPTransport::HTTPTransport() {
    initCurlOnce();
}

HTTPTransport::HTTPTransport(RetryPolicy policy) : m_retry(policy) {
    initCurlOnce();
}

bool HTTPTransport::isRetryableAnswer(int status, const QByteArray& body) {
    switch (status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        break;
    }
    return status >= 400 && body.contains("<Code>SlowDown</Code>");
}

HTTPTransport::Result HTTPTransport::data(const HTTPRequest& request, const TransferContext& context,
                                          const QByteArray& body) const {
    const bool hasBody = !body.isEmpty() || request.method == "PUT" || request.method == "POST";
    return runSimple(request, context, hasBody ? &body : nullptr, nullptr, hasBody ? body.size() : -1, {},
                     m_retry);
}

HTTPTransport::Result HTTPTransport::upload(const HTTPRequest& request, const QByteArray& data,
                                            const Progress& progress, const TransferContext& context) const {
    return runSimple(request, context, &data, nullptr, data.size(), progress, m_retry);
}

HTTPTransport::Result HTTPTransport::uploadFromFile(const HTTPRequest& request, const QUrl& file,
                                                    const Progress& progress,
                                                    const TransferContext& context) const {
    FileDescriptor in = FileDescriptor::openForReading(FileUrl::path(file));
    if (!in.isOpen()) throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(in.error()));
    const int64_t size = in.size();
    if (size < 0) throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(in.error()));
    return runSimple(request, context, nullptr, &in, size, progress, m_retry);
}

HTTPTransport::DownloadResult HTTPTransport::download(const HTTPRequest& request, const QUrl& destination,
                                                      const Progress& progress,
                                                      const TransferContext& context) const {
    return download([request] { return request; }, destination, progress, context);
}

namespace {

// The most body bytes gathered before a write, and how long fewer wait.
constexpr qsizetype writeBlock = 1 << 20;
constexpr auto slowBodyInterval = std::chrono::milliseconds(100);

// Adds an answer's piece to the block being gathered, writing each block
// that fills (`flush`); false when a write failed.
template <typename Flush>
bool gather(char* block, qsizetype& pendingSize, const char* data, size_t length, const Flush& flush) {
    while (length > 0) {
        const size_t n = std::min(length, size_t(writeBlock - pendingSize));
        memcpy(block + pendingSize, data, n);
        pendingSize += qsizetype(n);
        data += n;
        length -= n;
        if (pendingSize == writeBlock && !flush()) return false;
    }
    return true;
}

// One try at streaming the body into the partial file.
struct Attempt {
    enum class Outcome { finished, failed, paused, dropped, restart, retry };
    Outcome outcome = Outcome::failed;
    HTTPResponse response;
    QByteArray errorBody;
    int64_t offset = 0;   // bytes in the file
    int64_t total = 0;    // expected size of the whole file, 0 unknown
    int64_t received = 0; // bytes written by this attempt
    std::optional<CURLcode> failure;
    QString failureText;
};

// Writes all of `length` bytes at `offset`; false (errno set) on failure.
bool writeAllAt(int fd, const char* data, int64_t length, int64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(length), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= n;
        offset += n;
    }
    return true;
}

// A large answer fetched as several byte ranges at once, each on its own
// thread and connection, written in place into the partial file. Any range
// that can't be had whole (a refusal, another answer than the part asked
// for, a write that fails, a connection lost too often) stops the others,
// and the caller fetches the file again in one stream, which reports what
// went wrong. Progress is reported on the calling thread.
class RangedDownload {
public:
    enum class Outcome { finished, fallBack };

    RangedDownload(const HTTPRequest& request, int fd, int64_t total, QByteArray etag,
                   const TransferContext& context)
        : m_request(request), m_fd(fd), m_total(total), m_etag(std::move(etag)), m_context(context) {}

    Outcome run(int streams, const HTTPTransport::Progress& progress) {
        const int64_t size = (m_total + streams - 1) / streams;
        for (int64_t first = 0; first < m_total; first += size)
            m_parts.push_back(std::make_unique<Part>(first, std::min(size, m_total - first)));
        m_running = int(m_parts.size());
        std::vector<std::thread> threads;
        for (const auto& part : m_parts)
            threads.emplace_back([this, p = part.get()] { fetch(*p); });
        int64_t reported = 0;
        std::exception_ptr thrown;
        {
            std::unique_lock guard(m_lock);
            for (;;) {
                m_changed.wait(guard, [&] { return m_running == 0 || m_moved; });
                m_moved = false;
                const bool done = m_running == 0;
                guard.unlock();
                int64_t sum = 0;
                for (const auto& part : m_parts)
                    sum += part->done.load(std::memory_order_acquire);
                if (progress && sum > reported && !m_stop && !thrown) {
                    reported = sum;
                    try {
                        progress(sum, m_total);
                    } catch (...) {
                        // The ranges are stopped and waited for first.
                        thrown = std::current_exception();
                        m_stop = true;
                    }
                }
                guard.lock();
                if (done) break;
            }
        }
        for (std::thread& thread : threads)
            thread.join();
        if (thrown) std::rethrow_exception(thrown);
        m_context.checkCancelled();
        return m_failed ? Outcome::fallBack : Outcome::finished;
    }

private:
    struct Part {
        Part(int64_t f, int64_t l) : first(f), length(l) {}
        const int64_t first;
        const int64_t length;
        std::atomic<int64_t> done{0}; // bytes of the part on disk
    };

    void moved() {
        std::lock_guard guard(m_lock);
        m_moved = true;
        m_changed.notify_all();
    }

    void fetch(Part& part) {
        const bool whole = fetchWhole(part);
        std::lock_guard guard(m_lock);
        if (!whole) {
            m_failed = true;
            m_stop = true;
        }
        --m_running;
        m_changed.notify_all();
    }

    bool fetchWhole(Part& part) {
        const std::unique_ptr<char[]> buffer(new char[writeBlock]);
        PauseGate* gate = m_context.pauseGate();
        int resumesWithoutProgress = 0;
        while (!m_stop && !m_context.isCancelled()) {
            const int64_t from = part.first + part.done;
            const int64_t last = part.first + part.length - 1;
            HTTPRequest request = m_request;
            request.removeHeader("If-Range");
            request.setHeader("Range", "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(last));
            request.setHeader("If-Match", m_etag);

            Exchange ex;
            ex.context = &m_context;
            ex.pausing = std::make_shared<std::atomic<bool>>(false);
            bool fits = false;
            bool unusable = false; // more bytes than asked for, or a write that failed
            int64_t received = 0;
            qsizetype pendingSize = 0;
            auto lastFlush = std::chrono::steady_clock::now();
            const auto flush = [&] {
                if (pendingSize == 0) return true;
                const int64_t at = part.done.load(std::memory_order_relaxed);
                if (!writeAllAt(m_fd, buffer.get(), pendingSize, part.first + at)) return false;
                part.done.store(at + pendingSize, std::memory_order_release);
                pendingSize = 0;
                lastFlush = std::chrono::steady_clock::now();
                moved();
                return true;
            };
            ex.onHead = [&](const HTTPResponse& head) {
                const auto rangeText = head.header("Content-Range");
                const ContentRange range = rangeText ? parseContentRange(*rangeText) : ContentRange();
                const auto etag = head.header("ETag");
                fits = head.status == 206 && range.valid && range.first == from && range.total == m_total &&
                       (!etag || *etag == m_etag);
                return fits;
            };
            ex.onData = [&](const char* data, size_t length) {
                if (received + int64_t(length) > last - from + 1) {
                    unusable = true;
                    return false;
                }
                received += int64_t(length);
                if (gather(buffer.get(), pendingSize, data, length, flush)) return true;
                unusable = true;
                return false;
            };
            ex.onTick = [&] {
                if (m_stop) return false;
                if (pendingSize == 0 || std::chrono::steady_clock::now() - lastFlush < slowBodyInterval)
                    return true;
                if (flush()) return true;
                unusable = true;
                return false;
            };
            const QUuid hookId = stopOnPause(gate, ex);
            char errorText[CURL_ERROR_SIZE] = {0};
            const CURLcode code = perform(request, ex, -1, errorText);
            if (gate) gate->unregisterHook(hookId);
            if (!unusable && !flush()) unusable = true;
            if (unusable || (!fits && !ex.stoppedForPause)) return false;
            if (part.done.load() == part.length) return true;
            if (m_stop || m_context.isCancelled()) return false;
            if (code == CURLE_ABORTED_BY_CALLBACK && ex.stoppedForPause) {
                m_context.waitIfPaused();
                continue;
            }
            // A body cut short continues from the bytes on disk.
            if (code != CURLE_OK && codeFor(code) != URLError::Code::networkConnectionLost) return false;
            resumesWithoutProgress = received > 0 ? 0 : resumesWithoutProgress + 1;
            if (resumesWithoutProgress > HTTPTransport::maxResumesWithoutProgress) return false;
        }
        return false;
    }

    const HTTPRequest& m_request;
    const int m_fd;
    const int64_t m_total;
    const QByteArray m_etag;
    const TransferContext& m_context;
    std::vector<std::unique_ptr<Part>> m_parts;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_running = 0;
    bool m_moved = false;
    bool m_failed = false;
};

} // namespace

HTTPTransport::DownloadResult HTTPTransport::download(const RequestBuilder& builder, const QUrl& destination,
                                                      const Progress& progress,
                                                      const TransferContext& context) const {
    context.checkCancelled();
    // The partial file lives beside the destination, on the same file system,
    // so that the last step is one rename and the disk that receives the file
    // is the one that must hold it.
    const QByteArray target = FileUrl::path(destination);
    const QByteArray folder = FileUrl::parentPath(target);
    SupportPaths::makeFolders(folder, 0755);
    const QByteArray tempPath = FileUrl::joinPath(
        folder, QByteArray(TemporaryNames::downloadPrefix) +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    FileDescriptor file = FileDescriptor::openForWriting(tempPath, true, false, 0666);
    if (!file.isOpen())
        throw URLError(URLError::Code::cannotWriteToFile, FileDescriptor::errorText(file.error()));
    struct Cleanup {
        QByteArray path;
        bool keep = false;
        ~Cleanup() {
            if (!keep) FileDescriptor::remove(path);
        }
    } cleanup{tempPath};

    PauseGate* gate = context.pauseGate();
    context.checkCancelled();

    HTTPRequest request = builder();
    int64_t offset = 0;
    int64_t knownTotal = 0;         // total of the full answer that the file started from
    std::optional<QByteArray> etag; // validators of that answer
    std::optional<QByteArray> lastModified;
    int resumesWithoutProgress = 0;
    int restarts = 0;
    int triesWithoutProgress = 1; // for the retry rule
    HTTPResponse deliveringHead;  // the last successful head, the answer of a finished file
    bool lostMidBody = false;     // an earlier attempt's connection broke in the body
    // Body bytes not yet written.
    const std::unique_ptr<char[]> pending(new char[writeBlock]);
    qsizetype pendingSize = 0;
    int64_t fileSize = 0; // bytes in the partial file
    bool triedRanges = false;

    for (;;) {
        Attempt attempt;
        attempt.offset = offset;
        const int64_t askedFrom = offset;

        Exchange ex;
        ex.context = &context;
        ex.pausing = std::make_shared<std::atomic<bool>>(false);
        bool writing = false;
        bool writeFailed = false;
        int writeError = 0;
        bool restart = false;
        bool inRanges = false;
        // libcurl hands the body over in pieces of at most 16 KiB; they are
        // gathered and written in blocks, with progress once per block. What
        // is gathered is also written when libcurl reports progress and the
        // last write is a while ago, so a slow body still moves on.
        int64_t written = attempt.offset; // bytes of this file on disk
        auto lastFlush = std::chrono::steady_clock::now();
        const auto flush = [&] {
            if (pendingSize == 0) return true;
            const bool ok = file.writeAll(pending.get(), pendingSize);
            written += pendingSize;
            fileSize = std::max(fileSize, written);
            pendingSize = 0;
            lastFlush = std::chrono::steady_clock::now();
            if (!ok) {
                writeError = file.error();
                return false;
            }
            if (progress) progress(written, attempt.total);
            return true;
        };
        ex.onHead = [&](const HTTPResponse& head) {
            attempt.response = head;
            if (!head.isSuccess()) {
                writing = false;
                return true;
            }
            const auto rangeText = head.header("Content-Range");
            const ContentRange range = rangeText ? parseContentRange(*rangeText) : ContentRange();
            if (head.status == 206 && askedFrom > 0) {
                // Append only when the part starts where asked, of the same whole.
                const auto headEtag = head.header("ETag");
                if (!range.valid || range.first != askedFrom ||
                    (range.total >= 0 && knownTotal > 0 && range.total != knownTotal) ||
                    (etag && headEtag && *headEtag != *etag)) {
                    restart = true;
                    return false;
                }
                if (!file.truncate(attempt.offset) || file.seekToEnd() < 0) {
                    writeFailed = true;
                    writeError = file.error();
                    return false;
                }
                fileSize = attempt.offset;
            } else {
                if (head.status == 206 && (!range.valid || range.first != 0)) {
                    restart = true; // a part that wasn't asked for
                    return false;
                }
                // Emptied only when it holds bytes: on ext4, a file cut to
                // nothing and written again is flushed to disk when closed.
                if (fileSize > 0) {
                    file.truncate(0);
                    file.seek(0);
                    fileSize = 0;
                }
                attempt.offset = 0;
                etag = head.header("ETag");
                if (etag && etag->startsWith("W/")) etag.reset();
                lastModified = head.header("Last-Modified");
            }
            deliveringHead = head;
            written = attempt.offset;
            const int64_t length = head.expectedContentLength();
            attempt.total = length >= 1 ? length + attempt.offset : 0;
            if (range.valid && range.total >= 0) attempt.total = range.total;
            if (attempt.offset == 0) knownTotal = attempt.total;
            // A large file is fetched in ranges instead, once: this answer
            // stops at its head.
            if (!triedRanges && request.rangedStreams > 1 && head.status == 200 && attempt.offset == 0 &&
                length >= request.rangedMinimum && length >= request.rangedStreams && etag &&
                head.header("Accept-Ranges").value_or(QByteArray()).trimmed().toLower() == "bytes") {
                inRanges = true;
                return false;
            }
            writing = true;
            return true;
        };
        ex.onData = [&](const char* data, size_t length) {
            if (!writing) {
                if (attempt.errorBody.size() < (1 << 20)) attempt.errorBody.append(data, qsizetype(length));
                return true;
            }
            attempt.offset += int64_t(length);
            attempt.received += int64_t(length);
            if (gather(pending.get(), pendingSize, data, length, flush)) return true;
            writeFailed = true;
            return false;
        };
        ex.onTick = [&] {
            if (pendingSize == 0 || std::chrono::steady_clock::now() - lastFlush < slowBodyInterval)
                return true;
            if (flush()) return true;
            writeFailed = true;
            return false;
        };

        const QUuid hookId = stopOnPause(gate, ex);
        char errorText[CURL_ERROR_SIZE] = {0};
        const CURLcode code = perform(request, ex, -1, errorText);
        if (gate) gate->unregisterHook(hookId);
        // Every byte taken from this answer is on disk before the outcome is
        // weighed, so a resumed range starts at the file's end.
        context.checkCancelled();
        if (!writeFailed && !flush())
            throw URLError(URLError::Code::cannotWriteToFile, FileDescriptor::errorText(writeError));
        if (inRanges) {
            triedRanges = true;
            RangedDownload ranged(request, file.fd(), knownTotal, *etag, context);
            fileSize = knownTotal; // written in places, whatever the outcome
            if (ranged.run(request.rangedStreams, progress) == RangedDownload::Outcome::finished) {
                if (!file.close())
                    throw URLError(URLError::Code::cannotWriteToFile,
                                   FileDescriptor::errorText(file.error()));
                context.checkCancelled();
                if (const int error = LocalFolder::rename(tempPath, target))
                    throw URLError(URLError::Code::cannotWriteToFile, FileDescriptor::errorText(error));
                cleanup.keep = true;
                return {deliveringHead, std::nullopt};
            }
            // Once more from the start, in one stream.
            offset = 0;
            knownTotal = 0;
            etag.reset();
            lastModified.reset();
            request = builder();
            continue;
        }
        if (attempt.received > 0) triesWithoutProgress = 1;
        const bool mayRepeat = request.isRetryable() && triesWithoutProgress < m_retry.maxAttempts;

        if (code == CURLE_OK) {
            if (!ex.headComplete || attempt.response.status < 100)
                throw RemoteError::invalidResponse(QStringLiteral("not HTTP"));
            if (attempt.response.status == 416 && askedFrom > 0) {
                // The range starts at the end: the file was already complete
                // when the last attempt stopped, unless the whole has changed.
                const auto rangeText = attempt.response.header("Content-Range");
                const ContentRange range = rangeText ? parseContentRange(*rangeText) : ContentRange();
                const int64_t whole = range.valid ? range.total : knownTotal;
                if (whole == askedFrom && (knownTotal <= 0 || knownTotal == whole) &&
                    deliveringHead.isSuccess()) {
                    attempt.offset = askedFrom;
                    attempt.response = deliveringHead;
                    attempt.outcome = Attempt::Outcome::finished;
                    if (progress) progress(attempt.offset, whole);
                } else {
                    attempt.outcome = Attempt::Outcome::restart;
                }
            } else if (!attempt.response.isSuccess()) {
                if (!mayRepeat || !isRetryableAnswer(attempt.response.status, attempt.errorBody))
                    return {attempt.response, attempt.errorBody};
                attempt.outcome = Attempt::Outcome::retry;
            } else if (attempt.total > 0 && attempt.offset < attempt.total) {
                attempt.outcome = Attempt::Outcome::dropped; // fewer bytes than announced
            } else if (attempt.total > 0 && attempt.offset > attempt.total) {
                throw RemoteError::invalidResponse(
                    QStringLiteral("the server sent more bytes than announced"));
            } else {
                attempt.outcome = Attempt::Outcome::finished;
            }
        } else if (context.isCancelled()) {
            throw CancelledError();
        } else if (code == CURLE_ABORTED_BY_CALLBACK && ex.stoppedForPause) {
            attempt.outcome = Attempt::Outcome::paused;
        } else if (restart) {
            attempt.outcome = Attempt::Outcome::restart;
        } else if (writeFailed) {
            throw URLError(URLError::Code::cannotWriteToFile, FileDescriptor::errorText(writeError));
        } else if (codeFor(code) == URLError::Code::networkConnectionLost && writing) {
            attempt.outcome = Attempt::Outcome::dropped;
            attempt.failure = code;
            attempt.failureText = QString::fromUtf8(errorText);
        } else if (mayRepeat && isRetryableFailure(code, ex)) {
            attempt.outcome = Attempt::Outcome::retry; // lost before the body began
        } else {
            // The server can't be reached again after the connection broke
            // in the middle of the file: that is the connection lost, not a
            // server that was never there.
            const URLError::Code mapped = codeFor(code);
            if (lostMidBody && !context.isCancelled() &&
                (mapped == URLError::Code::cannotConnectToHost || mapped == URLError::Code::cannotFindHost ||
                 mapped == URLError::Code::dnsLookupFailed || mapped == URLError::Code::timedOut))
                throw URLError(
                    URLError::Code::networkConnectionLost,
                    QStringLiteral("The connection broke after %1 bytes and the server can't be reached "
                                   "again (%2).")
                        .arg(offset)
                        .arg(QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(code))));
            throwFailure(code, ex, errorText);
        }

        switch (attempt.outcome) {
        case Attempt::Outcome::finished: {
            if (!file.close())
                throw URLError(URLError::Code::cannotWriteToFile, FileDescriptor::errorText(file.error()));
            context.checkCancelled();
            if (const int error = LocalFolder::rename(tempPath, target))
                throw URLError(URLError::Code::cannotWriteToFile, FileDescriptor::errorText(error));
            cleanup.keep = true;
            return {attempt.response, std::nullopt};
        }
        case Attempt::Outcome::failed:
            return {attempt.response, attempt.errorBody};
        case Attempt::Outcome::paused:
            offset = attempt.offset;
            context.waitIfPaused();
            context.checkCancelled();
            break;
        case Attempt::Outcome::dropped:
            lostMidBody = true;
            // A connection lost mid-body continues from the bytes on disk, but
            // only when the answer can be told apart from a changed file.
            resumesWithoutProgress = attempt.received > 0 ? 0 : resumesWithoutProgress + 1;
            if ((!etag && !lastModified) || resumesWithoutProgress > maxResumesWithoutProgress) {
                if (attempt.failure)
                    throw URLError(URLError::Code::networkConnectionLost, attempt.failureText);
                throw URLError(URLError::Code::networkConnectionLost,
                               QStringLiteral("The body ended after %1 of %2 bytes.")
                                   .arg(attempt.offset)
                                   .arg(attempt.total));
            }
            offset = attempt.offset;
            context.checkCancelled();
            break;
        case Attempt::Outcome::retry: {
            const auto delay = retryDelay(m_retry, triesWithoutProgress + 1,
                                          attempt.response.status >= 100 ? &attempt.response : nullptr);
            if (!delay) return {attempt.response, attempt.errorBody};
            ++triesWithoutProgress;
            waitBeforeRetry(context, *delay);
            break;
        }
        case Attempt::Outcome::restart:
            if (++restarts > maxResumesWithoutProgress)
                throw RemoteError::invalidResponse(
                    QStringLiteral("the server's byte ranges don't match the file"));
            offset = 0;
            knownTotal = 0;
            etag.reset();
            lastModified.reset();
            break;
        }

        request = builder();
        if (offset > 0) {
            request.setHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
            if (etag)
                request.setHeader("If-Range", *etag);
            else if (lastModified)
                request.setHeader("If-Range", *lastModified);
        }
    }
}

} // namespace kestrove
