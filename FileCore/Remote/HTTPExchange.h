#pragma once

// How the HTTP transport drives libcurl: one request and its answer over one
// easy handle, retries, and the answers' byte ranges. Within the transport only.

#include "FileCore/Remote/CertificateCheck.h"
#include "FileCore/Remote/HTTPTransport.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class PauseGate;

namespace HTTPExchanges {

void initCurlOnce();
URLError::Code codeFor(CURLcode code);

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
QUuid stopOnPause(PauseGate* gate, const Exchange& ex);
// Runs the request over a new easy handle; `bodySize` is the request body's
// length (-1: none or unknown).
CURLcode perform(const HTTPRequest& request, Exchange& ex, int64_t bodySize, char* errorText);
// Throws the error the failed exchange stands for.
[[noreturn]] void throwFailure(CURLcode code, const Exchange& ex, const char* errorText);
bool isRetryableFailure(CURLcode code, const Exchange& ex);
// How long to wait before try `nextTry`, none when no more tries are allowed.
std::optional<std::chrono::milliseconds> retryDelay(const HTTPTransport::RetryPolicy& policy, int nextTry,
                                                    const HTTPResponse* response);
// Waits `delay`, or until the context is cancelled (then throws).
void waitBeforeRetry(const TransferContext& context, std::chrono::milliseconds delay);
// A request whose whole answer is held in memory, with its retries.
HTTPTransport::Result runSimple(const HTTPRequest& request, const TransferContext& context,
                                const QByteArray* memoryBody, FileDescriptor* fileBody, int64_t bodySize,
                                const HTTPTransport::Progress& progress,
                                const HTTPTransport::RetryPolicy& policy);

// Content-Range "bytes first-last/total" or "bytes */total": first (-1 for
// "*") and total (-1 for "*").
struct ContentRange {
    bool valid = false;
    int64_t first = -1;
    int64_t total = -1;
};
ContentRange parseContentRange(const QByteArray& value);

} // namespace HTTPExchanges
} // namespace kestrove
