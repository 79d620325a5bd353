/*
 * Runs HTTP requests through libcurl and turns their outcome into a response or a thrown error.
 * perform() sets up one easy handle whose callbacks all work on a single Exchange, which carries
 * the body source, the response head, the stop flags and the certificate findings; it must live
 * until perform() returns. runSimple() wraps perform() in a retry loop, with a new Exchange for
 * each try, and collects the reply in memory up to a limit. When a try fails, isRetryableFailure()
 * decides between a wait through retryDelay() and waitBeforeRetry() and the final throwFailure().
 */
#include "FileCore/Remote/HTTPExchange.h"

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

namespace kestrove::HTTPExchanges {

void initCurlOnce() {
    static std::once_flag once;
    // libcurl's global set-up must be finished before a handle is made; call_once also makes
    // threads that arrive meanwhile wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The mapping steers more than the message: isRetryableFailure() repeats exactly the codes that
// become networkConnectionLost, and throwFailure() looks for a refused certificate among the two
// TLS groups.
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
    // Cancelling, pausing, a refusing onTick and a failed body read all end in this code; the
    // Exchange's flags tell them apart.
    case CURLE_ABORTED_BY_CALLBACK:
        return URLError::Code::cancelled;
    default:
        return URLError::Code::unknown;
    }
}

QUuid stopOnPause(PauseGate* gate, const Exchange& ex) {
    if (!gate) return {};
    // The hook holds the flag weakly, so a pause that comes after the exchange has gone does
    // nothing. It merely sets the flag; the transfer ends when progressCallback() next looks at
    // it.
    std::weak_ptr<std::atomic<bool>> flag = ex.pausing;
    return gate->registerHook([flag](bool paused) {
        if (!paused) return;
        if (auto f = flag.lock()) f->store(true, std::memory_order_release);
    });
}

namespace {

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    // libcurl hands over one header line at a time, without a terminating null, so the length must
    // be used.
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new head (an interim 1xx answer comes before the real one).
        ex->response = HTTPResponse();
        // Starting afresh also drops the headers of an interim answer. "HTTP/1.1 200 OK" splits
        // into three parts, the second being the status; one that isn't a number up to 999 becomes
        // 0, which runSimple() rejects.
        ex->headComplete = false;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() >= 2) {
            const auto status = RemoteText::parseCount(parts[1]);
            ex->response.status = status && *status <= 999 ? int(*status) : 0;
        }
        return length;
    }
    if (line.isEmpty()) {
        // The blank line after a 1xx head doesn't complete anything, as the real head is still to
        // come.
        if (ex->response.status >= 100 && ex->response.status < 200) return length;
        ex->headComplete = true;
        // Returning fewer bytes than were handed over makes libcurl stop with CURLE_WRITE_ERROR,
        // so onHead can refuse a reply before its body arrives.
        if (ex->onHead && !ex->onHead(ex->response)) return 0;
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    // The line is split at its first colon, so a value may hold colons itself; lines with no name
    // before the colon are ignored.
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
        // At the end of the body nothing is left, and the 0 returned tells libcurl that the upload
        // is complete.
        const int64_t left = ex->memoryBody->size() - ex->memoryPosition;
        const size_t n = size_t(std::min<int64_t>(left, int64_t(room)));
        memcpy(buffer, ex->memoryBody->constData() + ex->memoryPosition, n);
        ex->memoryPosition += int64_t(n);
        return n;
    }
    if (ex->fileBody) {
        const int64_t n = ex->fileBody->read(buffer, int64_t(room));
        if (n < 0) {
            // The abort below reaches the caller as CURLE_ABORTED_BY_CALLBACK, which would read as
            // a cancellation; the flag lets throwFailure() report the file instead.
            ex->fileReadFailed = true;
            return CURL_READFUNC_ABORT;
        }
        return size_t(n);
    }
    return 0;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    // A non-zero return stops the transfer. Cancelling is tested before pausing, so a cancelled
    // transfer isn't marked as stopped for a pause.
    if (ex->context && ex->context->isCancelled()) return 1;
    if (ex->onTick && !ex->onTick()) return 1;
    if (ex->pausing && ex->pausing->load(std::memory_order_acquire)) {
        ex->stoppedForPause = true;
        return 1;
    }
    // libcurl calls this over and over even when nothing moves, so progress is passed on only when
    // the count has changed. A total of 0 means it isn't known.
    if (ex->uploadProgress && ulnow != ex->lastUploaded && (ulnow > 0 || ultotal > 0)) {
        ex->lastUploaded = ulnow;
        ex->uploadProgress(int64_t(ulnow), ultotal > 0 ? int64_t(ultotal) : 0);
    }
    return 0;
}

