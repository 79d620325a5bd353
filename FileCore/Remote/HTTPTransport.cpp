#include "FileCore/Remote/HTTPTransport.h"

#include "FileCore/Remote/HTTPExchange.h"

#include "FileCore/Remote/CertificateCheck.h"
#include "FileCore/Remote/HTTPDate.h"
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteText.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/ScratchNotes.h"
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

// ---------------------------------------------------------------- transport

HTTPTransport::HTTPTransport() {
    HTTPExchanges::initCurlOnce();
}

HTTPTransport::HTTPTransport(RetryPolicy policy) : m_retry(policy) {
    HTTPExchanges::initCurlOnce();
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
    return HTTPExchanges::runSimple(request, context, hasBody ? &body : nullptr, nullptr,
                                    hasBody ? body.size() : -1, {}, m_retry);
}

HTTPTransport::Result HTTPTransport::upload(const HTTPRequest& request, const QByteArray& data,
                                            const Progress& progress, const TransferContext& context) const {
    return HTTPExchanges::runSimple(request, context, &data, nullptr, data.size(), progress, m_retry);
}

HTTPTransport::Result HTTPTransport::uploadFromFile(const HTTPRequest& request, const QUrl& file,
                                                    const Progress& progress,
                                                    const TransferContext& context) const {
    FileDescriptor in = FileDescriptor::openForReading(FileUrl::path(file));
    if (!in.isOpen()) throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(in.error()));
    const int64_t size = in.size();
    if (size < 0) throw URLError(URLError::Code::cannotOpenFile, FileDescriptor::errorText(in.error()));
    return HTTPExchanges::runSimple(request, context, nullptr, &in, size, progress, m_retry);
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

            HTTPExchanges::Exchange ex;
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
                const HTTPExchanges::ContentRange range =
                    rangeText ? HTTPExchanges::parseContentRange(*rangeText) : HTTPExchanges::ContentRange();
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
            const QUuid hookId = HTTPExchanges::stopOnPause(gate, ex);
            char errorText[CURL_ERROR_SIZE] = {0};
            const CURLcode code = HTTPExchanges::perform(request, ex, -1, errorText);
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
            if (code != CURLE_OK && HTTPExchanges::codeFor(code) != URLError::Code::networkConnectionLost)
                return false;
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
                                                      const Progress& reportProgress,
                                                      const TransferContext& context) const {
    context.checkCancelled();
    // What is shown never goes back: when ranges fail and the file is fetched
    // again from its start, the count holds until the new fetch passes it.
    int64_t reported = -1;
    const Progress progress = !reportProgress ? Progress() : Progress([&](int64_t done, int64_t total) {
        if (done < reported || (done == reported && done != total)) return;
        reported = done;
        reportProgress(done, total);
    });
    // The partial file lives beside the destination, on the same file system,
    // so that the last step is one rename and the disk that receives the file
    // is the one that must hold it.
    const QByteArray target = FileUrl::path(destination);
    const QByteArray folder = FileUrl::parentPath(target);
    SupportPaths::makeFolders(folder, 0755);
    // Noted in the scratch journal before it is made, so that the launch
    // after a crash removes it.
    const ScratchNotes::Name noted(folder, TemporaryNames::downloadPrefix);
    const QByteArray& tempPath = noted.path();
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

        HTTPExchanges::Exchange ex;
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
            const HTTPExchanges::ContentRange range =
                rangeText ? HTTPExchanges::parseContentRange(*rangeText) : HTTPExchanges::ContentRange();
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

        const QUuid hookId = HTTPExchanges::stopOnPause(gate, ex);
        char errorText[CURL_ERROR_SIZE] = {0};
        const CURLcode code = HTTPExchanges::perform(request, ex, -1, errorText);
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
                const HTTPExchanges::ContentRange range =
                    rangeText ? HTTPExchanges::parseContentRange(*rangeText) : HTTPExchanges::ContentRange();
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
        } else if (HTTPExchanges::codeFor(code) == URLError::Code::networkConnectionLost && writing) {
            attempt.outcome = Attempt::Outcome::dropped;
            attempt.failure = code;
            attempt.failureText = QString::fromUtf8(errorText);
        } else if (mayRepeat && HTTPExchanges::isRetryableFailure(code, ex)) {
            attempt.outcome = Attempt::Outcome::retry; // lost before the body began
        } else {
            // The server can't be reached again after the connection broke
            // in the middle of the file: that is the connection lost, not a
            // server that was never there.
            const URLError::Code mapped = HTTPExchanges::codeFor(code);
            if (lostMidBody && !context.isCancelled() &&
                (mapped == URLError::Code::cannotConnectToHost || mapped == URLError::Code::cannotFindHost ||
                 mapped == URLError::Code::dnsLookupFailed || mapped == URLError::Code::timedOut))
                throw URLError(
                    URLError::Code::networkConnectionLost,
                    QStringLiteral("The connection broke after %1 bytes and the server can't be reached "
                                   "again (%2).")
                        .arg(offset)
                        .arg(QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(code))));
            HTTPExchanges::throwFailure(code, ex, errorText);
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
            const auto delay =
                HTTPExchanges::retryDelay(m_retry, triesWithoutProgress + 1,
                                          attempt.response.status >= 100 ? &attempt.response : nullptr);
            if (!delay) return {attempt.response, attempt.errorBody};
            ++triesWithoutProgress;
            HTTPExchanges::waitBeforeRetry(context, *delay);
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
