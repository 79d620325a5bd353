/*
 * Holds the stored-object model and the text and socket helpers the server builds its answers
 * from. An object either owns one data file or is made of pieces, which may be composites
 * themselves; shared pointers decide how long each file lives. collectSegments() turns a byte
 * range of either kind into plain file ranges, in order, for the code that reads or sends them.
 */
#include "FileCore/Remote/LoopbackS3ServerState.h"

#include "platform/FileDescriptor.h"

#include <QDateTime>
#include <QLocale>
#include <cerrno>
#include <cmath>
#include <openssl/rand.h>
#include <sys/socket.h>

namespace kestrove::LoopbackS3 {

// The files and ranges that hold `length` bytes of the object from `from`.
void collectSegments(const StoredObject& object, int64_t from, int64_t length, QList<Segment>& out) {
    // The range of a plain object is taken as given, so callers must keep it within the object's
    // size. A length of 0 adds no segment.
    if (object.pieces.isEmpty()) {
        if (length > 0) out.append({object.file, from, length});
        return;
    }
    for (const auto& piece : object.pieces) {
        if (length <= 0) break;
        // With three pieces of 5 bytes, from 7 and length 6: the first is skipped and from becomes
        // 2, the second gives 3 bytes at offset 2, the third gives 3 at offset 0. Empty pieces are
        // skipped here as well.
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

std::shared_ptr<StoredObject> makeObject(QByteArray file, int64_t size, QByteArray etag) {
    // The time is cut to whole seconds because httpDate() can show no more, while isoDate() prints
    // milliseconds; both then name the same moment.
    auto o =
        std::shared_ptr<StoredObject>(new StoredObject{std::move(file),
                                                       size,
                                                       std::move(etag),
                                                       Date::fromUnix(std::floor(Date::now().unixSeconds())),
                                                       {}},
                                      [](StoredObject* p) {
                                          // The data file goes with the last reference, so a
                                          // download in progress outlives a delete or replace of
                                          // its key. A composite has no file of its own and just
                                          // releases its pieces.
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

// Two hex digits for each byte, so 8 bytes give 16 characters.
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
    // The C locale keeps day and month names English whatever the user's settings, as HTTP dates
    // require.
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(qint64(d.unixSeconds()), Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// "a/" becomes "a0", the first string after every key that starts with "a/". A trailing 0xFF byte
// cannot be raised, so it is dropped and the byte before it raised. An empty result means there is
// no such successor.
QByteArray pastPrefix(QByteArray prefix) {
    while (!prefix.isEmpty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.chop(1);
    if (!prefix.isEmpty()) prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// send() may take only part of the data, so it repeats until all is handed over. A client that
// hung up gives false instead of SIGPIPE.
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
    case 412:
        return "Precondition Failed";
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

// Message and resource are escaped here, but code goes in as it stands and must already be valid
// XML text.
Reply errorReply(int status, const char* code, const QString& message, const QByteArray& resource) {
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

Reply preconditionFailed() {
    return errorReply(412, "PreconditionFailed",
                      QStringLiteral("At least one of the pre-conditions you specified did not hold"));
}

// Splitting at spaces first lets them become "+" while a real plus sign is percent-encoded: "a
// b+c/d" gives "a+b%2Bc/d".
QByteArray formEncoded(const QByteArray& name) {
    const QList<QByteArray> pieces = name.split(' ');
    QByteArray out;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '+';
        out += pieces[i].toPercentEncoding("/");
    }
    return out;
}

} // namespace kestrove::LoopbackS3
