#pragma once

// The inner parts of LoopbackS3Server, shared by its source files: the stored
// objects, one answer, and the server's state.

#include "FileCore/Remote/LoopbackS3Server.h"

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace kestrove {

namespace LoopbackS3 {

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
void collectSegments(const StoredObject& object, int64_t from, int64_t length, QList<Segment>& out);

struct Upload {
    QByteArray bucket;
    QByteArray key;
    std::map<int, std::shared_ptr<StoredObject>> parts;
    Date initiated = Date::now();
};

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

std::shared_ptr<StoredObject> makeObject(QByteArray file, int64_t size, QByteArray etag);
std::shared_ptr<StoredObject> makeComposite(QList<std::shared_ptr<StoredObject>> pieces, QByteArray etag);
QByteArray randomHex(int bytes);
QByteArray xmlEscape(const QByteArray& text);
QByteArray isoDate(Date d);
QByteArray httpDate(Date d);
// Successor of every key that starts with `prefix`.
QByteArray pastPrefix(QByteArray prefix);
bool sendAll(int fd, const char* data, int64_t length);
const char* reasonPhrase(int status);
Reply errorReply(int status, const char* code, const QString& message, const QByteArray& resource = {});
Reply xmlReply(const QByteArray& xml);
Reply preconditionFailed();
// A key as a listing asked for with encoding-type=url writes it: form-encoded
// ("+" for a space), "/" kept.
QByteArray formEncoded(const QByteArray& name);

} // namespace LoopbackS3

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
    std::map<QByteArray, std::map<QByteArray, std::shared_ptr<LoopbackS3::StoredObject>>> buckets;
    std::map<QByteArray, LoopbackS3::Upload> uploads;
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
    LoopbackS3::Reply handle(int fd, const Request& request, const QByteArray& leftover, bool& bodyConsumed,
                             const Fault& fault);
    std::optional<LoopbackS3::Reply> authenticate(const Request& request, QByteArray& payloadHash);
    LoopbackS3::Reply
    receiveBody(int fd, const Request& request, const QByteArray& leftover, const QByteArray& payloadHash,
                const std::function<LoopbackS3::Reply(std::shared_ptr<LoopbackS3::StoredObject>)>& store,
                bool& bodyConsumed);
    LoopbackS3::Reply list(const QByteArray& bucket, const Request& request);
    LoopbackS3::Reply getObject(const QByteArray& bucket, const QByteArray& key, const Request& request,
                                bool head, const Fault& fault);
    LoopbackS3::Reply copyObject(const QByteArray& bucket, const QByteArray& key, const QByteArray& source,
                                 const Request& request);
    LoopbackS3::Reply receiveSmallBody(int fd, const Request& request, const QByteArray& leftover,
                                       const QByteArray& payloadHash, bool& bodyConsumed, QByteArray& body);
    LoopbackS3::Reply deleteObjects(const QByteArray& bucket, const Request& request, const QByteArray& body);
    // True when the request asks not to replace (If-None-Match: *) and the
    // key exists. Called with `lock` held.
    bool refusesToReplace(const Request& request, const QByteArray& bucket, const QByteArray& key) const;
    LoopbackS3::Reply completeUpload(const QByteArray& bucket, const QByteArray& key,
                                     const QByteArray& uploadId, const QByteArray& body,
                                     const Request& request);
    void writeReply(int fd, const LoopbackS3::Reply& reply, const Fault& fault);
};

} // namespace kestrove
