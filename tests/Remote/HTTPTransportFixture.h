#pragma once

// The HTTP transport's tests against the loopback S3 server: a transport,
// signed requests for the test bucket's keys, and where downloads land.
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/PauseGate.h"
#include "S3TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace kestrove::test {

class HTTPTransportTest : public LoopbackS3Test {
protected:
    HTTPTransport http;

    HTTPTransport::RequestBuilder builderFor(const QByteArray& key, std::atomic<int>* calls = nullptr) {
        return [this, key, calls] {
            if (calls) ++*calls;
            return signedRequest("GET", "/bucket/" + key);
        };
    }
    QUrl destination(const QByteArray& name = "out/file.bin") const {
        return FileUrl::fromPath(temp.path(name));
    }
    // Partial downloads beside the destination, and any left in the private
    // temporary folder.
    int partialFiles() const { return partialFilesIn(temp.path("out")) + temporaryDownloads(); }
    static int partialFilesIn(const QByteArray& folder) {
        int n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString(), error))
            if (entry.path().filename().string().starts_with(TemporaryNames::downloadPrefix)) ++n;
        return n;
    }
};

// Waits (at most 20 s) until a caller waits at `gate`.
inline bool waitsAtTheGate(const PauseGate& gate) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gate.waiting() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return gate.waiting() > 0;
}

// Pauses `gate`, and resumes it from `resumer` (joined by the caller) once
// the transfer waits there.
inline void pauseForAWhile(const std::shared_ptr<PauseGate>& gate, std::thread& resumer) {
    gate->pause();
    resumer = std::thread([gate] {
        EXPECT_TRUE(waitsAtTheGate(*gate));
        gate->resume();
    });
}

} // namespace kestrove::test