// Frees the handle and the header list on each way out. libcurl doesn't copy the list, so it has
// to last until the transfer is over.
struct EasyHandle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    EasyHandle() : curl(curl_easy_init()) {}
    ~EasyHandle() {
        if (headers) curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

} // namespace

// Runs one request. `bodySize` < 0: no body.
CURLcode perform(const HTTPRequest& request, Exchange& ex, int64_t bodySize, char* errorText) {
    initCurlOnce();
    EasyHandle h;
    if (!h.curl) return CURLE_OUT_OF_MEMORY;
    CURL* c = h.curl;
    curl_easy_setopt(c, CURLOPT_URL, request.url.constData());
    // Keeps libcurl from resolving "/../" and "/./" in the path, so the server gets the URL as it
    // was built.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects aren't followed; a 3xx answer goes back to the caller like other answers.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // A pinned certificate switches this off further down. The later setting wins, so this one has
    // to come first.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which wouldn't suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The buffer must hold CURL_ERROR_SIZE bytes and stay valid until the handle is cleaned up.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const long timeout = request.timeoutSeconds > 0 ? long(request.timeoutSeconds) : 60L;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    // The time-out is the longest stretch without data, not a limit on the whole transfer.
    if (!request.waitsForServer) {
        // Together these two end the transfer when it stays below one byte a second for the whole
        // time-out. A request that waits for the server goes without them, since silence is
        // expected there.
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
        // An IPv6 host stands in brackets in a URL, but the certificate check compares the bare
        // address.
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
        // Upload mode sends a PUT by itself; for other methods CURLOPT_CUSTOMREQUEST replaces just
        // the word in the request line.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        // A PUT or POST without a body (size below 0) is announced with length 0, which spares it
        // chunked encoding.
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
        // libcurl takes "Name:" as an order to remove that header; "Name;" is its way to send one
        // with an empty value.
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
    // Without this libcurl wouldn't call progressCallback(), and neither cancelling nor pausing
    // would reach a running transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    return curl_easy_perform(c);
}

[[noreturn]] void throwFailure(CURLcode code, const Exchange& ex, const char* errorText) {
    // The order matters: a cancelled transfer and a failed file read both come back as libcurl
    // errors, so the real cause is looked up before the code is translated.
    if (ex.context && ex.context->isCancelled()) throw CancelledError();
    if (ex.fileReadFailed) throw URLError(URLError::Code::cannotOpenFile);
    const QString detail =
        errorText && *errorText ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
    const URLError::Code mapped = codeFor(code);
    const CertificateCheck& check = ex.certificate;
    // A handshake stopped by the verify callback may surface as a general TLS failure, so recorded
    // errors or a changed certificate count as a refusal too.
    const bool refused = mapped == URLError::Code::serverCertificateUntrusted ||
                         (mapped == URLError::Code::secureConnectionFailed &&
                          (check.certificate.changed || !check.errors.empty()));
    // Only a leaf whose fingerprint is known is passed on, since a pin is compared by that
    // fingerprint.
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
    // The server's own wait comes first, as seconds or as a date; a date already past gives 0. A
    // value that is neither falls through to the policy's delays.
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
    // The clamp keeps the shift in range. With a first delay of 500 ms and a longest of 8000, try
    // 2 gets 500, try 3 gets 1000, and try 7 would get 16000 but is held at 8000.
    const int doublings = std::clamp(nextTry - 2, 0, 30);
    const int64_t full =
        std::min<int64_t>(int64_t(policy.firstDelayMs) << doublings, int64_t(policy.longestDelayMs));
    if (full <= 0) return milliseconds(0);
    // Jitter: anywhere in the upper half, so that clients that failed together
    // do not all come back together.
    const int64_t half = full / 2;
    // bounded() excludes its upper end, hence the + 1: for 500 ms, half is 250 and the random part
    // 0 to 250, so the wait is 250 to 500 ms.
    return milliseconds(half + int64_t(QRandomGenerator::global()->bounded(quint64(full - half + 1))));
}

// Sleeps for the delay; cancelling the context ends the wait at once and throws.
void waitBeforeRetry(const TransferContext& context, std::chrono::milliseconds delay) {
    struct Wake {
        std::mutex lock;
        std::condition_variable changed;
        bool cancelled = false;
    };
    // Shared with the hook, which may still be running in another thread when this function
    // returns or throws.
    auto wake = std::make_shared<Wake>();
    const uint64_t hook = context.addCancelHook([wake] {
        std::lock_guard guard(wake->lock);
        wake->cancelled = true;
        wake->changed.notify_all();
    });
    {
        std::unique_lock guard(wake->lock);
        // The predicate covers a cancellation that came before the wait began, as well as wake-ups
        // without a cause.
        wake->changed.wait_for(guard, delay, [&] { return wake->cancelled; });
    }
    // The lock is released by now, so a hook still running can finish. The check that may throw
    // comes after the removal, so no hook is left behind.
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
        // A new Exchange for each try, so that no half-read head, flag or body position of a
        // failed one carries over.
        Exchange ex;
        ex.context = &context;
        ex.memoryBody = memoryBody;
        ex.fileBody = fileBody;
        ex.uploadProgress = progress;
        QByteArray body;
        bool overLimit = false;
        const bool isHead = request.method.toUpper() == "HEAD"; // its length is the resource's
        ex.onHead = [&](const HTTPResponse& head) {
            // An announced length over the limit stops the reply before its body is read; onData
            // below catches replies that announce none.
            if (!isHead && head.expectedContentLength() > request.replyLimit) overLimit = true;
            return !overLimit;
        };
        ex.onData = [&](const char* data, size_t length) {
            // Tested before appending, so the body doesn't grow past the limit.
            if (int64_t(body.size()) + int64_t(length) > request.replyLimit) {
                overLimit = true;
                return false;
            }
            body.append(data, qsizetype(length));
            return true;
        };
        char errorText[CURL_ERROR_SIZE] = {0};
        const CURLcode code = perform(request, ex, bodySize, errorText);
        // With maxAttempts at 3, tries 1 and 2 may be repeated and the third is final.
        const bool mayRepeat = retryable && attempt < policy.maxAttempts;
        // Looked at before the code, because a refusal by these callbacks shows up as a plain
        // write error. A cancelled transfer is left to throwFailure().
        if (overLimit && !(ex.context && ex.context->isCancelled()))
            throw RemoteError::replyTooLarge(request.replyLimit);
        if (code != CURLE_OK) {
            if (mayRepeat && isRetryableFailure(code, ex)) {
                // The delay can be dereferenced: retryDelay() gives none only for a Retry-After
                // header, and no response is passed here.
                waitBeforeRetry(context, *retryDelay(policy, attempt + 1, nullptr));
                continue;
            }
            throwFailure(code, ex, errorText);
        }
        if (!ex.headComplete || ex.response.status < 100)
            throw RemoteError::invalidResponse(QStringLiteral("not HTTP"));
        if (mayRepeat && HTTPTransport::isRetryableAnswer(ex.response.status, body)) {
            // When the server asks for a longer wait than the policy allows, there is no delay and
            // its answer is returned as it is.
            if (const auto delay = retryDelay(policy, attempt + 1, &ex.response)) {
                waitBeforeRetry(context, *delay);
                continue;
            }
        }
        return {body, ex.response};
    }
}

// "bytes 200-999/5000" gives first 200 and total 5000. Malformed values return a ContentRange that
// isn't marked valid.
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
    // The last position serves just to check the span and isn't kept.
    if (!first || !last || *last < *first) return {};
    r.first = *first;
    r.valid = true;
    return r;
}

} // namespace kestrove::HTTPExchanges
